// The target application's capture, re-activation and paste when the desktop cannot be reached:
// each answers as a failure and logs it in the product's wording, with this desktop's cause.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "talvo_lib/logging.h"
#include "support/data_home.h"
#include "talvo_lib/target_app.h"

namespace {

// No display for the duration of one test.
class NoDisplay {
 public:
  NoDisplay() {
    if (const char* value = std::getenv("DISPLAY")) display_ = value;
    ::unsetenv("DISPLAY");
  }
  ~NoDisplay() {
    if (display_) ::setenv("DISPLAY", display_->c_str(), 1);
  }
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  std::optional<std::string> display_;
};

}  // namespace

TEST(TargetAppWithoutADesktop, FailuresAreLoggedInTheProductsWording) {
  static talvo_test::DataHome data;  // kept: the log file stays in use for the rest of the process
  ASSERT_TRUE(talvo_lib::logging::init_logging().ok());
  NoDisplay no_display;

  EXPECT_EQ(talvo_lib::capture_frontmost_pid(), std::nullopt);
  EXPECT_FALSE(talvo_lib::reactivate_app(4242));
  talvo_lib::simulate_paste();

  auto log = talvo_lib::logging::read_recent_logs(std::nullopt);
  ASSERT_TRUE(log.ok()) << log.error();
  const char* expected_lines[] = {
      " WARN talvo_lib: src/target_app.cpp:",
      "capture_frontmost_pid: NSWorkspace sharedWorkspace returned nil error=\"Cannot open the display\"",
      "reactivate_app: AXUIElementCreateApplication returned null pid=4242",
      "ERROR talvo_lib: src/target_app.cpp:",
      "Auto-paste: failed to create CGEventSource error=\"Cannot open the display\"",
  };
  for (const char* expected : expected_lines) {
    EXPECT_NE(log->find(expected), std::string::npos) << expected << "\nin:\n" << *log;
  }
}
