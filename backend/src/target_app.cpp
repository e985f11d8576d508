#include "talvo_lib/target_app.h"

#include <talvo_platform/active_window.h>
#include <talvo_platform/keystrokes.h>

#include "talvo_lib/logging.h"

namespace talvo_lib {

using logging::field;

// The log lines keep the wording the rest of the product's logs use for these steps; what this
// desktop says about a failure goes in the field `error`.

std::optional<std::int32_t> capture_frontmost_pid() {
  auto pid = talvo_platform::active_window_pid();
  if (!pid) {
    TALVO_WARN("capture_frontmost_pid: NSWorkspace sharedWorkspace returned nil", field("error", pid.error()));
    return std::nullopt;
  }
  if (!*pid) {
    TALVO_WARN("capture_frontmost_pid: frontmostApplication returned nil");
    return std::nullopt;
  }
  if (**pid < 1) {
    TALVO_WARN("capture_frontmost_pid: got unexpected pid", field("pid", **pid));
    return std::nullopt;
  }
  TALVO_DEBUG("capture_frontmost_pid: captured target pid", field("pid", **pid));
  return *pid;
}

bool reactivate_app(std::int32_t pid) {
  auto activation = talvo_platform::activate_process_window(pid);
  if (!activation.window_found) {
    TALVO_WARN("reactivate_app: AXUIElementCreateApplication returned null", field("pid", pid));
    return false;
  }
  if (activation.request_error != 0) {
    TALVO_WARN("reactivate_app: AXUIElementSetAttributeValue failed", field("pid", pid),
               field("result", activation.request_error));
    return false;
  }
  TALVO_INFO("reactivate_app: set AXFrontmost=true", field("pid", pid));
  if (activation.raise_error != 0) {
    TALVO_WARN("reactivate_app: AXRaise failed", field("pid", pid), field("result", activation.raise_error));
  } else {
    TALVO_DEBUG("reactivate_app: raised first window", field("pid", pid));
  }
  return true;
}

void simulate_paste() {
  auto posted = talvo_platform::post_paste_keystroke();
  switch (posted.failure) {
    case talvo_platform::PasteFailure::None:
      return;
    case talvo_platform::PasteFailure::Source:
      TALVO_ERROR("Auto-paste: failed to create CGEventSource", field("error", posted.detail));
      return;
    case talvo_platform::PasteFailure::KeyDown:
      TALVO_ERROR("Auto-paste: failed to create keyDown event", field("error", posted.detail));
      return;
    case talvo_platform::PasteFailure::KeyUp:
      TALVO_ERROR("Auto-paste: failed to create keyUp event", field("error", posted.detail));
      return;
  }
}

bool paste_permission_granted() { return talvo_platform::can_post_keystrokes(); }

}  // namespace talvo_lib
