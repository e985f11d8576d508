// The language model's commands: get_llm_model, set_llm_model, check_llm_backend_health, format_text.
#include "talvo_lib/commands.h"
#include "talvo_lib/llm/llm.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/settings.h"

namespace talvo_lib::llm {

void register_llm_commands(CommandRegistry& registry) {
  registry.add_sync("get_llm_model", [](const CommandContext&, const ArgReader&) -> CommandResult {
    auto model_id = SELECTED_LLM_MODEL.get();
    if (!model_id) return std::move(model_id).take_error();
    return Json(*model_id);
  });

  registry.add_sync("set_llm_model", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    auto model_id = args.text("modelId");
    if (!model_id) return std::move(model_id).take_error();
    bool changed = false;
    auto stored = SELECTED_LLM_MODEL.update([&](std::string& value) {
      changed = value != *model_id;
      value = *model_id;
    });
    if (!stored) return std::move(stored).take_error();
    // Outside the setting's lock: the unload may wait for a running rewrite.
    if (changed) unload_model();
    return Json(nullptr);
  });

  registry.add_sync("check_llm_backend_health", [](const CommandContext&, const ArgReader&) -> CommandResult {
    if (const talvo::Status& health = check_llm_backend_health(); !health) return talvo::err(health.error());
    return Json(nullptr);
  });

  registry.add_sync("format_text", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    auto text = args.text("text");
    if (!text) return std::move(text).take_error();
    auto style = args.text("style");
    if (!style) return std::move(style).take_error();
    auto custom_prompt = args.optional_text("customPrompt");
    if (!custom_prompt) return std::move(custom_prompt).take_error();
    auto language = args.optional_text("language");
    if (!language) return std::move(language).take_error();
    auto model_id = SELECTED_LLM_MODEL.get();
    if (!model_id) return std::move(model_id).take_error();
    auto answer = format_text(*text, *style, *custom_prompt, language->value_or("en"), *model_id);
    if (!answer) return std::move(answer).take_error();
    return Json(*answer);
  });
}

}  // namespace talvo_lib::llm
