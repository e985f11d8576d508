/*
 * Exercises the dictation history store and the store of finished dictations that wait for a
 * history record, through both the library functions and the named commands the pages call. Each
 * test gets its own DataHome from the History fixture, whose load() helper unwraps
 * load_transcriptions and reports a failure without stopping the test. The tests fix the file's
 * exact JSON layout, the thousand-record cap that only adding applies, deletion, the handling of
 * damaged and oversized files, ordering by time stamp, and how add, delete and clear keep the
 * unsaved-dictations file in step with the history. FINISHED_DICTATIONS is process-wide, so tests
 * that use it choose ids no other test uses.
 */
#include "talvo_lib/transcriptions.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "talvo_lib/commands.h"
#include "talvo_lib/finished_dictations.h"
#include "talvo_lib/logging.h"
#include "support/captured_log.h"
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

// Builds a full record whose id and texts come from n. For example, record(3) has id "3", rawText
// "raw 3" and formattedText "formatted 3". Every record shares one time stamp and leaves its last
// field, the format warning, empty.
Transcription record(int n, std::optional<std::string> language = "en") {
  return {std::to_string(n), "2025-01-04T08:15:00.000Z", "raw " + std::to_string(n), "formatted " + std::to_string(n),
          "basic", std::move(language), "gemma-2-2b", std::nullopt};
}

// Returns record(0) through record(count - 1) in that order, so records(1000) holds ids "0" to
// "999" with "0" at the front.
std::vector<Transcription> records(int count) {
  std::vector<Transcription> list;
  for (int n = 0; n < count; ++n) list.push_back(record(n));
  return list;
}

class History : public ::testing::Test {
 protected:
  // The history file inside the data home; tests read and write it directly to check its on-disk
  // form.
  fs::path file() const { return home_.app_dir() / "transcriptions.json"; }
  // A failed load is reported by a non-fatal expectation that prints the error, and an empty list
  // is returned so the test can go on comparing.
  std::vector<Transcription> load() {
    auto list = history::load_transcriptions();
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? *list : std::vector<Transcription>{};
  }
  talvo_test::DataHome home_;
};

// No file counts as an empty history, both for the library call and for the load_transcriptions
// command, and loading must not create the file; the first add then creates it holding just that
// record.
TEST_F(History, WithoutAFileLoadsEmptyAndCreatesNothing) {
  EXPECT_TRUE(load().empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "load_transcriptions", Json::object()), Json::array());
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(history::add_transcription(record(1)).ok());
  EXPECT_EQ(load(), std::vector<Transcription>{record(1)});
}

// Pins the byte-exact layout: two-space indentation, keys in a fixed order, an unset language
// written as null, the records in the order given to save, and no trailing newline. An empty list
// is written as "[]".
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

// add puts the new record at the front and drops from the back until 1000 remain: adding 5000 to
// ids 0..999 gives 5000, 0, …, 998.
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
  // 6000 plus ids 0 through 998 make the thousand; the 501 records from 999 to 1499 are dropped.
  EXPECT_EQ(list.back().id, "998");
}

// Deleting an id that matches nothing still writes: with no file it creates "[]", and with a file
// it rewrites identical bytes. Duplicate ids are all removed, and the command answers null.
TEST_F(History, DeleteRemovesEveryMatchAndAlwaysRewrites) {
  ASSERT_TRUE(history::delete_transcription("nothing").ok());
  EXPECT_EQ(read_file(file()), "[]");

  ASSERT_TRUE(history::save_transcriptions({record(1), record(2), record(1), record(3)}).ok());
  std::string before = read_file(file());
  ASSERT_TRUE(history::delete_transcription("4").ok());
  // Equal bytes show that the rewrite kept both layout and order.
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "delete_transcription", {{"id", "1"}}), Json(nullptr));
  EXPECT_EQ(load(), (std::vector<Transcription>{record(2), record(3)}));
}

