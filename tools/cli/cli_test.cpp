/*
 * Tests talvo-cli end to end by running the built binary through the shell with stdout and stderr
 * redirected to files in a fresh data folder, then comparing the exit status and both streams for
 * each case. Two runs against the same folder show that state on disk carries over from one
 * process to the next. PrintingApp is also tested in-process: each emitted event becomes one JSON
 * line, and the clipboard, shortcuts and windows answer that they are unavailable.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>

#include "printing_app.h"
#include "support/data_home.h"

namespace {

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Wraps text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs talvo-cli with `args` against the data folder of `home`.
CliRun run_cli(const talvo_test::DataHome& home, const std::vector<std::string>& args) {
  std::string command = shell_quote(TALVO_CLI);
  for (const auto& arg : args) command += " " + shell_quote(arg);
  auto out = home.root() / "out.txt";
  auto err = home.root() / "err.txt";
  command += " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string());
  int status = std::system(command.c_str());
  // A run ended by a signal reports status -1, which no case expects; both output files are read
  // back whole after the command has finished.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, talvo_test::read_file(out), talvo_test::read_file(err)};
}

struct CliCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, AnswersOnStdoutAndErrorsOnStderr) {
  talvo_test::DataHome home;
  const auto& c = GetParam();
  CliRun run = run_cli(home, c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

// Status 1 marks a command's error answer, which appears only on stderr; 2 marks arguments that
// are not valid JSON; command names match case-sensitively, so GET_HOTKEY is unknown.
INSTANTIATE_TEST_SUITE_P(
    Commands, Cli,
    ::testing::Values(
        CliCase{{"greet", R"({"name":"Ada"})"}, 0, "\"Hello, Ada! You've been greeted from the Talvo back end!\"\n", ""},
        CliCase{{"get_hotkey"}, 0, "\"Alt+Space\"\n", ""},
        CliCase{{"get_custom_style_prompt", "{}"}, 0, "null\n", ""},
        CliCase{{"load_transcriptions"}, 0, "[]\n", ""},
        CliCase{{"GET_HOTKEY"}, 1, "", "Command GET_HOTKEY not found\n"},
        CliCase{{"set_hotkey", "{}"},
                1,
                "",
                "invalid args `hotkey` for command `set_hotkey`: command set_hotkey missing required key hotkey\n"},
        // A refusal changes no shortcut (none works without the shell), so the pages hear of none.
        CliCase{{"set_hotkey", R"({"hotkey":"Ctrl+K"})"},
                1,
                "",
                "Failed to register hotkey: Global shortcuts are not available without the desktop shell\n"},
        CliCase{{"greet", "{name}"}, 2, "", "talvo-cli: the arguments are not valid JSON: {name}\n"}));

TEST(CliProcess, StateOnDiskCarriesOverBetweenRuns) {
  talvo_test::DataHome home;
  // set_storage_item answers null, and the next process reads the stored value back from the same
  // data folder.
  EXPECT_EQ(run_cli(home, {"set_storage_item", R"({"key":"talvo_language","value":"es"})"}).out, "null\n");
  EXPECT_EQ(run_cli(home, {"get_storage_item", R"({"key":"talvo_language"})"}).out, "\"es\"\n");
  // The run was logged to the user's log files like the application's.
  CliRun logs = run_cli(home, {"read_recent_logs", R"({"maxLines":50})"});
  EXPECT_NE(logs.out.find("=== Talvo logging initialized ==="), std::string::npos) << logs.out;
}

TEST(PrintingApp, PrintsEachEventOnOneLine) {
  std::ostringstream out;
  talvo_cli::PrintingApp app(out);
  app.emit("model:download-progress", {{"modelId", "whisper-base"}, {"progress", 50}});
  // The newline inside the payload comes out escaped as \n, so the event still fills exactly one
  // line.
  app.emit("deep-link-email-confirmed", "talvo://email-confirmed#a\nb");
  EXPECT_EQ(out.str(),
            "{\"event\":\"model:download-progress\",\"payload\":{\"modelId\":\"whisper-base\",\"progress\":50}}\n"
            "{\"event\":\"deep-link-email-confirmed\",\"payload\":\"talvo://email-confirmed#a\\nb\"}\n");
  EXPECT_EQ(app.clipboard().write_text("x").error(), talvo_cli::kNoClipboard);
  EXPECT_EQ(app.global_shortcuts().register_shortcut({0, "Space"}, nullptr).error(), talvo_cli::kNoShortcuts);
  EXPECT_EQ(app.get_window("main"), nullptr);
}

}  // namespace
