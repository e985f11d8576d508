#include "single_instance.h"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace talvo_shell::gtk {

namespace {

constexpr gsize kMaxMessage = 64 * 1024;
constexpr std::string_view kStartupIdPrefix = "DESKTOP_STARTUP_ID=";
constexpr std::string_view kQuitLine = "--quit";

// $XDG_RUNTIME_DIR/talvo, else /tmp/talvo-UID; a folder that only this user may use.
talvo::Result<std::string> socket_folder() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? std::string(runtime) + "/talvo"
                                           : std::string(g_get_tmp_dir()) + "/talvo-" + std::to_string(getuid());
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return talvo::err("Cannot create " + folder);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 0077) != 0)
    return talvo::err(folder + " is not a private folder of this user");
  return folder;
}

talvo::Result<std::string> socket_path() {
  TALVO_TRY(folder, socket_folder());
  return folder + "/instance.sock";
}

// Sends `message` to the instance that listens on `address`; false when none listens.
bool hand_over(GSocketAddress* address, const std::string& message) {
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(client);
  if (!connection) return false;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return true;
}

Handover parse_handover(const std::string& message) {
  Handover handover;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    if (line.starts_with(kStartupIdPrefix)) handover.startup_id = line.substr(kStartupIdPrefix.size());
    else if (line == kQuitLine) handover.quit = true;
    else if (!line.empty()) handover.links.push_back(std::move(line));
    start = end + 1;
  }
  return handover;
}

}  // namespace

struct SingleInstance::Reader {
  SingleInstance* owner;  // null once reading was stopped; the pending read then frees the reader
  GSocketConnection* connection;
  GCancellable* cancellable = g_cancellable_new();
  guint timeout = 0;
  std::string message;
  char buffer[4096];

  Reader(SingleInstance* instance, GSocketConnection* accepted)
      : owner(instance), connection(G_SOCKET_CONNECTION(g_object_ref(accepted))) {}
  ~Reader() {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(cancellable);
  }

  void read_next() {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buffer, sizeof buffer,
                              G_PRIORITY_DEFAULT, cancellable, &Reader::on_read, this);
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    if (!reader->owner) {
      delete reader;
      return;
    }
    if (count > 0) {
      reader->message.append(reader->buffer, static_cast<size_t>(count));
      if (reader->message.size() <= kMaxMessage) return reader->read_next();
    }
    // The end of the message, a read error, or more than a batch of links (dropped).
    reader->owner->finish(reader, count == 0);
  }
};

namespace {

// Stops reading a connection that is still being read: its pending read ends cancelled and frees it.
void stop(SingleInstance::Reader* reader) {
  reader->owner = nullptr;
  if (reader->timeout) g_source_remove(reader->timeout);
  reader->timeout = 0;
  g_cancellable_cancel(reader->cancellable);
}

}  // namespace

talvo::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::vector<std::string>& urls,
                                                                        const std::string& startup_id) {
  TALVO_TRY(path, socket_path());
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  std::string message;
  for (const auto& url : urls) message += url + "\n";
  if (!startup_id.empty()) message += std::string(kStartupIdPrefix) + startup_id + "\n";
  if (hand_over(address, message)) {
    g_object_unref(address);
    return std::unique_ptr<SingleInstance>();
  }

  // Nobody listens: a socket left behind by an ended instance is replaced.
  g_unlink(path.c_str());
  GSocketService* service = g_socket_service_new();
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    g_object_unref(address);
    g_object_unref(service);
    return talvo::err("Cannot listen on " + path + ": " + text);
  }
  g_object_unref(address);
  std::unique_ptr<SingleInstance> instance(new SingleInstance(service, path));
  g_signal_connect(service, "incoming", G_CALLBACK(&SingleInstance::on_incoming), instance.get());
  g_socket_service_start(service);
  return instance;
}

talvo::Result<bool> SingleInstance::request_quit() {
  TALVO_TRY(path, socket_path());
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  bool handed_over = hand_over(address, std::string(kQuitLine) + "\n");
  g_object_unref(address);
  return handed_over;
}

SingleInstance::~SingleInstance() {
  for (Reader* reader : readers_) stop(reader);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  g_unlink(path_.c_str());
}

// The main loop: a new connection. Its message is read without blocking, within kReadTimeout.
gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (self->readers_.size() >= kMaxReaders) {
    stop(self->readers_.front());
    self->readers_.pop_front();
  }
  auto* reader = new Reader(self, connection);
  reader->timeout = g_timeout_add_seconds(
      static_cast<guint>(kReadTimeout.count()),
      [](gpointer data) -> gboolean {
        auto* late = static_cast<Reader*>(data);
        late->timeout = 0;  // this source ends with this call
        late->owner->readers_.remove(late);
        stop(late);
        return G_SOURCE_REMOVE;
      },
      reader);
  self->readers_.push_back(reader);
  reader->read_next();
  return TRUE;
}

void SingleInstance::finish(Reader* reader, bool complete) {
  readers_.remove(reader);
  if (reader->timeout) g_source_remove(reader->timeout);
  std::string message = std::move(reader->message);
  delete reader;
  if (complete && handler_) handler_(parse_handover(message));
}

}  // namespace talvo_shell::gtk
