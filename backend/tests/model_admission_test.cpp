// Model files that end the process that loads them never reach the application's own process:
// crafted files (generated models with one field changed) are refused on the dictation and
// rewrite path and on the download path, each with the damaged-file error, and this process goes
// on; the intact models still load. The trial's verdict is remembered per file, every way a trial
// can end is told apart, and a library's flood of log lines is capped.
#include "talvo_lib/model_admission.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>


#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gguf_model_writer.h"
#include "model_hub_stand_in.h"
#include "support/child_process.h"
#include "support/data_home.h"
#include "support/generated_models.h"
#include "support/model_variants.h"
#include "support/speech_audio.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/llm/model_manager.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/model_file_check.h"
#include "talvo_lib/models.h"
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
    data_.emplace();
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

  // To the end of the program, which removes it: the log file stays in use until then.
  static inline std::optional<talvo_test::DataHome> data_;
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

// The trial runs once per file and judge: later admissions of the same file read the verdict. A
// file rewritten in place with its size and times kept (cp -p, rsync --inplace -t) is tried again,
// and so is every file once the check program itself is another.
TEST_F(ModelAdmissionTest, TheVerdictIsRememberedPerFileAndJudge) {
  const fs::path model = models() / "my-model.gguf";
  const std::string intact = talvo_test::generated_language_model(model);
  ASSERT_TRUE(admission::admit(ModelKind::Language, model).ok());
  ASSERT_TRUE(admission::admit(ModelKind::Language, model).ok());
  EXPECT_EQ(count(new_log(), "Checking model file in a separate process"), 1u);
  EXPECT_NE(read_file(models() / "model-checks.json").find("\"admitted\":true"), std::string::npos);

  struct stat before {};
  ASSERT_EQ(::stat(model.c_str(), &before), 0);
  const std::string crashing = talvo_test::language_model_variants().back().make(intact);
  ASSERT_EQ(crashing.size(), intact.size());
  write_file(model, crashing);
  const timespec kept[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), kept, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(model.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  auto refused = admission::admit(ModelKind::Language, model);
  expect_refused(refused, kLanguageDamaged);
  auto again = admission::admit(ModelKind::Language, model);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), refused.error());
  EXPECT_EQ(count(new_log(), "Checking model file in a separate process"), 2u);

  // Another judge: a stand-in program that admits everything tries the refused file again.
  const fs::path program = data_->root() / "check-program";
  write_file(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  talvo_test::ScopedVariable judge("TALVO_MODEL_CHECK", program.string());
  EXPECT_TRUE(admission::admit(ModelKind::Language, model).ok());
  EXPECT_EQ(count(new_log(), "Checking model file in a separate process"), 3u);
}

