#define TALVO_LOG_TARGET "talvo_lib::llm"
#include "talvo_lib/llm/llm.h"

#include <llama.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <talvo/text.h>

#include "talvo_lib/compute_team.h"
#include "talvo_lib/llm/format.h"
#include "talvo_lib/llm/model_manager.h"
#include "llm/prefix_cache.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/model_admission.h"

namespace talvo_lib::llm {

class Model {
 public:
  explicit Model(llama_model* handle) : handle_(handle) {}
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model() { llama_model_free(handle_); }
  llama_model* get() const { return handle_; }

  // Decoded prompt beginnings of this model; they go with it when it is freed.
  PrefixCache prefixes;

 private:
  llama_model* handle_;
};

namespace {

std::atomic<bool> rewrites_stopped{false};

// llama.cpp asks this between the steps of a decode.
bool abort_when_stopped(void*) { return rewrites_stopped.load(); }

// Where the runtime named in the backend's error text can be downloaded.
constexpr const char* kRuntimeDownloadHost = "aka.ms";
constexpr int kBatchSize = 512;

// ---- llama.cpp's log, routed into ours -------------------------------------------------------

// llama.cpp writes a record in pieces (continuations, progress dots) per thread; we collect each
// line and keep the first error of the current call, whose text the C API does not return.
struct LibraryLog {
  std::string pending;
  logging::Level pending_level = logging::Level::Debug;
  std::string first_error;
};
thread_local LibraryLog library_log;

logging::Level to_level(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_ERROR: return logging::Level::Error;
    case GGML_LOG_LEVEL_WARN: return logging::Level::Warn;
    case GGML_LOG_LEVEL_INFO: return logging::Level::Debug;  // model loading is very chatty at INFO
    default: return logging::Level::Trace;
  }
}

void on_library_log(ggml_log_level level, const char* text, void* /*user_data*/) {
  LibraryLog& log = library_log;
  if (level != GGML_LOG_LEVEL_CONT) {
    log.pending_level = to_level(level);
  }
  log.pending += text ? text : "";
  std::size_t end;
  while ((end = log.pending.find('\n')) != std::string::npos) {
    std::string line = log.pending.substr(0, end);
    log.pending.erase(0, end + 1);
    if (line.empty()) continue;
    if (log.pending_level == logging::Level::Error && log.first_error.empty()) log.first_error = line;
    if (logging::LibraryLogCap::admit(log.pending_level)) TALVO_LOG(log.pending_level, line);
  }
}

// Forgets the error of an earlier call on this thread.
void reset_library_error() { library_log.first_error.clear(); }

std::string library_error(std::string_view fallback) {
  return library_log.first_error.empty() ? std::string(fallback) : library_log.first_error;
}

talvo::Status initialise_llama_backend() {
  llama_log_set(on_library_log, nullptr);
  llama_backend_init();
  return {};
}

// ---- small owners of llama.cpp objects --------------------------------------------------------

struct ContextFree {
  void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerFree {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using ContextPtr = std::unique_ptr<llama_context, ContextFree>;
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerFree>;

// A llama_batch of a fixed capacity for one sequence.
class Batch {
 public:
  explicit Batch(int capacity) : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { llama_batch_free(batch_); }

  void clear() { batch_.n_tokens = 0; }
  talvo::Status add(llama_token token, llama_pos position, bool output) {
    if (batch_.n_tokens >= capacity_) {
      return talvo::err("InsufficientSpace(" + std::to_string(capacity_) + ")");
    }
    const int i = batch_.n_tokens++;
    batch_.token[i] = token;
    batch_.pos[i] = position;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = output;
    return {};
  }
  int size() const { return batch_.n_tokens; }
  const llama_batch& get() const { return batch_; }

 private:
  llama_batch batch_;
  int capacity_;
};

std::string describe_decode_failure(int32_t code) {
  switch (code) {
    case 1: return "NoKvCacheSlot";
    case 2: return "Aborted";
    case -1: return "InvalidBatch";
    default: return "DecodeFailed(" + std::to_string(code) + ")";
  }
}

talvo::Status decode(llama_context* context, const Batch& batch) {
  if (int32_t code = llama_decode(context, batch.get()); code != 0) {
    return talvo::err("Decode error: " + describe_decode_failure(code));
  }
  return {};
}

talvo::Result<std::vector<llama_token>> tokenize(const llama_vocab* vocab, const std::string& prompt) {
  if (prompt.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
    return talvo::err("Tokenization error: TooLong(" + std::to_string(prompt.size()) + ")");
  }
  const auto length = static_cast<int32_t>(prompt.size());
  std::vector<llama_token> tokens(prompt.size() + 2);
  int32_t count = llama_tokenize(vocab, prompt.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()),
                                 /*add_special=*/true, /*parse_special=*/true);
  if (count < 0 && count != INT32_MIN) {
    tokens.resize(static_cast<std::size_t>(-count));
    count = llama_tokenize(vocab, prompt.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
  }
  if (count < 0) return talvo::err("Tokenization error: Failed(" + std::to_string(count) + ")");
  if (count == 0) return talvo::err("Tokenization error: EmptyPrompt");
  tokens.resize(static_cast<std::size_t>(count));
  return tokens;
}

talvo::Result<std::string> detokenize(const llama_vocab* vocab, const std::vector<llama_token>& tokens) {
  std::string bytes;
  std::vector<char> piece(64);
  for (llama_token token : tokens) {
    int32_t n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    if (n < 0) {
      piece.resize(static_cast<std::size_t>(-n));
      n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    }
    if (n > 0) bytes.append(piece.data(), static_cast<std::size_t>(n));
  }
  if (auto bad = talvo::first_invalid_utf8(bytes)) {
    return talvo::err("Token decode error: Utf8Error { valid_up_to: " + std::to_string(*bad) + " }");
  }
  return bytes;
}

SamplerPtr make_sampler_chain() {
  llama_sampler_chain_params params = llama_sampler_chain_default_params();
  params.no_perf = false;
  SamplerPtr chain(llama_sampler_chain_init(params));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(40));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.9f, 1));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(0.2f));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(64, 1.3f, 0.0f, 0.0f));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(42));
  return chain;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decodes the prompt's tokens [first, last) at their own positions, in batches of at most
