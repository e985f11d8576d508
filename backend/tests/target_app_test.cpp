// The target application's capture, re-activation and paste when the desktop cannot be reached:
// each answers as a failure and logs it in the product's wording, with this desktop's cause; and
// the paste keystroke that each kind of window takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "talvo_lib/logging.h"
#include "support/data_home.h"
#include "talvo_lib/target_app.h"
#include "talvo_shell/app.h"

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

  EXPECT_EQ(talvo_lib::capture_frontmost_window(), std::nullopt);
  EXPECT_EQ(talvo_lib::reactivate_window({4242, 4242}), talvo_lib::Reactivation::kFailed)
      << "not taken for a closed window";
  EXPECT_FALSE(talvo_lib::simulate_paste());
  EXPECT_FALSE(talvo_lib::modifiers_down(talvo_shell::kControl));

  auto log = talvo_lib::logging::read_recent_logs(std::nullopt);
  ASSERT_TRUE(log.ok()) << log.error();
  const char* expected_lines[] = {
      " WARN talvo_lib: src/target_app.cpp:",
      "capture_frontmost_pid: NSWorkspace sharedWorkspace returned nil error=\"Cannot open the display\"",
      "reactivate_app: AXUIElementCreateApplication returned null window=4242 pid=Some(4242) error=\"Cannot open the display\"",
      "ERROR talvo_lib: src/target_app.cpp:",
      "Auto-paste: failed to create CGEventSource error=\"Cannot open the display\"",
  };
  for (const char* expected : expected_lines) {
    EXPECT_NE(log->find(expected), std::string::npos) << expected << "\nin:\n" << *log;
  }
}

TEST(PasteKey, TerminalsPasteWithShiftAndXtermAndRxvtNotAtAll) {
  using talvo_lib::PasteKey;
  struct Case {
    const char* instance;
    const char* class_name;
    PasteKey key;
  } cases[] = {
      // WM_CLASS as these programs set it.
      {"gnome-terminal-server", "Gnome-terminal", PasteKey::ControlShiftV},
      {"konsole", "konsole", PasteKey::ControlShiftV},
      {"xfce4-terminal", "Xfce4-terminal", PasteKey::ControlShiftV},
      {"tilix", "Tilix", PasteKey::ControlShiftV},
      {"terminator", "Terminator", PasteKey::ControlShiftV},
      {"Alacritty", "Alacritty", PasteKey::ControlShiftV},
      {"kitty", "kitty", PasteKey::ControlShiftV},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteKey::ControlShiftV},
      {"xterm", "XTerm", PasteKey::None},
      {"xterm", "UXTerm", PasteKey::None},
      {"urxvt", "URxvt", PasteKey::None},
      {"rxvt", "Rxvt", PasteKey::None},
      // Either name may tell the terminal; everything else takes Control+V.
      {"konsole", "", PasteKey::ControlShiftV},
      {"Navigator", "firefox", PasteKey::ControlV},
      {"gedit", "Gedit", PasteKey::ControlV},
      {"xtermish-editor", "Xtermish-editor", PasteKey::ControlV},
      {"", "", PasteKey::ControlV},
  };
  for (const auto& c : cases)
    EXPECT_EQ(talvo_lib::paste_key_for(c.instance, c.class_name), c.key) << c.instance << " " << c.class_name;
}
