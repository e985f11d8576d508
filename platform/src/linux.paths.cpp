#include "talvo_platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace talvo_platform {
namespace {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
  return path;
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_cache_dir() {
  if (auto xdg = absolute_env("XDG_CACHE_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_desktop_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // ~/.config/user-dirs.dirs holds lines such as XDG_DESKTOP_DIR="$HOME/Desktop".
  auto config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_DESKTOP_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.rfind("$HOME", 0) == 0) value = home->string() + value.substr(5);
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  }
  return *home / "Desktop";
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace talvo_platform
