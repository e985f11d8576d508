// The recorder on a stand-in device whose blocks the test delivers by hand: sessions, sample
// conversions and down-mix, failures of start, the hand-over checks, the level and the WAV bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <talvo_platform/audio_input.h>

#include "talvo_lib/audio.h"

namespace {

using talvo_lib::audio::AudioRecorder;
using talvo_platform::SampleFormat;

// A device scripted by the test. Every built stream's callbacks are kept, so the test can deliver
// blocks as the sound system would, also through streams of finished sessions.
// Holds up the close of a stream, as a source that has stalled does: closing waits for a read
// that ends only when the source delivers again.
class Stall {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return over_; });
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    ended_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
};

struct Script {
  bool has_device = true;
  bool name_fails = false;
  std::string config_error;
  talvo_platform::InputConfig config{1, 10, SampleFormat::F32};
  std::string build_error;
  std::string play_error;
  std::shared_ptr<Stall> closing_stall;  // streams built meanwhile close only when it ends

  std::vector<talvo_platform::InputDataCallback> data_callbacks;
  std::vector<talvo_platform::StreamErrorCallback> error_callbacks;
  int streams_built = 0;
  // Built streams not yet closed. Shared with the streams: the recorder closes them on threads of
  // their own, which may end after the test.
  std::shared_ptr<std::atomic<int>> open = std::make_shared<std::atomic<int>>(0);

  // Waits up to a second for `expected` streams to be open (closes finish apart); answers how many are.
  int open_streams_reaching(int expected) const {
    for (int i = 0; i < 200 && *open != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return *open;
  }
};

class FakeStream : public talvo_platform::InputStream {
 public:
  explicit FakeStream(Script& script)
      : play_error_(script.play_error), stall_(script.closing_stall), open_(script.open) {
    ++*open_;
  }
  ~FakeStream() override {
    if (stall_) stall_->wait();
    --*open_;
  }
  talvo::Status play() override {
    if (!play_error_.empty()) return talvo::err(play_error_);
    return {};
  }

 private:
  std::string play_error_;
  std::shared_ptr<Stall> stall_;
  std::shared_ptr<std::atomic<int>> open_;
};

class FakeDevice : public talvo_platform::InputDevice {
 public:
  explicit FakeDevice(Script& script) : script_(script) {}
  talvo::Result<std::string> name() const override {
    if (script_.name_fails) return talvo::err("no name");
    return std::string("Test microphone");
  }
  talvo::Result<talvo_platform::InputConfig> default_input_config() const override {
    if (!script_.config_error.empty()) return talvo::err(script_.config_error);
    return script_.config;
  }
  talvo::Result<std::unique_ptr<talvo_platform::InputStream>> build_input_stream(
      const talvo_platform::StreamConfig& config, SampleFormat format, talvo_platform::InputDataCallback on_data,
      talvo_platform::StreamErrorCallback on_error) override {
    EXPECT_EQ(config.channels, script_.config.channels);
    EXPECT_EQ(config.sample_rate, script_.config.sample_rate);
    EXPECT_EQ(format, script_.config.format);
    if (!script_.build_error.empty()) return talvo::err(script_.build_error);
    ++script_.streams_built;
    script_.data_callbacks.push_back(std::move(on_data));
    script_.error_callbacks.push_back(std::move(on_error));
    return std::unique_ptr<talvo_platform::InputStream>(std::make_unique<FakeStream>(script_));
  }

 private:
  Script& script_;
};

class FakeHost : public talvo_platform::AudioHost {
 public:
  explicit FakeHost(Script& script) : script_(script) {}
  std::unique_ptr<talvo_platform::InputDevice> default_input_device() override {
    if (!script_.has_device) return nullptr;
    return std::make_unique<FakeDevice>(script_);
  }

 private:
  Script& script_;
};

// A stop's error text, or "handed over".
template <class T>
std::string outcome(const talvo::Result<T>& stopped) {
  return stopped.ok() ? "handed over" : stopped.error();
}

class RecorderTest : public ::testing::Test {
 protected:
  template <class Sample>
  void deliver(std::size_t stream, const std::vector<Sample>& block) {
    script.data_callbacks.at(stream)(block.data(), block.size());
  }
  void deliver_latest(const std::vector<float>& block) { deliver(script.data_callbacks.size() - 1, block); }

