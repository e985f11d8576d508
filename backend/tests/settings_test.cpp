#include "talvo_lib/settings.h"

#include <gtest/gtest.h>

#include "talvo_lib/commands.h"
#include "talvo_lib/dictation.h"
#include "talvo_lib/hotkey.h"
#include "talvo_lib/storage.h"
#include "support/data_home.h"
#include "support/shortcut_app.h"

namespace {

namespace fs = std::filesystem;
using talvo_lib::CONFIGURED_HOTKEY;
using talvo_lib::Json;
using talvo_test::read_file;

class SetHotkey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CONFIGURED_HOTKEY.set("Alt+Space").ok());
    // As after start-up: the configured text is registered.
    ASSERT_TRUE(shortcuts().register_shortcut(shortcut("Alt+Space"), talvo_lib::handle_hotkey).ok());
    shortcuts().calls.clear();
  }

  static talvo_shell::Shortcut shortcut(const char* text) { return *talvo_lib::parse_hotkey_string(text); }
  talvo_test::TableShortcuts& shortcuts() { return app_->shortcuts; }
  talvo_lib::CommandResult set_hotkey(const Json& args) {
    return talvo_lib::command_set().invoke({app_}, "set_hotkey", args);
  }
  std::string configured() { return *CONFIGURED_HOTKEY.get(); }
  // What the pages were last told about the registration, and what they get when they ask.
  Json told() {
    auto events = app_->events();
    return events.empty() || events.back().first != "hotkey-registration-changed" ? Json() : events.back().second;
  }
  Json asked() { return *talvo_lib::command_set().invoke({}, "get_hotkey_registration", Json::object()); }
  fs::path stored_file() const { return home_.app_dir() / "storage" / "talvo_hotkey.json"; }

  talvo_test::DataHome home_;
  std::shared_ptr<talvo_test::RecordingApp> app_ = std::make_shared<talvo_test::RecordingApp>();
};

TEST_F(SetHotkey, ReplacesTheShortcutKeepsAndPersistsTheText) {
  auto answer = set_hotkey({{"hotkey", "Ctrl+Shift+K"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json("Hotkey set to Ctrl+Shift+K"));
  EXPECT_EQ(shortcuts().calls, (std::vector<std::string>{"unregister 1:Space", "register 6:KeyK"}));
  EXPECT_FALSE(shortcuts().is_registered(shortcut("Alt+Space")));
  const auto* handler = shortcuts().handler_for(shortcut("Ctrl+Shift+K"));
  ASSERT_NE(handler, nullptr);
  using HandlerFn = void (*)(const std::shared_ptr<talvo_shell::AppHandle>&, const talvo_shell::Shortcut&,
                             talvo_shell::ShortcutState);
  ASSERT_NE(handler->target<HandlerFn>(), nullptr);
  EXPECT_EQ(*handler->target<HandlerFn>(), &talvo_lib::handle_hotkey);
  EXPECT_EQ(configured(), "Ctrl+Shift+K");
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "get_hotkey", Json::object()), Json("Ctrl+Shift+K"));
  EXPECT_EQ(read_file(stored_file()), "Ctrl+Shift+K");
  const Json working = {{"registered", true}, {"error", nullptr}};
  EXPECT_EQ(told(), working);
  EXPECT_EQ(asked(), working);
}

TEST_F(SetHotkey, TheTextInUseIsRegisteredAgainAndKeptAsReceived) {
  EXPECT_EQ(*set_hotkey({{"hotkey", "Alt+Space"}}), Json("Hotkey set to Alt+Space"));
  EXPECT_TRUE(shortcuts().is_registered(shortcut("Alt+Space")));
  EXPECT_EQ(shortcuts().calls, (std::vector<std::string>{"unregister 1:Space", "register 1:Space"}));

  // Not trimmed or rewritten: the same combination under another spelling.
  EXPECT_EQ(*set_hotkey({{"hotkey", " option + SPACE "}}), Json("Hotkey set to  option + SPACE "));
  EXPECT_EQ(configured(), " option + SPACE ");
  EXPECT_EQ(read_file(stored_file()), " option + SPACE ");
  EXPECT_EQ(shortcuts().registered_count(), 1u);
}

struct FailureCase {
  const char* hotkey;
  std::optional<std::string> refuse_with;
  const char* error;
};

