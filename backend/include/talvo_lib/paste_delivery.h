// The paste of one dictation whose text is on the clipboard, into the window that was in front at
// its press, and nowhere else:
//   1. once no hotkey hold is under way, that window is brought back to the front (on the main
//      thread, noting the window the user had in front);
//   2. on the main thread, in one step: the hotkey is still up, no modifier of it is down on the
//      keyboard, the window is in front, and the keystroke is sent;
//   3. the paste is done once the window has read the clipboard's text (a busy program reads it
//      late), or after kLongestWaitForPasteRead with a WARN: until then no later dictation may write
//      the clipboard, and a quit does not end the event loop that serves the read;
//   4. the window the user had in front comes back.
// A captured window that no longer exists gets no keystroke: the text stays on the clipboard.
// Without a captured window the keystroke goes to whatever has the focus.
//
//   if (auto sent = send_paste(desktop, *main, app->clipboard(), dictation.target))
//     dictation.paste_taken_at = finish_paste(desktop, *main, app->clipboard(), *sent);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <talvo_shell/app.h>

#include "talvo_lib/dictation_order.h"
#include "talvo_lib/target_app.h"

namespace talvo_lib {

// The longest a paste waits for a hotkey hold to end, and for the hotkey's modifiers to be let go,
// before it is skipped (the text stays on the clipboard): keystrokes sent with the hotkey's
// modifiers down are no paste.
inline constexpr std::chrono::seconds kLongestPasteWaitForHold{60};
// The longest a paste waits for its window to read the text after the keystroke.
inline constexpr std::chrono::seconds kLongestWaitForPasteRead{2};
// The longest a re-activated window may take to come to the front (it is asked again meanwhile).
inline constexpr std::chrono::milliseconds kLongestWaitForActivation{1000};

// Which window a paste has brought to the front, over which one. A press while the paste holds
// the focus means the window the user had in front, not the one the paste brought back. Written by
// the paste's steps and read by the press handler, all on the main thread. Thread safe.
class PasteFocus {
 public:
  // A paste brings `target` to the front over `before`.
  void lend(std::optional<TargetWindow> before, const TargetWindow& target);
  // The paste is over: the window to bring back, when the user had another one in front.
  std::optional<TargetWindow> give_back();
  // The target of a press that captured `captured`: while a paste holds the focus, its window
  // stands for the one the user had in front before it.
  std::optional<TargetWindow> press_target(std::optional<TargetWindow> captured) const;

 private:
  struct Loan {
    std::optional<TargetWindow> before;
    TargetWindow target;
  };
  mutable std::mutex mutex_;
  std::optional<Loan> loan_;
};
extern PasteFocus PASTE_FOCUS;

// The desktop as the paste uses it; tests stand in their own.
struct PasteDesktop {
  std::function<std::optional<TargetWindow>()> frontmost_window;
  std::function<Reactivation(const TargetWindow&)> reactivate_window;
  std::function<bool()> simulate_paste;         // main thread; true when a keystroke was posted
  std::function<bool()> hotkey_modifiers_down;  // a modifier of the hotkey is down on the keyboard
  HotkeyHold* hold = nullptr;                   // none: pastes wait for no hold
  PasteFocus* focus = nullptr;                  // none: the focus stays with the pasted window
};

// The real desktop, HOTKEY_HOLD and PASTE_FOCUS.
PasteDesktop default_paste_desktop();

// A keystroke that was sent, for finish_paste.
struct SentPaste {
  std::optional<TargetWindow> target;
  std::uint64_t reads_before = 0;  // the clipboard's reads() just before the keystroke
};

// Steps 1 and 2, through `main` (the window whose main thread runs the steps). None when no
// keystroke was sent (logged why). Any thread but the main one: it waits for the main thread.
std::optional<SentPaste> send_paste(const PasteDesktop& desktop, talvo_shell::Window& main,
                                    talvo_shell::Clipboard& clipboard, std::optional<TargetWindow> target);

// Steps 3 and 4: the moment the window read the text; none when it did not within the bound.
// Any thread but the main one.
std::optional<std::chrono::steady_clock::time_point> finish_paste(const PasteDesktop& desktop, talvo_shell::Window& main,
                                                                  talvo_shell::Clipboard& clipboard, const SentPaste& sent);

}  // namespace talvo_lib
