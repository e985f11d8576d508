#include "talvo_lib/hotkey.h"

#include <array>
#include <string>
#include <utility>

namespace talvo_lib {
namespace {

using talvo_shell::Shortcut;

// Length in bytes of the white-space character (Unicode White_Space) that starts `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto space : kWide)
    if (text.substr(0, space.size()) == space) return space.size();
  return 0;
}

std::size_t white_space_before_end(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    if (white_space_at(tail) == length) return length;
  }
  return 0;
}

std::string_view trim(std::string_view piece) {
  while (std::size_t n = white_space_at(piece)) piece.remove_prefix(n);
  while (std::size_t n = white_space_before_end(piece)) piece.remove_suffix(n);
  return piece;
}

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
    std::string name = lower(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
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
