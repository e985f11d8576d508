// Synthetic keystrokes for pasting into another application (the XTest extension on X11).
//
// Every call opens its own connection to the display named by $DISPLAY.
#pragma once

#include <string>

#include <talvo/result.h>

namespace talvo_platform {

// Whether this process can post keystrokes to other applications: the display is reachable and
// offers the XTest extension. Never prompts. Any thread.
bool can_post_keystrokes();

// The keys that paste the clipboard: Control+V in most programs, Control+Shift+V in terminals.
enum class PasteKeys { ControlV, ControlShiftV };

// Where posting the paste keystroke stopped.
enum class PasteFailure {
  None,
  Source,   // no display connection, no XTest, or no key code for Control, Shift or V
  KeyDown,  // the key-down events could not be posted; nothing reached the display
  KeyUp,    // the key-down events were posted but the key-up events were not
};

struct PasteKeystroke {
  PasteFailure failure = PasteFailure::None;
  std::string detail;  // the cause, when failure is not None
};

// The modifier keys that are down on the display's keyboard right now, whoever holds them (the
// user, or keystrokes posted by a program). An error when the display cannot be reached.
struct HeldModifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;    // Mod1, where X servers put Alt
  bool super = false;  // Mod4, where X servers put Super
};
talvo::Result<HeldModifiers> held_modifiers();

// Posts the paste keystroke: the modifiers (Control, then Shift for ControlShiftV) and V down,
// 10 ms, V and the modifiers up in reverse order. No other modifier is added; keys the user holds
// keep their own state. Blocks the caller for 10 ms.
PasteKeystroke post_paste_keystroke(PasteKeys keys = PasteKeys::ControlV);

}  // namespace talvo_platform