// kBatchSize, with an output for the prompt's very last token only. Returns the last batch's size.
talvo::Result<int> decode_prompt_tokens(llama_context* context, const std::vector<llama_token>& tokens,
                                        std::size_t first, std::size_t last) {
  const auto end = static_cast<int>(last);
  Batch batch(std::max(1, std::min(end - static_cast<int>(first), kBatchSize)));
  for (int from = static_cast<int>(first); from < end; from += kBatchSize) {
    batch.clear();
    for (int i = from; i < std::min(from + kBatchSize, end); ++i) {
      if (auto added = batch.add(tokens[i], i, i + 1 == static_cast<int>(tokens.size())); !added) {
        return talvo::err("Batch error: " + added.error());
      }
    }
    TALVO_RETURN_IF_ERROR(decode(context, batch));
  }
  return batch.size();
}

// The prompt's fixed beginning: how many of its tokens it covers (0 when it is no token boundary of
// this prompt) and, when an earlier rewrite kept it, its decoded state.
struct FixedPrefix {
  std::size_t tokens = 0;
  const PrefixCache::Entry* kept = nullptr;
  std::vector<llama_token> fresh_tokens;  // its tokens when nothing was kept
};

FixedPrefix find_fixed_prefix(Model& model, const llama_vocab* vocab, const std::string& prefix_text,
                              const std::vector<llama_token>& prompt_tokens, bool reuse) {
  FixedPrefix prefix;
  prefix.kept = reuse ? model.prefixes.find(prefix_text) : nullptr;
  if (!prefix.kept) {
    auto tokens = tokenize(vocab, prefix_text);
    if (tokens) prefix.fresh_tokens = std::move(*tokens);
  }
  prefix.tokens = reusable_prefix_length(prompt_tokens, prefix.kept ? prefix.kept->tokens : prefix.fresh_tokens);
  if (prefix.tokens == 0) prefix.kept = nullptr;
  return prefix;
}