  // The samples as the hand-over returns them (the stand-in runs at 10 Hz, so one sample is 0.1 s).
  std::vector<float> handed_over() {
    auto taken = recorder.stop_recording_with_samples();
    EXPECT_TRUE(taken.ok()) << taken.error();
    return taken.ok() ? taken->samples : std::vector<float>{};
  }

  Script script;
  // Every reading of the clock is `tick` after the one before: an hour unless a test says
  // otherwise, so that the cap on the samples (rate x time since the start) does not bite.
  std::chrono::steady_clock::time_point now;
  std::chrono::steady_clock::duration tick = std::chrono::hours(1);
  AudioRecorder recorder{std::make_shared<FakeHost>(script), [this] { return now += tick; }};
};

TEST_F(RecorderTest, NewRecorderIsIdleAt44100WithNothingRecorded) {
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_EQ(recorder.sample_rate(), 44100u);
  EXPECT_EQ(recorder.session_id(), 0u);
  EXPECT_EQ(recorder.get_current_level(), 0.0f);
  EXPECT_EQ(script.streams_built, 0);  // no device touched
  auto stopped = recorder.stop_recording();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "No audio data recorded");
}

TEST_F(RecorderTest, StartOpensOneStreamPerSessionAndTakesTheDeviceRate) {
  script.config = {2, 48000, SampleFormat::F32};
  ASSERT_TRUE(recorder.start_recording().ok());
  EXPECT_TRUE(recorder.is_recording());
  EXPECT_EQ(recorder.sample_rate(), 48000u);
  EXPECT_EQ(recorder.session_id(), 1u);
  ASSERT_TRUE(recorder.start_recording().ok());
  ASSERT_TRUE(recorder.start_recording().ok());
  EXPECT_EQ(recorder.session_id(), 3u);
  EXPECT_EQ(script.streams_built, 3);
  EXPECT_EQ(script.open_streams_reaching(1), 1);  // earlier sessions' streams are closed
  (void)recorder.stop_recording();
  EXPECT_EQ(script.open_streams_reaching(0), 0);  // the stop releases the microphone
  EXPECT_FALSE(recorder.is_recording());
}

TEST_F(RecorderTest, BlocksOfAnEarlierSessionAreIgnored) {
  ASSERT_TRUE(recorder.start_recording().ok());
  deliver<float>(0, {0.2f});
  ASSERT_TRUE(recorder.start_recording().ok());  // empties the buffer; session 2
  deliver<float>(0, {0.9f, 0.9f});               // session 1's stream, while the flag is set
  deliver<float>(1, {0.3f});
  EXPECT_EQ(handed_over(), std::vector<float>({0.3f}));
}

TEST_F(RecorderTest, BlocksAfterAStopAreIgnoredAndASecondStopHandsOverNothing) {
  ASSERT_TRUE(recorder.start_recording().ok());
  deliver_latest({0.25f, -0.5f});
  auto first = recorder.stop_recording();
  deliver_latest({0.75f});  // late block of the same session: the flag is down
  auto began = std::chrono::steady_clock::now();
  auto second = recorder.stop_recording();
  auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 44u + 4u);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "No audio data recorded");
  EXPECT_GE(waited, std::chrono::milliseconds(50));  // the second stop waits again
}

