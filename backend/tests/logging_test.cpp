/*
 * Tests the logging library's pieces one by one. It checks the fixed line layout with its escaping
 * and length cuts, then filter spec parsing, then the daily RollingFiles with their rollover,
 * pruning, size cap, short writes and concurrent writers. After that it checks the process-wide
 * logger that init_logging installs once per suite, and the log commands reached through
 * command_set. The InstalledLogging tests all share one installed logger and one day file, so each
 * test sees the records that earlier ones left behind.
 */
#include "talvo_lib/logging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <talvo_platform/paths.h>

#include "talvo_lib/commands.h"
#include "support/data_home.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
namespace logging = talvo_lib::logging;
using logging::Level;
using std::chrono::system_clock;
using talvo_lib::Json;
using talvo_test::read_file;
using talvo_test::write_file;

// 2025-01-04 00:00:00 UTC
const system_clock::time_point kJan4 = system_clock::time_point(std::chrono::seconds(1735948800));

// Splits on '\n' with getline, so a trailing newline adds no empty last element and '\r' stays in
// the line: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns bare file names, folders included, and sorts them so that comparisons do not depend on
// the order in which the directory is iterated.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- line format ------------------------------------------------------------------------------

TEST(LineFormat, MatchesTheFixedLayout) {
  using namespace std::chrono_literals;
  // Each row gives the record's time, level and fields together with the whole line that is
  // expected, newline included.
  struct Case {
    system_clock::time_point time;
    Level level;
    std::vector<logging::Field> fields;
    std::string expected;
  };
  // Optional fields render as None or as Some("...") around the quoted inner value.
  std::optional<std::string> none;
  std::optional<std::string> some = "es";
  // The level is right-aligned to five characters, which is why INFO and WARN have two spaces
  // before them. The time is cut to microseconds toward the past, so 123456789ns shows .123456 and
  // kJan4 - 1ns lands on the day before at .999999. Strings and paths are quoted and escaped,
  // plain values are not quoted, bools print as false, and whole floats keep ".0".
  const Case cases[] = {
      {kJan4 + 8h + 15min + 123456789ns, Level::Info, {logging::field("rate", 48000)},
       "2025-01-04T08:15:00.123456Z  INFO talvo_lib::audio: src/audio.cpp:42: Recording started rate=48000\n"},
      {kJan4 - 1ns, Level::Warn, {logging::field("ok", false), logging::field("path", fs::path("/tmp/a b"))},
       "2025-01-03T23:59:59.999999Z  WARN talvo_lib::audio: src/audio.cpp:42: Recording started ok=false "
       "path=\"/tmp/a b\"\n"},
      {kJan4, Level::Error, {logging::field("error", std::string("say \"hi\"\\\n\x01"))},
       "2025-01-04T00:00:00.000000Z ERROR talvo_lib::audio: src/audio.cpp:42: Recording started "
       "error=\"say \\\"hi\\\"\\\\\\n\\u{1}\"\n"},
      {kJan4, Level::Debug, {logging::field("language", none), logging::field("lang", some)},
       "2025-01-04T00:00:00.000000Z DEBUG talvo_lib::audio: src/audio.cpp:42: Recording started language=None "
       "lang=Some(\"es\")\n"},
      {kJan4, Level::Trace, {logging::plain("path", "/usr/bin/talvo"), logging::field("ratio", 0.5), logging::field("whole", 2.0f)},
       "2025-01-04T00:00:00.000000Z TRACE talvo_lib::audio: src/audio.cpp:42: Recording started path=/usr/bin/talvo "
       "ratio=0.5 whole=2.0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::format_line(c.time, c.level, "talvo_lib::audio", "src/audio.cpp", 42, "Recording started",
                                   c.fields),
              c.expected);
  }
}

