// The application a dictation is pasted into: which one was in front at the press, bringing it
// back to the front, the paste keystroke, and whether this process may post keystrokes at all.
// None of them reports an error to its caller; failures are logged.
#pragma once

#include <cstdint>
#include <optional>

namespace talvo_lib {

// The process id of the active window's application; none when no window is active, it names no
// process, or the id is below 1. Main thread (the press handler), but safe from any thread.
std::optional<std::int32_t> capture_frontmost_pid();

// Asks the window manager to make a window of `pid` active and raises it. True when the request
// was accepted; false when the process has no window or the request failed. Any thread.
bool reactivate_app(std::int32_t pid);

// Posts Control+V (key down, 10 ms, key up) to whatever has the keyboard focus. Main thread only:
// it is queued there by the dictation thread. Blocks for the 10 ms.
void simulate_paste();

// Whether keystrokes can be posted to other applications (the display offers XTest). Never
// prompts, no other effect. Any thread.
bool paste_permission_granted();

}  // namespace talvo_lib