// Loading accepts a missing language and modelId (both become empty), an explicit null, an unknown
// key and trailing whitespace. The next write, here a delete, drops "extra" and writes both
// optional keys as null.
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

// A dictation whose rewrite did not run says so in its record, so the history shows no style that
// was never applied; records without one are written as before.
TEST_F(History, ARecordWhoseRewriteDidNotRunKeepsItsWarning) {
  // The formatted text equals the raw text because no rewrite ran; the warning is the only field
  // set beyond record(3).
  Transcription cut_short = record(3);
  cut_short.formatted_text = cut_short.raw_text;
  cut_short.format_warning = "The rewrite was cut short because Talvo is quitting";
  ASSERT_TRUE(history::add_transcription(cut_short).ok());
  ASSERT_TRUE(history::add_transcription(record(4)).ok());
  // Newest arrival first: record 4 was added second, so it leads.
  EXPECT_EQ(load(), (std::vector<Transcription>{record(4), cut_short}));
  const std::string text = read_file(file());
  // find and rfind agree only when "formatWarning" occurs at most once. A null key written for
  // record 4 would make them differ, and the load check above proves the one warning was kept.
  EXPECT_EQ(text.find("formatWarning"), text.rfind("formatWarning")) << "only the record that has one: " << text;
}

// A history file that exists but holds no history; `folder` puts a folder (holding `content` as
// "note.txt") in the file's place.
struct DamagedFile {
  // Used as the parameter's test-name suffix and as its printed form.
  const char* name;
  // The bytes written to the history file, or to note.txt inside the folder.
  std::string content;
  // Load must report an error that starts with this text.
  std::string error_prefix;
  bool folder = false;
  // Prints only the name, so failure messages do not dump the binary contents.
  friend void PrintTo(const DamagedFile& file, std::ostream* out) { *out << file.name; }
};

// Runs each test once for each DamagedFile value, with the data home and helpers of History.
class DamagedHistory : public History, public ::testing::WithParamInterface<DamagedFile> {
 protected:
  // Puts the parameter's content either at the history path itself or into note.txt inside a
  // folder at that path.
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
    // Sorted so the result does not depend on the order of directory iteration.
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  // Reads the damaged content back from the history path or from a kept entry, looking inside the
  // folder when the parameter uses one.
  std::string content_of(const fs::path& kept) const {
    return read_file(GetParam().folder ? kept / "note.txt" : kept);
  }
};

// Load fails with the expected prefix. Delete, which has to read before rewriting, fails with the
// identical message. Neither one changes the file or moves anything aside.
TEST_P(DamagedHistory, LoadAndDeleteFailAndLeaveItUntouched) {
  make_damaged_file();
  auto load_result = history::load_transcriptions();
  ASSERT_FALSE(load_result.ok());
  // rfind(prefix, 0) returns 0 only when the error starts with the prefix, so the parser's
  // trailing detail may vary.
  EXPECT_EQ(load_result.error().rfind(GetParam().error_prefix, 0), 0u) << load_result.error();
  EXPECT_EQ(history::delete_transcription("1").error(), load_result.error());
  EXPECT_EQ(content_of(file()), GetParam().content);
  EXPECT_TRUE(kept_files().empty());
}