// Copies a kept prefix state into the fresh context; false (with the memory cleared) when it does
// not fit there.
bool restore_prefix(llama_context* context, const PrefixCache::Entry& kept) {
  if (llama_state_seq_set_data(context, kept.state.data(), kept.state.size(), 0) == kept.state.size()) return true;
  llama_memory_clear(llama_get_memory(context), true);
  return false;
}

// The state of the sequence decoded so far; empty when llama.cpp cannot write it or the cache
// could not keep it (then it is not even copied out).
std::vector<std::uint8_t> save_prefix_state(llama_context* context, const PrefixCache& cache) {
  const std::size_t size = llama_state_seq_get_size(context, 0);
  if (!cache.could_keep(size)) return {};
  std::vector<std::uint8_t> state(size);
  state.resize(llama_state_seq_get_data(context, state.data(), state.size(), 0));
  return state;
}

// Runs the prompt (`parts` around `text`) on `model` and returns the raw answer. The fixed beginning
// `parts.before_text` is decoded as batches of its own, or restored from an earlier rewrite, so that
// both ways give the same computation. The caller holds LLM_MODEL.
talvo::Result<std::string> generate(Model& model, const format::PromptTemplate& parts, const std::string& text,
                                    const std::string& model_id, GenerationStats* stats, const RewriteTuning& tuning) {
  const std::string prompt = parts.before_text + text + parts.after_text;
  logging::LibraryLogCap cap("llama.cpp");
  const ComputeTeam team(tuning.threads);
  TALVO_DEBUG("Rewrite threads", logging::field("threads", team.threads()), logging::field("priority", team.outcome()));
  llama_context_params params = llama_context_default_params();
  params.n_ctx = format::context_size(model_id);
  params.n_batch = kBatchSize;
  params.n_ubatch = kBatchSize;
  params.n_threads = params.n_threads_batch = team.threads();

  TALVO_RETURN_IF_ERROR(LLM_BACKEND.get());

  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  TALVO_TRY(tokens, tokenize(vocab, prompt));
  const auto prompt_tokens = static_cast<int>(tokens.size());
  TALVO_DEBUG("LLM input tokenized", logging::field("chars", prompt.size()), logging::field("tokens", prompt_tokens));
  // A prompt without room for the answer would fail only at a decode, after minutes of work on a
  // long custom style: refuse it before the context is even made.
  if (const std::size_t limit = format::prompt_token_limit(params.n_ctx); tokens.size() > limit) {
    TALVO_TRY(instruction_tokens, tokenize(vocab, parts.before_text + parts.after_text));
    return talvo::err(format::prompt_too_long_text(tokens.size(), instruction_tokens.size(), limit));
  }

  reset_library_error();
  ContextPtr context(llama_init_from_model(model.get(), params));
  if (!context) return talvo::err("Failed to create context: " + library_error("llama_init_from_model failed"));
  llama_memory_clear(llama_get_memory(context.get()), true);
  llama_set_abort_callback(context.get(), &abort_when_stopped, nullptr);

  const auto started = std::chrono::steady_clock::now();
  FixedPrefix prefix = find_fixed_prefix(model, vocab, parts.before_text, tokens, tuning.reuse_prefix);
  const bool restored = prefix.kept && restore_prefix(context.get(), *prefix.kept);
  if (!restored) {
    TALVO_RETURN_IF_ERROR(decode_prompt_tokens(context.get(), tokens, 0, prefix.tokens));
    if (tuning.reuse_prefix && prefix.tokens > 0) {
      if (std::vector<std::uint8_t> state = save_prefix_state(context.get(), model.prefixes); !state.empty()) {
        std::vector<llama_token> prefix_tokens(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(prefix.tokens));
        model.prefixes.store({parts.before_text, std::move(prefix_tokens), std::move(state)});
      }
    }
  }
  TALVO_DEBUG("LLM prompt prefix", logging::field("tokens", prefix.tokens), logging::field("restored", restored));
  TALVO_TRY(last_batch, decode_prompt_tokens(context.get(), tokens, prefix.tokens, tokens.size()));
  if (tuning.after_prompt) tuning.after_prompt();

  SamplerPtr sampler = make_sampler_chain();
  const std::vector<std::int32_t> stops = format::stop_tokens(model_id);
  std::vector<llama_token> generated;
  llama_token token = llama_sampler_sample(sampler.get(), context.get(), last_batch - 1);
  const double prompt_seconds = seconds_since(started);

  const auto generation_started = std::chrono::steady_clock::now();
  Batch step(1);
  while (std::find(stops.begin(), stops.end(), token) == stops.end()) {
    if (rewrites_stopped) return talvo::err(kRewriteStopped);
    generated.push_back(token);
    step.clear();
    if (auto added = step.add(token, prompt_tokens + static_cast<int>(generated.size()) - 1, true); !added) {
      return talvo::err("Batch add error: " + added.error());
    }
    TALVO_RETURN_IF_ERROR(decode(context.get(), step));
    if (generated.size() == format::kMaxAnswerTokens) break;
    token = llama_sampler_sample(sampler.get(), context.get(), 0);
  }
  TALVO_INFO("LLM generated tokens", logging::field("tokens", generated.size()));

  if (stats) {
    *stats = GenerationStats{static_cast<std::size_t>(prompt_tokens), prefix.tokens, restored, generated.size(),
                             prompt_seconds, seconds_since(generation_started),
                             static_cast<int>(llama_n_threads(context.get()))};
  }
  return detokenize(vocab, generated);
}

