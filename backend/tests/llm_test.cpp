// Loading, swapping and unloading the language model, and whole rewrites on small random-weight
// models whose answers are planted in them (tools/make-gguf-model).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <unistd.h>
#include <set>
#include <thread>

#include "talvo_lib/commands.h"
#include "gguf_model_writer.h"
#include "support/started_threads.h"
#include "talvo_lib/dictation.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/settings.h"

namespace fs = std::filesystem;
namespace llm = talvo_lib::llm;
using talvo::Json;

namespace {

fs::path scratch_dir() {
  static const fs::path dir = [] {
    fs::path made = fs::temp_directory_path() / ("talvo-llm-test-" + std::to_string(::getpid()));
    fs::create_directories(made / "data" / "talvo" / "models");
    fs::create_directories(made / "logs");
    return made;
  }();
  return dir;
}

fs::path models_dir() { return scratch_dir() / "data" / "talvo" / "models"; }

void write_model(const std::string& file_name, std::vector<std::string> reply, bool quantized = false) {
  talvo_tools::GgufModelSpec spec;
  spec.reply = std::move(reply);
  if (quantized) {  // the smallest widths K-quants allow
    spec.n_embd = 256;
    spec.n_head = 4;
    spec.head_dim = 64;
    spec.n_ff = 256;
    spec.quantized = true;
  }
  auto written = talvo_tools::write_gguf_model(models_dir() / file_name, spec);
  ASSERT_TRUE(written) << written.error();
}

// Everything logged so far.
std::string log_text() {
  std::string text;
  for (const auto& entry : fs::directory_iterator(scratch_dir() / "logs")) {
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Twenty words, then "<bos>", a stop token of ids outside the catalog.
std::vector<std::string> chatty_reply() {
  std::vector<std::string> reply;
  for (int i = 1; i <= 20; ++i) reply.push_back("w" + std::to_string(i));
  reply.push_back("<bos>");
  return reply;
}

std::string chatty_answer() {
  std::string text;
  for (int i = 1; i <= 20; ++i) text += (i > 1 ? " w" : "w") + std::to_string(i);
  return text;
}

std::string repeated_x(std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += i ? " x" : "x";
  return text;
}

// Once per process: logging into the scratch folder and the four test models.
class ModelsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (scratch_dir() / "data").c_str(), 1);
    auto filter = talvo_lib::logging::Filter::parse("info,talvo_lib::llm=debug");
    ASSERT_TRUE(filter);
    auto logging = talvo_lib::logging::install(scratch_dir() / "logs", *filter, [] { return std::chrono::system_clock::now(); });
    ASSERT_TRUE(logging) << logging.error();
    // Says " Hello world." and then the end-of-turn marker, which ends a rewrite for this id.
    write_model("gemma-2-2b.gguf", {"Hello", "world.", "<end_of_turn>", "<eos>", "<bos>"});
    // An id outside the catalog: its stop tokens (0 and 2) never come, so " x" repeats.
    write_model("my-model.gguf", {"x"});
    // Another id outside the catalog, whose first token is one of its stop tokens.
    write_model("silent.gguf", {"<pad>"});
    write_model("chatty.gguf", chatty_reply());
    write_model("qwen-2.5-3b.gguf", {"Hola", "<|im_end|>"});
    // Stored as the catalog's files are: 5-bit matrices, 6-bit output layer. "<bos>" (2) ends it.
    write_model("mistral-7b.gguf", {"Hi", "there.", "<bos>"}, /*quantized=*/true);
  }
  void TearDown() override {
    llm::unload_model();
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ModelsEnvironment);

class LanguageModel : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::unload_model();
    log_mark_ = log_text().size();
  }
  std::string new_log() const { return log_text().substr(log_mark_); }

  std::size_t log_mark_ = 0;
};

talvo::Result<std::string> rewrite(const std::string& model_id, const std::string& text = "so um hello") {
  return llm::format_text(text, "basic", std::nullopt, "en", model_id);
}

