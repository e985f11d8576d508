// Placement of the overlay window: the pixel arithmetic and the choice of display.
#include <gtest/gtest.h>

#include <limits>

#include "talvo_lib/overlay.h"
#include "support/fake_app.h"

using talvo_shell::Monitor;
using talvo_test::FakeApp;

namespace {

// Each case pairs one display with the top-left corner the overlay should get. The cases imply a
// window 200 points wide, placed 32 points below the display's top and scaled by the display's
// factor. On full HD that gives (1920 - 200) / 2 = 860 and a y of 32. The `name` labels the
// failing case.
struct PlacementCase {
  const char* name;
  Monitor monitor;
  std::int32_t x, y;
};

// Builds the text that FakeWindow records for a move, so whole call lists can be compared as
// strings.
std::string position_call(std::int32_t x, std::int32_t y) {
  return "position " + std::to_string(x) + "," + std::to_string(y);
}

}  // namespace

// Retina: (2880 - 200 * 2) / 2 = 1240 and y = 32 * 2 = 64. Scale 1.5: (1366 - 300) / 2 = 533.
// Displays at negative or lower origins add their own x or y. Odd or negative differences halve
// toward zero: 801 / 2 = 400 and -99 / 2 = -49.
TEST(OverlayPosition, CentresTheWindowThirtyTwoPointsBelowTheTop) {
  const PlacementCase cases[] = {
      {"retina", {0, 0, 2880, 1800, 2.0}, 1240, 64},
      {"full hd", {0, 0, 1920, 1080, 1.0}, 860, 32},
      {"fractional scale", {0, 0, 1366, 768, 1.5}, 533, 48},
      {"display left of the origin", {-1920, 0, 1920, 1080, 1.0}, -1060, 32},
      {"display below another", {0, 1080, 1920, 1080, 1.0}, 860, 1112},
      {"odd difference halves toward zero", {0, 0, 1001, 700, 1.0}, 400, 32},
      {"display narrower than the window", {0, 0, 101, 700, 1.0}, -49, 32},
      {"scale 1.25 truncates the width", {0, 0, 1600, 900, 1.25}, 675, 40},
  };
  for (const auto& c : cases) {
    auto position = talvo_lib::overlay_position(c.monitor);
    EXPECT_EQ(position.x, c.x) << c.name;
    EXPECT_EQ(position.y, c.y) << c.name;
  }
}

// A scale of 1e300 would overflow, so y is pinned to the int32 maximum. A NaN scale acts as zero:
// the window has no width and no offset, so x is 10 + 1920 / 2 and y is the display's own top.
TEST(OverlayPosition, ExtremeScaleFactorsStayInRange) {
  auto huge = talvo_lib::overlay_position({0, 0, 1920, 1080, 1e300});
  EXPECT_EQ(huge.y, std::numeric_limits<std::int32_t>::max());
  auto nan = talvo_lib::overlay_position({10, 20, 1920, 1080, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(nan.x, 10 + 1920 / 2);
  EXPECT_EQ(nan.y, 20);
}

// The primary display wins over the display the window is on, and the window is shown before it is
// moved.
TEST(ShowOverlayCentered, ShowsFirstThenMovesOntoThePrimaryDisplay) {
  auto app = std::make_shared<FakeApp>();
  auto overlay = app->add_window("overlay");
  overlay->primary = Monitor{0, 0, 1920, 1080, 1.0};
  overlay->current = Monitor{1920, 0, 2880, 1800, 2.0};
  talvo_lib::show_overlay_centered(app);
  // 860,32 is the full-HD primary's placement, not the retina display's (1240,64) that the window
  // currently occupies.
  EXPECT_EQ(overlay->calls(), (std::vector<std::string>{"show", position_call(860, 32)}));
}

// The display is chosen in this order: the primary, then the window's current display, then the
// first entry of the display list. A failed query moves on to the next one, and when no display
// answers, only "show" is recorded.
TEST(ShowOverlayCentered, FallsBackToTheWindowsDisplayThenTheFirstDisplay) {
  struct Case {
    const char* name;
    std::function<void(talvo_test::FakeWindow&)> setup;
    std::vector<std::string> expected;
  };
  const Monitor left{-1920, 0, 1920, 1080, 1.0};
  const Monitor retina{0, 0, 2880, 1800, 2.0};
  // The last case shows that a failed show does not stop the move.
  const Case cases[] = {
      {"no primary: the window's display",
       [&](auto& w) { w.current = left; w.all = {retina}; },
       {"show", position_call(-1060, 32)}},
      {"primary query fails: the window's display",
       [&](auto& w) { w.primary_error = "no primary"; w.primary = retina; w.current = left; },
       {"show", position_call(-1060, 32)}},
      {"only the list answers: its first entry",
       [&](auto& w) { w.current_error = "gone"; w.all = {retina, left}; },
       {"show", position_call(1240, 64)}},
      {"no display at all: shown where it was",
       [&](auto& w) { w.all_error = "no screens"; },
       {"show"}},
      {"showing fails: still moved",
       [&](auto& w) { w.primary = retina; w.show_error = "cannot map"; },
       {"show", position_call(1240, 64)}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<FakeApp>();
    auto overlay = app->add_window("overlay");
    c.setup(*overlay);
    talvo_lib::show_overlay_centered(app);
    EXPECT_EQ(overlay->calls(), c.expected) << c.name;
  }
}

// Without a window labelled "overlay" the call does nothing, and other windows are left alone.
// With one, no "focus" call ever appears.
TEST(ShowOverlayCentered, NeverAsksForFocusAndIgnoresAMissingWindow) {
  auto app = std::make_shared<FakeApp>();
  auto main = app->add_window("main");
  talvo_lib::show_overlay_centered(app);  // no "overlay" window: nothing happens
  EXPECT_TRUE(main->calls().empty());

  auto overlay = app->add_window("overlay");
  overlay->primary = Monitor{0, 0, 1920, 1080, 1.0};
  talvo_lib::show_overlay_centered(app);
  for (const auto& call : overlay->calls()) EXPECT_NE(call, "focus");
}
