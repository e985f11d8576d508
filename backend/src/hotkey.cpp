#include "talvo_lib/hotkey.h"

#include <array>
#include <string>
#include <utility>

#include <talvo/text.h>

namespace talvo_lib {
namespace {

using talvo_shell::Shortcut;

// Only the names below can match, and they are ASCII; the one non-ASCII character whose lower
// case is ASCII is the Kelvin sign (lower case "k"). Every other non-ASCII character stays
// non-ASCII in lower case and so can never match.
std::string lower(std::string_view piece) {
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece.substr(i, kKelvin.size()) == kKelvin) {
      out += 'k';
      i += kKelvin.size() - 1;
      continue;
    }
    char c = piece[i];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::uint32_t modifier_named(const std::string& name) {
  if (name == "alt" || name == "option") return talvo_shell::kAlt;
  if (name == "ctrl" || name == "control") return talvo_shell::kControl;
  if (name == "shift") return talvo_shell::kShift;
  if (name == "cmd" || name == "command" || name == "meta" || name == "super") return talvo_shell::kSuper;
  return 0;
}

std::optional<std::string> key_named(const std::string& name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    return std::string("Key") + static_cast<char>(name[0] - 'a' + 'A');
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 7> kKeys = {{
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"tab", "Tab"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"backspace", "Backspace"},
  }};
  for (const auto& [text, code] : kKeys)
    if (name == text) return std::string(code);
  return std::nullopt;
}

}  // namespace

std::optional<Shortcut> parse_hotkey_string(std::string_view text) {
  Shortcut shortcut;
  bool has_key = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view piece = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    std::string name = lower(talvo::trim_white_space(piece));
    if (std::uint32_t modifier = modifier_named(name)) {
      shortcut.modifiers |= modifier;
    } else if (auto code = key_named(name)) {
      shortcut.code = std::move(*code);  // a later key replaces an earlier one
      has_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!has_key) return std::nullopt;
  return shortcut;
}

}  // namespace talvo_lib
