// Speech recognition: the 16 kHz conversion, the text clean-up and the language settings; the
// model search and the load's failures; then, with a random-weight model, the one-time load
// (also when two transcriptions start together) and the full path on spoken text.
//
// The suites run in the order written: the ones that must see no model loaded come first,
// because a loaded model stays for the life of the process.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "talvo_lib/logging.h"
#include "support/data_home.h"
#include "support/speech_audio.h"
#include "support/started_threads.h"
#include "talvo_lib/transcribe.h"

namespace {

namespace fs = std::filesystem;
using namespace talvo_lib::transcribe;

// ---- conversion to 16 kHz ----------------------------------------------------------------------

std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
  return samples;
}

TEST(ResampleTest, At48kHzTakesEveryThirdSample) {
  const auto input = ramp(48001);
  const auto output = resample_to_16k(input, 48000);
  ASSERT_EQ(output.size(), 16000u);  // whole part of 48001 / 3
  for (std::size_t i = 0; i < output.size(); ++i) ASSERT_EQ(output[i], input[3 * i]) << i;
}

TEST(ResampleTest, At16kHzCopies) {
  const auto input = ramp(1234);
  EXPECT_EQ(resample_to_16k(input, 16000), input);
}

TEST(ResampleTest, At8kHzInterpolatesBetweenNeighboursAndHoldsTheLastSample) {
  const std::vector<float> input = {0.0f, 1.0f, -1.0f, 0.5f};
  const auto output = resample_to_16k(input, 8000);
  EXPECT_EQ(output, std::vector<float>({0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -0.25f, 0.5f, 0.5f}));
}

TEST(ResampleTest, At44100HzKeepsTheLength) {
  const auto output = resample_to_16k(ramp(44100 * 2), 44100);
  EXPECT_EQ(output.size(), 32000u);
}

TEST(ResampleTest, NothingToConvertGivesNothing) {
  EXPECT_TRUE(resample_to_16k({}, 44100).empty());
  EXPECT_TRUE(resample_to_16k(ramp(100), 0).empty());  // a rate of 0 must not divide by zero
}

// ---- text clean-up -------------------------------------------------------------------------

TEST(CleanTranscriptTest, RemovesNoiseTagsAndCollapsesWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello [Music] world", "Hello world"},
      {"ab[noise]cd", "abcd"},
      {" Hello,  world. ", "Hello, world."},  // two segments joined with their spaces
      {"[BLANK_AUDIO]", ""},
      {"[Blank Audio] [BLANK AUDIO] [blank_audio] [Silence]", ""},
      {"[MUSIC] (music)", "[MUSIC] (music)"},  // other spellings stay
      {"line\none\ttab\r\n end", "line one tab end"},
      {"no\u00a0break\u3000ideographic\u2003em", "no break ideographic em"},
      {"[Mu[Music]sic]", "[Music]"},  // one pass per tag
      {"[Applause][applause][Laughter][laughter][Noise]ok", "ok"},
      {"  caf\u00e9  ", "caf\u00e9"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(clean_transcript(raw), expected) << raw;
}

TEST(LanguageSettingTest, SpanishCodesGetTheSpanishPromptAndEsEsIsSentAsEs) {
  struct Case {
    std::string code, language;
    bool spanish;
  };
  const Case cases[] = {{"es-ES", "es", true}, {"es", "es", true}, {"en", "en", false},
                        {"fr", "fr", false},   {"", "", false},     {"ES", "ES", false}};
  for (const auto& c : cases) {
    const auto setting = language_setting(c.code);
    EXPECT_EQ(setting.language, c.language) << c.code;
    EXPECT_EQ(setting.initial_prompt.rfind(c.spanish ? "La siguiente" : "The following", 0), 0u) << c.code;
    EXPECT_EQ(setting.initial_prompt.size(), c.spanish ? 161u : 160u) << c.code;
  }
}

// ---- search and failed loads ---------------------------------------------------------------

// A fresh application data folder and a fresh working directory, so that only what a test puts
// there can be found.
class ModelSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_cwd_ = fs::current_path();
    fs::create_directories(data.root() / "cwd");
    fs::current_path(data.root() / "cwd");
  }
  void TearDown() override { fs::current_path(previous_cwd_); }

  fs::path models() const { return data.app_dir() / "models"; }
  static void write_bytes(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  talvo_test::DataHome data;

 private:
  fs::path previous_cwd_;
};

