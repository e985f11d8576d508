// The model check program: tries one model file as the application would load it, so that a file
// on which whisper.cpp or llama.cpp end their process ends this one instead (model_admission.h).
//
//   talvo-model-check speech|language PATH ADDRESS_SPACE_BYTES
//
// Exit status 0: the file loaded and ran; 1: it failed with an error (written as the last line);
// 2: a wrong command line. Any other end (a signal) means the file ends the process that loads it.
// It writes no log file: the application logs how the trial ended.
#include <malloc.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "talvo_lib/llm/llm.h"
#include "talvo_lib/transcribe.h"

int main(int argc, char** argv) {
  // As the application: a fixed mapping threshold and two arenas, so the limit below measures the
  // model's needs and not glibc's per-thread reservations.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 2);
  if (argc != 4) {
    std::fprintf(stderr, "usage: talvo-model-check speech|language PATH ADDRESS_SPACE_BYTES\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  const std::string_view limit_text = argv[3];
  rlim_t limit = 0;
  if ((kind != "speech" && kind != "language") ||
      std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit).ec != std::errc()) {
    std::fprintf(stderr, "usage: talvo-model-check speech|language PATH ADDRESS_SPACE_BYTES\n");
    return 2;
  }
  // Only ever lowered: a limit the caller runs under already holds for its children.
  rlimit address_space{};
  getrlimit(RLIMIT_AS, &address_space);
  if (address_space.rlim_max != RLIM_INFINITY && address_space.rlim_max < limit) limit = address_space.rlim_max;
  address_space = {limit, limit};
  if (setrlimit(RLIMIT_AS, &address_space) != 0) {
    std::perror("setrlimit");
    return 2;
  }
  const talvo::Status tried = kind == "speech" ? talvo_lib::transcribe::trial_speech_model(argv[2])
                                               : talvo_lib::llm::trial_language_model(argv[2]);
  if (!tried) {
    std::printf("%s\n", tried.error().c_str());
    return 1;
  }
  return 0;
}
