#include "talvo_lib/paste_delivery.h"

#include <thread>
#include <utility>

#include "talvo_lib/logging.h"

namespace talvo_lib {

using logging::field;
using Clock = std::chrono::steady_clock;

PasteFocus PASTE_FOCUS;

namespace {

// Long enough for the window manager to act on an activation request.
constexpr auto kDelayAfterReactivation = std::chrono::milliseconds(150);
// How often a paste looks again at the keyboard and at the window in front.
constexpr auto kRecheckInterval = std::chrono::milliseconds(25);

// Runs `step` on the main thread and answers what it answered; an error when the main thread does
// not run it (the display is gone, the window cannot queue).
template <class Step>
auto on_main_thread(talvo_shell::Window& main, Step step) -> talvo::Result<decltype(step())> {
  std::optional<decltype(step())> answer;
  TALVO_RETURN_IF_ERROR(main.run_on_main_thread_and_wait([&] { answer = step(); }));
  if (!answer) return talvo::err("The step on the main thread gave no answer");
  return std::move(*answer);
}

bool hotkey_held(const PasteDesktop& desktop) { return desktop.hold && !desktop.hold->wait_until_free(Clock::now()); }

// Step 1, on the main thread.
enum class Brought { kHeld, kGone, kRequested, kFailed, kToFocus };
Brought bring_forward(const PasteDesktop& desktop, const std::optional<TargetWindow>& target) {
  if (hotkey_held(desktop)) return Brought::kHeld;
  if (!target) {
    TALVO_WARN("Auto-paste: no target window stored, paste will target current focus");
    return Brought::kToFocus;
  }
  const std::optional<TargetWindow> before = desktop.frontmost_window();
  TALVO_INFO("Auto-paste: re-activating original window", field("window", target->window), field("pid", target->pid));
  switch (desktop.reactivate_window(*target)) {
    case Reactivation::kGone:
      return Brought::kGone;
    case Reactivation::kFailed:
      return Brought::kFailed;
    case Reactivation::kActivated:
      if (desktop.focus && before != target) desktop.focus->lend(before, *target);
      return Brought::kRequested;
  }
  return Brought::kFailed;
}

// Step 2, on the main thread: the checks and the keystroke, with nothing of the hotkey's handling
// in between.
enum class Keystroke { kHeld, kModifiersDown, kNotInFront, kNotPosted, kSent };
Keystroke send_keystroke(const PasteDesktop& desktop, talvo_shell::Clipboard& clipboard,
                         const std::optional<TargetWindow>& target, std::uint64_t& reads_before) {
  if (hotkey_held(desktop)) return Keystroke::kHeld;
  if (desktop.hotkey_modifiers_down && desktop.hotkey_modifiers_down()) return Keystroke::kModifiersDown;
  if (target && desktop.frontmost_window() != target) return Keystroke::kNotInFront;
  reads_before = clipboard.reads();
  TALVO_INFO("Auto-paste: attempting to simulate paste");
  return desktop.simulate_paste() ? Keystroke::kSent : Keystroke::kNotPosted;
}

// Step 4, on the main thread: the window the user had in front comes back, unless the user has
// moved on from the pasted window meanwhile.
void give_focus_back(const PasteDesktop& desktop, talvo_shell::Window& main, const std::optional<TargetWindow>& target) {
  if (!desktop.focus) return;
  auto given_back = on_main_thread(main, [&]() -> bool {
    const std::optional<TargetWindow> back = desktop.focus->give_back();
    if (!back || !target || desktop.frontmost_window() != target) return true;
    TALVO_INFO("Auto-paste: bringing back the window that was in front", field("window", back->window),
               field("pid", back->pid));
    (void)desktop.reactivate_window(*back);  // a window closed meanwhile stays closed
    return true;
  });
  if (!given_back) TALVO_WARN("Auto-paste: cannot bring back the window that was in front", field("error", given_back.error()));
}

}  // namespace

void PasteFocus::lend(std::optional<TargetWindow> before, const TargetWindow& target) {
  std::lock_guard lock(mutex_);
  loan_ = Loan{std::move(before), target};
}

std::optional<TargetWindow> PasteFocus::give_back() {
  std::lock_guard lock(mutex_);
  auto loan = std::exchange(loan_, std::nullopt);
  if (!loan || loan->before == loan->target) return std::nullopt;
  return loan->before;
}

std::optional<TargetWindow> PasteFocus::press_target(std::optional<TargetWindow> captured) const {
  std::lock_guard lock(mutex_);
  if (loan_ && captured == loan_->target) return loan_->before;
  return captured;
}

std::optional<SentPaste> send_paste(const PasteDesktop& desktop, talvo_shell::Window& main,
                                    talvo_shell::Clipboard& clipboard, std::optional<TargetWindow> target) {
  const auto hold_deadline = Clock::now() + kLongestPasteWaitForHold;
  auto activation_deadline = Clock::now() + kLongestWaitForActivation;
  const auto skipped = [&](auto&& report) -> std::optional<SentPaste> {
    report();
    give_focus_back(desktop, main, target);
    return std::nullopt;
  };
  while (true) {
    // A press during a step below takes the focus again: wait for its release and start over.
    if (desktop.hold && !desktop.hold->wait_until_free(Clock::now())) {
      TALVO_INFO("Auto-paste: waiting for the hotkey to be let go");
      if (!desktop.hold->wait_until_free(hold_deadline))
        return skipped([] { TALVO_WARN("Auto-paste: the hotkey stayed held; paste skipped, the text is on the clipboard"); });
      activation_deadline = Clock::now() + kLongestWaitForActivation;
    }
    auto brought = on_main_thread(main, [&] { return bring_forward(desktop, target); });
    if (!brought)
      return skipped([&] { TALVO_WARN("Auto-paste: the paste cannot run on the main thread", field("error", brought.error())); });
    if (*brought == Brought::kHeld) continue;
    if (*brought == Brought::kGone) {
      TALVO_INFO("Auto-paste: the dictation's window was closed; nothing pasted, the text stays on the clipboard",
                 field("window", target->window), field("pid", target->pid));
      return std::nullopt;
    }
    if (*brought != Brought::kToFocus) std::this_thread::sleep_for(kDelayAfterReactivation);

    while (true) {
      std::uint64_t reads_before = 0;
      auto step = on_main_thread(main, [&] { return send_keystroke(desktop, clipboard, target, reads_before); });
      if (!step)
        return skipped([&] { TALVO_WARN("Auto-paste: the paste cannot run on the main thread", field("error", step.error())); });
      if (*step == Keystroke::kSent) return SentPaste{target, reads_before};
      if (*step == Keystroke::kNotPosted) return skipped([] {});  // logged by the keystroke
      if (*step == Keystroke::kHeld) break;  // a press came: wait for its release, then bring it back
      if (*step == Keystroke::kNotInFront) {  // another window is in front: ask for this one again
        if (Clock::now() < activation_deadline) break;
        return skipped([&] {
          TALVO_INFO("Auto-paste: the dictation's window did not come to the front; nothing pasted, the text stays on "
                     "the clipboard",
                     field("window", target->window), field("pid", target->pid));
        });
      }
      if (Clock::now() >= hold_deadline)  // the hotkey's modifiers are still down
        return skipped([] { TALVO_WARN("Auto-paste: the hotkey's modifiers stayed down; paste skipped, the text is on the clipboard"); });
      std::this_thread::sleep_for(kRecheckInterval);
    }
  }
}

std::optional<Clock::time_point> finish_paste(const PasteDesktop& desktop, talvo_shell::Window& main,
                                              talvo_shell::Clipboard& clipboard, const SentPaste& sent) {
  using ReadWait = talvo_shell::Clipboard::ReadWait;
  std::optional<Clock::time_point> taken_at;
  switch (clipboard.wait_for_read_after(sent.reads_before, Clock::now() + kLongestWaitForPasteRead)) {
    case ReadWait::kRead:
      taken_at = Clock::now();
      TALVO_DEBUG("Auto-paste: the window took the text");
      break;
    case ReadWait::kTakenOver:
      TALVO_INFO("Auto-paste: another program took the clipboard over before the window read the text");
      break;
    case ReadWait::kDisplayGone:
      return std::nullopt;  // no window is left to bring back
    case ReadWait::kTimedOut:
      TALVO_WARN("Auto-paste: the window did not read the text within 2 s; the next dictation may use the clipboard");
      break;
  }
  give_focus_back(desktop, main, sent.target);
  return taken_at;
}

}  // namespace talvo_lib
