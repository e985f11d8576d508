#include "talvo_lib/transcriptions.h"

#include <gtest/gtest.h>

#include "talvo_lib/commands.h"
#include "support/data_home.h"

namespace {

namespace fs = std::filesystem;
namespace history = talvo_lib::transcriptions;
using history::Transcription;
using talvo_lib::Json;
using talvo_test::read_file;
using talvo_test::write_file;

Transcription record(int n, std::optional<std::string> language = "en") {
  return {std::to_string(n), "2025-01-04T08:15:00.000Z", "raw " + std::to_string(n), "formatted " + std::to_string(n),
          "basic", std::move(language), "gemma-2-2b"};
}

std::vector<Transcription> records(int count) {
  std::vector<Transcription> list;
  for (int n = 0; n < count; ++n) list.push_back(record(n));
  return list;
}

class History : public ::testing::Test {
 protected:
  fs::path file() const { return home_.app_dir() / "transcriptions.json"; }
  std::vector<Transcription> load() {
    auto list = history::load_transcriptions();
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? *list : std::vector<Transcription>{};
  }
  talvo_test::DataHome home_;
};

TEST_F(History, WithoutAFileLoadsEmptyAndCreatesNothing) {
  EXPECT_TRUE(load().empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "load_transcriptions", Json::object()), Json::array());
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(history::add_transcription(record(1)).ok());
  EXPECT_EQ(load(), std::vector<Transcription>{record(1)});
}

TEST_F(History, FileFormatIsExact) {
  ASSERT_TRUE(history::save_transcriptions({record(2, std::nullopt), record(1)}).ok());
  EXPECT_EQ(read_file(file()),
            "[\n"
            "  {\n"
            "    \"id\": \"2\",\n"
            "    \"timestamp\": \"2025-01-04T08:15:00.000Z\",\n"
            "    \"rawText\": \"raw 2\",\n"
            "    \"formattedText\": \"formatted 2\",\n"
            "    \"flavor\": \"basic\",\n"
            "    \"language\": null,\n"
            "    \"modelId\": \"gemma-2-2b\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"1\",\n"
            "    \"timestamp\": \"2025-01-04T08:15:00.000Z\",\n"
            "    \"rawText\": \"raw 1\",\n"
            "    \"formattedText\": \"formatted 1\",\n"
            "    \"flavor\": \"basic\",\n"
            "    \"language\": \"en\",\n"
            "    \"modelId\": \"gemma-2-2b\"\n"
            "  }\n"
            "]");
  ASSERT_TRUE(history::save_transcriptions({}).ok());
  EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(History, TextSurvivesUnchangedAndNonAsciiIsWrittenAsIs) {
  Transcription special = record(7);
  special.raw_text = "Línea uno\nline \"two\"\t\\ ✓ 日本";
  special.formatted_text = std::string("control \x01 char");
  ASSERT_TRUE(history::save_transcriptions({special}).ok());
  std::string text = read_file(file());
  EXPECT_NE(text.find("\"Línea uno\\nline \\\"two\\\"\\t\\\\ ✓ 日本\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"control \\u0001 char\""), std::string::npos) << text;
  EXPECT_EQ(load(), std::vector<Transcription>{special});
}

TEST_F(History, AddingKeepsTheNewestThousand) {
  ASSERT_TRUE(history::save_transcriptions(records(1000)).ok());
  ASSERT_TRUE(history::add_transcription(record(5000)).ok());
  auto list = load();
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front().id, "5000");
  EXPECT_EQ(list[1].id, "0");
  EXPECT_EQ(list.back().id, "998");  // the former last one, "999", is gone

  ASSERT_TRUE(history::save_transcriptions(records(1500)).ok());
  EXPECT_EQ(load().size(), 1500u);  // saving applies no limit
  ASSERT_TRUE(history::add_transcription(record(6000)).ok());
  list = load();
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front().id, "6000");
  EXPECT_EQ(list.back().id, "998");
}

TEST_F(History, DeleteRemovesEveryMatchAndAlwaysRewrites) {
  ASSERT_TRUE(history::delete_transcription("nothing").ok());
  EXPECT_EQ(read_file(file()), "[]");

  ASSERT_TRUE(history::save_transcriptions({record(1), record(2), record(1), record(3)}).ok());
  std::string before = read_file(file());
  ASSERT_TRUE(history::delete_transcription("4").ok());
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "delete_transcription", {{"id", "1"}}), Json(nullptr));
  EXPECT_EQ(load(), (std::vector<Transcription>{record(2), record(3)}));
}

