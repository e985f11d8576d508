#define TALVO_LOG_TARGET "talvo_lib::model_admission"
#include "talvo_lib/model_admission.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
constexpr int kVerdictFormat = 1;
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

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};

talvo::Result<FileIdentity> identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return talvo::err("cannot open the file: " + talvo::errno_text(errno));
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

struct Verdict {
  bool admitted = false;
  std::string reason;  // why it was refused
};

bool same_file(const talvo::Json& entry, ModelKind kind, const FileIdentity& file) {
  return entry.value("kind", "") == kind_name(kind) && entry.value("device", 0ull) == file.device &&
         entry.value("inode", 0ull) == file.inode && entry.value("size", 0ull) == file.size &&
         entry.value("modified_ns", 0ll) == file.modified_ns;
}

// The remembered verdicts; an unreadable or foreign file counts as none (every file is tried again).
talvo::Json read_verdicts() {
  auto dir = storage::app_data_dir();
  if (!dir) return talvo::Json::array();
  auto text = storage::read_file(*dir / "models" / kVerdictFile, kMaxVerdictBytes);
  if (!text) return talvo::Json::array();
  try {
    talvo::Json stored = talvo::Json::parse(*text);
    if (stored.value("format", 0) == kVerdictFormat && stored.contains("files") && stored["files"].is_array())
      return stored["files"];
  } catch (const std::exception&) {
  }
  return talvo::Json::array();
}

std::optional<Verdict> remembered(ModelKind kind, const FileIdentity& file) {
  for (const talvo::Json& entry : read_verdicts()) {
    if (entry.is_object() && same_file(entry, kind, file))
      return Verdict{entry.value("admitted", false), entry.value("reason", "")};
  }
  return std::nullopt;
}

void remember(ModelKind kind, const FileIdentity& file, const Verdict& verdict) {
  talvo::Json kept = talvo::Json::array();
  for (talvo::Json& entry : read_verdicts()) {
    if (entry.is_object() && !same_file(entry, kind, file)) kept.push_back(std::move(entry));
  }
  while (kept.size() >= kVerdictsKept) kept.erase(kept.begin());
  kept.push_back({{"kind", kind_name(kind)}, {"device", file.device}, {"inode", file.inode}, {"size", file.size},
                  {"modified_ns", file.modified_ns}, {"admitted", verdict.admitted}, {"reason", verdict.reason}});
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
  if (::access(TALVO_BUILD_MODEL_CHECK, X_OK) == 0) return fs::path(TALVO_BUILD_MODEL_CHECK);
  return std::nullopt;
}

std::string describe(const TrialEnd& end) {
  switch (end.way) {
    case TrialEnd::Way::Passed: return "passed";
    case TrialEnd::Way::Failed: return "exit status " + std::to_string(end.code);
    case TrialEnd::Way::Signalled: {
      const char* name = ::sigdescr_np(end.code);
      return "signal " + std::to_string(end.code) + (name ? std::string(" (") + name + ")" : std::string());
    }
    case TrialEnd::Way::TimedOut: return "time-out after " + talvo::fixed_decimals(end.seconds, 1) + " s";
    case TrialEnd::Way::NotStarted: return "not started";
  }
  return "unknown";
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
                                        std::to_string(trial_address_space(size_error ? 0 : size))};
  std::vector<std::string> environment = trial_environment();
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    end.output = talvo::errno_text(errno);
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t child = -1;
  const auto started = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    end.output = talvo::errno_text(spawned);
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
  bool timed_out = false;
  while (true) {
    pollfd entry{pipe_fds[0], POLLIN, 0};
    ::poll(&entry, 1, 50);
    drain();
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  drain();
  ::close(pipe_fds[0]);
  end.seconds = seconds_since(started);
  end.output = last_line(output);
  if (timed_out) {
    end.way = TrialEnd::Way::TimedOut;
  } else if (WIFEXITED(status)) {
    end.code = WEXITSTATUS(status);
    end.way = end.code == 0 ? TrialEnd::Way::Passed : TrialEnd::Way::Failed;
  } else {
    end.way = TrialEnd::Way::Signalled;
    end.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return end;
}

talvo::Status admit(ModelKind kind, const fs::path& path) {
  const std::string damaged = damaged_prefix(kind);
  std::lock_guard lock(g_admission_mutex);
  auto file = identity_of(path);
  if (!file) return talvo::err(damaged + file.error());
  // A file admitted before passed its walk then: it loads as it did before any check.
  if (auto known = remembered(kind, *file)) {
    if (known->admitted) return {};
    return talvo::err(damaged + known->reason);
  }
  if (kind == ModelKind::Speech) {
    TALVO_RETURN_IF_ERROR(model_file_check::check_whisper_file(path));
  } else {
    TALVO_RETURN_IF_ERROR(model_file_check::check_gguf_file(path));
  }

  TALVO_INFO("Checking model file in a separate process", field("path", path), field("kind", kind_name(kind)));
  const TrialEnd end = run_trial(kind, path);
  if (end.way == TrialEnd::Way::NotStarted) {
    TALVO_ERROR("Cannot start the model check", field("path", path), field("error", end.output));
    return talvo::err("Cannot check the model file: " + end.output);
  }
  if (end.way == TrialEnd::Way::Passed) {
    TALVO_INFO("Model file check passed", field("path", path), field("seconds", end.seconds));
    remember(kind, *file, {true, ""});
    return {};
  }

  std::string reason;
  switch (end.way) {
    case TrialEnd::Way::Failed:
      reason = end.output.empty() ? "it cannot be loaded" : end.output;
      break;
    case TrialEnd::Way::TimedOut:
      reason = "loading it took longer than " +
               talvo::fixed_decimals(static_cast<double>(g_time_limit_ms.load()) / 1000.0, 0) + " s";
      break;
    default:
      reason = "loading it ends the process (" + describe(end) + ")" + (end.output.empty() ? "" : ": " + end.output);
      break;
  }
  TALVO_WARN("Model file check refused the file", field("path", path), field("kind", kind_name(kind)),
             field("end", describe(end)), field("output", end.output));
  // A time-out may be a busy machine: the file is tried again next time.
  if (end.way != TrialEnd::Way::TimedOut) remember(kind, *file, {false, reason});
  return talvo::err(damaged + reason);
}

}  // namespace talvo_lib::model_admission
