/*
 * Sorts argv into links, a --quit flag and the restart command line; argv[0] is never tested, so
 * it always heads that line.
 */
#include "talvo_shell/start_arguments.h"

#include <cstring>

namespace talvo_shell {

StartArguments take_start_arguments(int argc, char** argv) {
  StartArguments start;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i];
    if (i > 0 && argument.find("://") != std::string::npos) {
      start.links.push_back(std::move(argument));
      // Blanks the link in argv itself, keeping it out of the process's visible command line.
      std::memset(argv[i], 0, start.links.back().size());
      continue;
    }
    if (i > 0 && argument == "--quit") {
      start.quit = true;
      continue;
    }
    if (i > 0 && argument == "--automation") start.automation = true;
    start.restart_command_line.push_back(std::move(argument));
  }
  return start;
}

}  // namespace talvo_shell