TEST_P(DamagedHistory, AddMovesItAsidePrivatelyAndStartsANewHistoryWithTheRecord) {
  make_damaged_file();
  // Taken before the add so the log line can be compared with the exact load error.
  const std::string error = history::load_transcriptions().error();
  talvo_test::captured_log_dir();
  // The fake app records the events it is sent, which shows the damage event went out exactly
  // once.
  auto app = std::make_shared<talvo_test::FakeApp>();
  const auto& commands = talvo_lib::command_set();

  EXPECT_EQ(*commands.invoke({app}, "add_transcription", {{"transcription", Json(record(1))}}), Json(nullptr));
  EXPECT_EQ(load(), std::vector<Transcription>{record(1)});
  auto kept = kept_files();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(transcriptions\.damaged-\d{8}-\d{6}\.json)")))
      << kept[0];
  EXPECT_EQ(content_of(kept[0]), GetParam().content);
  // A kept file becomes owner read-write only; a kept folder gets owner rwx so it can still be
  // entered.
  EXPECT_EQ(fs::status(kept[0]).permissions(), GetParam().folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);

  // Told once: a warning in the log, an event to the windows, and the notice the pages take.
  std::string log = talvo_test::captured_log();
  EXPECT_NE(log.find(" WARN talvo_lib::transcriptions: "), std::string::npos) << log;
  using talvo_lib::logging::quote;
  // The log line names both where the entry went and why it could not be read, each value quoted
  // by the logging helper.
  EXPECT_NE(log.find("kept_as=" + quote(kept[0].string()) + " error=" + quote(error)), std::string::npos) << log;
  ASSERT_EQ(app->count("transcriptions-file-damaged"), 1u);
  EXPECT_EQ(app->events().back().payload, Json({{"keptAs", kept[0].string()}}));
  // The notice is handed out once: the first take answers the kept path and the second answers
  // null.
  EXPECT_EQ(*commands.invoke({}, "take_transcriptions_file_damage", Json::object()), Json({{"keptAs", kept[0].string()}}));
  EXPECT_EQ(*commands.invoke({}, "take_transcriptions_file_damage", Json::object()), Json(nullptr));

  // The new history goes on normally; a second damaged file is kept beside the first, not over it.
  ASSERT_TRUE(history::add_transcription(record(2)).ok());
  EXPECT_EQ(load(), (std::vector<Transcription>{record(2), record(1)}));
  // Removes the new healthy history so that a second damaged entry can take its place.
  fs::remove(file());
  make_damaged_file();
  EXPECT_EQ(*commands.invoke({app}, "add_transcription", {{"transcription", Json(record(3))}}), Json(nullptr));
  const fs::path first = kept[0];
  kept = kept_files();
  ASSERT_EQ(kept.size(), 2u);
  // Picks whichever entry is not the first, without assuming how the two names sort.
  const fs::path second = kept[0] == first ? kept[1] : kept[0];
  EXPECT_EQ(content_of(first), GetParam().content);
  EXPECT_EQ(content_of(second), GetParam().content);
  // Both the event and the pending notice now name the second entry.
  EXPECT_EQ(app->events().back().payload, Json({{"keptAs", second.string()}}));
  EXPECT_EQ(*commands.invoke({}, "take_transcriptions_file_damage", Json::object()), Json({{"keptAs", second.string()}}));
}

// clear_all_transcriptions overwrites a damaged file with "[]" and keeps nothing aside. A folder
// cannot be overwritten, so the command fails with the write error and the folder's content
// survives.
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

// Each case is one way an existing file can hold no history: parse errors, wrong JSON types, a
// missing required key, invalid UTF-8 and a folder. "Failed to read" prefixes mark failures before
// parsing and "Failed to parse" prefixes mark failures after it.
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

// Over the command interface, each record is answered with all seven keys, a null language
// included, in the file's key order. dump() is compact, so the string comparison checks the order
// too.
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
  // Sets formatWarning to null explicitly on top of the record's JSON form, which gives the
  // payload shape the store is compared against.
  Json payload = record(n);
  payload["formatWarning"] = nullptr;
  return payload;
}

