/*
 * Names the per-process tray icon folders and removes those whose process has ended. owner_of
 * parses the process id back out of a folder name, and is_running probes it with signal 0.
 */
#include "icon_folders.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace talvo_shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "icons-";

// The process id that `name` carries, or 0 when it is no icon folder's name.
pid_t owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return 0;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Only a whole positive decimal counts: "icons-12x" or "icons-0" yield 0, and such entries are
  // left alone.
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return 0;
  return pid;
}

// EPERM: it runs, as another user's process.
bool is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

fs::path icon_folder(const fs::path& parent, pid_t pid) { return parent / (std::string(kPrefix) + std::to_string(pid)); }

void remove_icon_folders_of_ended_processes(const fs::path& parent) {
  std::error_code error;
  // Error codes instead of exceptions: a missing or unreadable parent simply ends the scan.
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
    pid_t pid = owner_of(entry->path().filename().string());
    std::error_code ignored;
    // symlink_status keeps a link bearing such a name from being followed; only a real folder is
    // removed.
    if (pid != 0 && !is_running(pid) && fs::is_directory(entry->symlink_status(ignored)))
      fs::remove_all(entry->path(), ignored);
  }
}

}  // namespace talvo_shell
