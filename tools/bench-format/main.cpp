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
//   bench-format [--dims gemma-2b|tiny] [--runs N] [--threads N] [--load N [--limit SECONDS]]
//
// For each dictation it writes, once, a random-weight model of the given dimensions (default: those
// of the default catalog model, 5-bit) into $TMPDIR/talvo-bench-format whose answer has as many
// words as the dictation, so every run generates the same number of tokens. Its vocabulary knows
// the words of the instructions, chat templates and dictations as whole tokens, so that prompts cost
// about as many tokens as with a trained vocabulary. A file's name carries a digest of what it was
// made from; files of the same dimensions under other names are stale and removed. --threads sets
// the threads of the reuse and floor sides (default: the reuse side chooses them as the application
// does, at each rewrite; the floor keeps llama.cpp's default). --load N then times the reuse side
// and the floor again with N busy processes running (started and ended here) and prints idle and
// loaded times of the prompt and the generation and their ratios; a floor run under load is cut
// off after --limit seconds (default 300).
#include <llama.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "busy_load.h"
#include "gguf_model_writer.h"
#include "talvo_lib/compute_team.h"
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
  std::fprintf(stderr, "usage: bench-format [--dims gemma-2b|tiny] [--runs N] [--threads N] [--load N [--limit SECONDS]]\n");
  return 2;
}

// Times `work` on a thread of its own, as the application runs each dictation: llama.cpp starts its
// worker threads afresh, at that thread's priority, and no side runs on another's. No thread that
// outlives its computation may compute: it keeps its worker threads, and the runtime counts them
// against the processors of every later computation.
double seconds_of(const std::function<void()>& work) {
  const auto started = std::chrono::steady_clock::now();
  std::thread(work).join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// What the application's side gets for its priority on this machine.
std::string priority_outcome() {
  std::string outcome;
  std::thread([&] { outcome = talvo_lib::ComputeTeam(0).outcome(); }).join();
  return outcome;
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

// `threads` 0: llama.cpp's default.
llama_context_params context_params(int threads) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = format::context_size(kModelId);
  params.n_batch = 512;
  params.n_ubatch = 512;
  if (threads > 0) params.n_threads = params.n_threads_batch = threads;
  return params;
}

bool past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline);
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

  // Rewrites from now on give up after `limit` (their answer is then empty and cut_off() true).
  void limit_rewrites(std::chrono::seconds limit) { limit_ = limit; }
  bool cut_off() const { return cut_off_; }
  int threads() const { return threads_ > 0 ? threads_ : llama_context_default_params().n_threads; }
  double prompt_seconds() const { return prompt_seconds_; }
  double generation_seconds() const { return generation_seconds_; }

  // One rewrite of `prompt`, whose tokens begin with the kept prefix. Returns the answer's text.
  std::string rewrite(const std::vector<llama_token>& prompt) {
    const auto started = std::chrono::steady_clock::now();
    deadline_ = started + limit_;
    cut_off_ = false;
    llama_context* context = llama_init_from_model(model_, context_params(threads_));
    llama_set_abort_callback(context, &past_deadline, &deadline_);
    llama_state_seq_set_data(context, state_.data(), state_.size(), 0);
    llama_batch batch = llama_batch_init(512, 0, 1);
    const auto n_prompt = static_cast<int>(prompt.size());
    for (int i = static_cast<int>(prefix_tokens_.size()); i < n_prompt; ++i) put(batch, prompt[i], i, i == n_prompt - 1);
    cut_off_ = llama_decode(context, batch) != 0;

    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.2f));
    llama_sampler_chain_add(sampler, llama_sampler_init_penalties(64, 1.3f, 0.0f, 0.0f));
    llama_sampler_chain_add(sampler, llama_sampler_init_dist(42));
    std::string answer;
    llama_token token = cut_off_ ? 0 : llama_sampler_sample(sampler, context, batch.n_tokens - 1);
    const auto generation_started = std::chrono::steady_clock::now();
    prompt_seconds_ = std::chrono::duration<double>(generation_started - started).count();
    const std::vector<std::int32_t> stops = format::stop_tokens(kModelId);
    char piece[64];
    for (int generated = 0;
         !cut_off_ && std::find(stops.begin(), stops.end(), token) == stops.end() && generated < 1024;) {
      const int n = llama_token_to_piece(vocab(), token, piece, sizeof piece, 0, false);
      if (n > 0) answer.append(piece, static_cast<std::size_t>(n));
      batch.n_tokens = 0;
      put(batch, token, n_prompt + generated++, true);
      cut_off_ = llama_decode(context, batch) != 0;
      if (!cut_off_) token = llama_sampler_sample(sampler, context, 0);
    }
    generation_seconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - generation_started).count();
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
  std::chrono::steady_clock::duration limit_ = std::chrono::hours(24);
  std::chrono::steady_clock::time_point deadline_;
  bool cut_off_ = false;
  double prompt_seconds_ = 0;
  double generation_seconds_ = 0;
};

// The medians of one side's rewrites: prompt, generation and the whole rewrite, in seconds.
struct PhaseTimes {
  std::vector<double> prompt, generation, whole;
  bool cut_off = false;
  void add(double prompt_seconds, double generation_seconds, double whole_seconds) {
    prompt.push_back(prompt_seconds);
    generation.push_back(generation_seconds);
    whole.push_back(whole_seconds);
  }
};

// Idle and loaded figures of one side for one dictation.
struct LoadFigures {
  const char* dictation;
  const char* side;
  PhaseTimes idle, loaded;
};

std::string seconds_text(const std::vector<double>& values, bool cut_off) {
  if (cut_off || values.empty()) return "cut off";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", median(values));
  return text;
}

