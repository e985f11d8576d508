// The threads and the priority of a heavy computation (a transcription, a rewrite) on the calling
// thread, for as long as the object lives.
//
//   const talvo_lib::ComputeTeam team(0);  // 0: the application's choice of threads
//   params.n_threads = team.threads();
//   ... whisper_full / llama_decode ...
//
// The calling thread is raised (talvo_platform::RaisedPriority) and so is every thread of its
// OpenMP team: the libraries' threading runtime keeps one team of worker threads per calling thread
// and reuses it for every computation from there, so the team is started here, before the
// computation, to raise its threads. When they all outrank the busy work, the computation keeps the
// idle thread count; else talvo_platform::worker_threads() chooses from the load.
#pragma once

#include <string>

#include <talvo_platform/compute_priority.h>

namespace talvo_lib {

class ComputeTeam {
 public:
  // `requested_threads` > 0: that many threads, whatever the load.
  explicit ComputeTeam(int requested_threads);

  int threads() const { return threads_; }
  // For the log: how the priority was raised, or why not.
  const std::string& outcome() const { return raised_.outcome(); }

 private:
  talvo_platform::RaisedPriority raised_;
  int threads_ = 0;
};

}  // namespace talvo_lib
