// The window a dictation is pasted into: which one was in front at the press, bringing it back to
// the front, the paste keystroke, and whether this process may post keystrokes at all. None of them
// reports an error to its caller; failures are logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvo_lib {

// A top-level window of the desktop, with the process its program declares (for the logs and
// events; none when it declares none or the id is below 1). The window, not the process, is the
// target: one process may show many windows.
struct TargetWindow {
  std::uint32_t window = 0;
  std::optional<std::int32_t> pid;
  bool operator==(const TargetWindow&) const = default;
};

// The active window, logged as the press's capture; none when no window is active or the active
// window cannot be read. Main thread (the press handler), but safe from any thread.
std::optional<TargetWindow> capture_frontmost_window();

// The active window now, without a log line (none as above). Any thread.
std::optional<TargetWindow> frontmost_window();

// What bringing a window back to the front did.
enum class Reactivation {
  kActivated,  // the window manager was asked to activate it, and it was raised
  kGone,       // the window no longer exists (it was closed)
  kFailed,     // the request failed (logged)
};
// Asks the window manager to make `target` active and raises it. Any thread.
Reactivation reactivate_window(const TargetWindow& target);

// Whether a modifier of the hotkey (talvo_shell::Modifier flags) is down on the keyboard now:
// keystrokes sent then would reach the window with those modifiers. False when the keyboard's
// state cannot be read. Any thread.
bool modifiers_down(std::uint32_t modifiers);

// The keystroke that pastes the clipboard into a window, chosen by its WM_CLASS (instance and
// class name, either matching, case ignored). Terminals paste with Control+Shift+V; xterm and rxvt
// have no key for the clipboard (None); every other program takes Control+V.
enum class PasteKey { ControlV, ControlShiftV, None };
PasteKey paste_key_for(std::string_view instance, std::string_view class_name);

// Posts the paste keystroke that the active window takes (key down, 10 ms, key up) to whatever
// has the keyboard focus; Control+V when its class cannot be read. For a window without a paste
// key nothing is posted, and the log says so: the text stays on the clipboard. True when the
// keystroke was posted. Main thread only: the dictation thread runs it there. Blocks for the 10 ms.
bool simulate_paste();

// Whether keystrokes can be posted to other applications (the display offers XTest). Never
// prompts, no other effect. Any thread.
bool paste_permission_granted();

}  // namespace talvo_lib