std::string ratio_text(const std::vector<double>& over, const std::vector<double>& under, bool cut_off) {
  if (cut_off || over.empty() || under.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", median(over) / median(under));
  return text;
}

int allowed_processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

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
  int threads = 0;  // the application's choice at each rewrite; llama.cpp's own for the floor
  int load = 0;
  int limit_seconds = 300;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dims" && i + 1 < argc) dims_name = argv[++i];
    else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--threads" && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--load" && i + 1 < argc) load = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--limit" && i + 1 < argc) limit_seconds = std::max(1, std::atoi(argv[++i]));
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

  const std::string reuse_threads = threads ? std::to_string(threads) : "as the application chooses them";
  const int floor_threads = threads ? threads : llama_context_default_params().n_threads;
  std::printf("threads: with reuse %s, fresh prompt %d, floor %d%s; median of %d runs after one warm-up\n",
              reuse_threads.c_str(), kFreshPromptThreads, floor_threads, threads ? "" : " (llama.cpp's default)", runs);
  std::printf("priority: with reuse and fresh prompt %s, floor unchanged\n", priority_outcome().c_str());
  std::vector<LoadFigures> load_figures;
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
    // Every computation on a thread of its own (see seconds_of()).
    std::thread([&] { floor.keep_prefix(parts.before_text); }).join();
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
    LoadFigures reuse_figures{dictation.name, "with reuse", {}, {}};
    LoadFigures floor_figures{dictation.name, "floor", {}, {}};
    // Run 0 loads the model, pages it in and keeps the prefix; it is not counted. The sides take
    // turns, each run starting with the next one, so that the machine's other work weighs on all.
    for (int run = 0; run <= runs; ++run) {
      for (std::size_t turn = 0; turn < sides.size(); ++turn) {
        const std::size_t index = (turn + static_cast<std::size_t>(run)) % sides.size();
        Side& side = sides[index];
        const double seconds = seconds_of([&] { side.answer = side.rewrite(); });
        if (!error.empty()) {
          std::fprintf(stderr, "bench-format: %s\n", error.c_str());
          return 1;
        }
        if (run == 0) continue;
        side.seconds.push_back(seconds);
        if (index == 0) reuse_figures.idle.add(stats.prompt_seconds, stats.generation_seconds, seconds);
        if (index == 2) floor_figures.idle.add(floor.prompt_seconds(), floor.generation_seconds(), seconds);
      }
      if (run > 0) {
        std::printf("  %s run %d: %.2f s / %.2f s / %.2f s\n", dictation.name, run, sides[0].seconds.back(),
                    sides[1].seconds.back(), sides[2].seconds.back());
        std::fflush(stdout);
      }
    }
    std::thread([&] { (void)run_format({.reuse_prefix = true, .threads = threads}); }).join();  // the token counts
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
    if (load > 0) {
      // The reuse side and the floor again, taking turns, while the busy processes run.
      talvo_tools::BusyLoad busy(load);
      floor.limit_rewrites(std::chrono::seconds(limit_seconds));
      for (int run = 1; run <= runs; ++run) {
        const double reuse_seconds = seconds_of([&] { sides[0].answer = sides[0].rewrite(); });
        if (!error.empty()) {
          std::fprintf(stderr, "bench-format: %s\n", error.c_str());
          return 1;
        }
        reuse_figures.loaded.add(stats.prompt_seconds, stats.generation_seconds, reuse_seconds);
        const double floor_seconds = seconds_of([&] { sides[2].answer = sides[2].rewrite(); });
        floor_figures.loaded.cut_off = floor_figures.loaded.cut_off || floor.cut_off();
        floor_figures.loaded.add(floor.prompt_seconds(), floor.generation_seconds(), floor_seconds);
        std::printf("  %s under load, run %d: %.2f s with reuse (%d threads), %s floor\n", dictation.name, run,
                    reuse_seconds, stats.threads, floor.cut_off() ? "cut off" : seconds_text({floor_seconds}, false).c_str());
        std::fflush(stdout);
      }
      floor.limit_rewrites(std::chrono::hours(24));
      load_figures.push_back(reuse_figures);
      load_figures.push_back(floor_figures);
    }
    llama_model_free(model);
  }
  if (load > 0) {
    const int processors = allowed_processors();
    std::printf("\nunder load: %d busy processes on the %d processors this process may use (%.1f a processor)\n",
                load, processors, processors ? static_cast<double>(load) / processors : 0.0);
    std::printf("%-9s %-11s %-10s %10s %10s %12s\n", "dictation", "side", "phase", "idle", "loaded", "loaded/idle");
    for (const LoadFigures& figures : load_figures) {
      const bool cut = figures.loaded.cut_off;
      const std::pair<const char*, const std::vector<double> PhaseTimes::*> phases[] = {
          {"prompt", &PhaseTimes::prompt}, {"generation", &PhaseTimes::generation}, {"whole", &PhaseTimes::whole}};
      for (const auto& [phase, member] : phases) {
        std::printf("%-9s %-11s %-10s %10s %10s %12s\n", figures.dictation, figures.side, phase,
                    seconds_text(figures.idle.*member, false).c_str(), seconds_text(figures.loaded.*member, cut).c_str(),
                    ratio_text(figures.loaded.*member, figures.idle.*member, cut).c_str());
      }
    }
    if (std::any_of(load_figures.begin(), load_figures.end(), [](const LoadFigures& f) { return f.loaded.cut_off; })) {
      std::printf("(a floor run under load was cut off after %d s)\n", limit_seconds);
    }
  }
  std::printf("\nmodel: %s dimensions%s; prompt and decoded in tokens; times end to end\n", dims_name.c_str(),
              talvo_tools::gguf_spec_named(dims_name)->quantized ? ", 5-bit" : "");
  return 0;
}
