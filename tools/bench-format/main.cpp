// bench-format: how long the user waits for a rewrite (format_text, end to end) of a 20-word and a
// 60-word dictation, on three sides that take turns:
//
//   with reuse     format_text as the application runs it: the prompt's fixed beginning (template
//                  and instruction) restored from the earlier rewrites, its own threads;
//   fresh prompt   format_text decoding its whole prompt anew with 4 threads, as rewrites did
//                  before the reuse;
//   floor          a bare llama.cpp loop on the same model that creates a context, restores the
//                  same beginning and decodes only the dictation's tokens and the template's tail,
//                  then generates as the rewrite does: what no rewrite can go below.
//
//   bench-format [--dims gemma-2b|tiny] [--runs N] [--threads N]
//
// For each dictation it writes, once, a random-weight model of the given dimensions (default: those
// of the default catalog model, 5-bit) into $TMPDIR/talvo-bench-format whose answer has as many
// words as the dictation, so every run generates the same number of tokens. Its vocabulary knows
// the words of the instructions, chat templates and dictations as whole tokens, so that prompts cost
// about as many tokens as with a trained vocabulary. A file's name carries a digest of what it was
// made from; files of the same dimensions under other names are stale and removed. --threads sets
// the threads of the reuse and floor sides (default: the application's).
#include <llama.h>

#include <unistd.h>

#include <talvo_platform/worker_threads.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gguf_model_writer.h"
#include "talvo_lib/llm/format.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/llm/model_manager.h"

namespace fs = std::filesystem;
namespace format = talvo_lib::llm::format;
namespace llm = talvo_lib::llm;

namespace {

// The catalog id the rewrite runs under: it picks the template, the stop tokens and the context.
constexpr const char* kModelId = "gemma-2-2b";
constexpr const char* kStyle = "basic";
constexpr const char* kLanguage = "en";
constexpr int kFreshPromptThreads = 4;

struct Dictation {
  const char* name;
  int words;
  const char* text;
};
constexpr Dictation kDictations[] = {
    {"20 words", 20, "so um I wanted to say the meeting is moved to three because uh Sarah can't make it this morning"},
    {"60 words", 60,
     "so um I wanted to let you know that the the meeting tomorrow is like moved to three o'clock because uh "
     "Sarah can't make it in the morning and you know we still need the numbers from the quarterly report so "
     "if you could um send those over before lunch that would be great and please copy Tom on it"},
};

int usage() {
  std::fprintf(stderr, "usage: bench-format [--dims gemma-2b|tiny] [--runs N] [--threads N]\n");
  return 2;
}

double seconds_of(const std::function<void()>& work) {
  const auto started = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The texts whose words the model knows as whole tokens: every instruction in every wording, the
// custom templates, the chat templates of the catalog's models and the dictations.
std::vector<std::string> vocabulary_texts() {
  std::vector<std::string> texts;
  for (const char* language : {"en", "es", "es-ES"}) {
    for (const char* style : {"basic", "professional"}) texts.push_back(format::choose_instruction(style, std::nullopt, language));
    texts.push_back(format::choose_instruction("custom", std::string(), language));
  }
  for (const auto& model : talvo_lib::llm::model_manager::get_available_models()) {
    const format::PromptTemplate parts = format::prompt_template("", model.id);
    texts.push_back(parts.before_text + "\n" + parts.after_text);
  }
  for (const Dictation& dictation : kDictations) texts.push_back(dictation.text);
  return texts;
}

// FNV-1a over the texts, each closed by a zero byte: a short name for what a model was made from.
std::string digest(const std::vector<std::string>& texts) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const std::string& text : texts) {
    for (char c : text + '\0') hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

struct BenchModel {
  talvo_tools::GgufModelSpec spec;
  fs::path file;
};

// The model that answers `words` words ("w1 … wN") and then ends its turn.
BenchModel bench_model(const fs::path& work, const std::string& dims_name, int words) {
  BenchModel model{*talvo_tools::gguf_spec_named(dims_name), {}};
  model.spec.reply.clear();
  for (int i = 1; i <= words; ++i) model.spec.reply.push_back("w" + std::to_string(i));
  model.spec.reply.push_back("<end_of_turn>");
  model.spec.word_texts = vocabulary_texts();
  model.spec.n_vocab = std::max<std::uint32_t>(model.spec.n_vocab, 8192);  // room for those words in "tiny" too
  std::vector<std::string> made_from = model.spec.reply;
  made_from.insert(made_from.end(), model.spec.word_texts.begin(), model.spec.word_texts.end());
  model.file = work / (dims_name + "-" + std::to_string(words) + "-" + digest(made_from) + ".gguf");
  return model;
}

// Writes the model unless its file is there. It takes its name only when complete, so that an
// interrupted run leaves no truncated model to be reused.
talvo::Status write_once(const BenchModel& model) {
  if (fs::exists(model.file)) return {};
  std::printf("writing %s ...\n", model.file.c_str());
  std::fflush(stdout);
  fs::path partial = model.file;
  partial += ".part";
  TALVO_RETURN_IF_ERROR(talvo_tools::write_gguf_model(partial, model.spec));
  std::error_code error;
  fs::rename(partial, model.file, error);
  if (error) return talvo::err("cannot rename " + partial.string() + ": " + error.message());
  return {};
}

// Removes the models of these dimensions that were made from something else (2.3 GB each).
void remove_stale_models(const fs::path& work, const std::string& dims_name, const std::vector<BenchModel>& current) {
  std::set<fs::path> keep;
  for (const BenchModel& model : current) keep.insert(model.file);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(work, error)) {
    const std::string name = entry.path().filename().string();
    const bool model_file = name.ends_with(".gguf") || name.ends_with(".gguf.part");
    if (name.starts_with(dims_name + "-") && model_file && !keep.count(entry.path())) {
      std::printf("removing the stale %s\n", entry.path().c_str());
      fs::remove(entry.path(), error);
    }
  }
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
  std::vector<llama_token> tokens(text.size() + 2);
  tokens.resize(llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true));
  return tokens;
}

