// The tray's icon folders, one per process ("icons-" and the process id, below
// $XDG_RUNTIME_DIR/talvo): the tray host reads the icon from there for as long as the process runs.
// A process removes its own at exit; one that ended without that (killed, crashed) leaves its
// folder to the next start. Linux; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace talvo_shell {

// The icon folder of process `pid` in `parent`.
std::filesystem::path icon_folder(const std::filesystem::path& parent, pid_t pid);

// Removes the icon folders in `parent` of processes that no longer run. Those of running processes
// stay, as does every other entry.
void remove_icon_folders_of_ended_processes(const std::filesystem::path& parent);

}  // namespace talvo_shell
