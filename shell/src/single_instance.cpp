#include "single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "main_loop_guard.h"

namespace talvo_shell::gtk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr gsize kMaxMessage = 64 * 1024;
// The instance's answer once it has read a whole hand-over.
constexpr std::string_view kTaken = "OK\n";
constexpr auto kRetryPause = std::chrono::milliseconds(50);

struct Paths {
  std::string socket;
  std::string lock;
};

// $XDG_RUNTIME_DIR/talvo, else /tmp/talvo-UID; a folder that only this user may use.
talvo::Result<Paths> instance_paths() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? std::string(runtime) + "/talvo"
                                           : std::string(g_get_tmp_dir()) + "/talvo-" + std::to_string(getuid());
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return talvo::err("Cannot create " + folder);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 0077) != 0)
    return talvo::err(folder + " is not a private folder of this user");
  return Paths{folder + "/instance.sock", folder + "/instance.lock"};
}

// The instance lock's file, open; its descriptor is never inherited, so the lock ends with this process.
class LockFile {
 public:
  static talvo::Result<LockFile> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return talvo::err("Cannot open " + path + ": " + g_strerror(errno));
    return LockFile(fd);
  }
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile() {
    if (fd_ >= 0) close(fd_);
  }

  // True when this process now holds the lock; false while another one does.
  talvo::Result<bool> try_take() {
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return talvo::err(std::string("Cannot lock the instance lock: ") + g_strerror(errno));
    }
    // The holder's process id, for the text of a start that finds it not answering; a failed
    // write only leaves that text without the id.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd_, 0) == 0) (void)!pwrite(fd_, pid.data(), pid.size(), 0);
    return true;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_;
};

std::string not_answering_text(const std::string& lock_path) {
  std::string pid;
  if (gchar* text = nullptr; g_file_get_contents(lock_path.c_str(), &text, nullptr, nullptr)) {
    pid = text;
    g_free(text);
  }
  pid = pid.substr(0, pid.find('\n'));
  const bool number = !pid.empty() && pid.size() < 12 && pid.find_first_not_of("0123456789") == std::string::npos;
  return std::string(SingleInstance::kNotAnswering) + "; try again or end it with " +
         (number ? "\"kill -9 " + pid + "\"" : "the system monitor");
}

// Waits until `fd` is ready for `events` or `deadline` passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    int count = poll(&ready, 1, static_cast<int>(left));
    if (count > 0) return true;
    if (count < 0 && errno != EINTR) return false;
  }
}

// One try to hand `message` to the instance on `path`: true once the instance answered that it
// took it. False when the socket is busy (its backlog full), missing or refused, or the instance
// closed the connection or did not answer before `deadline`.
bool hand_over_once(const std::string& path, const std::string& message, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool taken = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    size_t sent = 0;
    while (sent < message.size()) {
      ssize_t count = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (count > 0) sent += static_cast<size_t>(count);
      else if (count < 0 && (errno == EAGAIN || errno == EINTR) && wait_ready(fd, POLLOUT, deadline)) continue;
      else break;
    }
    std::string answer;
    if (sent == message.size() && shutdown(fd, SHUT_WR) == 0) {
      char buffer[16];
      while (answer.size() <= kTaken.size()) {
        ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count > 0) answer.append(buffer, static_cast<size_t>(count));
        else if (count < 0 && (errno == EAGAIN || errno == EINTR) && wait_ready(fd, POLLIN, deadline)) continue;
        else break;
      }
    }
    taken = answer == kTaken;
  }
  close(fd);
  return taken;
}

// Takes the instance lock, or hands `message` to the instance that holds it: the lock's file with
// the lock held, or none once the instance took the message.
talvo::Result<std::optional<LockFile>> take_lock_or_hand_over(const Paths& paths, const std::string& message) {
  TALVO_TRY(lock, LockFile::open(paths.lock));
  const auto deadline = Clock::now() + SingleInstance::kHandOverTimeout;
  for (;;) {
    TALVO_TRY(held, lock.try_take());
    if (held) return std::optional<LockFile>(std::move(lock));
    if (hand_over_once(paths.socket, message, deadline)) return std::optional<LockFile>();
    if (Clock::now() >= deadline) return talvo::err(not_answering_text(paths.lock));
    std::this_thread::sleep_for(kRetryPause);
  }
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

  // Tells the start that its hand-over was taken; false when the start is gone (it gave up waiting,
  // so it told its user that nothing was handed over). The answer is a few bytes to a socket that
  // has sent nothing yet, so it never waits.
  bool answer_taken() {
    gssize sent = g_socket_send_with_blocking(g_socket_connection_get_socket(connection), kTaken.data(),
                                              kTaken.size(), FALSE, nullptr, nullptr);
    return sent == static_cast<gssize>(kTaken.size());
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    guard_entry("the instance socket's reader", [&] {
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
    });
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
  TALVO_TRY(paths, instance_paths());
  TALVO_TRY(lock, take_lock_or_hand_over(paths, encode_handover({urls, startup_id, false})));
  if (!lock) return std::unique_ptr<SingleInstance>();

  // This start holds the lock: a socket still there was left by an ended instance.
  g_unlink(paths.socket.c_str());
  GSocketAddress* address = g_unix_socket_address_new(paths.socket.c_str());
  GSocketService* service = g_socket_service_new();
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    g_object_unref(address);
    g_object_unref(service);
    return talvo::err("Cannot listen on " + paths.socket + ": " + text);
  }
  g_object_unref(address);
  std::unique_ptr<SingleInstance> instance(new SingleInstance(service, paths.socket, lock->release()));
  g_signal_connect(service, "incoming", G_CALLBACK(&SingleInstance::on_incoming), instance.get());
  g_socket_service_start(service);
  return instance;
}

talvo::Result<bool> SingleInstance::request_quit() {
  TALVO_TRY(paths, instance_paths());
  TALVO_TRY(lock, take_lock_or_hand_over(paths, encode_handover({{}, "", true})));
  return !lock;  // holding the lock (released here) means that no instance runs
}

SingleInstance::~SingleInstance() {
  for (Reader* reader : readers_) stop(reader);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  // The socket goes before the lock: a start that takes the lock next must not lose its new socket.
  g_unlink(path_.c_str());
  close(lock_);
}

// The main loop: a new connection. Its message is read without blocking, within kReadTimeout.
gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  return guard_entry_or<gboolean>("the instance socket", TRUE, [&] {
    auto* self = static_cast<SingleInstance*>(data);
    if (self->readers_.size() >= kMaxReaders) {
      stop(self->readers_.front());
      self->readers_.pop_front();
    }
    auto* reader = new Reader(self, connection);
    reader->timeout = g_timeout_add_seconds(
        static_cast<guint>(kReadTimeout.count()),
        [](gpointer data) -> gboolean {
          guard_entry("the instance socket's read time-out", [&] {
            auto* late = static_cast<Reader*>(data);
            late->timeout = 0;  // this source ends with this call
            late->owner->readers_.remove(late);
            stop(late);
          });
          return G_SOURCE_REMOVE;
        },
        reader);
    self->readers_.push_back(reader);
    reader->read_next();
    return TRUE;
  });
}

void SingleInstance::finish(Reader* reader, bool complete) {
  readers_.remove(reader);
  if (reader->timeout) g_source_remove(reader->timeout);
  auto handover = complete ? decode_handover(reader->message) : std::nullopt;
  if (handover && !reader->answer_taken()) handover.reset();
  delete reader;
  if (handover && handler_)
    guard_entry("the hand-over of another start", [&] { handler_(std::move(*handover)); });
}

}  // namespace talvo_shell::gtk