TEST_F(LanguageModel, RewriteReturnsTheCleanedAnswerAndTwoInARowAgree) {
  auto first = rewrite("gemma-2-2b");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "Hello world.");
  auto second = llm::format_text("another text", "professional", "be brief", "es-ES", "gemma-2-2b");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "Hello world.");
  const std::string log = new_log();
  EXPECT_EQ(count(log, "Loading LLM model"), 1u);
  EXPECT_EQ(count(log, "LLM model loaded successfully"), 1u);
  EXPECT_EQ(count(log, "LLM generated tokens tokens=2"), 2u);
  EXPECT_EQ(count(log, "LLM input tokenized"), 2u);
}

// On a busy machine the worker threads keep pace only at a raised priority (they meet after every
// step of the prompt and of each token); the thread that asked is as before afterwards.
TEST_F(LanguageModel, TheWorkerThreadsOfARewriteRunRaised) {
  if (!talvo_test::priority_can_be_raised()) GTEST_SKIP() << "the priority cannot be raised here";
  const auto started = talvo_test::threads_started_by([] {
    auto answer = llm::format_text("so um hello", "basic", std::nullopt, "en", "gemma-2-2b", nullptr, {.threads = 3});
    EXPECT_TRUE(answer) << answer.error();
  });
  EXPECT_GE(std::count(started.nice_levels.begin(), started.nice_levels.end(), talvo_platform::kRaisedNiceLevel), 2);
  EXPECT_EQ(started.runner_nice_after, 0);
}

TEST_F(LanguageModel, QuantizedModelRewritesOnThisProcessor) {
  auto answer = llm::format_text("uh hi there", "professional", std::nullopt, "es", "mistral-7b");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Hi there.");
}

TEST_F(LanguageModel, LoadedModelIsReusedWithoutTouchingTheFile) {
  ASSERT_TRUE(llm::init_llm("gemma-2-2b"));
  EXPECT_EQ(llm::loaded_model_id(), "gemma-2-2b");
  fs::rename(models_dir() / "gemma-2-2b.gguf", models_dir() / "moved.gguf");
  auto again = llm::init_llm("gemma-2-2b");
  auto answer = rewrite("gemma-2-2b");
  fs::rename(models_dir() / "moved.gguf", models_dir() / "gemma-2-2b.gguf");
  EXPECT_TRUE(again) << again.error();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Hello world.");
}

TEST_F(LanguageModel, LoadingAnotherIdSwapsTheModel) {
  ASSERT_TRUE(llm::init_llm("gemma-2-2b"));
  ASSERT_TRUE(llm::init_llm("qwen-2.5-3b"));
  EXPECT_EQ(llm::loaded_model_id(), "qwen-2.5-3b");
  EXPECT_EQ(count(new_log(), "LLM model loaded successfully"), 2u);
}

TEST_F(LanguageModel, MissingFileFailsWithExpectedPathAndLeavesNothingLoaded) {
  ASSERT_TRUE(llm::init_llm("gemma-2-2b"));
  auto missing = rewrite("phi-3-mini-q5");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Model 'phi-3-mini-q5' not found. Please download from Settings > AI Models.\nExpected: \"" +
                                 (models_dir() / "phi-3-mini-q5.gguf").string() + "\"");
  EXPECT_EQ(llm::loaded_model_id(), std::nullopt);
  // The earlier model loads again.
  auto back = rewrite("gemma-2-2b");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "Hello world.");
}

TEST_F(LanguageModel, IdWithPathSeparatorIsNeverOpened) {
  // A real model file lies where the separator would lead.
  fs::create_directories(models_dir() / "sub");
  fs::copy_file(models_dir() / "gemma-2-2b.gguf", models_dir() / "sub" / "inner.gguf", fs::copy_options::overwrite_existing);
  for (const std::string id : {"sub/inner", "../models/gemma-2-2b"}) {
    SCOPED_TRACE(id);
    auto status = llm::init_llm(id);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("Model '" + id + "' not found. Please download from Settings > AI Models.\nExpected: "))
        << status.error();
    EXPECT_EQ(llm::loaded_model_id(), std::nullopt);
  }
  EXPECT_EQ(count(new_log(), "Loading LLM model"), 0u);
}