// The main page writes the history; a dictation that it missed (its page was gone) waits until a
// record with its id is written, and is written once. (Ids of their own: the store is process-wide.)
TEST_F(History, FinishedDictationsWaitUntilTheirRecordIsWrittenAndAreWrittenOnce) {
  // A kept dictation stays listed as unsaved until add_transcription with its id succeeds. A
  // failed write keeps it both in this process and in the file a later store reads. Adding the
  // same id again does not duplicate its record.
  const auto& commands = talvo_lib::command_set();
  auto unsaved = [&] { return *commands.invoke({}, "list_unsaved_dictations", Json::object()); };
  auto add = [&](int n) { return commands.invoke({}, "add_transcription", {{"transcription", record(n)}}); };
  talvo_test::captured_log_dir();
  ASSERT_TRUE(talvo_lib::FINISHED_DICTATIONS.keep(finished(901)));
  ASSERT_TRUE(talvo_lib::FINISHED_DICTATIONS.keep(finished(902)));
  EXPECT_EQ(unsaved(), Json::array({finished(901), finished(902)})) << "oldest first";

  {
    // Caps file size at 16 bytes, far below the record's JSON, so the history write fails.
    talvo_test::ScopedFileSizeLimit full_disk(16);
    auto failed = add(901);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to write transcriptions file: File too large");
  }
  EXPECT_EQ(unsaved(), Json::array({finished(901), finished(902)})) << "a failed write keeps it for the next page";
  // A newly built FinishedDictations reads the waiting dictations back from disk, as the next run
  // would.
  EXPECT_EQ(talvo_lib::FinishedDictations().unsaved(), (std::vector<Json>{finished(901), finished(902)}))
      << "and for the next run's page";
  using talvo_lib::logging::quote;
  {
    // A failed save is logged with its cause. (A history that cannot be opened while the process
    // has no descriptor left: with the full disk above the log could not take the line either, and
    // the log's file is open already.)
    write_file(file(), "[]");
    // The lambda limits descriptors only while the add runs, so reading the log and the assertions
    // that follow have descriptors again.
    auto failed = [&] {
      talvo_test::ScopedNoNewDescriptors no_descriptors;
      return add(902);
    }();
    ASSERT_FALSE(failed.ok());
    const std::string warned = talvo_test::line_with(talvo_test::captured_log(), "Failed to save a dictation to the history");
    EXPECT_NE(warned.find(" WARN talvo_lib::transcriptions: "), std::string::npos) << talvo_test::captured_log();
    // The warning carries the dictation id and the exact error the command returned.
    EXPECT_NE(warned.find(" id=" + quote("902") + " error=" + quote(failed.error())), std::string::npos) << warned;
    // Removing the "[]" file lets the next add start the history from nothing.
    fs::remove(file());
  }

  ASSERT_TRUE(add(901).ok());
  // Saving 901 removes only that dictation from the unsaved list.
  EXPECT_EQ(unsaved(), Json::array({finished(902)}));
  // A page that came back is handed the same dictation again (an event held for it).
  ASSERT_TRUE(add(901).ok());
  ASSERT_TRUE(add(902).ok());
  EXPECT_EQ(unsaved(), Json::array());
  // Both records share one time stamp, so 902, the later arrival, comes first.
  EXPECT_EQ(load(), (std::vector<Transcription>{record(902), record(901)}));

  // Nor is a record of no finished dictation written twice (a save retried after a crash).
  ASSERT_TRUE(add(903).ok());
  // 903 was never kept as a finished dictation, yet repeating its add still writes it only once.
  ASSERT_TRUE(add(903).ok());
  EXPECT_EQ(load(), (std::vector<Transcription>{record(903), record(902), record(901)}));
}

// The store of unsaved dictations as one run of the program has it, with its file at `path`.
talvo_lib::FinishedDictations run_with(const fs::path& path) {
  // The constructor takes a function that yields the file path, here always the same one, so each
  // call makes a separate store over that file.
  return talvo_lib::FinishedDictations([path] { return talvo::Result<fs::path>(path); });
}

// Dictations marked saved leave the file at once. A new store reads the rest back in order, holds
// none in memory only, and keeps appending: after keeping 4 and saving 1, a third store sees 3 and
// 4.
TEST_F(History, UnsavedDictationsWaitOnDiskForTheNextRun) {
  const fs::path path = home_.root() / "unsaved-dictations.json";
  {
    auto first = run_with(path);
    EXPECT_TRUE(first.keep(finished(1)));
    EXPECT_TRUE(first.keep(finished(2)));
    EXPECT_TRUE(first.keep(finished(3)));
    first.saved("2");
  }
  // Masking with perms::all drops non-permission bits before checking that only the owner can read
  // and write.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto second = run_with(path);
  EXPECT_EQ(second.unsaved(), (std::vector<Json>{finished(1), finished(3)}));
  EXPECT_TRUE(second.file_state().memory_only.empty());
  EXPECT_TRUE(second.keep(finished(4)));
  second.saved("1");
  EXPECT_EQ(run_with(path).unsaved(), (std::vector<Json>{finished(3), finished(4)}));
}

