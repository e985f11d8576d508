// The tray icon (Ayatana AppIndicator): the default window icon, a title that tray hosts show as
// the tooltip, and a menu whose items report their id. Lives as long as the application.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk.app.h"

namespace talvo_shell::gtk {

// Whether anything shows the tray icon: a StatusNotifier host registered on the session bus, or
// an XEmbed system tray on the screen (where the indicator falls back to a status icon). Without
// one the tray menu, and with it "Quit", is out of reach. Main thread.
bool tray_host_present();

// What the log says when no tray host runs: how to quit without the tray menu. It names the
// running executable by its full path, since a start from the build folder puts no "talvo" on
// PATH. Any thread.
std::string no_tray_host_warning();

class Tray {
 public:
  // `icon_folder` holds the icon file; it is removed with the tray.
  Tray(AppIndicator* indicator, GtkWidget* menu, std::string icon_folder)
      : indicator_(indicator), menu_(menu), icon_folder_(std::move(icon_folder)) {}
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
  std::string icon_folder_;
};

}  // namespace talvo_shell::gtk
