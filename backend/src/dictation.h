// The global hotkey's handler: a press starts a dictation, a release ends it.
#pragma once

#include <memory>

#include <talvo_shell/app.h>

namespace talvo_lib {

// Registered with every global shortcut by start-up and by set_hotkey. Main thread.
void handle_hotkey(const std::shared_ptr<talvo_shell::AppHandle>& app, const talvo_shell::Shortcut& shortcut,
                   talvo_shell::ShortcutState state);

}  // namespace talvo_lib
