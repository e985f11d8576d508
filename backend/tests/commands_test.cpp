/*
 * Tests the command dispatcher, in which a registry maps exact command names to sync or async
 * bodies. Each body reads its named JSON arguments through an ArgReader and answers with a
 * CommandResult that holds either a Json value or an error text. The parameterized suite drives
 * the shipped command_set with bad arguments and checks both the exact error text and that nothing
 * was written to disk. The Dispatcher tests build private registries to pin down name matching,
 * argument order, optional values, threads and exceptions. invoke hands back the answer itself,
 * while dispatch reports whether the name was found and delivers the answer through a callback.
 */
#include "talvo_lib/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/data_home.h"

namespace {

using talvo_lib::ArgReader;
using talvo_lib::CommandContext;
using talvo_lib::CommandRegistry;
using talvo_lib::CommandResult;
using talvo_lib::Json;

// One bad call to the shipped command set: the command name, its arguments as JSON text, and the
// exact error text expected back.
struct ArgErrorCase {
  const char* command;
  const char* args;
  const char* error;
};

class ArgumentErrors : public ::testing::TestWithParam<ArgErrorCase> {};

// The two existence checks look under the DataHome's app directory, so they show that the body
// never stored anything before the argument error was answered.
TEST_P(ArgumentErrors, AnswerTheInvalidArgsTextWithoutRunningTheBody) {
  talvo_test::DataHome home;
  const auto& c = GetParam();
  // The context is empty. A "null" argument text parses to a JSON null, which the set_hotkey cases
  // show is read like an empty object: the key counts as missing.
  auto answer = talvo_lib::command_set().invoke({}, c.command, Json::parse(c.args));
  // On an unexpected success, the returned value is dumped into the failure message.
  ASSERT_FALSE(answer.ok()) << answer->dump();
  EXPECT_EQ(answer.error(), c.error);
  // None of these bodies ran: nothing was written for the user.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "storage"));
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "transcriptions.json"));
}

// Every error reads "invalid args `<key>` for command `<name>`: " followed by the reader's reason.
// An absent key and a null value give different reasons: "missing required key" versus "type must
// be string, but is null". For maxLines, -1 gets an "invalid value" reason, while 2.5 and "10" get
// type reasons. add_transcription reports the first field its nested object lacks.
INSTANTIATE_TEST_SUITE_P(
    CommandSet, ArgumentErrors,
    ::testing::Values(
        ArgErrorCase{"set_hotkey", "{}",
                     "invalid args `hotkey` for command `set_hotkey`: command set_hotkey missing required key hotkey"},
        ArgErrorCase{"set_hotkey", "null",
                     "invalid args `hotkey` for command `set_hotkey`: command set_hotkey missing required key hotkey"},
        ArgErrorCase{"set_hotkey", R"({"hotkey": null})",
                     "invalid args `hotkey` for command `set_hotkey`: type must be string, but is null"},
        ArgErrorCase{"set_auto_paste", R"({"enabled": "yes"})",
                     "invalid args `enabled` for command `set_auto_paste`: type must be boolean, but is string"},
        ArgErrorCase{"greet", R"({"name": 5})", "invalid args `name` for command `greet`: type must be string, but is number"},
        ArgErrorCase{"set_storage_item", R"({"value": "v"})",
                     "invalid args `key` for command `set_storage_item`: command set_storage_item missing required key key"},
        ArgErrorCase{"set_storage_item", R"({"key": "k"})",
                     "invalid args `value` for command `set_storage_item`: command set_storage_item missing required key value"},
        ArgErrorCase{"read_recent_logs", R"({"maxLines": -1})",
                     "invalid args `maxLines` for command `read_recent_logs`: invalid value: integer -1, expected a "
                     "non-negative integer"},
        ArgErrorCase{"read_recent_logs", R"({"maxLines": 2.5})",
                     "invalid args `maxLines` for command `read_recent_logs`: type must be a non-negative integer, but is "
                     "number"},
        ArgErrorCase{"read_recent_logs", R"({"maxLines": "10"})",
                     "invalid args `maxLines` for command `read_recent_logs`: type must be a non-negative integer, but is "
                     "string"},
        ArgErrorCase{"set_custom_style_prompt", R"({"prompt": 1})",
                     "invalid args `prompt` for command `set_custom_style_prompt`: type must be string, but is number"},
        ArgErrorCase{"add_transcription", R"({"transcription": {"id": "1"}})",
                     "invalid args `transcription` for command `add_transcription`: key 'timestamp' not found"},
        ArgErrorCase{"save_transcriptions", R"({"transcriptions": {}})",
                     "invalid args `transcriptions` for command `save_transcriptions`: type must be array, but is object"},
        ArgErrorCase{"delete_transcription", "{}",
                     "invalid args `id` for command `delete_transcription`: command delete_transcription missing required key "
                     "id"}));