// An unreadable file of waiting dictations does not stop the store. JSON errors, a non-list and
// invalid UTF-8 each log an ERROR and start empty. A list with some malformed entries quietly
// keeps the valid dictation. In every case the next keep rewrites the file.
TEST_F(History, ADamagedFileOfUnsavedDictationsIsLoggedAndReplacedAndNeverEndsTheStart) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<Json> listed;
    bool logged;
  };
  Json kept = finished(7);
  const Case cases[] = {
      {"not JSON", "[{\"id\":", {}, true},
      {"not a list", R"({"id":"7"})", {}, true},
      {"not UTF-8", "[\"\xff\"]", {}, true},
      {"entries that are no dictation", "[5, {\"rawText\":\"x\"}, " + kept.dump() + ", {\"id\":3}]", {kept}, false},
  };
  talvo_test::captured_log_dir();
  for (const auto& c : cases) {
    const fs::path path = home_.root() / "unsaved-dictations.json";
    write_file(path, c.content);
    // Notes the log size first so that only lines this case writes are searched.
    const std::size_t log_before = talvo_test::captured_log().size();
    auto run = run_with(path);
    EXPECT_EQ(run.unsaved(), c.listed) << c.name;
    const std::string log = talvo_test::captured_log().substr(log_before);
    const std::string error = talvo_test::line_with(log, "Could not read the unsaved dictations of earlier runs");
    // The ERROR must appear exactly when the case expects it; dropping entries that are not
    // dictations logs nothing.
    EXPECT_EQ(error.find(" ERROR talvo_lib::finished_dictations: ") != std::string::npos, c.logged)
        << c.name << ": " << log;
    EXPECT_TRUE(run.keep(finished(8))) << c.name;
    std::vector<Json> listed = c.listed;
    listed.push_back(finished(8));
    // A later store reads the old valid entries followed by the newly kept one, which shows the
    // keep replaced the bad file.
    EXPECT_EQ(run_with(path).unsaved(), listed) << c.name;
  }
}

// When the file cannot be written either, the dictation stays in this run's memory, an ERROR says
// so and the pages can read which ones a quit would lose; the next write that succeeds saves them all.
TEST_F(History, DictationsThatTheFileCannotTakeStayInMemoryAndAreNamed) {
  // keep returns false while a folder occupies the file's path. The id is listed as memory-only
  // with an error string, and list_unsaved_dictations still serves it. Once the folder is gone,
  // the next keep writes both 921 and 922 and clears that state.
  const auto& commands = talvo_lib::command_set();
  auto state = [&] { return *commands.invoke({}, "get_unsaved_dictations_file_state", Json::object()); };
  const fs::path path = home_.app_dir() / "unsaved-dictations.json";
  // The folder holds an entry, so it stands in the file's path and writing the file fails.
  fs::create_directories(path / "in the way");
  talvo_test::captured_log_dir();
  EXPECT_FALSE(talvo_lib::FINISHED_DICTATIONS.keep(finished(921)));
  EXPECT_EQ(state()["memoryOnly"], Json::array({"921"}));
  EXPECT_TRUE(state()["error"].is_string()) << state();
  using talvo_lib::logging::quote;
  const std::string error =
      talvo_test::line_with(talvo_test::captured_log(), "Could not keep a finished dictation on disk; only this run "
                                                        "holds it until the history has it id=" + quote("921"));
  EXPECT_NE(error.find(" ERROR talvo_lib::finished_dictations: "), std::string::npos) << talvo_test::captured_log();
  EXPECT_EQ(*commands.invoke({}, "list_unsaved_dictations", Json::object()), Json::array({finished(921)}));

  fs::remove_all(path);
  ASSERT_TRUE(talvo_lib::FINISHED_DICTATIONS.keep(finished(922)));
  // After a write succeeds, the state command reports an empty memoryOnly list and a null error.
  EXPECT_EQ(state(), (Json{{"memoryOnly", Json::array()}, {"error", nullptr}}));
  EXPECT_EQ(run_with(path).unsaved(), (std::vector<Json>{finished(921), finished(922)}));
  ASSERT_TRUE(commands.invoke({}, "add_transcription", {{"transcription", record(921)}}).ok());
  ASSERT_TRUE(commands.invoke({}, "add_transcription", {{"transcription", record(922)}}).ok());
  // Adding a record for each dictation leaves nothing waiting for the next run.
  EXPECT_EQ(run_with(path).unsaved(), std::vector<Json>{});
}

