/*
 * Checks talvo_lib::parse_hotkey_string against a table. Each HotkeyCase row holds a text, the
 * modifier bits expected and the key code expected, or a null code when no shortcut may come out.
 * One instance of the parameterized test runs per row, and PrintTo names a failing row by its
 * quoted text.
 */
#include "talvo_lib/hotkey.h"

#include <gtest/gtest.h>

namespace {

using talvo_shell::kAlt;
using talvo_shell::kControl;
using talvo_shell::kShift;
using talvo_shell::kSuper;

struct HotkeyCase {
  const char* text;
  std::uint32_t modifiers;
  const char* code;  // null: the text gives no shortcut
};

void PrintTo(const HotkeyCase& c, std::ostream* out) { *out << "'" << c.text << "'"; }

class HotkeyParser : public ::testing::TestWithParam<HotkeyCase> {};

TEST_P(HotkeyParser, ParsesTheText) {
  const auto& c = GetParam();
  auto shortcut = talvo_lib::parse_hotkey_string(c.text);
  if (!c.code) {
    // The streamed message, and with it the dereference, is evaluated only when the check fails,
    // which is only when a value is there.
    EXPECT_FALSE(shortcut.has_value()) << shortcut->code;
    return;
  }
  ASSERT_TRUE(shortcut.has_value());
  EXPECT_EQ(shortcut->code, c.code);
  EXPECT_EQ(shortcut->modifiers, c.modifiers);
}

// The rows set out the rules. Modifiers may come after the key, and spacing and letter case are
// ignored. A repeated modifier or an empty part adds nothing, and with several keys the last wins,
// so "Alt+A+B" gives KeyB. "Win" sets no bit.
INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyParser,
    ::testing::Values(
        HotkeyCase{"Alt+Space", kAlt, "Space"}, HotkeyCase{"Option+Return", kAlt, "Enter"},
        HotkeyCase{"  CMD + shift + k ", kSuper | kShift, "KeyK"}, HotkeyCase{"Meta+V", kSuper, "KeyV"},
        HotkeyCase{"Super+V", kSuper, "KeyV"}, HotkeyCase{"Command+V", kSuper, "KeyV"},
        HotkeyCase{"Cmd+V", kSuper, "KeyV"}, HotkeyCase{"Ctrl+Shift+K", kControl | kShift, "KeyK"},
        HotkeyCase{"control+a", kControl, "KeyA"}, HotkeyCase{"Space", 0, "Space"},
        HotkeyCase{"Space+Alt", kAlt, "Space"}, HotkeyCase{"Alt+A+B", kAlt, "KeyB"},
        HotkeyCase{"Alt++Space", kAlt, "Space"}, HotkeyCase{"Win+A", 0, "KeyA"},
        HotkeyCase{"Alt+Alt+Space", kAlt, "Space"}, HotkeyCase{"z", 0, "KeyZ"}, HotkeyCase{"Tab", 0, "Tab"},
        HotkeyCase{"Shift+Esc", kShift, "Escape"}, HotkeyCase{"escape", 0, "Escape"},
        HotkeyCase{"Ctrl+Backspace", kControl, "Backspace"}, HotkeyCase{"ENTER", 0, "Enter"},
        // Unicode white space is trimmed, and the Kelvin sign lower-cases to "k".
        HotkeyCase{"\xC2\xA0" "Alt\xE3\x80\x80+Space", kAlt, "Space"}, HotkeyCase{"Ctrl+\xE2\x84\xAA", kControl, "KeyK"},
        // No key named.
        HotkeyCase{"Alt+Shift", 0, nullptr}, HotkeyCase{"", 0, nullptr}, HotkeyCase{"Alt+", 0, nullptr},
        HotkeyCase{"+", 0, nullptr}, HotkeyCase{"Ctrl+1", 0, nullptr}, HotkeyCase{"Ctrl+F5", 0, nullptr},
        HotkeyCase{"Alt+\xC3\x81", 0, nullptr}, HotkeyCase{"Alt Space", 0, nullptr}, HotkeyCase{"Alt+aa", 0, nullptr},
        HotkeyCase{"Alt+-", 0, nullptr}));

}  // namespace
