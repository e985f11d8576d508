// bench-transcribe: what a transcription costs through the project, next to a bare whisper.cpp run.
//
//   bench-transcribe [--runs N] [--model FILE] [--threads N] [--load N [--limit SECONDS]]
//
// For 5 s and 20 s of speech at 44.1 kHz it times transcribe_audio with the model already loaded,
// and whisper_full on the same model file and the same 16 kHz samples, and prints the median of
// each, their ratio and each side's peak memory (measured in a process of its own for each side).
// Without --model a random-weight model with the dimensions of the published base model is
// generated first. transcribe_audio chooses its threads as the application does, at each call;
// whisper_full keeps the library's defaults. --threads sets the threads of both sides.
// --load N then times the 5 s recording again with N busy processes running (started and ended
// here), and prints idle and loaded times and their ratio for both sides; a bare run under load
// is cut off after --limit seconds (default 300).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <talvo_platform/worker_threads.h>

#include "busy_load.h"
#include "support/speech_audio.h"
#include "talvo_lib/compute_team.h"
#include "talvo_lib/transcribe.h"
#include "whisper_model_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;
constexpr double kDurations[] = {5.0, 20.0};
constexpr const char* kText =
    "The quarterly report is ready for review. Please send your comments before Friday, and let me know "
    "if the numbers in the second table need another look. We will meet on Monday morning to plan the "
    "next release, and I will share the agenda tomorrow.";

double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// espeak-ng's voice, brought to 44.1 kHz and repeated or cut to exactly `seconds`.
std::vector<float> speech_at_44k(const fs::path& folder, double seconds) {
  const talvo_test::Wav voice = talvo_test::speech(folder, kText);
  const double step = static_cast<double>(voice.sample_rate) / kRate;
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
  const std::size_t n = voice.samples.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double position = std::fmod(i * step, static_cast<double>(n - 1));
    const auto k = static_cast<std::size_t>(position);
    const double f = position - k;
    out[i] = static_cast<float>((1 - f) * voice.samples[k] + f * voice.samples[k + 1]);
  }
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times `run` on a thread of its own, as the application runs each dictation: the libraries start
// their worker threads afresh, at that thread's priority, and neither side runs on the other's. No
// thread that outlives its computation may compute: it keeps its worker threads, and the runtime
// counts them against the processors of every later computation.
double time_ms(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  std::thread(run).join();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs `measure` in a process of its own and returns the peak memory it reached, in MB (0: failed).
double peak_mb_in_child(const std::function<bool()>& measure) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const double peak = measure() ? peak_resident_mb() : 0.0;
    (void)!write(pipe_ends[1], &peak, sizeof peak);
    _exit(0);
  }
  close(pipe_ends[1]);
  double peak = 0;
  if (read(pipe_ends[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = 0;
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  return peak;
}

// The threads and the priority that the project's side gets here and now.
struct Team {
  int threads = 0;
  std::string priority;
};
Team application_team() {
  Team team;
  std::thread([&] {
    const talvo_lib::ComputeTeam chosen(0);
    team = {chosen.threads(), chosen.outcome()};
  }).join();
  return team;
}

// The project's path: the model found and loaded once, then transcribe_audio on 44.1 kHz samples.
// Returns the text ("" when no speech was found), or nothing when the run failed.
std::optional<std::string> run_project(const std::vector<float>& samples, int threads) {
  auto text = talvo_lib::transcribe::transcribe_audio_on_threads(samples, kRate, "en", threads);
  if (text.ok()) return *text;
  if (text.error() == talvo_lib::transcribe::kNoSpeechDetected) return std::string();
  std::fprintf(stderr, "transcribe_audio: %s\n", text.error().c_str());
  return std::nullopt;
}

// whisper.cpp alone, with the project's parameters but the library's thread count (unless
// `threads` is given). Each run decodes in a fresh state, as the project does: a state reused
// across runs carries decoder state over and decodes differently, which would compare different
// work.
class BareWhisper {
 public:
  BareWhisper(const fs::path& model, int threads) : setting_(talvo_lib::transcribe::language_setting("en")) {
    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = false;
    context_params.flash_attn = false;
    context_ = whisper_init_from_file_with_params_no_state(model.c_str(), context_params);
    params_ = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params_.greedy.best_of = 1;
    if (threads > 0) params_.n_threads = threads;
    params_.abort_callback = [](void* deadline) {
      return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline);
    };
    params_.abort_callback_user_data = &deadline_;
    params_.translate = false;
    params_.language = setting_.language.c_str();
    params_.initial_prompt = setting_.initial_prompt.c_str();
    params_.print_special = params_.print_progress = params_.print_realtime = false;
  }
  ~BareWhisper() {
    if (context_) whisper_free(context_);
  }
  bool loaded() const { return context_ != nullptr; }
  int threads() const { return params_.n_threads; }

  // Runs from now on give up after `limit` (and fail).
  void limit_runs(std::chrono::seconds limit) { limit_ = limit; }

  // The segments joined as the project joins them, or nothing when the run failed.
  std::optional<std::string> run(const std::vector<float>& audio_16k) {
    deadline_ = std::chrono::steady_clock::now() + limit_;
    whisper_state* state = whisper_init_state(context_);
    if (!state) return std::nullopt;
    std::optional<std::string> text;
    if (whisper_full_with_state(context_, state, params_, audio_16k.data(), static_cast<int>(audio_16k.size())) == 0) {
      text.emplace();
      for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
        *text += whisper_full_get_segment_text_from_state(state, i);
        *text += ' ';
      }
    }
    whisper_free_state(state);
    return text;
  }

 private:
  talvo_lib::transcribe::LanguageSetting setting_;
  whisper_context* context_ = nullptr;
  whisper_full_params params_{};
  std::chrono::steady_clock::duration limit_ = std::chrono::hours(24);
  std::chrono::steady_clock::time_point deadline_;
};

