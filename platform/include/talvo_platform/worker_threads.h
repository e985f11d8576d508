// How many threads the heavy computations run on: the rewrite (llama.cpp) and the transcription
// (whisper.cpp) both ask here (through talvo_lib::ComputeTeam), so that one choice covers both.
//
//   const talvo_platform::RaisedPriority raised;
//   const int threads = talvo_platform::worker_threads(raised.outranks_busy_work());
//
// Thread safe. The processor topology and load are read from the file system on each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace talvo_platform {

// Whether the computations follow the machine's physical cores instead of the fixed count. Off:
// on an idle eight-core machine eight threads were 13-30% faster than four, but with other work
// running (load 5-10) an eight-thread rewrite took ten times as long as a four-thread one, because
// the threads wait for each other at every step and one starved thread holds up all of them.
inline constexpr bool kWorkerThreadsFollowCores = false;
inline constexpr int kFixedWorkerThreads = 4;
// At most this many on any machine, so that the desktop keeps cores of its own during a dictation.
inline constexpr int kMaxWorkerThreads = 8;

// How long worker_threads() watches the processors before it chooses.
inline constexpr std::chrono::milliseconds kLoadWindow{50};
// The processors count as busy when they were idle for less than this share of the window.
inline constexpr double kBusyIdleShare = 0.25;

// The physical cores described under `cpu_folder` (on Linux /sys/devices/system/cpu): the distinct
// pairs of cpuN/topology/physical_package_id and core_id, so that the hardware threads of one core
// count once. 0 when no cpuN folder has both files.
int count_physical_cores(const std::filesystem::path& cpu_folder);

// The physical cores under `cpu_folder`, else std::thread::hardware_concurrency(), at least 1 and
// at most kMaxWorkerThreads.
int physical_core_threads(const std::filesystem::path& cpu_folder = "/sys/devices/system/cpu");

// Time the processors spent, in the kernel's ticks, summed over some of them.
struct ProcessorTimes {
  std::uint64_t busy = 0;
  std::uint64_t idle = 0;  // idle and waiting for input or output
  std::uint64_t own = 0;   // this process's share of `busy` (not read from /proc/stat)
};

// The times of the processors numbered in `cpus`, from the text of /proc/stat (its "cpuN" lines);
// none when one of them has no line there or its line cannot be read.
std::optional<ProcessorTimes> processor_times(std::string_view proc_stat, const std::vector<int>& cpus);

// Whether other work kept the processors busy between two readings: idle for less than
// kBusyIdleShare of the time, where this process's own time counts as idle (the threads of the
// previous computation still spin for a while after it). False when no time passed (nothing to
// judge from).
bool processors_busy(const ProcessorTimes& before, const ProcessorTimes& after);

// The threads of a computation on `allowed` processors. Idle, or busy with work that the
// computation outranks (see compute_priority.h): kFixedWorkerThreads (or the physical cores, see
// kWorkerThreadsFollowCores). Busy otherwise: one more than `allowed`. The OpenMP
// runtime that runs the libraries' threads spins at every wait for up to some milliseconds; on
// busy processors the thread it waits for has no core meanwhile, and a 5 s transcription took
// minutes. It spins only briefly once a team has more threads than the processors it may use, and
// then sleeps: the computation gets its fair share of the processors instead.
int worker_threads_for(int allowed, bool busy, bool outranks_busy_work = false);

// The threads of the next computation: the processors this process may run on
// (sched_getaffinity), and whether /proc/stat shows them busy over kLoadWindow (this call waits
// that long, unless the computation outranks busy work: then the load does not matter). Idle when
// the load cannot be read.
int worker_threads(bool outranks_busy_work = false);

}  // namespace talvo_platform