TEST_F(LanguageModel, UnreadableModelFileFailsToLoad) {
  std::ofstream(models_dir() / "broken.gguf") << "not a model";
  auto status = llm::init_llm("broken");
  ASSERT_FALSE(status);
  // The installed file is walked before llama.cpp reads it.
  EXPECT_EQ(status.error(), "Language model file is damaged: not a GGUF file (bad magic number)");
  EXPECT_EQ(llm::loaded_model_id(), std::nullopt);
}

TEST_F(LanguageModel, UnknownIdIsLookedUpAsGgufAndGenerationStopsAtTheLimit) {
  auto answer = rewrite("my-model");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, repeated_x(1024));
  EXPECT_EQ(count(new_log(), "LLM generated tokens tokens=1024"), 1u);
}

// A quit cuts the running rewrite short, and every later one, instead of waiting for an answer of
// up to 1024 tokens. In a process of its own: the stop lasts for the rest of the process.
TEST_F(LanguageModel, StoppedRewritesEndAtOnceWithTheirOwnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        llm::RewriteTuning tuning;
        tuning.after_prompt = [] { llm::stop_rewrites(); };
        auto running = llm::format_text("so um hello", "basic", std::nullopt, "en", "my-model", nullptr, tuning);
        auto later = rewrite("gemma-2-2b");
        std::fprintf(stderr, "running: %s; later: %s\n", running ? running->c_str() : running.error().c_str(),
                     later ? later->c_str() : later.error().c_str());
        const bool stopped = !running && running.error() == llm::kRewriteStopped && !later &&
                             later.error() == llm::kRewriteStopped && count(new_log(), "LLM generated tokens") == 0;
        // The death test runs in a new start of this program, which made a scratch folder of its own and
        // ends without the environment's tear-down.
        std::error_code ignored;
        fs::remove_all(scratch_dir(), ignored);
        std::_Exit(stopped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "running: The rewrite was cut short");
}

TEST_F(LanguageModel, StopTokenFirstIsAnEmptyAnswerError) {
  auto answer = rewrite("silent");
  ASSERT_FALSE(answer) << *answer;
  EXPECT_EQ(answer.error(), "The language model returned no text");
  EXPECT_EQ(count(new_log(), "LLM generated tokens tokens=0"), 1u);
}

TEST_F(LanguageModel, PromptLongerThanOneBatchIsFedInSeveral) {
  // Every character is a token of this vocabulary: about 1500 prompt tokens, three batches.
  auto answer = rewrite("gemma-2-2b", std::string(1500, 'a'));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Hello world.");
}

