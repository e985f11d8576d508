/*
 * Tests handle_opened_urls, which takes the shell's report of opened URLs as JSON text and looks
 * only at the first URL. It logs that URL once with its fragment cut off. When the URL starts
 * exactly with the email-confirmed prefix, it also sends "deep-link-email-confirmed" with the full
 * URL to the app. Reports that are empty, not a list, not JSON, or that hold a non-string element
 * produce neither a log line nor an event. Logging is installed once for the suite, and each case
 * inspects only the lines appended during its own call.
 */
#include "talvo_lib/deep_link.h"

#include <gtest/gtest.h>

#include <sstream>

#include "talvo_lib/logging.h"
#include "support/data_home.h"
#include "support/shortcut_app.h"

namespace {

namespace fs = std::filesystem;
namespace logging = talvo_lib::logging;
using std::chrono::system_clock;

// One shell report, with the log line and event it should produce.
struct LinkCase {
  const char* name;
  std::string payload;                // what the shell reports
  std::optional<std::string> logged;  // the url field of the one log line, if any
  std::optional<std::string> event;   // the payload of "deep-link-email-confirmed", if sent
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class DeepLinks : public ::testing::TestWithParam<LinkCase> {
 protected:
  // Logging is installed once for all cases, with an "info" filter and the wall clock. home_ is
  // heap-allocated so it outlives every case, and it is deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    home_ = new talvo_test::DataHome();
    fs::create_directories(home_->root());
    ASSERT_TRUE(logging::install(home_->root(), *logging::Filter::parse("info"), [] { return system_clock::now(); }).ok());
  }
  // The log records written since `offset`.
  static std::vector<std::string> log_lines_after(std::size_t offset) {
    // The offset is clamped to the text's size so that a file shorter than expected gives no
    // lines, rather than making substr throw.
    std::string text = talvo_test::read_file(home_->root() / logging::RollingFiles::file_name_for(system_clock::now()));
    std::vector<std::string> lines;
    std::istringstream in(text.substr(std::min(offset, text.size())));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::size_t log_size() {
    std::error_code error;
    // The error_code overload makes a file that does not exist yet count as size 0 instead of
    // throwing.
    auto size = fs::file_size(home_->root() / logging::RollingFiles::file_name_for(system_clock::now()), error);
    return error ? 0 : size;
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  static talvo_test::DataHome* home_;
};
talvo_test::DataHome* DeepLinks::home_ = nullptr;

TEST_P(DeepLinks, LogWithoutTheFragmentAndForwardConfirmations) {
  const auto& c = GetParam();
  auto app = std::make_shared<talvo_test::RecordingApp>();
  // The size is taken before the call so that only this case's lines are counted.
  std::size_t before = log_size();
  talvo_lib::deep_link::handle_opened_urls(app, c.payload);

  auto lines = log_lines_after(before);
  if (c.logged) {
    ASSERT_EQ(lines.size(), 1u);
    // The record carries its level, target and source location ahead of the message.
    const std::string expected = " INFO talvo_lib::deep_link: src/deep_link.cpp:";
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].find(": Deep link received")),
              ": Deep link received url=" + logging::quote(*c.logged));
    // No part of a fragment, such as kConfirm's access_token, may reach the log.
    EXPECT_EQ(lines[0].find("token"), std::string::npos);
  } else {
    EXPECT_TRUE(lines.empty());
  }

  auto events = app->events();
  if (c.event) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "deep-link-email-confirmed");
    // The event carries the whole URL, fragment included.
    EXPECT_EQ(events[0].second, talvo::Json(*c.event));
  } else {
    EXPECT_TRUE(events.empty());
  }
}

const std::string kConfirm = "talvo://email-confirmed#access_token=abc.def&refresh_token=xyz&type=signup";

// fragment_only logs an empty url. one_byte_short and the upper-case scheme fail the prefix match.
// not_urls rejects the whole report even though its second element is a confirmation link.
INSTANTIATE_TEST_SUITE_P(
    Reports, DeepLinks,
    ::testing::Values(
        LinkCase{"confirmation_with_tokens", talvo::Json::array({kConfirm}).dump(), "talvo://email-confirmed", kConfirm},
        LinkCase{"bare_confirmation", R"(["talvo://email-confirmed"])", "talvo://email-confirmed",
                 "talvo://email-confirmed"},
        LinkCase{"confirmation_with_query", R"(["talvo://email-confirmed?x=1#access_token=t"])",
                 "talvo://email-confirmed?x=1", "talvo://email-confirmed?x=1#access_token=t"},
        LinkCase{"only_first_of_two", R"(["talvo://settings#one", "talvo://email-confirmed#two"])", "talvo://settings",
                 std::nullopt},
        LinkCase{"first_confirmation_of_two", R"(["talvo://email-confirmed#a", "talvo://email-confirmed#b"])",
                 "talvo://email-confirmed", "talvo://email-confirmed#a"},
        LinkCase{"other_link", R"(["talvo://settings"])", "talvo://settings", std::nullopt},
        LinkCase{"prefix_case_matters", R"(["TALVO://email-confirmed"])", "TALVO://email-confirmed", std::nullopt},
        LinkCase{"one_byte_short", R"(["talvo://email-confirme"])", "talvo://email-confirme", std::nullopt},
        LinkCase{"fragment_only", R"(["#access_token=secret"])", "", std::nullopt},
        LinkCase{"empty_report", "[]", std::nullopt, std::nullopt},
        LinkCase{"not_a_list", R"({"url": "talvo://email-confirmed"})", std::nullopt, std::nullopt},
        LinkCase{"not_urls", R"([1, "talvo://email-confirmed"])", std::nullopt, std::nullopt},
        LinkCase{"not_json", "talvo://email-confirmed", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
