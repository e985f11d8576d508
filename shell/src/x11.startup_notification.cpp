#include "gtk.app.h"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which would rename our talvo::Status.
#undef Status

namespace talvo_shell::gtk {

// The id ends in "_TIME" and the X server time of the launch; GDK takes that as the user's latest
// interaction, so the window manager's focus-stealing prevention lets the window forward.
void with_startup_notification(const std::string& startup_id, const std::function<void()>& body) {
  GdkDisplay* display = gdk_display_get_default();
  const bool notify = !startup_id.empty() && display && GDK_IS_X11_DISPLAY(display);
  if (notify) gdk_x11_display_set_startup_notification_id(display, startup_id.c_str());
  body();
  if (notify) gdk_display_notify_startup_complete(display, startup_id.c_str());
}

}  // namespace talvo_shell::gtk
