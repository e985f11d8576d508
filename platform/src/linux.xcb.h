// Small helpers over XCB shared by the X11 services: a connection that closes itself, replies
// that free themselves, atoms and window properties. XCB reports errors as values, so nothing
// here installs a process-wide error handler (the GUI toolkit owns Xlib's).
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvo_platform::xcb {

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A connection to the display named by $DISPLAY.
class Connection {
 public:
  Connection() : connection_(xcb_connect(nullptr, &screen_number_)) {}
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False when the display cannot be reached ($DISPLAY unset or the server refused).
  bool ok() const { return xcb_connection_has_error(connection_) == 0 && screen() != nullptr; }
  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const;
  xcb_window_t root() const { return screen()->root; }

  xcb_atom_t atom(const char* name) const;  // XCB_ATOM_NONE when it cannot be interned
  // The 32-bit items of a window property of `type`; none when the property is missing or has
  // another type or format (also for a window that no longer exists).
  std::optional<std::vector<std::uint32_t>> property32(xcb_window_t window, xcb_atom_t property,
                                                        xcb_atom_t type) const;
  // The bytes of an 8-bit window property of `type` (such as a STRING); none as for property32.
  std::optional<std::string> property8(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;

 private:
  int screen_number_ = 0;
  xcb_connection_t* connection_;
};

// The X error code of a checked request, 0 when it succeeded.
int error_code(xcb_connection_t* connection, xcb_void_cookie_t cookie);

}  // namespace talvo_platform::xcb
