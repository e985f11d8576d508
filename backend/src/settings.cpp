#include "talvo_lib/settings.h"

#include "talvo_lib/hotkey.h"
#include "talvo_lib/storage.h"

namespace talvo_lib {

Setting<std::string> CONFIGURED_HOTKEY("CONFIGURED_HOTKEY", "Alt+Space");
Setting<std::string> SELECTED_LANGUAGE("SELECTED_LANGUAGE", "en");
Setting<std::string> SELECTED_FLAVOR("SELECTED_FLAVOR", "basic");
Setting<std::string> SELECTED_LLM_MODEL("SELECTED_LLM_MODEL", "gemma-2-2b");
Setting<std::optional<std::string>> CUSTOM_STYLE_PROMPT("CUSTOM_STYLE_PROMPT", std::nullopt);
Setting<bool> AUTO_PASTE_ENABLED("AUTO_PASTE_ENABLED", true);
Setting<HotkeyRegistration> HOTKEY_REGISTRATION("HOTKEY_REGISTRATION", {false, "No hotkey has been registered yet"});

namespace settings {

talvo::Result<std::string> set_hotkey(const std::shared_ptr<talvo_shell::AppHandle>& app, const std::string& hotkey,
                                      talvo_shell::ShortcutHandler on_shortcut) {
  if (!app) return talvo::err("Failed to register hotkey: no application");
  auto& shortcuts = app->global_shortcuts();

  // The lock is held only for the copy and, later, the replacement; never across the shell or disk.
  TALVO_TRY(old_text, CONFIGURED_HOTKEY.get());
  if (auto old_shortcut = parse_hotkey_string(old_text)) {
    (void)shortcuts.unregister_shortcut(*old_shortcut);  // a shortcut that is already gone is fine
  }

  // From here on a failure leaves no shortcut registered, and the pages are told why.
  auto refuse = [&app](std::string error) -> talvo::Error {
    note_hotkey_registration(app, {false, error});
    return talvo::err(std::move(error));
  };
  auto shortcut = parse_hotkey_string(hotkey);
  if (!shortcut) return refuse("Invalid hotkey format: " + hotkey);
  if (auto registered = shortcuts.register_shortcut(*shortcut, std::move(on_shortcut)); !registered) {
    return refuse("Failed to register hotkey: " + registered.error());
  }
  note_hotkey_registration(app, {true, ""});

  TALVO_RETURN_IF_ERROR(CONFIGURED_HOTKEY.set(hotkey));
  if (auto stored = storage::set_item(kHotkeyStorageKey, hotkey); !stored) {
    return talvo::err("Failed to persist hotkey: " + stored.error());
  }
  return "Hotkey set to " + hotkey;
}

void note_hotkey_registration(const std::shared_ptr<talvo_shell::AppHandle>& app, HotkeyRegistration registration) {
  talvo::Json payload = hotkey_registration_json(registration);
  (void)HOTKEY_REGISTRATION.set(std::move(registration));
  if (app) app->emit(kHotkeyRegistrationEvent, payload);
}

talvo::Json hotkey_registration_json(const HotkeyRegistration& registration) {
  talvo::Json json = talvo::Json::object();
  json["registered"] = registration.registered;
  json["error"] = registration.registered ? talvo::Json(nullptr) : talvo::Json(registration.error);
  return json;
}

}  // namespace settings

}  // namespace talvo_lib
