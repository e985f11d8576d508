// How many threads the heavy computations run on: the rewrite (llama.cpp) and the transcription
// (whisper.cpp) both ask here, so that one choice covers both.
//
//   params.n_threads = talvo_platform::worker_threads();
//
// Thread safe. The processor topology is read from the file system on each call (a few small files).
#pragma once

#include <filesystem>

namespace talvo_platform {

// Whether the computations follow the machine's physical cores instead of the fixed count. Off:
// on an idle eight-core machine eight threads were 13-30% faster than four, but with other work
// running (load 5-10) an eight-thread rewrite took ten times as long as a four-thread one, because
// the threads wait for each other at every step and one starved thread holds up all of them.
inline constexpr bool kWorkerThreadsFollowCores = false;
inline constexpr int kFixedWorkerThreads = 4;
// At most this many on any machine, so that the desktop keeps cores of its own during a dictation.
inline constexpr int kMaxWorkerThreads = 8;

// The physical cores described under `cpu_folder` (on Linux /sys/devices/system/cpu): the distinct
// pairs of cpuN/topology/physical_package_id and core_id, so that the hardware threads of one core
// count once. 0 when no cpuN folder has both files.
int count_physical_cores(const std::filesystem::path& cpu_folder);

// The physical cores under `cpu_folder`, else std::thread::hardware_concurrency(), at least 1 and
// at most kMaxWorkerThreads.
int physical_core_threads(const std::filesystem::path& cpu_folder = "/sys/devices/system/cpu");

// The threads of a rewrite and of a transcription: physical_core_threads() when
// kWorkerThreadsFollowCores is set, else kFixedWorkerThreads.
int worker_threads();

}  // namespace talvo_platform
