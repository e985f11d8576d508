// bench-format: prompt-processing and generation speed of a rewrite (format_text) next to a bare
// llama.cpp decode loop on the same model file, prompt, batch sizes, sampler chain and thread count.
//
//   bench-format [--dims gemma-2b|tiny] [--model FILE] [--words N] [--runs N]
//
// Without --model it writes a random-weight model of the given dimensions (default: those of the
// default catalog model, 5-bit) once into $TMPDIR/talvo-bench-format and reuses it afterwards. The
// model says N words and then stops, so every run generates the same number of tokens.
#include <llama.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gguf_model_writer.h"
#include "llm/format.h"
#include "llm/llm.h"

namespace fs = std::filesystem;
namespace format = talvo_lib::llm::format;

namespace {

// The catalog id the rewrite runs under: it picks the template, the stop tokens and the context.
constexpr const char* kModelId = "gemma-2-2b";
constexpr const char* kDictation =
    "so um I wanted to let you know that the the meeting tomorrow is like moved to three o'clock because "
    "uh Sarah can't make it in the morning and you know we still need the numbers from the quarterly report "
    "so if you could um send those over before lunch that would be great thanks";

struct Speeds {
  double prompt_tokens_per_second = 0;
  double generated_tokens_per_second = 0;
  std::size_t prompt_tokens = 0;
  std::size_t generated_tokens = 0;
  int threads = 0;
};

int usage() {
  std::fprintf(stderr, "usage: bench-format [--dims gemma-2b|tiny] [--model FILE] [--words N] [--runs N]\n");
  return 2;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string prompt_text() {
  return format::build_prompt(kDictation, format::choose_instruction("basic", std::nullopt, "en"), kModelId);
}

// The same work as a rewrite, written as plainly as llama.cpp's own examples.
Speeds bare_decode_loop(llama_model* model) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  llama_context_params params = llama_context_default_params();
  params.n_ctx = format::context_size(kModelId);
  params.n_batch = 512;
  params.n_ubatch = 512;
  llama_context* context = llama_init_from_model(model, params);

  const std::string prompt = prompt_text();
  std::vector<llama_token> tokens(prompt.size() + 2);
  tokens.resize(llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true));

