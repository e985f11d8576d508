#include "talvo_lib/transcriptions.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "talvo_lib/commands.h"
#include "talvo_lib/finished_dictations.h"
#include "talvo_lib/logging.h"
#include "support/data_home.h"
#include "support/file_size_limit.h"
#include "support/fake_app.h"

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

// The process's log, installed once into a folder of its own (the data folders change per test;
// the folder stays while the log file is open, to the end of the process).
fs::path log_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "talvo-history-log-XXXXXX").string();
    fs::path made = ::mkdtemp(pattern.data());
    auto filter = talvo_lib::logging::Filter::parse("info");
    auto installed = talvo_lib::logging::install(made, *filter, [] { return std::chrono::system_clock::now(); });
    EXPECT_TRUE(installed.ok()) << installed.error();
    return made;
  }();
  return dir;
}

std::string logged() {
  std::string text;
  for (const auto& entry : fs::directory_iterator(log_dir())) text += read_file(entry.path());
  return text;
}

// A history file that exists but holds no history; `folder` puts a folder (holding `content` as
// "note.txt") in the file's place.
struct DamagedFile {
  const char* name;
  std::string content;
  std::string error_prefix;
  bool folder = false;
  friend void PrintTo(const DamagedFile& file, std::ostream* out) { *out << file.name; }
};

class DamagedHistory : public History, public ::testing::WithParamInterface<DamagedFile> {
 protected:
  void make_damaged_file() {
    if (GetParam().folder) {
      write_file(file() / "note.txt", GetParam().content);
    } else {
      write_file(file(), GetParam().content);
    }
  }
  // The entries moved aside so far, by name.
  std::vector<fs::path> kept_files() const {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(home_.app_dir()))
      if (entry.path().filename().string().starts_with("transcriptions.damaged-")) kept.push_back(entry.path());
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  std::string content_of(const fs::path& kept) const {
    return read_file(GetParam().folder ? kept / "note.txt" : kept);
  }
};

TEST_P(DamagedHistory, LoadAndDeleteFailAndLeaveItUntouched) {
  make_damaged_file();
  auto load_result = history::load_transcriptions();
  ASSERT_FALSE(load_result.ok());
  EXPECT_EQ(load_result.error().rfind(GetParam().error_prefix, 0), 0u) << load_result.error();
  EXPECT_EQ(history::delete_transcription("1").error(), load_result.error());
  EXPECT_EQ(content_of(file()), GetParam().content);
  EXPECT_TRUE(kept_files().empty());
}

TEST_P(DamagedHistory, AddMovesItAsidePrivatelyAndStartsANewHistoryWithTheRecord) {
  make_damaged_file();
  const std::string error = history::load_transcriptions().error();
  log_dir();
  auto app = std::make_shared<talvo_test::FakeApp>();
  const auto& commands = talvo_lib::command_set();

  EXPECT_EQ(*commands.invoke({app}, "add_transcription", {{"transcription", Json(record(1))}}), Json(nullptr));
  EXPECT_EQ(load(), std::vector<Transcription>{record(1)});
  auto kept = kept_files();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(transcriptions\.damaged-\d{8}-\d{6}\.json)")))
      << kept[0];
  EXPECT_EQ(content_of(kept[0]), GetParam().content);
  EXPECT_EQ(fs::status(kept[0]).permissions(), GetParam().folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);

  // Told once: a warning in the log, an event to the windows, and the notice the pages take.
  std::string log = logged();
  EXPECT_NE(log.find(" WARN talvo_lib::transcriptions: "), std::string::npos) << log;
  using talvo_lib::logging::quote;
  EXPECT_NE(log.find("kept_as=" + quote(kept[0].string()) + " error=" + quote(error)), std::string::npos) << log;
  ASSERT_EQ(app->count("transcriptions-file-damaged"), 1u);
  EXPECT_EQ(app->events().back().payload, Json({{"keptAs", kept[0].string()}}));
  EXPECT_EQ(*commands.invoke({}, "take_transcriptions_file_damage", Json::object()), Json({{"keptAs", kept[0].string()}}));
  EXPECT_EQ(*commands.invoke({}, "take_transcriptions_file_damage", Json::object()), Json(nullptr));

  // The new history goes on normally; a second damaged file is kept beside the first, not over it.
  ASSERT_TRUE(history::add_transcription(record(2)).ok());
  EXPECT_EQ(load(), (std::vector<Transcription>{record(2), record(1)}));
  fs::remove(file());
  make_damaged_file();
  EXPECT_EQ(*commands.invoke({app}, "add_transcription", {{"transcription", Json(record(3))}}), Json(nullptr));
  const fs::path first = kept[0];
  kept = kept_files();
  ASSERT_EQ(kept.size(), 2u);
  const fs::path second = kept[0] == first ? kept[1] : kept[0];
  EXPECT_EQ(content_of(first), GetParam().content);
  EXPECT_EQ(content_of(second), GetParam().content);
  EXPECT_EQ(app->events().back().payload, Json({{"keptAs", second.string()}}));
  EXPECT_EQ(*commands.invoke({}, "take_transcriptions_file_damage", Json::object()), Json({{"keptAs", second.string()}}));
}