TEST_F(RecorderTest, AStopWithNoRecordingSinceThePreviousStopHandsOverNothing) {
  // What precedes a stop that has no recording of its own.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"never started", [] {}},
      {"stopped once already",
       [this] {
         ASSERT_TRUE(recorder.start_recording().ok());
         deliver_latest({0.5f, 0.5f});
         ASSERT_TRUE(recorder.stop_recording().ok());
       }},
      {"handed over with its samples already",
       [this] {
         ASSERT_TRUE(recorder.start_recording().ok());
         deliver_latest({0.5f, 0.5f});
         ASSERT_TRUE(recorder.stop_recording_with_samples().ok());
       }},
      {"rejected as too quiet",
       [this] {
         ASSERT_TRUE(recorder.start_recording().ok());
         deliver_latest({0.0f, 0.0f});
         EXPECT_EQ(recorder.stop_recording_with_samples().error(), talvo_lib::audio::kAudioTooQuiet);
       }},
      {"a failed start while recording",
       [this] {
         ASSERT_TRUE(recorder.start_recording().ok());
         deliver_latest({0.5f, 0.5f});
         script.has_device = false;
         EXPECT_EQ(recorder.start_recording().error(), "No input device available");
       }},
      {"a failed start after a stop",
       [this] {
         ASSERT_TRUE(recorder.start_recording().ok());
         deliver_latest({0.5f, 0.5f});
         ASSERT_TRUE(recorder.stop_recording().ok());
         script.play_error = "refused";
         EXPECT_FALSE(recorder.start_recording().ok());
       }},
      {"the stream failed after the stop",
       [this] {
         ASSERT_TRUE(recorder.start_recording().ok());
         deliver_latest({0.5f, 0.5f});
         ASSERT_TRUE(recorder.stop_recording().ok());
         script.error_callbacks.back()("device unplugged");
       }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    script = Script{};
    arrange();
    EXPECT_EQ(outcome(recorder.stop_recording_with_samples()), "No audio data recorded");
    EXPECT_EQ(outcome(recorder.stop_recording()), "No audio data recorded");
    EXPECT_FALSE(recorder.is_recording());
  }
}

TEST(RecorderRaceTest, ABlockThatLandsAfterTheStopTookTheRecordingIsDropped) {
  // The capture callback reads the clock between its flag check and its append: holding that
  // reading lets the stop run to its end in between, as a preempted audio thread would.
  std::mutex clock_mutex;
  std::condition_variable clock_changed;
  std::chrono::steady_clock::time_point now;
  std::thread::id held_thread;
  bool held = false, released = false;
  auto clock = [&] {
    std::unique_lock lock(clock_mutex);
    if (std::this_thread::get_id() == held_thread) {
      held = true;
      clock_changed.notify_all();
      clock_changed.wait(lock, [&] { return released; });
    }
    return now += std::chrono::hours(1);
  };
  Script script;
  AudioRecorder recorder{std::make_shared<FakeHost>(script), clock};
  ASSERT_TRUE(recorder.start_recording().ok());
  script.data_callbacks.back()(std::vector<float>{0.5f}.data(), 1);

  std::thread late_block([&] {
    {
      std::lock_guard lock(clock_mutex);
      held_thread = std::this_thread::get_id();
    }
    const std::vector<float> block{0.75f, 0.75f};
    script.data_callbacks.back()(block.data(), block.size());
  });
  {
    std::unique_lock lock(clock_mutex);
    clock_changed.wait(lock, [&] { return held; });  // past the flag check, before the append
  }
  auto first = recorder.stop_recording_with_samples();
  {
    std::lock_guard lock(clock_mutex);
    released = true;
  }
  clock_changed.notify_all();
  late_block.join();

  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->samples, std::vector<float>({0.5f}));
  EXPECT_EQ(recorder.sample_count(), 0u);
  EXPECT_EQ(outcome(recorder.stop_recording()), "No audio data recorded");
}

struct ConversionCase {
  const char* name;
  SampleFormat format;
  std::uint16_t channels;
  std::vector<std::uint8_t> raw;  // the block as the device delivers it, in memory order
  std::vector<float> expected;
};

template <class T>
std::vector<std::uint8_t> bytes_of(std::initializer_list<T> values) {
  std::vector<std::uint8_t> raw(values.size() * sizeof(T));
  std::memcpy(raw.data(), std::data(values), raw.size());
  return raw;
}

