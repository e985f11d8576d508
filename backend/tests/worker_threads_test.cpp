// The thread count of the heavy computations follows the physical cores: hardware threads of one
// core count once, cores of different packages count apart, and a topology that cannot be read
// falls back to the processor count; never more than eight. On busy processors it is one more
// than the processors the process may use, read from /proc/stat and the affinity.
#include "talvo_platform/worker_threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One entry of the fake cpu folder: a folder name and the topology files it holds.
struct Processor {
  std::string folder;
  std::optional<std::string> package;  // physical_package_id; none: the file is missing
  std::optional<std::string> core;     // core_id
};

struct TopologyCase {
  const char* name;
  std::vector<Processor> processors;
  int cores;  // count_physical_cores
  int threads;  // physical_core_threads; 0: the fallback to hardware_concurrency()
};

void PrintTo(const TopologyCase& c, std::ostream* out) { *out << c.name; }

// `count` logical processors numbered from 0, two hardware threads per core, one package.
std::vector<Processor> hyper_threaded(int count) {
  std::vector<Processor> processors;
  for (int i = 0; i < count; ++i) processors.push_back({"cpu" + std::to_string(i), "0", std::to_string(i % (count / 2))});
  return processors;
}

class FakeCpuFolder : public ::testing::TestWithParam<TopologyCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvo-cpu-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const Processor& processor : GetParam().processors) {
      const fs::path topology = root_ / processor.folder / "topology";
      fs::create_directories(topology);
      if (processor.package) std::ofstream(topology / "physical_package_id") << *processor.package << "\n";
      if (processor.core) std::ofstream(topology / "core_id") << *processor.core << "\n";
    }
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_P(FakeCpuFolder, CountsEachPhysicalCoreOnce) {
  const TopologyCase& c = GetParam();
  EXPECT_EQ(talvo_platform::count_physical_cores(root_), c.cores);
  const int fallback = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
  EXPECT_EQ(talvo_platform::physical_core_threads(root_), c.threads ? c.threads : fallback);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FakeCpuFolder,
    ::testing::Values(
        TopologyCase{"two_threads_per_core", hyper_threaded(8), 4, 4},
        TopologyCase{"single_core", {{"cpu0", "0", "0"}}, 1, 1},
        TopologyCase{"same_core_id_in_two_packages", {{"cpu0", "0", "0"}, {"cpu1", "1", "0"}, {"cpu2", "0", "1"}}, 3, 3},
        TopologyCase{"more_cores_than_the_cap", hyper_threaded(24), 12, 8},
        // Folders that are no processors, and processors without both files, count for nothing.
        TopologyCase{"other_folders_ignored", {{"cpufreq", "0", "5"}, {"cpu", "0", "6"}, {"cpu1", "0", "1"}}, 1, 1},
        TopologyCase{"missing_files_fall_back", {{"cpu0", std::nullopt, "0"}, {"cpu1", "0", std::nullopt}}, 0, 0},
        TopologyCase{"no_processors_fall_back", {}, 0, 0}));

TEST(WorkerThreads, MissingCpuFolderFallsBackToTheProcessorCount) {
  const int fallback = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
  EXPECT_EQ(talvo_platform::count_physical_cores("/nonexistent/cpu"), 0);
  EXPECT_EQ(talvo_platform::physical_core_threads("/nonexistent/cpu"), fallback);
}

// ---- the load of the processors -----------------------------------------------------------

constexpr const char* kProcStat =
    "cpu  400 0 100 500 0 0 0 0 0 0\n"
    "cpu0 100 5 20 300 10 1 2 3 7 0\n"
    "cpu1 250 0 50 50 0 0 0 0 0 0\n"
    "cpu12 1 0 0 9 0 0 0 0 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 99\n";

struct TimesCase {
  const char* name;
  const char* proc_stat;
  std::vector<int> cpus;
  std::optional<talvo_platform::ProcessorTimes> times;
};
void PrintTo(const TimesCase& c, std::ostream* out) { *out << c.name; }

class ProcStat : public ::testing::TestWithParam<TimesCase> {};

