#include "talvo_platform/cpu.h"

#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace talvo_platform {
namespace {

bool is_cpu_folder_name(const std::string& name) {
  return name.size() > 3 && name.starts_with("cpu") && name.find_first_not_of("0123456789", 3) == std::string::npos;
}

// The list of logical processors on this one's core, such as "0,4" or "2-3"; empty when unknown
// (an offline processor has no topology).
std::string core_siblings(const std::filesystem::path& cpu_folder) {
  for (const char* name : {"core_cpus_list", "thread_siblings_list"}) {
    std::ifstream in(cpu_folder / "topology" / name);
    std::string list;
    if (in && std::getline(in, list) && !list.empty()) return list;
  }
  return {};
}

}  // namespace

std::optional<unsigned> physical_core_count(const std::filesystem::path& cpu_root) {
  std::error_code error;
  std::filesystem::directory_iterator entries(cpu_root, error);
  if (error) return std::nullopt;
  std::set<std::string> cores;
  for (const auto& entry : entries) {
    if (!is_cpu_folder_name(entry.path().filename().string())) continue;
    if (std::string siblings = core_siblings(entry.path()); !siblings.empty()) cores.insert(siblings);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

}  // namespace talvo_platform
