// The paste against real windows on the test display (run under scripts/test-env.sh): the keystroke
// follows the WM_CLASS of the window in front, and a terminal without a clipboard paste key gets none.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/data_home.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/target_app.h"
#include "talvo_platform/active_window.h"

using namespace std::chrono_literals;

TEST(SimulatePaste, SendsTheKeystrokeThatTheWindowInFrontTakes) {
  static talvo_test::DataHome data;  // kept: the log file stays in use for the rest of the process
  ASSERT_TRUE(talvo_lib::logging::init_logging().ok());
  // The log line that says why a window got no keystroke, counted in the log so far.
  auto skipped_lines = [] {
    const std::string skipped =
        "Auto-paste skipped: the terminal in front has no key that pastes the clipboard; the text stays on the "
        "clipboard window_class=\"XTerm\"";
    auto log = talvo_lib::logging::read_recent_logs(std::nullopt);
    std::size_t count = 0;
    for (auto at = log.ok() ? log->find(skipped) : std::string::npos; at != std::string::npos;
         at = log->find(skipped, at + 1))
      ++count;
    return count;
  };
  struct Case {
    const char* option;    // the test application's WM_CLASS
    const char* received;  // the key it reports, or null for none
  } cases[] = {
      {"class=Gnome-terminal", "key:Control+Shift+V"},
      {"class=XTerm", nullptr},
      {"class=Gedit", "key:Control+v"},
  };
  for (const auto& c : cases) {
    talvo_test::ChildProcess target({TALVO_PASTE_TARGET, "paste", c.option});
    ASSERT_TRUE(target.wait_for_line("ready", 10s)) << c.option;
    ASSERT_TRUE(talvo_test::eventually(
        [&] {
          auto pid = talvo_platform::active_window_pid();
          return pid.ok() && *pid == target.pid();
        },
        5s))
        << c.option;
    ASSERT_TRUE(target.wait_for_line("focus", 5s)) << c.option << ": the field did not get the keyboard";
    const auto skipped_before = skipped_lines();

    talvo_lib::simulate_paste();

    if (c.received) {
      EXPECT_TRUE(target.wait_for_line(c.received, 5s)) << c.option;
    } else {
      while (auto line = target.read_line(1s)) EXPECT_FALSE(line->starts_with("key:")) << *line;
    }
    EXPECT_EQ(skipped_lines() - skipped_before, c.received ? 0u : 1u) << c.option;
  }
}
