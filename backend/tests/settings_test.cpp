/*
 * Tests the hotkey, language, flavor, style-prompt and auto-paste settings through the command
 * set, and the lock that guards each setting. The SetHotkey fixture starts each test as after
 * start-up: Alt+Space configured, registered in the app's recording shortcut table with
 * handle_hotkey as handler, and the registration status marked working. The recorded calls are
 * then cleared. Tests drive set_hotkey and compare four things: the recorded shortcut calls, the
 * configured text, the stored file, and the status that the pages are told and asked.
 */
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
    // Configured before registering, so that the text and the registered shortcut agree.
    // set_hotkey reads the old text to find which shortcut to let go, as
    // AnUnparsableOldTextUnregistersNothing shows.
    ASSERT_TRUE(CONFIGURED_HOTKEY.set("Alt+Space").ok());
    // As after start-up: the configured text is registered, and the pages know it.
    ASSERT_TRUE(shortcuts().register_shortcut(shortcut("Alt+Space"), talvo_lib::handle_hotkey).ok());
    // An empty error here reads back as null: a refusal that keeps the old shortcut leaves asked()
    // at registered true, error null.
    ASSERT_TRUE(talvo_lib::HOTKEY_REGISTRATION.set({true, ""}).ok());
    // Tests compare the exact call list, so the registration made just above must not be counted.
    shortcuts().calls.clear();
  }

  // The registered shortcut's handler is the dictation's.
  bool handled_by_dictation(const char* text) {
    using HandlerFn = void (*)(const std::shared_ptr<talvo_shell::AppHandle>&, const talvo_shell::Shortcut&,
                               talvo_shell::ShortcutState);
    // Null when nothing is registered for the text, which makes the check false.
    const auto* handler = shortcuts().handler_for(shortcut(text));
    // target<HandlerFn>() is non-null only when the stored callable is a plain function pointer of
    // exactly that type, so a lambda that calls handle_hotkey would not count.
    return handler && handler->target<HandlerFn>() && *handler->target<HandlerFn>() == &talvo_lib::handle_hotkey;
  }

  // The parse result is dereferenced unchecked, so only texts that parse may be passed here.
  static talvo_shell::Shortcut shortcut(const char* text) { return *talvo_lib::parse_hotkey_string(text); }
  talvo_test::TableShortcuts& shortcuts() { return app_->shortcuts; }
  talvo_lib::CommandResult set_hotkey(const Json& args) {
    // Only set_hotkey is given the app handle, which it needs to register shortcuts and send
    // events; the getters get none.
    return talvo_lib::command_set().invoke({app_}, "set_hotkey", args);
  }
  std::string configured() { return *CONFIGURED_HOTKEY.get(); }
  // What the pages were last told about the registration, and what they get when they ask.
  Json told() {
    auto events = app_->events();
    // Only the last event is looked at. An earlier registration event followed by any other event
    // reads as none (null Json).
    return events.empty() || events.back().first != "hotkey-registration-changed" ? Json() : events.back().second;
  }
  Json asked() { return *talvo_lib::command_set().invoke({}, "get_hotkey_registration", Json::object()); }
  // The storage key talvo_hotkey is kept as talvo_hotkey.json in the storage folder.
  fs::path stored_file() const { return home_.app_dir() / "storage" / "talvo_hotkey.json"; }

  talvo_test::DataHome home_;
  // A new app per test, so its events start empty.
  std::shared_ptr<talvo_test::RecordingApp> app_ = std::make_shared<talvo_test::RecordingApp>();
};

TEST_F(SetHotkey, ReplacesTheShortcutKeepsAndPersistsTheText) {
  auto answer = set_hotkey({{"hotkey", "Ctrl+Shift+K"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json("Hotkey set to Ctrl+Shift+K"));
  // The new one is taken before the old one is let go.
  EXPECT_EQ(shortcuts().calls, (std::vector<std::string>{"register 6:KeyK", "unregister 1:Space"}));
  EXPECT_FALSE(shortcuts().is_registered(shortcut("Alt+Space")));
  EXPECT_TRUE(handled_by_dictation("Ctrl+Shift+K"));
  EXPECT_EQ(configured(), "Ctrl+Shift+K");
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "get_hotkey", Json::object()), Json("Ctrl+Shift+K"));
  // The file holds the bare text, without JSON quotes.
  EXPECT_EQ(read_file(stored_file()), "Ctrl+Shift+K");
  const Json working = {{"registered", true}, {"error", nullptr}};
  EXPECT_EQ(told(), working);
  EXPECT_EQ(asked(), working);
}

