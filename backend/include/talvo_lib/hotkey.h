// The hotkey text parser: "Alt+Space", "Cmd+Shift+K", ... into the shortcut the shell registers.
#pragma once

#include <optional>
#include <string_view>

#include <talvo_shell/app.h>

namespace talvo_lib {

// Splits at every "+", trims and lower-cases each piece, collects the modifiers it names and the
// last key it names; none when no key was named. Unknown pieces are ignored. Pure; any thread.
std::optional<talvo_shell::Shortcut> parse_hotkey_string(std::string_view text);

}  // namespace talvo_lib
