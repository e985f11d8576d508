// What becomes of a window whose page ended (its web process died): the page is loaded again as at
// start, but at most kMaxReloads times in kPeriod per window, so a page that keeps dying (out of
// memory, a full disk) does not load again and again; the window then shows a plain error text,
// once, and stays so.
//
// Main thread only.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace talvo_shell {

class PageReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::seconds kPeriod{60};

  enum class Outcome { LoadAgain, ShowError, Nothing };

  // `window`'s page ended at `now`: load it again, show the error text (the reloads of the last
  // period are used up), or nothing (the window shows the error text already).
  Outcome page_ended(const std::string& window, Clock::time_point now);

 private:
  std::map<std::string, std::deque<Clock::time_point>, std::less<>> reloads_;
  std::set<std::string, std::less<>> gave_up_;
};

}  // namespace talvo_shell
