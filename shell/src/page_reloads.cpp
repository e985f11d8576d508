/*
 * Decides per window whether an ended page reloads, from a sliding record of its recent reload
 * times.
 */
#include "page_reloads.h"

namespace talvo_shell {

PageReloads::Outcome PageReloads::page_ended(const std::string& window, Clock::time_point now) {
  if (gave_up_.contains(window)) return Outcome::Nothing;
  auto& recent = reloads_[window];
  while (!recent.empty() && now - recent.front() >= kPeriod) recent.pop_front();
  // With reloads at 0, 10 and 20 s, an end at 30 s gives up.
  if (recent.size() >= static_cast<std::size_t>(kMaxReloads)) {
    gave_up_.insert(window);
    return Outcome::ShowError;
  }
  recent.push_back(now);
  return Outcome::LoadAgain;
}

}  // namespace talvo_shell
