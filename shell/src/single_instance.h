// One running instance per user session. Which start runs is decided by a lock, not by whether a
// connection succeeded: the instance holds an exclusive flock on "instance.lock" in the user's
// private runtime folder for its whole life, and the kernel releases it when the process ends, by
// whatever means. The instance listens on "instance.sock" beside it.
//
// A start that gets the lock is the instance (a socket left by an ended instance is replaced). A
// start that does not never touches the socket: it hands its links, startup notification id or
// quit request over (handover.h), and the instance answers that it took them. While the socket is
// busy or the instance has not answered, the start tries again, taking the lock instead if its
// holder ended meanwhile; after kHandOverTimeout it gives up with the text kNotAnswering.
//
// The listening instance reads the connections on the main loop, without threads: at most
// kMaxReaders at once, each for at most kReadTimeout. A connection that arrives when all are taken
// closes the one that has waited longest, so idle clients cannot keep a real start out.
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

namespace talvo_shell::gtk {

using talvo_shell::Handover;

class SingleInstance {
 public:
  static constexpr std::size_t kMaxReaders = 16;
  static constexpr std::chrono::seconds kReadTimeout{3};
  static constexpr std::chrono::seconds kHandOverTimeout{10};
  // How the error of a start begins when an instance holds the lock but takes no hand-over.
  static constexpr std::string_view kNotAnswering = "Talvo is running but does not answer";

  // The listening instance, or null when the running instance took `urls`. An error beginning with
  // kNotAnswering when an instance runs but did not take them in time (no instance is started
  // then); any other error when neither could be tried (the caller then runs without the check).
  // `startup_id` is the launcher's startup notification id of this start (DESKTOP_STARTUP_ID), if any.
  static talvo::Result<std::unique_ptr<SingleInstance>> acquire(const std::vector<std::string>& urls,
                                                                const std::string& startup_id = "");
  // Asks the running instance to quit. False when no instance runs (nothing is started then).
  static talvo::Result<bool> request_quit();
  ~SingleInstance();

  // Called on the main thread with each hand-over of another start.
  using Handler = std::function<void(Handover handover)>;
  void on_handover(Handler handler) { handler_ = std::move(handler); }

  struct Reader;  // one connection being read

 private:
  SingleInstance(GSocketService* service, std::string path, int lock)
      : service_(service), path_(std::move(path)), lock_(lock) {}
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  void finish(Reader* reader, bool complete);

  GSocketService* service_;
  std::string path_;
  int lock_;  // the instance lock's descriptor, held until the socket is gone
  Handler handler_;
  std::list<Reader*> readers_;  // oldest first
};

}  // namespace talvo_shell::gtk
