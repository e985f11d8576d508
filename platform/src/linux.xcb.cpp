#include "linux.xcb.h"

#include <cstring>

namespace talvo_platform::xcb {

xcb_screen_t* Connection::screen() const {
  if (xcb_connection_has_error(connection_)) return nullptr;
  auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int index = 0; iterator.rem > 0; ++index, xcb_screen_next(&iterator)) {
    if (index == screen_number_) return iterator.data;
  }
  return nullptr;
}

xcb_atom_t Connection::atom(const char* name) const {
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::vector<std::uint32_t>> Connection::property32(xcb_window_t window, xcb_atom_t property,
                                                                   xcb_atom_t type) const {
  // 4096 items is far more than any hint we read (a client list of 4096 windows).
  auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, 4096);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
  std::free(error);
  if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(items, items + count);
}

std::optional<std::string> Connection::property8(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
  // 1024 32-bit units: 4 KiB of text, far more than a window class.
  auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, 1024);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
  std::free(error);
  if (!reply || reply->type != type || reply->format != 8) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

int error_code(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(connection, cookie);
  if (!error) return 0;
  int code = error->error_code;
  std::free(error);
  return code;
}

}  // namespace talvo_platform::xcb
