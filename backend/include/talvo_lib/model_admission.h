// Admission of a model file into this process. whisper.cpp and llama.cpp end the whole process (an
// assertion, an out-of-bounds write) on some well-formed but inconsistent files, and the set of
// such files is open-ended. So a file is admitted in two steps: the structural walk of its kind
// (model_file_check), then, before this process first loads a file it has not seen, a trial in a
// child process: the model check program loads the file as the application does and runs one
// minimal inference (speech: one second of silence through the transcription; language: a few
// tokens decoded) under an address-space limit and a time limit. Only a clean pass admits the
// file. The verdict is remembered per file identity (device, inode, size, modification and change
// times) and per judge (the check program's own file identity, so an upgraded program tries every
// file again) in "models/model-checks.json" of the application data folder, so a known file costs
// two stats and one read of that small file; an admitted file then loads exactly as before.
//
//   TALVO_RETURN_IF_ERROR(model_admission::admit(model_admission::ModelKind::Speech, path));
//
// Only an end of the trial that is the file's fault is remembered as a refusal: a load or an
// inference that the library refuses on the file's content (exit status 65 with its reason), or a
// fault signal (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL). Any other end decides nothing: what the
// machine could not give the trial (a backend or its threads that cannot start, the memory of a
// context or decoding state: exit status 4), killed, a time-out, a program that cannot start or
// that a library ends itself (libgomp exits with status 1 when it cannot start its threads), a
// lost wait. That is "Cannot check the model file: " + cause, nothing is remembered, and the file
// is tried again at its next load.
//
// Memory is the file's fault only while the file loads: its declared tensors must fit in the
// trial's address space of twice its size and 2 GiB, and a load that cannot have them fails as
// the library's refusal. The memory of a context, a decoding state or the inference is sized by
// the application's settings and the machine, so running short of it decides nothing.
//
// The model check program is `talvo-model-check KIND PATH ADDRESS_SPACE_BYTES SECONDS PARENT_PID`
// (KIND "speech" or "language"). It limits its own address space and running time, and ends when
// the process that started it ends. It is found only as the path in the environment variable
// TALVO_MODEL_CHECK when set, else "talvo-model-check" beside the running executable: tests set
// the variable, and the tools that load models are built beside a copy of it.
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
// The start of every error that decided nothing about the file.
inline constexpr const char* kCannotCheck = "Cannot check the model file: ";

// The model check program's exit statuses that carry a verdict; any other decides nothing. The
// refusal is not 1, the status with which a library ends the process on the machine's account.
inline constexpr int kCheckPassed = 0;
inline constexpr int kCheckRefused = 65;   // the library refused the file's content; the last line says why
inline constexpr int kCheckCannotRun = 4;  // the machine cannot run the trial; the last line says why

// Why a trial in the model check program did not pass, which its exit status tells.
struct TrialFailure {
  enum class Blame { File, Machine } blame = Blame::File;
  std::string reason;
};
// None when the file loaded and ran.
using TrialResult = std::optional<TrialFailure>;

struct Decision {
  enum class Outcome { Admitted, Refused, Undecided } outcome = Outcome::Undecided;
  std::string error;  // the damaged prefix + reason, or kCannotCheck + cause; empty when admitted
};

// The remembered verdict for this file and judge; without one, the walk and then the trial.
// Trials run one at a time. Blocks for the trial; any thread.
Decision decide(ModelKind kind, const std::filesystem::path& path);
// decide() as a status: its error unless the file is admitted.
talvo::Status admit(ModelKind kind, const std::filesystem::path& path);

// The error of a refusal remembered for this file by the present judge; none when the file was
// admitted, not yet checked, or cannot be looked at. Never runs a trial and never waits for one.
std::optional<std::string> remembered_refusal(ModelKind kind, const std::filesystem::path& path);

// How a trial ended, as the log and the error text describe it.
struct TrialEnd {
  enum class Way { Exited, Signalled, TimedOut, NotStarted, WaitFailed } way = Way::NotStarted;
  int code = 0;         // exit status or signal number
  std::string output;   // the last line the check program wrote (its error, or the library's),
                        // or why it could not be started or waited for
  double seconds = 0;
};
std::string describe(const TrialEnd& end);
// Whether the end is the file's fault (remembered as a refusal); only exit status 0 admits.
bool is_files_fault(const TrialEnd& end);

// Runs the check program on the file and waits for it (at most the time limit, then kills it).
// The child starts with every signal at its default, and its end is waited for even when this
// process inherited SIGCHLD ignored (the default disposition is restored for that).
TrialEnd run_trial(ModelKind kind, const std::filesystem::path& path);

// The check program, as found above; none when it does not exist.
std::optional<std::filesystem::path> check_program();

// The address space a trial of a file of `file_size` bytes may use: twice the file and 2 GiB.
std::uint64_t trial_address_space(std::uint64_t file_size);
// The time a trial may take (120 s); tests shorten it. Any thread.
void set_trial_time_limit(std::chrono::milliseconds limit);

}  // namespace talvo_lib::model_admission
