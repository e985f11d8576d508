// What the user spoke, kept on disk from the stop of its recording until its dictation's result is
// kept (finished_dictations.h): a quit cut short, a crash or a kill during the transcription loses
// nothing, since the next start transcribes what was left (recording_recovery.h).
//
//   auto kept = KEPT_RECORDINGS.keep(samples, rate, stopped_at);    // the processing thread
//   ...
//   KEPT_RECORDINGS.discard(*kept);                                 // its result is kept
//
// Each recording is one file "dictation-YYYYMMDD-HHMMSS-mmm.wav" (the UTC time of its stop) in the
// folder "recordings" of the application data folder: 16 kHz mono 32-bit float WAV, which holds
// exactly what the transcription works on (it resamples to 16 kHz first) and which a user can play.
// Files are written through the crash-safe replace (storage::replace_file, mode 0600). The folder
// keeps at most the newest kMaxKept recordings. A file that cannot be read back is renamed aside as
// "unreadable-NAME", never deleted. Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <talvo/result.h>

namespace talvo_lib {

class KeptRecordings {
 public:
  static constexpr std::size_t kMaxKept = 20;
  static constexpr std::uint32_t kSampleRate = 16000;
  // The largest file read back: hours of speech.
  static constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

  using Locate = std::function<talvo::Result<std::filesystem::path>()>;
  // The folder "recordings" of the application data folder (created, 0700, at each use).
  KeptRecordings();
  // The folder that `locate` names; tests give their own.
  explicit KeptRecordings(Locate locate);

  struct Recording {
    std::filesystem::path file;
    std::chrono::system_clock::time_point stopped_at;  // to the millisecond
  };

  // Writes `samples` (mono, at `sample_rate`) as a new recording stopped at `stopped_at`, then drops
  // the oldest beyond kMaxKept (each with a WARN). The error is the cause, logged as a WARN here:
  // the dictation goes on in memory.
  talvo::Result<Recording> keep(const std::vector<float>& samples, std::uint32_t sample_rate,
                                std::chrono::system_clock::time_point stopped_at);

  // The recordings in the folder that this process did not write, oldest first.
  std::vector<Recording> left_by_earlier_runs() const;

  // The samples of a recording, at kSampleRate. An error says why the file is no recording of ours.
  talvo::Result<std::vector<float>> read(const Recording& recording) const;

  // Removes a recording whose result is kept (or that holds nothing to transcribe); a failure is
  // logged as a WARN.
  void discard(const Recording& recording);

  // Renames a recording that cannot be read to "unreadable-NAME" beside it, so that no start tries
  // it again and the user still has it; answers the new path.
  talvo::Result<std::filesystem::path> set_aside(const Recording& recording);

 private:
  Locate locate_;
  mutable std::mutex mutex_;
  std::int64_t last_stamp_ = 0;          // milliseconds of this process's newest recording
  std::set<std::string> written_here_;   // file names
};

extern KeptRecordings KEPT_RECORDINGS;

// Whether a dictation that failed with `error` after its recording was kept may succeed at a later
// start (no speech model yet, a model that failed its check, a machine short of memory): then its
// recording stays. A recording in which the model found no speech is final.
bool later_start_may_transcribe(const std::string& error);

// The 16 kHz mono 32-bit float WAV file of `samples`, and back; exposed for their tests.
std::string encode_recording(const std::vector<float>& samples);
talvo::Result<std::vector<float>> decode_recording(const std::string& bytes);

}  // namespace talvo_lib
