// The permission commands: the microphone verdict from a recording probe, the request, the
// paste-keystroke check, and opening the running desktop's settings program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <set>
#include <fstream>

#include "talvo_lib/audio.h"
#include "talvo_lib/commands.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/permissions.h"
#include "support/child_process.h"
#include "support/data_home.h"

using namespace std::chrono_literals;
using talvo::Json;
using talvo_lib::permissions::PermissionStatus;
using talvo_lib::permissions::SettingsPane;

namespace {

// A default Status is success, standing for a probe stream that started.
const talvo::Status kStarted;
const talvo::Status kNoDevice = talvo::err("No input device available");
const talvo::Status kRefused = talvo::err("Failed to open input stream: Access denied");

// Answers the scripted starts one after the other and counts them.
struct ScriptedProbe {
  // Answers each start from the front of the queue but never removes the last entry, so
  // {kNoDevice} answers kNoDevice for every call. The queue must not start empty.
  std::deque<talvo::Status> starts;
  int calls = 0;
  talvo::Status operator()() {
    ++calls;
    auto next = starts.front();
    if (starts.size() > 1) starts.pop_front();
    return next;
  }
};

// Records the panes it is asked to open.
struct RecordingOpener {
  // Records the pane even when it then fails with `error`.
  std::vector<SettingsPane> opened;
  std::optional<std::string> error;
  talvo::Status operator()(SettingsPane pane) {
    opened.push_back(pane);
    if (error) return talvo::err(*error);
    return {};
  }
};

// Stands in for starting programs: records each command line; the programs named in `installed`
// start, every other one fails as a program that is not there.
struct FakeLauncher {
  // Only the program name (the first element) is looked up in `installed`. `tried` keeps each
  // whole command line joined with spaces, matching the texts that the error messages and the log
  // show.
  std::set<std::string> installed;
  std::vector<std::string> tried{};
  talvo::Status operator()(const std::vector<std::string>& command_line) {
    std::string text;
    for (const auto& part : command_line) text += (text.empty() ? "" : " ") + part;
    tried.push_back(text);
    if (installed.count(command_line.at(0))) return {};
    return talvo::err("not installed");
  }
};

talvo_lib::CommandRegistry permission_commands() {
  talvo_lib::CommandRegistry registry;
  talvo_lib::register_permissions_commands(registry);
  return registry;
}

}  // namespace

// A start error containing "No input device available" (even behind a prefix) means NotDetermined,
// and an access refusal means Denied. The not-responding error counts as Granted.
TEST(MicrophonePermission, ProbeStartDecidesTheStatus) {
  using talvo_lib::permissions::status_from_probe;
  EXPECT_EQ(status_from_probe(kStarted), PermissionStatus::Granted);
  EXPECT_EQ(status_from_probe(kNoDevice), PermissionStatus::NotDetermined);
  EXPECT_EQ(status_from_probe(talvo::err("Failed to start: No input device available")), PermissionStatus::NotDetermined);
  EXPECT_EQ(status_from_probe(kRefused), PermissionStatus::Denied);
  // A stream of the process is still closing: it was opened, so access is allowed.
  EXPECT_EQ(status_from_probe(talvo::err(talvo_lib::audio::kMicrophoneNotResponding)), PermissionStatus::Granted);
  EXPECT_STREQ(talvo_lib::permissions::status_text(PermissionStatus::NotDetermined), "notDetermined");
}

// The probe counts trace the flow. A granted check stops after one probe. NotDetermined probes
// again, and if that second probe is still not granted, a third fresh check gives the answer. Only
// a Denied first check opens the microphone settings; a refusal found after an undetermined start
// does not.
TEST(MicrophonePermission, RequestFollowsTheCurrentStatus) {
  struct Case {
    const char* name;
    std::deque<talvo::Status> starts;
    PermissionStatus expected;
    int probes;
    std::vector<SettingsPane> opened;
  };
  const Case cases[] = {
      {"granted: nothing else", {kStarted}, PermissionStatus::Granted, 1, {}},
      {"undetermined, then the stream starts", {kNoDevice, kStarted}, PermissionStatus::Granted, 2, {}},
      {"undetermined throughout: a fresh check", {kNoDevice}, PermissionStatus::NotDetermined, 3, {}},
      {"undetermined, then refused", {kNoDevice, kRefused}, PermissionStatus::Denied, 3, {}},
      {"denied: the microphone settings open", {kRefused}, PermissionStatus::Denied, 1, {SettingsPane::Microphone}},
  };
  for (const auto& c : cases) {
    ScriptedProbe probe{c.starts};
    RecordingOpener opener;
    // std::ref makes the function call these very objects, so their counters and records can be
    // read afterwards.
    auto status = talvo_lib::permissions::request_microphone_permission_with(std::ref(probe), std::ref(opener));
    EXPECT_EQ(status, c.expected) << c.name;
    EXPECT_EQ(probe.calls, c.probes) << c.name;
    EXPECT_EQ(opener.opened, c.opened) << c.name;
  }
}

