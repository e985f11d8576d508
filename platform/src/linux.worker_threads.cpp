#include "talvo_platform/worker_threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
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

// The times of one "cpuN user nice system idle iowait irq softirq steal ..." line.
std::optional<ProcessorTimes> line_times(std::string_view line) {
  std::istringstream fields{std::string(line)};
  std::string label;
  fields >> label;
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t value; fields >> value;) ticks.push_back(value);
  if (ticks.size() < 5 || !fields.eof()) return std::nullopt;
  ProcessorTimes times;
  // Guest time is counted in user and nice already.
  for (std::size_t i = 0; i < std::min<std::size_t>(ticks.size(), 8); ++i) (i == 3 || i == 4 ? times.idle : times.busy) += ticks[i];
  return times;
}

std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// This process's processor time, all its threads, in the kernel's ticks.
std::uint64_t own_ticks() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto micros = [](const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
  };
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return 0;
  return (micros(usage.ru_utime) + micros(usage.ru_stime)) * static_cast<std::uint64_t>(ticks_per_second) / 1'000'000;
}

std::optional<ProcessorTimes> read_processor_times(const std::vector<int>& cpus) {
  std::ifstream in("/proc/stat");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto times = processor_times(text, cpus);
  if (times) times->own = own_ticks();
  return times;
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

std::optional<ProcessorTimes> processor_times(std::string_view proc_stat, const std::vector<int>& cpus) {
  std::set<int> wanted(cpus.begin(), cpus.end());
  ProcessorTimes sum;
  while (!proc_stat.empty()) {
    const std::size_t end = std::min(proc_stat.find('\n'), proc_stat.size());
    const std::string_view line = proc_stat.substr(0, end);
    proc_stat.remove_prefix(std::min(end + 1, proc_stat.size()));
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    int cpu = -1;
    const auto [after_number, error] = std::from_chars(line.data() + 3, line.data() + line.size(), cpu);
    if (error != std::errc() || !wanted.count(cpu)) continue;
    const auto times = line_times(line);
    if (!times) return std::nullopt;
    sum.busy += times->busy;
    sum.idle += times->idle;
    wanted.erase(cpu);
  }
  if (!wanted.empty()) return std::nullopt;
  return sum;
}

bool processors_busy(const ProcessorTimes& before, const ProcessorTimes& after) {
  if (after.busy < before.busy || after.idle < before.idle || after.own < before.own) return false;  // counters reset
  const std::uint64_t busy = after.busy - before.busy;
  const std::uint64_t idle = after.idle - before.idle;
  const std::uint64_t others = busy - std::min(busy, after.own - before.own);
  if (busy + idle == 0) return false;
  return static_cast<double>(busy + idle - others) < kBusyIdleShare * static_cast<double>(busy + idle);
}

int worker_threads_for(int allowed, bool busy, bool outranks_busy_work) {
  if (busy && !outranks_busy_work) return std::max(allowed, 1) + 1;
  return kWorkerThreadsFollowCores ? physical_core_threads() : kFixedWorkerThreads;
}

int worker_threads(bool outranks_busy_work) {
  if (outranks_busy_work) return worker_threads_for(0, false, true);
  const std::vector<int> cpus = allowed_processors();
  bool busy = false;
  if (!cpus.empty()) {
    const auto before = read_processor_times(cpus);
    std::this_thread::sleep_for(kLoadWindow);
    const auto after = read_processor_times(cpus);
    busy = before && after && processors_busy(*before, *after);
  }
  const int allowed = cpus.empty() ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(cpus.size());
  return worker_threads_for(allowed, busy);
}

}  // namespace talvo_platform
