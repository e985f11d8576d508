// Structured logging to the daily log files of the "logs" folder.
//
//   TALVO_INFO("Registered hotkey", talvo_lib::logging::field("hotkey", text));
//
// Every record is one whole line written at once, from any thread. Records below the filter
// level cost only the level check. Before init_logging (or after it failed) records are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <talvo/result.h>

namespace talvo_lib::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// One named field, already rendered: texts quoted with backslash escapes (unless plain), numbers
// and truth values bare, an absent optional as None and a present one as Some(value).
struct Field {
  std::string name;
  std::string rendered;
};

std::string quote(std::string_view text);  // "…" with backslash escapes
std::string render_float(double value);    // shortest form that reads back: 0.5, 1.0, 1e-7

// A text value (or message) longer than this keeps its first kMaxValueBytes bytes, cut between
// characters, and is followed by its whole length: url="talvo://aaaa"...(60000 bytes). So a record
// stays a few KB a value, whatever a link or a library hands over.
inline constexpr std::size_t kMaxValueBytes = 4096;
// `text` as a field's value: quoted (or plain) and cut as above.
std::string render_text(std::string_view text, bool quoted);

template <class T>
Field field(std::string name, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return {std::move(name), value ? "true" : "false"};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {std::move(name), render_float(value)};
  } else if constexpr (std::is_arithmetic_v<T>) {
    return {std::move(name), std::to_string(value)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::move(name), render_text(std::string_view(value), true)};
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return {std::move(name), render_text(value.string(), true)};
  } else {  // std::optional<U>
    if (!value) return {std::move(name), "None"};
    return {std::move(name), "Some(" + field(std::string(), *value).rendered + ")"};
  }
}
// A text written unquoted.
inline Field plain(std::string name, std::string_view value) { return {std::move(name), render_text(value, false)}; }

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view file, int line, std::string_view message,
           std::initializer_list<Field> fields = {});

// whisper.cpp and llama.cpp may write a line per element of a file (a warning per empty token of a
// vocabulary), so their lines are capped: while a LibraryLogCap lives on a thread, the first
// kLines library lines that would be written on that thread are, the rest are only counted, and
// when the cap ends one WARN record says how many were left out. Caps nest: the outermost counts.
class LibraryLogCap {
 public:
  static constexpr std::size_t kLines = 20;
  explicit LibraryLogCap(std::string_view library);
  ~LibraryLogCap();
  LibraryLogCap(const LibraryLogCap&) = delete;
  LibraryLogCap& operator=(const LibraryLogCap&) = delete;
  // Whether a library line at `level` is to be written on this thread (a line outside any cap is).
  static bool admit(Level level);

 private:
  bool outermost_;
};

// ---- the parts of the facility, usable on their own (tests drive them with their own clock) -----

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One record as its line, newline included:
// "2025-01-04T08:15:00.123456Z  INFO talvo_lib::audio: src/audio.cpp:42: Recording started rate=48000"
// Texts go in as given, except control characters, escaped as in quoted values ("\0", "\t", "\u{1b}"),
// and a message longer than kMaxValueBytes, cut as a value is.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view file, int line, std::string_view message, std::span<const Field> fields);

// The level filter of the TALVO_LOG variable: comma-separated directives, each a level ("off",
// "error", "warn", "info", "debug", "trace"; any case) or TARGET=LEVEL for a module path and those
// below it. The longest matching target wins; a bare level covers the rest (default: off).
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view spec);  // none when any directive is invalid
  bool allows(Level level, std::string_view target) const;
  // The most verbose level any directive lets through (Error + 1 when all are off).
  int most_verbose() const { return most_verbose_; }

 private:
  struct Directive {
    std::string target;  // empty: the bare level
    int threshold;       // records at or above this level pass; 5 = off
  };
  std::vector<Directive> directives_;
  int most_verbose_ = 5;
};

