// The program's command line, read once at start-up.
//
//   talvo_shell::StartArguments start = talvo_shell::take_start_arguments(argc, argv);
//
// A link such as talvo://email-confirmed#access_token=... carries the account's session tokens.
// The argument memory is what every user of the machine reads in /proc/PID/cmdline, so each link
// is copied out and then overwritten there; a restart runs the program again without them.
// Main thread, before anything else reads argv.
#pragma once

#include <string>
#include <vector>

namespace talvo_shell {

struct StartArguments {
  bool automation = false;                        // "--automation": a WebDriver session drives the pages
  bool quit = false;                              // "--quit": ask the running instance to quit
  std::vector<std::string> links;                 // arguments holding "://", in their order
  std::vector<std::string> restart_command_line;  // argv[0] and every argument but links and "--quit"
};

// Reads argv[0..argc) and blanks the links in argv's own memory (their bytes become NULs).
StartArguments take_start_arguments(int argc, char** argv);

}  // namespace talvo_shell
