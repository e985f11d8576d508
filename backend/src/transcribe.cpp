#define TALVO_LOG_TARGET "talvo_lib::transcribe"
#include "talvo_lib/transcribe.h"

#include <pthread.h>
#include <sys/stat.h>

#include <whisper.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include <talvo/text.h>
#include <talvo_platform/paths.h>

#include "talvo_lib/compute_team.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/model_admission.h"
#include "talvo_lib/storage.h"

namespace talvo_lib::transcribe {
namespace {

using logging::field;

constexpr std::size_t kLoaderStackBytes = 32u * 1024 * 1024;
constexpr std::size_t kDtwWorkMemoryBytes = 128u * 1024 * 1024;
constexpr std::uint64_t kMinModelBytes = 10'000'000;
constexpr const char* kModelFileName = "ggml-base.bin";
constexpr const char* kCannotCreateState = "Failed to create state: ";

constexpr const char* kSpanishPrompt =
    "La siguiente es una grabacion de voz del hablante principal. Concentrese en la voz mas clara e ignore "
    "conversaciones de fondo, ruido ambiental y otros hablantes.";
constexpr const char* kEnglishPrompt =
    "The following is a voice recording from the primary speaker. Focus on the clearest voice and ignore "
    "background conversations, ambient noise, and other speakers.";

// Tags whisper.cpp writes for stretches without speech; removed in this order, case exact.
constexpr const char* kNoiseTags[] = {
    "[Music]",   "[music]",   "[Applause]",    "[applause]",    "[Laughter]",    "[laughter]",    "[Silence]",
    "[silence]", "[Noise]",   "[noise]",       "[BLANK_AUDIO]", "[blank_audio]", "[Blank Audio]", "[BLANK AUDIO]",
};

// ---- whisper.cpp's log output, into ours -------------------------------------------------------

// whisper.cpp writes its log in pieces; a line is complete at its line break. The last error line
// of each thread becomes the library's error text when a call of that thread fails.
thread_local std::string pending_line;
thread_local ggml_log_level pending_level = GGML_LOG_LEVEL_INFO;
thread_local std::string last_library_error;

logging::Level log_level(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_ERROR: return logging::Level::Error;
    case GGML_LOG_LEVEL_WARN: return logging::Level::Warn;
    case GGML_LOG_LEVEL_INFO: return logging::Level::Debug;  // the library's progress chatter: kept out of the info log
    default: return logging::Level::Trace;
  }
}

void write_library_line(ggml_log_level level, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return;
  if (level == GGML_LOG_LEVEL_ERROR) last_library_error = line;
  const logging::Level mapped = log_level(level);
  if (logging::LibraryLogCap::admit(mapped)) TALVO_LOG(mapped, "whisper.cpp", logging::plain("message", line));
}

void on_library_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_CONT) pending_level = level;
  pending_line += text ? text : "";
  std::size_t end;
  while ((end = pending_line.find('\n')) != std::string::npos) {
    write_library_line(pending_level, pending_line.substr(0, end));
    pending_line.erase(0, end + 1);
  }
}

void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(&on_library_log, nullptr); });
}

std::string library_error_or(std::string fallback) {
  return last_library_error.empty() ? std::move(fallback) : last_library_error;
}

// ---- the loaded model --------------------------------------------------------------------------

// WHISPER_CONTEXT: at most one loaded model, set once and kept until the process ends (never
// freed, so that no exit-time destructor races the library's own). Its mutex serialises loads and
// transcriptions; it is a plain mutex, so a failed holder never blocks the ones after it.
struct LoadedModel {
  std::mutex mutex;
  std::shared_ptr<whisper_context> context;
};
LoadedModel& WHISPER_CONTEXT = *new LoadedModel;

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_mem_size = kDtwWorkMemoryBytes;
  return params;
}

struct LoadJob {
  std::string path;
  whisper_context* context = nullptr;
  std::string error;
  bool finished = false;  // false after the thread ended: it failed without a result
};

void* run_load(void* arg) {
  auto* job = static_cast<LoadJob*>(arg);
  try {
    logging::LibraryLogCap cap("whisper.cpp");
    TALVO_INFO("Starting Whisper model load in dedicated thread (32MB stack)");
    last_library_error.clear();
    job->context = whisper_init_from_file_with_params_no_state(job->path.c_str(), context_params());
    if (job->context) {
      TALVO_INFO("WhisperContext created successfully");
    } else {
      job->error = library_error_or("failed to load model");
      TALVO_ERROR("WhisperContext creation failed", field("error", job->error));
    }
    job->finished = true;
  } catch (...) {
    // Leaves `finished` false: the caller reports the thread as failed.
  }
  return nullptr;
}

// Runs the load on a thread of its own with a 32 MiB stack, whatever the platform's default, and
// waits for it.
talvo::Result<whisper_context*> load_on_large_stack(const std::string& path) {
  LoadJob job;
  job.path = path;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kLoaderStackBytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &run_load, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return talvo::err(kCannotSpawnLoader + talvo::errno_text(started));
  pthread_join(thread, nullptr);
  if (!job.finished) return talvo::err("Model loading thread panicked");
  if (!job.context) return talvo::err("Failed to load Whisper model: " + job.error);
  return job.context;
}

