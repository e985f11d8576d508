// The settings' commands: get_hotkey, set_hotkey, get_hotkey_registration, get/set_language,
// get/set_selected_flavor, get/set_custom_style_prompt, get/set_auto_paste.
#include "talvo_lib/commands.h"
#include "talvo_lib/dictation.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/settings.h"

namespace talvo_lib {

namespace {

// A getter command: the value, or the lock's error.
template <class T>
CommandBody getter(const Setting<T>& setting) {
  return [&setting](const CommandContext&, const ArgReader&) -> CommandResult { return to_answer(setting.get()); };
}

CommandBody text_setter(Setting<std::string>& setting, const char* key) {
  return [&setting, key](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(text, args.text(key));
    return to_answer(setting.set(std::move(text)));
  };
}

}  // namespace

void register_settings_commands(CommandRegistry& registry) {
  registry.add_sync("get_hotkey", getter(CONFIGURED_HOTKEY));
  registry.add_sync("set_hotkey", [](const CommandContext& context, const ArgReader& args) -> CommandResult {
    TALVO_TRY(hotkey, args.text("hotkey"));
    // Whatever the change comes to, the desktop may no longer deliver the release of a hotkey held
    // now, which would leave its recording running: it ends here, as that release would end it.
    if (context.app) end_hotkey_hold(context.app);
    return to_answer(settings::set_hotkey(context.app, hotkey, handle_hotkey));
  });
  registry.add_sync("get_hotkey_registration", [](const CommandContext&, const ArgReader&) -> CommandResult {
    TALVO_TRY(registration, HOTKEY_REGISTRATION.get());
    return settings::hotkey_registration_json(registration);
  });

  registry.add_sync("get_language", getter(SELECTED_LANGUAGE));
  registry.add_sync("set_language", text_setter(SELECTED_LANGUAGE, "language"));
  registry.add_sync("get_selected_flavor", getter(SELECTED_FLAVOR));
  registry.add_sync("set_selected_flavor", text_setter(SELECTED_FLAVOR, "flavor"));

  registry.add_sync("get_custom_style_prompt", getter(CUSTOM_STYLE_PROMPT));
  registry.add_sync("set_custom_style_prompt", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(prompt, args.optional_text("prompt"));  // absent and null both clear it
    return to_answer(CUSTOM_STYLE_PROMPT.set(std::move(prompt)));
  });

  // With its lock unusable the switch reads as off and a change is dropped, still answering null.
  registry.add_sync("get_auto_paste", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return Json(AUTO_PASTE_ENABLED.get().value_or(false));
  });
  registry.add_sync("set_auto_paste", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(enabled, args.flag("enabled"));
    (void)AUTO_PASTE_ENABLED.set(enabled);
    return Json(nullptr);
  });
}

}  // namespace talvo_lib
