// Per-user folders of the desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace talvo_platform {

// The per-user application-support folder: $XDG_DATA_HOME, else $HOME/.local/share.
// None when neither can be determined (no absolute XDG_DATA_HOME and no HOME).
std::optional<std::filesystem::path> user_data_dir();

// The per-user cache folder: $XDG_CACHE_HOME, else $HOME/.cache. None as for user_data_dir.
std::optional<std::filesystem::path> user_cache_dir();

// The user's Desktop folder: $XDG_DESKTOP_DIR from the user-dirs file when set, else $HOME/Desktop.
std::optional<std::filesystem::path> user_desktop_dir();

// The running program's executable file, when it can be determined.
std::optional<std::filesystem::path> executable_path();

}  // namespace talvo_platform