TEST(LineFormat, ControlCharactersAreEscapedInEveryText) {
  using namespace std::literals;
  // The expected prefix for kJan4 at INFO; the target and source follow it.
  const std::string head = "2025-01-04T00:00:00.000000Z  INFO ";
  struct Case {
    std::string message;
    std::string written;
  };
  const Case messages[] = {
      {"Command not found: get\0hotkey"s, "Command not found: get\\0hotkey"},  // grep: "binary file"
      {"one\ntwo", "one\\ntwo"},
      {"one\r\ntwo\r", "one\\r\\ntwo\\r"},
      {"a\tb", "a\\tb"},
      {"\x1b[31mred\x07", "\\u{1b}[31mred\\u{7}"},
      {"\x01\x1f\x7f", "\\u{1}\\u{1f}\\u{7f}"},
      {"next\xc2\x85line \xc2\x9b", "next\\u{85}line \\u{9b}"},  // C1 controls, as UTF-8
      // Texts without control characters are written exactly as given, unquoted.
      {"Path C:\\x \"q\" caf\xc3\xa9 \xc2\xa0\xe2\x9c\x93 \\0", "Path C:\\x \"q\" caf\xc3\xa9 \xc2\xa0\xe2\x9c\x93 \\0"},
      {"", ""},
      {"cut \xc2", "cut \xc2"},
  };
  // Three checks per message: the exact text, exactly one newline so that a record never spans
  // lines, and no raw NUL byte.
  for (const auto& c : messages) {
    std::string line = logging::format_line(kJan4, Level::Info, "shell", "shell", 0, c.message, {});
    EXPECT_EQ(line, head + "shell: shell:0: " + c.written + "\n") << c.written;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.written;
    EXPECT_EQ(line.find('\0'), std::string::npos) << c.written;
  }
  // The target, the source, field names and plain values too; quoted values escape C1 controls.
  const logging::Field fields[] = {logging::plain("na\nme", "v\0\x1b"sv), logging::field("q", std::string("\xc2\x9b"))};
  EXPECT_EQ(logging::format_line(kJan4, Level::Info, "web\rkit", "src\x01.cpp", 7, "m", fields),
            head + "web\\rkit: src\\u{1}.cpp:7: m na\\nme=v\\0\\u{1b} q=\"\\u{9b}\"\n");
}

// A value or a message of any length makes a record of a few KB: its first kMaxValueBytes bytes,
// cut between characters, then its whole length.
TEST(LineFormat, LongValuesAreCutWithTheirLength) {
  // Taken from the cases below, max is at least 4095 (1365 three-byte characters fit) and under
  // 4098, and it is also under 5000. A value of exactly max bytes is not cut.
  const std::size_t max = logging::kMaxValueBytes;
  // 8 bytes of scheme plus 59992 'a' makes 60000 bytes, the length shown after the cut.
  const std::string link = "talvo://" + std::string(60000 - 8, 'a');
  std::string euros;  // three bytes a character: 1365 whole ones fit
  // 2000 characters of three bytes each give 6000 bytes. The cut keeps only whole characters.
  for (int i = 0; i < 2000; ++i) euros += "\xe2\x82\xac";
  const std::string fits(max, 'f');
  const std::optional<std::string> some = link;
  struct Case {
    const char* name;
    std::string message;
    std::vector<logging::Field> fields;
    // The cut text ends with a closing quote, then "...(N bytes)" with the length before the cut.
    // Inside Some, the closing parenthesis comes after that suffix.
    std::string written;  // what follows "src/deep_link.cpp:20: "
  };
  const Case cases[] = {
      {"quoted", "Deep link received", {logging::field("url", link)},
       "Deep link received url=\"" + link.substr(0, max) + "\"...(60000 bytes)"},
      {"plain, cut between characters", "m", {logging::plain("line", euros)},
       "m line=" + euros.substr(0, 1365 * 3) + "...(6000 bytes)"},
      {"inside Some", "m", {logging::field("url", some)},
       "m url=Some(\"" + link.substr(0, max) + "\"...(60000 bytes))"},
      {"a path", "m", {logging::field("path", fs::path("/" + std::string(5000, 'p')))},
       "m path=\"/" + std::string(max - 1, 'p') + "\"...(5001 bytes)"},
      {"the message", std::string(5000, 'm'), {}, std::string(max, 'm') + "...(5000 bytes)"},
      {"at the bound, whole", fits, {logging::field("v", fits)}, fits + " v=\"" + fits + "\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logging::format_line(kJan4, Level::Info, "talvo_lib::deep_link", "src/deep_link.cpp", 20, c.message,
                                   c.fields),
              "2025-01-04T00:00:00.000000Z  INFO talvo_lib::deep_link: src/deep_link.cpp:20: " + c.written + "\n")
        << c.name;
  }
}

// ---- filter ------------------------------------------------------------------------------------