// ---- loading ----------------------------------------------------------------------------------

// The path in double quotes, with backslashes and double quotes escaped.
std::string quoted(const std::string& path) {
  std::string text = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

std::string not_found_text(const std::string& model_id, const std::string& expected_path) {
  return "Model '" + model_id + "' not found. Please download from Settings > AI Models.\nExpected: " +
         quoted(expected_path);
}

void free_model(LoadedModelSlot& slot) {
  delete slot.model;
  slot.model = nullptr;
}

// Frees the model and forgets its id; any unload asked for is thereby done. The caller holds slot.mutex.
void unload_locked(LoadedModelSlot& slot) {
  slot.unload_requested = false;
  free_model(slot);
  std::lock_guard id_lock(LOADED_LLM_MODEL_ID.mutex);
  LOADED_LLM_MODEL_ID.id.reset();
  TALVO_INFO("LLM model unloaded");
}

void unload_if_requested(LoadedModelSlot& slot) {
  if (slot.unload_requested) unload_locked(slot);
}

// Carries out an asked-for unload now, unless a load or a rewrite holds the model: that one does it
// when it lets go.
void try_unload_requested(LoadedModelSlot& slot) {
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  if (lock.owns_lock()) unload_if_requested(slot);
}

// The model held for one load or rewrite. An unload asked for before it is taken happens first,
// one asked for meanwhile before it is let go: the one who asked never waits, and the unloaded
// model is gone before the next rewrite gets the lock.
class ModelHold {
 public:
  explicit ModelHold(LoadedModelSlot& slot) : slot_(slot), lock_(slot.mutex) { unload_if_requested(slot_); }
  ModelHold(const ModelHold&) = delete;
  ModelHold& operator=(const ModelHold&) = delete;
  ~ModelHold() {
    try {
      unload_if_requested(slot_);
      lock_.unlock();
      // Asked for between that check and the release, the asker found the model still held.
      if (slot_.unload_requested) try_unload_requested(slot_);
    } catch (...) {
      // Only its log line can fail; the next holder of the model unloads it then.
    }
  }

 private:
  LoadedModelSlot& slot_;
  std::unique_lock<std::mutex> lock_;
};

// llama.cpp's defaults, but with the weights in plain CPU buffers: the extra buffer types repack
// K-quant weights for the AMX unit of recent Intel processors, and that path crashes on the first
// decode (llama.cpp issue 20824), which would take the whole application down with it.
llama_model_params model_params() {
  llama_model_params params = llama_model_default_params();
  params.use_extra_bufts = false;
  return params;
}

// Makes `model_id` the loaded model. The caller holds slot.mutex.
talvo::Status load_locked(LoadedModelSlot& slot, const std::string& model_id) {
  std::optional<std::string> loaded_id;
  {
    std::lock_guard id_lock(LOADED_LLM_MODEL_ID.mutex);
    loaded_id = LOADED_LLM_MODEL_ID.id;
  }
  if (slot.model && loaded_id == model_id) return {};
  // Another model goes before the new file is even looked for.
  free_model(slot);

  TALVO_TRY(models_dir, model_manager::get_models_dir());
  TALVO_TRY(path, model_manager::get_model_path(model_id));
  std::error_code error;
  if (!path || !std::filesystem::exists(std::filesystem::status(*path, error)) || error) {
    // An id that cannot name a file in the folder is shown, never joined into a path.
    const auto entry = model_manager::find_model_by_id(model_id);
    const std::string shown = path ? path->string()
                                   : (models_dir / "").string() + model_id + "." + (entry ? entry->extension : "gguf");
    return talvo::err(not_found_text(model_id, shown));
  }

  TALVO_INFO("Loading LLM model", logging::field("path", *path));
  TALVO_RETURN_IF_ERROR(LLM_BACKEND.get());
  // llama.cpp ends the process on some inconsistent files: the file is walked and tried first.
  TALVO_RETURN_IF_ERROR(model_admission::admit(model_admission::ModelKind::Language, *path));

  logging::LibraryLogCap cap("llama.cpp");
  reset_library_error();
  llama_model* handle = llama_model_load_from_file(path->c_str(), model_params());
  if (!handle) return talvo::err("Failed to load model: " + library_error("llama_model_load_from_file failed"));
  slot.model = new Model(handle);

  std::lock_guard id_lock(LOADED_LLM_MODEL_ID.mutex);
  LOADED_LLM_MODEL_ID.id = model_id;
  TALVO_INFO("LLM model loaded successfully", logging::field("model_id", model_id));
  return {};
}

// Runs `body` and turns anything it throws into an error value: nothing leaves this module as an
// exception, and the locks it held are released on the way out.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return talvo::err(std::string("LLM error: ") + e.what());
  } catch (...) {
    return talvo::err("LLM error: unknown failure");
  }
}

}  // namespace