// A settings program that cannot open leaves the answer at Denied rather than turning it into an
// error.
TEST(MicrophonePermission, DeniedStaysDeniedWhenTheSettingsCannotOpen) {
  ScriptedProbe probe{{kRefused}};
  RecordingOpener opener{{}, "no handler"};
  EXPECT_EQ(talvo_lib::permissions::request_microphone_permission_with(std::ref(probe), std::ref(opener)),
            PermissionStatus::Denied);
}

// The desktop value is split on colons and each whole name is matched regardless of case, so
// "gnome-flashback:gnome" counts as GNOME while "GNOMEish" matches nothing. The mixer is the last
// resort for the microphone on every desktop. Accessibility has programs only for GNOME and KDE.
TEST(SettingsPane, TheRunningDesktopsSettingsProgramsAreTriedInOrder) {
  struct Case {
    const char* desktop;  // XDG_CURRENT_DESKTOP
    SettingsPane pane;
    std::vector<std::string> tried;  // nothing installed: every program of the list is tried
  };
  const Case cases[] = {
      {"GNOME", SettingsPane::Microphone, {"gnome-control-center sound", "pavucontrol --tab=4"}},
      {"GNOME", SettingsPane::Accessibility, {"gnome-control-center universal-access"}},
      {"ubuntu:GNOME", SettingsPane::Microphone, {"gnome-control-center sound", "pavucontrol --tab=4"}},
      {"gnome-flashback:gnome", SettingsPane::Accessibility, {"gnome-control-center universal-access"}},
      {"KDE", SettingsPane::Microphone,
       {"systemsettings kcm_pulseaudio", "systemsettings5 kcm_pulseaudio", "pavucontrol --tab=4"}},
      {"KDE", SettingsPane::Accessibility, {"systemsettings kcm_access", "systemsettings5 kcm_access"}},
      {"XFCE", SettingsPane::Microphone, {"pavucontrol --tab=4"}},
      {"", SettingsPane::Microphone, {"pavucontrol --tab=4"}},
      {"GNOMEish", SettingsPane::Microphone, {"pavucontrol --tab=4"}},  // whole names only
      {"XFCE", SettingsPane::Accessibility, {}},
  };
  for (const auto& c : cases) {
    // The label names the desktop and pane, so a failure shows which combination went wrong.
    const std::string label = std::string(c.desktop) + " / " + talvo_lib::permissions::pane_log_name(c.pane);
    FakeLauncher launcher;
    auto opened = talvo_lib::permissions::open_settings_pane_with(c.pane, c.desktop, std::ref(launcher));
    // Nothing is installed, so every case ends in failure after trying its whole list.
    EXPECT_FALSE(opened) << label;
    EXPECT_EQ(launcher.tried, c.tried) << label;
  }
}

// On KDE, systemsettings fails and systemsettings5 starts, so the mixer that is also installed is
// never tried.
TEST(SettingsPane, TheFirstProgramThatStartsEndsTheSearch) {
  FakeLauncher launcher{{"systemsettings5", "pavucontrol"}};
  EXPECT_TRUE(talvo_lib::permissions::open_settings_pane_with(SettingsPane::Microphone, "KDE", std::ref(launcher)));
  EXPECT_EQ(launcher.tried, (std::vector<std::string>{"systemsettings kcm_pulseaudio", "systemsettings5 kcm_pulseaudio"}));

  FakeLauncher mixer_only{{"pavucontrol"}};
  EXPECT_TRUE(talvo_lib::permissions::open_settings_pane_with(SettingsPane::Microphone, "GNOME", std::ref(mixer_only)));
  // On GNOME the control center fails first, so the mixer is the last program tried.
  EXPECT_EQ(mixer_only.tried.back(), "pavucontrol --tab=4");
}

// The error lists each program tried with the reason it failed. An unset desktop is named as such,
// and a pane with no known program for the desktop says so without trying anything.
TEST(SettingsPane, WhenNothingStartsTheErrorNamesWhatWasTried) {
  struct Case {
    const char* desktop;
    SettingsPane pane;
    std::string error;
  };
  const Case cases[] = {
      {"GNOME", SettingsPane::Microphone,
       "Failed to open settings: no settings program for the microphone (sound input) could be started on the "
       "desktop \"GNOME\"; tried gnome-control-center sound (not installed), pavucontrol --tab=4 (not installed)"},
      {"", SettingsPane::Microphone,
       "Failed to open settings: no settings program for the microphone (sound input) could be started on the "
       "desktop (XDG_CURRENT_DESKTOP is not set); tried pavucontrol --tab=4 (not installed)"},
      {"XFCE", SettingsPane::Accessibility,
       "Failed to open settings: no settings program for accessibility is known for the desktop \"XFCE\" (GNOME's "
       "and KDE's are)"},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher;
    auto opened = talvo_lib::permissions::open_settings_pane_with(c.pane, c.desktop, std::ref(launcher));
    ASSERT_FALSE(opened) << c.desktop;
    EXPECT_EQ(opened.error(), c.error);
  }
}

