// The model presence commands: check_models_downloaded, cleanup_legacy_whisper_download.
#include "talvo_lib/commands.h"
#include "talvo_lib/models.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/settings.h"

namespace talvo_lib::models {

void register_models_commands(CommandRegistry& registry) {
  registry.add_sync("check_models_downloaded", [](const CommandContext&, const ArgReader&) -> CommandResult {
    TALVO_TRY(selected, SELECTED_LLM_MODEL.get());  // copied out; the file checks run without the lock
    TALVO_TRY(status, check_status(selected));
    return to_json(status);
  });
  registry.add_sync("cleanup_legacy_whisper_download", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return to_answer(cleanup_legacy_whisper_download());
  });
}

}  // namespace talvo_lib::models
