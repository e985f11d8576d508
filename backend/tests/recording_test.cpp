// The recording commands through the dispatcher, on the shared recorder and the real sound stack:
// speech made by espeak-ng is played into the test sound server's "mic" sink, whose monitor is the
// default input, and comes back through AUDIO_RECORDER in real time. Run under scripts/test-env.sh.
//
// The tests run in the order written: the first one needs a process that has not recorded yet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "talvo_lib/commands.h"
#include "talvo_lib/settings.h"
#include "talvo_lib/transcribe.h"
#include "support/data_home.h"
#include "support/speech_audio.h"

namespace {

namespace fs = std::filesystem;
using talvo::Json;

// The suite's state is static and shared across tests, and the process-wide recorder keeps state
// between them, which makes the tests depend on their order.
class RecordingCommandsTest : public ::testing::Test {
 protected:
  // The DataHome is allocated once, so the speech model, the spoken WAV and one second of silence
  // (44100 zero samples at 44100 Hz) serve every test.
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/test-env.sh (it starts the sound server)";
    data_ = new talvo_test::DataHome();
    talvo_test::write_speech_model(data_->app_dir() / "models" / "whisper-base.bin");
    speech_file_ = data_->root() / "hello.wav";
    talvo_test::write_speech_wav(speech_file_, "Hello world, this is a test.");
    silence_file_ = data_->root() / "silence.wav";
    talvo_test::write_wav(silence_file_, std::vector<float>(44100, 0.0f), 44100);
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }

  // Calls the shared command set with a default context and empty arguments, the same way a
  // front-end command would arrive.
  static talvo_lib::CommandResult invoke(const std::string& name) {
    return talvo_lib::command_set().invoke(talvo_lib::CommandContext{}, name, Json::object());
  }

  // Starts a recording, plays `file` into the microphone and waits for its tail to arrive.
  static void record(const fs::path& file) {
    auto started = invoke("start_recording");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(*started, Json("Recording started"));
    talvo_test::play_into_microphone(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // Reads a little-endian 32-bit value from four JSON byte entries, starting from the highest
  // byte. For example, bytes 68, 172, 0, 0 give 172 * 256 + 68 = 44100.
  static std::uint32_t u32_at(const Json& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(at + i).get<std::uint32_t>();
    return value;
  }

  static inline talvo_test::DataHome* data_ = nullptr;
  static inline fs::path speech_file_;
  static inline fs::path silence_file_;
};

// Must run first: before anything has been recorded, both stop commands fail the same way.
TEST_F(RecordingCommandsTest, StopBeforeAnyRecordingHasNothingToHandOver) {
  for (const char* command : {"stop_recording", "stop_recording_and_transcribe"}) {
    auto stopped = invoke(command);
    ASSERT_FALSE(stopped.ok()) << command;
    EXPECT_EQ(stopped.error(), "No audio data recorded") << command;
  }
}

TEST_F(RecordingCommandsTest, StopAnswersTheWavOfTheSpeech) {
  record(speech_file_);
  auto stopped = invoke("stop_recording");
  ASSERT_TRUE(stopped.ok()) << stopped.error();

  const Json& wav = *stopped;
  ASSERT_TRUE(wav.is_array());
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(std::vector<int>(wav.begin(), wav.begin() + 4), std::vector<int>({82, 73, 70, 70}));  // "RIFF"
  // Offset 24 holds the sample rate and offset 40 the data size, which follow a 44-byte header.
  const std::uint32_t rate = u32_at(wav, 24);
  EXPECT_TRUE(rate == 44100 || rate == 48000) << rate;
  EXPECT_EQ(u32_at(wav, 40), wav.size() - 44);
  // The speech was played in real time: the recording lasts about as long as the file.
  const double seconds = (wav.size() - 44) / 2.0 / rate;
  const double spoken = talvo_test::read_wav(speech_file_).seconds();
  // The bounds allow for latency and for the start and stop around the playback, but catch a
  // recording that is empty or far too long.
  EXPECT_GT(seconds, spoken * 0.6);
  EXPECT_LT(seconds, spoken + 3.0);
}

// The hook counts transcriptions that actually run. HookRemoved clears it on every exit, including
// an assertion that returns early.
TEST_F(RecordingCommandsTest, AStopWithNoRecordingSinceThePreviousStopAnswersNothingAndTranscribesNothing) {
  std::atomic<int> transcriptions{0};
  talvo_lib::transcribe::set_transcription_hook([&] { ++transcriptions; });
  struct HookRemoved {
    ~HookRemoved() { talvo_lib::transcribe::set_transcription_hook(nullptr); }
  } hook_removed;
  // What precedes the stops; each leaves the recorder without a recording of its own.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"stopped once already",
       [] {
         record(speech_file_);
         ASSERT_TRUE(invoke("stop_recording").ok());
       }},
      {"transcribed once already",
       [] {
         record(speech_file_);
         auto answer = invoke("stop_recording_and_transcribe");
         if (!answer.ok()) {
           EXPECT_EQ(answer.error(), "No speech detected");  // random weights may hear nothing
         }
       }},
      {"a start that failed while recording",
       [] {
         record(speech_file_);
         const std::string server = std::getenv("PULSE_SERVER");
         ::setenv("PULSE_SERVER", ("unix:" + (data_->root() / "no-such-server").string()).c_str(), 1);
         auto started = invoke("start_recording");
         ::setenv("PULSE_SERVER", server.c_str(), 1);
         EXPECT_EQ(started.error(), "No input device available");
       }},
  };
  // After each arrangement, both stops must find nothing to hand over, and no transcription may
  // run. The third case shows that a failed start also discards the recording in progress.
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    arrange();
    const int transcribed_before = transcriptions;
    auto transcribed = invoke("stop_recording_and_transcribe");
    auto stopped = invoke("stop_recording");
    EXPECT_EQ(transcribed.ok() ? "answered" : transcribed.error(), "No audio data recorded");
    EXPECT_EQ(transcriptions, transcribed_before) << "nothing is transcribed";
    EXPECT_EQ(stopped.ok() ? "answered" : stopped.error(), "No audio data recorded");
  }
}

