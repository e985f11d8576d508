// The history's commands: load_transcriptions, save_transcriptions, add_transcription,
// delete_transcription, clear_all_transcriptions.
#include "talvo_lib/commands.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/transcriptions.h"

namespace talvo_lib::transcriptions {

void register_transcriptions_commands(CommandRegistry& registry) {
  registry.add_sync("load_transcriptions", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return to_answer(load_transcriptions());
  });
  registry.add_sync("save_transcriptions", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(records, args.value<std::vector<Transcription>>("transcriptions"));
    return to_answer(save_transcriptions(records));
  });
  registry.add_sync("add_transcription", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(record, args.value<Transcription>("transcription"));
    return to_answer(add_transcription(std::move(record)));
  });
  registry.add_sync("delete_transcription", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(id, args.text("id"));
    return to_answer(delete_transcription(id));
  });
  registry.add_sync("clear_all_transcriptions", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return to_answer(save_transcriptions({}));
  });
}

}  // namespace talvo_lib::transcriptions
