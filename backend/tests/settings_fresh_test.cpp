// Settings as a new process sees them. The tests run in the order written: the defaults are read
// before anything changes them, then the locks are made unusable for the rest of the process.
#include <gtest/gtest.h>

#include "talvo_lib/commands.h"
#include "talvo_lib/settings.h"
#include "support/data_home.h"
#include "support/shortcut_app.h"

namespace {

using talvo_lib::Json;

void fail_while_holding(auto& setting) {
  auto failed = setting.update([](auto&) { throw std::runtime_error("holder failed"); });
  ASSERT_FALSE(failed.ok());
  ASSERT_TRUE(setting.poisoned());
}

TEST(FreshProcess, DefaultsBeforeAnyChange) {
  const auto& commands = talvo_lib::command_set();
  EXPECT_EQ(*commands.invoke({}, "get_hotkey", Json::object()), Json("Alt+Space"));
  EXPECT_EQ(*commands.invoke({}, "get_language", Json::object()), Json("en"));
  EXPECT_EQ(*commands.invoke({}, "get_selected_flavor", Json::object()), Json("basic"));
  EXPECT_EQ(*commands.invoke({}, "get_custom_style_prompt", Json::object()), Json(nullptr));
  EXPECT_EQ(*commands.invoke({}, "get_auto_paste", Json::object()), Json(true));
  EXPECT_EQ(*talvo_lib::SELECTED_LLM_MODEL.get(), "gemma-2-2b");
}

TEST(FreshProcess, UnusableLocksAnswerTheirTextsInsteadOfCrashing) {
  talvo_test::DataHome home;
  const auto& commands = talvo_lib::command_set();
  auto app = std::make_shared<talvo_test::RecordingApp>();

  // The auto-paste switch reads as off and a change is dropped, still answering null.
  fail_while_holding(talvo_lib::AUTO_PASTE_ENABLED);
  EXPECT_EQ(*commands.invoke({}, "get_auto_paste", Json::object()), Json(false));
  EXPECT_EQ(*commands.invoke({}, "set_auto_paste", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(*commands.invoke({}, "get_auto_paste", Json::object()), Json(false));

  // Every other command fails with the lock's text.
  fail_while_holding(talvo_lib::SELECTED_LANGUAGE);
  const std::string language = "Failed to lock SELECTED_LANGUAGE: an earlier holder failed while holding it";
  EXPECT_EQ(commands.invoke({}, "get_language", Json::object()).error(), language);
  EXPECT_EQ(commands.invoke({}, "set_language", {{"language", "es"}}).error(), language);

  fail_while_holding(talvo_lib::CUSTOM_STYLE_PROMPT);
  EXPECT_FALSE(commands.invoke({}, "set_custom_style_prompt", {{"prompt", nullptr}}).ok());

  ASSERT_TRUE(app->shortcuts.register_shortcut({talvo_shell::kAlt, "Space"}, nullptr).ok());
  app->shortcuts.calls.clear();
  fail_while_holding(talvo_lib::CONFIGURED_HOTKEY);
  const std::string hotkey = "Failed to lock CONFIGURED_HOTKEY: an earlier holder failed while holding it";
  EXPECT_EQ(commands.invoke({}, "get_hotkey", Json::object()).error(), hotkey);
  EXPECT_EQ(commands.invoke({app}, "set_hotkey", {{"hotkey", "Ctrl+K"}}).error(), hotkey);
  EXPECT_TRUE(app->shortcuts.calls.empty());  // nothing registered or unregistered
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "storage" / "talvo_hotkey.json"));
}

}  // namespace
