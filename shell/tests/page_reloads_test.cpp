// A window whose page ended loads it again at most three times a minute; then it shows the error
// text once and stays so.
#include <gtest/gtest.h>

#include "../src/page_reloads.h"

using namespace std::chrono_literals;
using talvo_shell::PageReloads;
using Outcome = PageReloads::Outcome;

namespace {

const PageReloads::Clock::time_point t0{};

TEST(PageReloads, AtMostThreeReloadsAMinutePerWindowThenTheErrorTextOnce) {
  PageReloads reloads;
  EXPECT_EQ(reloads.page_ended("main", t0), Outcome::LoadAgain);
  EXPECT_EQ(reloads.page_ended("main", t0 + 20s), Outcome::LoadAgain);
  EXPECT_EQ(reloads.page_ended("overlay", t0 + 20s), Outcome::LoadAgain) << "each window counts its own";
  EXPECT_EQ(reloads.page_ended("main", t0 + 40s), Outcome::LoadAgain);
  EXPECT_EQ(reloads.page_ended("main", t0 + 59s), Outcome::ShowError);
  EXPECT_EQ(reloads.page_ended("main", t0 + 10min), Outcome::Nothing) << "the error page's own end loads nothing";
  EXPECT_EQ(reloads.page_ended("overlay", t0 + 30s), Outcome::LoadAgain);
}

TEST(PageReloads, ReloadsOlderThanAMinuteNoLongerCount) {
  PageReloads reloads;
  for (auto at : {t0, t0 + 1s, t0 + 2s}) EXPECT_EQ(reloads.page_ended("main", at), Outcome::LoadAgain);
  // A page that dies now and then, never more than three times within a minute, always comes back.
  EXPECT_EQ(reloads.page_ended("main", t0 + 60s), Outcome::LoadAgain);
  EXPECT_EQ(reloads.page_ended("main", t0 + 61s), Outcome::LoadAgain);
  EXPECT_EQ(reloads.page_ended("main", t0 + 62s), Outcome::LoadAgain);
  EXPECT_EQ(reloads.page_ended("main", t0 + 62s + 500ms), Outcome::ShowError);
}

}  // namespace