// Stand-ins for the check program show every way a trial can end. Only a clean exit admits; only
// the file's own faults (the library's refusal with its reason, a fault signal) are remembered as
// refusals; every other end decides nothing: not remembered, not admitted.
TEST_F(ModelAdmissionTest, EveryWayATrialEndsIsToldApart) {
  const fs::path model = models() / "my-model.gguf";
  talvo_test::generated_language_model(model);
  const fs::path program = data_->root() / "check-program";
  const fs::path started = data_->root() / "started", go = data_->root() / "go";
  enum class Verdict { Admitted, Refused, NotChecked };
  struct Case {
    std::string name;
    std::string script;
    Verdict verdict;
    std::string error;  // after the damaged prefix, or the whole text when not checked
    std::chrono::milliseconds limit = 120s;
    bool reaped_elsewhere = false;  // the child's end is taken before the trial can read it
  };
  std::vector<Case> cases = {
      {"clean exit", "exit 0", Verdict::Admitted, ""},
      {"the library's error",
       "echo noise; echo 'Failed to load model: bad tensor'; exit " + std::to_string(admission::kCheckRefused),
       Verdict::Refused, "Failed to load model: bad tensor"},
      {"the address-space limit reached in the inference",
       "echo 'cannot run the trial: the address-space limit was reached'; exit 4", Verdict::NotChecked,
       "Cannot check the model file: the check program ended with exit status 4: cannot run the trial: the "
       "address-space limit was reached"},
      {"exit 1 without a reason", "exit 1", Verdict::NotChecked,
       "Cannot check the model file: the check program ended with exit status 1"},
      {"a library that ends the process itself",
       "echo 'libgomp: Thread creation failed: Resource temporarily unavailable' >&2; exit 1", Verdict::NotChecked,
       "Cannot check the model file: the check program ended with exit status 1: libgomp: Thread creation failed: "
       "Resource temporarily unavailable"},
      {"a wrong command line", "echo usage >&2; exit 2", Verdict::NotChecked,
       "Cannot check the model file: the check program ended with exit status 2: usage"},
      {"threads that cannot start", "echo 'cannot run the trial: Resource temporarily unavailable'; exit 4",
       Verdict::NotChecked,
       "Cannot check the model file: the check program ended with exit status 4: cannot run the trial: Resource "
       "temporarily unavailable"},
      {"a command that cannot run", "exit 126", Verdict::NotChecked,
       "Cannot check the model file: the check program ended with exit status 126"},
      {"a command not found", "exit 127", Verdict::NotChecked,
       "Cannot check the model file: the check program ended with exit status 127"},
      {"killed (out of memory)", "kill -KILL $$", Verdict::NotChecked,
       "Cannot check the model file: the check program ended with signal 9 (Killed)"},
      {"no end within the time limit", "exec sleep 60", Verdict::NotChecked,
       "Cannot check the model file: the check took longer than 2 s", 2s},
      {"an end reaped by the kernel", "touch '" + started.string() + "'; until [ -e '" + go.string() +
       "' ]; do sleep 0.05; done; exit 0", Verdict::NotChecked,
       "Cannot check the model file: cannot wait for the check program: No child processes", 120s, true},
  };
  for (const auto& [signal, name] : {std::pair{"ABRT", "6 (Aborted)"}, {"SEGV", "11 (Segmentation fault)"},
                                     {"BUS", "7 (Bus error)"}, {"FPE", "8 (Floating point exception)"},
                                     {"ILL", "4 (Illegal instruction)"}}) {
    cases.push_back({std::string("fault signal ") + signal,
                     std::string("echo 'GGML_ASSERT(x) failed' >&2; kill -") + signal + " $$", Verdict::Refused,
                     std::string("loading it ends the process (signal ") + name + "): GGML_ASSERT(x) failed"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admission::set_trial_time_limit(c.limit);
    fs::remove(models() / "model-checks.json");
    write_file(program, "#!/bin/sh\n" + c.script + "\n");
    fs::permissions(program, fs::perms::owner_all);
    talvo_test::ScopedVariable judge("TALVO_MODEL_CHECK", program.string());
    std::thread meanwhile;
    if (c.reaped_elsewhere) {
      // Once the trial runs, SIGCHLD is ignored (as another part of the process might do): the
      // kernel then reaps the trial when it ends, and its end is lost.
      fs::remove(started);
      fs::remove(go);
      meanwhile = std::thread([&] {
        for (const auto until = std::chrono::steady_clock::now() + 60s;
             !fs::exists(started) && std::chrono::steady_clock::now() < until;) {
          std::this_thread::sleep_for(10ms);
        }
        ::signal(SIGCHLD, SIG_IGN);
        write_file(go, "");
      });
    }
    auto result = admission::admit(ModelKind::Language, model);
    if (meanwhile.joinable()) {
      meanwhile.join();
      ::signal(SIGCHLD, SIG_DFL);
    }
    const bool remembered = fs::exists(models() / "model-checks.json");
    switch (c.verdict) {
      case Verdict::Admitted:
        EXPECT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(remembered);
        break;
      case Verdict::Refused:
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), kLanguageDamaged + c.error);
        EXPECT_EQ(admission::remembered_refusal(ModelKind::Language, model), result.error());
        break;
      case Verdict::NotChecked:
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(remembered);
        break;
    }
  }
  admission::set_trial_time_limit(120s);
  fs::remove(models() / "model-checks.json");

  // A program that does not exist, and one that cannot be started.
  for (const auto& [name, cause] : {std::pair{"missing", "talvo-model-check not found"},
                                    {"no-interpreter", "cannot start the check program: No such file or directory"}}) {
    SCOPED_TRACE(name);
    write_file(data_->root() / "no-interpreter", "#!/nonexistent/shell\nexit 0\n");
    fs::permissions(data_->root() / "no-interpreter", fs::perms::owner_all);
    talvo_test::ScopedVariable judge("TALVO_MODEL_CHECK", (data_->root() / name).string());
    auto result = admission::admit(ModelKind::Language, model);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::string(admission::kCannotCheck) + cause);
    EXPECT_FALSE(fs::exists(models() / "model-checks.json"));
  }
}

