// The local language model that rewrites dictations: llama.cpp's one-time backend, the one loaded
// model with the catalog id it was loaded for, and the rewrite itself.
//
//   auto answer = llm::format_text(raw, "professional", std::nullopt, "en", "gemma-2-2b");
//   if (!answer) show_warning(answer.error());     // e.g. the model file is not downloaded
//
// Only one model is in memory at a time; it stays loaded until another id is loaded or the
// selected model changes. Rewrites run one at a time (they hold LLM_MODEL from load to last token).
// llama.cpp's types stay inside this module.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <talvo/result.h>

#include "talvo_lib/model_admission.h"

namespace talvo_lib::llm {

// ---- process-wide values -------------------------------------------------------------------

// A global initialisation that runs once, on first use, and whose outcome (success or its error
// text) is kept for the life of the process and never retried. Concurrent first users wait for the
// one that runs it. Thread safe.
class OnceBackend {
 public:
  // `initialise` returns nothing or the detail of its failure (it may also throw).
  explicit OnceBackend(std::function<talvo::Status()> initialise);
  const talvo::Status& get();

 private:
  std::once_flag once_;
  std::function<talvo::Status()> initialise_;
  talvo::Status status_;
};

// "Failed to initialize LLM backend: DETAIL. This may be due to …" with the runtime's address.
std::string backend_error_text(const std::string& detail);

// llama.cpp's backend (llama_backend_init, never freed); also routes llama.cpp's log into ours.
extern OnceBackend LLM_BACKEND;

class Model;  // a loaded llama.cpp model; defined in llm.cpp

// Lock order: LLM_MODEL, then LOADED_LLM_MODEL_ID (taken only while LLM_MODEL is held).
struct LoadedModelSlot {
  std::mutex mutex;
  Model* model = nullptr;  // owned; freed by unload_model or a load for another id, never at exit
  // An unload asked for while a load or a rewrite held the mutex: its holder carries it out before
  // letting go, so that the one who asked never waits.
  std::atomic<bool> unload_requested = false;
};
struct LoadedModelId {
  std::mutex mutex;
  std::optional<std::string> id;  // the id of the model last loaded (kept after a failed load)
};
extern LoadedModelSlot LLM_MODEL;
extern LoadedModelId LOADED_LLM_MODEL_ID;

// ---- lifecycle -------------------------------------------------------------------------------

// Makes the model of `model_id` the loaded one; no file access when it already is. Errors: "Could
// not find config directory", "Model 'ID' not found. …\nExpected: \"PATH\"", the backend's error,
// "Failed to load model: …", "Language model file is damaged: …" (a file that its walk or the
// model check program's trial refuses; model_admission.h). A failed load leaves no model loaded.
// Any thread; blocks on LLM_MODEL.
talvo::Status init_llm(const std::string& model_id);

// The model check program's trial of a language model file: loads it as init_llm does, decodes a
// short prompt in a context of the application's size and a few tokens after it, and frees it. A
// failure of the backend or of the context is blamed on the machine, one of the load or the
// decoding on the file.
model_admission::TrialResult trial_language_model(const std::filesystem::path& path);

// Frees the loaded model, if any, and forgets its id. Never fails. Waits for a running rewrite.
void unload_model();

// The same without waiting: at once when no load or rewrite holds the model, otherwise as soon as
// the running one ends (before any later rewrite gets the model). For the main thread.
void unload_model_when_idle();

// The id a model is loaded for, when a model is loaded and both values agree.
std::optional<std::string> loaded_model_id();

// Creates LLM_BACKEND if needed; its error text when it failed.
talvo::Status check_llm_backend_health();

// ---- rewriting -------------------------------------------------------------------------------

// What one rewrite processed, for the benchmark and the tests.
struct GenerationStats {
  std::size_t prompt_tokens = 0;
  std::size_t prefix_tokens = 0;    // the prompt's first tokens that hold no dictated text
  bool prefix_restored = false;     // their state came from an earlier rewrite instead of a decode
  std::size_t generated_tokens = 0;
  double prompt_seconds = 0;      // decoding the prompt, up to the first sampled token
  double generation_seconds = 0;  // sampling and decoding every generated token
  int threads = 0;
};

// The error of a rewrite whose cleaned answer is empty: an empty text would replace the dictation.
inline constexpr const char* kEmptyRewrite = "The language model returned no text";

// The error of a rewrite that stop_rewrites ended.
inline constexpr const char* kRewriteStopped = "The rewrite was cut short because Talvo is quitting";

// Ends the running rewrite at its next step (a token, or a part of its prompt) and every later one
// at once, each with the error kRewriteStopped: a quit keeps the raw text instead of waiting for a
// slow model's answer. For the rest of the process. Any thread.
void stop_rewrites();

// How a rewrite computes; the defaults are what the application uses. The benchmark and the tests
// turn the reuse off, or fix the threads, to compare the answers and the times.
struct RewriteTuning {
  // Keep the decoded state of the prompt's fixed beginning (template and instruction) with the
  // loaded model, at most 4 of them, and start later rewrites of the same beginning from it.
  bool reuse_prefix = true;
  int threads = 0;  // 0: the application's (talvo_platform::worker_threads())
  // Called once the prompt is decoded, while the rewrite holds the model (the tests hold a rewrite
  // there to see what waits for it).
  std::function<void()> after_prompt = nullptr;
};

// Rewrites `text` in `style` (or by `custom_prompt`) with the model `model_id`, loading it when
// needed, and returns the cleaned answer; an empty one is the error kEmptyRewrite. A prompt that
// leaves the context no room for the longest answer is refused before anything is decoded
// (format::prompt_too_long_text). The prompt only ever runs on the model it was built for. A
// failure leaves the loaded model loaded and affects no later call. The answer is the same whether
// the prompt's fixed beginning was decoded now or restored. Any thread; rewrites run one at a time.
talvo::Result<std::string> format_text(const std::string& text, const std::string& style,
                                       const std::optional<std::string>& custom_prompt,
                                       const std::optional<std::string>& language, const std::string& model_id);
talvo::Result<std::string> format_text(const std::string& text, const std::string& style,
                                       const std::optional<std::string>& custom_prompt,
                                       const std::optional<std::string>& language, const std::string& model_id,
                                       GenerationStats* stats, const RewriteTuning& tuning = {});

}  // namespace talvo_lib::llm

// The rewrite is also reachable beside the prompt rules it uses.
namespace talvo_lib::llm::format {
using talvo_lib::llm::format_text;
}