  const auto started = std::chrono::steady_clock::now();
  const auto n_prompt = static_cast<int>(tokens.size());
  llama_batch batch = llama_batch_init(512, 0, 1);
  int last_batch_size = 0;
  for (int first = 0; first < n_prompt; first += 512) {
    batch.n_tokens = 0;
    for (int i = first; i < std::min(first + 512, n_prompt); ++i) {
      const int k = batch.n_tokens++;
      batch.token[k] = tokens[i];
      batch.pos[k] = i;
      batch.n_seq_id[k] = 1;
      batch.seq_id[k][0] = 0;
      batch.logits[k] = i == n_prompt - 1;
    }
    llama_decode(context, batch);
    last_batch_size = batch.n_tokens;
  }
  llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
  llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.9f, 1));
  llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.2f));
  llama_sampler_chain_add(sampler, llama_sampler_init_penalties(64, 1.3f, 0.0f, 0.0f));
  llama_sampler_chain_add(sampler, llama_sampler_init_dist(42));
  llama_token token = llama_sampler_sample(sampler, context, last_batch_size - 1);
  const double prompt_seconds = seconds_since(started);

  const std::vector<std::int32_t> stops = format::stop_tokens(kModelId);
  const auto generation_started = std::chrono::steady_clock::now();
  std::size_t generated = 0;
  while (std::find(stops.begin(), stops.end(), token) == stops.end() && generated < 1024) {
    ++generated;
    batch.n_tokens = 1;
    batch.token[0] = token;
    batch.pos[0] = n_prompt + static_cast<int>(generated) - 1;
    batch.n_seq_id[0] = 1;
    batch.seq_id[0][0] = 0;
    batch.logits[0] = true;
    llama_decode(context, batch);
    if (generated == 1024) break;
    token = llama_sampler_sample(sampler, context, 0);
  }
  const double generation_seconds = seconds_since(generation_started);
  Speeds speeds{n_prompt / prompt_seconds, generated / generation_seconds, tokens.size(), generated,
                static_cast<int>(llama_n_threads(context))};
  llama_sampler_free(sampler);
  llama_batch_free(batch);
  llama_free(context);
  return speeds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dims_name = "gemma-2b";
  fs::path model_file;
  int words = 48;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dims" && i + 1 < argc) dims_name = argv[++i];
    else if (arg == "--model" && i + 1 < argc) model_file = argv[++i];
    else if (arg == "--words" && i + 1 < argc) words = std::atoi(argv[++i]);
    else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else return usage();
  }
  auto spec = talvo_tools::gguf_spec_named(dims_name);
  if (!spec || words < 1) return usage();

  const fs::path work = fs::temp_directory_path() / "talvo-bench-format";
  fs::create_directories(work / "data" / "talvo" / "models");
  if (model_file.empty()) {
    spec->reply.clear();
    for (int i = 1; i <= words; ++i) spec->reply.push_back("w" + std::to_string(i));
    spec->reply.push_back("<end_of_turn>");
    model_file = work / (dims_name + "-" + std::to_string(words) + ".gguf");
    if (!fs::exists(model_file)) {
      std::printf("writing %s ...\n", model_file.c_str());
      std::fflush(stdout);
      auto written = talvo_tools::write_gguf_model(model_file, *spec);
      if (!written) {
        std::fprintf(stderr, "bench-format: %s\n", written.error().c_str());
        return 1;
      }
    }
  }
  // format_text finds the model by catalog id in the models folder.
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  const fs::path link = work / "data" / "talvo" / "models" / (std::string(kModelId) + ".gguf");
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::create_symlink(fs::absolute(model_file), link);

  // The first rewrite loads the model and pages it in; it is not counted.
  if (auto warm = talvo_lib::llm::format_text(kDictation, "basic", std::nullopt, "en", kModelId); !warm) {
    std::fprintf(stderr, "bench-format: %s\n", warm.error().c_str());
    return 1;
  }
  // As the rewrite loads it: without the extra (AMX repacking) buffer types, which crash here.
  llama_model_params model_params = llama_model_default_params();
  model_params.use_extra_bufts = false;
  llama_model* model = llama_model_load_from_file(model_file.c_str(), model_params);
  if (!model) {
    std::fprintf(stderr, "bench-format: llama.cpp cannot load %s\n", model_file.c_str());
    return 1;
  }
  bare_decode_loop(model);  // warm-up, as above

  // The two take turns, so that other work on the machine weighs on both alike.
  std::vector<double> ours_prompt, ours_generation, bare_prompt, bare_generation;
  talvo_lib::llm::GenerationStats stats;
  Speeds bare;
  for (int run = 0; run < runs; ++run) {
    auto answer = talvo_lib::llm::format_text(kDictation, "basic", std::nullopt, "en", kModelId, &stats);
    if (!answer) {
      std::fprintf(stderr, "bench-format: %s\n", answer.error().c_str());
      return 1;
    }
    ours_prompt.push_back(stats.prompt_tokens / stats.prompt_seconds);
    ours_generation.push_back(stats.generated_tokens / stats.generation_seconds);
    bare = bare_decode_loop(model);
    bare_prompt.push_back(bare.prompt_tokens_per_second);
    bare_generation.push_back(bare.generated_tokens_per_second);
  }
  llama_model_free(model);

  const double pp_ours = median(ours_prompt), tg_ours = median(ours_generation);
  const double pp_bare = median(bare_prompt), tg_bare = median(bare_generation);
  std::printf("model          %s (%.2f GB)\n", model_file.c_str(), fs::file_size(model_file) / 1e9);
  std::printf("backend        CPU, %d threads; median of %d runs\n", stats.threads, runs);
  std::printf("prompt         %zu tokens (format_text) / %zu tokens (bare loop)\n", stats.prompt_tokens, bare.prompt_tokens);
  std::printf("generated      %zu tokens (format_text) / %zu tokens (bare loop)\n", stats.generated_tokens, bare.generated_tokens);
  std::printf("\n%-22s %16s %20s\n", "", "prompt tok/s", "generation tok/s");
  std::printf("%-22s %16.1f %20.2f\n", "format_text", pp_ours, tg_ours);
  std::printf("%-22s %16.1f %20.2f\n", "bare llama.cpp loop", pp_bare, tg_bare);
  std::printf("%-22s %16.3f %20.3f\n", "ratio (ours / bare)", pp_ours / pp_bare, tg_ours / tg_bare);
  return 0;
}
