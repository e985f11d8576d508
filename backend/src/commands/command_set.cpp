// The application's command set. Each module's commands are registered by its adapter in this
// folder (module_commands.h); add one line per module.
#include "talvo_lib/commands.h"
#include "talvo_lib/module_commands.h"

namespace talvo_lib {
namespace {

void register_core_commands(CommandRegistry& registry) {
  registry.add_sync("greet", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(name, args.text("name"));
    return Json("Hello, " + name + "! You've been greeted from the Talvo back end!");
  });
}

CommandRegistry build_command_set() {
  CommandRegistry registry;
  register_core_commands(registry);
  register_settings_commands(registry);
  storage::register_storage_commands(registry);
  transcriptions::register_transcriptions_commands(registry);
  logging::register_logging_commands(registry);
  llm::model_manager::register_model_manager_commands(registry);
  llm::register_llm_commands(registry);
  models::register_models_commands(registry);
  register_recording_commands(registry);
  register_permissions_commands(registry);
  return registry;
}

}  // namespace

const CommandRegistry& command_set() {
  static const CommandRegistry registry = build_command_set();
  return registry;
}

}  // namespace talvo_lib