TEST_F(RecorderTest, ConvertsEachFormatAndMixesDownToMono) {
  const float third = 1.0f / 3.0f;
  const ConversionCase cases[] = {
      {"i16 mono", SampleFormat::I16, 1, bytes_of<std::int16_t>({16384, -32768, 32767, 0}),
       {0.5f, -1.0f, 32767.0f / 32768.0f, 0.0f}},
      {"u16 mono", SampleFormat::U16, 1, bytes_of<std::uint16_t>({0, 32768, 49152}), {-1.0f, 0.0f, 0.5f}},
      {"f32 mono, no clamping", SampleFormat::F32, 1, bytes_of<float>({1.5f, -2.0f}), {1.5f, -2.0f}},
      {"f32 stereo", SampleFormat::F32, 2, bytes_of<float>({0.5f, -0.5f, 1.0f, 0.0f}), {0.0f, 0.5f}},
      {"f32 three channels, short last frame", SampleFormat::F32, 3, bytes_of<float>({0.3f, 0.3f, 0.3f, 0.6f}),
       {(0.3f + 0.3f + 0.3f) / 3.0f, 0.6f * third}},
      {"i16 stereo", SampleFormat::I16, 2, bytes_of<std::int16_t>({16384, 16384, -16384, 0}), {0.5f, -0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script.config = {c.channels, 10, c.format};
    ASSERT_TRUE(recorder.start_recording().ok());
    const std::size_t width = c.format == SampleFormat::F32 ? 4 : 2;
    script.data_callbacks.back()(c.raw.data(), c.raw.size() / width);
    auto samples = handed_over();
    ASSERT_EQ(samples.size(), c.expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_FLOAT_EQ(samples[i], c.expected[i]) << "sample " << i;
  }
}

TEST_F(RecorderTest, AStreamFailureEndsTheCaptureAndTheStopNamesTheDevice) {
  ASSERT_TRUE(recorder.start_recording().ok());
  deliver_latest({0.5f});
  script.error_callbacks.back()("device unplugged");
  deliver_latest({0.5f, 0.5f});  // the last buffer again: not audio any more
  EXPECT_EQ(recorder.sample_count(), 1u);
  const std::string lost = "The input device \"Test microphone\" was lost during the recording";
  EXPECT_EQ(recorder.stop_recording_with_samples().error(), lost);
  EXPECT_EQ(recorder.stop_recording().error(), "No audio data recorded") << "reported once, by its own stop";
  EXPECT_EQ(script.open_streams_reaching(0), 0) << "the failed stream is closed";

  // The next start opens the device afresh; a late failure of the earlier stream does not touch it.
  ASSERT_TRUE(recorder.start_recording().ok());
  script.error_callbacks.front()("device unplugged");
  deliver_latest({0.5f});
  EXPECT_EQ(handed_over().size(), 1u);
}

TEST_F(RecorderTest, AStalledStreamHoldsUpNoStopAndNoStartOpensAnotherUntilItHasClosed) {
  auto stall = std::make_shared<Stall>();
  script.closing_stall = stall;
  ASSERT_TRUE(recorder.start_recording().ok());
  script.closing_stall = nullptr;
  // Should a call wait for the close after all, the stall ends after ten seconds.
  std::promise<void> checked;
  std::thread end_stall([stall, done = checked.get_future()] {
    done.wait_for(std::chrono::seconds(10));
    stall->end();
  });

  const auto stop_began = std::chrono::steady_clock::now();
  auto stopped = recorder.stop_recording_with_samples();
  // Presses meanwhile, and a probe's recorder of its own: each answers without opening a stream.
  AudioRecorder probe{std::make_shared<FakeHost>(script)};
  std::vector<std::string> answers;
  for (AudioRecorder* starting : {&recorder, &recorder, &recorder, &probe}) {
    auto started = starting->start_recording();
    answers.push_back(started ? "started" : started.error());
  }
  const auto taken = std::chrono::steady_clock::now() - stop_began;
  const int built_meanwhile = script.streams_built;
  const bool recording_meanwhile = recorder.is_recording();
  checked.set_value();
  end_stall.join();

  EXPECT_LT(taken, std::chrono::seconds(5)) << "well below the stall's ten seconds";
  EXPECT_EQ(stopped.error(), "No audio data recorded");
  EXPECT_EQ(built_meanwhile, 1) << "no stream opened beside the stalled one";
  EXPECT_EQ(answers, std::vector<std::string>(4, talvo_lib::audio::kMicrophoneNotResponding));
  EXPECT_FALSE(recording_meanwhile);

  // Once its close has ended, a start opens the microphone again.
  EXPECT_EQ(script.open_streams_reaching(0), 0);
  ASSERT_TRUE(recorder.start_recording().ok());
  deliver_latest({0.5f});
  EXPECT_EQ(handed_over().size(), 1u);
  EXPECT_EQ(script.open_streams_reaching(0), 0);
}

TEST_F(RecorderTest, ClosesThatHaveNotStalledHoldUpNoStartUntilEightOverlap) {
  // Streams that delivered, each still closing (as a fresh stream's close waits for its first
  // block): quick taps must not be refused for them, but they may not pile up without bound.
  auto stall = std::make_shared<Stall>();
  std::vector<std::string> answers;
  for (int tap = 0; tap < 9; ++tap) {
    script.closing_stall = stall;
    auto started = recorder.start_recording();
    answers.push_back(started ? "started" : started.error());
    if (started) deliver_latest({0.5f});
    (void)recorder.stop_recording();
  }
  script.closing_stall = nullptr;
  const int built_meanwhile = script.streams_built;
  stall->end();

  std::vector<std::string> expected(8, "started");
  expected.push_back(talvo_lib::audio::kMicrophoneNotResponding);
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(built_meanwhile, 8);
  EXPECT_EQ(script.open_streams_reaching(0), 0);
  EXPECT_TRUE(recorder.start_recording().ok()) << "the closes have ended";
}

TEST_F(RecorderTest, NeverHoldsMoreThanTheDeviceCouldProduceSinceTheStart) {
  tick = {};  // the clock moves only when the test moves it
  ASSERT_TRUE(recorder.start_recording().ok());  // 10 samples a second
  const std::vector<float> block(5, 0.5f);
  for (int i = 0; i < 100; ++i) deliver_latest(block);  // a stale buffer delivered over and over
  EXPECT_EQ(recorder.sample_count(), 5u) << "nothing was producible yet: one block";
  now += std::chrono::seconds(2);
  for (int i = 0; i < 100; ++i) deliver_latest(block);
  EXPECT_EQ(recorder.sample_count(), 25u) << "20 producible, plus one block";
  EXPECT_EQ(handed_over().size(), 25u);
}

struct StartFailure {
  const char* name;
  void (*arrange)(Script&);
  const char* error;
  bool rate_stored;
};

TEST_F(RecorderTest, FailedStartsEmptyTheBufferAndSayWhy) {
  const StartFailure failures[] = {
      {"no device", [](Script& s) { s.has_device = false; }, "No input device available", false},
      {"config unreadable", [](Script& s) { s.config_error = "busy"; }, "Failed to get default input config: busy",
       false},
      {"32-bit integer device", [](Script& s) { s.config.format = SampleFormat::I32; }, "Unsupported sample format",
       true},
      {"build fails", [](Script& s) { s.build_error = "no such port"; }, "Failed to build input stream: no such port",
       true},
      {"play fails", [](Script& s) { s.play_error = "refused"; }, "Failed to play stream: refused", true},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    Script fresh;
    script = fresh;  // a working device, recording one sample when the start fails
    ASSERT_TRUE(recorder.start_recording().ok());
    deliver_latest({0.5f});
    const std::uint64_t session = recorder.session_id();

    failure.arrange(script);
    script.config.sample_rate = 22050;
    auto started = recorder.start_recording();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), failure.error);
    EXPECT_EQ(recorder.session_id(), session + 1);
    EXPECT_EQ(recorder.sample_rate(), failure.rate_stored ? 22050u : 10u);
    EXPECT_EQ(script.open_streams_reaching(0), 0);
    auto stopped = recorder.stop_recording_with_samples();  // the earlier recording is gone
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "No audio data recorded");
  }
}

