// Synthetic keystrokes for pasting into another application (the XTest extension on X11).
//
// Every call opens its own connection to the display named by $DISPLAY.
#pragma once

#include <string>

namespace talvo_platform {

// Whether this process can post keystrokes to other applications: the display is reachable and
// offers the XTest extension. Never prompts. Any thread.
bool can_post_keystrokes();

// Where posting the paste keystroke stopped.
enum class PasteFailure {
  None,
  Source,   // no display connection, no XTest, or no key code for Control or V
  KeyDown,  // the key-down events could not be posted; nothing reached the display
  KeyUp,    // the key-down events were posted but the key-up events were not
};

struct PasteKeystroke {
  PasteFailure failure = PasteFailure::None;
  std::string detail;  // the cause, when failure is not None
};

// Posts the paste keystroke Control+V: Control and V down, 10 ms, V and Control up. No other
// modifier is added; keys the user holds keep their own state. Blocks the caller for 10 ms.
PasteKeystroke post_paste_keystroke();

}  // namespace talvo_platform
