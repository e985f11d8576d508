// The threads that a computation starts and leaves waiting: the libraries' worker threads, which
// stay with the thread that started them until it ends. For tests of the priority they run at.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <talvo_platform/compute_priority.h>

namespace talvo_test {

// Whether a computation's priority can be raised here (permission, or a RealtimeKit that grants it).
inline bool priority_can_be_raised() {
  bool raised = false;
  std::thread([&] { raised = talvo_platform::RaisedPriority().raised(); }).join();
  return raised;
}

inline std::set<pid_t> threads_of_this_process() {
  std::set<pid_t> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    threads.insert(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
  }
  return threads;
}

// What `work` left behind when run on a thread of its own: the nice levels of the threads it
// started that still exist, and the level of the thread it ran on afterwards.
struct StartedThreads {
  std::vector<int> nice_levels;
  int runner_nice_after = 0;
};

inline StartedThreads threads_started_by(const std::function<void()>& work) {
  StartedThreads started;
  std::thread([&] {
    const std::set<pid_t> before = threads_of_this_process();
    work();
    for (pid_t thread : threads_of_this_process()) {
      if (!before.count(thread)) started.nice_levels.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(thread)));
    }
    started.runner_nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  }).join();
  return started;
}

}  // namespace talvo_test
