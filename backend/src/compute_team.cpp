#include "talvo_lib/compute_team.h"

#include <omp.h>
#include <unistd.h>

#include <vector>

#include <talvo_platform/worker_threads.h>

namespace talvo_lib {

namespace {

// The threads of the calling thread's OpenMP team of `size`, started now if they are not yet.
std::vector<pid_t> openmp_team(int size) {
  std::vector<pid_t> team(static_cast<std::size_t>(size), 0);
#pragma omp parallel num_threads(size)
  team[static_cast<std::size_t>(omp_get_thread_num())] = gettid();
  return team;
}

}  // namespace

ComputeTeam::ComputeTeam(int requested_threads) {
  const bool outranks = raised_.outranks_busy_work();
  threads_ = requested_threads > 0 ? requested_threads : talvo_platform::worker_threads(outranks);
  raised_.include(openmp_team(threads_));
  // A worker left behind holds up all the others at every step: choose as for work at nice 0.
  if (requested_threads <= 0 && outranks && !raised_.outranks_busy_work()) threads_ = talvo_platform::worker_threads(false);
}

}  // namespace talvo_lib
