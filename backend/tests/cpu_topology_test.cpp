// The physical cores that transcriptions and rewrites compute with, read from the kernel's CPU
// topology; shown here on made-up topology folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <talvo_platform/cpu.h>

namespace fs = std::filesystem;

namespace {

class CpuTopology : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("talvo-cpu-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A logical processor whose core is shared with `siblings` (the kernel's list form).
  void processor(const std::string& name, const char* file, const std::string& siblings) {
    fs::create_directories(root_ / name / "topology");
    std::ofstream(root_ / name / "topology" / file) << siblings << "\n";
  }

  fs::path root_;
};

TEST_F(CpuTopology, HardwareThreadsOfOneCoreCountOnce) {
  processor("cpu0", "core_cpus_list", "0,4");
  processor("cpu4", "core_cpus_list", "0,4");
  processor("cpu1", "core_cpus_list", "1,5");
  processor("cpu5", "core_cpus_list", "1,5");
  processor("cpu2", "thread_siblings_list", "2-3");  // older kernels name the file so
  processor("cpu3", "thread_siblings_list", "2-3");
  fs::create_directories(root_ / "cpu6");          // offline: no topology
  processor("cpufreq", "core_cpus_list", "9");     // not a processor
  EXPECT_EQ(talvo_platform::physical_core_count(root_), 3u);
}

TEST_F(CpuTopology, NothingReadableGivesNone) {
  EXPECT_EQ(talvo_platform::physical_core_count(root_), std::nullopt);
  EXPECT_EQ(talvo_platform::physical_core_count(root_ / "missing"), std::nullopt);
}

}  // namespace