class SetHotkeyFailure : public SetHotkey, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetHotkeyFailure, LeavesNoShortcutAndKeepsTheOldText) {
  const auto& c = GetParam();
  ASSERT_TRUE(talvo_lib::storage::set_item("talvo_hotkey", "Alt+Space").ok());
  shortcuts().refuse_with = c.refuse_with;
  auto answer = set_hotkey({{"hotkey", c.hotkey}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_EQ(shortcuts().registered_count(), 0u);  // the old one was unregistered first
  EXPECT_EQ(configured(), "Alt+Space");
  EXPECT_EQ(read_file(stored_file()), "Alt+Space");
  // The old text stays on show, so the pages must learn that nothing is registered, and why.
  const Json broken = {{"registered", false}, {"error", c.error}};
  EXPECT_EQ(told(), broken);
  EXPECT_EQ(asked(), broken);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SetHotkeyFailure,
    ::testing::Values(FailureCase{"Alt+", std::nullopt, "Invalid hotkey format: Alt+"},
                      FailureCase{"Ctrl+F5", std::nullopt, "Invalid hotkey format: Ctrl+F5"},
                      FailureCase{"", std::nullopt, "Invalid hotkey format: "},
                      FailureCase{"Ctrl+K", std::string("HotKey already registered"),
                                  "Failed to register hotkey: HotKey already registered"}));

TEST_F(SetHotkey, AFailedWriteStillRegistersAndKeepsTheNewText) {
  // A file where the storage folder should be: the folder cannot be created.
  talvo_test::write_file(home_.app_dir() / "storage", "not a folder");
  auto answer = set_hotkey({{"hotkey", "Ctrl+K"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("Failed to persist hotkey: Failed to create storage dir: ", 0), 0u) << answer.error();
  EXPECT_TRUE(shortcuts().is_registered(shortcut("Ctrl+K")));
  EXPECT_EQ(configured(), "Ctrl+K");
  EXPECT_EQ(asked(), (Json{{"registered", true}, {"error", nullptr}}));
}

TEST_F(SetHotkey, AMissingArgumentTouchesNoShortcut) {
  EXPECT_EQ(set_hotkey(Json::object()).error(),
            "invalid args `hotkey` for command `set_hotkey`: command set_hotkey missing required key hotkey");
  EXPECT_TRUE(shortcuts().calls.empty());
  EXPECT_TRUE(shortcuts().is_registered(shortcut("Alt+Space")));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SetHotkey, AnUnparsableOldTextUnregistersNothing) {
  ASSERT_TRUE(CONFIGURED_HOTKEY.set("Alt+").ok());
  EXPECT_EQ(*set_hotkey({{"hotkey", "Ctrl+K"}}), Json("Hotkey set to Ctrl+K"));
  EXPECT_EQ(shortcuts().calls, std::vector<std::string>{"register 2:KeyK"});
}

struct SetterCase {
  const char* setter;
  Json args;
  const char* getter;
  Json expected;
};

class Setters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(Setters, StoreWhatTheyAreGiven) {
  const auto& c = GetParam();
  const auto& commands = talvo_lib::command_set();
  auto answer = commands.invoke({}, c.setter, c.args);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(*commands.invoke({}, c.getter, Json::object()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Setters,
    ::testing::Values(
        SetterCase{"set_language", {{"language", "fr"}}, "get_language", "fr"},
        SetterCase{"set_language", {{"language", ""}}, "get_language", ""},
        SetterCase{"set_selected_flavor", {{"flavor", "professional"}}, "get_selected_flavor", "professional"},
        SetterCase{"set_custom_style_prompt", {{"prompt", ""}}, "get_custom_style_prompt", ""},
        SetterCase{"set_custom_style_prompt", {{"prompt", "Write like a pirate"}}, "get_custom_style_prompt",
                   "Write like a pirate"},
        SetterCase{"set_custom_style_prompt", {{"prompt", nullptr}}, "get_custom_style_prompt", nullptr},
        SetterCase{"set_custom_style_prompt", Json::object(), "get_custom_style_prompt", nullptr},
        SetterCase{"set_auto_paste", {{"enabled", false}}, "get_auto_paste", false},
        SetterCase{"set_auto_paste", {{"enabled", true}}, "get_auto_paste", true}));

TEST(AutoPaste, AWrongTypeKeepsTheSwitch) {
  const auto& commands = talvo_lib::command_set();
  ASSERT_TRUE(commands.invoke({}, "set_auto_paste", {{"enabled", false}}).ok());
  EXPECT_FALSE(commands.invoke({}, "set_auto_paste", {{"enabled", "true"}}).ok());
  EXPECT_EQ(*commands.invoke({}, "get_auto_paste", Json::object()), Json(false));
}

TEST(SettingLock, AFailedHolderMakesEveryLaterCallFail) {
  talvo_lib::Setting<std::string> setting("SELECTED_EXAMPLE", "a");
  EXPECT_TRUE(setting.update([](std::string& value) { value += "b"; }).ok());
  EXPECT_EQ(*setting.get(), "ab");
  auto failed = setting.update([](std::string& value) {
    value = "half-written";
    throw std::runtime_error("out of memory");
  });
  EXPECT_EQ(failed.error(), "Failed to update SELECTED_EXAMPLE: out of memory");
  const std::string unusable = "Failed to lock SELECTED_EXAMPLE: an earlier holder failed while holding it";
  EXPECT_TRUE(setting.poisoned());
  EXPECT_EQ(setting.get().error(), unusable);
  EXPECT_EQ(setting.set("c").error(), unusable);
  EXPECT_EQ(setting.update([](std::string&) {}).error(), unusable);
}

}  // namespace
