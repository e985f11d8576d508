// The application a dictation is pasted into: which one was in front at the press, bringing it
// back to the front, the paste keystroke, and whether this process may post keystrokes at all.
// None of them reports an error to its caller; failures are logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvo_lib {

// The process id of the active window's application; none when no window is active, it names no
// process, or the id is below 1. Main thread (the press handler), but safe from any thread.
std::optional<std::int32_t> capture_frontmost_pid();

// Asks the window manager to make a window of `pid` active and raises it. True when the request
// was accepted; false when the process has no window or the request failed. Any thread.
bool reactivate_app(std::int32_t pid);

// The keystroke that pastes the clipboard into a window, chosen by its WM_CLASS (instance and
// class name, either matching, case ignored). Terminals paste with Control+Shift+V; xterm and rxvt
// have no key for the clipboard (None); every other program takes Control+V.
enum class PasteKey { ControlV, ControlShiftV, None };
PasteKey paste_key_for(std::string_view instance, std::string_view class_name);

// Posts the paste keystroke that the active window takes (key down, 10 ms, key up) to whatever
// has the keyboard focus; Control+V when its class cannot be read. For a window without a paste
// key nothing is posted, and the log says so: the text stays on the clipboard. Main thread only:
// it is queued there by the dictation thread. Blocks for the 10 ms.
void simulate_paste();

// Whether keystrokes can be posted to other applications (the display offers XTest). Never
// prompts, no other effect. Any thread.
bool paste_permission_granted();

}  // namespace talvo_lib
