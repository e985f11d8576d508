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

namespace {

// Why a shortcut was not put in place, and whether the one before it still holds.
struct Refusal {
  std::string error;
  bool current_kept = true;
};

// Puts `next` in place of `current`, the shortcut of the configured text (none when that text
// does not parse), so that a refusal leaves `current` as it was. A different combination is taken
// before the old one is let go, so a refusal releases nothing. The same combination cannot be taken
// twice: it is let go and taken again, and taken back once more when that is refused.
std::optional<Refusal> replace_shortcut(talvo_shell::GlobalShortcuts& shortcuts,
                                        const std::optional<talvo_shell::Shortcut>& current,
                                        const talvo_shell::Shortcut& next,
                                        const talvo_shell::ShortcutHandler& on_shortcut) {
  if (current == next && shortcuts.is_registered(next)) {
    (void)shortcuts.unregister_shortcut(next);
    auto registered = shortcuts.register_shortcut(next, on_shortcut);
    if (registered) return std::nullopt;
    return Refusal{registered.error(), shortcuts.register_shortcut(next, on_shortcut).ok()};
  }
  if (auto registered = shortcuts.register_shortcut(next, on_shortcut); !registered) {
    return Refusal{registered.error()};
  }
  if (current && *current != next) {
    (void)shortcuts.unregister_shortcut(*current);  // one that was never registered is fine
  }
  return std::nullopt;
}

}  // namespace

talvo::Result<std::string> set_hotkey(const std::shared_ptr<talvo_shell::AppHandle>& app, const std::string& hotkey,
                                      talvo_shell::ShortcutHandler on_shortcut) {
  if (!app) return talvo::err("Failed to register hotkey: no application");

  // The lock is held only for the copy and, later, the replacement; never across the shell or disk.
  TALVO_TRY(old_text, CONFIGURED_HOTKEY.get());
  auto shortcut = parse_hotkey_string(hotkey);
  if (!shortcut) return talvo::err("Invalid hotkey format: " + hotkey);

  // A refused change keeps the old shortcut, so the pages hear only of one that stopped working.
  auto& shortcuts = app->global_shortcuts();
  if (auto refused = replace_shortcut(shortcuts, parse_hotkey_string(old_text), *shortcut, on_shortcut)) {
    std::string error = "Failed to register hotkey: " + refused->error;
    if (!refused->current_kept) note_hotkey_registration(app, {false, error});
    return talvo::err(std::move(error));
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
