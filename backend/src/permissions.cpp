// Checks and requests microphone access by trying to record, and opens the desktop's settings for
// the microphone or for accessibility. The *_with functions take the probe, the pane opener, the
// desktop name and the program starter as parameters; the plain functions bind them to a real
// recorder, XDG_CURRENT_DESKTOP and talvo_platform::start_program. status_from_probe maps a
// probe's outcome to a status. A request probes again when access is undetermined and opens the
// microphone pane when it is denied. Settings programs are chosen by desktop name and tried in
// order until one starts.
#define TALVO_LOG_TARGET "talvo_lib::permissions"
#include "talvo_lib/permissions.h"

#include <talvo_platform/programs.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "talvo_lib/audio.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/target_app.h"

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
  // Reached only for a value outside the enumerators.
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

namespace {

// What the user looks for in the desktop's settings, for error texts.
const char* pane_subject(SettingsPane pane) {
  return pane == SettingsPane::Microphone ? "the microphone (sound input)" : "accessibility";
}

// XDG_CURRENT_DESKTOP is a colon-separated list, compared entry by entry without regard to case:
// "ubuntu:GNOME" fails on "ubuntu", drops that prefix, then matches "GNOME". An empty string gives
// false.
bool names_desktop(std::string_view current_desktop, std::string_view desktop) {
  while (!current_desktop.empty()) {
    std::size_t end = current_desktop.find(':');
    std::string_view name = current_desktop.substr(0, end);
    if (name.size() == desktop.size() &&
        std::equal(name.begin(), name.end(), desktop.begin(), [](char a, char b) {
          // The cast to unsigned char keeps std::tolower away from negative values, which would be
          // undefined.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
    // npos means the entry just checked was the last.
    if (end == std::string_view::npos) break;
    current_desktop.remove_prefix(end + 1);
  }
  return false;
}

std::string joined(const CommandLine& command_line) {
  std::string text;
  for (const auto& part : command_line) text += (text.empty() ? "" : " ") + part;
  return text;
}

}  // namespace

// The order of the list is the order of attempts. A "KDE" desktop asking for the microphone gives
// systemsettings, then systemsettings5 (both with kcm_pulseaudio), then pavucontrol. Accessibility
// on a desktop that is neither GNOME nor KDE gives an empty list.
std::vector<CommandLine> settings_programs(SettingsPane pane, std::string_view current_desktop) {
  const bool microphone = pane == SettingsPane::Microphone;
  std::vector<CommandLine> programs;
  if (names_desktop(current_desktop, "GNOME"))
    programs.push_back({"gnome-control-center", microphone ? "sound" : "universal-access"});
  if (names_desktop(current_desktop, "KDE")) {
    // Plasma's settings program; older Plasma 5 releases call it systemsettings5.
    for (const char* program : {"systemsettings", "systemsettings5"})
      programs.push_back({program, microphone ? "kcm_pulseaudio" : "kcm_access"});
  }
  // Any desktop: the PulseAudio mixer on its "Input Devices" tab.
  if (microphone) programs.push_back({"pavucontrol", "--tab=4"});
  return programs;
}

// Only the exact not-responding text and texts containing the no-input-device text are singled
// out; every other error counts as denied.
PermissionStatus status_from_probe(const talvo::Status& started) {
  if (started) return PermissionStatus::Granted;
  // A stream of this process is still closing: it was opened, so access is allowed; no probe
  // stream is opened beside a stalled one.
  if (started.error() == audio::kMicrophoneNotResponding) return PermissionStatus::Granted;
  if (started.error().find(audio::kNoInputDevice) != std::string::npos) return PermissionStatus::NotDetermined;
  return PermissionStatus::Denied;
}

// Exceptions derived from std::exception become an error status instead of leaving the probe.
talvo::Status probe_default_microphone() {
  try {
    audio::AudioRecorder recorder;  // private to this probe; a dictation in progress is not disturbed
    auto started = recorder.start_recording();
    // Stopping happens only after a successful start, and its result is ignored.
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

// Each probe opens a fresh recorder. An undetermined start can lead to up to three probes: the
// check, a retry, and a final logged check if the retry fails.
PermissionStatus request_microphone_permission_with(const ProbeRecording& probe, const OpenPane& open) {
  switch (check_microphone_with(probe)) {
    case PermissionStatus::Granted:
      return PermissionStatus::Granted;
    case PermissionStatus::NotDetermined:
      if (probe()) return PermissionStatus::Granted;  // at once, without waiting for the user's answer
      return check_microphone_with(probe);
    case PermissionStatus::Denied:
      (void)open(SettingsPane::Microphone);
      return PermissionStatus::Denied;
  }
  return PermissionStatus::Denied;
}

PermissionStatus request_microphone_permission() {
  return request_microphone_permission_with(probe_default_microphone,
                                            [](SettingsPane pane) { return open_settings_pane(pane); });
}

// The desktop is quoted in error texts, or named as unset when empty. The final error lists every
// command tried together with its own error.
talvo::Status open_settings_pane_with(SettingsPane pane, std::string_view current_desktop, const StartProgram& start) {
  TALVO_INFO(std::string("open_settings_pane called with pane: ") + pane_log_name(pane));
  const std::string desktop = current_desktop.empty() ? std::string("(XDG_CURRENT_DESKTOP is not set)")
                                                      : "\"" + std::string(current_desktop) + "\"";
  auto programs = settings_programs(pane, current_desktop);
  if (programs.empty()) {
    return talvo::err(std::string("Failed to open settings: no settings program for ") + pane_subject(pane) +
                      " is known for the desktop " + desktop + " (GNOME's and KDE's are)");
  }
  std::string tried;
  for (const auto& program : programs) {
    TALVO_INFO("Opening desktop settings with: " + joined(program));
    auto started = start(program);
    // The first program that starts ends the search; later ones are not tried.
    if (started) return {};
    tried += (tried.empty() ? "" : ", ") + joined(program) + " (" + started.error() + ")";
  }
  return talvo::err(std::string("Failed to open settings: no settings program for ") + pane_subject(pane) +
                    " could be started on the desktop " + desktop + "; tried " + tried);
}

talvo::Status open_settings_pane(SettingsPane pane) {
  // An unset variable becomes an empty name, which leaves only pavucontrol for the microphone and
  // no program at all for accessibility.
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return open_settings_pane_with(pane, desktop ? desktop : "", talvo_platform::start_program);
}

}  // namespace talvo_lib::permissions