// The real check program blames the machine, not the file, for what the machine cannot give the
// trial: the backend's threads (their stacks, here asked larger than the trial's address space) or
// the memory of a context (a language model whose key/value cache at the application's context
// size is 4 GiB, while its file is 33 MB). The trial decides nothing, nothing is remembered, and
// a download is kept; once the machine can, the same file is admitted.
TEST_F(ModelAdmissionTest, WhatTheMachineCannotGiveTheTrialDecidesNothing) {
  const std::string speech = talvo_test::generated_speech_model(data_->root() / "speech.bin");
  const std::string language = talvo_test::generated_language_model(data_->root() / "language.gguf");
  talvo_tools::GgufModelSpec wide_cache;
  wide_cache.n_embd = 8;
  wide_cache.n_head = wide_cache.n_head_kv = 1;
  wide_cache.head_dim = 32768;
  wide_cache.n_ff = 8;
  wide_cache.n_layer = 8;
  wide_cache.plant_reply = false;  // too narrow for the planted answer
  ASSERT_TRUE(talvo_tools::write_gguf_model(data_->root() / "wide-cache.gguf", wide_cache).ok());
  const std::string wide_cache_model = read_file(data_->root() / "wide-cache.gguf");
  const struct {
    const char* name;
    ModelKind kind;
    const char* id;
    const std::string& bytes;
    std::optional<std::string> omp_stack;
    const char* cause;
  } cases[] = {
      {"speech: the backend's threads cannot start", ModelKind::Speech, "whisper-base", speech, "4G",
       "exit status 1: libgomp: Thread creation failed: "},
      {"language: the backend's threads cannot start", ModelKind::Language, "gemma-2-2b", language, "4G",
       "exit status 1: libgomp: Thread creation failed: "},
      {"language: a context beyond the address-space limit", ModelKind::Language, "gemma-2-2b", wide_cache_model,
       std::nullopt, "exit status 4: cannot run the trial: Failed to create context: "},
  };
  talvo_test::ModelHubStandIn hub;
  talvo_test::ScopedVariable hub_address("TALVO_MODEL_HUB_URL", hub.address());
  talvo_test::ScopedVariable any_size("TALVO_MODEL_HUB_ANY_SIZE", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(models() / "model-checks.json");
    const fs::path file = mm::get_model_path(c.id)->value();
    fs::remove(file);
    hub.put(mm::find_model_by_id(c.id)->url.substr(hub.address().size()), {c.bytes});
    const std::size_t kept = count(new_log(), "Downloaded model file not checked yet");
    {
      talvo_test::ScopedVariable omp_stack("OMP_STACKSIZE", c.omp_stack);
      auto answer = mm::download_model(nullptr, c.id);
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(read_file(file), c.bytes);
      EXPECT_EQ(count(new_log(), "Downloaded model file not checked yet"), kept + 1);
      const admission::Decision decision = admission::decide(c.kind, file);
      EXPECT_EQ(decision.outcome, admission::Decision::Outcome::Undecided) << decision.error;
      EXPECT_EQ(decision.error.rfind(admission::kCannotCheck, 0), 0u) << decision.error;
      EXPECT_NE(decision.error.find(c.cause), std::string::npos) << decision.error;
      EXPECT_FALSE(fs::exists(models() / "model-checks.json"));
      EXPECT_EQ(admission::remembered_refusal(c.kind, file), std::nullopt);
    }
    if (c.omp_stack) {
      EXPECT_TRUE(admission::admit(c.kind, file).ok());
    }
  }
}