// ---- white space -------------------------------------------------------------------------------

// The non-empty runs between white space, joined with single spaces (so also trimmed).
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t length = talvo::white_space_length(text, i)) {
      gap = true;
      i += length;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += text[i++];
  }
  return out;
}

// One left-to-right pass, as a plain replace-all does: a removal never forms a new match.
std::string remove_all(std::string_view text, std::string_view tag) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t found; (found = text.find(tag, from)) != std::string_view::npos; from = found + tag.size()) {
    out.append(text.substr(from, found - from));
  }
  out.append(text.substr(from));
  return out;
}

std::mutex transcription_hook_mutex;
std::function<void()> transcription_hook;

void run_transcription_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(transcription_hook_mutex);
    hook = transcription_hook;
  }
  if (hook) hook();
}

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

// How much a transcription decodes: all of it, or (a trial of the model file) a few tokens once.
enum class Decoding { Whole, Trial };

// One transcription on `context`; the caller holds the model's lock (or owns the context).
talvo::Result<std::string> transcribe_with(whisper_context* context, const std::vector<float>& samples,
                                           std::uint32_t sample_rate, const std::string& language, int threads,
                                           Decoding decoding = Decoding::Whole) {
  logging::LibraryLogCap cap("whisper.cpp");
  const std::vector<float> audio = resample_to_16k(samples, sample_rate);

  const ComputeTeam team(threads);
  TALVO_DEBUG("Transcription threads", field("threads", team.threads()), field("priority", team.outcome()));
  const LanguageSetting setting = language_setting(language);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = team.threads();
  params.translate = false;
  params.language = setting.language.c_str();
  params.initial_prompt = setting.initial_prompt.c_str();
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  if (decoding == Decoding::Trial) {
    // The features, the encoder and the first decoder steps: what a model file can upset.
    params.max_tokens = 4;
    params.single_segment = true;
    params.temperature_inc = 0.0f;
  }

  last_library_error.clear();
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(context));
  if (!state) return talvo::err(kCannotCreateState + library_error_or("could not allocate the decoding state"));

  if (audio.empty()) return talvo::err("Transcription failed: the recording holds no samples at 16 kHz");
  const int status = whisper_full_with_state(context, state.get(), params, audio.data(),
                                             static_cast<int>(audio.size()));
  if (status != 0) {
    return talvo::err("Transcription failed: " +
                      library_error_or("whisper_full_with_state returned " + std::to_string(status)));
  }

  std::string text;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    if (!segment || !talvo::is_valid_utf8(segment)) continue;
    text += segment;
    text += ' ';
  }
  std::string cleaned = clean_transcript(text);
  if (cleaned.empty()) return talvo::err(kNoSpeechDetected);
  return cleaned;
}

talvo::Result<std::string> run_transcription(const std::vector<float>& samples, std::uint32_t sample_rate,
                                             const std::string& language, int threads) {
  TALVO_RETURN_IF_ERROR(init_whisper());

  std::lock_guard lock(WHISPER_CONTEXT.mutex);
  const std::shared_ptr<whisper_context> context = WHISPER_CONTEXT.context;
  if (!context) return talvo::err("Whisper context not initialized");
  run_transcription_hook();
  return transcribe_with(context.get(), samples, sample_rate, language, threads);
}

}  // namespace

std::optional<std::filesystem::path> find_whisper_model_path() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  if (auto data = storage::app_data_dir()) {
    candidates.push_back(*data / "models" / "whisper-base.bin");
    candidates.push_back(*data / "models" / kModelFileName);
  }
  candidates.push_back(fs::path("models") / kModelFileName);
  candidates.push_back(fs::path(TALVO_BACKEND_DIR_NAME) / "models" / kModelFileName);
  candidates.push_back(fs::path(TALVO_BUILD_BACKEND_DIR) / "models" / kModelFileName);
  // An application bundle keeps its resources two levels above the executable file.
  if (auto executable = talvo_platform::executable_path()) {
    const fs::path folder = executable->parent_path();
    if (folder.has_relative_path() && folder.parent_path() != folder) {
      const fs::path resources = folder.parent_path() / "Resources";
      candidates.push_back(resources / "models" / kModelFileName);
      candidates.push_back(resources / kModelFileName);
    }
  }
  if (auto executable = talvo_platform::executable_path(); executable && executable->has_parent_path()) {
    const fs::path folder = executable->parent_path();
    candidates.push_back(folder / "models" / kModelFileName);
    candidates.push_back(folder / kModelFileName);
  }

  for (const auto& candidate : candidates) {
    TALVO_DEBUG("Checking for Whisper model", logging::plain("path", candidate.string()));
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    if (!error && status.type() != fs::file_type::not_found) {
      TALVO_INFO("Found Whisper model", logging::plain("path", candidate.string()));
      return candidate;
    }
  }
  return std::nullopt;
}

