#include "single_instance.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "main_loop_guard.h"

namespace talvo_shell::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// The instance's answers: it read a whole hand-over and took it, it refused one too large, or it
// quits and takes none.
constexpr std::string_view kTaken = "OK\n";
constexpr std::string_view kTooLarge = "TOO-LARGE\n";
constexpr std::string_view kQuitting = "QUITTING\n";
constexpr size_t kLongestAnswer = std::max({kTaken.size(), kTooLarge.size(), kQuitting.size()});
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// A start that waits for a quitting instance asks again this often, in case another start became
// the instance meanwhile.
constexpr auto kQuittingRetryPause = std::chrono::milliseconds(250);

// The instance lock's file, open; its descriptor is never inherited, so the lock ends with this process.
class LockFile {
 public:
  explicit LockFile(talvo::UniqueFd fd) : fd_(std::move(fd)) {}

  // True when this process now holds the lock; false while another one does.
  talvo::Result<bool> try_take() {
    while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return talvo::err(std::string("Cannot lock the instance lock: ") + g_strerror(errno));
    }
    // The holder's process id, for the text of a start that finds it not answering; a failed
    // write only leaves that text without the id.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd_.get(), 0) == 0) (void)!pwrite(fd_.get(), pid.data(), pid.size(), 0);
    return true;
  }
  // The process id that the holder wrote, when it reads as one.
  std::optional<std::string> holder() const {
    char buffer[16];
    ssize_t count = pread(fd_.get(), buffer, sizeof buffer, 0);
    std::string pid(buffer, count > 0 ? static_cast<size_t>(count) : 0);
    pid = pid.substr(0, pid.find('\n'));
    if (pid.empty() || pid.size() >= 12 || pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return pid;
  }
  int release() { return fd_.release(); }

 private:
  talvo::UniqueFd fd_;
};

std::string kill_hint(const LockFile& lock) {
  auto pid = lock.holder();
  return pid ? "\"kill -9 " + *pid + "\"" : "the system monitor";
}

std::string not_answering_text(const LockFile& lock) {
  return std::string(SingleInstance::kNotAnswering) + "; try again or end it with " + kill_hint(lock);
}

// Whole seconds, rounded up: what a start tells its user about its wait.
long long seconds_of(std::chrono::milliseconds wait) {
  return std::chrono::ceil<std::chrono::seconds>(wait).count();
}

std::string still_quitting_text(const LockFile& lock, std::chrono::milliseconds waited) {
  return std::string(SingleInstance::kStillQuitting) + " after " + std::to_string(seconds_of(waited)) +
         " s; start Talvo again once it has ended, or end it with " + kill_hint(lock);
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

// The user of the process at the other end of the connected socket `fd`, when it can be told.
std::optional<uid_t> peer_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.uid;
}

enum class Answer { kNone, kTaken, kTooLarge, kQuitting };

// One try to hand `message` to the instance at `socket`. kNone when the socket is busy (its backlog
// full), missing or refused, another user listens on it, or the instance closed the connection or
// did not answer before `deadline`.
Answer hand_over_once(const SocketName& socket, const std::string& message, Clock::time_point deadline) {
  talvo::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Answer::kNone;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&socket.address), socket.length) != 0 ||
      peer_user(fd.get()) != getuid())
    return Answer::kNone;
  size_t sent = 0;
  while (sent < message.size()) {
    ssize_t count = send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (count > 0) sent += static_cast<size_t>(count);
    else if (count < 0 && (errno == EAGAIN || errno == EINTR) && wait_ready(fd.get(), POLLOUT, deadline)) continue;
    else break;
  }
  // An instance that refused the message answered before it closed: the answer is read even when
  // the rest of the message could not be sent.
  if (sent == message.size()) shutdown(fd.get(), SHUT_WR);
  std::string answer;
  char buffer[16];
  while (answer.size() <= kLongestAnswer) {
    ssize_t count = recv(fd.get(), buffer, sizeof buffer, 0);
    if (count > 0) answer.append(buffer, static_cast<size_t>(count));
    else if (count < 0 && (errno == EAGAIN || errno == EINTR) && wait_ready(fd.get(), POLLIN, deadline)) continue;
    else break;
  }
  if (answer == kTaken && sent == message.size()) return Answer::kTaken;
  if (answer == kTooLarge) return Answer::kTooLarge;
  if (answer == kQuitting) return Answer::kQuitting;
  return Answer::kNone;
}

