// Events that reach a window before its page listens for them: kept per window and name, in order,
// for at most 30 s, and handed over once when the page's first listener for that name registers.
#include <gtest/gtest.h>

#include "../src/held_events.h"

using namespace std::chrono_literals;
using talvo::Json;
using talvo_shell::HeldEvents;

namespace {

const HeldEvents::Clock::time_point t0{};

TEST(HeldEvents, KeepsEventsPerWindowAndNameUntilTheFirstListenerThenDeliversAtOnce) {
  HeldEvents events;
  EXPECT_FALSE(events.deliver_now_or_hold("main", "deep-link-email-confirmed", Json("talvo://email-confirmed#a"), t0));
  EXPECT_FALSE(events.deliver_now_or_hold("main", "hotkey-error", Json("first"), t0 + 1s));
  EXPECT_FALSE(events.deliver_now_or_hold("main", "hotkey-error", Json("second"), t0 + 2s));
  EXPECT_FALSE(events.deliver_now_or_hold("overlay", "hotkey-error", Json("overlay's"), t0 + 2s));

  EXPECT_EQ(events.listen("main", "hotkey-error", t0 + 3s), (std::vector<Json>{"first", "second"}));
  // Once listened for, a name goes out at once; a second listener gets nothing kept.
  EXPECT_TRUE(events.deliver_now_or_hold("main", "hotkey-error", Json("third"), t0 + 4s));
  EXPECT_EQ(events.listen("main", "hotkey-error", t0 + 4s), std::vector<Json>{});
  // Other names and other windows keep theirs.
  EXPECT_EQ(events.listen("main", "deep-link-email-confirmed", t0 + 5s),
            std::vector<Json>{"talvo://email-confirmed#a"});
  EXPECT_EQ(events.listen("overlay", "hotkey-error", t0 + 5s), std::vector<Json>{"overlay's"});
  EXPECT_EQ(events.listen("overlay", "audio-level", t0 + 5s), std::vector<Json>{});
}

TEST(HeldEvents, DropsEventsOlderThanThirtySecondsAndKeepsTheNewestHundred) {
  HeldEvents events;
  events.deliver_now_or_hold("main", "old", Json(1), t0);
  events.deliver_now_or_hold("main", "mixed", Json("at 0 s"), t0);
  events.deliver_now_or_hold("main", "mixed", Json("at 20 s"), t0 + 20s);
  EXPECT_EQ(events.listen("main", "old", t0 + 30s + 1ms), std::vector<Json>{});
  EXPECT_EQ(events.listen("main", "mixed", t0 + 30s + 1ms), std::vector<Json>{"at 20 s"});

  for (int i = 0; i < 250; ++i) events.deliver_now_or_hold("main", "download-progress", Json(i), t0 + 40s);
  auto kept = events.listen("main", "download-progress", t0 + 41s);
  ASSERT_EQ(kept.size(), HeldEvents::kMaxPerName);
  EXPECT_EQ(kept.front(), Json(150));
  EXPECT_EQ(kept.back(), Json(249));
}

TEST(HeldEvents, ANewPageListensForNothingButFindsWhatWasKept) {
  HeldEvents events;
  events.listen("main", "ping", t0);
  EXPECT_TRUE(events.deliver_now_or_hold("main", "ping", Json(1), t0));
  events.page_loaded("main");
  // Sent while the new page loads: kept for it.
  EXPECT_FALSE(events.deliver_now_or_hold("main", "ping", Json(2), t0 + 1s));
  EXPECT_EQ(events.listen("main", "ping", t0 + 2s), std::vector<Json>{2});
}

}  // namespace