TEST_F(LanguageModel, PromptBeyondTheContextFailsAndTheNextRewriteWorks) {
  auto too_long = rewrite("gemma-2-2b", std::string(5000, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(std::regex_match(too_long.error(),
                               std::regex("The dictation is too long for the language model: 5[0-9]{3} tokens, at most 3072")))
      << too_long.error();
  EXPECT_EQ(llm::loaded_model_id(), "gemma-2-2b");
  auto next = rewrite("gemma-2-2b");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "Hello world.");
}

// The prompt's token count for a dictation of `length` letters z, one token each in this vocabulary.
std::size_t prompt_tokens_with(const std::string& model_id, std::size_t length) {
  llm::GenerationStats stats;
  auto answer = llm::format_text(std::string(length, 'z'), "basic", std::nullopt, "en", model_id, &stats);
  EXPECT_TRUE(answer) << answer.error();
  return stats.prompt_tokens;
}

TEST_F(LanguageModel, PromptMustLeaveRoomForTheLongestAnswer) {
  // A context of 4096 tokens keeps 1024 for the answer: "my-model" fills them all.
  const std::size_t base = prompt_tokens_with("my-model", 100);
  ASSERT_EQ(prompt_tokens_with("my-model", 101), base + 1);
  const std::size_t fitting = 100 + 3072 - base;

  llm::GenerationStats stats;
  auto full = llm::format_text(std::string(fitting, 'z'), "basic", std::nullopt, "en", "my-model", &stats);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(stats.prompt_tokens, 3072u);
  EXPECT_EQ(stats.generated_tokens, 1024u);

  const std::size_t mark = log_text().size();
  auto over = rewrite("my-model", std::string(fitting + 1, 'z'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The dictation is too long for the language model: 3073 tokens, at most 3072");
  // Refused before anything was decoded.
  const std::string log = log_text().substr(mark);
  EXPECT_EQ(count(log, "LLM input tokenized"), 1u);
  EXPECT_EQ(count(log, "LLM prompt prefix"), 0u);
  EXPECT_EQ(count(log, "LLM generated tokens"), 0u);
}

// A dictation of "so um hello" whose rewrite is the real one, the rest stood in.
class SpokenRecorder : public talvo_lib::DictationRecorder {
 public:
  bool start(const std::function<void(const talvo::Status&)>& while_locked) override {
    while_locked({});
    return true;
  }
  std::optional<Level> level() override { return Level{}; }
  talvo::Result<talvo_lib::RecordedAudio> stop() override {
    return talvo_lib::RecordedAudio{std::vector<float>(16000, 0.1f), 16000};
  }
};

talvo_lib::DictationServices services_with_real_rewrite() {
  talvo_lib::DictationServices services;
  services.recorder = std::make_shared<SpokenRecorder>();
  services.transcribe = [](const std::vector<float>&, std::uint32_t, const std::string&) -> talvo::Result<std::string> {
    return std::string("so um hello");
  };
  services.rewrite = talvo_lib::default_dictation_services().rewrite;
  return services;
}

TEST_F(LanguageModel, StyleLongerThanTheContextKeepsTheDictationWithAWarningAndDecodesNothing) {
  std::string style;
  while (style.size() < 9000) style += "Write like a pirate and use short sentences. ";
  ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("pirate"));
  ASSERT_TRUE(talvo_lib::CUSTOM_STYLE_PROMPT.set(style));
  ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("gemma-2-2b"));
  auto payload = talvo_lib::process_hotkey_recording(services_with_real_rewrite());
  ASSERT_TRUE(talvo_lib::SELECTED_FLAVOR.set("basic"));
  ASSERT_TRUE(talvo_lib::CUSTOM_STYLE_PROMPT.set(std::nullopt));

  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ((*payload)["formattedText"], "so um hello");
  const std::string warning = (*payload)["formatWarning"].get<std::string>();
  std::smatch numbers;
  ASSERT_TRUE(std::regex_match(warning, numbers,
                               std::regex("The style's instructions are too long for the language model: ([0-9]+) "
                                          "tokens, at most 3072")))
      << warning;
  EXPECT_GT(std::stoul(numbers[1]), 6000u);
  const std::string log = new_log();
  EXPECT_EQ(count(log, "LLM prompt prefix"), 0u);
  EXPECT_EQ(count(log, "LLM generated tokens"), 0u);

  // The same style in a context twice as large still does not fit; a short one then runs as usual.
  auto larger = llm::format_text("hi", "pirate", style, "en", "mistral-7b");
  ASSERT_FALSE(larger);
  EXPECT_TRUE(larger.error().ends_with(" tokens, at most 7168")) << larger.error();
  auto short_style = llm::format_text("hi", "pirate", "Write like a pirate.", "en", "gemma-2-2b");
  ASSERT_TRUE(short_style) << short_style.error();
  EXPECT_EQ(*short_style, "Hello world.");
}

TEST_F(LanguageModel, ConcurrentRewritesEachRunOnTheirOwnModel) {
  for (int round = 0; round < 3; ++round) {
    talvo::Result<std::string> long_answer = talvo::err("not run");
    talvo::Result<std::string> short_answer = talvo::err("not run");
    std::thread chat([&] { long_answer = rewrite("chatty"); });
    std::thread greet([&] { short_answer = rewrite("gemma-2-2b"); });
    chat.join();
    greet.join();
    ASSERT_TRUE(long_answer) << long_answer.error();
    ASSERT_TRUE(short_answer) << short_answer.error();
    EXPECT_EQ(*long_answer, chatty_answer());
    EXPECT_EQ(*short_answer, "Hello world.");
  }
}

// ---- the prompt's fixed beginning, kept with the loaded model ---------------------------------

// Rewrites with models that have nothing planted: their answers are whatever the random weights
// make of the whole prompt, so a beginning restored wrongly, or computed otherwise, shows. They lie
// in a data folder of their own under the catalog ids whose stop tokens their vocabulary holds.
class UnplantedModels : public LanguageModel {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(data_dir() / "talvo" / "models");
    talvo_tools::GgufModelSpec spec;
    spec.plant_reply = false;
    for (const char* id : {"gemma-2-2b", "mistral-7b"}) {
      auto written = talvo_tools::write_gguf_model(data_dir() / "talvo" / "models" / (std::string(id) + ".gguf"), spec);
      ASSERT_TRUE(written) << written.error();
    }
  }
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_dir().c_str(), 1);
    LanguageModel::SetUp();
  }
  void TearDown() override {
    llm::unload_model();
    ::setenv("XDG_DATA_HOME", (scratch_dir() / "data").c_str(), 1);
  }
  static fs::path data_dir() { return scratch_dir() / "unplanted-data"; }
};