llama_context_params context_params(int threads) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = format::context_size(kModelId);
  params.n_batch = 512;
  params.n_ubatch = 512;
  params.n_threads = params.n_threads_batch = threads;
  return params;
}

void put(llama_batch& batch, llama_token token, int position, bool output) {
  const int k = batch.n_tokens++;
  batch.token[k] = token;
  batch.pos[k] = position;
  batch.n_seq_id[k] = 1;
  batch.seq_id[k][0] = 0;
  batch.logits[k] = output;
}

// The floor, written as plainly as llama.cpp's own examples: the fixed beginning's state is saved
// once, and every rewrite restores it into a fresh context and decodes only what follows.
class Floor {
 public:
  Floor(llama_model* model, int threads) : model_(model), threads_(threads) {}

  // Decodes `prefix_text` once and keeps its state.
  void keep_prefix(const std::string& prefix_text) {
    prefix_tokens_ = tokenize(vocab(), prefix_text);
    llama_context* context = llama_init_from_model(model_, context_params(threads_));
    llama_batch batch = llama_batch_init(512, 0, 1);
    for (std::size_t i = 0; i < prefix_tokens_.size(); ++i) put(batch, prefix_tokens_[i], static_cast<int>(i), false);
    llama_decode(context, batch);
    state_.resize(llama_state_seq_get_size(context, 0));
    state_.resize(llama_state_seq_get_data(context, state_.data(), state_.size(), 0));
    llama_batch_free(batch);
    llama_free(context);
  }
  std::size_t state_bytes() const { return state_.size(); }
  std::size_t prefix_tokens() const { return prefix_tokens_.size(); }

