#include "talvo_platform/keystrokes.h"

#include <xcb/xtest.h>

#include <chrono>
#include <thread>

#include "linux.xcb.h"

namespace talvo_platform {
namespace {

constexpr xcb_keysym_t kKeysymV = 0x0076;         // XK_v
constexpr xcb_keysym_t kKeysymControlL = 0xffe3;  // XK_Control_L

bool has_xtest(const xcb::Connection& display) {
  xcb::Reply<xcb_test_get_version_reply_t> version(
      xcb_test_get_version_reply(display.get(), xcb_test_get_version(display.get(), 2, 2), nullptr));
  return version != nullptr;
}

// The lowest key code whose mapping produces `keysym` (unshifted columns first), or 0.
xcb_keycode_t keycode_for(const xcb::Connection& display, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(display.get());
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb::Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      display.get(), xcb_get_keyboard_mapping(display.get(), setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr));
  if (!mapping) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int per_code = mapping->keysyms_per_keycode;
  for (int column = 0; column < per_code; ++column) {
    for (int code = 0; code < count; ++code) {
      if (syms[code * per_code + column] == keysym) return static_cast<xcb_keycode_t>(first + code);
    }
  }
  return 0;
}

int fake_key(const xcb::Connection& display, std::uint8_t type, xcb_keycode_t code) {
  auto cookie = xcb_test_fake_input_checked(display.get(), type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  return xcb::error_code(display.get(), cookie);
}

PasteKeystroke failed(PasteFailure failure, std::string detail) { return {failure, std::move(detail)}; }

}  // namespace

bool can_post_keystrokes() {
  xcb::Connection display;
  return display.ok() && has_xtest(display);
}

PasteKeystroke post_paste_keystroke() {
  xcb::Connection display;
  if (!display.ok()) return failed(PasteFailure::Source, "Cannot open the display");
  if (!has_xtest(display)) return failed(PasteFailure::Source, "The display has no XTest extension");
  xcb_keycode_t control = keycode_for(display, kKeysymControlL);
  xcb_keycode_t v = keycode_for(display, kKeysymV);
  if (control == 0 || v == 0) return failed(PasteFailure::Source, "The keyboard map has no Control or V key");

  if (int error = fake_key(display, XCB_KEY_PRESS, control); error != 0)
    return failed(PasteFailure::KeyDown, "X error " + std::to_string(error));
  if (int error = fake_key(display, XCB_KEY_PRESS, v); error != 0) {
    fake_key(display, XCB_KEY_RELEASE, control);  // do not leave Control held down
    return failed(PasteFailure::KeyDown, "X error " + std::to_string(error));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int v_up = fake_key(display, XCB_KEY_RELEASE, v);
  int control_up = fake_key(display, XCB_KEY_RELEASE, control);
  if (v_up != 0 || control_up != 0)
    return failed(PasteFailure::KeyUp, "X error " + std::to_string(v_up != 0 ? v_up : control_up));
  return {};
}

}  // namespace talvo_platform