struct PromptCase {
  std::string model_id;
  std::string style;
  std::optional<std::string> custom_prompt;
  std::string language;
};

// Some words to dictate: "w1 w2 … wN" in English and Spanish.
std::string spoken_words(int count, const std::string& word) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? " " : "") + word + std::to_string(i);
  return text;
}

TEST_F(UnplantedModels, RestoredBeginningGivesTheAnswersOfAFreshDecodeByteForByte) {
  const std::vector<PromptCase> prompts = {
      {"gemma-2-2b", "basic", std::nullopt, "en"},        {"gemma-2-2b", "professional", std::nullopt, "en"},
      {"gemma-2-2b", "basic", std::nullopt, "es"},        {"gemma-2-2b", "professional", std::nullopt, "es"},
      {"gemma-2-2b", "basic", std::nullopt, "es-ES"},     {"gemma-2-2b", "my-style", "Make it a haiku", "en"},
      {"gemma-2-2b", "my-style", "  Hazlo formal ", "es"}, {"mistral-7b", "professional", std::nullopt, "en"},
  };
  const std::vector<std::string> dictations = {
      "so um hello there",
      "\n eh pues la reunión es mañana, ¿vale? ",
      // About 1300 tokens of this vocabulary: three batches after the beginning.
      spoken_words(200, "word"),
  };
  std::set<std::string> distinct_answers;
  for (const PromptCase& prompt : prompts) {
    SCOPED_TRACE(prompt.model_id + " " + prompt.style + " " + prompt.language);
    auto rewrite_with = [&](const std::string& text, bool reuse, llm::GenerationStats& stats) {
      return llm::format_text(text, prompt.style, prompt.custom_prompt, prompt.language, prompt.model_id, &stats,
                              {.reuse_prefix = reuse, .threads = 2});
    };
    llm::GenerationStats stats;
    auto keeping = rewrite_with("first dictation of this style", true, stats);  // decodes and keeps the beginning
    ASSERT_TRUE(keeping) << keeping.error();
    EXPECT_FALSE(stats.prefix_restored);
    for (const std::string& text : dictations) {
      SCOPED_TRACE(text.substr(0, 20));
      llm::GenerationStats fresh_stats, reused_stats;
      auto fresh = rewrite_with(text, false, fresh_stats);
      auto reused = rewrite_with(text, true, reused_stats);
      ASSERT_TRUE(fresh) << fresh.error();
      ASSERT_TRUE(reused) << reused.error();
      EXPECT_EQ(*reused, *fresh);
      EXPECT_FALSE(fresh_stats.prefix_restored);
      EXPECT_TRUE(reused_stats.prefix_restored);
      EXPECT_GT(reused_stats.prefix_tokens, 20u);
      EXPECT_EQ(reused_stats.prefix_tokens, fresh_stats.prefix_tokens);
      EXPECT_EQ(reused_stats.prompt_tokens, fresh_stats.prompt_tokens);
      distinct_answers.insert(*fresh);
    }
  }
  // The answers follow the prompts, so equal answers mean equal computations.
  EXPECT_GT(distinct_answers.size(), prompts.size() * dictations.size() / 2);
}

