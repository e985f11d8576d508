// The desktop's active window and its owner process, as the window manager publishes them
// (the EWMH hints _NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING and _NET_WM_PID on X11).
//
// Every call opens its own connection to the display named by $DISPLAY, so any thread may call
// these functions and nothing here is shared with the GUI toolkit's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <talvo/result.h>

namespace talvo_platform {

// A top-level window as the window manager knows it (an X window id), with the process its owner
// declares (_NET_WM_PID; none when it declares none). Programs such as terminals, browsers and
// editors show all their windows from one process: only the window tells them apart.
struct WindowOfProcess {
  std::uint32_t window = 0;
  std::optional<std::int32_t> pid;
  bool operator==(const WindowOfProcess&) const = default;
};

// The active window with its declared process. None when no window is active; an error as for
// active_window_pid.
talvo::Result<std::optional<WindowOfProcess>> active_window();

// The process id that the active window's owner declares, exactly as declared (it may be 0 or
// negative). None when no window is active or the active window declares no process. An error
// when the display cannot be reached or the window manager does not publish the active window.
talvo::Result<std::optional<std::int32_t>> active_window_pid();

// A window's WM_CLASS: the instance name and the class name its program gives it, such as
// "xterm" and "XTerm".
struct WindowClass {
  std::string instance;
  std::string name;
};

// The active window's WM_CLASS. None when no window is active or the active window sets no class;
// an error as for active_window_pid.
talvo::Result<std::optional<WindowClass>> active_window_class();

// What an attempt to bring a process's window to the front did.
struct Activation {
  bool window_found = false;  // the process owns a top-level window the window manager manages
  int request_error = 0;      // 0, or the X error code of the activation request
  int raise_error = 0;        // 0, or the X error code of the raise (tried only after the request)
};

// Asks the window manager to make `window` active (a _NET_ACTIVE_WINDOW request on the root
// window) and then raises it. window_found is false when it is no longer managed; an error when
// the display cannot be reached or the window manager does not publish its windows.
talvo::Result<Activation> activate_window(std::uint32_t window);

// Asks the window manager to make the topmost window of process `pid` active (a _NET_ACTIVE_WINDOW
// request on the root window) and then raises that window. Windows kept out of the taskbar (such
// as an always-on-top status overlay) are passed over when the process has another one.
Activation activate_process_window(std::int32_t pid);

}  // namespace talvo_platform