  // One rewrite of `prompt`, whose tokens begin with the kept prefix. Returns the answer's text.
  std::string rewrite(const std::vector<llama_token>& prompt) {
    llama_context* context = llama_init_from_model(model_, context_params(threads_));
    llama_state_seq_set_data(context, state_.data(), state_.size(), 0);
    llama_batch batch = llama_batch_init(512, 0, 1);
    const auto n_prompt = static_cast<int>(prompt.size());
    for (int i = static_cast<int>(prefix_tokens_.size()); i < n_prompt; ++i) put(batch, prompt[i], i, i == n_prompt - 1);
    llama_decode(context, batch);

    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.2f));
    llama_sampler_chain_add(sampler, llama_sampler_init_penalties(64, 1.3f, 0.0f, 0.0f));
    llama_sampler_chain_add(sampler, llama_sampler_init_dist(42));
    llama_token token = llama_sampler_sample(sampler, context, batch.n_tokens - 1);
    const std::vector<std::int32_t> stops = format::stop_tokens(kModelId);
    std::string answer;
    char piece[64];
    for (int generated = 0; std::find(stops.begin(), stops.end(), token) == stops.end() && generated < 1024;) {
      const int n = llama_token_to_piece(vocab(), token, piece, sizeof piece, 0, false);
      if (n > 0) answer.append(piece, static_cast<std::size_t>(n));
      batch.n_tokens = 0;
      put(batch, token, n_prompt + generated++, true);
      llama_decode(context, batch);
      token = llama_sampler_sample(sampler, context, 0);
    }
    llama_sampler_free(sampler);
    llama_batch_free(batch);
    llama_free(context);
    return answer;
  }

  const llama_vocab* vocab() const { return llama_model_get_vocab(model_); }

 private:
  llama_model* model_;
  int threads_;
  std::vector<llama_token> prefix_tokens_;
  std::vector<std::uint8_t> state_;
};

