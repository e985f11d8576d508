// The process-wide settings of dictation.
//
//   auto language = SELECTED_LANGUAGE.get();        // a copy, or an error when the lock is unusable
//   SELECTED_FLAVOR.set("professional");
//   bool paste = AUTO_PASTE_ENABLED.get().value_or(false);   // the dictation path's reading
//
// Each value has a lock of its own; take one at a time and copy the value out. A lock whose holder
// failed (an exception escaped an update) is unusable from then on: get, set and update answer
// the setting's "unusable" error instead of a value. All members are safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <talvo/result.h>
#include <talvo_shell/app.h>

namespace talvo_lib {

template <class T>
class Setting {
 public:
  Setting(std::string name, T initial) : name_(std::move(name)), value_(std::move(initial)) {}
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  talvo::Result<T> get() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return unusable();
    return value_;
  }

  talvo::Status set(T value) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return unusable();
    value_ = std::move(value);
    return {};
  }

  // Runs `change(value&)` under the lock. When it throws, the value counts as damaged: the lock
  // becomes unusable and the failure comes back as an error.
  template <class F>
  talvo::Status update(F&& change) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return unusable();
    try {
      change(value_);
    } catch (const std::exception& e) {
      poisoned_ = true;
      return talvo::err("Failed to update " + name_ + ": " + e.what());
    } catch (...) {
      poisoned_ = true;
      return talvo::err("Failed to update " + name_);
    }
    return {};
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }
  const std::string& name() const { return name_; }

 private:
  talvo::Error unusable() const {
    return talvo::err("Failed to lock " + name_ + ": an earlier holder failed while holding it");
  }

  const std::string name_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// Created with their defaults when the program starts; only the hotkey is persisted (by set_hotkey).
extern Setting<std::string> CONFIGURED_HOTKEY;                  // "Alt+Space"
extern Setting<std::string> SELECTED_LANGUAGE;                  // "en"
extern Setting<std::string> SELECTED_FLAVOR;                    // "basic"
extern Setting<std::string> SELECTED_LLM_MODEL;                 // "gemma-2-2b"
extern Setting<std::optional<std::string>> CUSTOM_STYLE_PROMPT;  // none
extern Setting<bool> AUTO_PASTE_ENABLED;                        // true

// The storage key under which set_hotkey persists the hotkey text.
inline constexpr const char* kHotkeyStorageKey = "talvo_hotkey";

// Whether a shortcut of the configured hotkey is registered with the desktop, and why not. A
// desktop's window manager often holds the default Alt+Space, so a failed registration is shown
// to the user instead of only being logged.
struct HotkeyRegistration {
  bool registered = false;
  std::string error;  // why nothing is registered; empty while registered
};
// Written by setup_app and set_hotkey (through settings::note_hotkey_registration).
extern Setting<HotkeyRegistration> HOTKEY_REGISTRATION;  // not registered: "No hotkey has been registered yet"

// The event that carries every change of HOTKEY_REGISTRATION to the pages.
inline constexpr const char* kHotkeyRegistrationEvent = "hotkey-registration-changed";

namespace settings {

// Replaces the registered global shortcut with `hotkey`, handled by `on_shortcut` (the set_hotkey
// command passes the dictation's handle_hotkey), then keeps and persists the text. Main thread.
// Answers "Hotkey set to TEXT" or the failing step's error; a text that does not parse or a
// combination that cannot be registered changes nothing, and the old shortcut keeps working.
talvo::Result<std::string> set_hotkey(const std::shared_ptr<talvo_shell::AppHandle>& app, const std::string& hotkey,
                                      talvo_shell::ShortcutHandler on_shortcut);

// Keeps `registration` in HOTKEY_REGISTRATION and sends it to the pages. Main thread.
void note_hotkey_registration(const std::shared_ptr<talvo_shell::AppHandle>& app, HotkeyRegistration registration);

// {"registered": bool, "error": text or null}: the answer of get_hotkey_registration and the
// payload of "hotkey-registration-changed".
talvo::Json hotkey_registration_json(const HotkeyRegistration& registration);

}  // namespace settings

}  // namespace talvo_lib