// The DataHome is static because the log file that init_logging opens stays in use until the
// process ends.
TEST(SettingsPane, LogsThePaneAndEachProgramItStarts) {
  static talvo_test::DataHome data;  // kept: the log file stays in use for the rest of the process
  ASSERT_TRUE(talvo_lib::logging::init_logging().ok());
  struct Case {
    SettingsPane pane;
    std::vector<std::string> lines;  // in this order
  };
  const Case cases[] = {
      {SettingsPane::Microphone,
       {"open_settings_pane called with pane: Microphone", "Opening desktop settings with: gnome-control-center sound",
        "Opening desktop settings with: pavucontrol --tab=4"}},
      {SettingsPane::Accessibility,
       {"open_settings_pane called with pane: Accessibility",
        "Opening desktop settings with: gnome-control-center universal-access"}},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher{{"pavucontrol"}};
    (void)talvo_lib::permissions::open_settings_pane_with(c.pane, "GNOME", std::ref(launcher));
    auto log = talvo_lib::logging::read_recent_logs(std::nullopt);
    ASSERT_TRUE(log.ok()) << log.error();
    // The log also holds lines from the earlier case, so the search starts at the last occurrence
    // of the first expected line. Each later line is then looked for from the previous match,
    // which also checks their order.
    std::size_t at = log->rfind(c.lines.front());
    ASSERT_NE(at, std::string::npos) << *log;
    for (const auto& line : c.lines) {
      at = log->find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << *log;
    }
  }
}

// Pane names are matched exactly in lower case, and a missing key is reported with its own
// message.
TEST(PermissionCommands, PaneArgumentMustBeOneOfTwoExactNames) {
  auto registry = permission_commands();
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"pane", "Accessibility"}},
       "invalid args `pane` for command `open_settings_pane`: unknown variant `Accessibility`, expected `microphone` "
       "or `accessibility`"},
      {{{"pane", "camera"}},
       "invalid args `pane` for command `open_settings_pane`: unknown variant `camera`, expected `microphone` or "
       "`accessibility`"},
      {Json::object(),
       "invalid args `pane` for command `open_settings_pane`: command open_settings_pane missing required key pane"},
  };
  for (const auto& c : cases) {
    auto answer = registry.invoke({}, "open_settings_pane", c.args);
    ASSERT_FALSE(answer.ok()) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
}

// DISPLAY is saved, removed for the call and restored before the checks, so a failing assertion
// does not leave it unset for later tests.
TEST(PermissionCommands, PasteCheckIsFalseWithoutADisplay) {
  std::optional<std::string> display;
  if (const char* value = std::getenv("DISPLAY")) display = value;
  unsetenv("DISPLAY");
  auto answer = permission_commands().invoke({}, "check_accessibility_permission", Json::object());
  if (display) setenv("DISPLAY", display->c_str(), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json(false));
}

// The real launcher starts the desktop's settings program from the search path. The program here
// is a script named like GNOME's that writes the arguments it was given into a file.
TEST(PermissionCommands, OpensTheDesktopsSettingsProgram) {
  // mkdtemp fills the X's to make a fresh folder, so parallel runs do not share the fake program.
  std::string pattern = (std::filesystem::temp_directory_path() / "talvo-settings-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  const auto program = root / "gnome-control-center";
  const auto received = root / "received";
  // The script writes to a .tmp file and then renames it, so the polling below never reads a
  // half-written file.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$*\" > '" << received.string() << ".tmp' && mv '"
                         << received.string() << ".tmp' '" << received.string() << "'\n";
  ::chmod(program.c_str(), 0755);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Putting the folder first on the search path makes the fake control center win over any real
  // one.
  setenv("PATH", (root.string() + ":" + saved_path).c_str(), 1);
  setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);

  auto registry = permission_commands();
  auto answer = registry.invoke({}, "open_settings_pane", {{"pane", "accessibility"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The program is started without waiting for it, so the answer is null at once and the file is
  // polled for up to five seconds.
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(talvo_test::eventually([&] { return std::filesystem::exists(received); }, 5s));
  std::ifstream file(received);
  std::string arguments((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(arguments, "universal-access");

  // Without the program (and with no mixer on this path), the answer says what was tried.
  std::filesystem::remove(program);
  // With only the emptied folder on the path, neither the control center nor the mixer can be
  // found.
  setenv("PATH", root.c_str(), 1);
  auto missing = registry.invoke({}, "open_settings_pane", {{"pane", "microphone"}});
  setenv("PATH", saved_path.c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "Failed to open settings: no settings program for the microphone (sound input) could be started on the "
            "desktop \"ubuntu:GNOME\"; tried gnome-control-center sound (not installed), pavucontrol --tab=4 (not "
            "installed)");
  // The temporary folder is removed only after both checks pass, since a failed ASSERT returns
  // early.
  std::filesystem::remove_all(root);
}
