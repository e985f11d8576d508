// The model catalog's commands: list_available_models, get_model_status, download_model, delete_model.
#include "talvo_lib/commands.h"
#include "talvo_lib/llm/model_manager.h"
#include "talvo_lib/module_commands.h"

namespace talvo_lib::llm::model_manager {

// Downloads and deletions are registered async, so dispatch runs each on its own detached thread
// and the caller never waits for them.
void register_model_manager_commands(CommandRegistry& registry) {
  registry.add_sync("list_available_models", [](const CommandContext&, const ArgReader&) -> CommandResult {
    talvo::Json models = talvo::Json::array();
    // The array keeps the catalog's order, and an empty catalog answers [].
    for (const ModelInfo& model : get_available_models()) models.push_back(to_json(model));
    return models;
  });
  registry.add_sync("get_model_status", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(model_id, args.text("modelId"));
    // A failed status lookup becomes the command's error instead of a status object.
    TALVO_TRY(status, get_model_status(model_id));
    return to_json(status);
  });
  registry.add_async("download_model", [](const CommandContext& context, const ArgReader& args) -> CommandResult {
    TALVO_TRY(model_id, args.text("modelId"));
    // The context here is the thread's own copy, made by dispatch, and download_model gets its app
    // handle.
    return to_answer(download_model(context.app, model_id));
  });
  registry.add_async("delete_model", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(model_id, args.text("modelId"));
    return to_answer(delete_model(model_id));
  });
}

}  // namespace talvo_lib::llm::model_manager