TEST(Filter, ParsesLevelsAndTargets) {
  // spec is the filter text, and allowed is what allows must answer for that level and target.
  struct Case {
    const char* spec;
    Level level;
    const char* target;
    bool allowed;
  };
  // Directives are separated by commas and may have spaces around them. A bare level is the
  // default, and "target=level" covers that target and its "::" children only, so audio does not
  // cover audio_extra. The longer target wins, so llm=error governs llm::format. Level names
  // ignore case, "off" passes nothing, and a target with no directive and no default level is
  // dropped.
  const Case cases[] = {
      {"info", Level::Info, "talvo_lib", true},
      {"info", Level::Debug, "talvo_lib::audio", false},
      {"INFO", Level::Warn, "talvo_lib", true},
      {"debug", Level::Debug, "talvo_lib::llm", true},
      {"debug", Level::Trace, "talvo_lib::llm", false},
      {"off", Level::Error, "talvo_lib", false},
      {"error", Level::Warn, "talvo_lib", false},
      {"warn,talvo_lib::audio=trace", Level::Trace, "talvo_lib::audio", true},
      {"warn,talvo_lib::audio=trace", Level::Info, "talvo_lib::audio_extra", false},
      {"warn,talvo_lib::audio=trace", Level::Info, "talvo_lib", false},
      {"talvo_lib=debug,talvo_lib::llm=error", Level::Debug, "talvo_lib::transcribe", true},
      {"talvo_lib=debug,talvo_lib::llm=error", Level::Warn, "talvo_lib::llm::format", false},
      {"talvo_lib=debug", Level::Error, "webkit", false},
      {" info , talvo_lib::deep_link = debug ", Level::Debug, "talvo_lib::deep_link", true},
  };
  for (const auto& c : cases) {
    auto filter = logging::Filter::parse(c.spec);
    ASSERT_TRUE(filter.has_value()) << c.spec;
    EXPECT_EQ(filter->allows(c.level, c.target), c.allowed) << c.spec << " / " << c.target;
  }
  // An empty spec, an unknown level name, an empty directive, an empty target or an unknown level
  // after '=' all make the spec invalid.
  for (const char* invalid : {"", "verbose", "info,", "=debug", "talvo_lib=loud", "info,,debug"}) {
    EXPECT_FALSE(logging::Filter::parse(invalid).has_value()) << invalid;
  }
}

// ---- rolling files -----------------------------------------------------------------------------

class Rolling : public ::testing::Test {
 protected:
  // The fixture's home_ is built anew for each test, so each test starts from its own folder.
  fs::path dir() const { return home_.root(); }
  // Daily files of the days before the 4th of January 2025, created oldest first.
  void make_old_files(int count) {
    // Counts down from count to 1, so each file is one day earlier than kJan4 and the oldest one
    // is written first.
    for (int back = count; back >= 1; --back) {
      write_file(dir() / logging::RollingFiles::file_name_for(kJan4 - std::chrono::days(back)), "old\n");
    }
  }
  talvo_test::DataHome home_;
};

TEST_F(Rolling, ANewUtcDayBeginsWithItsFirstRecord) {
  using namespace std::chrono_literals;
  // Opening creates the current day's file at once, before any record is written.
  logging::RollingFiles files(dir());
  ASSERT_TRUE(files.open(kJan4 - 2h).ok());
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"talvo.2025-01-03.log"});
  // One millisecond before kJan4 still belongs to the earlier day's file.
  files.write_line(kJan4 - 1ms, "last of the 3rd\n");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"talvo.2025-01-03.log"});  // nothing until a record
  // The record's own time, not the time of open, decides the day, so this write creates the new
  // day's file.
  files.write_line(kJan4, "first of the 4th\n");
  files.write_line(kJan4 + 23h, "later on the 4th\n");
  EXPECT_EQ(read_file(dir() / "talvo.2025-01-03.log"), "last of the 3rd\n");
  EXPECT_EQ(read_file(dir() / "talvo.2025-01-04.log"), "first of the 4th\nlater on the 4th\n");

  // A second start on the same day appends to the day's file.
  logging::RollingFiles again(dir());
  // A second RollingFiles on a day whose file exists appends to it: two earlier lines plus this
  // one make three.
  ASSERT_TRUE(again.open(kJan4 + 23h + 30min).ok());
  again.write_line(kJan4 + 23h + 30min, "after a restart\n");
  EXPECT_EQ(lines_of(read_file(dir() / "talvo.2025-01-04.log")).size(), 3u);
}