// Runs once per language setting. "en" is restored at the end, so later tests do not depend on the
// order of the loop.
TEST_F(RecordingCommandsTest, SpeechIsHandedOverAndTranscribed) {
  for (const char* language : {"en", "es-ES"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(talvo_lib::SELECTED_LANGUAGE.set(language).ok());
    record(speech_file_);
    auto answer = invoke("stop_recording_and_transcribe");
    if (!answer.ok()) {
      EXPECT_EQ(answer.error(), "No speech detected");  // random weights may hear nothing
      continue;
    }
    ASSERT_TRUE(answer->is_object());
    EXPECT_EQ(answer->size(), 2u);
    // The object's first key must be "transcription", with "wav_bytes" second.
    EXPECT_EQ(answer->begin().key(), "transcription") << "then wav_bytes";
    ASSERT_TRUE(answer->at("transcription").is_string());
    EXPECT_FALSE(answer->at("transcription").get<std::string>().empty());
    const Json& wav = answer->at("wav_bytes");
    ASSERT_TRUE(wav.is_array());
    EXPECT_EQ(wav.at(0), 82);
    EXPECT_EQ(u32_at(wav, 40), wav.size() - 44);
  }
  ASSERT_TRUE(talvo_lib::SELECTED_LANGUAGE.set("en").ok());
}

// The hook blocks the transcription inside the model. call_once fulfils `inside` only once, even
// if the hook runs again, and the shared future lets every call wait on the single release.
TEST_F(RecordingCommandsTest, TranscriptionRunsOffTheCallingThreadWithTheRecorderFree) {
  record(speech_file_);
  // The transcription is held inside the speech model until the test lets it go.
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag entered;
  talvo_lib::transcribe::set_transcription_hook([&] {
    std::call_once(entered, [&] { inside.set_value(); });
    released.wait();
  });
  constexpr auto kDeadline = std::chrono::seconds(60);  // generous: a held transcription never ends by itself
  std::promise<talvo_lib::CommandResult> answer;
  // Dispatch runs on its own thread. It must return while the transcription is still held, which
  // shows the work continues on another thread.
  auto dispatched = std::async(std::launch::async, [&] {
    return talvo_lib::command_set().dispatch({}, "stop_recording_and_transcribe", Json::object(),
                                             [&](talvo_lib::CommandResult result) { answer.set_value(std::move(result)); });
  });
  const bool returned = dispatched.wait_for(kDeadline) == std::future_status::ready;
  const bool held = returned && inside.get_future().wait_for(kDeadline) == std::future_status::ready;
  // Meanwhile the recorder serves the main thread's next recording.
  std::future<talvo_lib::CommandResult> started;
  bool started_in_time = false;
  // start_recording runs on another thread with a deadline, so a recorder still held by the
  // transcription fails the test instead of hanging it.
  if (held) {
    started = std::async(std::launch::async, [] { return invoke("start_recording"); });
    started_in_time = started.wait_for(kDeadline) == std::future_status::ready;
  }
  // Releasing before any ASSERT lets the held transcription and the async tasks finish. Otherwise
  // an early return would block in the future's destructor.
  release.set_value();
  auto transcribed = answer.get_future();
  const bool answered = transcribed.wait_for(kDeadline) == std::future_status::ready;
  // The hook is cleared and the new recording stopped, so later tests find an idle recorder.
  talvo_lib::transcribe::set_transcription_hook(nullptr);
  (void)invoke("stop_recording");

  ASSERT_TRUE(returned) << "the call waited for the transcription";
  ASSERT_TRUE(held);
  ASSERT_TRUE(started_in_time) << "start_recording waited for the transcription";
  auto start_answer = started.get();
  ASSERT_TRUE(start_answer.ok()) << start_answer.error();
  EXPECT_EQ(*start_answer, Json("Recording started"));
  ASSERT_TRUE(answered);
  auto result = transcribed.get();
  if (result.ok()) {
    EXPECT_TRUE(result->contains("transcription"));
  } else {
    EXPECT_EQ(result.error(), "No speech detected");  // random weights may hear nothing
  }
}

// The silent second reaches the recorder but is rejected for its level before any speech is looked
// for.
TEST_F(RecordingCommandsTest, SilenceIsTooQuiet) {
  record(silence_file_);
  auto answer = invoke("stop_recording_and_transcribe");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Audio is too quiet - please speak louder or check your microphone");
}

// The first recording is already handed over by its stop. The start that fails without a server
// then leaves nothing, so the next stop has no audio.
TEST_F(RecordingCommandsTest, WithoutAnInputDeviceStartFailsAndTheEarlierRecordingIsGone) {
  record(speech_file_);
  ASSERT_TRUE(invoke("stop_recording").ok());

  const std::string server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + (data_->root() / "no-such-server").string()).c_str(), 1);
  auto started = invoke("start_recording");
  auto stopped = invoke("stop_recording");
  ::setenv("PULSE_SERVER", server.c_str(), 1);

  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No input device available");
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "No audio data recorded");
}

}  // namespace
