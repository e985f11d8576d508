#include "single_instance.h"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "gtk.app.h"

namespace talvo_shell::gtk {

namespace {

constexpr gsize kMaxMessage = 64 * 1024;
constexpr std::string_view kStartupIdPrefix = "DESKTOP_STARTUP_ID=";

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

}  // namespace

talvo::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::vector<std::string>& urls,
                                                                        const std::string& startup_id) {
  TALVO_TRY(folder, socket_folder());
  std::string path = folder + "/instance.sock";

  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(client);
  if (connection) {
    std::string message;
    for (const auto& url : urls) message += url + "\n";
    if (!startup_id.empty()) message += std::string(kStartupIdPrefix) + startup_id + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(address);
    return std::unique_ptr<SingleInstance>();
  }

  // Nobody listens: a socket left behind by an ended instance is replaced.
  g_unlink(path.c_str());
  // No limit on the handler threads: at a limit GIO stops the service and starts it again from the
  // worker thread for every connection, which crashed the running instance when starts came quickly.
  GSocketService* service = g_threaded_socket_service_new(-1);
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
  g_signal_connect(service, "run", G_CALLBACK(&SingleInstance::on_run), instance.get());
  g_socket_service_start(service);
  return instance;
}

SingleInstance::~SingleInstance() {
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  g_unlink(path_.c_str());
}

// A worker thread of the service: reads one message, then hands it to the main thread.
gboolean SingleInstance::on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string message;
  char buffer[4096];
  for (;;) {
    gssize count = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (count <= 0) break;
    message.append(buffer, static_cast<size_t>(count));
    if (message.size() > kMaxMessage) return TRUE;  // not a batch of links; dropped
  }
  std::vector<std::string> urls;
  std::string startup_id;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    if (line.starts_with(kStartupIdPrefix)) startup_id = line.substr(kStartupIdPrefix.size());
    else if (!line.empty()) urls.push_back(std::move(line));
    start = end + 1;
  }
  post_to_main([self, urls, startup_id] {
    if (self->handler_) self->handler_(urls, startup_id);
  });
  return TRUE;
}

}  // namespace talvo_shell::gtk