// Lookup is exact, so both the upper-case name and the one with a trailing space miss. dispatch
// then returns false without calling the callback. invoke turns the miss into "Command <name> not
// found" with the name exactly as given, which is why two spaces appear.
TEST(Dispatcher, UnknownOrDifferentlyCasedNamesAreNotFound) {
  const auto& commands = talvo_lib::command_set();
  bool answered = false;
  EXPECT_FALSE(commands.dispatch({}, "GET_HOTKEY", Json::object(), [&](CommandResult) { answered = true; }));
  EXPECT_FALSE(answered);
  auto answer = commands.invoke({}, "GET_HOTKEY", Json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Command GET_HOTKEY not found");
  EXPECT_EQ(commands.invoke({}, "get_hotkey ", Json::object()).error(), "Command get_hotkey  not found");
}

// The body reads its own arguments in order and returns the first failed read. With {} only `text`
// is reported, even though `style` is missing too. ran stays 0 because each failure returns before
// the increment. Unknown keys such as "extra" are ignored.
TEST(Dispatcher, ReadsArgumentsInOrderAndStopsAtTheFirstFailure) {
  CommandRegistry registry;
  std::atomic<int> ran{0};
  // take_error moves the error out of a failed read so it becomes the body's CommandResult.
  registry.add_sync("format_text", [&](const CommandContext&, const ArgReader& args) -> CommandResult {
    auto text = args.text("text");
    if (!text) return std::move(text).take_error();
    auto style = args.text("style");
    if (!style) return std::move(style).take_error();
    ++ran;
    return Json(*text + "/" + *style);
  });
  EXPECT_EQ(registry.invoke({}, "format_text", Json::object()).error(),
            "invalid args `text` for command `format_text`: command format_text missing required key text");
  EXPECT_EQ(registry.invoke({}, "format_text", {{"text", "a"}}).error(),
            "invalid args `style` for command `format_text`: command format_text missing required key style");
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(*registry.invoke({}, "format_text", {{"text", "a"}, {"style", "b"}, {"extra", 1}}), Json("a/b"));
}

// optional_text and optional_count wrap an optional in a result. The outer check catches a read
// error and the inner one tells presence. Absent and null both give an empty optional, while ""
// and 0 are present values.
TEST(Dispatcher, OptionalArgumentsTreatAbsentAndNullAsNone) {
  CommandRegistry registry;
  registry.add_sync("echo", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    auto text = args.optional_text("prompt");
    if (!text) return std::move(text).take_error();
    auto count = args.optional_count("maxLines");
    if (!count) return std::move(count).take_error();
    // The first dereference yields the optional and the second yields its value.
    return Json{{"prompt", *text ? Json(**text) : Json(nullptr)}, {"count", *count ? Json(**count) : Json(nullptr)}};
  });
  Json none = {{"prompt", nullptr}, {"count", nullptr}};
  EXPECT_EQ(*registry.invoke({}, "echo", Json::object()), none);
  EXPECT_EQ(*registry.invoke({}, "echo", {{"prompt", nullptr}, {"maxLines", nullptr}}), none);
  Json given = {{"prompt", ""}, {"count", 0}};
  EXPECT_EQ(*registry.invoke({}, "echo", {{"prompt", ""}, {"maxLines", 0}}), given);
}