std::string model_not_found_message() {
  const std::string name = kModelFileName;
  return "Whisper model not found. Tried:\n"
         "  - models/" + name + "\n"
         "  - " TALVO_BACKEND_DIR_NAME "/models/" + name + "\n"
         "  - " TALVO_BUILD_BACKEND_DIR "/models/" + name + "\n"
         "\n"
         "Please ensure " + name + " is included with the app.";
}

talvo::Status init_whisper() {
  route_library_log();
  std::lock_guard lock(WHISPER_CONTEXT.mutex);
  if (WHISPER_CONTEXT.context) return {};

  auto path = find_whisper_model_path();
  if (!path) return talvo::err(model_not_found_message());
  TALVO_INFO("Loading Whisper model", logging::plain("path", path->string()));

  struct stat metadata {};
  if (::stat(path->c_str(), &metadata) != 0) {
    return talvo::err("Cannot read model file: " + talvo::errno_text(errno));
  }
  const auto size = static_cast<std::uint64_t>(metadata.st_size);
  TALVO_INFO("Whisper model file size", field("size_bytes", size),
             field("size_mb", talvo::fixed_decimals(static_cast<double>(size) / 1048576.0, 2)));
  if (size < kMinModelBytes) {
    return talvo::err("Model file too small (" + std::to_string(size) + " bytes), may be corrupted");
  }

  const std::string path_text = path->string();
  if (!talvo::is_valid_utf8(path_text)) return talvo::err("Model path contains invalid UTF-8 characters");
  TALVO_DEBUG("Whisper model path string", logging::plain("path", path_text));
  // whisper.cpp trusts the file's length fields (a damaged file would make it allocate without
  // bound) and ends the process on some inconsistent ones: the file is walked and tried first.
  TALVO_RETURN_IF_ERROR(model_admission::admit(model_admission::ModelKind::Speech, *path));

  TALVO_TRY(loaded, load_on_large_stack(path_text));
  WHISPER_CONTEXT.context = std::shared_ptr<whisper_context>(loaded, &whisper_free);
  TALVO_INFO("Whisper model loaded successfully");
  return {};
}

void set_transcription_hook(std::function<void()> hook) {
  std::lock_guard lock(transcription_hook_mutex);
  transcription_hook = std::move(hook);
}

model_admission::TrialResult trial_speech_model(const std::filesystem::path& path) {
  using Blame = model_admission::TrialFailure::Blame;
  route_library_log();
  auto loaded = load_on_large_stack(path.string());
  if (!loaded) {
    // A loader thread that cannot start is the machine's limits, not the file.
    const bool machine = loaded.error().starts_with(kCannotSpawnLoader);
    return model_admission::TrialFailure{machine ? Blame::Machine : Blame::File, loaded.error()};
  }
  const std::unique_ptr<whisper_context, void (*)(whisper_context*)> context(*loaded, &whisper_free);
  const std::vector<float> silence(16000, 0.0f);
  auto text = transcribe_with(context.get(), silence, 16000, "en", 0, Decoding::Trial);
  if (text || text.error() == kNoSpeechDetected) return std::nullopt;
  // A decoding state is the machine's to give (its backend, its memory), whatever the file.
  const bool machine = text.error().starts_with(kCannotCreateState);
  return model_admission::TrialFailure{machine ? Blame::Machine : Blame::File, text.error()};
}

talvo::Result<std::string> transcribe_audio(const std::vector<float>& samples, std::uint32_t sample_rate,
                                            const std::string& language) {
  return transcribe_audio_on_threads(samples, sample_rate, language, 0);
}

talvo::Result<std::string> transcribe_audio_on_threads(const std::vector<float>& samples, std::uint32_t sample_rate,
                                                       const std::string& language, int threads) {
  try {
    route_library_log();
    return run_transcription(samples, sample_rate, language, threads);
  } catch (const std::exception& e) {
    return talvo::err(std::string("Transcription failed: ") + e.what());
  } catch (...) {
    return talvo::err("Transcription failed");
  }
}

std::vector<float> resample_to_16k(const std::vector<float>& samples, std::uint32_t sample_rate) {
  if (samples.empty() || sample_rate == 0) return {};
  const float ratio = static_cast<float>(sample_rate) / 16000.0f;
  const auto length = static_cast<std::size_t>(static_cast<float>(samples.size()) / ratio);
  const std::size_t last = samples.size() - 1;
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const float position = ratio * static_cast<float>(i);
    const float whole = std::floor(position);
    const float fraction = position - whole;
    // In single precision the position of a very long recording's tail can reach past the end.
    const std::size_t k = std::min(static_cast<std::size_t>(whole), last);
    const std::size_t k1 = std::min(k + 1, last);
    out[i] = (1.0f - fraction) * samples[k] + fraction * samples[k1];
  }
  return out;
}

std::string clean_transcript(const std::string& text) {
  std::string cleaned(talvo::trim_white_space(text));
  for (const char* tag : kNoiseTags) cleaned = remove_all(cleaned, tag);
  return collapse_white_space(cleaned);
}

LanguageSetting language_setting(const std::string& language) {
  const bool spanish = language == "es" || language == "es-ES";
  return {language == "es-ES" ? std::string("es") : language, spanish ? kSpanishPrompt : kEnglishPrompt};
}

}  // namespace talvo_lib::transcribe
