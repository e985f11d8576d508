#define TALVO_LOG_TARGET "talvo_lib::model_admission"
#include "talvo_lib/model_admission.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <talvo/json.h>
#include <talvo/text.h>
#include <talvo_platform/paths.h>

#include "talvo_lib/logging.h"
#include "talvo_lib/model_file_check.h"
#include "talvo_lib/storage.h"

extern char** environ;

namespace talvo_lib::model_admission {
namespace fs = std::filesystem;
using logging::field;

namespace {

constexpr const char* kProgramName = "talvo-model-check";
constexpr const char* kProgramVariable = "TALVO_MODEL_CHECK";
constexpr const char* kVerdictFile = "model-checks.json";
// Format 2 added the change time and the judge; a file of format 1 counts as no verdicts.
constexpr int kVerdictFormat = 2;
// Verdicts kept: a few models and their replacements; the oldest goes first.
constexpr std::size_t kVerdictsKept = 32;
// More than kVerdictsKept entries take even when each reason is a whole line of kept output (at
// most 8 KiB) written as JSON escapes (six bytes a byte); a larger file is not read.
constexpr std::uint64_t kMaxVerdictBytes = 2u << 20;
// What is kept of the check program's output: its last line says why it failed.
constexpr std::size_t kOutputKept = 4096;

std::atomic<std::int64_t> g_time_limit_ms{120'000};

// One trial at a time, and the verdict file is read and written under the same lock.
std::mutex g_admission_mutex;

const char* kind_name(ModelKind kind) { return kind == ModelKind::Speech ? "speech" : "language"; }

// ---- remembered verdicts -----------------------------------------------------------------------

// What tells one file's content from another's: a file rewritten in place keeps its device, inode
// and size and may have its modification time set back, but its change time moves on.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

talvo::Result<FileIdentity> identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return talvo::err("cannot open the file: " + talvo::errno_text(errno));
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// The judge of a verdict: the check program's own file, so that another program (an upgrade, which
// carries other whisper.cpp and llama.cpp) tries every file again.
talvo::Result<std::string> judge_of(const fs::path& program) {
  TALVO_TRY(file, identity_of(program));
  return program.string() + ":" + std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" +
         std::to_string(file.size) + ":" + std::to_string(file.modified_ns) + ":" + std::to_string(file.changed_ns);
}

struct StoredVerdict {
  std::string kind;
  FileIdentity file;
  std::string judge;
  bool admitted = false;
  std::string reason;  // why it was refused
};

// One entry of the verdicts file, when every field is there with its type.
std::optional<StoredVerdict> parse_verdict(const talvo::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto field_of = [&entry](const char* key, bool (talvo::Json::*has_type)() const noexcept) -> const talvo::Json* {
    const auto found = entry.find(key);
    return found != entry.end() && ((*found).*has_type)() ? &*found : nullptr;
  };
  const talvo::Json* kind = field_of("kind", &talvo::Json::is_string);
  const talvo::Json* device = field_of("device", &talvo::Json::is_number_unsigned);
  const talvo::Json* inode = field_of("inode", &talvo::Json::is_number_unsigned);
  const talvo::Json* size = field_of("size", &talvo::Json::is_number_unsigned);
  const talvo::Json* modified = field_of("modified_ns", &talvo::Json::is_number_integer);
  const talvo::Json* changed = field_of("changed_ns", &talvo::Json::is_number_integer);
  const talvo::Json* judge = field_of("judge", &talvo::Json::is_string);
  const talvo::Json* admitted = field_of("admitted", &talvo::Json::is_boolean);
  const talvo::Json* reason = field_of("reason", &talvo::Json::is_string);
  if (!kind || !device || !inode || !size || !modified || !changed || !judge || !admitted || !reason)
    return std::nullopt;
  return StoredVerdict{kind->get<std::string>(),
                       {device->get<std::uint64_t>(), inode->get<std::uint64_t>(), size->get<std::uint64_t>(),
                        modified->get<std::int64_t>(), changed->get<std::int64_t>()},
                       judge->get<std::string>(), admitted->get<bool>(), reason->get<std::string>()};
}

// The remembered verdicts. A file that cannot be read (missing, not a regular file, larger than
// the bound), does not parse, or holds one entry of another shape counts as none: every file is
// tried again, and the next verdict replaces it whole.
std::vector<StoredVerdict> read_verdicts() {
  auto dir = storage::app_data_dir();
  if (!dir) return {};
  auto text = storage::read_file(*dir / "models" / kVerdictFile, kMaxVerdictBytes);
  if (!text) return {};
  const talvo::Json stored = talvo::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) return {};
  const auto format = stored.find("format");
  const auto files = stored.find("files");
  if (format == stored.end() || *format != kVerdictFormat || files == stored.end() || !files->is_array()) return {};
  std::vector<StoredVerdict> verdicts;
  for (const talvo::Json& entry : *files) {
    auto verdict = parse_verdict(entry);
    if (!verdict) return {};
    verdicts.push_back(std::move(*verdict));
  }
  return verdicts;
}

std::optional<StoredVerdict> remembered(ModelKind kind, const FileIdentity& file, const std::string& judge) {
  for (StoredVerdict& verdict : read_verdicts()) {
    if (verdict.kind == kind_name(kind) && verdict.file == file && verdict.judge == judge) return std::move(verdict);
  }
  return std::nullopt;
}

talvo::Json to_json(const StoredVerdict& verdict) {
  return {{"kind", verdict.kind},           {"device", verdict.file.device},
          {"inode", verdict.file.inode},    {"size", verdict.file.size},
          {"modified_ns", verdict.file.modified_ns}, {"changed_ns", verdict.file.changed_ns},
          {"judge", verdict.judge},         {"admitted", verdict.admitted},
          {"reason", verdict.reason}};
}

// Rewrites the file from the verdicts that could be read, never from its text: a damaged file is
// replaced whole.
void remember(const StoredVerdict& verdict) {
  talvo::Json kept = talvo::Json::array();
  for (const StoredVerdict& old : read_verdicts()) {
    if (old.kind != verdict.kind || !(old.file == verdict.file)) kept.push_back(to_json(old));  // else judged again
  }
  while (kept.size() >= kVerdictsKept) kept.erase(kept.begin());
  kept.push_back(to_json(verdict));
  auto dir = storage::app_data_subdir("models", "");
  if (!dir) return;  // not remembered: the next start tries the file again
  const talvo::Json stored = {{"format", kVerdictFormat}, {"files", std::move(kept)}};
  if (auto written = storage::replace_file(*dir / kVerdictFile, stored.dump()); !written)
    TALVO_WARN("Cannot remember the model check", field("error", written.error()));
}

// ---- the child process -----------------------------------------------------------------------

// The last non-empty line of the output (why the program failed, or the library's last words).
std::string last_line(const std::string& output) {
  const std::size_t end = output.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  const std::size_t newline = output.rfind('\n', end);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  std::string line = output.substr(start, end + 1 - start);
  return talvo::is_valid_utf8(line) ? line : std::string("(output that is not UTF-8)");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The parent's environment, with ggml told not to attach a debugger to print a backtrace when it
// aborts (that would hold the trial until its time-out).
std::vector<std::string> trial_environment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "GGML_NO_BACKTRACE=", 18) != 0) variables.emplace_back(*entry);
  }
  variables.emplace_back("GGML_NO_BACKTRACE=1");
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> raw;
  for (std::string& text : texts) raw.push_back(text.data());
  raw.push_back(nullptr);
  return raw;
}