// The medians of both sides on one recording; a bare time of nothing: a run was cut off.
struct Timing {
  double project_ms = 0;
  std::optional<double> bare_ms;
  bool same_text = true;
};

// Times `runs` runs of each side. Idle (after one warm-up run) the two sides take turns, so that a
// change in the machine's load hits both alike. Loaded, the project's runs go first: a bare run
// spins its threads for minutes, and the scheduler makes the threads of this process pay for that
// in the runs after it. Nothing when the project failed.
std::optional<Timing> time_sides(const std::vector<float>& samples, BareWhisper& bare, int threads, int runs,
                                 bool loaded) {
  const std::vector<float> audio_16k = talvo_lib::transcribe::resample_to_16k(samples, kRate);
  std::vector<double> project_ms, bare_ms;
  Timing timing;
  bool bare_cut = false;
  std::vector<std::optional<std::string>> ours(runs + 1), theirs(runs + 1);
  auto time_project = [&](int run) {
    const double ms = time_ms([&] { ours[run] = run_project(samples, threads); });
    if (run > 0) project_ms.push_back(ms);
  };
  auto time_bare = [&](int run) {
    const double ms = time_ms([&] { theirs[run] = bare.run(audio_16k); });
    if (run > 0) bare_ms.push_back(ms);
  };
  if (loaded) {
    for (int run = 1; run <= runs; ++run) time_project(run);
    for (int run = 1; run <= runs; ++run) time_bare(run);
  } else {
    for (int run = 0; run <= runs; ++run) {  // run 0 warms up; each side goes first every other time
      if (run % 2 == 0) {
        time_project(run);
        time_bare(run);
      } else {
        time_bare(run);
        time_project(run);
      }
    }
  }
  for (int run = loaded ? 1 : 0; run <= runs; ++run) {
    if (!ours[run]) return std::nullopt;
    if (!theirs[run]) {
      bare_cut = true;
    } else {
      timing.same_text = timing.same_text && *ours[run] == talvo_lib::transcribe::clean_transcript(*theirs[run]);
    }
  }
  timing.project_ms = median(project_ms);
  if (!bare_cut) timing.bare_ms = median(bare_ms);
  return timing;
}

std::string milliseconds(const std::optional<double>& ms) {
  char text[32];
  if (!ms) return "cut off";
  std::snprintf(text, sizeof text, "%.0f ms", *ms);
  return text;
}

std::string ratio(const std::optional<double>& over, const std::optional<double>& under) {
  char text[32];
  if (!over || !under) return "-";
  std::snprintf(text, sizeof text, "%.2f", *over / *under);
  return text;
}