// The body answers with the hash of its own thread id. Matching the test thread's hash shows it
// ran on the caller. Finding the answer set as soon as dispatch returns shows the callback ran
// before the return.
TEST(Dispatcher, SyncBodiesRunOnTheCallingThreadBeforeDispatchReturns) {
  CommandRegistry registry;
  registry.add_sync("where", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return Json(std::hash<std::thread::id>()(std::this_thread::get_id()));
  });
  std::optional<CommandResult> answer;
  ASSERT_TRUE(registry.dispatch({}, "where", Json::object(), [&](CommandResult result) { answer = std::move(result); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value(), Json(std::hash<std::thread::id>()(std::this_thread::get_id())));
}

TEST(Dispatcher, AsyncBodiesRunElsewhereAndAnswerExactlyOnceWhenDone) {
  CommandRegistry registry;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The body blocks on the shared future until release, so if dispatch waited for the body, the
  // test would hang at dispatch.
  registry.add_async("download_model", [released](const CommandContext&, const ArgReader& args) -> CommandResult {
    released.wait();  // the dispatcher must not wait for this
    auto id = args.text("modelId");
    if (!id) return std::move(id).take_error();
    return Json("Downloaded " + *id + " on " +
                std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
  });

  std::atomic<int> answers{0};
  std::promise<CommandResult> first;
  auto answer = first.get_future();
  // Every callback call is counted, but only the first fulfils the promise. A second call would
  // therefore show up only in the final count.
  ASSERT_TRUE(registry.dispatch({}, "download_model", {{"modelId", "m"}}, [&](CommandResult result) {
    if (answers++ == 0) first.set_value(std::move(result));
  }));
  // No answer yet, because the body is still blocked on release.
  EXPECT_EQ(answers.load(), 0);  // returned before the body finished
  release.set_value();
  CommandResult result = answer.get();
  ASSERT_TRUE(result.ok());
  std::string caller = std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  EXPECT_EQ(result->get<std::string>().rfind("Downloaded m on ", 0), 0u);
  // A thread hash different from the caller's shows the body ran on another thread.
  EXPECT_NE(result->get<std::string>(), "Downloaded m on " + caller);

  // Argument errors of async commands are answered the same way.
  auto missing = registry.invoke({}, "download_model", Json::object());
  // This goes through invoke, not the counted callback, so it does not change the answer count.
  EXPECT_EQ(missing.error(),
            "invalid args `modelId` for command `download_model`: command download_model missing required key modelId");
  // The pause gives any stray second callback from the first dispatch time to arrive before
  // exactly one answer is required.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answers.load(), 1);
}

// An exception thrown by a sync or an async body becomes "Command <name> failed: <what()>" instead
// of escaping the dispatcher.
TEST(Dispatcher, AFailingBodyBecomesAnErrorAnswer) {
  CommandRegistry registry;
  registry.add_sync("explode", [](const CommandContext&, const ArgReader&) -> CommandResult {
    throw std::runtime_error("boom");
  });
  registry.add_async("explode_later", [](const CommandContext&, const ArgReader&) -> CommandResult {
    throw std::runtime_error("bang");
  });
  EXPECT_EQ(registry.invoke({}, "explode", Json::object()).error(), "Command explode failed: boom");
  EXPECT_EQ(registry.invoke({}, "explode_later", Json::object()).error(), "Command explode_later failed: bang");
}

// The loop only checks that each listed name is registered; the bodies are not run.
TEST(CommandSet, GreetsAndRegistersEveryCommandOfTheCore) {
  const auto& commands = talvo_lib::command_set();
  EXPECT_EQ(*commands.invoke({}, "greet", {{"name", "Ada"}}),
            Json("Hello, Ada! You've been greeted from the Talvo back end!"));
  for (const char* name :
       {"get_hotkey", "set_hotkey", "get_language", "set_language", "get_selected_flavor", "set_selected_flavor",
        "get_custom_style_prompt", "set_custom_style_prompt", "get_auto_paste", "set_auto_paste", "get_storage_item",
        "set_storage_item", "remove_storage_item", "load_transcriptions", "save_transcriptions", "add_transcription",
        "delete_transcription", "clear_all_transcriptions", "take_transcriptions_file_damage", "read_recent_logs", "get_log_file_path", "clear_logs"}) {
    EXPECT_TRUE(commands.contains(name)) << name;
  }
}

}  // namespace