TEST_F(UnplantedModels, KeptBeginningsGoWithTheModelAndTheLeastRecentlyUsedGoesFirst) {
  // Whether the rewrite found its beginning kept from an earlier one.
  auto restored = [](const std::string& style, const std::string& language, const std::string& model_id = "gemma-2-2b") {
    llm::GenerationStats stats;
    auto answer = llm::format_text("so um hello", style, std::nullopt, language, model_id, &stats);
    EXPECT_TRUE(answer) << answer.error();
    return stats.prefix_restored;
  };
  EXPECT_FALSE(restored("basic", "en"));
  EXPECT_TRUE(restored("basic", "en"));
  EXPECT_TRUE(restored("basic", "fr"));  // English wording: the same beginning
  llm::unload_model();
  EXPECT_FALSE(restored("basic", "en"));
  EXPECT_FALSE(restored("basic", "en", "mistral-7b"));  // replaces the model
  EXPECT_FALSE(restored("basic", "en"));

  // Four kept, "basic en" the oldest but used again; a fifth beginning drops "basic es".
  EXPECT_FALSE(restored("basic", "es"));
  EXPECT_FALSE(restored("basic", "es-ES"));
  EXPECT_FALSE(restored("professional", "es"));
  EXPECT_TRUE(restored("basic", "en"));
  EXPECT_FALSE(restored("professional", "en"));
  EXPECT_FALSE(restored("basic", "es"));
  EXPECT_TRUE(restored("basic", "en"));
}

class LanguageModelCommands : public LanguageModel {
 protected:
  void SetUp() override {
    LanguageModel::SetUp();
    llm::register_llm_commands(registry_);
    llm::model_manager::register_model_manager_commands(registry_);
    ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("gemma-2-2b"));
  }
  void TearDown() override { (void)talvo_lib::SELECTED_LLM_MODEL.set("gemma-2-2b"); }
  talvo_lib::CommandResult invoke(const std::string& name, const Json& args) {
    return registry_.invoke(talvo_lib::CommandContext{}, name, args);
  }
  talvo_lib::CommandRegistry registry_;
};

