// Admission of a model file into this process. whisper.cpp and llama.cpp end the whole process (an
// assertion, an out-of-bounds write) on some well-formed but inconsistent files, and the set of
// such files is open-ended. So a file is admitted in two steps: the structural walk of its kind
// (model_file_check), then, before this process first loads a file it has not seen, a trial in a
// child process: the model check program loads the file as the application does and runs one
// minimal inference (speech: one second of silence through the transcription; language: a few
// tokens decoded) under an address-space limit and a time limit. Only a clean pass admits the
// file. The verdict is remembered per file identity (device, inode, size, modification time) in
// "models/model-checks.json" of the application data folder, so a known file costs one stat and one read of
// that small file; an admitted file then loads exactly as before.
//
//   TALVO_RETURN_IF_ERROR(model_admission::admit(model_admission::ModelKind::Speech, path));
//
// The model check program is `talvo-model-check KIND PATH ADDRESS_SPACE_BYTES` (KIND "speech" or
// "language"; it limits its own address space first). It is found as: the path in the environment
// variable TALVO_MODEL_CHECK when set; else "talvo-model-check" beside the running executable; else
// the one this build made (tools and tests run from the build tree).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <talvo/result.h>

namespace talvo_lib::model_admission {

enum class ModelKind { Speech, Language };

// "Speech model file is damaged: " or "Language model file is damaged: ".
std::string damaged_prefix(ModelKind kind);

// The remembered verdict for this file; without one, the walk and then the trial. Errors: the damaged
// prefix + the reason (the walk's, or how the trial ended); "Cannot check the model file: " + cause
// when the check program cannot be found or started (nothing is remembered then, nor after a
// time-out). Trials run one at a time. Blocks for the trial; any thread.
talvo::Status admit(ModelKind kind, const std::filesystem::path& path);

// How a trial ended, as the log and the error text describe it.
struct TrialEnd {
  enum class Way { Passed, Failed, Signalled, TimedOut, NotStarted } way = Way::NotStarted;
  int code = 0;         // exit status or signal number
  std::string output;   // the last line the check program wrote (its error, or the library's)
  double seconds = 0;
};
std::string describe(const TrialEnd& end);

// Runs the check program on the file and waits for it (at most the time limit, then kills it).
TrialEnd run_trial(ModelKind kind, const std::filesystem::path& path);

// The check program, as found above; none when it does not exist.
std::optional<std::filesystem::path> check_program();

// The address space a trial of a file of `file_size` bytes may use: twice the file and 2 GiB.
std::uint64_t trial_address_space(std::uint64_t file_size);
// The time a trial may take (120 s); tests shorten it. Any thread.
void set_trial_time_limit(std::chrono::milliseconds limit);

}  // namespace talvo_lib::model_admission
