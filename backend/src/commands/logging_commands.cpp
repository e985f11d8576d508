// The log commands: read_recent_logs, get_log_file_path, clear_logs.
#include "talvo_lib/commands.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/module_commands.h"

namespace talvo_lib::logging {

// Each of the three runs synchronously, so dispatch calls it on the caller's thread and responds
// before returning. to_answer passes a failed call on as the command's error answer.
void register_logging_commands(CommandRegistry& registry) {
  registry.add_sync("read_recent_logs", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    // A missing maxLines is allowed, but a malformed one fails the command before any log is read.
    TALVO_TRY(max_lines, args.optional_count("maxLines"));
    return to_answer(read_recent_logs(max_lines));
  });
  registry.add_sync("get_log_file_path", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return to_answer(get_log_file_path());
  });
  registry.add_sync("clear_logs", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return to_answer(clear_logs());
  });
}

}  // namespace talvo_lib::logging