struct Side {
  const char* name;
  std::function<std::string()> rewrite;
  std::vector<double> seconds;
  std::string answer;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dims_name = "gemma-2b";
  int runs = 3;
  int threads = talvo_platform::worker_threads();  // the application's
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dims" && i + 1 < argc) dims_name = argv[++i];
    else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--threads" && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
    else return usage();
  }
  if (!talvo_tools::gguf_spec_named(dims_name)) return usage();
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);  // keep the table readable

  const fs::path work = fs::temp_directory_path() / "talvo-bench-format";
  fs::create_directories(work / "data" / "talvo" / "models");
  // format_text finds the model by catalog id in the models folder.
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  const fs::path link = work / "data" / "talvo" / "models" / (std::string(kModelId) + ".gguf");
  const format::PromptTemplate parts =
      format::prompt_template(format::choose_instruction(kStyle, std::nullopt, kLanguage), kModelId);
  std::vector<BenchModel> models;
  for (const Dictation& dictation : kDictations) models.push_back(bench_model(work, dims_name, dictation.words));
  remove_stale_models(work, dims_name, models);

  std::printf("threads: %d with reuse and floor, %d fresh prompt; median of %d runs after one warm-up\n", threads,
              kFreshPromptThreads, runs);
  std::printf("\n%-9s %7s %8s %5s %12s %13s %9s %11s %12s\n", "dictation", "prompt", "decoded", "gen",
              "with reuse", "fresh prompt", "floor", "reuse/fresh", "reuse/floor");
  std::fflush(stdout);
  for (std::size_t d = 0; d < std::size(kDictations); ++d) {
    const Dictation& dictation = kDictations[d];
    const fs::path& model_file = models[d].file;
    if (auto written = write_once(models[d]); !written) {
      std::fprintf(stderr, "bench-format: %s\n", written.error().c_str());
      return 1;
    }
    llm::unload_model();  // the id stays, the file behind it changes
    std::error_code ignored;
    fs::remove(link, ignored);
    fs::create_symlink(fs::absolute(model_file), link);
    // As the rewrite loads it: without the extra (AMX repacking) buffer types, which crash here.
    llama_model_params model_params = llama_model_default_params();
    model_params.use_extra_bufts = false;
    llama_model* model = llama_model_load_from_file(model_file.c_str(), model_params);
    if (!model) {
      std::fprintf(stderr, "bench-format: llama.cpp cannot load %s\n", model_file.c_str());
      return 1;
    }
    Floor floor(model, threads);
    floor.keep_prefix(parts.before_text);
    const std::vector<llama_token> prompt = tokenize(floor.vocab(), parts.before_text + dictation.text + parts.after_text);

    llm::GenerationStats stats;
    std::string error;
    auto run_format = [&](const llm::RewriteTuning& tuning) {
      auto answer = llm::format_text(dictation.text, kStyle, std::nullopt, kLanguage, kModelId, &stats, tuning);
      if (!answer) error = answer.error();
      return answer ? *answer : std::string();
    };
    std::vector<Side> sides = {
        {"with reuse", [&] { return run_format({.reuse_prefix = true, .threads = threads}); }, {}, {}},
        {"fresh prompt", [&] { return run_format({.reuse_prefix = false, .threads = kFreshPromptThreads}); }, {}, {}},
        {"floor", [&] { return floor.rewrite(prompt); }, {}, {}},
    };
    // Run 0 loads the model, pages it in and keeps the prefix; it is not counted. The sides take
    // turns, each run starting with the next one, so that the machine's other work weighs on all.
    for (int run = 0; run <= runs; ++run) {
      for (std::size_t turn = 0; turn < sides.size(); ++turn) {
        Side& side = sides[(turn + static_cast<std::size_t>(run)) % sides.size()];
        const double seconds = seconds_of([&] { side.answer = side.rewrite(); });
        if (!error.empty()) {
          std::fprintf(stderr, "bench-format: %s\n", error.c_str());
          return 1;
        }
        if (run > 0) side.seconds.push_back(seconds);
      }
      if (run > 0) {
        std::printf("  %s run %d: %.2f s / %.2f s / %.2f s\n", dictation.name, run, sides[0].seconds.back(),
                    sides[1].seconds.back(), sides[2].seconds.back());
        std::fflush(stdout);
      }
    }
    (void)run_format({.reuse_prefix = true, .threads = threads});  // for the token counts
    const double reuse = median(sides[0].seconds), fresh = median(sides[1].seconds), bare = median(sides[2].seconds);
    std::printf("%-9s %7zu %8zu %5zu %10.2f s %11.2f s %7.2f s %11.3f %12.3f\n", dictation.name, stats.prompt_tokens,
                stats.prompt_tokens - stats.prefix_tokens, stats.generated_tokens, reuse, fresh, bare, reuse / fresh,
                reuse / bare);
    if (sides[0].answer != sides[1].answer || sides[0].answer != format::clean_response(sides[2].answer)) {
      std::printf("          the answers differ: \"%s\" / \"%s\" / \"%s\"\n", sides[0].answer.c_str(),
                  sides[1].answer.c_str(), sides[2].answer.c_str());
    }
    if (!stats.prefix_restored) std::printf("          the prefix was not restored\n");
    const std::size_t dictation_tokens = tokenize(floor.vocab(), dictation.text).size() - 1;  // without <bos>
    std::printf("          kept prefix: %zu tokens, %.1f MB of state; dictation: %zu tokens, %.2f a word\n",
                floor.prefix_tokens(), floor.state_bytes() / 1e6, dictation_tokens,
                static_cast<double>(dictation_tokens) / dictation.words);
    std::fflush(stdout);
    llama_model_free(model);
  }
  std::printf("\nmodel: %s dimensions%s; prompt and decoded in tokens; times end to end\n", dims_name.c_str(),
              talvo_tools::gguf_spec_named(dims_name)->quantized ? ", 5-bit" : "");
  return 0;
}