// A launcher may leave signals ignored, and that survives exec: with SIGCHLD ignored the kernel
// would reap the trial, with SIGABRT ignored a stand-in's abort would not end it. Neither may turn
// the fault into a pass.
TEST_F(ModelAdmissionTest, InheritedSignalDispositionsDoNotHideAFault) {
  const fs::path model = models() / "my-model.gguf";
  talvo_test::generated_language_model(model);
  const fs::path program = data_->root() / "check-program";
  write_file(program, "#!/bin/sh\nkill -ABRT $$\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  talvo_test::ScopedVariable judge("TALVO_MODEL_CHECK", program.string());
  struct sigaction ignore {}, old_child {}, old_abort {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old_child);
  ::sigaction(SIGABRT, &ignore, &old_abort);
  auto result = admission::admit(ModelKind::Language, model);
  ::sigaction(SIGCHLD, &old_child, nullptr);
  ::sigaction(SIGABRT, &old_abort, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::string(kLanguageDamaged) + "loading it ends the process (signal 6 (Aborted))");
}

// Whatever lies at the verdicts file's place (a wrong shape, a FIFO, a link to an endless device,
// a large file) counts as no verdict: the check neither fails nor waits, the trial runs, and the
// file is replaced whole by one that holds the new verdict.
TEST_F(ModelAdmissionTest, AVerdictsFileOfAnyShapeCountsAsNone) {
  const fs::path model = models() / "my-model.gguf";
  talvo_test::generated_language_model(model);
  const fs::path program = data_->root() / "check-program";
  write_file(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  talvo_test::ScopedVariable judge("TALVO_MODEL_CHECK", program.string());
  const fs::path checks = models() / "model-checks.json";
  struct stat file {};
  ASSERT_EQ(::stat(model.c_str(), &file), 0);
  // An entry for this very file, well-formed but for one field.
  auto entry_with = [&](const std::string& key, const talvo::Json& value) {
    talvo::Json entry = {{"kind", "language"}, {"device", static_cast<std::uint64_t>(file.st_dev)},
                         {"inode", static_cast<std::uint64_t>(file.st_ino)},
                         {"size", static_cast<std::uint64_t>(file.st_size)}, {"modified_ns", 0}, {"changed_ns", 0},
                         {"judge", "x"}, {"admitted", true}, {"reason", ""}};
    entry[key] = value;
    return entry;
  };
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"an older format with a field of the wrong type",
       [&] { write_file(checks, talvo::Json{{"format", 1}, {"files", {entry_with("device", "oops")}}}.dump()); }},
      {"an entry with a field of the wrong type",
       [&] { write_file(checks, talvo::Json{{"format", 2}, {"files", {entry_with("admitted", "yes")}}}.dump()); }},
      {"an entry without a field",
       [&] {
         talvo::Json entry = entry_with("reason", "");
         entry.erase("judge");
         write_file(checks, talvo::Json{{"format", 2}, {"files", {entry}}}.dump());
       }},
      {"files that are not a list", [&] { write_file(checks, R"({"format":2,"files":{"a":1}})"); }},
      {"not JSON", [&] { write_file(checks, "{\"format\":2,\"files\":[{"); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(checks.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", checks); }},
      {"a large file", [&] { write_file(checks, R"({"format":2,"files":[)" + std::string(8 << 20, ' ') + "]}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(checks);
    c.make();
    const std::size_t trials = count(new_log(), "Checking model file in a separate process");
    EXPECT_FALSE(admission::remembered_refusal(ModelKind::Language, model).has_value());
    auto result = admission::admit(ModelKind::Language, model);
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(count(new_log(), "Checking model file in a separate process"), trials + 1);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(checks)));
    const talvo::Json stored = talvo::Json::parse(read_file(checks), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << read_file(checks).substr(0, 200);
    EXPECT_EQ(stored["files"].size(), 1u);
    // And it is read back: the same file is not tried again.
    EXPECT_TRUE(admission::admit(ModelKind::Language, model).ok());
    EXPECT_EQ(count(new_log(), "Checking model file in a separate process"), trials + 1);
  }
}

// The check program ends with the application (also when that is killed during a slow trial) and
// on its own time limit, and does not start a trial for a parent that is already gone. The slow
// trial: a FIFO as the speech model, which the program's reader waits on.
TEST_F(ModelAdmissionTest, TheCheckProgramEndsWithItsParentAndOnItsOwnTime) {
  const char* check = std::getenv("TALVO_MODEL_CHECK");
  ASSERT_NE(check, nullptr) << "tests name the model check program in TALVO_MODEL_CHECK";
  const fs::path fifo = data_->root() / "slow.bin";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto gone = [](pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
  };
  auto gone_within = [&](pid_t pid, std::chrono::seconds bound) {
    for (const auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
      if (gone(pid)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return gone(pid);
  };
  // The program has the FIFO open: the trial has begun (a writer's open succeeds only then).
  auto reading = [&] {
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) return fd;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  };
  const struct {
    const char* name;
    const char* seconds;
    bool kill_parent;
  } cases[] = {{"the parent is killed", "600", true}, {"the time limit passes", "2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvo_test::ChildProcess parent({"/bin/sh", "-c", "\"$0\" speech \"$1\" 4000000000 \"$2\" $$ & echo $!; wait",
                                     check, fifo.string(), c.seconds});
    ASSERT_TRUE(parent.started());
    const auto line = parent.read_line(30s);
    ASSERT_TRUE(line.has_value());
    const pid_t trial = std::stoi(*line);
    const int writer = reading();
    ASSERT_GE(writer, 0) << "the check program never began its trial";
    EXPECT_FALSE(gone(trial));
    if (c.kill_parent) ::kill(parent.pid(), SIGKILL);
    EXPECT_TRUE(gone_within(trial, 30s));
    ::close(writer);
    if (!gone(trial)) ::kill(trial, SIGKILL);
  }
  const std::string quoted = std::string("'") + check + "'";
  EXPECT_EQ(talvo_test::run_command(quoted + " language /dev/null 1000 600 1 2>&1"),
            "the application that started the check has ended");
}

// A file that its check refused is shown as damaged, with why: not downloaded for the model's
// status and missing for the presence check. A file not checked yet counts as present. Downloading
// it again replaces it, and a download whose check cannot decide keeps the finished file.
TEST_F(ModelAdmissionTest, ARefusedFileShowsAsDamagedUntilItIsDownloadedAgain) {
  talvo_test::ModelHubStandIn hub;
  talvo_test::ScopedVariable hub_address("TALVO_MODEL_HUB_URL", hub.address());
  talvo_test::ScopedVariable any_size("TALVO_MODEL_HUB_ANY_SIZE", "1");
  const fs::path file = mm::get_model_path("gemma-2-2b")->value();
  const std::string intact = talvo_test::generated_language_model(file);
  hub.put(mm::find_model_by_id("gemma-2-2b")->url.substr(hub.address().size()), {intact});
  // Refuses the file it first sees, then admits: one judge throughout.
  const fs::path program = data_->root() / "check-program";
  const fs::path seen = data_->root() / "seen";
  fs::remove(seen);
  write_file(program, "#!/bin/sh\n[ -e '" + seen.string() + "' ] && exit 0\ntouch '" + seen.string() +
                          "'\necho 'Failed to load model: bad tensor'\nexit " +
                          std::to_string(admission::kCheckRefused) + "\n");
  fs::permissions(program, fs::perms::owner_all);
  talvo_test::ScopedVariable judge("TALVO_MODEL_CHECK", program.string());

  auto status = [] { return mm::get_model_status("gemma-2-2b").value(); };
  auto present = [] { return talvo_lib::models::check_status("gemma-2-2b").value(); };
  EXPECT_TRUE(status().is_downloaded);  // not checked yet
  EXPECT_TRUE(present().llm_downloaded);

  const std::string damaged = std::string(kLanguageDamaged) + "Failed to load model: bad tensor";
  const auto refused = admission::admit(ModelKind::Language, file);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.error(), damaged);
  EXPECT_FALSE(status().is_downloaded);
  EXPECT_EQ(status().damaged, damaged);
  EXPECT_EQ(mm::to_json(status())["damaged"], damaged);
  EXPECT_FALSE(present().llm_downloaded);
  EXPECT_EQ(present().llm_damaged, damaged);
  EXPECT_EQ(talvo_lib::models::to_json(present())["llmDamaged"], damaged);

  auto answer = mm::download_model(nullptr, "gemma-2-2b");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Successfully downloaded gemma-2-2b");
  EXPECT_TRUE(status().is_downloaded);
  EXPECT_EQ(status().damaged, std::nullopt);
  EXPECT_TRUE(present().llm_downloaded);
  EXPECT_TRUE(admission::admit(ModelKind::Language, file).ok());

  // A check that cannot decide keeps the download under the model's name, with no verdict.
  fs::remove(file);
  write_file(program, "#!/bin/sh\nkill -KILL $$\n");
  answer = mm::download_model(nullptr, "gemma-2-2b");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(file), intact);
  EXPECT_TRUE(status().is_downloaded);
  EXPECT_NE(new_log().find("Downloaded model file not checked yet"), std::string::npos);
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
