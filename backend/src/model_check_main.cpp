// The model check program: tries one model file as the application would load it, so that a file
// on which whisper.cpp or llama.cpp end their process ends this one instead (model_admission.h).
//
//   talvo-model-check speech|language PATH ADDRESS_SPACE_BYTES SECONDS PARENT_PID
//
// Exit status 0: the file loaded and ran; 65: the library refused its content (its error is the
// last line); 4: the machine could not run the trial (a backend, thread, context or decoding state
// it could not have; the last line says which); 2: a wrong command line or a parent already gone.
// A fault signal means the file ends the process that loads it. The program ends itself after
// SECONDS and when the process PARENT_PID that started it ends. It writes no log file: the
// application logs the end.
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "talvo_lib/llm/llm.h"
#include "talvo_lib/model_admission.h"
#include "talvo_lib/transcribe.h"

namespace {

namespace admission = talvo_lib::model_admission;

template <typename Number>
bool parse(std::string_view text, Number& value) {
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc() && !text.empty();
}

int usage() {
  std::fprintf(stderr, "usage: talvo-model-check speech|language PATH ADDRESS_SPACE_BYTES SECONDS PARENT_PID\n");
  return 2;
}

[[noreturn]] void cannot_run(const char* cause) {
  std::printf("cannot run the trial: %s\n", cause);
  std::fflush(stdout);
  std::_Exit(admission::kCheckCannotRun);
}

// An exception that leaves the trial (the loads catch their own, so it comes from the inference)
// says whose fault the end is: memory refused there and a thread that cannot start are the
// machine's. Anything else aborts, a fault of the file, with what it said as the last line.
[[noreturn]] void on_terminate() {
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      cannot_run("the address-space limit was reached");
    } catch (const std::system_error& error) {
      cannot_run(error.what());
    } catch (const std::exception& error) {
      std::printf("%s\n", error.what());
      std::fflush(stdout);
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  // As the application: a fixed mapping threshold and two arenas, so the limit below measures the
  // model's needs and not glibc's per-thread reservations.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 2);
  if (argc != 6) return usage();
  const std::string_view kind = argv[1];
  rlim_t limit = 0;
  unsigned seconds = 0;
  pid_t parent = 0;
  if ((kind != "speech" && kind != "language") || !parse(argv[3], limit) || !parse(argv[4], seconds) ||
      !parse(argv[5], parent) || seconds == 0) {
    return usage();
  }
  // Ends with the application, also when it crashes or is killed; a parent that ended before the
  // request took effect has already handed this process on to another.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
    std::fprintf(stderr, "the application that started the check has ended\n");
    return 2;
  }
  // Its own time limit too: SIGALRM's default ends the process, which the application reads as
  // a check that could not decide.
  alarm(seconds);
  std::set_terminate(on_terminate);
  // Only ever lowered: a limit the caller runs under already holds for its children.
  rlimit address_space{};
  getrlimit(RLIMIT_AS, &address_space);
  if (address_space.rlim_max != RLIM_INFINITY && address_space.rlim_max < limit) limit = address_space.rlim_max;
  address_space = {limit, limit};
  if (setrlimit(RLIMIT_AS, &address_space) != 0) {
    std::perror("setrlimit");
    return 2;
  }
  const admission::TrialResult failed = kind == "speech" ? talvo_lib::transcribe::trial_speech_model(argv[2])
                                                         : talvo_lib::llm::trial_language_model(argv[2]);
  if (!failed) return admission::kCheckPassed;
  if (failed->blame == admission::TrialFailure::Blame::Machine) cannot_run(failed->reason.c_str());
  std::printf("%s\n", failed->reason.c_str());
  return admission::kCheckRefused;
}