TEST_F(SetHotkey, TheTextInUseIsRegisteredAgainAndKeptAsReceived) {
  EXPECT_EQ(*set_hotkey({{"hotkey", "Alt+Space"}}), Json("Hotkey set to Alt+Space"));
  EXPECT_TRUE(shortcuts().is_registered(shortcut("Alt+Space")));
  // When the new text parses to the combination already held, the order flips: it is let go first,
  // then taken again.
  EXPECT_EQ(shortcuts().calls, (std::vector<std::string>{"unregister 1:Space", "register 1:Space"}));

  // Not trimmed or rewritten: the same combination under another spelling.
  EXPECT_EQ(*set_hotkey({{"hotkey", " option + SPACE "}}), Json("Hotkey set to  option + SPACE "));
  EXPECT_EQ(configured(), " option + SPACE ");
  EXPECT_EQ(read_file(stored_file()), " option + SPACE ");
  // Still one registration: the old one was let go before the same combination was taken.
  EXPECT_EQ(shortcuts().registered_count(), 1u);
}

// One refused or invalid set_hotkey call, and what it must leave behind.
struct RefusalCase {
  const char* hotkey;
  // Message the shortcut table refuses registrations with; none means no refusals.
  std::optional<std::string> refuse_with;
  int refusals;  // registrations refused; every one while negative
  const char* error;
  // Exact shortcut calls expected, in order.
  std::vector<std::string> calls;
  // Whether Alt+Space stays registered, handled by dictation, and reported as working.
  bool old_kept;
};

// Lets gtest name a failing parameter by its text and refusal count instead of dumping the
// struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << '"' << c.hotkey << "\" refused " << c.refusals; }

