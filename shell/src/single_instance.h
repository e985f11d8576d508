// One running instance per user: the first start listens on a Unix socket in the user's runtime
// folder; a later start connects, sends its links (one per line; none for a plain start), its
// startup notification id (a line "DESKTOP_STARTUP_ID=...", which no link can begin with) or the
// line "--quit", and ends.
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
#include <vector>

#include <talvo/result.h>

namespace talvo_shell::gtk {

// What another start hands over.
struct Handover {
  std::vector<std::string> links;  // empty for a start without links
  std::string startup_id;          // the launcher's startup notification id, empty without one
  bool quit = false;               // the start asked the running instance to quit
};

class SingleInstance {
 public:
  static constexpr std::size_t kMaxReaders = 16;
  static constexpr std::chrono::seconds kReadTimeout{3};

  // The listening instance, or null when another instance took `urls`; an error when neither
  // could be done (the caller then runs without the check).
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
  SingleInstance(GSocketService* service, std::string path) : service_(service), path_(std::move(path)) {}
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  void finish(Reader* reader, bool complete);

  GSocketService* service_;
  std::string path_;
  Handler handler_;
  std::list<Reader*> readers_;  // oldest first
};

}  // namespace talvo_shell::gtk
