/*
 * Parses "+"-joined shortcut text into modifier bits and a key code, matching modifier and key
 * names without regard to case, and writes a shortcut back as text with the modifiers in a fixed
 * order.
 */
#include <talvo_shell/shell.h>

#include <cctype>

#include <talvo/text.h>

namespace talvo_shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Shortcut> parse_shortcut_text(std::string_view text) {
  Shortcut shortcut;
  size_t start = 0;
  // `<=` also reads the token after the last '+'; empty tokens, as in "Ctrl++K", are skipped, and
  // a later key replaces an earlier one.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string token(talvo::trim(text.substr(start, end - start), talvo::kAsciiWhiteSpace));
    std::string name = lower(token);
    start = end + 1;
    if (name.empty()) continue;
    if (name == "alt" || name == "option") shortcut.modifiers |= kAlt;
    else if (name == "ctrl" || name == "control") shortcut.modifiers |= kControl;
    else if (name == "shift") shortcut.modifiers |= kShift;
    else if (name == "super" || name == "cmd" || name == "command" || name == "meta") shortcut.modifiers |= kSuper;
    else if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])))
      shortcut.code = std::string("Key") + static_cast<char>(std::toupper(name[0]));
    else if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0])))
      shortcut.code = "Digit" + name;
    else if (name == "space") shortcut.code = "Space";
    else if (name == "enter" || name == "return") shortcut.code = "Enter";
    else if (name == "esc" || name == "escape") shortcut.code = "Escape";
    else if (name == "tab") shortcut.code = "Tab";
    else if (name == "backspace") shortcut.code = "Backspace";
    else shortcut.code = token;  // a key code as is ("KeyK", "F5", "ArrowUp")
  }
  // Modifiers alone, as in "Ctrl+Shift", make no shortcut.
  if (shortcut.code.empty()) return std::nullopt;
  return shortcut;
}

std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  // The input's order is not kept: "shift+ctrl+k" parsed and written back gives "Ctrl+Shift+KeyK".
  if (shortcut.modifiers & kControl) text += "Ctrl+";
  if (shortcut.modifiers & kAlt) text += "Alt+";
  if (shortcut.modifiers & kShift) text += "Shift+";
  if (shortcut.modifiers & kSuper) text += "Super+";
  return text + shortcut.code;
}

}  // namespace talvo_shell