class SetHotkeyRefusal : public SetHotkey, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SetHotkeyRefusal, KeepsTheOldShortcutTextAndStatus) {
  const auto& c = GetParam();
  // The fixture does not write storage, so this file exists to prove that a refused call leaves it
  // untouched.
  ASSERT_TRUE(talvo_lib::storage::set_item("talvo_hotkey", "Alt+Space").ok());
  shortcuts().refuse_with = c.refuse_with;
  // With 1, only the first registration is refused and the retake of the old one succeeds. With
  // -1, the retake is refused too.
  shortcuts().refusals = c.refusals;
  auto answer = set_hotkey({{"hotkey", c.hotkey}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_EQ(shortcuts().calls, c.calls);
  EXPECT_EQ(configured(), "Alt+Space");
  EXPECT_EQ(read_file(stored_file()), "Alt+Space");
  EXPECT_EQ(shortcuts().registered_count(), c.old_kept ? 1u : 0u);
  EXPECT_EQ(handled_by_dictation("Alt+Space"), c.old_kept);
  // The pages' status describes the shortcut that works; they hear only of one that stopped working.
  const Json working = {{"registered", true}, {"error", nullptr}};
  const Json broken = {{"registered", false}, {"error", c.error}};
  EXPECT_EQ(asked(), c.old_kept ? working : broken);
  EXPECT_EQ(told(), c.old_kept ? Json() : broken);
}

// Let go of the old combination, try it under the new text (refused), then try to take it back.
const std::vector<std::string> kTakenAgain = {"unregister 1:Space", "register 1:Space", "register 1:Space"};
INSTANTIATE_TEST_SUITE_P(
    Paths, SetHotkeyRefusal,
    ::testing::Values(
        RefusalCase{"Alt+", std::nullopt, -1, "Invalid hotkey format: Alt+", {}, true},
        RefusalCase{"Ctrl+F5", std::nullopt, -1, "Invalid hotkey format: Ctrl+F5", {}, true},
        RefusalCase{"", std::nullopt, -1, "Invalid hotkey format: ", {}, true},
        RefusalCase{"Ctrl+K", "HotKey already registered", -1, "Failed to register hotkey: HotKey already registered",
                    {"register 2:KeyK"}, true},
        // The combination in use is let go to be taken again; refused, it is taken back...
        RefusalCase{"Space+Alt", "Taken meanwhile", 1, "Failed to register hotkey: Taken meanwhile", kTakenAgain, true},
        // ... unless that is refused too: then nothing works, and the pages are told so.
        RefusalCase{"Space+Alt", "Taken meanwhile", -1, "Failed to register hotkey: Taken meanwhile", kTakenAgain,
                    false}));

TEST_F(SetHotkey, ARefusalWhileNoShortcutWorksKeepsTheReasonOnShow) {
  // As after a start-up whose combination another program holds.
  ASSERT_TRUE(shortcuts().unregister_shortcut(shortcut("Alt+Space")).ok());
  const std::string reason = "Shortcut Alt+Space is already taken by another application";
  ASSERT_TRUE(talvo_lib::HOTKEY_REGISTRATION.set({false, reason}).ok());
  shortcuts().calls.clear();
  shortcuts().refuse_with = "HotKey already registered";

  // Both a new combination and the configured one are tried while every registration is refused.
  for (const char* hotkey : {"Ctrl+K", "Alt+Space"}) {
    EXPECT_EQ(set_hotkey({{"hotkey", hotkey}}).error(), "Failed to register hotkey: HotKey already registered");
  }
  // No unregister is recorded, not even for Alt+Space, because nothing was registered to let go.
  EXPECT_EQ(shortcuts().calls, (std::vector<std::string>{"register 2:KeyK", "register 1:Space"}));
  EXPECT_EQ(shortcuts().registered_count(), 0u);
  // The start-up reason stays on show, not the new refusal's text, and no event is sent.
  EXPECT_EQ(asked(), (Json{{"registered", false}, {"error", reason}}));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SetHotkey, AFailedWriteStillRegistersAndKeepsTheNewText) {
  // A file where the storage folder should be: the folder cannot be created.
  talvo_test::write_file(home_.app_dir() / "storage", "not a folder");
  auto answer = set_hotkey({{"hotkey", "Ctrl+K"}});
  ASSERT_FALSE(answer.ok());
  // rfind(prefix, 0) == 0 checks only the prefix, since the system's reason follows it.
  EXPECT_EQ(answer.error().rfind("Failed to persist hotkey: Failed to create storage dir: ", 0), 0u) << answer.error();
  // Registration happens before the write, so the new shortcut works and the in-memory text
  // changes even though persisting failed.
  EXPECT_TRUE(shortcuts().is_registered(shortcut("Ctrl+K")));
  EXPECT_EQ(configured(), "Ctrl+K");
  EXPECT_EQ(asked(), (Json{{"registered", true}, {"error", nullptr}}));
}

TEST_F(SetHotkey, AMissingArgumentTouchesNoShortcut) {
  EXPECT_EQ(set_hotkey(Json::object()).error(),
            "invalid args `hotkey` for command `set_hotkey`: command set_hotkey missing required key hotkey");
  // The arguments are rejected before the handler runs: no calls, no events, and the old shortcut
  // is kept.
  EXPECT_TRUE(shortcuts().calls.empty());
  EXPECT_TRUE(shortcuts().is_registered(shortcut("Alt+Space")));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(SetHotkey, AnUnparsableOldTextUnregistersNothing) {
  // "Alt+" cannot be parsed, so set_hotkey finds no old shortcut to let go. The fixture's
  // Alt+Space registration is simply left alone.
  ASSERT_TRUE(CONFIGURED_HOTKEY.set("Alt+").ok());
  EXPECT_EQ(*set_hotkey({{"hotkey", "Ctrl+K"}}), Json("Hotkey set to Ctrl+K"));
  EXPECT_EQ(shortcuts().calls, std::vector<std::string>{"register 2:KeyK"});
}

// A setter command with its arguments, and the getter answer expected afterwards.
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
  // Every setter answers null on success.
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
  // The string "true" is refused, not coerced, and the switch keeps its earlier false.
  EXPECT_FALSE(commands.invoke({}, "set_auto_paste", {{"enabled", "true"}}).ok());
  EXPECT_EQ(*commands.invoke({}, "get_auto_paste", Json::object()), Json(false));
}

TEST(SettingLock, AFailedHolderMakesEveryLaterCallFail) {
  // A local setting with name and initial value; its name prefixes every error text.
  talvo_lib::Setting<std::string> setting("SELECTED_EXAMPLE", "a");
  EXPECT_TRUE(setting.update([](std::string& value) { value += "b"; }).ok());
  EXPECT_EQ(*setting.get(), "ab");
  // The throw comes after the value was changed. No later call can read "half-written", because
  // get fails once the lock is poisoned.
  auto failed = setting.update([](std::string& value) {
    value = "half-written";
    throw std::runtime_error("out of memory");
  });
  // The failing call reports its own exception as "Failed to update NAME: ..."; only later calls
  // get the lock text.
  EXPECT_EQ(failed.error(), "Failed to update SELECTED_EXAMPLE: out of memory");
  const std::string unusable = "Failed to lock SELECTED_EXAMPLE: an earlier holder failed while holding it";
  EXPECT_TRUE(setting.poisoned());
  EXPECT_EQ(setting.get().error(), unusable);
  EXPECT_EQ(setting.set("c").error(), unusable);
  EXPECT_EQ(setting.update([](std::string&) {}).error(), unusable);
}

}  // namespace
