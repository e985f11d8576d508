// A private session for a test that starts the real program: its own home, runtime, data,
// configuration, cache and state folders (set in the environment, which the program inherits,
// whatever the caller's environment named), no accessibility bus; and the text of the program's
// log files there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace talvo_test {

inline void use_private_folders(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::remove_all(home);
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // Where they lie without the variables, as the tests expect them.
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
}

// Every log file of the program started with use_private_folders(home), one after the other.
inline std::string application_log(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::string text;
  const fs::path logs = home / "data" / "talvo" / "logs";
  if (!fs::exists(logs)) return text;
  for (const auto& entry : fs::directory_iterator(logs)) {
    std::ifstream in(entry.path());
    text += std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return text;
}

}  // namespace talvo_test
