// The X11 desktop services against a real display with a window manager (run under
// scripts/test-env.sh): the active window's process, bringing a window back, the paste keystroke.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <talvo_platform/active_window.h>
#include <talvo_platform/keystrokes.h>

#include "support/child_process.h"
#include "support/x_display.h"

using namespace std::chrono_literals;
using talvo_test::ChildProcess;
using talvo_test::eventually;
using talvo_test::ScopedDisplay;

namespace {

// An error from the query counts as no active process, so a poll that compares the result with a
// pid keeps waiting instead of failing.
std::optional<std::int32_t> active_pid() {
  auto pid = talvo_platform::active_window_pid();
  return pid.ok() ? *pid : std::nullopt;
}

// Starts the test application and waits until its window is the active one. `option` is the test
// application's second argument ("class=NAME"), if any.
std::unique_ptr<ChildProcess> start_target_in_front(const std::string& title, const std::string& option = "") {
  // The test application takes its window title first and the optional setting after it.
  std::vector<std::string> argv{TALVO_PASTE_TARGET, title};
  if (!option.empty()) argv.push_back(option);
  auto target = std::make_unique<ChildProcess>(argv);
  EXPECT_TRUE(target->started());
  // Both waits use EXPECT, so the child is returned even when they time out. The caller's own
  // checks then report the failure, and the child is still ended.
  EXPECT_TRUE(target->wait_for_line("ready", 10s)) << "the test application did not show its window";
  EXPECT_TRUE(eventually([&] { return active_pid() == target->pid(); }, 5s))
      << "the window manager did not activate the new window";
  return target;
}

}  // namespace

TEST(ActiveWindow, ReportsTheProcessOfTheWindowInFront) {
  auto target = start_target_in_front("front");
  auto pid = talvo_platform::active_window_pid();
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(*pid, target->pid());
}

TEST(ActiveWindow, ReportsTheClassOfTheWindowInFront) {
  // The option sets only the class name. The test expects the instance part to stay the program's
  // own name.
  auto target = start_target_in_front("terminal", "class=Gnome-terminal");
  auto window_class = talvo_platform::active_window_class();
  ASSERT_TRUE(window_class.ok()) << window_class.error();
  ASSERT_TRUE(*window_class);
  EXPECT_EQ((*window_class)->instance, "talvo_paste_target");
  EXPECT_EQ((*window_class)->name, "Gnome-terminal");
}

TEST(ActiveWindow, ActivationBringsAnEarlierApplicationBack) {
  auto first = start_target_in_front("first");
  auto second = start_target_in_front("second");

  // The second application is now in front. Activating the first by pid must report no error in
  // either field, and the activation must show up in the active window within 5 s, because the
  // window manager acts on it asynchronously.
  auto activation = talvo_platform::activate_process_window(first->pid());
  EXPECT_TRUE(activation.window_found);
  EXPECT_EQ(activation.request_error, 0);
  EXPECT_EQ(activation.raise_error, 0);
  EXPECT_TRUE(eventually([&] { return active_pid() == first->pid(); }, 5s));
}

TEST(ActiveWindow, ActivationPrefersTheWindowInTheTaskbarOverAnOverlay) {
  // With "with-overlay" the application shows an extra window besides the one with the text field.
  // Activation by pid must choose the field's window, which the application reports with a "focus"
  // line.
  auto with_overlay = std::make_unique<ChildProcess>(std::vector<std::string>{TALVO_PASTE_TARGET, "worked in", "with-overlay"});
  ASSERT_TRUE(with_overlay->wait_for_line("ready", 10s));
  auto other = start_target_in_front("other");
  // Reads until no line arrives for 200 ms, so the later wait for "focus" can only match a report
  // made after the activation.
  while (with_overlay->read_line(200ms)) {
  }  // forget the focus it had before the other application came to the front

  auto activation = talvo_platform::activate_process_window(with_overlay->pid());
  EXPECT_TRUE(activation.window_found);
  EXPECT_TRUE(with_overlay->wait_for_line("focus", 5s)) << "the window with the text field did not get the focus";
  EXPECT_TRUE(eventually([&] { return active_pid() == with_overlay->pid(); }, 5s));
}

// One program, two windows: the window itself is brought back, not the process's topmost one; a
// window that was closed is not found.
TEST(ActiveWindow, ActivationBringsBackTheWindowItselfAndFindsNoClosedOne) {
  talvo_test::ChildProcess target({TALVO_PASTE_TARGET, "two of one", "second-window"});
  ASSERT_TRUE(target.wait_for_line("ready", 10s));
  ASSERT_TRUE(target.wait_for_line("second ready", 10s));
  // Matches only a window titled exactly "two of one". head keeps one id if several windows match.
  const std::string first = talvo_test::run_command("xdotool search --name '^two of one$' | head -1");
  ASSERT_FALSE(first.empty());
  const auto first_window = static_cast<std::uint32_t>(std::stoul(first));
  std::optional<talvo_platform::WindowOfProcess> second;
  // Polls until the active window is any window other than the first one, and keeps a copy of it
  // as the second window.
  ASSERT_TRUE(eventually(
      [&] {
        auto active = talvo_platform::active_window();
        if (active.ok() && *active && (*active)->window != first_window) second = **active;
        return second.has_value();
      },
      5s))
      << "the second window is not in front";
  EXPECT_EQ(second->pid, target.pid());

  // Activates by window id, not pid, so the first window must come back even though the same
  // process owns the window now in front.
  auto activation = talvo_platform::activate_window(first_window);
  ASSERT_TRUE(activation.ok()) << activation.error();
  EXPECT_TRUE(activation->window_found);
  EXPECT_TRUE(eventually(
      [&] {
        auto active = talvo_platform::active_window();
        // Window and pid are compared together, so another window of the same process does not
        // count.
        return active.ok() && *active && **active == talvo_platform::WindowOfProcess{first_window, target.pid()};
      },
      5s));

  // The close takes effect asynchronously, so the following check polls until the closed id is no
  // longer found.
  talvo_test::run_command("xdotool windowclose " + std::to_string(second->window));
  ASSERT_TRUE(eventually([&] { return !talvo_platform::activate_window(second->window)->window_found; }, 5s))
      << "a closed window is not found";
}