// Takes the instance lock, or hands `handover` to the instance that holds it: the lock's file with
// the lock held, or none once the instance took the hand-over. An instance that quits is waited
// for, at most `quit_wait`.
talvo::Result<std::optional<LockFile>> take_lock_or_hand_over(InstancePlace& place, const Handover& handover,
                                                              std::chrono::milliseconds quit_wait) {
  LockFile lock(std::move(place.lock));
  const std::string message = encode_handover(handover);
  const auto too_large = handover_too_large(handover);
  auto deadline = Clock::now() + SingleInstance::kHandOverTimeout;
  bool quitting = false;  // the instance answered that it quits
  for (;;) {
    TALVO_TRY(held, lock.try_take());
    if (held) return std::optional<LockFile>(std::move(lock));
    if (too_large) return talvo::err(*too_large);
    switch (hand_over_once(place.socket, message, deadline)) {
      case Answer::kTaken: return std::optional<LockFile>();
      case Answer::kTooLarge:
        return talvo::err("The running Talvo refused the hand-over: it is larger than " +
                          std::to_string(kMaxHandoverBytes) + " bytes");
      case Answer::kQuitting:
        if (!quitting) {
          quitting = true;
          deadline = Clock::now() + quit_wait;
          std::fprintf(stderr, "Talvo is quitting; this start waits for it to end (at most %lld s)\n",
                       seconds_of(quit_wait));
        }
        break;
      case Answer::kNone: break;
    }
    if (Clock::now() >= deadline)
      return talvo::err(quitting ? still_quitting_text(lock, quit_wait) : not_answering_text(lock));
    std::this_thread::sleep_for(quitting ? kQuittingRetryPause : kRetryPause);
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

  // Tells the start how its hand-over ended; false when the start is gone (after kTaken: it gave up
  // waiting, so it told its user that nothing was handed over). The answer is a few bytes to a
  // socket that has sent nothing yet, so it never waits.
  bool answer(std::string_view text) {
    gssize sent = g_socket_send_with_blocking(g_socket_connection_get_socket(connection), text.data(), text.size(),
                                              FALSE, nullptr, nullptr);
    return sent == static_cast<gssize>(text.size());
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
        if (reader->message.size() <= kMaxHandoverBytes) return reader->read_next();
      }
      reader->owner->finish(reader, count == 0 ? Ending::kComplete : count > 0 ? Ending::kTooLarge : Ending::kBroken);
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
                                                                        const std::string& startup_id,
                                                                        std::chrono::milliseconds quit_wait) {
  auto place = open_instance_place();
  if (!place) return talvo::err("Talvo cannot start: " + place.error());
  TALVO_TRY(lock, take_lock_or_hand_over(*place, {urls, startup_id, false}, quit_wait));
  if (!lock) return std::unique_ptr<SingleInstance>();

  std::vector<std::string> warnings;
  if (place->moved_because)
    warnings.push_back("The instance lock is in " + place->lock_path + ": " + *place->moved_because);
  // This start holds the lock: a socket still there was left by an ended instance.
  if (!place->socket.abstract()) g_unlink(place->socket.text().c_str());
  GSocketAddress* address = g_socket_address_new_from_native(&place->socket.address, place->socket.length);
  GSocketService* service = g_socket_service_new();
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    // Still the one instance: it holds the lock, and later starts say that it does not answer.
    warnings.push_back("Later starts cannot reach this instance: cannot listen on " + place->socket.text() + ": " +
                       error->message);
    g_error_free(error);
    g_object_unref(service);
    service = nullptr;
  }
  g_object_unref(address);
  std::unique_ptr<SingleInstance> instance(
      new SingleInstance(service, place->socket, lock->release(), std::move(warnings)));
  if (service) {
    g_signal_connect(service, "incoming", G_CALLBACK(&SingleInstance::on_incoming), instance.get());
    g_socket_service_start(service);
  }
  return instance;
}

talvo::Result<bool> SingleInstance::request_quit() {
  TALVO_TRY(place, open_instance_place());
  // A quitting instance still takes a request to quit: this start never waits.
  TALVO_TRY(lock, take_lock_or_hand_over(place, {{}, "", true}, kHandOverTimeout));
  return !lock;  // holding the lock (released here) means that no instance runs
}

SingleInstance::~SingleInstance() {
  for (Reader* reader : readers_) stop(reader);
  if (service_) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    // The socket goes before the lock: a start that takes the lock next must not lose its new socket.
    if (!socket_.abstract()) g_unlink(socket_.text().c_str());
  }
  close(lock_);
}

// The main loop: a new connection. Its message is read without blocking, within kReadTimeout.
gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  return guard_entry_or<gboolean>("the instance socket", TRUE, [&] {
    auto* self = static_cast<SingleInstance*>(data);
    // An abstract socket name has no file permissions: anyone may connect to it.
    if (auto user = peer_user(g_socket_get_fd(g_socket_connection_get_socket(connection))); user != getuid()) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      self->refuse("Refused a connection to the instance socket from " +
                   (user ? "user " + std::to_string(*user) : std::string("an unknown user")));
      return TRUE;
    }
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

void SingleInstance::finish(Reader* reader, Ending ending) {
  readers_.remove(reader);
  if (reader->timeout) g_source_remove(reader->timeout);
  std::optional<Handover> handover;
  if (ending == Ending::kComplete) handover = decode_handover(reader->message);
  // Links or a reopening would be lost with this process: the start runs them itself once it ended.
  if (handover && quitting_ && !handover->quit) {
    reader->answer(kQuitting);
    handover.reset();
  }
  if (handover && !reader->answer(kTaken)) handover.reset();
  if (ending == Ending::kTooLarge) reader->answer(kTooLarge);
  delete reader;
  if (ending == Ending::kTooLarge)
    refuse("Refused a hand-over from another start: it is larger than " + std::to_string(kMaxHandoverBytes) +
           " bytes");
  if (handover && handler_)
    guard_entry("the hand-over of another start", [&] { handler_(std::move(*handover)); });
}

void SingleInstance::refuse(const std::string& line) {
  if (refusal_handler_) guard_entry("the instance socket's refusal", [&] { refusal_handler_(line); });
}

}  // namespace talvo_shell::gtk
