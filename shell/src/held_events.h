// Events sent to a page before it listens for them. A page that is still loading (the application
// started by a link, whose event goes out before the page has run a line) would lose them; instead
// they are kept per window and event name, in order, for a short while, and handed to the page when
// it registers its first listener for that name.
//
// Main thread only (events are delivered and listeners registered there).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <talvo/json.h>

namespace talvo_shell {

class HeldEvents {
 public:
  using Clock = std::chrono::steady_clock;
  // An event older than this is of no use to a page that starts listening now.
  static constexpr std::chrono::seconds kMaxAge{30};
  // Keeps memory small when a name is sent often (download progress) to a page that never listens
  // for it; the oldest go first.
  static constexpr std::size_t kMaxPerName = 100;

  // True when `window`'s page listens for `event`, so it is delivered now; otherwise it is kept.
  bool deliver_now_or_hold(const std::string& window, const std::string& event, const talvo::Json& payload,
                           Clock::time_point now);
  // The page registered a listener for `event`: answers the payloads kept for it, oldest first, and
  // from now on the name is delivered at once.
  std::vector<talvo::Json> listen(const std::string& window, const std::string& event, Clock::time_point now);
  // A new page was loaded into `window`: it listens for nothing yet. Kept events stay for it.
  void page_loaded(const std::string& window);

 private:
  struct Held {
    Clock::time_point sent;
    talvo::Json payload;
  };
  struct Page {
    std::set<std::string, std::less<>> listened;
    std::map<std::string, std::deque<Held>, std::less<>> held;
  };
  static void drop_expired(Page& page, Clock::time_point now);

  std::map<std::string, Page, std::less<>> pages_;
};

}  // namespace talvo_shell