// ---- process-wide values ------------------------------------------------------------------------

OnceBackend::OnceBackend(std::function<talvo::Status()> initialise) : initialise_(std::move(initialise)) {}

const talvo::Status& OnceBackend::get() {
  std::call_once(once_, [this] {
    try {
      talvo::Status outcome = initialise_();
      if (!outcome) status_ = talvo::err(backend_error_text(outcome.error()));
    } catch (const std::exception& e) {
      status_ = talvo::err(backend_error_text(e.what()));
    } catch (...) {
      status_ = talvo::err(backend_error_text("unknown failure"));
    }
  });
  return status_;
}

std::string backend_error_text(const std::string& detail) {
  return "Failed to initialize LLM backend: " + detail +
         ". This may be due to missing Visual C++ runtime. Please download it from https://" + kRuntimeDownloadHost +
         "/vs/17/release/vc_redist.x64.exe";
}

OnceBackend LLM_BACKEND(initialise_llama_backend);
LoadedModelSlot LLM_MODEL;
LoadedModelId LOADED_LLM_MODEL_ID;

// ---- lifecycle --------------------------------------------------------------------------------

talvo::Status init_llm(const std::string& model_id) {
  return guarded([&]() -> talvo::Status {
    ModelHold hold(LLM_MODEL);
    return load_locked(LLM_MODEL, model_id);
  });
}

void unload_model() {
  std::lock_guard lock(LLM_MODEL.mutex);
  unload_locked(LLM_MODEL);
}

void unload_model_when_idle() {
  LLM_MODEL.unload_requested = true;
  try_unload_requested(LLM_MODEL);
}

std::optional<std::string> loaded_model_id() {
  std::lock_guard lock(LLM_MODEL.mutex);
  if (!LLM_MODEL.model) return std::nullopt;
  std::lock_guard id_lock(LOADED_LLM_MODEL_ID.mutex);
  return LOADED_LLM_MODEL_ID.id;
}

talvo::Status check_llm_backend_health() { return LLM_BACKEND.get(); }

