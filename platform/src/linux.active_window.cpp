#include "talvo_platform/active_window.h"

#include <algorithm>
#include <vector>

#include "linux.xcb.h"

namespace talvo_platform {
namespace {

// The process a window's owner declares, or none.
std::optional<std::int32_t> window_pid(const xcb::Connection& display, xcb_window_t window, xcb_atom_t pid_atom) {
  auto pid = display.property32(window, pid_atom, XCB_ATOM_CARDINAL);
  if (!pid || pid->empty()) return std::nullopt;
  return static_cast<std::int32_t>((*pid)[0]);  // the signed process id type, as the system keeps it
}

// The active window, or XCB_WINDOW_NONE when no window is active.
talvo::Result<xcb_window_t> active_window(const xcb::Connection& display) {
  if (!display.ok()) return talvo::err("Cannot open the display");
  auto active = display.property32(display.root(), display.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (!active) return talvo::err("The window manager does not publish the active window");
  return active->empty() ? xcb_window_t{XCB_WINDOW_NONE} : (*active)[0];
}

// The window manager's top-level windows, bottom to top when it publishes their stacking order.
std::optional<std::vector<std::uint32_t>> managed_windows(const xcb::Connection& display) {
  auto clients = display.property32(display.root(), display.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  if (!clients) clients = display.property32(display.root(), display.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  return clients;
}

// The activation request and the raise of a window known to be managed.
Activation activate(const xcb::Connection& display, xcb_window_t target) {
  Activation result;
  result.window_found = true;
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = target;
  request.type = display.atom("_NET_ACTIVE_WINDOW");
  // Source 2 ("pager"): the request comes on the user's behalf, so focus-stealing prevention
  // does not apply; no timestamp; no currently active window of ours.
  request.data.data32[0] = 2;
  request.data.data32[1] = XCB_CURRENT_TIME;
  request.data.data32[2] = XCB_WINDOW_NONE;
  auto sent = xcb_send_event_checked(
      display.get(), 0, display.root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<const char*>(&request));
  result.request_error = xcb::error_code(display.get(), sent);
  if (result.request_error != 0) return result;

  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  auto raised = xcb_configure_window_checked(display.get(), target, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  result.raise_error = xcb::error_code(display.get(), raised);
  return result;
}

}  // namespace

talvo::Result<std::optional<WindowOfProcess>> active_window() {
  xcb::Connection display;
  TALVO_TRY(active, active_window(display));
  if (active == XCB_WINDOW_NONE) return std::optional<WindowOfProcess>();
  return std::optional<WindowOfProcess>(WindowOfProcess{active, window_pid(display, active, display.atom("_NET_WM_PID"))});
}

talvo::Result<Activation> activate_window(std::uint32_t window) {
  xcb::Connection display;
  if (!display.ok()) return talvo::err("Cannot open the display");
  auto clients = managed_windows(display);
  if (!clients) return talvo::err("The window manager does not publish its windows");
  if (std::find(clients->begin(), clients->end(), window) == clients->end()) return Activation{};
  return activate(display, window);
}

talvo::Result<std::optional<std::int32_t>> active_window_pid() {
  xcb::Connection display;
  TALVO_TRY(active, active_window(display));
  if (active == XCB_WINDOW_NONE) return std::optional<std::int32_t>();
  return window_pid(display, active, display.atom("_NET_WM_PID"));
}

talvo::Result<std::optional<WindowClass>> active_window_class() {
  xcb::Connection display;
  TALVO_TRY(active, active_window(display));
  if (active == XCB_WINDOW_NONE) return std::optional<WindowClass>();
  // Two texts, each ended by a NUL: the instance name, then the class name.
  auto names = display.property8(active, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!names || names->empty()) return std::optional<WindowClass>();
  std::size_t end = names->find('\0');
  WindowClass window_class{names->substr(0, end), ""};
  if (end != std::string::npos) window_class.name = std::string(names->c_str() + end + 1);
  return std::optional<WindowClass>(std::move(window_class));
}

Activation activate_process_window(std::int32_t pid) {
  Activation result;
  xcb::Connection display;
  if (!display.ok()) return result;
  xcb_atom_t pid_atom = display.atom("_NET_WM_PID");

  // The stacking list runs from bottom to top. The topmost window of the process that shows in the
  // taskbar is the one the user works in; windows kept out of it (status overlays and the like)
  // are taken only when the process has nothing else.
  auto clients = managed_windows(display);
  if (!clients) return result;
  const xcb_atom_t state_atom = display.atom("_NET_WM_STATE");
  const xcb_atom_t skip_taskbar = display.atom("_NET_WM_STATE_SKIP_TASKBAR");
  xcb_window_t target = XCB_WINDOW_NONE;
  xcb_window_t fallback = XCB_WINDOW_NONE;
  for (auto it = clients->rbegin(); it != clients->rend() && target == XCB_WINDOW_NONE; ++it) {
    if (window_pid(display, *it, pid_atom) != pid) continue;
    auto states = display.property32(*it, state_atom, XCB_ATOM_ATOM);
    bool kept_out = states && std::find(states->begin(), states->end(), skip_taskbar) != states->end();
    if (!kept_out) target = *it;
    else if (fallback == XCB_WINDOW_NONE) fallback = *it;
  }
  if (target == XCB_WINDOW_NONE) target = fallback;
  if (target == XCB_WINDOW_NONE) return result;
  return activate(display, target);
}

}  // namespace talvo_platform
