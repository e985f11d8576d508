/*
 * Holds events per window and event name until the page listens, then releases them in order.
 * deliver_now_or_hold and listen both prune stale entries first against the caller's time, so
 * results depend only on the times passed in. page_loaded resets what a window listens for but
 * keeps its held events.
 */
#include "held_events.h"

namespace talvo_shell {

void HeldEvents::drop_expired(Page& page, Clock::time_point now) {
  for (auto it = page.held.begin(); it != page.held.end();) {
    auto& queue = it->second;
    while (!queue.empty() && now - queue.front().sent > kMaxAge) queue.pop_front();
    it = queue.empty() ? page.held.erase(it) : std::next(it);
  }
}

bool HeldEvents::deliver_now_or_hold(const std::string& window, const std::string& event, const talvo::Json& payload,
                                     Clock::time_point now) {
  Page& page = pages_[window];
  if (page.listened.contains(event)) return true;
  drop_expired(page, now);
  auto& queue = page.held[event];
  // At the cap the oldest event is dropped to make room.
  if (queue.size() == kMaxPerName) queue.pop_front();
  queue.push_back({now, payload});
  return false;
}

std::vector<talvo::Json> HeldEvents::listen(const std::string& window, const std::string& event,
                                            Clock::time_point now) {
  Page& page = pages_[window];
  // A repeated listen gets nothing, since the first one already took the held events.
  if (!page.listened.insert(event).second) return {};
  drop_expired(page, now);
  std::vector<talvo::Json> payloads;
  if (auto found = page.held.find(event); found != page.held.end()) {
    for (auto& held : found->second) payloads.push_back(std::move(held.payload));
    page.held.erase(found);
  }
  return payloads;
}

void HeldEvents::page_loaded(const std::string& window) { pages_[window].listened.clear(); }

}  // namespace talvo_shell