TEST_P(DamagedHistory, OnlyAnExplicitReplacementWritesOverAFile) {
  make_damaged_file();
  auto cleared = talvo_lib::command_set().invoke({}, "clear_all_transcriptions", Json::object());
  if (GetParam().folder) {
    EXPECT_EQ(cleared.error(), "Failed to write transcriptions file: Is a directory");
    EXPECT_EQ(content_of(file()), GetParam().content);
  } else {
    EXPECT_EQ(*cleared, Json(nullptr));
    EXPECT_EQ(read_file(file()), "[]");
  }
  EXPECT_TRUE(kept_files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedHistory,
    ::testing::Values(
        DamagedFile{"Empty", "", "Failed to parse transcriptions JSON: parse error at line 1, column 1"},
        DamagedFile{"Truncated", "[{\"id\": \"1\",", "Failed to parse transcriptions JSON: parse error at line 1"},
        DamagedFile{"TrailingGarbage", "[] []", "Failed to parse transcriptions JSON: parse error at line 1, column 4"},
        DamagedFile{"Garbage", std::string("\x7f" "ELF\0\x02" "garbage", 13), "Failed to parse transcriptions JSON: parse error"},
        DamagedFile{"ObjectInsteadOfList", "{}", "Failed to parse transcriptions JSON: type must be array"},
        DamagedFile{"NumberWhereTextBelongs", R"([{"id":1,"timestamp":"t","rawText":"r","formattedText":"f","flavor":"b"}])",
                    "Failed to parse transcriptions JSON: type must be string"},
        DamagedFile{"RequiredKeyMissing", R"([{"id":"1","timestamp":"t","rawText":"r","formattedText":"f"}])",
                    "Failed to parse transcriptions JSON: key 'flavor' not found"},
        DamagedFile{"NotUtf8", "[\"caf\xE9\"]", "Failed to read transcriptions file: stream did not contain valid UTF-8"},
        DamagedFile{"FolderInItsPlace", "kept", "Failed to read transcriptions file: Is a directory", true}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });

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

// A finished dictation as "hotkey-complete" carries it.
Json finished(int n) {
  Json payload = record(n);
  payload["formatWarning"] = nullptr;
  return payload;
}

// The main page writes the history; a dictation that it missed (its page was gone) waits until a
// record with its id is written, and is written once. (Ids of their own: the store is process-wide.)
TEST_F(History, FinishedDictationsWaitUntilTheirRecordIsWrittenAndAreWrittenOnce) {
  const auto& commands = talvo_lib::command_set();
  auto unsaved = [&] { return *commands.invoke({}, "list_unsaved_dictations", Json::object()); };
  auto add = [&](int n) { return commands.invoke({}, "add_transcription", {{"transcription", record(n)}}); };
  talvo_lib::FINISHED_DICTATIONS.keep(finished(901));
  talvo_lib::FINISHED_DICTATIONS.keep(finished(902));
  EXPECT_EQ(unsaved(), Json::array({finished(901), finished(902)})) << "oldest first";

  {
    talvo_test::ScopedFileSizeLimit full_disk(16);
    auto failed = add(901);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to write transcriptions file: File too large");
  }
  EXPECT_EQ(unsaved(), Json::array({finished(901), finished(902)})) << "a failed write keeps it for the next page";

  ASSERT_TRUE(add(901).ok());
  EXPECT_EQ(unsaved(), Json::array({finished(902)}));
  // A page that came back is handed the same dictation again (an event held for it).
  ASSERT_TRUE(add(901).ok());
  ASSERT_TRUE(add(902).ok());
  EXPECT_EQ(unsaved(), Json::array());
  EXPECT_EQ(load(), (std::vector<Transcription>{record(902), record(901)}));

  // Records of no finished dictation are written as they come.
  ASSERT_TRUE(add(903).ok());
  ASSERT_TRUE(add(903).ok());
  EXPECT_EQ(load(), (std::vector<Transcription>{record(903), record(903), record(902), record(901)}));
}

TEST(FinishedDictations, AtMostAThousandWaitAndTheOldestGoFirst) {
  talvo_lib::FinishedDictations kept;
  for (int n = 0; n <= static_cast<int>(talvo_lib::FinishedDictations::kMaxKept); ++n) kept.keep(finished(n));
  auto unsaved = kept.unsaved();
  ASSERT_EQ(unsaved.size(), talvo_lib::FinishedDictations::kMaxKept);
  EXPECT_EQ(unsaved.front()["id"], "1");
  EXPECT_EQ(unsaved.back()["id"], std::to_string(talvo_lib::FinishedDictations::kMaxKept));
  kept.saved("500");
  EXPECT_EQ(kept.unsaved().size(), talvo_lib::FinishedDictations::kMaxKept - 1);
  EXPECT_TRUE(kept.saved_before("500"));
  EXPECT_FALSE(kept.saved_before("501"));
  EXPECT_FALSE(kept.saved_before("0")) << "dropped, never saved";
}

// Far larger than a thousand records make: not read, and kept aside as a damaged file is.
TEST_F(History, AFileLargerThanTheBoundIsDamaged) {
  const std::uintmax_t size = history::kMaxHistoryBytes + 1;
  write_file(file(), "");
  fs::resize_file(file(), size);  // a hole: no disk taken
  const std::string error = "Failed to read transcriptions file: Larger than " +
                            std::to_string(history::kMaxHistoryBytes) + " bytes";
  EXPECT_EQ(history::load_transcriptions().error(), error);
  auto added = history::add_transcription(record(1));
  ASSERT_TRUE(added.ok()) << added.error();
  ASSERT_TRUE(added->damaged_file_kept_as);
  EXPECT_EQ(fs::file_size(*added->damaged_file_kept_as), size);
  EXPECT_EQ(load(), std::vector<Transcription>{record(1)});
}

TEST_F(History, WithoutAPerUserFolderNothingIsReadOrWritten) {
  talvo_test::NoUserFolder no_user_folder;
  auto loaded = history::load_transcriptions();
  auto saved = history::save_transcriptions({});
  EXPECT_EQ(loaded.error(), "Could not determine config directory");
  EXPECT_EQ(saved.error(), "Could not determine config directory");
}

}  // namespace
