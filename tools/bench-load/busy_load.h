// Busy processes for the benchmarks' loaded runs: N children that each spin on a processor until
// the load ends.
//
//   BusyLoad load(12);          // 12 busy processes, on the processors this process may use
//   ... time the work ...
//   load.stop();                // or the destructor
//
// The children end with the benchmark however it ends: stop() or the destructor kills them, a
// Ctrl+C reaches them as members of its process group, and each asks the kernel to kill it when
// its parent dies (a crash, SIGKILL). Not thread safe: one owner.
#pragma once

#include <sys/types.h>

#include <vector>

namespace talvo_tools {

class BusyLoad {
 public:
  // Starts `processes` children (none for 0). They inherit this process's processor affinity.
  explicit BusyLoad(int processes);
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  ~BusyLoad();

  // Kills and reaps every child; idempotent.
  void stop();

  int processes() const { return static_cast<int>(children_.size()); }

 private:
  std::vector<pid_t> children_;
};

}  // namespace talvo_tools