// Seven old daily files plus the new one would make eight of its own kind. One older file goes,
// and the two files with other names are left alone.
TEST_F(Rolling, OpeningKeepsSixOlderFilesAndTheDaysFile) {
  make_old_files(7);
  write_file(dir() / "other.log", "not ours\n");
  write_file(dir() / "talvo-notes.txt", "not a log\n");
  logging::RollingFiles files(dir());
  ASSERT_TRUE(files.open(kJan4).ok());
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"other.log", "talvo-notes.txt", "talvo.2024-12-29.log",
                                                       "talvo.2024-12-30.log", "talvo.2024-12-31.log",
                                                       "talvo.2025-01-01.log", "talvo.2025-01-02.log",
                                                       "talvo.2025-01-03.log", "talvo.2025-01-04.log"}));
}

// Five old files plus the current day's make six, under the limit, so nothing is removed.
TEST_F(Rolling, FewerThanSevenFilesAreAllKept) {
  make_old_files(5);
  logging::RollingFiles files(dir());
  ASSERT_TRUE(files.open(kJan4).ok());
  EXPECT_EQ(names_in(dir()).size(), 6u);
}

// Six old files plus kJan4's make seven at open. Rolling to the next day removes the oldest, so
// there are seven again.
TEST_F(Rolling, MidnightPrunesBeforeTheNewDaysFile) {
  using namespace std::chrono_literals;
  make_old_files(6);
  logging::RollingFiles files(dir());
  ASSERT_TRUE(files.open(kJan4 + 12h).ok());
  EXPECT_EQ(names_in(dir()).size(), 7u);
  files.write_line(kJan4 + 24h, "the 5th\n");
  auto names = names_in(dir());
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(names.front(), "talvo.2024-12-30.log");  // the 29th was the oldest
  EXPECT_EQ(names.back(), "talvo.2025-01-05.log");
}

// A day's file stops growing at its limit and says so once; a restart on that day adds nothing, and
// the next day's file takes records again.
TEST_F(Rolling, ADaysFileStopsAtItsLimitWithOneWarning) {
  using namespace std::chrono_literals;
  // Each record is 100 bytes and the limit is 1000. Ten records fill the file exactly. The
  // eleventh is replaced by one WARN line, which is written past the limit, and the other fourteen
  // leave no trace: eleven lines in all.
  const std::string record = std::string(99, 'r') + "\n";
  const fs::path day_file = dir() / "talvo.2025-01-04.log";
  logging::RollingFiles files(dir(), 1000);
  ASSERT_TRUE(files.open(kJan4).ok());
  for (int i = 0; i < 25; ++i) files.write_line(kJan4 + 1h, record);
  const std::string full = read_file(day_file);
  auto lines = lines_of(full);
  ASSERT_EQ(lines.size(), 11u) << full;
  EXPECT_EQ(full.substr(0, 1000), [&] {
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += record;
    return ten;
  }());
  EXPECT_TRUE(std::regex_match(lines[10], std::regex(R"(2025-01-04T01:00:00\.000000Z  WARN talvo_lib::logging: )"
                                                     R"(src/logging\.cpp:\d+: Log file reached its daily limit: )"
                                                     R"(this day's later records are left out limit_bytes=1000)")))
      << lines[10];

  // A new writer on the same day sees the file at its limit and adds neither the record nor a
  // second warning.
  logging::RollingFiles again(dir(), 1000);
  ASSERT_TRUE(again.open(kJan4 + 2h).ok());
  again.write_line(kJan4 + 2h, record);
  EXPECT_EQ(read_file(day_file), full);

  // The limit applies per day's file, so the first writer's record on the next day starts a fresh
  // file.
  files.write_line(kJan4 + 24h, record);
  EXPECT_EQ(read_file(dir() / "talvo.2025-01-05.log"), record);
}

