// The permission commands: the microphone verdict from a recording probe, the request, the
// paste-keystroke check, and opening the desktop's settings through its default handler.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <fstream>

#include "commands.h"
#include "logging.h"
#include "permissions.h"
#include "support/child_process.h"
#include "support/data_home.h"

using namespace std::chrono_literals;
using talvo::Json;
using talvo_lib::permissions::PermissionStatus;

namespace {

const talvo::Status kStarted;
const talvo::Status kNoDevice = talvo::err("No input device available");
const talvo::Status kRefused = talvo::err("Failed to open input stream: Access denied");

// Answers the scripted starts one after the other and counts them.
struct ScriptedProbe {
  std::deque<talvo::Status> starts;
  int calls = 0;
  talvo::Status operator()() {
    ++calls;
    auto next = starts.front();
    if (starts.size() > 1) starts.pop_front();
    return next;
  }
};

struct RecordingOpener {
  std::vector<std::string> opened;
  std::optional<std::string> error;
  talvo::Status operator()(const std::string& address) {
    opened.push_back(address);
    if (error) return talvo::err(*error);
    return {};
  }
};

talvo_lib::CommandRegistry permission_commands() {
  talvo_lib::CommandRegistry registry;
  talvo_lib::register_permissions_commands(registry);
  return registry;
}

}  // namespace

TEST(MicrophonePermission, ProbeStartDecidesTheStatus) {
  using talvo_lib::permissions::status_from_probe;
  EXPECT_EQ(status_from_probe(kStarted), PermissionStatus::Granted);
  EXPECT_EQ(status_from_probe(kNoDevice), PermissionStatus::NotDetermined);
  EXPECT_EQ(status_from_probe(talvo::err("Failed to start: No input device available")), PermissionStatus::NotDetermined);
  EXPECT_EQ(status_from_probe(kRefused), PermissionStatus::Denied);
  EXPECT_STREQ(talvo_lib::permissions::status_text(PermissionStatus::NotDetermined), "notDetermined");
}

TEST(MicrophonePermission, RequestFollowsTheCurrentStatus) {
  struct Case {
    const char* name;
    std::deque<talvo::Status> starts;
    PermissionStatus expected;
    int probes;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"granted: nothing else", {kStarted}, PermissionStatus::Granted, 1, {}},
      {"undetermined, then the stream starts", {kNoDevice, kStarted}, PermissionStatus::Granted, 2, {}},
      {"undetermined throughout: a fresh check", {kNoDevice}, PermissionStatus::NotDetermined, 3, {}},
      {"undetermined, then refused", {kNoDevice, kRefused}, PermissionStatus::Denied, 3, {}},
      {"denied: the microphone settings open", {kRefused}, PermissionStatus::Denied, 1, {"settings://sound/input"}},
  };
  for (const auto& c : cases) {
    ScriptedProbe probe{c.starts};
    RecordingOpener opener;
    auto status = talvo_lib::permissions::request_microphone_permission_with(std::ref(probe), std::ref(opener));
    EXPECT_EQ(status, c.expected) << c.name;
    EXPECT_EQ(probe.calls, c.probes) << c.name;
    EXPECT_EQ(opener.opened, c.opened) << c.name;
  }
}

TEST(MicrophonePermission, DeniedStaysDeniedWhenTheSettingsCannotOpen) {
  ScriptedProbe probe{{kRefused}};
  RecordingOpener opener{{}, "no handler"};
  EXPECT_EQ(talvo_lib::permissions::request_microphone_permission_with(std::ref(probe), std::ref(opener)),
            PermissionStatus::Denied);
}

TEST(SettingsPane, OpensTheAddressOrReportsWhyNot) {
  using talvo_lib::permissions::SettingsPane;
  RecordingOpener opener;
  EXPECT_TRUE(talvo_lib::permissions::open_settings_pane_with(SettingsPane::Accessibility, std::ref(opener)));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"settings://accessibility"});

  RecordingOpener failing{{}, "No application is registered as handling this file"};
  auto opened = talvo_lib::permissions::open_settings_pane_with(SettingsPane::Microphone, std::ref(failing));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Failed to open settings: No application is registered as handling this file");
}

TEST(SettingsPane, LogsThePaneAndTheAddressItOpens) {
  static talvo_test::DataHome data;  // kept: the log file stays in use for the rest of the process
  ASSERT_TRUE(talvo_lib::logging::init_logging().ok());
  using talvo_lib::permissions::SettingsPane;
  struct Case {
    SettingsPane pane;
    std::string called, opening;
  };
  const Case cases[] = {
      {SettingsPane::Microphone, "open_settings_pane called with pane: Microphone",
       "Opening macOS settings URL: settings://sound/input"},
      {SettingsPane::Accessibility, "open_settings_pane called with pane: Accessibility",
       "Opening macOS settings URL: settings://accessibility"},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    ASSERT_TRUE(talvo_lib::permissions::open_settings_pane_with(c.pane, std::ref(opener)));
    auto log = talvo_lib::logging::read_recent_logs(std::nullopt);
    ASSERT_TRUE(log.ok()) << log.error();
    const std::size_t called = log->rfind(c.called);
    ASSERT_NE(called, std::string::npos) << *log;
    EXPECT_NE(log->find(c.opening, called), std::string::npos) << *log;
  }
}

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

TEST(PermissionCommands, PasteCheckIsFalseWithoutADisplay) {
  std::optional<std::string> display;
  if (const char* value = std::getenv("DISPLAY")) display = value;
  unsetenv("DISPLAY");
  auto answer = permission_commands().invoke({}, "check_accessibility_permission", Json::object());
  if (display) setenv("DISPLAY", display->c_str(), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json(false));
}

// The real opener hands the address to the handler the desktop registered for its scheme. The
// handler here is a script that writes the address it was given into a file.
TEST(PermissionCommands, OpensSettingsThroughTheDesktopsDefaultHandler) {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvo-opener-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  std::filesystem::create_directories(root / "data" / "applications");
  std::filesystem::create_directories(root / "config");
  const auto handler = root / "handler.sh";
  const auto received = root / "received";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << received.string() << ".tmp' && mv '"
                         << received.string() << ".tmp' '" << received.string() << "'\n";
  ::chmod(handler.c_str(), 0755);
  std::ofstream(root / "data" / "applications" / "talvo-test-settings.desktop")
      << "[Desktop Entry]\nType=Application\nName=Settings stand-in\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/settings;\nNoDisplay=true\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/settings=talvo-test-settings.desktop\n";
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);  // only our handler is known

  auto registry = permission_commands();
  auto answer = registry.invoke({}, "open_settings_pane", {{"pane", "microphone"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(talvo_test::eventually([&] { return std::filesystem::exists(received); }, 5s));
  std::ifstream file(received);
  std::string address((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(address, "settings://sound/input");

  std::filesystem::remove(root / "config" / "mimeapps.list");
  std::filesystem::remove(root / "data" / "applications" / "talvo-test-settings.desktop");
  std::filesystem::remove_all(root);
}
