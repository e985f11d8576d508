#include "talvo_platform/keystrokes.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "linux.xcb.h"

namespace talvo_platform {
namespace {

constexpr xcb_keysym_t kKeysymV = 0x0076;         // XK_v
constexpr xcb_keysym_t kKeysymControlL = 0xffe3;  // XK_Control_L
constexpr xcb_keysym_t kKeysymShiftL = 0xffe1;    // XK_Shift_L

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

talvo::Result<HeldModifiers> held_modifiers() {
  xcb::Connection display;
  if (!display.ok()) return talvo::err("Cannot open the display");
  xcb::Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(display.get(), xcb_query_pointer(display.get(), display.root()), nullptr));
  if (!pointer) return talvo::err("The display did not answer the keyboard's state");
  const std::uint16_t mask = pointer->mask;
  return HeldModifiers{(mask & XCB_MOD_MASK_CONTROL) != 0, (mask & XCB_MOD_MASK_SHIFT) != 0,
                       (mask & XCB_MOD_MASK_1) != 0, (mask & XCB_MOD_MASK_4) != 0};
}

PasteKeystroke post_paste_keystroke(PasteKeys keys) {
  xcb::Connection display;
  if (!display.ok()) return failed(PasteFailure::Source, "Cannot open the display");
  if (!has_xtest(display)) return failed(PasteFailure::Source, "The display has no XTest extension");
  // Pressed in this order, released in the reverse one.
  std::vector<xcb_keycode_t> codes{keycode_for(display, kKeysymControlL)};
  if (keys == PasteKeys::ControlShiftV) codes.push_back(keycode_for(display, kKeysymShiftL));
  codes.push_back(keycode_for(display, kKeysymV));
  if (std::find(codes.begin(), codes.end(), 0) != codes.end())
    return failed(PasteFailure::Source, "The keyboard map has no Control, Shift or V key");

  for (std::size_t pressed = 0; pressed < codes.size(); ++pressed) {
    if (int error = fake_key(display, XCB_KEY_PRESS, codes[pressed]); error != 0) {
      // Do not leave the modifiers already down held.
      while (pressed > 0) fake_key(display, XCB_KEY_RELEASE, codes[--pressed]);
      return failed(PasteFailure::KeyDown, "X error " + std::to_string(error));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int first_error = 0;
  for (auto code = codes.rbegin(); code != codes.rend(); ++code)
    if (int error = fake_key(display, XCB_KEY_RELEASE, *code); error != 0 && first_error == 0) first_error = error;
  if (first_error != 0) return failed(PasteFailure::KeyUp, "X error " + std::to_string(first_error));
  return {};
}

}  // namespace talvo_platform