// On a full disk a record is cut short; once there is room again, the next record starts a line of
// its own, in the same run and in the next one.
TEST_F(Rolling, ARecordAfterOneCutShortStartsALineOfItsOwn) {
  const fs::path day_file = dir() / "talvo.2025-01-04.log";
  {
    logging::RollingFiles files(dir());
    ASSERT_TRUE(files.open(kJan4).ok());
    files.write_line(kJan4, "whole\n");
    {
      // The file may grow to 9 bytes, so only "cut" of "cut short\n" fits and "lost\n" is dropped
      // whole.
      talvo_test::ScopedFileSizeLimit full_disk(std::string("whole\ncut").size());
      files.write_line(kJan4, "cut short\n");
      files.write_line(kJan4, "lost\n");
    }
    // The last record was cut short, so a newline is written before "after". The record that was
    // dropped whole does not add a second newline.
    files.write_line(kJan4, "after\n");
    EXPECT_EQ(read_file(day_file), "whole\ncut\nafter\n");
    {
      // This leaves room for exactly four more bytes, so "half" is written with no newline after
      // it.
      talvo_test::ScopedFileSizeLimit full_disk(read_file(day_file).size() + std::string("half").size());
      files.write_line(kJan4, "half a line\n");
    }
  }
  // A new writer finds that the file does not end in a newline and adds one before its first
  // record, which gives "half\nnext run\n".
  logging::RollingFiles next_run(dir());
  ASSERT_TRUE(next_run.open(kJan4).ok());
  next_run.write_line(kJan4, "next run\n");
  EXPECT_EQ(read_file(day_file), "whole\ncut\nafter\nhalf\nnext run\n");
}

TEST_F(Rolling, LinesFromManyThreadsStayWhole) {
  logging::RollingFiles files(dir());
  ASSERT_TRUE(files.open(kJan4).ok());
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&files, t] {
      // Each thread writes a letter of its own and a payload of a length of its own, so any mixing
      // of two writes would break the regex or the length check.
      std::string payload(200 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        files.write_line(kJan4, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + payload + "\n");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = lines_of(read_file(dir() / "talvo.2025-01-04.log"));
  // 8 × 400 = 3200 lines, so no record is lost or merged with another.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::regex whole(R"(thread (\d) line \d+ ([a-h]+))");
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line.substr(0, 60);
    int t = std::stoi(match[1]);
    EXPECT_EQ(match[2].str(), std::string(200 + t * 37, static_cast<char>('a' + t)));
  }
}

// ---- the installed process-wide logging ------------------------------------------------------------

class InstalledLogging : public ::testing::Test {
 protected:
  // The home is static and on the heap because it must outlive every test of the suite.
  static void SetUpTestSuite() {
    home_ = new talvo_test::DataHome();
    ::unsetenv("TALVO_LOG");
    auto installed = logging::init_logging();
    ASSERT_TRUE(installed.ok()) << installed.error();
  }
  static fs::path log_dir() { return home_->app_dir() / "logs"; }
  // Uses the real clock, because the installed logger stamps its records with the current time.
  static fs::path todays_file() { return log_dir() / logging::RollingFiles::file_name_for(system_clock::now()); }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  static talvo_test::DataHome* home_;
};
talvo_test::DataHome* InstalledLogging::home_ = nullptr;

TEST_F(InstalledLogging, StartsWithTheBanner) {
  auto lines = lines_of(read_file(todays_file()));
  ASSERT_GE(lines.size(), 5u);
  // The stamp "YYYY-MM-DDTHH:MM:SS.ffffffZ" is 27 characters long, so the padded level begins at
  // column 27.
  const std::string prefix = "  INFO talvo_lib::logging: src/logging.cpp:";  // after the 27-character stamp
  const std::vector<std::string> messages = {
      "=== Talvo logging initialized ===", "Log directory: \"" + log_dir().string() + "\"", "Platform: linux",
      "Arch: x86_64", "Executable: \"" + talvo_platform::executable_path()->string() + "\""};
  std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(std::regex_search(lines[i].substr(0, 28), stamp)) << lines[i];
    EXPECT_EQ(lines[i].substr(27, prefix.size()), prefix) << lines[i];
    // The message starts after the ": " that follows the source line number.
    EXPECT_EQ(lines[i].substr(lines[i].find(": ", 27 + prefix.size()) + 2), messages[i]) << lines[i];
  }
}

TEST_F(InstalledLogging, IsInstalledOnlyOnce) {
  // The logger installed in SetUpTestSuite is still in place, so a second install fails with this
  // exact error.
  EXPECT_EQ(logging::init_logging().error(), "Failed to initialize logging: a process-wide logger is already installed");
}

