// The thread count of the heavy computations follows the physical cores: hardware threads of one
// core count once, cores of different packages count apart, and a topology that cannot be read
// falls back to the processor count; never more than eight.
#include "talvo_platform/worker_threads.h"

#include <gtest/gtest.h>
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

}  // namespace