// The daily log files "talvo.YYYY-MM-DD.log" (UTC days) of one folder, keeping at most 7.
// Thread-safe: a line is written whole in a single append, and the change of day happens under
// the same lock.
//
// Only a regular file is written: a day's entry that is anything else (a FIFO, a link, a folder),
// or that cannot be opened at all, is left alone, told once as a WARN line on standard error, and
// that day's records are lost. A day's file stops growing at `max_day_bytes`: the line that would
// pass the limit is replaced by one WARN record saying so, and the day's later records are left
// out (a file that a start finds already full stays as it is).
class RollingFiles {
 public:
  static constexpr std::size_t kMaxFiles = 7;
  static constexpr std::uint64_t kMaxDayBytes = 16u << 20;

  explicit RollingFiles(std::filesystem::path dir, std::uint64_t max_day_bytes = kMaxDayBytes);
  ~RollingFiles();
  RollingFiles(const RollingFiles&) = delete;
  RollingFiles& operator=(const RollingFiles&) = delete;

  // Applies the retention rule and opens (appends to) the file of `now`'s day. Error: the cause
  // ("Not a regular file (a FIFO)", "Permission denied").
  talvo::Status open(std::chrono::system_clock::time_point now);
  // Appends `line`; the first line of a later day first prunes old files and begins that day's file.
  void write_line(std::chrono::system_clock::time_point now, std::string_view line);
  // Closes the open file; the next line creates the day's file again (after the files were deleted).
  void reopen();

  static std::string file_name_for(std::chrono::system_clock::time_point time);

 private:
  talvo::Status open_day_locked(std::int64_t day, bool prune);
  void prune_locked();
  void append_locked(std::string_view line);

  std::filesystem::path dir_;
  std::uint64_t max_day_bytes_;
  std::mutex mutex_;
  int fd_ = -1;
  std::int64_t day_ = 0;      // days since the epoch of the open (or refused) file
  bool refused_ = false;      // the day's entry could not be opened: not tried again that day
  std::uint64_t size_ = 0;    // bytes in the open file, as far as this process knows
  bool full_ = false;         // the open file reached max_day_bytes_
  bool line_open_ = false;    // the open file ends inside a line that a failed write cut short
};

// Installs the process-wide logging over `dir` with `filter` and `clock`, once per process
// (init_logging does this with the real values); also when the day's file cannot be opened, so that
// the next day's is. Error: "Failed to initialize logging: ...".
talvo::Status install(const std::filesystem::path& dir, const Filter& filter, Clock clock);

// ---- set-up, reading and clearing ----------------------------------------------------------

// The "logs" folder of the application data folder; created on every call.
talvo::Result<std::filesystem::path> get_log_dir();
// Installs process-wide logging (rolling daily files, filter from TALVO_LOG, default "info") and
// writes the start-up banner.
talvo::Status init_logging();
// init_logging in two steps, for a start that learns only later whether it is the one that runs
// (a second start hands its links over and writes no banner).
talvo::Status install_logging();
void write_banner();

talvo::Result<std::string> read_recent_logs(std::optional<std::uint64_t> max_lines);
talvo::Status clear_logs();
talvo::Result<std::string> get_log_file_path();

}  // namespace talvo_lib::logging

// The source path is made relative to the back-end folder by the build (-fmacro-prefix-map).
// Each source file defines TALVO_LOG_TARGET before including this header, or gets "talvo_lib".
#ifndef TALVO_LOG_TARGET
#define TALVO_LOG_TARGET "talvo_lib"
#endif

#define TALVO_LOG(level, message, ...)                                                                      \
  do {                                                                                                       \
    if (::talvo_lib::logging::enabled(level))                                                                \
      ::talvo_lib::logging::write(level, TALVO_LOG_TARGET, __FILE__, __LINE__, message, {__VA_ARGS__});     \
  } while (0)
#define TALVO_TRACE(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Trace, message, __VA_ARGS__)
#define TALVO_DEBUG(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Debug, message, __VA_ARGS__)
#define TALVO_INFO(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Info, message, __VA_ARGS__)
#define TALVO_WARN(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Warn, message, __VA_ARGS__)
#define TALVO_ERROR(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Error, message, __VA_ARGS__)
