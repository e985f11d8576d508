// A raised scheduling priority for the computations a user waits for (a transcription, a rewrite).
//
//   {
//     talvo_platform::RaisedPriority raised;  // this thread
//     raised.include(worker_threads);         // and the threads that compute with it
//     ... whisper_full / llama_decode ...
//   }                                         // this thread's priority is restored
//
// Why: the libraries' worker threads meet at a barrier after every step of the computation
// (hundreds of times per decoded token). On processors shared with busy processes of the same
// priority every meeting waits for each worker's next turn: with 3 busy processes per core a
// rewrite's generation took 6-39 times its idle time and a transcription 5.7-85 times, where a fair
// share of the processors would give about 4. At nice -15 both took 1.5-1.7 times.
//
// How: setpriority() on the thread, which a process may do with CAP_SYS_NICE or a RLIMIT_NICE that
// allows it; else the desktop's RealtimeKit (the system bus service that desktops run for their
// sound threads) raises the thread as far as the kit allows (its MinNiceLevel). Else the priority
// stays and the computation runs as before.
//
// Raised so far (kOutranksBusyWorkNiceLevel), the threads keep their processors while they wait
// for each other, and the idle thread count serves best: with one thread more than the processors
// (worker_threads() for busy processors at nice 0) the raised transcription took 5.3-5.7 times.
//
// Worker threads are raised one by one (include()): a thread inherits its creator's priority when
// it starts, but RealtimeKit marks the threads it raises so that the threads they start begin at
// nice 0. They keep the level while they wait for the next computation; only the calling thread is
// restored. One thread: construct and destroy it on the same thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvo_platform {

inline constexpr int kRaisedNiceLevel = -15;
// From this level on a thread outweighs about ten busy processes of nice 0 on its processor.
inline constexpr int kOutranksBusyWorkNiceLevel = -10;
// The longest a request to RealtimeKit may hold up the computation.
inline constexpr int kRealtimeKitTimeoutMs = 1000;

class RaisedPriority {
 public:
  RaisedPriority();
  ~RaisedPriority();
  RaisedPriority(const RaisedPriority&) = delete;
  RaisedPriority& operator=(const RaisedPriority&) = delete;

  // Whether this thread now runs at a lower nice level than before.
  bool raised() const { return changed_; }
  // Raises `threads` (ids from gettid(); the calling thread and 0 are skipped) to this thread's
  // level where they are above it, the same way. Nothing when this thread was not raised.
  void include(const std::vector<pid_t>& threads);

  // Whether this thread, and every thread included, now runs at kOutranksBusyWorkNiceLevel or below.
  bool outranks_busy_work() const { return nice_ <= kOutranksBusyWorkNiceLevel && workers_outrank_; }
  // For the log and the benchmarks: "nice -15, set directly", "nice -10, through RealtimeKit",
  // "already at nice -15" or "not raised: " and why; then what include() did.
  const std::string& outcome() const { return outcome_; }

 private:
  pid_t thread_;
  int previous_ = 0;
  int nice_ = 0;  // now
  bool workers_outrank_ = true;
  bool changed_ = false;
  std::string outcome_;
};

}  // namespace talvo_platform