TEST_F(InstalledLogging, TheDefaultFilterPassesInfoAndAbove) {
  EXPECT_FALSE(logging::enabled(Level::Debug));
  EXPECT_TRUE(logging::enabled(Level::Info));
  // The debug record is filtered out before it is written. The macros log under the target seen
  // below, "talvo_lib".
  TALVO_DEBUG("a debug record", logging::field("n", 1));
  TALVO_INFO("an info record", logging::field("n", 2));
  std::string text = read_file(todays_file());
  EXPECT_EQ(text.find("a debug record"), std::string::npos);
  EXPECT_NE(text.find("  INFO talvo_lib: "), std::string::npos);
  EXPECT_NE(text.find(": an info record n=2\n"), std::string::npos);
}

// A library may write a line per element of a file: within a cap, 20 lines pass and the rest are
// counted into one WARN record when the outermost cap ends; lines the filter drops are not counted.
TEST_F(InstalledLogging, LibraryLinesAreCappedPerLoadOrCall) {
  using logging::LibraryLogCap;
  EXPECT_TRUE(LibraryLogCap::admit(Level::Warn));  // outside a cap every line passes
  int passed = 0;
  {
    // The first 20 lines under the outermost cap are admitted.
    LibraryLogCap load("llama.cpp");
    for (int i = 0; i < 20; ++i) passed += LibraryLogCap::admit(Level::Warn) ? 1 : 0;
    {
      LibraryLogCap inner("llama.cpp");  // nested: counts on, it does not start again
      // All 30 are refused and counted, so passed stays at 20.
      for (int i = 0; i < 30; ++i) passed += LibraryLogCap::admit(Level::Error) ? 1 : 0;
      // A Debug line is refused by the default filter and is not added to the count, so the
      // summary reports 30 rather than 31.
      EXPECT_FALSE(LibraryLogCap::admit(Level::Debug));
    }
    // The inner cap has ended but the outer one has not, so no summary has been written yet.
    EXPECT_EQ(read_file(todays_file()).find("Library log lines left out"), std::string::npos);
  }
  EXPECT_EQ(passed, 20);
  EXPECT_NE(read_file(todays_file()).find(" WARN talvo_lib::logging: src/logging.cpp:"), std::string::npos);
  EXPECT_NE(read_file(todays_file()).find(": Library log lines left out library=\"llama.cpp\" lines=30\n"), std::string::npos);
  LibraryLogCap next("whisper.cpp");
  EXPECT_TRUE(LibraryLogCap::admit(Level::Warn));  // a new load or call starts afresh
}

TEST_F(InstalledLogging, ClearingDeletesLogFilesAndStartsTheDayAgain) {
  write_file(log_dir() / "other.log", "x");
  write_file(log_dir() / "talvo.txt", "kept");
  write_file(log_dir() / "talvolog", "kept: no dot");
  write_file(log_dir() / ".log", "kept: only a leading dot");
  // clear_logs answers JSON null on success.
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "clear_logs", Json::object()), Json(nullptr));
  // Every name ending in ".log" with text before the dot is deleted, other.log included. The day's
  // file is then written again.
  EXPECT_EQ(names_in(log_dir()),
            (std::vector<std::string>{".log", todays_file().filename().string(), "talvo.txt", "talvolog"}));
  auto lines = lines_of(read_file(todays_file()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" INFO talvo_lib::logging: src/logging.cpp:"), std::string::npos);
  // 21 is the length of "All log files cleared", the only record left.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 21), "All log files cleared");
}

// read_recent_logs and clear_logs on a folder of their own (the installed logging keeps its file).
class LogCommands : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.app_dir() / "logs"; }
  // Invokes the command with args, which default to an empty object.
  talvo_lib::CommandResult read(const Json& args = Json::object()) {
    return talvo_lib::command_set().invoke({}, "read_recent_logs", args);
  }
  void write_log(const std::string& name, const std::string& text, int minutes_ago) {
    write_file(dir() / name, text);
    // Backdates the file's modification time so that each test sets which file counts as newest.
    fs::last_write_time(dir() / name, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
  }
  // Gives "line n" plus end for each n from from to to inclusive.
  static std::string numbered(int from, int to, const char* end = "\n") {
    std::string text;
    for (int n = from; n <= to; ++n) text += "line " + std::to_string(n) + end;
    return text;
  }
  talvo_test::DataHome home_;
};