TEST_F(History, OptionalAndUnknownKeysAreNormalisedOnTheNextWrite) {
  write_file(file(), R"([{"id":"1","timestamp":"t","rawText":"r","formattedText":"f","flavor":"raw","extra":true},
                        {"id":"2","timestamp":"t","rawText":"r","formattedText":"f","flavor":"raw","language":null}] )");
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].language.has_value());
  EXPECT_FALSE(list[0].model_id.has_value());
  ASSERT_TRUE(history::delete_transcription("2").ok());
  EXPECT_EQ(read_file(file()),
            "[\n  {\n    \"id\": \"1\",\n    \"timestamp\": \"t\",\n    \"rawText\": \"r\",\n    \"formattedText\": \"f\",\n"
            "    \"flavor\": \"raw\",\n    \"language\": null,\n    \"modelId\": null\n  }\n]");
}

class DamagedHistory : public History, public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(DamagedHistory, IsNeverOverwrittenByAddOrDelete) {
  const auto& [content, error_prefix] = GetParam();
  write_file(file(), content);
  auto load_result = history::load_transcriptions();
  ASSERT_FALSE(load_result.ok());
  EXPECT_EQ(load_result.error().rfind(error_prefix, 0), 0u) << load_result.error();

  auto added = history::add_transcription(record(1));
  auto deleted = history::delete_transcription("1");
  EXPECT_EQ(added.error(), load_result.error());
  EXPECT_EQ(deleted.error(), load_result.error());
  EXPECT_EQ(talvo_lib::command_set().invoke({}, "add_transcription", {{"transcription", Json(record(1))}}).error(),
            load_result.error());
  EXPECT_EQ(read_file(file()), content);

  // Only an explicit replacement writes over it.
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "clear_all_transcriptions", Json::object()), Json(nullptr));
  EXPECT_EQ(read_file(file()), "[]");
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedHistory,
    ::testing::Values(
        std::pair<std::string, std::string>{"", "Failed to parse transcriptions JSON: parse error at line 1, column 1"},
        std::pair<std::string, std::string>{"[{\"id\": \"1\",", "Failed to parse transcriptions JSON: parse error at line 1"},
        std::pair<std::string, std::string>{"[] []", "Failed to parse transcriptions JSON: parse error at line 1, column 4"},
        std::pair<std::string, std::string>{"{}", "Failed to parse transcriptions JSON: type must be array"},
        std::pair<std::string, std::string>{R"([{"id":1,"timestamp":"t","rawText":"r","formattedText":"f","flavor":"b"}])",
                                            "Failed to parse transcriptions JSON: type must be string"},
        std::pair<std::string, std::string>{R"([{"id":"1","timestamp":"t","rawText":"r","formattedText":"f"}])",
                                            "Failed to parse transcriptions JSON: key 'flavor' not found"},
        std::pair<std::string, std::string>{"[\"caf\xE9\"]",
                                            "Failed to read transcriptions file: stream did not contain valid UTF-8"}));

TEST_F(History, CommandsAnswerRecordsWithAllSevenKeysInTheFilesOrder) {
  const auto& commands = talvo_lib::command_set();
  Json list = Json::array({Json(record(2, std::nullopt)), Json(record(1))});
  EXPECT_EQ(*commands.invoke({}, "save_transcriptions", {{"transcriptions", list}}), Json(nullptr));
  auto answer = commands.invoke({}, "load_transcriptions", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"([{"id":"2","timestamp":"2025-01-04T08:15:00.000Z","rawText":"raw 2","formattedText":"formatted 2",)"
            R"("flavor":"basic","language":null,"modelId":"gemma-2-2b"},)"
            R"({"id":"1","timestamp":"2025-01-04T08:15:00.000Z","rawText":"raw 1","formattedText":"formatted 1",)"
            R"("flavor":"basic","language":"en","modelId":"gemma-2-2b"}])");
}

TEST_F(History, WithoutAPerUserFolderNothingIsReadOrWritten) {
  talvo_test::NoUserFolder no_user_folder;
  auto loaded = history::load_transcriptions();
  auto saved = history::save_transcriptions({});
  EXPECT_EQ(loaded.error(), "Could not determine config directory");
  EXPECT_EQ(saved.error(), "Could not determine config directory");
}

}  // namespace