// A process that inherited SIGCHLD ignored (a launcher may leave it so, and it survives exec) has
// its children reaped by the kernel: their end could not be read. The default is restored; a
// handler of its own keeps working, only without the flag that has children reaped.
void let_children_be_waited_for() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
  const bool ignored = current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO);
  if (!ignored && !(current.sa_flags & SA_NOCLDWAIT)) return;
  if (ignored) current.sa_handler = SIG_DFL;
  current.sa_flags &= ~SA_NOCLDWAIT;
  if (::sigaction(SIGCHLD, &current, nullptr) == 0)
    TALVO_INFO("Child processes are waited for again: SIGCHLD was inherited ignored");
}

// Whole seconds, rounded up, that the check program gives itself.
std::int64_t time_limit_seconds() { return std::max<std::int64_t>(1, (g_time_limit_ms.load() + 999) / 1000); }

// The signals by which a file ends the process that loads it: an assertion, a bad access, an
// arithmetic or instruction fault. Any other (SIGKILL from the out-of-memory killer, SIGALRM of the
// program's own time limit) is the machine's doing.
bool is_fault_signal(int signal) {
  return signal == SIGABRT || signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

}  // namespace

std::string damaged_prefix(ModelKind kind) {
  return kind == ModelKind::Speech ? "Speech model file is damaged: " : "Language model file is damaged: ";
}

