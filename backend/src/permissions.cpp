#define TALVO_LOG_TARGET "talvo_lib::permissions"
#include "permissions.h"

#include <talvo_platform/opener.h>

#include "audio.h"
#include "commands.h"
#include "logging.h"
#include "target_app.h"

namespace talvo_lib::permissions {

using logging::field;

const char* status_text(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::Granted:
      return "granted";
    case PermissionStatus::Denied:
      return "denied";
    case PermissionStatus::NotDetermined:
      return "notDetermined";
  }
  return "notDetermined";
}

std::optional<SettingsPane> parse_settings_pane(std::string_view text) {
  if (text == "microphone") return SettingsPane::Microphone;
  if (text == "accessibility") return SettingsPane::Accessibility;
  return std::nullopt;
}

const char* pane_log_name(SettingsPane pane) {
  return pane == SettingsPane::Microphone ? "Microphone" : "Accessibility";
}

const char* settings_pane_address(SettingsPane pane) {
  return pane == SettingsPane::Microphone ? "settings://sound/input" : "settings://accessibility";
}

PermissionStatus status_from_probe(const talvo::Status& started) {
  if (started) return PermissionStatus::Granted;
  if (started.error().find(audio::kNoInputDevice) != std::string::npos) return PermissionStatus::NotDetermined;
  return PermissionStatus::Denied;
}

talvo::Status probe_default_microphone() {
  try {
    audio::AudioRecorder recorder;  // private to this probe; a dictation in progress is not disturbed
    auto started = recorder.start_recording();
    if (started) (void)recorder.stop_recording();  // WAV bytes or "No audio data recorded": either is fine
    return started;
  } catch (const std::exception& e) {
    return talvo::err(e.what());
  }
}

PermissionStatus check_microphone_with(const ProbeRecording& probe) {
  PermissionStatus status = status_from_probe(probe());
  TALVO_INFO(std::string("Microphone authorization status: ") + status_text(status));
  return status;
}

PermissionStatus check_microphone() { return check_microphone_with(probe_default_microphone); }

PermissionStatus request_microphone_permission_with(const ProbeRecording& probe, const OpenAddress& open) {
  switch (check_microphone_with(probe)) {
    case PermissionStatus::Granted:
      return PermissionStatus::Granted;
    case PermissionStatus::NotDetermined:
      if (probe()) return PermissionStatus::Granted;  // at once, without waiting for the user's answer
      return check_microphone_with(probe);
    case PermissionStatus::Denied:
      (void)open(settings_pane_address(SettingsPane::Microphone));
      return PermissionStatus::Denied;
  }
  return PermissionStatus::Denied;
}

PermissionStatus request_microphone_permission() {
  return request_microphone_permission_with(probe_default_microphone, talvo_platform::open_with_default_handler);
}

talvo::Status open_settings_pane_with(SettingsPane pane, const OpenAddress& open) {
  TALVO_INFO(std::string("open_settings_pane called with pane: ") + pane_log_name(pane));
  const char* address = settings_pane_address(pane);
  TALVO_INFO(std::string("Opening macOS settings URL: ") + address);
  if (auto opened = open(address); !opened) return talvo::err("Failed to open settings: " + opened.error());
  return {};
}

talvo::Status open_settings_pane(SettingsPane pane) {
  return open_settings_pane_with(pane, talvo_platform::open_with_default_handler);
}

}  // namespace talvo_lib::permissions

namespace talvo_lib {

void register_permissions_commands(CommandRegistry& registry) {
  using namespace permissions;
  registry.add_sync("check_microphone_permission", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return Json(status_text(check_microphone()));
  });
  registry.add_sync("request_microphone_permission", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return Json(status_text(request_microphone_permission()));
  });
  registry.add_sync("check_accessibility_permission", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return Json(paste_permission_granted());
  });
  registry.add_sync("open_settings_pane", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    auto text = args.text("pane");
    if (!text) return std::move(text).take_error();
    auto pane = parse_settings_pane(*text);
    if (!pane) return args.invalid("pane", "unknown variant `" + *text + "`, expected `microphone` or `accessibility`");
    if (auto opened = open_settings_pane(*pane); !opened) return std::move(opened).take_error();
    return Json(nullptr);
  });
}

}  // namespace talvo_lib
