/*
 * Finds the window in front, brings a saved window back to the front, checks held modifier keys
 * and sends the paste keystroke. capture_frontmost_window records the target and logs each
 * failure, frontmost_window does the same lookup silently, and reactivate_window later raises that
 * target again. simulate_paste reads the front window's class and picks a keystroke from a table
 * of terminals, falling back to Control+V, so a terminal that pastes differently gets its own key
 * or none.
 */
#include "talvo_lib/target_app.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <talvo_platform/active_window.h>
#include <talvo_platform/keystrokes.h>
#include <talvo_shell/app.h>

#include "talvo_lib/logging.h"

namespace talvo_lib {

using logging::field;

// The log lines keep the wording the rest of the product's logs use for these steps; what this
// desktop says about a failure goes in the field `error`.

namespace {

// The process a window declares, when it is a usable id (1 and above).
std::optional<std::int32_t> usable_pid(std::optional<std::int32_t> pid) {
  // A missing pid stays missing, and 0 or a negative id becomes missing too. For example, 0 gives
  // nullopt while 4120 stays 4120.
  if (pid && *pid < 1) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<TargetWindow> capture_frontmost_window() {
  auto active = talvo_platform::active_window();
  if (!active) {
    TALVO_WARN("capture_frontmost_pid: NSWorkspace sharedWorkspace returned nil", field("error", active.error()));
    return std::nullopt;
  }
  // The outer result fails when the platform query fails. An empty inner value means no window is
  // in front.
  if (!*active) {
    TALVO_WARN("capture_frontmost_pid: frontmostApplication returned nil");
    return std::nullopt;
  }
  const auto& [window, pid] = **active;
  // A window whose program declares no usable process is still the window to paste into.
  if (pid && *pid < 1) TALVO_WARN("capture_frontmost_pid: got unexpected pid", field("pid", *pid));
  TargetWindow target{window, usable_pid(pid)};
  TALVO_DEBUG("capture_frontmost_pid: captured target window", field("window", window), field("pid", target.pid));
  return target;
}

// Same lookup as capture_frontmost_window, but each failure just yields nullopt with no log line.
std::optional<TargetWindow> frontmost_window() {
  auto active = talvo_platform::active_window();
  if (!active || !*active) return std::nullopt;
  return TargetWindow{(*active)->window, usable_pid((*active)->pid)};
}

Reactivation reactivate_window(const TargetWindow& target) {
  auto activated = talvo_platform::activate_window(target.window);
  if (!activated) {
    TALVO_WARN("reactivate_app: AXUIElementCreateApplication returned null", field("window", target.window),
               field("pid", target.pid), field("error", activated.error()));
    return Reactivation::kFailed;
  }
  const talvo_platform::Activation& activation = *activated;
  // A window that no longer exists is reported as kGone without a warning.
  if (!activation.window_found) return Reactivation::kGone;
  if (activation.request_error != 0) {
    TALVO_WARN("reactivate_app: AXUIElementSetAttributeValue failed", field("window", target.window),
               field("pid", target.pid), field("result", activation.request_error));
    return Reactivation::kFailed;
  }
  TALVO_INFO("reactivate_app: set AXFrontmost=true", field("window", target.window), field("pid", target.pid));
  // The window is already frontmost at this point, so a failed raise is only logged and still
  // counts as kActivated.
  if (activation.raise_error != 0) {
    TALVO_WARN("reactivate_app: AXRaise failed", field("window", target.window), field("pid", target.pid),
               field("result", activation.raise_error));
  } else {
    TALVO_DEBUG("reactivate_app: raised first window", field("window", target.window), field("pid", target.pid));
  }
  return Reactivation::kActivated;
}

// True when any one requested modifier is held, not all of them. An unreadable state counts as
// none held. For example, kAlt|kShift with only Shift down gives true.
bool modifiers_down(std::uint32_t modifiers) {
  auto held = talvo_platform::held_modifiers();
  if (!held) return false;
  return ((modifiers & talvo_shell::kControl) && held->control) || ((modifiers & talvo_shell::kShift) && held->shift) ||
         ((modifiers & talvo_shell::kAlt) && held->alt) || ((modifiers & talvo_shell::kSuper) && held->super);
}

namespace {

struct TerminalPasteKey {
  std::string_view window_class;  // lower case
  PasteKey key;
};

// Entries are compared by exact equality against the lower-cased name, so each one must be written
// in lower case.
constexpr TerminalPasteKey kTerminalPasteKeys[] = {
    {"gnome-terminal", PasteKey::ControlShiftV},
    {"gnome-terminal-server", PasteKey::ControlShiftV},
    {"konsole", PasteKey::ControlShiftV},
    {"xfce4-terminal", PasteKey::ControlShiftV},
    {"tilix", PasteKey::ControlShiftV},
    {"terminator", PasteKey::ControlShiftV},
    {"alacritty", PasteKey::ControlShiftV},
    {"kitty", PasteKey::ControlShiftV},
    {"org.wezfurlong.wezterm", PasteKey::ControlShiftV},
    // No key pastes the clipboard by default (Shift+Insert pastes the primary selection), and
    // Control+V would type a literal ^V.
    {"xterm", PasteKey::None},
    {"uxterm", PasteKey::None},
    {"rxvt", PasteKey::None},
    {"urxvt", PasteKey::None},
    {"rxvt-unicode", PasteKey::None},
};

// For example, "Konsole" lowers to "konsole" and gives ControlShiftV, while "xterm-256color" gives
// nullopt because there is no prefix matching.
std::optional<PasteKey> terminal_paste_key(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& terminal : kTerminalPasteKeys)
    if (terminal.window_class == lower) return terminal.key;
  return std::nullopt;
}

}  // namespace

// The class name wins, and the instance is tried only when the class is not listed. For example,
// class "Firefox" with instance "kitty" yields ControlShiftV, and two unknown names yield
// ControlV.
PasteKey paste_key_for(std::string_view instance, std::string_view class_name) {
  if (auto key = terminal_paste_key(class_name)) return *key;
  return terminal_paste_key(instance).value_or(PasteKey::ControlV);
}

bool simulate_paste() {
  auto keys = talvo_platform::PasteKeys::ControlV;
  // When the class cannot be read, or no window is in front, the default Control+V is sent.
  if (auto window = talvo_platform::active_window_class(); window.ok() && *window) {
    const auto& [instance, name] = **window;
    switch (paste_key_for(instance, name)) {
      case PasteKey::None:
        TALVO_WARN("Auto-paste skipped: the terminal in front has no key that pastes the clipboard; the text "
                   "stays on the clipboard",
                   field("window_class", name));
        return false;
      case PasteKey::ControlShiftV:
        TALVO_DEBUG("Auto-paste: the terminal in front pastes with Control+Shift+V", field("window_class", name));
        keys = talvo_platform::PasteKeys::ControlShiftV;
        break;
      case PasteKey::ControlV:
        break;
    }
  }
  // The result tells whether a paste may have happened, not whether the text arrived.
  auto posted = talvo_platform::post_paste_keystroke(keys);
  switch (posted.failure) {
    case talvo_platform::PasteFailure::None:
      return true;
    case talvo_platform::PasteFailure::Source:
      TALVO_ERROR("Auto-paste: failed to create CGEventSource", field("error", posted.detail));
      return false;
    case talvo_platform::PasteFailure::KeyDown:
      TALVO_ERROR("Auto-paste: failed to create keyDown event", field("error", posted.detail));
      return false;
    case talvo_platform::PasteFailure::KeyUp:
      // The key went down: the window may paste.
      TALVO_ERROR("Auto-paste: failed to create keyUp event", field("error", posted.detail));
      return true;
  }
  // Reached only for a failure value outside the ones handled above.
  return false;
}

bool paste_permission_granted() { return talvo_platform::can_post_keystrokes(); }

}  // namespace talvo_lib
