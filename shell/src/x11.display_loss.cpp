#include "gtk.app.h"

#include <gdk/gdkx.h>
#include <unistd.h>
// Xlib defines Status as a macro, which would rename our talvo::Status.
#undef Status

#include <atomic>
#include <cstdio>

namespace talvo_shell::gtk {

namespace {

// The application whose display Xlib reports lost; set once, before the handler is installed.
std::weak_ptr<AppImpl> g_display_owner;

// Xlib's handler of a broken connection, for every display connection of the process. It must not
// return: Xlib would call exit() then.
int on_display_connection_lost(Display*) {
  static std::atomic<bool> entered{false};
  static thread_local bool finishing = false;
  if (finishing) _exit(1);  // the finish itself met the lost display
  if (entered.exchange(true))
    for (;;) pause();  // another thread finishes, then ends the process
  finishing = true;
  if (auto app = g_display_owner.lock()) app->display_lost();
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

void watch_display_loss(const std::shared_ptr<AppImpl>& app) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  g_display_owner = app;
  XSetIOErrorHandler(&on_display_connection_lost);
}

}  // namespace talvo_shell::gtk
