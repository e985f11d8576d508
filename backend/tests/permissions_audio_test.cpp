// The microphone permission commands with the real probe on the test sound server (run under
// scripts/test-env.sh), and without any sound server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "talvo_lib/commands.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/permissions.h"

using talvo::Json;

namespace {

// Registers only the permission commands in a fresh registry and invokes `command` with empty
// arguments. A failed call is recorded as a test failure and yields null Json, so the caller's
// comparison fails instead of reading an error as a value.
Json answer(const std::string& command) {
  talvo_lib::CommandRegistry registry;
  talvo_lib::register_permissions_commands(registry);
  auto result = registry.invoke({}, command, Json::object());
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? *result : Json();
}

}  // namespace

TEST(MicrophonePermissionProbe, GrantedWhenTheDefaultInputOpens) {
  // The probe opens a real input stream, so the sound server that the script starts must be
  // reachable.
  ASSERT_TRUE(std::getenv("PULSE_SERVER")) << "run under scripts/test-env.sh";
  EXPECT_EQ(answer("check_microphone_permission"), "granted");
  EXPECT_EQ(answer("request_microphone_permission"), "granted");
}

// Pointing PULSE_SERVER at a socket that does not exist leaves no input device, which both
// commands report as notDetermined. The real server is restored before the checks, so later tests
// in the process still reach it.
TEST(MicrophonePermissionProbe, NotDeterminedWithoutAnInputDevice) {
  ASSERT_TRUE(std::getenv("PULSE_SERVER")) << "run under scripts/test-env.sh";
  const std::string server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/talvo-no-sound-server", 1);
  Json checked = answer("check_microphone_permission");
  Json requested = answer("request_microphone_permission");
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  EXPECT_EQ(checked, "notDetermined");
  EXPECT_EQ(requested, "notDetermined");
}
