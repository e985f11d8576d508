// One running instance per user session. Which start runs is decided by a lock, not by whether a
// connection succeeded: the instance holds an exclusive flock on "instance.lock" in a folder of the
// user's own (instance_place.h) for its whole life, and the kernel releases it when the process
// ends, by whatever means. The instance listens on "instance.sock" beside it.
//
// A start that gets the lock is the instance (a socket left by an ended instance is replaced). A
// start that does not never touches the socket: it hands its links, startup notification id or
// quit request over (handover.h), and the instance answers that it took them. While the socket is
// busy or the instance has not answered, the start tries again, taking the lock instead if its
// holder ended meanwhile; after kHandOverTimeout it gives up with the text kNotAnswering. A
// hand-over larger than kMaxHandoverBytes is never sent; the instance answers one from any other
// sender with a refusal, so such a start ends at once instead of waiting.
//
// Both ends talk only to processes of this user: the instance closes a connection of another user
// unread, and a start hands nothing to a socket that another user listens on.
//
// The listening instance reads the connections on the main loop, without threads: at most
// kMaxReaders at once, each for at most kReadTimeout. A connection that arrives when all are taken
// closes the one that has waited longest, so idle clients cannot keep a real start out.
//
// An instance that has begun to quit takes no links or reopenings: it answers such a hand-over that
// it quits, and the start waits for it to end (its lock to be free) and then runs as the instance
// with its own links; after its longest wait it gives up with the text kStillQuitting. A request to
// quit is still taken.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <talvo/result.h>

#include "handover.h"
#include "instance_place.h"

namespace talvo_shell::gtk {

using talvo_shell::Handover;

class SingleInstance {
 public:
  static constexpr std::size_t kMaxReaders = 16;
  static constexpr std::chrono::seconds kReadTimeout{3};
  static constexpr std::chrono::seconds kHandOverTimeout{10};
  // How the error of a start begins when an instance holds the lock but takes no hand-over.
  static constexpr std::string_view kNotAnswering = "Talvo is running but does not answer";
  // How the error of a start begins when the instance it met quitting has not ended in time.
  static constexpr std::string_view kStillQuitting = "The running Talvo is still quitting";
  // What a start waits, beyond the quit's own bound, for a quitting instance's event loop to end.
  static constexpr std::chrono::seconds kQuitEndMargin{6};

  // The instance (holding the lock), or null when the running instance took `urls`. An error, for
  // the start's user, when this start may not run: an instance runs but did not take them in time
  // (the text begins with kNotAnswering), one that quits did not end within `quit_wait` (the text
  // begins with kStillQuitting; one line on standard error tells as the wait begins), they are too
  // large to hand over (handover_too_large), or no folder of the user's own can hold the lock.
  // `startup_id` is the launcher's startup notification id of this start (DESKTOP_STARTUP_ID), if any.
  static talvo::Result<std::unique_ptr<SingleInstance>> acquire(const std::vector<std::string>& urls,
                                                                const std::string& startup_id = "",
                                                                std::chrono::milliseconds quit_wait = kHandOverTimeout);
  // Asks the running instance to quit. False when no instance runs (nothing is started then).
  static talvo::Result<bool> request_quit();
  ~SingleInstance();

  // Called on the main thread with each hand-over of another start.
  using Handler = std::function<void(Handover handover)>;
  void on_handover(Handler handler) { handler_ = std::move(handler); }
  // Called on the main thread with the log line of each connection the instance turned away (too
  // large, or of another user).
  using RefusalHandler = std::function<void(const std::string& line)>;
  void on_refusal(RefusalHandler handler) { refusal_handler_ = std::move(handler); }
  // What the instance should log once logging runs: the lock moved out of the runtime folder, or
  // other starts cannot reach this instance (the instance runs all the same: it holds the lock).
  const std::vector<std::string>& warnings() const { return warnings_; }
  // This instance has begun to quit: later starts wait for its end instead of handing over. Main
  // thread.
  void quitting() { quitting_ = true; }

  struct Reader;  // one connection being read

 private:
  SingleInstance(GSocketService* service, SocketName socket, int lock, std::vector<std::string> warnings)
      : service_(service), socket_(socket), lock_(lock), warnings_(std::move(warnings)) {}
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  enum class Ending { kComplete, kTooLarge, kBroken };
  void finish(Reader* reader, Ending ending);
  void refuse(const std::string& line);

  GSocketService* service_;  // null when the instance could not listen
  SocketName socket_;
  int lock_;  // the instance lock's descriptor, held until the socket is gone
  std::vector<std::string> warnings_;
  Handler handler_;
  RefusalHandler refusal_handler_;
  std::list<Reader*> readers_;  // oldest first
  bool quitting_ = false;
};

}  // namespace talvo_shell::gtk