TEST(HeldModifiers, ShowTheKeysThatAreDown) {
  // The keys are released before any assertion runs, so a failed check cannot leave Control and
  // Shift held for the tests that follow.
  talvo_test::run_command("xdotool keydown ctrl+shift");
  auto held = talvo_platform::held_modifiers();
  talvo_test::run_command("xdotool keyup ctrl+shift");
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_TRUE(held->control);
  EXPECT_TRUE(held->shift);
  EXPECT_FALSE(held->alt);
  // After the release, all four modifier flags must read false.
  auto after = talvo_platform::held_modifiers();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->control || after->shift || after->alt || after->super);
}

TEST(ActiveWindow, ActivationOfAProcessWithoutWindowsFindsNothing) {
  auto target = start_target_in_front("other");
  auto activation = talvo_platform::activate_process_window(getpid());  // this test has no window
  EXPECT_FALSE(activation.window_found);
  // The failed activation must not have changed which window is in front.
  EXPECT_EQ(active_pid(), target->pid());
}

TEST(ActiveWindow, NoDisplayIsAnError) {
  // With no display named, each service must report failure: activation through its window_found
  // flag, the others through a result that is not ok.
  ScopedDisplay none(nullptr);
  EXPECT_FALSE(talvo_platform::active_window_pid().ok());
  EXPECT_FALSE(talvo_platform::active_window_class().ok());
  EXPECT_FALSE(talvo_platform::activate_process_window(1).window_found);
  EXPECT_FALSE(talvo_platform::active_window().ok());
  EXPECT_FALSE(talvo_platform::activate_window(1).ok());
  EXPECT_FALSE(talvo_platform::held_modifiers().ok());
}

TEST(PasteKeystroke, PastesTheClipboardIntoTheFocusedField) {
  auto target = start_target_in_front("paste");
  // xclip stays behind to serve the selection; it must not hold the test's output open.
  ASSERT_EQ(std::system("printf %s 'pasted by test' | xclip -selection clipboard -i >/dev/null 2>&1"), 0);

  // Posts the default keystroke. The application prints "text:" followed by what its field
  // received.
  ASSERT_TRUE(talvo_platform::can_post_keystrokes());
  auto posted = talvo_platform::post_paste_keystroke();
  EXPECT_EQ(posted.failure, talvo_platform::PasteFailure::None) << posted.detail;
  EXPECT_TRUE(target->wait_for_line("text:pasted by test", 5s));
}

TEST(PasteKeystroke, PostsTheChosenModifiersWithV) {
  // Each entry holds the keys to post and the line the application prints for the key event. With
  // Shift held, the key arrives as an upper-case V.
  struct Case {
    talvo_platform::PasteKeys keys;
    const char* received;
  } cases[] = {
      {talvo_platform::PasteKeys::ControlV, "key:Control+v"},
      {talvo_platform::PasteKeys::ControlShiftV, "key:Control+Shift+V"},
  };
  for (const auto& c : cases) {
    // A fresh application per case puts a newly activated window in front to receive the
    // keystroke.
    auto target = start_target_in_front("keys");
    auto posted = talvo_platform::post_paste_keystroke(c.keys);
    EXPECT_EQ(posted.failure, talvo_platform::PasteFailure::None) << posted.detail;
    EXPECT_TRUE(target->wait_for_line(c.received, 5s)) << c.received;
  }
}

TEST(PasteKeystroke, UnavailableWithoutTheTestExtension) {
  // The X server option "-extension XTEST" starts the private server without XTest, and the scoped
  // display points the services at that server.
  talvo_test::PrivateXServer server({"-extension", "XTEST"});
  ASSERT_TRUE(server.ready());
  ScopedDisplay scoped(server.name().c_str());
  EXPECT_FALSE(talvo_platform::can_post_keystrokes());
  auto posted = talvo_platform::post_paste_keystroke();
  // The failure must be classed as Source, and its detail must name the missing extension.
  EXPECT_EQ(posted.failure, talvo_platform::PasteFailure::Source);
  EXPECT_NE(posted.detail.find("XTest"), std::string::npos) << posted.detail;
}

TEST(PasteKeystroke, UnavailableWithoutADisplay) {
  ScopedDisplay none(nullptr);
  // Without a display, both the availability check and the post itself must report the Source
  // failure.
  EXPECT_FALSE(talvo_platform::can_post_keystrokes());
  EXPECT_EQ(talvo_platform::post_paste_keystroke().failure, talvo_platform::PasteFailure::Source);
}
