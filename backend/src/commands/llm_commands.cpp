// The language model's commands: get_llm_model, set_llm_model, check_llm_backend_health, format_text.
// None of those answered on the main thread waits for a load or a rewrite: format_text runs on a
// thread of its own, and set_llm_model leaves the unload of the old model to the running rewrite.
#include "talvo_lib/commands.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/settings.h"

namespace talvo_lib::llm {

void register_llm_commands(CommandRegistry& registry) {
  registry.add_sync("get_llm_model", [](const CommandContext&, const ArgReader&) -> CommandResult {
    TALVO_TRY(model_id, SELECTED_LLM_MODEL.get());
    return Json(model_id);
  });

  registry.add_sync("set_llm_model", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(model_id, args.text("modelId"));
    bool changed = false;
    TALVO_RETURN_IF_ERROR(SELECTED_LLM_MODEL.update([&](std::string& value) {
      changed = value != model_id;
      value = model_id;
    }));
    // Outside the setting's lock. A running rewrite keeps its model to its end; the next rewrite
    // loads the newly selected one.
    if (changed) unload_model_when_idle();
    return Json(nullptr);
  });

  registry.add_sync("check_llm_backend_health", [](const CommandContext&, const ArgReader&) -> CommandResult {
    TALVO_RETURN_IF_ERROR(check_llm_backend_health());
    return Json(nullptr);
  });

  registry.add_async("format_text", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(text, args.text("text"));
    TALVO_TRY(style, args.text("style"));
    TALVO_TRY(custom_prompt, args.optional_text("customPrompt"));
    TALVO_TRY(language, args.optional_text("language"));
    TALVO_TRY(model_id, SELECTED_LLM_MODEL.get());
    TALVO_TRY(answer, format_text(text, style, custom_prompt, language.value_or("en"), model_id));
    return Json(answer);
  });
}

}  // namespace talvo_lib::llm
