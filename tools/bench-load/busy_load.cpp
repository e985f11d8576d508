/*
 * Forks the busy children and ends them: each child arms a SIGKILL on its parent's death and then
 * spins, while the parent records every pid so stop() can kill, reap and forget them all.
 */
#include "busy_load.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace talvo_tools {
namespace {

[[noreturn]] void spin_until_parent_dies(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);  // the parent died before the request took hold
  volatile bool forever = true;
  while (forever) {
  }
  _exit(0);
}

}  // namespace

BusyLoad::BusyLoad(int processes) {
  const pid_t parent = getpid();
  for (int i = 0; i < processes; ++i) {
    const pid_t child = fork();
    if (child == 0) spin_until_parent_dies(parent);
    if (child < 0) {
      std::perror("bench: cannot start a busy process");
      stop();
      std::exit(1);
    }
    children_.push_back(child);
  }
}

BusyLoad::~BusyLoad() { stop(); }

void BusyLoad::stop() {
  for (pid_t child : children_) kill(child, SIGKILL);
  // Reaping only after every kill is sent leaves no zombies; the clear that follows makes a second
  // stop() do nothing.
  for (pid_t child : children_) waitpid(child, nullptr, 0);
  children_.clear();
}

}  // namespace talvo_tools
