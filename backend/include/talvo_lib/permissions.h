// The two operating-system permissions dictation needs, and the desktop settings where the user
// grants them: microphone access (without it nothing is recorded) and the right to post the paste
// keystroke into other applications (reported to the pages as "Accessibility" trust).
//
// Nothing survives a call: every check asks the system again. Probes use a temporary recorder of their own, never AUDIO_RECORDER.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <talvo/result.h>

namespace talvo_lib::permissions {

enum class PermissionStatus { Granted, Denied, NotDetermined };

// "granted", "denied", "notDetermined".
const char* status_text(PermissionStatus status);

enum class SettingsPane { Microphone, Accessibility };

// Exactly "microphone" or "accessibility" (case included); none otherwise.
std::optional<SettingsPane> parse_settings_pane(std::string_view text);
// "Microphone" or "Accessibility", for log lines.
const char* pane_log_name(SettingsPane pane);

// A program and its arguments.
using CommandLine = std::vector<std::string>;
// The settings programs that show the pane, in the order they are tried: those of the desktops that
// `current_desktop` names (XDG_CURRENT_DESKTOP: a colon-separated list such as "ubuntu:GNOME"; GNOME's
// and KDE's settings programs are known), then, for the microphone, the sound mixer pavucontrol on
// its input devices. (Desktops register no handler for settings addresses to open instead.)
std::vector<CommandLine> settings_programs(SettingsPane pane, std::string_view current_desktop);

// Starts a temporary recorder and stops it again (its 50 ms wait included); answers the start.
using ProbeRecording = std::function<talvo::Status()>;
// Starts a program without waiting for it (talvo_platform::start_program).
using StartProgram = std::function<talvo::Status(const CommandLine& command_line)>;
// Opens the desktop's settings for a pane.
using OpenPane = std::function<talvo::Status(SettingsPane pane)>;

// What a probe start says: started → Granted; refused because a capture stream of the process is
// still closing → Granted (that stream was opened); "No input device available" → NotDetermined
// (no device to ask about); any other failure → Denied.
PermissionStatus status_from_probe(const talvo::Status& started);

// The microphone status. This desktop keeps no separate microphone authorisation, so a recording
// probe decides. Always a status. Blocks for the probe (at least 50 ms).
PermissionStatus check_microphone();
PermissionStatus check_microphone_with(const ProbeRecording& probe);

// Starting a stream is what asks the user where the system asks at all: NotDetermined tries a
// probe once more and answers Granted when it starts, else a fresh check; Denied opens the
// microphone settings (a failure to open them is ignored) and answers Denied.
PermissionStatus request_microphone_permission();
PermissionStatus request_microphone_permission_with(const ProbeRecording& probe, const OpenPane& open);

// Opens the desktop's settings for the pane with the first of its settings programs that starts.
// Error: "Failed to open settings: " and what was tried, each with why it did not start. Blocks only
// for the starts.
talvo::Status open_settings_pane(SettingsPane pane);
talvo::Status open_settings_pane_with(SettingsPane pane, std::string_view current_desktop, const StartProgram& start);

// The recorder probe with a temporary recorder on the system's default input device.
talvo::Status probe_default_microphone();

}  // namespace talvo_lib::permissions
