// The microphone recorder: records the system's default input device into one mono buffer of
// 32-bit float samples at the device's own rate, meters the level, and hands the recording over
// as samples and as 16-bit WAV bytes.
//
//   AUDIO_RECORDER.with_locked([](AudioRecorder& recorder) { return recorder.start_recording(); });
//   ...
//   auto taken = AUDIO_RECORDER.with_locked([](AudioRecorder& r) { return r.stop_recording_with_samples(); });
//
// One process-wide recorder, AUDIO_RECORDER, serves dictation and the recording commands; the
// microphone-permission probes make short-lived recorders of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <talvo/result.h>

namespace talvo_platform {
class AudioHost;
class InputStream;
}  // namespace talvo_platform

namespace talvo_lib::audio {

// A finished recording that passed the empty, quiet and short checks.
struct RecordingWithSamples {
  std::vector<float> samples;          // mono, at sample_rate
  std::vector<std::uint8_t> wav_bytes;  // the same samples as a 16-bit PCM WAV file
  std::uint32_t sample_rate = 0;
};

inline constexpr const char* kNoAudioRecorded = "No audio data recorded";
inline constexpr const char* kAudioTooQuiet = "Audio is too quiet - please speak louder or check your microphone";
inline constexpr const char* kRecordingTooShort = "Recording too short - please hold the hotkey longer while speaking";
inline constexpr const char* kNoInputDevice = "No input device available";
// A start's error while a capture stream of the process has stalled in its close (closing waits
// for the source's next block, which a stalled source does not deliver): no further stream is
// opened until that close ends.
inline constexpr const char* kMicrophoneNotResponding =
    "The microphone is not responding; Talvo will use it again once it delivers sound";
// The stop's error after the input device went away during the recording.
inline std::string lost_input_device(const std::string& device_name) {
  return "The input device \"" + device_name + "\" was lost during the recording";
}

// Not thread safe: one caller at a time (AUDIO_RECORDER's lock serialises the shared one). The
// capture stream's callback runs on the sound system's thread and touches only the inner state
// (flag, buffer, session counter), each under its own lock or atomically.
class AudioRecorder {
 public:
  // Touches no device. The rate is 44100 until a start reads the device's own.
  AudioRecorder();
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // A recorder on another host than the system's sound server, and with another clock for the
  // cap on the samples (tests stand in their own).
  explicit AudioRecorder(std::shared_ptr<talvo_platform::AudioHost> host, Clock clock = &std::chrono::steady_clock::now);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Starts a new session on the default input device and empties the buffer. A start while
  // recording begins a new session; the earlier one's samples are dropped. While a capture stream
  // of any recorder of the process has stalled in its close (no block in the 3 s since it was
  // opened, or 3 s of closing), or 8 are closing, opens nothing and fails with
  // kMicrophoneNotResponding.
  talvo::Status start_recording();
  bool is_recording() const;

  // Both stops end the recording, wait 50 ms for a block already in flight, and take the buffer:
  // nothing of it stays behind, so a stop with no recording since the previous stop (none started,
  // or the start failed) fails with kNoAudioRecorded, as an empty recording does.
  // Never more samples than the device could produce since the start (rate x time, plus one block).
  // When the stream failed while running (the device or the sound server went away), its capture
  // ended there and the stop fails with lost_input_device. They return without waiting for the
  // stream to close: a stalled source that delivers nothing gives "No audio data recorded".
  talvo::Result<std::vector<std::uint8_t>> stop_recording();
  // Also rejects, in this order: an empty, a quiet (peak below 0.001) and a short (under 0.1 s) recording.
  talvo::Result<RecordingWithSamples> stop_recording_with_samples();

  // Root mean square of the last 512 samples, times 12, capped at 1.0; 0.0 without samples (also
  // after a stop, which took them).
  float get_current_level() const;

  // 16-bit mono PCM WAV at the recorder's current rate; samples are scaled by 32767 and saturated.
  talvo::Result<std::vector<std::uint8_t>> samples_to_wav(const std::vector<float>& samples) const;

  std::uint32_t sample_rate() const;
  // The number of samples in the buffer now.
  std::size_t sample_count() const;
  // The id of the latest session (0 before the first start).
  std::uint64_t session_id() const;

  struct State;  // shared with the capture callback

 private:
  talvo::Result<std::vector<float>> end_and_take();
  void close_stream();  // the current stream, on a thread of its own

  std::shared_ptr<talvo_platform::AudioHost> host_;  // null: the system's, looked up on start
  Clock clock_;
  std::shared_ptr<State> state_;
  // The current session's stream. A finished one is closed on a thread of its own (closing waits
  // for a source that has stalled), so no call of the recorder waits for a close (a start gives
  // one that is ending at most a tenth of a second).
  std::unique_ptr<talvo_platform::InputStream> stream_;
  std::chrono::steady_clock::time_point stream_opened_;  // by clock_
  std::shared_ptr<std::atomic<bool>> stream_delivered_;
};

// A recorder behind a process-wide lock. The lock is held for the whole of each call, the stops'
// 50 ms wait included. A holder that fails (an exception escapes its use) leaves the lock
// unusable: every later use answers kRecorderUnusable. Safe from any thread.
class SharedRecorder {
 public:
  static constexpr const char* kRecorderUnusable =
      "Failed to lock audio recorder: an earlier holder failed while holding it";

  // Runs `use(AudioRecorder&)`, which returns a talvo::Result, with the recorder locked; the
  // recorder is created on first use. Returns what `use` returns, or the unusable error.
  template <class F>
  auto with_locked(F&& use) -> std::invoke_result_t<F, AudioRecorder&>;

  bool poisoned() const;

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::unique_ptr<AudioRecorder> recorder_;
};

extern SharedRecorder AUDIO_RECORDER;

// ---- template body -------------------------------------------------------------------------

template <class F>
auto SharedRecorder::with_locked(F&& use) -> std::invoke_result_t<F, AudioRecorder&> {
  std::lock_guard lock(mutex_);
  if (poisoned_) return talvo::err(kRecorderUnusable);
  try {
    if (!recorder_) recorder_ = std::make_unique<AudioRecorder>();
    return use(*recorder_);
  } catch (const std::exception& e) {
    poisoned_ = true;
    return talvo::err(std::string("Audio recorder failed: ") + e.what());
  } catch (...) {
    poisoned_ = true;
    return talvo::err("Audio recorder failed");
  }
}

}  // namespace talvo_lib::audio
