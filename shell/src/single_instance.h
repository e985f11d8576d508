// One running instance per user: the first start listens on a Unix socket in the user's runtime
// folder; a later start connects, sends its links (one per line; none for a plain start) and its
// startup notification id (a line "DESKTOP_STARTUP_ID=...", which no link can begin with) and ends.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <talvo/result.h>

namespace talvo_shell::gtk {

class SingleInstance {
 public:
  // The listening instance, or null when another instance took `urls`; an error when neither
  // could be done (the caller then runs without the check).
  // `startup_id` is the launcher's startup notification id of this start (DESKTOP_STARTUP_ID), if any.
  static talvo::Result<std::unique_ptr<SingleInstance>> acquire(const std::vector<std::string>& urls,
                                                                const std::string& startup_id = "");
  ~SingleInstance();

  // Called on the main thread with each batch another start hands over (an empty batch is a start
  // without links) and that start's startup notification id (empty without one).
  using Handler = std::function<void(std::vector<std::string> urls, std::string startup_id)>;
  void on_urls(Handler handler) { handler_ = std::move(handler); }

 private:
  SingleInstance(GSocketService* service, std::string path) : service_(service), path_(std::move(path)) {}
  static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer self);

  GSocketService* service_;
  std::string path_;
  Handler handler_;
};

}  // namespace talvo_shell::gtk
