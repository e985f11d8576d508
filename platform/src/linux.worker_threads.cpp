#include "talvo_platform/worker_threads.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace talvo_platform {
namespace {

// The first word of a small sysfs file, when it can be read.
std::optional<std::string> read_word(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  return word;
}

// "cpu0", "cpu17": a logical processor's folder (not "cpufreq", "cpuidle").
bool is_cpu_folder(const std::string& name) {
  return name.size() > 3 && name.starts_with("cpu") &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int count_physical_cores(const std::filesystem::path& cpu_folder) {
  std::set<std::pair<std::string, std::string>> cores;  // (package, core)
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(cpu_folder, error)) {
    if (!is_cpu_folder(entry.path().filename().string())) continue;
    const auto package = read_word(entry.path() / "topology" / "physical_package_id");
    const auto core = read_word(entry.path() / "topology" / "core_id");
    if (package && core) cores.emplace(*package, *core);
  }
  return static_cast<int>(cores.size());
}

int physical_core_threads(const std::filesystem::path& cpu_folder) {
  int cores = count_physical_cores(cpu_folder);
  if (cores == 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxWorkerThreads);
}

int worker_threads() { return kWorkerThreadsFollowCores ? physical_core_threads() : kFixedWorkerThreads; }

}  // namespace talvo_platform