// A record that leaves the history must not come back from the unsaved dictations at the next start.
// Here their file still names a saved dictation: its rewrite did not fit the disk after the record
// was saved. Deleting the record, or clearing the history, writes the file without it; when that
// cannot be written either, the command fails and the history keeps the record.
TEST_F(History, ARecordThatLeavesTheHistoryLeavesTheUnsavedDictationsToo) {
  // Each case keeps two dictations and saves one while the unsaved file is too large to rewrite.
  // It then removes that record by delete or clear, with or without a full disk, and checks both
  // files.
  const auto& commands = talvo_lib::command_set();
  auto add = [&](int n) { return commands.invoke({}, "add_transcription", {{"transcription", record(n)}}); };
  const fs::path unsaved_file = home_.app_dir() / "unsaved-dictations.json";
  auto next_run_ids = [&] {
    std::vector<std::string> ids;
    for (const Json& payload : run_with(unsaved_file).unsaved()) ids.push_back(payload.at("id").get<std::string>());
    return ids;
  };
  auto history_ids = [&] {
    std::vector<std::string> ids;
    for (const Transcription& held : load()) ids.push_back(held.id);
    return ids;
  };
  struct Case {
    const char* name;
    std::function<talvo_lib::CommandResult(const std::string& id)> leave;
    bool full_disk;
  };
  const Case cases[] = {
      {"deleted", [&](const std::string& id) { return commands.invoke({}, "delete_transcription", {{"id", id}}); }, false},
      {"cleared", [&](const std::string&) { return commands.invoke({}, "clear_all_transcriptions", Json::object()); }, false},
      {"deleted on a full disk",
       [&](const std::string& id) { return commands.invoke({}, "delete_transcription", {{"id", id}}); }, true},
      {"cleared on a full disk",
       [&](const std::string&) { return commands.invoke({}, "clear_all_transcriptions", Json::object()); }, true},
  };
  int n = 930;
  for (const auto& c : cases) {
    // Cases count up from 931: saved 931 and waiting 932, then 933 and 934, and so on.
    const int saved = ++n, waiting = ++n;  // ids of their own: the store is process-wide
    const std::string saved_id = std::to_string(saved), waiting_id = std::to_string(waiting);
    fs::remove(file());
    Json long_dictation = finished(waiting);
    // A 4096-byte raw text makes the unsaved file far larger than the history file, so the cap
    // below lets one write through but not the other.
    long_dictation["rawText"] = std::string(4096, 'w');
    ASSERT_TRUE(talvo_lib::FINISHED_DICTATIONS.keep(finished(saved))) << c.name;
    ASSERT_TRUE(talvo_lib::FINISHED_DICTATIONS.keep(long_dictation)) << c.name;
    {
      // Room for the history with the record, not for the unsaved dictations without it.
      talvo_test::ScopedFileSizeLimit full_disk(history::serialize({record(saved)})->size());
      // The cap equals the serialized history holding just record(saved). That write fits, but the
      // unsaved file, which still holds the long dictation, does not, so saved stays listed for
      // the next run.
      ASSERT_TRUE(add(saved).ok()) << c.name;
    }
    // The saved dictation is still in the unsaved file, the situation this test guards against.
    ASSERT_EQ(next_run_ids(), (std::vector<std::string>{saved_id, waiting_id})) << c.name;

    // In full-disk cases the 16-byte cap lasts only for the leave command.
    auto left = [&] {
      std::optional<talvo_test::ScopedFileSizeLimit> full_disk;
      if (c.full_disk) full_disk.emplace(16);
      return c.leave(saved_id);
    }();
    if (c.full_disk) {
      ASSERT_FALSE(left.ok()) << c.name;
      // The command reports the failed write of the unsaved file and the history keeps the record,
      // so the two files still agree.
      EXPECT_EQ(left.error(), "Failed to write unsaved dictations file: File too large") << c.name;
      EXPECT_EQ(history_ids(), std::vector<std::string>{saved_id}) << c.name << ": the history keeps it";
      EXPECT_EQ(next_run_ids(), (std::vector<std::string>{saved_id, waiting_id})) << c.name;
    } else {
      EXPECT_TRUE(left.ok()) << c.name << ": " << left.error();
      EXPECT_EQ(history_ids(), std::vector<std::string>{}) << c.name;
      // Only the long dictation is still waiting.
      EXPECT_EQ(next_run_ids(), std::vector<std::string>{waiting_id}) << c.name;
      EXPECT_EQ(*commands.invoke({}, "get_unsaved_dictations_file_state", Json::object()),
                (Json{{"memoryOnly", Json::array()}, {"error", nullptr}}))
          << c.name;
    }
    // Saving the long dictation's record empties the unsaved file, so the next case starts without
    // leftovers.
    ASSERT_TRUE(commands.invoke({}, "add_transcription", {{"transcription", long_dictation}}).ok()) << c.name;
    EXPECT_EQ(next_run_ids(), std::vector<std::string>{}) << c.name;
  }
}