TEST_F(LanguageModelCommands, SetLlmModelUnloadsOnlyOnAChangedId) {
  ASSERT_TRUE(llm::init_llm("gemma-2-2b"));
  auto same = invoke("set_llm_model", {{"modelId", "gemma-2-2b"}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, Json(nullptr));
  EXPECT_EQ(llm::loaded_model_id(), "gemma-2-2b");
  EXPECT_EQ(count(new_log(), "LLM model unloaded"), 0u);

  ASSERT_TRUE(invoke("set_llm_model", {{"modelId", "qwen-2.5-3b"}}));
  EXPECT_EQ(llm::loaded_model_id(), std::nullopt);
  EXPECT_EQ(count(new_log(), "LLM model unloaded"), 1u);
  auto selected = invoke("get_llm_model", Json::object());
  ASSERT_TRUE(selected);
  EXPECT_EQ(*selected, Json("qwen-2.5-3b"));

  // Not compared with the catalog: an id without a file fails only at the next rewrite.
  ASSERT_TRUE(invoke("set_llm_model", {{"modelId", "nowhere"}}));
  auto rewrite_result = invoke("format_text", {{"text", "hi"}, {"style", "basic"}});
  ASSERT_FALSE(rewrite_result);
  EXPECT_TRUE(rewrite_result.error().starts_with("Model 'nowhere' not found.")) << rewrite_result.error();
}

// Generous: what is measured is waiting for a held rewrite, which never ends by itself.
constexpr auto kAnswerDeadline = std::chrono::seconds(30);

template <class T>
bool arrives_in_time(const std::future<T>& future) {
  return future.wait_for(kAnswerDeadline) == std::future_status::ready;
}

// A rewrite on `model_id` held inside the model, once its prompt is decoded, until release().
class HeldRewrite {
 public:
  explicit HeldRewrite(const std::string& model_id) {
    thread_ = std::thread([this, model_id] {
      llm::RewriteTuning tuning;
      tuning.after_prompt = [this] {
        inside_.set_value();
        release_future_.wait();
      };
      answer_ = llm::format_text("so um hello", "basic", std::nullopt, "en", model_id, nullptr, tuning);
    });
  }
  HeldRewrite(const HeldRewrite&) = delete;
  HeldRewrite& operator=(const HeldRewrite&) = delete;
  ~HeldRewrite() {
    if (thread_.joinable()) (void)release();
  }

  bool wait_until_inside() { return arrives_in_time(inside_.get_future()); }
  talvo::Result<std::string> release() {
    release_.set_value();
    thread_.join();
    return answer_;
  }

 private:
  std::promise<void> inside_;
  std::promise<void> release_;
  std::shared_future<void> release_future_ = release_.get_future().share();
  talvo::Result<std::string> answer_ = talvo::err("not run");
  std::thread thread_;
};

// Puts a model file back when the test ends, however it ends.
class FileKeeper {
 public:
  explicit FileKeeper(fs::path path) : path_(std::move(path)), copy_(path_.string() + ".kept") {
    fs::copy_file(path_, copy_, fs::copy_options::overwrite_existing);
  }
  ~FileKeeper() {
    std::error_code ignored;
    fs::rename(copy_, path_, ignored);
  }

 private:
  fs::path path_;
  fs::path copy_;
};

TEST_F(LanguageModelCommands, CommandsAnswerAtOnceWhileARewriteHoldsTheModelAndTheNextRewriteUsesTheNewOne) {
  FileKeeper keeper(models_dir() / "gemma-2-2b.gguf");
  HeldRewrite held("gemma-2-2b");
  ASSERT_TRUE(held.wait_until_inside());

  // Each as the main thread calls it, one after the other; the dispatch of format_text returns at
  // once and its answer comes when the model is free.
  auto call = [this](const std::string& name, const Json& args) {
    return std::async(std::launch::async, [this, name, args] { return invoke(name, args); });
  };
  auto selected = call("set_llm_model", {{"modelId", "qwen-2.5-3b"}});
  const bool selected_in_time = arrives_in_time(selected);
  std::future<talvo_lib::CommandResult> deleted, reported;
  std::future<bool> rewrite_dispatched;
  std::promise<talvo_lib::CommandResult> rewrite_answer;
  bool others_in_time = false;
  if (selected_in_time) {
    deleted = call("delete_model", {{"modelId", "gemma-2-2b"}});
    reported = call("get_llm_model", Json::object());
    rewrite_dispatched = std::async(std::launch::async, [&] {
      return registry_.dispatch({}, "format_text", {{"text", "hi"}, {"style", "basic"}},
                                [&](talvo_lib::CommandResult answer) { rewrite_answer.set_value(std::move(answer)); });
    });
    others_in_time = arrives_in_time(deleted) && arrives_in_time(reported) && arrives_in_time(rewrite_dispatched);
  }
  auto held_answer = held.release();

  ASSERT_TRUE(selected_in_time) << "set_llm_model waited for the rewrite";
  ASSERT_TRUE(others_in_time) << "a command waited for the rewrite";
  EXPECT_EQ(*selected.get(), Json(nullptr));
  EXPECT_EQ(*deleted.get(), Json("Deleted model gemma-2-2b"));
  EXPECT_EQ(*reported.get(), Json("qwen-2.5-3b"));
  EXPECT_TRUE(rewrite_dispatched.get());
  // The held rewrite ended on the model it began with, file deleted or not.
  ASSERT_TRUE(held_answer) << held_answer.error();
  EXPECT_EQ(*held_answer, "Hello world.");

  auto next = rewrite_answer.get_future();
  ASSERT_TRUE(arrives_in_time(next));
  auto next_answer = next.get();
  ASSERT_TRUE(next_answer) << next_answer.error();
  EXPECT_EQ(*next_answer, Json("Hola"));
  EXPECT_EQ(llm::loaded_model_id(), "qwen-2.5-3b");
  // The old model went when the held rewrite ended, before the new one came.
  const std::string log = new_log();
  EXPECT_EQ(count(log, "LLM model unloaded"), 1u);
  EXPECT_LT(log.find("LLM model unloaded"), log.find("LLM model loaded successfully model_id=qwen-2.5-3b"));
}

TEST_F(LanguageModelCommands, FormatTextReadsItsArgumentsInOrderAndUsesTheSelectedModel) {
  auto no_text = invoke("format_text", {{"style", 1}});
  ASSERT_FALSE(no_text);
  EXPECT_EQ(no_text.error(), "invalid args `text` for command `format_text`: command format_text missing required key text");
  auto bad_prompt = invoke("format_text", {{"text", "hi"}, {"style", "basic"}, {"customPrompt", 3}});
  ASSERT_FALSE(bad_prompt);
  EXPECT_TRUE(bad_prompt.error().starts_with("invalid args `customPrompt` for command `format_text`: ")) << bad_prompt.error();

  auto answer = invoke("format_text", {{"text", "hi"}, {"style", "basic"}, {"customPrompt", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json("Hello world."));
  ASSERT_TRUE(talvo_lib::SELECTED_LLM_MODEL.set("silent"));
  auto empty = invoke("format_text", {{"text", "hi"}, {"style", "basic"}, {"language", "es"}});
  ASSERT_FALSE(empty) << empty->dump();
  EXPECT_EQ(empty.error(), "The language model returned no text");
}

TEST_F(LanguageModelCommands, BackendHealthIsReported) {
  auto health = invoke("check_llm_backend_health", Json::object());
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(*health, Json(nullptr));
}

TEST(OnceBackendTest, AFailedInitialisationIsKeptAndNeverRetried) {
  std::atomic<int> runs = 0;
  llm::OnceBackend backend([&]() -> talvo::Status {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return talvo::err("no devices");
  });
  const std::string expected =
      "Failed to initialize LLM backend: no devices. This may be due to missing Visual C++ runtime. Please "
      "download it from https://aka.ms/vs/17/release/vc_redist.x64.exe";
  std::vector<std::thread> users;
  std::vector<std::string> seen(4);
  for (int i = 0; i < 4; ++i) users.emplace_back([&, i] { seen[i] = backend.get().error(); });
  for (auto& user : users) user.join();
  for (const auto& text : seen) EXPECT_EQ(text, expected);
  EXPECT_EQ(backend.get().error(), expected);
  EXPECT_EQ(runs.load(), 1);
}

TEST(OnceBackendTest, AThrowingInitialisationBecomesItsErrorText) {
  llm::OnceBackend backend([]() -> talvo::Status { throw std::runtime_error("boom"); });
  ASSERT_FALSE(backend.get());
  EXPECT_TRUE(backend.get().error().starts_with("Failed to initialize LLM backend: boom. This may be due to"));
}

}  // namespace
