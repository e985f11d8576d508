// The processes of the machine as /proc lists them: for tests that end a program's helper process
// (a web page's process) as the system would.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace talvo_test {

// The processes whose command name begins with `name` and whose parent process passes `parent_ok`.
inline std::vector<pid_t> processes_named(std::string_view name, const std::function<bool(pid_t parent)>& parent_ok) {
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string pid = it->path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    // "PID (COMMAND) STATE PARENT ...": the command may hold blanks and parentheses itself.
    const auto open = stat.find('('), close = stat.rfind(')');
    int parent = 0;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1)
      continue;
    if (std::string_view(stat).substr(open + 1, close - open - 1).starts_with(name) && parent_ok(parent))
      found.push_back(std::stoi(pid));
  }
  return found;
}

}  // namespace talvo_test