TEST_P(ProcStat, SumsTheListedProcessors) {  // `own` is not read from /proc/stat: 0
  const TimesCase& c = GetParam();
  const auto times = talvo_platform::processor_times(c.proc_stat, c.cpus);
  ASSERT_EQ(times.has_value(), c.times.has_value());
  if (!times) return;
  EXPECT_EQ(times->busy, c.times->busy);
  EXPECT_EQ(times->idle, c.times->idle);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcStat,
    ::testing::Values(
        // user nice system irq softirq steal are busy, idle and iowait idle; guest is in user already.
        TimesCase{"one_processor", kProcStat, {0}, talvo_platform::ProcessorTimes{131, 310}},
        TimesCase{"two_processors_summed", kProcStat, {0, 1}, talvo_platform::ProcessorTimes{431, 360}},
        // "cpu1" is no prefix match of "cpu12", and the total line is no processor.
        TimesCase{"two_digit_number", kProcStat, {12}, talvo_platform::ProcessorTimes{1, 9}},
        TimesCase{"processor_not_listed", kProcStat, {0, 3}, std::nullopt},
        TimesCase{"short_line", "cpu0 1 2 3\n", {0}, std::nullopt},
        TimesCase{"damaged_line", "cpu0 1 2 3 4 x 6\n", {0}, std::nullopt},
        TimesCase{"older_kernel_four_fields_more", "cpu0 1 2 3 4 5\n", {0}, talvo_platform::ProcessorTimes{6, 9}},
        TimesCase{"no_final_line_break", "cpu0 1 0 0 2 0 0 0 0", {0}, talvo_platform::ProcessorTimes{1, 2}}));

struct LoadCase {
  const char* name;
  talvo_platform::ProcessorTimes before, after;
  bool busy;
};
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class ProcessorLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ProcessorLoad, BusyWhenIdleForLessThanAQuarter) {
  const LoadCase& c = GetParam();
  EXPECT_EQ(talvo_platform::processors_busy(c.before, c.after), c.busy);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessorLoad,
    ::testing::Values(LoadCase{"all_busy", {100, 100, 0}, {140, 100, 0}, true},
                      LoadCase{"idle_a_tenth", {100, 100, 0}, {136, 104, 0}, true},
                      LoadCase{"idle_a_quarter", {100, 100, 0}, {130, 110, 0}, false},
                      LoadCase{"all_idle", {100, 100, 0}, {100, 140, 0}, false},
                      // This process's own threads (still spinning after its last computation) are no load.
                      LoadCase{"busy_with_itself", {100, 100, 50}, {140, 100, 80}, false},
                      LoadCase{"busy_with_others_and_itself", {100, 100, 50}, {140, 100, 55}, true},
                      LoadCase{"own_time_above_the_processors", {100, 100, 0}, {110, 130, 40}, false},
                      LoadCase{"no_time_passed", {100, 100, 0}, {100, 100, 0}, false},
                      LoadCase{"counters_went_back", {100, 100, 0}, {50, 100, 0}, false}));

TEST(WorkerThreads, BusyProcessorsGetATeamLargerThanThemselves) {
  EXPECT_EQ(talvo_platform::worker_threads_for(4, false), talvo_platform::kFixedWorkerThreads);
  EXPECT_EQ(talvo_platform::worker_threads_for(16, false), talvo_platform::kFixedWorkerThreads);
  EXPECT_EQ(talvo_platform::worker_threads_for(4, true), 5);
  EXPECT_EQ(talvo_platform::worker_threads_for(1, true), 2);
  EXPECT_EQ(talvo_platform::worker_threads_for(0, true), 2);
}

// Threads that outrank the busy processes keep their processors while they wait for each other:
// the idle count serves them best.
TEST(WorkerThreads, ARaisedComputationKeepsTheIdleCountOnBusyProcessors) {
  EXPECT_EQ(talvo_platform::worker_threads_for(4, true, true), talvo_platform::kFixedWorkerThreads);
  EXPECT_EQ(talvo_platform::worker_threads_for(1, true, true), talvo_platform::kFixedWorkerThreads);
}

// A process confined to two processors that two busy processes each keep busy: the real
// /proc/stat and affinity lead to three threads.
TEST(WorkerThreads, ChoosesFromTheRealLoadOfItsOwnProcessors) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "needs two processors";
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);

  std::vector<pid_t> busy;
  for (int i = 0; i < 4; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile bool forever = true;
      while (forever) {
      }
    }
    busy.push_back(child);
  }
  usleep(200'000);  // the busy processes spread over both processors
  const int threads = talvo_platform::worker_threads();
  const int raised_threads = talvo_platform::worker_threads(/*outranks_busy_work=*/true);
  for (pid_t child : busy) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(threads, 3);
  EXPECT_EQ(raised_threads, talvo_platform::kFixedWorkerThreads);
}

}  // namespace