std::uint64_t trial_address_space(std::uint64_t file_size) { return 2 * file_size + (2ull << 30); }

void set_trial_time_limit(std::chrono::milliseconds limit) { g_time_limit_ms.store(limit.count()); }

std::optional<fs::path> check_program() {
  if (const char* named = std::getenv(kProgramVariable); named && *named) {
    if (::access(named, X_OK) == 0) return fs::path(named);
    return std::nullopt;
  }
  if (auto executable = talvo_platform::executable_path()) {
    const fs::path beside = executable->parent_path() / kProgramName;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return std::nullopt;
}

std::string describe(const TrialEnd& end) {
  switch (end.way) {
    case TrialEnd::Way::Exited: return end.code == 0 ? "passed" : "exit status " + std::to_string(end.code);
    case TrialEnd::Way::Signalled: {
      const char* name = ::sigdescr_np(end.code);
      return "signal " + std::to_string(end.code) + (name ? std::string(" (") + name + ")" : std::string());
    }
    case TrialEnd::Way::TimedOut: return "time-out after " + talvo::fixed_decimals(end.seconds, 1) + " s";
    case TrialEnd::Way::NotStarted: return "not started";
    case TrialEnd::Way::WaitFailed: return "end unknown";
  }
  return "unknown";
}

bool is_files_fault(const TrialEnd& end) {
  switch (end.way) {
    case TrialEnd::Way::Exited:
      return end.code == kCheckRefused && !end.output.empty();
    case TrialEnd::Way::Signalled: return is_fault_signal(end.code);
    default: return false;
  }
}

TrialEnd run_trial(ModelKind kind, const fs::path& path) {
  TrialEnd end;
  const auto program = check_program();
  if (!program) {
    end.output = std::string(kProgramName) + " not found";
    return end;
  }
  std::error_code size_error;
  const std::uint64_t size = fs::file_size(path, size_error);
  std::vector<std::string> arguments = {program->string(), kind_name(kind), path.string(),
                                        std::to_string(trial_address_space(size_error ? 0 : size)),
                                        std::to_string(time_limit_seconds()), std::to_string(::getpid())};
  std::vector<std::string> environment = trial_environment();
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    end.output = "cannot start the check program: " + talvo::errno_text(errno);
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // Every signal at its default and none blocked, whatever this process inherited: an ignored
  // SIGSEGV or SIGABRT must not let a fault pass as a clean exit.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  let_children_be_waited_for();
  pid_t child = -1;
  const auto started = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    end.output = "cannot start the check program: " + talvo::errno_text(spawned);
    return end;
  }

  // Collect its output until it ends or the time is up. The end is asked of the child itself, not
  // read from the pipe's closing: a process forked meanwhile elsewhere may hold the pipe open.
  const auto deadline = started + std::chrono::milliseconds(g_time_limit_ms.load());
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  std::string output;
  auto drain = [&] {
    char chunk[4096];
    for (ssize_t got; (got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
      output.append(chunk, static_cast<std::size_t>(got));
      if (output.size() > 2 * kOutputKept) output.erase(0, output.size() - kOutputKept);
    }
  };
  int status = 0;
  std::optional<TrialEnd::Way> lost;  // the wait failed, or the time ran out
  while (true) {
    pollfd entry{pipe_fds[0], POLLIN, 0};
    ::poll(&entry, 1, 50);
    drain();
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) {
      // Someone else reaped it: how it ended is unknown, which is never a pass.
      end.output = "cannot wait for the check program: " + talvo::errno_text(errno);
      lost = TrialEnd::Way::WaitFailed;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      lost = TrialEnd::Way::TimedOut;
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  drain();
  ::close(pipe_fds[0]);
  end.seconds = seconds_since(started);
  if (lost) {
    end.way = *lost;
  } else if (WIFEXITED(status)) {
    end.way = TrialEnd::Way::Exited;
    end.code = WEXITSTATUS(status);
  } else {
    end.way = TrialEnd::Way::Signalled;
    end.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  if (end.way != TrialEnd::Way::WaitFailed) end.output = last_line(output);
  return end;
}

namespace {

// Why a trial that is not the file's fault decided nothing.
std::string undecided_cause(const TrialEnd& end) {
  switch (end.way) {
    case TrialEnd::Way::NotStarted:
    case TrialEnd::Way::WaitFailed: return end.output;
    case TrialEnd::Way::TimedOut:
      return "the check took longer than " +
             talvo::fixed_decimals(static_cast<double>(g_time_limit_ms.load()) / 1000.0, 0) + " s";
    default: return "the check program ended with " + describe(end) + (end.output.empty() ? "" : ": " + end.output);
  }
}

// Why a trial that is the file's fault refused it.
std::string refusal_reason(const TrialEnd& end) {
  if (end.way == TrialEnd::Way::Exited) return end.output;
  return "loading it ends the process (" + describe(end) + ")" + (end.output.empty() ? "" : ": " + end.output);
}

}  // namespace

Decision decide(ModelKind kind, const fs::path& path) {
  using Outcome = Decision::Outcome;
  const std::string damaged = damaged_prefix(kind);
  std::lock_guard lock(g_admission_mutex);
  auto file = identity_of(path);
  if (!file) return {Outcome::Refused, damaged + file.error()};
  const auto program = check_program();
  const auto judge = program ? judge_of(*program) : talvo::Result<std::string>(talvo::err("not found"));
  // A file admitted before passed its walk then: it loads as it did before any check.
  if (judge) {
    if (auto known = remembered(kind, *file, *judge)) {
      if (known->admitted) return {Outcome::Admitted, ""};
      return {Outcome::Refused, damaged + known->reason};
    }
  }
  const talvo::Status walked = kind == ModelKind::Speech ? model_file_check::check_whisper_file(path)
                                                         : model_file_check::check_gguf_file(path);
  if (!walked) return {Outcome::Refused, walked.error()};
  if (!judge) {
    const std::string cause = std::string(kProgramName) + " " + judge.error();
    TALVO_ERROR("Cannot start the model check", field("path", path), field("error", cause));
    return {Outcome::Undecided, kCannotCheck + cause};
  }

  TALVO_INFO("Checking model file in a separate process", field("path", path), field("kind", kind_name(kind)));
  const TrialEnd end = run_trial(kind, path);
  StoredVerdict verdict{kind_name(kind), *file, *judge, false, ""};
  if (end.way == TrialEnd::Way::Exited && end.code == kCheckPassed) {
    TALVO_INFO("Model file check passed", field("path", path), field("seconds", end.seconds));
    verdict.admitted = true;
    remember(verdict);
    return {Outcome::Admitted, ""};
  }
  if (!is_files_fault(end)) {
    // The machine's doing, not the file's (a context or threads it could not give, killed for
    // memory, a program that cannot run, a lost wait, a busy machine): nothing is remembered and
    // the next load tries again.
    TALVO_WARN("Model file check could not decide", field("path", path), field("kind", kind_name(kind)),
               field("end", describe(end)), field("output", end.output));
    return {Outcome::Undecided, kCannotCheck + undecided_cause(end)};
  }
  verdict.reason = refusal_reason(end);
  TALVO_WARN("Model file check refused the file", field("path", path), field("kind", kind_name(kind)),
             field("end", describe(end)), field("output", end.output));
  remember(verdict);
  return {Outcome::Refused, damaged + verdict.reason};
}

talvo::Status admit(ModelKind kind, const fs::path& path) {
  Decision decision = decide(kind, path);
  if (decision.outcome == Decision::Outcome::Admitted) return {};
  return talvo::err(std::move(decision.error));
}

std::optional<std::string> remembered_refusal(ModelKind kind, const fs::path& path) {
  const auto program = check_program();
  if (!program) return std::nullopt;
  auto judge = judge_of(*program);
  auto file = identity_of(path);
  if (!judge || !file) return std::nullopt;
  // The verdicts file is replaced by a rename, so it is read whole without the trials' lock.
  auto known = remembered(kind, *file, *judge);
  if (!known || known->admitted) return std::nullopt;
  return damaged_prefix(kind) + known->reason;
}

}  // namespace talvo_lib::model_admission
