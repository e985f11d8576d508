// What the model check adds to the first load of a model file, and what it costs once the file is
// admitted. For the speech model (base dimensions, 148 MB) and the 2B-parameter language model
// (5-bit, 2.3 GB; the one bench-format wrote, else one written here):
//   walk            the structural walk alone
//   trial           the model check program in a child process: load and minimal inference
//   load            this process's load (init_whisper, init_llm) of the admitted file
//   lookup          an admission of a file already admitted (the remembered verdict)
// and from them the first load before (walk and load), with the check (walk, trial and load) and
// of an admitted file (lookup and load). Every file is read once beforehand, so all figures are
// with the file in the page cache.
//
//   bench-model-check [--language FILE.gguf]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "gguf_model_writer.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/model_admission.h"
#include "talvo_lib/model_file_check.h"
#include "talvo_lib/transcribe.h"
#include "whisper_model_writer.h"

namespace {

namespace fs = std::filesystem;
namespace admission = talvo_lib::model_admission;
using admission::ModelKind;

double seconds_of(const std::function<void()>& work) {
  const auto started = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  static char buffer[1 << 20];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
  }
}

void fail(const std::string& what) {
  std::fprintf(stderr, "bench-model-check: %s\n", what.c_str());
  std::exit(1);
}

// A model file written once under `work`.
fs::path written_once(const fs::path& file, const std::function<talvo::Result<std::uint64_t>(const fs::path&)>& write) {
  if (fs::exists(file)) return file;
  std::printf("writing %s ...\n", file.c_str());
  std::fflush(stdout);
  fs::path partial = file;
  partial += ".part";
  if (auto written = write(partial); !written) fail(written.error());
  fs::rename(partial, file);
  return file;
}

// The 2B model bench-format wrote, if any.
std::optional<fs::path> bench_format_model() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path() / "talvo-bench-format", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("gemma-2b-") && name.ends_with(".gguf")) return entry.path();
  }
  return std::nullopt;
}

void report(const char* name, ModelKind kind, const fs::path& file, const std::function<talvo::Status()>& load) {
  read_whole(file);
  const double walk = seconds_of([&] {
    auto walked = kind == ModelKind::Speech ? talvo_lib::model_file_check::check_whisper_file(file)
                                            : talvo_lib::model_file_check::check_gguf_file(file);
    if (!walked) fail(walked.error());
  });
  admission::TrialEnd trial;
  const double trial_total = seconds_of([&] { trial = admission::run_trial(kind, file); });
  if (trial.way != admission::TrialEnd::Way::Exited || trial.code != admission::kCheckPassed)
    fail(std::string(name) + ": the trial " + admission::describe(trial) + ": " + trial.output);
  if (auto admitted = admission::admit(kind, file); !admitted) fail(admitted.error());  // remembers the verdict
  const double lookup = seconds_of([&] {
    if (auto admitted = admission::admit(kind, file); !admitted) fail(admitted.error());
  });
  const double load_total = seconds_of([&] {
    if (auto loaded = load(); !loaded) fail(loaded.error());
  });
  const double load_alone = load_total - lookup;  // the load includes one admission of the known file
  std::printf("\n%s (%.0f MB)\n", name, static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("  %-44s %8.3f s\n", "walk", walk);
  std::printf("  %-44s %8.3f s\n", "trial in a child process (load + inference)", trial_total);
  std::printf("  %-44s %8.3f s\n", "load in this process", load_alone);
  std::printf("  %-44s %8.4f s\n", "lookup of the remembered verdict", lookup);
  const double before = (kind == ModelKind::Speech ? walk : 0) + load_alone;
  const double with_check = walk + trial_total + load_alone;
  std::printf("  %-44s %8.3f s\n", "first load before (walk for speech, load)", before);
  std::printf("  %-44s %8.3f s  (%.2fx)\n", "first load with the check", with_check, with_check / before);
  std::printf("  %-44s %8.3f s  (%.2fx)\n", "load of an admitted file", load_total, load_total / before);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> language = bench_format_model();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--language" && i + 1 < argc) {
      language = fs::absolute(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench-model-check [--language FILE.gguf]\n");
      return 2;
    }
  }
  const fs::path work = fs::temp_directory_path() / "talvo-bench-model-check";
  const fs::path models = work / "data" / "talvo" / "models";
  fs::create_directories(models);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  fs::remove(models / "model-checks.json");  // every file is new to the check

  const fs::path speech = written_once(work / "whisper-base-dims.bin", [](const fs::path& path) {
    return talvo_tools::write_whisper_model(path, *talvo_tools::whisper_dims_named("base"));
  });
  if (!language) {
    language = written_once(work / "gemma-2b.gguf", [](const fs::path& path) {
      return talvo_tools::write_gguf_model(path, *talvo_tools::gguf_spec_named("gemma-2b"));
    });
  }
  for (const auto& [link, target] : {std::pair{models / "whisper-base.bin", speech}, std::pair{models / "gemma-2-2b.gguf", *language}}) {
    fs::remove(link);
    fs::create_symlink(target, link);
  }
  report("speech model", ModelKind::Speech, speech, [] { return talvo_lib::transcribe::init_whisper(); });
  report("language model", ModelKind::Language, *language, [] { return talvo_lib::llm::init_llm("gemma-2-2b"); });
  return 0;
}