TEST_F(ModelSearchTest, NothingFoundListsTheThreeDevelopmentLocations) {
  EXPECT_FALSE(find_whisper_model_path().has_value());
  const std::string expected = std::string("Whisper model not found. Tried:\n") +
                               "  - models/ggml-base.bin\n" + "  - backend/models/ggml-base.bin\n" + "  - " +
                               TALVO_BUILD_BACKEND_DIR + "/models/ggml-base.bin\n" + "\n" +
                               "Please ensure ggml-base.bin is included with the app.";
  auto result = transcribe_audio(std::vector<float>(16000, 0.1f), 16000, "en");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), expected);
}

TEST_F(ModelSearchTest, TheCatalogDownloadComesFirst) {
  write_bytes(models() / "ggml-base.bin", 10);
  EXPECT_EQ(find_whisper_model_path(), models() / "ggml-base.bin");
  write_bytes("models/ggml-base.bin", 10);  // a later candidate changes nothing
  write_bytes(models() / "whisper-base.bin", 10);
  EXPECT_EQ(find_whisper_model_path(), models() / "whisper-base.bin");
}

TEST_F(ModelSearchTest, WithoutAPerUserFolderTheSearchStartsInTheWorkingDirectory) {
  write_bytes(models() / "whisper-base.bin", 10);  // unreachable once the folder is unknown
  write_bytes("models/ggml-base.bin", 10);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  const auto found = find_whisper_model_path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.root().c_str(), 1);
  EXPECT_EQ(found, fs::path("models/ggml-base.bin"));
}

TEST_F(ModelSearchTest, AFolderWithACandidatesNameEndsTheSearchAndFailsTheSizeCheck) {
  fs::create_directories(models() / "whisper-base.bin");
  write_bytes(models() / "ggml-base.bin", 20'000'000);
  EXPECT_EQ(find_whisper_model_path(), models() / "whisper-base.bin");
  auto loaded = init_whisper();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().rfind("Model file too small (", 0), 0u) << loaded.error();
}

TEST_F(ModelSearchTest, SizeCheckDrawsTheLineAtTenMillionBytes) {
  write_bytes(models() / "whisper-base.bin", 9'999'999);
  auto small = init_whisper();
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "Model file too small (9999999 bytes), may be corrupted");

  write_bytes(models() / "whisper-base.bin", 10'000'000);  // passes the size check, then is no model
  auto garbage = transcribe_audio(std::vector<float>(16000, 0.1f), 16000, "en");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "Speech model file is damaged: not a whisper.cpp model (bad magic number)");
}

// A model whose header is intact and whose rest is random bytes made whisper.cpp allocate what its
// length fields said, until the kernel ended the process. The load runs in a child process whose
// address space is limited to 2 GiB and which is ended after 60 s, so that a load without the check
// cannot take the machine's memory: the child writes the load's error to a pipe and exits.
TEST_F(ModelSearchTest, ADamagedModelIsRefusedBeforeWhisperCppAllocatesForIt) {
  const fs::path model = models() / "whisper-base.bin";
  talvo_test::write_speech_model(model);
  std::string bytes = talvo_test::read_file(model);
  std::mt19937 generator(11);
  for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(generator() & 0xff);
  talvo_test::write_file(model, bytes);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{2ull << 30, 2ull << 30};
    setrlimit(RLIMIT_AS, &limit);
    alarm(60);
    const auto loaded = init_whisper();
    const std::string text = loaded.ok() ? "loaded" : loaded.error();
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the load ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(answer.rfind("Speech model file is damaged: ", 0), 0u) << answer;
}

// ---- with a model ----------------------------------------------------------------------------