model_admission::TrialResult trial_language_model(const std::filesystem::path& path) {
  constexpr int kTrialTokens = 4;
  using model_admission::TrialFailure;
  using Blame = TrialFailure::Blame;
  // The backend and the context (its threads, the memory of its cache and computations) are the
  // machine's to give, whatever the file; the load and the decoding show the file's content.
  if (const talvo::Status& backend = LLM_BACKEND.get(); !backend) {
    return TrialFailure{Blame::Machine, backend.error()};
  }
  reset_library_error();
  llama_model* handle = llama_model_load_from_file(path.c_str(), model_params());
  if (!handle) {
    return TrialFailure{Blame::File, "Failed to load model: " + library_error("llama_model_load_from_file failed")};
  }
  Model model(handle);
  llama_context_params params = llama_context_default_params();
  params.n_ctx = format::context_size("");
  params.n_batch = params.n_ubatch = kBatchSize;
  // A first load may wait on its trial, as a dictation on its rewrite.
  const ComputeTeam team(0);
  params.n_threads = params.n_threads_batch = team.threads();
  ContextPtr context(llama_init_from_model(handle, params));
  if (!context) {
    return TrialFailure{Blame::Machine, "Failed to create context: " + library_error("llama_init_from_model failed")};
  }
  // What the decoding throws is left to the check program, which tells the machine's limits from
  // the file's faults.
  const talvo::Status decoded = [&]() -> talvo::Status {
    TALVO_TRY(tokens, tokenize(llama_model_get_vocab(handle), "Hello, world.\n"));
    TALVO_TRY(last_batch, decode_prompt_tokens(context.get(), tokens, 0, tokens.size()));
    SamplerPtr sampler = make_sampler_chain();
    llama_token token = llama_sampler_sample(sampler.get(), context.get(), last_batch - 1);
    Batch step(1);
    for (int i = 0; i < kTrialTokens; ++i) {
      step.clear();
      TALVO_RETURN_IF_ERROR(step.add(token, static_cast<llama_pos>(tokens.size()) + i, true));
      TALVO_RETURN_IF_ERROR(decode(context.get(), step));
      token = llama_sampler_sample(sampler.get(), context.get(), 0);
    }
    return {};
  }();
  if (!decoded) return TrialFailure{Blame::File, decoded.error()};
  return std::nullopt;
}

// ---- rewriting --------------------------------------------------------------------------------

void stop_rewrites() { rewrites_stopped = true; }

talvo::Result<std::string> format_text(const std::string& text, const std::string& style,
                                       const std::optional<std::string>& custom_prompt,
                                       const std::optional<std::string>& language, const std::string& model_id) {
  return format_text(text, style, custom_prompt, language, model_id, nullptr, {});
}

talvo::Result<std::string> format_text(const std::string& text, const std::string& style,
                                       const std::optional<std::string>& custom_prompt,
                                       const std::optional<std::string>& language, const std::string& model_id,
                                       GenerationStats* stats, const RewriteTuning& tuning) {
  return guarded([&]() -> talvo::Result<std::string> {
    const format::PromptTemplate parts =
        format::prompt_template(format::choose_instruction(style, custom_prompt, language), model_id);
    // One hold of the model from load to last token, so the prompt runs on the model it was built
    // for even when another rewrite or a model change comes in between.
    if (rewrites_stopped) return talvo::err(kRewriteStopped);
    ModelHold hold(LLM_MODEL);
    if (rewrites_stopped) return talvo::err(kRewriteStopped);  // it waited for another rewrite
    TALVO_RETURN_IF_ERROR(load_locked(LLM_MODEL, model_id));
    if (!LLM_MODEL.model) return talvo::err("LLM not initialized");
    auto answer = generate(*LLM_MODEL.model, parts, text, model_id, stats, tuning);
    if (!answer && rewrites_stopped) return talvo::err(kRewriteStopped);  // a decode that was aborted
    if (!answer) return answer;
    std::string cleaned = format::clean_response(*answer);
    if (cleaned.empty()) return talvo::err(kEmptyRewrite);
    return cleaned;
  });
}

}  // namespace talvo_lib::llm
