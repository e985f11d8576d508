// Model files that end the process that loads them never reach the application's own process:
// crafted files (generated models with one field changed) are refused on the dictation and
// rewrite path and on the download path, each with the damaged-file error, and this process goes
// on; the intact models still load. The trial's verdict is remembered per file, every way a trial
// can end is told apart, and a library's flood of log lines is capped.
#include "talvo_lib/model_admission.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "model_hub_stand_in.h"
#include "support/data_home.h"
#include "support/generated_models.h"
#include "support/model_variants.h"
#include "support/speech_audio.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/llm/model_manager.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/model_file_check.h"
#include "talvo_lib/transcribe.h"

namespace {

namespace fs = std::filesystem;
namespace admission = talvo_lib::model_admission;
namespace mm = talvo_lib::llm::model_manager;
using namespace std::chrono_literals;
using admission::ModelKind;
using talvo_test::read_file;
using talvo_test::write_file;

constexpr char kSpeechDamaged[] = "Speech model file is damaged: ";
constexpr char kLanguageDamaged[] = "Language model file is damaged: ";

// One data folder and log for the whole process (the logging is installed once); each test
// empties the models folder, so that no verdict or model of another test is found.
class ModelAdmissionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new talvo_test::DataHome();
    ASSERT_TRUE(talvo_lib::logging::init_logging().ok());
  }

  void SetUp() override {
    fs::remove_all(models());
    fs::create_directories(models());
    log_mark_ = log_text().size();
  }

  static fs::path models() { return data_->app_dir() / "models"; }
  static std::string log_text() {
    auto text = talvo_lib::logging::read_recent_logs(1'000'000);
    return text.ok() ? *text : std::string();
  }
  std::string new_log() const { return log_text().substr(log_mark_); }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }
  static void expect_refused(const talvo::Status& result, const std::string& prefix) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
  }

  static inline talvo_test::DataHome* data_ = nullptr;  // kept: the log file stays in use
  std::size_t log_mark_ = 0;
};

// The speech model is loaded once per process, so the crafted files come first and the intact one
// last; each refusal leaves nothing loaded and the next transcription loads afresh.
TEST_F(ModelAdmissionTest, CraftedSpeechModelsAreRefusedBeforeThisProcessLoadsThem) {
  const fs::path target = models() / "whisper-base.bin";
  talvo_test::write_speech_model(target);
  const std::string intact = read_file(target);
  const std::vector<float> second_of_speech(16000, 0.1f);
  for (const auto& variant : talvo_test::speech_model_variants()) {
    SCOPED_TRACE(variant.name);
    write_file(target, variant.make(intact));
    auto result = talvo_lib::transcribe::transcribe_audio(second_of_speech, 16000, "en");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(kSpeechDamaged, 0), 0u) << result.error();
  }
  write_file(target, intact);
  auto result = talvo_lib::transcribe::transcribe_audio(second_of_speech, 16000, "en");
  if (!result.ok()) {
    EXPECT_EQ(result.error(), talvo_lib::transcribe::kNoSpeechDetected);
  }
  EXPECT_EQ(count(new_log(), "Model file check passed"), 1u);
}

TEST_F(ModelAdmissionTest, CraftedLanguageModelsAreRefusedBeforeThisProcessLoadsThem) {
  const std::string intact = talvo_test::generated_language_model(models() / "intact.gguf");
  const fs::path target = models() / "gemma-2-2b.gguf";
  for (const auto& variant : talvo_test::language_model_variants()) {
    SCOPED_TRACE(variant.name);
    const std::string crafted = variant.make(intact);
    write_file(target, crafted);
    expect_refused(talvo_lib::llm::init_llm("gemma-2-2b"), kLanguageDamaged);
    EXPECT_FALSE(talvo_lib::llm::loaded_model_id().has_value());
    // Whether the walk alone finds it, or only the trial in a child process.
    EXPECT_EQ(!talvo_lib::model_file_check::check_gguf_file(target).ok(), variant.walk_refuses);
  }
  // The file the walk accepts ended the trial by a signal, and the log says which.
  EXPECT_NE(new_log().find("end=\"signal 6 (Aborted)\""), std::string::npos) << new_log();
  write_file(target, intact);
  EXPECT_TRUE(talvo_lib::llm::init_llm("gemma-2-2b").ok());
  EXPECT_EQ(talvo_lib::llm::loaded_model_id(), "gemma-2-2b");
  talvo_lib::llm::unload_model();
}

// A download runs the same walk and trial before the file takes the model's name.
TEST_F(ModelAdmissionTest, CraftedModelsAreRefusedOnTheDownloadPath) {
  talvo_test::ModelHubStandIn hub;
  ::setenv("TALVO_MODEL_HUB_URL", hub.address().c_str(), 1);
  ::setenv("TALVO_MODEL_HUB_ANY_SIZE", "1", 1);
  const std::string speech = talvo_test::generated_speech_model(data_->root() / "speech.bin");
  const std::string language = talvo_test::generated_language_model(data_->root() / "language.gguf");
  const struct {
    const char* id;
    const std::string& intact;
    std::vector<talvo_test::ModelVariant> variants;
    const char* prefix;
  } kinds[] = {
      {"whisper-base", speech, talvo_test::speech_model_variants(), kSpeechDamaged},
      {"gemma-2-2b", language, talvo_test::language_model_variants(), kLanguageDamaged},
  };
  for (const auto& kind : kinds) {
    const std::string path = mm::find_model_by_id(kind.id)->url.substr(hub.address().size());
    const fs::path file = mm::get_model_path(kind.id)->value();
    for (const auto& variant : kind.variants) {
      SCOPED_TRACE(std::string(kind.id) + ": " + variant.name);
      hub.put(path, {variant.make(kind.intact)});
      auto answer = mm::download_model(nullptr, kind.id);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().rfind(kind.prefix, 0), 0u) << answer.error();
      EXPECT_FALSE(fs::exists(file));
      EXPECT_FALSE(fs::exists(file.string() + ".part"));
    }
    hub.put(path, {kind.intact});
    auto answer = mm::download_model(nullptr, kind.id);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(read_file(file), kind.intact);
  }
  ::unsetenv("TALVO_MODEL_HUB_URL");
  ::unsetenv("TALVO_MODEL_HUB_ANY_SIZE");
}

