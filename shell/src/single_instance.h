// One running instance per user: the first start listens on a Unix socket in the user's runtime
// folder; a later start connects, sends its links (one per line) and ends.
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
  static talvo::Result<std::unique_ptr<SingleInstance>> acquire(const std::vector<std::string>& urls);
  ~SingleInstance();

  // Called on the main thread with each batch another start hands over.
  void on_urls(std::function<void(std::vector<std::string>)> handler) { handler_ = std::move(handler); }

 private:
  SingleInstance(GSocketService* service, std::string path) : service_(service), path_(std::move(path)) {}
  static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer self);

  GSocketService* service_;
  std::string path_;
  std::function<void(std::vector<std::string>)> handler_;
};

}  // namespace talvo_shell::gtk
