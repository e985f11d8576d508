// Global shortcuts on X11: the key combination is grabbed on the root window (also with Caps Lock
// and Num Lock on, which X reports as modifiers), and key events are read through a GDK filter.
// Auto-repeat of a held key is ignored, so one hold reports one press and one release.
#pragma once

#include <map>
#include <memory>

#include "gtk.app.h"

namespace talvo_shell::gtk {

class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(AppImpl& app) : app_(app) {}
  ~X11GlobalShortcuts() override;

  // Main thread. Fails when the key does not exist on this keyboard or another client holds the
  // combination (the grab then is undone completely).
  talvo::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
  talvo::Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;  // any thread

 private:
  struct Grab {
    int keycode = 0;
    unsigned int modifiers = 0;
    ShortcutHandler handler;
    bool held = false;
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static GdkFilterReturn take_key_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void ensure_filter();
  void ungrab(const Grab& grab);

  AppImpl& app_;
  mutable std::mutex mutex_;  // guards grabs_ for is_registered from other threads
  std::map<std::pair<std::uint32_t, std::string>, Grab> grabs_;
  bool filter_installed_ = false;
};

}  // namespace talvo_shell::gtk