int allowed_processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int threads = 0;  // the application's choice at each call; the library's own for the bare side
  int load = 0;
  int limit_seconds = 300;
  fs::path model;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--model" && i + 1 < argc) {
      model = fs::absolute(argv[++i]);
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--load" && i + 1 < argc) {
      load = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--limit" && i + 1 < argc) {
      limit_seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench-transcribe [--runs N] [--model FILE] [--threads N] [--load N [--limit SECONDS]]\n");
      return 2;
    }
  }

  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);  // keep the table readable

  // A private application data folder, where the project's search finds the model.
  std::string pattern = (fs::temp_directory_path() / "talvo-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  const fs::path installed = root / "talvo" / "models" / "whisper-base.bin";
  fs::create_directories(installed.parent_path());
  if (model.empty()) {
    std::printf("Generating a random-weight model with the base model's dimensions...\n");
    auto written = talvo_tools::write_whisper_model(installed, *talvo_tools::whisper_dims_named("base"));
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    model = installed;
  } else {
    fs::create_symlink(model, installed);
  }

  std::vector<std::vector<float>> inputs;
  for (double seconds : kDurations) inputs.push_back(speech_at_44k(root, seconds));

  BareWhisper bare(model, threads);
  if (!bare.loaded()) return 1;
  std::printf("Model %s (%.1f MB), median of %d runs after one warm-up\n", model.c_str(), fs::file_size(model) / 1e6,
              runs);
  std::printf("threads: transcribe_audio %s, bare whisper_full %d%s\n",
              threads ? std::to_string(threads).c_str() : "as the application chooses them",
              bare.threads(), threads ? "" : " (the library's default)");
  std::printf("priority: transcribe_audio %s, bare whisper_full unchanged\n", application_team().priority.c_str());
  std::fflush(stdout);

  // Peak memory of each side alone, in a process of its own, on the longer recording.
  const double project_peak = peak_mb_in_child([&] { return run_project(inputs.back(), threads).has_value(); });
  const double bare_peak = peak_mb_in_child([&] {
    BareWhisper alone(model, threads);
    return alone.loaded() && alone.run(talvo_lib::transcribe::resample_to_16k(inputs.back(), kRate)).has_value();
  });

  // Loads the project's model, on a thread of its own like every run (see time_ms()).
  std::optional<std::string> loaded;
  std::thread([&] { loaded = run_project(inputs.front(), threads); }).join();
  if (!loaded) return 1;
  std::printf("\n%-10s %18s %18s %8s  %s\n", "speech", "transcribe_audio", "bare whisper_full", "ratio", "same text");
  std::vector<Timing> idle;
  for (const auto& samples : inputs) {
    const auto timing = time_sides(samples, bare, threads, runs, false);
    if (!timing || !timing->bare_ms) return 1;
    idle.push_back(*timing);
    const double seconds = static_cast<double>(samples.size()) / kRate;
    std::printf("%-10s %15.0f ms %15.0f ms %8.3f  %s\n", (std::to_string(static_cast<int>(seconds)) + " s").c_str(),
                timing->project_ms, *timing->bare_ms, timing->project_ms / *timing->bare_ms,
                timing->same_text ? "yes" : "no");
    std::fflush(stdout);
  }

  if (load > 0) {
    const int processors = allowed_processors();
    std::printf("\nunder load: %d busy processes on the %d processors this process may use (%.1f a processor)\n",
                load, processors, processors ? static_cast<double>(load) / processors : 0.0);
    talvo_tools::BusyLoad busy(load);
    std::printf("the application's choice under load: %d threads (idle: %d)\n", application_team().threads,
                talvo_platform::worker_threads_for(processors, false));
    std::fflush(stdout);
    bare.limit_runs(std::chrono::seconds(limit_seconds));
    const auto loaded = time_sides(inputs.front(), bare, threads, runs, true);
    busy.stop();
    if (!loaded) return 1;
    std::printf("\n%-10s %-18s %10s %10s %12s\n", "5 s speech", "side", "idle", "loaded", "loaded/idle");
    std::printf("%-10s %-18s %10s %10s %12s\n", "", "transcribe_audio", milliseconds(idle.front().project_ms).c_str(),
                milliseconds(loaded->project_ms).c_str(), ratio(loaded->project_ms, idle.front().project_ms).c_str());
    std::printf("%-10s %-18s %10s %10s %12s\n", "", "bare whisper_full", milliseconds(idle.front().bare_ms).c_str(),
                milliseconds(loaded->bare_ms).c_str(), ratio(loaded->bare_ms, idle.front().bare_ms).c_str());
    if (!loaded->bare_ms) std::printf("(a bare run under load was cut off after %d s)\n", limit_seconds);
  }
  std::printf("\npeak memory: transcribe_audio %.0f MB, bare whisper.cpp %.0f MB\n", project_peak, bare_peak);
  fs::remove_all(root);
  return 0;
}