// One data folder for the rest of the process: it holds the model and the log file that shows
// how often the model was searched for and loaded.
class LoadedModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new talvo_test::DataHome();
    ASSERT_TRUE(talvo_lib::logging::init_logging().ok());
    model_ = data_->app_dir() / "models" / "whisper-base.bin";
    talvo_test::write_speech_model(model_);
    speech_ = talvo_test::speech(data_->root(), "Hello world, this is a short dictation test.");
  }

  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }

  static int log_count(const std::string& message) {
    auto text = talvo_lib::logging::read_recent_logs(std::nullopt);
    EXPECT_TRUE(text.ok());
    int count = 0;
    for (std::size_t at = 0; (at = text->find(message, at)) != std::string::npos; at += message.size()) ++count;
    return count;
  }

  // A transcription either finds text or says that it found none; random weights may do both.
  static void expect_transcribed(const talvo::Result<std::string>& result) {
    if (!result.ok()) {
      EXPECT_EQ(result.error(), kNoSpeechDetected);
      return;
    }
    EXPECT_FALSE(result->empty());
    EXPECT_EQ(result->find('\n'), std::string::npos);
    EXPECT_EQ(clean_transcript(*result), *result);
  }

  static inline talvo_test::DataHome* data_ = nullptr;  // kept: the log file stays in use
  static inline fs::path model_;
  static inline talvo_test::Wav speech_;
};

TEST_F(LoadedModelTest, TheGeneratedModelPassesTheSizeCheck) {
  EXPECT_GE(fs::file_size(model_), 10'000'000u);
  EXPECT_EQ(find_whisper_model_path(), model_);
  EXPECT_GT(speech_.seconds(), 1.0);
}

TEST_F(LoadedModelTest, TwoTranscriptionsStartingTogetherLoadTheModelOnce) {
  ASSERT_EQ(log_count("Loading Whisper model"), 0);
  auto transcribe = [] { return transcribe_audio(speech_.samples, speech_.sample_rate, "en"); };
  auto first = std::async(std::launch::async, transcribe);
  auto second = std::async(std::launch::async, transcribe);
  expect_transcribed(first.get());
  expect_transcribed(second.get());
  EXPECT_EQ(log_count("Loading Whisper model"), 1);
  EXPECT_EQ(log_count("Whisper model loaded successfully"), 1);
  EXPECT_EQ(log_count("Starting Whisper model load in dedicated thread (32MB stack)"), 1);
}

TEST_F(LoadedModelTest, ALaterTranscriptionNeitherSearchesNorLoads) {
  ASSERT_TRUE(init_whisper().ok());
  const int searches = log_count("Found Whisper model");
  const fs::path moved = model_.string() + ".away";
  fs::rename(model_, moved);  // the loaded model no longer needs its file
  auto result = transcribe_audio(speech_.samples, speech_.sample_rate, "es-ES");
  fs::rename(moved, model_);
  expect_transcribed(result);
  EXPECT_EQ(log_count("Found Whisper model"), searches);
  EXPECT_EQ(log_count("Loading Whisper model"), 1);
}

// On a busy machine the worker threads keep pace only at a raised priority (they meet after every
// step); the thread that asked for the transcription is as before afterwards.
TEST_F(LoadedModelTest, TheWorkerThreadsOfATranscriptionRunRaised) {
  if (!talvo_test::priority_can_be_raised()) GTEST_SKIP() << "the priority cannot be raised here";
  const auto started = talvo_test::threads_started_by(
      [] { expect_transcribed(transcribe_audio_on_threads(speech_.samples, speech_.sample_rate, "en", 3)); });
  EXPECT_GE(std::count(started.nice_levels.begin(), started.nice_levels.end(), talvo_platform::kRaisedNiceLevel), 2);
  EXPECT_EQ(started.runner_nice_after, 0);
}

TEST_F(LoadedModelTest, AFailedTranscriptionDoesNotBlockTheNextOne) {
  auto empty = transcribe_audio({}, 44100, "en");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("Transcription failed: ", 0), 0u) << empty.error();
  auto no_rate = transcribe_audio(speech_.samples, 0, "en");
  ASSERT_FALSE(no_rate.ok());
  EXPECT_EQ(no_rate.error().rfind("Transcription failed: ", 0), 0u) << no_rate.error();
  expect_transcribed(transcribe_audio(speech_.samples, speech_.sample_rate, "fr"));
}

}  // namespace
