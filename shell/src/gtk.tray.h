// The tray icon (Ayatana AppIndicator): the default window icon, a title that tray hosts show as
// the tooltip, and a menu whose items report their id. Lives as long as the application.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <vector>

#include "gtk.app.h"

namespace talvo_shell::gtk {

// Whether anything shows the tray icon: a StatusNotifier host registered on the session bus, or
// an XEmbed system tray on the screen (where the indicator falls back to a status icon). Without
// one the tray menu, and with it "Quit", is out of reach. Main thread.
bool tray_host_present();

class Tray {
 public:
  Tray(AppIndicator* indicator, GtkWidget* menu) : indicator_(indicator), menu_(menu) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Main thread. The menu's items in order, as (id, label) pairs; and choosing one.
  std::vector<std::pair<std::string, std::string>> items() const;
  bool activate(const std::string& id);
  std::string tooltip() const;

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
};

}  // namespace talvo_shell::gtk