// The trial runs once per file identity: later admissions of the same file read the verdict; a
// file changed in place (another modification time) is tried again; a refusal is remembered too.
TEST_F(ModelAdmissionTest, TheVerdictIsRememberedPerFile) {
  const fs::path model = models() / "my-model.gguf";
  const std::string intact = talvo_test::generated_language_model(model);
  ASSERT_TRUE(admission::admit(ModelKind::Language, model).ok());
  ASSERT_TRUE(admission::admit(ModelKind::Language, model).ok());
  EXPECT_EQ(count(new_log(), "Checking model file in a separate process"), 1u);
  EXPECT_NE(read_file(models() / "model-checks.json").find("\"admitted\":true"), std::string::npos);

  const std::string crashing = talvo_test::language_model_variants().back().make(intact);
  write_file(model, crashing);
  const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), later, 0), 0);
  auto refused = admission::admit(ModelKind::Language, model);
  expect_refused(refused, kLanguageDamaged);
  auto again = admission::admit(ModelKind::Language, model);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), refused.error());
  EXPECT_EQ(count(new_log(), "Checking model file in a separate process"), 2u);
}

// Stand-ins for the check program show every way a trial can end: only a clean exit admits; a
// failure gives its last line, a signal and a time-out are named in the error and in the log. A
// missing program refuses without remembering anything.
TEST_F(ModelAdmissionTest, EveryWayATrialEndsIsToldApart) {
  const fs::path model = models() / "my-model.gguf";
  talvo_test::generated_language_model(model);
  const fs::path program = data_->root() / "check-program";
  const struct {
    const char* name;
    const char* script;
    bool admitted;
    const char* error;  // after the damaged prefix
    const char* logged;
    std::chrono::milliseconds limit = 120s;
  } cases[] = {
      {"clean exit", "exit 0", true, "", "Model file check passed"},
      {"failure with a reason", "echo noise; echo 'Failed to load model: bad tensor'; exit 1", false,
       "Failed to load model: bad tensor", "end=\"exit status 1\""},
      {"killed by a signal", "echo 'GGML_ASSERT(x) failed' >&2; kill -SEGV $$", false,
       "loading it ends the process (signal 11 (Segmentation fault)): GGML_ASSERT(x) failed",
       "end=\"signal 11 (Segmentation fault)\""},
      {"no end within the time limit", "exec sleep 60", false, "loading it took longer than 2 s", "end=\"time-out after", 2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    admission::set_trial_time_limit(c.limit);
    fs::remove(models() / "model-checks.json");
    write_file(program, std::string("#!/bin/sh\n") + c.script + "\n");
    fs::permissions(program, fs::perms::owner_all);
    ::setenv("TALVO_MODEL_CHECK", program.c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    auto result = admission::admit(ModelKind::Language, model);
    ::unsetenv("TALVO_MODEL_CHECK");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);  // a time-out ends the child, not only the wait
    if (c.admitted) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), std::string(kLanguageDamaged) + c.error);
    }
    EXPECT_NE(new_log().find(c.logged), std::string::npos) << new_log();
  }
  admission::set_trial_time_limit(120s);
  // A time-out is not remembered: a busy machine may have caused it.
  EXPECT_FALSE(fs::exists(models() / "model-checks.json"));

  ::setenv("TALVO_MODEL_CHECK", (data_->root() / "missing").c_str(), 1);
  auto missing = admission::admit(ModelKind::Language, model);
  ::unsetenv("TALVO_MODEL_CHECK");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Cannot check the model file: talvo-model-check not found");
  EXPECT_FALSE(fs::exists(models() / "model-checks.json"));
}

// llama.cpp warns once per empty token text while it reads a vocabulary: a load writes the first
// 20 library lines and then one line with the count of the rest.
TEST_F(ModelAdmissionTest, ALibrarysLogLinesAreCappedPerLoad) {
  const std::string intact = talvo_test::generated_language_model(models() / "intact.gguf");
  write_file(models() / "my-model.gguf", talvo_test::with_token_texts(intact, [](std::vector<std::string>& texts) {
               for (std::size_t i = 300; i < texts.size() - 20; ++i) texts[i].clear();
             }));
  ASSERT_TRUE(talvo_lib::llm::init_llm("my-model").ok());
  talvo_lib::llm::unload_model();
  const std::string log = new_log();
  EXPECT_LE(count(log, "empty token at index"), 20u);
  EXPECT_NE(log.find("Library log lines left out library=\"llama.cpp\""), std::string::npos) << log;
}

}  // namespace