// The history is in the order the dictations were made, whichever order their records come in.
TEST_F(History, RecordsTakeTheirPlaceByTimeStamp) {
  // Copies record(0) with the given id and time stamp, so only those two differ.
  auto made_at = [](const char* id, const char* time) {
    Transcription made = record(0);
    made.id = id;
    made.timestamp = time;
    return made;
  };
  const Transcription eight = made_at("8", "2025-01-04T08:00:00.000Z"), nine = made_at("9", "2025-01-04T09:00:00.000Z"),
                      ten = made_at("10", "2025-01-04T10:00:00.000Z");
  struct Case {
    const char* name;
    std::vector<Transcription> arrivals;
    std::vector<std::string> newest_first;
  };
  // Newest first by parsed time, not by arrival. In the offset case, a is 10:00:00.5+02:00, that
  // is 08:00:00.5 UTC, which falls between b at 08:00:00.250 and c at 08:00:00.75, giving c, a, b.
  // Equal times put the later arrival first.
  const Case cases[] = {
      {"in the order made", {eight, nine, ten}, {"10", "9", "8"}},
      {"a retried older one goes below the newer ones", {eight, ten, nine}, {"10", "9", "8"}},
      {"the oldest last", {nine, ten, eight}, {"10", "9", "8"}},
      {"fractions and offsets compare as times",
       {made_at("a", "2025-01-04T10:00:00.5+02:00"), made_at("b", "2025-01-04T08:00:00.250Z"),
        made_at("c", "2025-01-04T08:00:00.75+00:00")},
       {"c", "a", "b"}},
      {"the same time: the later arrival first", {eight, made_at("8b", "2025-01-04T08:00:00.000Z")}, {"8b", "8"}},
      {"a time that does not read goes to the front and is passed over",
       {eight, made_at("x", "yesterday"), made_at("7", "2025-01-04T07:00:00.000Z")},
       {"x", "8", "7"}},
  };
  for (const auto& c : cases) {
    // Empties the history before each case.
    ASSERT_TRUE(history::save_transcriptions({}).ok());
    for (const auto& arrival : c.arrivals)
      ASSERT_TRUE(talvo_lib::command_set().invoke({}, "add_transcription", {{"transcription", arrival}}).ok()) << c.name;
    std::vector<std::string> ids;
    for (const auto& held : load()) ids.push_back(held.id);
    EXPECT_EQ(ids, c.newest_first) << c.name;
  }
}