TEST_F(RecorderTest, DeviceWithoutANameStillRecords) {
  script.name_fails = true;
  ASSERT_TRUE(recorder.start_recording().ok());
  deliver_latest({0.5f});
  EXPECT_EQ(handed_over().size(), 1u);
}

struct HandOverCase {
  const char* name;
  std::uint32_t rate;
  std::size_t count;
  float value;
  const char* error;  // null: handed over
};

TEST_F(RecorderTest, HandOverRejectsEmptyThenQuietThenShort) {
  const HandOverCase cases[] = {
      {"4409 samples at 44.1 kHz", 44100, 4409, 0.5f, "Recording too short - please hold the hotkey longer while speaking"},
      {"4410 samples at 44.1 kHz", 44100, 4410, 0.5f, nullptr},
      {"peak exactly 0.001", 44100, 44100, 0.001f, nullptr},
      {"peak 0.000999", 44100, 44100, 0.000999f, "Audio is too quiet - please speak louder or check your microphone"},
      {"one second of silence", 44100, 44100, 0.0f, "Audio is too quiet - please speak louder or check your microphone"},
      {"short and silent", 44100, 100, 0.0f, "Audio is too quiet - please speak louder or check your microphone"},
      {"negative peak counts", 16000, 16000, -0.002f, nullptr},
      {"nothing captured", 44100, 0, 0.5f, "No audio data recorded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script.config = {1, c.rate, SampleFormat::F32};
    ASSERT_TRUE(recorder.start_recording().ok());
    const std::vector<float> block(c.count, c.value);
    if (!block.empty()) deliver_latest(block);
    auto taken = recorder.stop_recording_with_samples();
    EXPECT_FALSE(recorder.is_recording());
    if (c.error) {
      ASSERT_FALSE(taken.ok());
      EXPECT_EQ(taken.error(), c.error);
      continue;
    }
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(taken->samples, block);
    EXPECT_EQ(taken->sample_rate, c.rate);
    EXPECT_EQ(taken->wav_bytes.size(), 44 + 2 * c.count);
  }
}

TEST_F(RecorderTest, LevelIsTheScaledRootMeanSquareOfTheLast512Samples) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float expected;
  };
  std::vector<float> loud_then_quiet(1000, 1.0f);
  loud_then_quiet.insert(loud_then_quiet.end(), 512, 0.0f);
  const Case cases[] = {
      {"100 samples of 0.05", std::vector<float>(100, 0.05f), 0.6f},
      {"512 samples of 0.1, capped", std::vector<float>(512, 0.1f), 1.0f},
      {"only the last 512 count", loud_then_quiet, 0.0f},
      {"mixed signs", {0.02f, -0.02f, 0.02f, -0.02f}, 0.24f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(recorder.start_recording().ok());
    deliver_latest(c.samples);
    EXPECT_NEAR(recorder.get_current_level(), c.expected, 1e-5);
    (void)recorder.stop_recording();
    EXPECT_EQ(recorder.get_current_level(), 0.0f);  // the stop took the samples
  }
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST_F(RecorderTest, WavHasTheCanonicalHeaderAtTheRecordersRate) {
  script.config = {1, 48000, SampleFormat::F32};
  ASSERT_TRUE(recorder.start_recording().ok());  // takes the device's rate
  const std::vector<float> samples(48000, 0.25f);
  auto wav = recorder.samples_to_wav(samples);
  ASSERT_TRUE(wav.ok());
  const auto& bytes = *wav;
  ASSERT_EQ(bytes.size(), 44u + 96000u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 36u + 96000u);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(u16_at(bytes, 20), 1u);
  EXPECT_EQ(u16_at(bytes, 22), 1u);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  EXPECT_EQ(u32_at(bytes, 28), 96000u);
  EXPECT_EQ(u16_at(bytes, 32), 2u);
  EXPECT_EQ(u16_at(bytes, 34), 16u);
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(u32_at(bytes, 40), 96000u);
}

TEST_F(RecorderTest, WavSamplesAreScaledBy32767TruncatedAndSaturated) {
  const std::pair<float, std::int16_t> cases[] = {
      {0.5f, 16383},   {-0.5f, -16383}, {1.0f, 32767},   {-1.0f, -32767}, {2.0f, 32767},
      {-2.0f, -32768}, {0.0f, 0},       {-1.00004f, -32768}, {1e-5f, 0},
  };
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.first);
  auto wav = recorder.samples_to_wav(samples);
  ASSERT_TRUE(wav.ok());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wav, 44 + 2 * i)), cases[i].second) << "sample " << samples[i];
  }
}

TEST(SharedRecorderTest, AFailedHolderLeavesTheLockUnusable) {
  talvo_lib::audio::SharedRecorder shared;
  auto level = shared.with_locked([](AudioRecorder& r) -> talvo::Result<float> { return r.get_current_level(); });
  ASSERT_TRUE(level.ok());
  EXPECT_FALSE(shared.poisoned());

  auto failed = shared.with_locked([](AudioRecorder&) -> talvo::Status { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(shared.poisoned());

  auto later = shared.with_locked([](AudioRecorder& r) -> talvo::Result<bool> { return r.is_recording(); });
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), talvo_lib::audio::SharedRecorder::kRecorderUnusable);
}

}  // namespace
