// Placeholder until the dictation pipeline lands: it only records the key events.
#include "dictation.h"

#include "logging.h"

namespace talvo_lib {

void handle_hotkey(const std::shared_ptr<talvo_shell::AppHandle>&, const talvo_shell::Shortcut& shortcut,
                   talvo_shell::ShortcutState state) {
  TALVO_DEBUG("Hotkey event", logging::field("code", shortcut.code),
              logging::field("pressed", state == talvo_shell::ShortcutState::Pressed));
}

}  // namespace talvo_lib