// A page that never comes back must not grow the file without end.
TEST_F(History, AtMostAThousandDictationsWaitAndTheOldestGoFirst) {
  // kMax + 1 entries are written, ids 0 to kMax, one over the limit. Loading drops the oldest, id
  // 0, so the list starts at 1.
  constexpr int kMax = static_cast<int>(talvo_lib::FinishedDictations::kMaxKept);
  const fs::path path = home_.root() / "unsaved-dictations.json";
  Json earlier = Json::array();
  for (int n = 0; n <= kMax; ++n) earlier.push_back(finished(n));
  write_file(path, earlier.dump());
  auto kept = run_with(path);
  auto unsaved = kept.unsaved();
  ASSERT_EQ(unsaved.size(), talvo_lib::FinishedDictations::kMaxKept) << "an earlier run's file is cut too";
  EXPECT_EQ(unsaved.front()["id"], "1");

  // Keeping one more drops id 1, which leaves 2 through kMax + 1.
  ASSERT_TRUE(kept.keep(finished(kMax + 1)));
  unsaved = run_with(path).unsaved();
  ASSERT_EQ(unsaved.size(), talvo_lib::FinishedDictations::kMaxKept);
  EXPECT_EQ(unsaved.front()["id"], "2");
  EXPECT_EQ(unsaved.back()["id"], std::to_string(kMax + 1));
  // Marking 500 saved shrinks the file by one entry.
  kept.saved("500");
  EXPECT_EQ(run_with(path).unsaved().size(), talvo_lib::FinishedDictations::kMaxKept - 1);
  // saved_before is true only for ids marked saved: 501 is still waiting, and 1 was dropped by the
  // cap, not saved.
  EXPECT_TRUE(kept.saved_before("500"));
  EXPECT_FALSE(kept.saved_before("501"));
  EXPECT_FALSE(kept.saved_before("1")) << "dropped, never saved";
}

// Far larger than a thousand records make: not read, and kept aside as a damaged file is.
TEST_F(History, AFileLargerThanTheBoundIsDamaged) {
  // One byte over kMaxHistoryBytes; the error names the size, so the read fails on size before any
  // parsing.
  const std::uintmax_t size = history::kMaxHistoryBytes + 1;
  write_file(file(), "");
  fs::resize_file(file(), size);  // a hole: no disk taken
  const std::string error = "Failed to read transcriptions file: Larger than " +
                            std::to_string(history::kMaxHistoryBytes) + " bytes";
  EXPECT_EQ(history::load_transcriptions().error(), error);
  auto added = history::add_transcription(record(1));
  ASSERT_TRUE(added.ok()) << added.error();
  // Add succeeds and reports where the oversized file was kept; its size is unchanged, so it was
  // kept whole.
  ASSERT_TRUE(added->damaged_file_kept_as);
  EXPECT_EQ(fs::file_size(*added->damaged_file_kept_as), size);
  EXPECT_EQ(load(), std::vector<Transcription>{record(1)});
}

// When the per-user folder cannot be determined, load and save both fail with the same message.
TEST_F(History, WithoutAPerUserFolderNothingIsReadOrWritten) {
  talvo_test::NoUserFolder no_user_folder;
  auto loaded = history::load_transcriptions();
  auto saved = history::save_transcriptions({});
  EXPECT_EQ(loaded.error(), "Could not determine config directory");
  EXPECT_EQ(saved.error(), "Could not determine config directory");
}

}  // namespace