TEST_F(LogCommands, ReadsTheLastLinesOfTheNewestFile) {
  write_log("talvo.2025-01-03.log", numbered(1, 3), 60);
  write_log("talvo.2025-01-04.log", numbered(1, 600), 1);
  // The default is the last 500 of 600 lines, with the final newline dropped. A null maxLines also
  // means the default, and 0 gives an empty string.
  std::string last_500 = numbered(101, 600);
  last_500.pop_back();
  EXPECT_EQ(*read(), Json(last_500));
  EXPECT_EQ(*read({{"maxLines", nullptr}}), Json(last_500));
  EXPECT_EQ(*read({{"maxLines", 2}}), Json("line 599\nline 600"));
  EXPECT_EQ(*read({{"maxLines", 0}}), Json(""));

  // The newest file wins. CRLF endings come back as "\n", and a maxLines above the line count
  // returns every line.
  write_log("talvo.2025-01-05.log", numbered(1, 3, "\r\n"), 0);
  EXPECT_EQ(*read(), Json("line 1\nline 2\nline 3"));
  EXPECT_EQ(*read({{"maxLines", 10}}), Json("line 1\nline 2\nline 3"));
}

TEST_F(LogCommands, WithoutDailyFilesAnswersNoLogFilesFound) {
  write_log("notes.txt", "x\n", 0);
  write_log("talvo.txt", "x\n", 0);
  write_log("other.log", "x\n", 0);
  // When no daily files exist the answer is this text, not an error.
  EXPECT_EQ(*read(), Json("No log files found"));
  fs::remove_all(home_.app_dir());
  EXPECT_EQ(*read(), Json("No log files found"));  // the folder is created again
  EXPECT_TRUE(fs::is_directory(dir()));
}

TEST_F(LogCommands, AnUnreadableNewestEntryIsAnError) {
  write_log("talvo.2025-01-04.log", "x\n", 10);
  // The folder is newer than the file and has a name the reader accepts, so it is picked and read
  // as a file, which fails.
  fs::create_directories(dir() / "talvo-folder.log");
  EXPECT_EQ(read().error(), "Failed to read log file: Not a regular file (a folder)");
}

// A file of a version without the daily limit may be larger than the reader takes: its end is read,
// from the first whole line in it.
TEST_F(LogCommands, AFileLargerThanTheReaderTakesAnswersItsLastLines) {
  const fs::path file = dir() / "talvo.2025-01-04.log";
  write_log(file.filename().string(), "", 0);
  // Extends the file to 80 MiB of zero bytes before the lines are appended.
  fs::resize_file(file, 80u << 20);  // a hole of zero bytes, read without taking the disk
  { std::ofstream(file, std::ios::binary | std::ios::app) << numbered(1, 600); }
  std::string last_500 = numbered(101, 600);
  last_500.pop_back();
  EXPECT_EQ(*read(), Json(last_500));
  std::string from_2 = numbered(2, 600);  // the first line begins before the part that is read
  from_2.pop_back();
  EXPECT_EQ(*read({{"maxLines", 1000}}), Json(from_2));
}

TEST_F(LogCommands, AFolderNamedLikeALogFileStopsClearing) {
  fs::create_directories(dir() / "stuck.log");
  // Removing the folder named like a log file fails, and the command returns that error with the
  // quoted path.
  auto cleared = talvo_lib::command_set().invoke({}, "clear_logs", Json::object());
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), "Failed to remove log file \"" + (dir() / "stuck.log").string() + "\": Is a directory");
}

TEST_F(LogCommands, LogFilePathIsInTheLogFolder) {
  // The command answers the fixed name talvo.log in the logs folder, not the name of a daily file.
  EXPECT_EQ(*talvo_lib::command_set().invoke({}, "get_log_file_path", Json::object()),
            Json((dir() / "talvo.log").string()));
}

TEST_F(LogCommands, WithoutAPerUserFolderTheCommandsSaySo) {
  // With no per-user folder, every command fails the same way, whether it is called through
  // command_set or directly.
  talvo_test::NoUserFolder no_user_folder;
  auto recent = read();
  auto path = logging::get_log_file_path();
  auto cleared = logging::clear_logs();
  EXPECT_EQ(recent.error(), "Could not find config directory");
  EXPECT_EQ(path.error(), "Could not find config directory");
  EXPECT_EQ(cleared.error(), "Could not find config directory");
}

}  // namespace
