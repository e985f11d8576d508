// talvo-cli: runs one back-end command without the windows.
//
//   talvo-cli COMMAND [ARGUMENTS_JSON]
//
// Prints the events the command sends while it runs (one JSON object a line), then its answer as
// JSON on the last line; an error answer goes to standard error and the exit status is 1.
#include <cstdio>
#include <iostream>
#include <string>

#include "talvo_lib/commands.h"
#include "talvo_lib/logging.h"
#include "printing_app.h"

namespace {

constexpr const char* kUsage =
    "usage: talvo-cli COMMAND [ARGUMENTS_JSON]\n"
    "Runs one back-end command. ARGUMENTS_JSON is the command's argument object (default {}).\n"
    "Events sent meanwhile are printed one per line as {\"event\":NAME,\"payload\":PAYLOAD}; the answer\n"
    "follows as JSON on the last line. An error answer is printed to standard error (exit status 1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cerr << kUsage;
    return argc == 2 ? 0 : 2;
  }
  talvo::Json args = talvo::Json::object();
  if (argc == 3) {
    args = talvo::Json::parse(argv[2], nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
      std::cerr << "talvo-cli: the arguments are not valid JSON: " << argv[2] << "\n";
      return 2;
    }
  }

  // The same log files as the application; without them the command still runs.
  if (auto logging = talvo_lib::logging::init_logging(); !logging) {
    std::cerr << "Failed to initialize logging: " << logging.error() << "\n";
  }

  auto app = std::make_shared<talvo_cli::PrintingApp>(std::cout);
  talvo_lib::CommandResult answer = talvo_lib::command_set().invoke({app}, argv[1], args);
  if (!answer) {
    std::cout.flush();
    std::cerr << answer.error() << "\n";
    return 1;
  }
  std::cout << answer->dump(-1, ' ', false, talvo::Json::error_handler_t::replace) << std::endl;
  return 0;
}
