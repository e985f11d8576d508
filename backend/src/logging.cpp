#define TALVO_LOG_TARGET "talvo_lib::logging"
#include "talvo_lib/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <talvo/files.h>
#include <talvo/text.h>
#include <talvo_platform/paths.h>
#include <talvo_platform/private_files.h>

#include "talvo_lib/storage.h"

namespace talvo_lib::logging {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr int kOff = 5;
// What a filter directive may have around its parts; any other white space belongs to the part.
constexpr std::string_view kBlanks = " \t";

// The operating system and processor this program was built for, as the banner names them.
#if defined(__linux__)
constexpr const char* kBuildPlatform = "linux";
#elif defined(__APPLE__)
constexpr const char* kBuildPlatform = "macos";
#else
constexpr const char* kBuildPlatform = "unknown";
#endif
#if defined(__x86_64__)
constexpr const char* kBuildArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kBuildArch = "aarch64";
#else
constexpr const char* kBuildArch = "unknown";
#endif
constexpr std::uint64_t kDefaultRecentLines = 500;
// The most of one log file that read_recent_logs reads, from its end: four days' files at their
// limit, so a file of an older version that had none still answers its last lines.
constexpr std::uint64_t kMaxLogFileBytes = 4 * RollingFiles::kMaxDayBytes;

std::int64_t day_number(system_clock::time_point time) {
  return std::chrono::floor<std::chrono::days>(time).time_since_epoch().count();
}

std::string two(unsigned value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string date_text(std::chrono::sys_days day) {
  std::chrono::year_month_day date(day);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%s-%s", static_cast<int>(date.year()),
                two(static_cast<unsigned>(date.month())).c_str(), two(static_cast<unsigned>(date.day())).c_str());
  return buffer;
}

// The day "YYYY-MM-DD" named by a daily file, when the name has that form.
std::optional<std::int64_t> day_in_name(const std::string& name) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  char tail[8] = {};
  if (name.size() != std::string("talvo.2025-01-04.log").size() ||
      std::sscanf(name.c_str(), "talvo.%4d-%2u-%2u.%3s", &year, &month, &day, tail) != 4 ||
      std::string(tail) != "log") {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch().count();
}

// The files the log folder's retention and reader look at: no dot is required before "log".
bool is_log_file_name(std::string_view name) { return name.starts_with("talvo") && name.ends_with("log"); }

// Creation time in nanoseconds since the epoch, when the file system records it.
std::optional<std::int64_t> creation_time_ns(const fs::path& path) {
  struct statx info;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return std::nullopt;
  if (!(info.stx_mask & STATX_BTIME)) return std::nullopt;
  return static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
}

int parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "off") return kOff;
  return -1;
}

// ---- the installed logger ------------------------------------------------------------------------

struct Logger {
  Filter filter;
  Clock clock;
  std::unique_ptr<RollingFiles> files;
};

// Set once by install() and kept for the life of the process (records may arrive from any thread
// until the very end, so it is never freed).
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_most_verbose{kOff};
std::mutex g_install_mutex;

}  // namespace

// ---- line format -----------------------------------------------------------------------------------

namespace {

// Appends `text` with every control character escaped as the quoted values write it (\0, \t, \n,
// \r, else \u{HEX}): C0, DEL and the C1 controls U+0080 to U+009F. A raw one would make the
// file binary to line tools (NUL), end the record's line early (line feed, carriage return) or
// steer a terminal that shows the file (escape). `quoting` escapes double quote and backslash too.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (quoting && (byte == '"' || byte == '\\')) {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\0') {
      out += "\\0";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F || c1) {
      const unsigned code = c1 ? static_cast<unsigned char>(text[++i]) : byte;
      char buffer[12];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
      out += buffer;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

// The part of a value that a record keeps: at most kMaxValueBytes bytes, ending between characters.
std::string_view kept_part(std::string_view text) {
  if (text.size() <= kMaxValueBytes) return text;
  std::size_t end = kMaxValueBytes;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end);
}

std::string length_note(std::size_t length) { return "...(" + std::to_string(length) + " bytes)"; }

}  // namespace

std::string render_text(std::string_view text, bool quoted) {
  const std::string_view kept = kept_part(text);
  std::string out = quoted ? quote(kept) : std::string(kept);
  if (kept.size() < text.size()) out += length_note(text.size());
  return out;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string render_float(double value) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";  // a whole number still reads as one
  return text;
}

std::string format_line(system_clock::time_point time, Level level, std::string_view target, std::string_view file,
                        int line, std::string_view message, std::span<const Field> fields) {
  static constexpr const char* kLevels[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  auto micros = std::chrono::floor<std::chrono::microseconds>(time);
  auto day = std::chrono::floor<std::chrono::days>(micros);
  std::chrono::hh_mm_ss clock(micros - day);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%sT%s:%s:%s.%06lldZ", date_text(day).c_str(),
                two(static_cast<unsigned>(clock.hours().count())).c_str(),
                two(static_cast<unsigned>(clock.minutes().count())).c_str(),
                two(static_cast<unsigned>(clock.seconds().count())).c_str(),
                static_cast<long long>(clock.subseconds().count()));
  const std::string_view kept_message = kept_part(message);
  std::string out;
  out.reserve(128 + kept_message.size());
  out += stamp;
  out += ' ';
  out += kLevels[static_cast<int>(level)];
  out += ' ';
  // Every text is written as given unless it holds control characters (quoted values have none).
  append_escaped(out, target, false);
  out += ": ";
  append_escaped(out, file, false);
  out += ':';
  out += std::to_string(line);
  out += ": ";
  append_escaped(out, kept_message, false);
  if (kept_message.size() < message.size()) out += length_note(message.size());
  for (const Field& field : fields) {
    out += ' ';
    append_escaped(out, field.name, false);
    out += '=';
    append_escaped(out, field.rendered, false);
  }
  out += '\n';
  return out;
}

// ---- filter ----------------------------------------------------------------------------------------

std::optional<Filter> Filter::parse(std::string_view spec) {
  Filter filter;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = spec.find(',', start);
    std::string_view directive =
        talvo::trim(spec.substr(start, comma == std::string_view::npos ? comma : comma - start), kBlanks);
    if (directive.empty()) return std::nullopt;
    std::string_view target;
    std::string_view level_text = directive;
    if (auto equals = directive.find('='); equals != std::string_view::npos) {
      target = talvo::trim(directive.substr(0, equals), kBlanks);
      level_text = talvo::trim(directive.substr(equals + 1), kBlanks);
      if (target.empty()) return std::nullopt;
    }
    int threshold = parse_level(level_text);
    if (threshold < 0) return std::nullopt;
    filter.directives_.push_back({std::string(target), threshold});
    filter.most_verbose_ = std::min(filter.most_verbose_, threshold);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

bool Filter::allows(Level level, std::string_view target) const {
  int threshold = kOff;
  std::size_t best = 0;
  bool matched = false;
  for (const Directive& directive : directives_) {
    const std::string& prefix = directive.target;
    bool covers = prefix.empty() ||
                  (target.substr(0, prefix.size()) == prefix &&
                   (target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::"));
    if (!covers) continue;
    // The longest target wins; among equals the later directive does.
    if (!matched || prefix.size() >= best) {
      threshold = directive.threshold;
      best = prefix.size();
      matched = true;
    }
  }
  return static_cast<int>(level) >= threshold;
}

// ---- rolling files ---------------------------------------------------------------------------------

namespace {

// Opens a day's file for appending. Only a regular file is written to: the open neither waits (a
// FIFO without a reader would hold it, and with it every start) nor follows a link, and what it
// opened is checked before a line goes in. Error: the cause.
talvo::Result<talvo::RegularFile> open_log_file(const fs::path& path) {
  // Read access too: its last byte tells whether an earlier write cut a line short.
  int fd = talvo_platform::open_private_file(path, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    // A FIFO without a reader, a link, a folder: named by their kind.
    const int cause = errno;
    struct stat info;
    if ((cause == ENXIO || cause == ELOOP || cause == EISDIR) && ::lstat(path.c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
      return talvo::err(talvo::not_a_regular_file(info.st_mode));
    }
    return talvo::err(talvo::errno_text(cause));
  }
  talvo::UniqueFd file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return talvo::err(talvo::errno_text(errno));
  if (!S_ISREG(info.st_mode)) return talvo::err(talvo::not_a_regular_file(info.st_mode));
  // Lines are written whole, each in one write: from here on the descriptor blocks as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return talvo::err(talvo::errno_text(errno));
  return talvo::RegularFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

// True when the open file's last line has no end: a write of an earlier run was cut short.
bool ends_inside_line(const talvo::RegularFile& file) {
  char last = '\n';
  return file.size > 0 && ::pread(file.fd.get(), &last, 1, static_cast<off_t>(file.size - 1)) == 1 && last != '\n';
}

}  // namespace

RollingFiles::RollingFiles(fs::path dir, std::uint64_t max_day_bytes)
    : dir_(std::move(dir)), max_day_bytes_(max_day_bytes) {}

RollingFiles::~RollingFiles() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RollingFiles::file_name_for(system_clock::time_point time) {
  return "talvo." + date_text(std::chrono::floor<std::chrono::days>(time)) + ".log";
}

talvo::Status RollingFiles::open(system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  return open_day_locked(day_number(now), true);
}

void RollingFiles::write_line(system_clock::time_point now, std::string_view line) {
  std::lock_guard lock(mutex_);
  const std::int64_t today = day_number(now);
  if (today != day_ || (fd_ < 0 && !refused_)) {
    if (!open_day_locked(today, today != day_)) return;
  }
  if (fd_ < 0 || full_) return;
  if (size_ + line.size() > max_day_bytes_) {
    full_ = true;
    const Field fields[] = {field("limit_bytes", max_day_bytes_)};
    append_locked(format_line(now, Level::Warn, TALVO_LOG_TARGET, __FILE__, __LINE__,
                              "Log file reached its daily limit: this day's later records are left out", fields));
    return;
  }
  append_locked(line);
}

void RollingFiles::append_locked(std::string_view line) {
  // A record that a full disk cut short is ended before the next one, which starts a line of its own.
  std::string after_cut;
  if (line_open_) {
    after_cut.reserve(line.size() + 1);
    after_cut += '\n';
    after_cut += line;
    line = after_cut;
  }
  // One write per line on an O_APPEND descriptor: lines never interleave.
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t count = ::write(fd_, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  size_ += written;
  if (written > 0) line_open_ = written < line.size();
}

void RollingFiles::reopen() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  refused_ = false;
}

talvo::Status RollingFiles::open_day_locked(std::int64_t day, bool prune) {
  if (prune) prune_locked();
  const system_clock::time_point start_of_day{std::chrono::days(day)};
  const fs::path path = dir_ / file_name_for(start_of_day);
  auto opened = open_log_file(path);
  line_open_ = opened && ends_inside_line(*opened);
  if (fd_ >= 0) ::close(fd_);
  fd_ = opened ? opened->fd.release() : -1;
  day_ = day;
  refused_ = !opened;
  size_ = opened ? opened->size : 0;
  full_ = size_ >= max_day_bytes_;  // it said so when it got there
  if (opened) return {};
  // The day's records are lost; the log cannot say so, standard error does, once for the day.
  const Field fields[] = {field("path", path), field("error", opened.error())};
  std::fputs(format_line(system_clock::now(), Level::Warn, TALVO_LOG_TARGET, __FILE__, __LINE__,
                         "Log file left alone: this day's records are not written", fields)
                 .c_str(),
             stderr);
  return std::move(opened).take_error();
}

void RollingFiles::prune_locked() {
  struct Dated {
    std::int64_t created_ns;
    fs::path path;
  };
  std::vector<Dated> files;
  std::error_code error;
  for (fs::directory_iterator it(dir_, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!is_log_file_name(name) || !it->is_regular_file(error)) continue;
    std::optional<std::int64_t> created = creation_time_ns(it->path());
    if (!created) {
      auto named = day_in_name(name);
      if (!named) continue;  // neither date: not counted
      created = *named * 86'400LL * 1'000'000'000LL;
    }
    files.push_back({*created, it->path()});
  }
  if (files.size() < kMaxFiles) return;
  // Oldest first; files created within one clock tick keep their names' order.
  std::sort(files.begin(), files.end(), [](const Dated& a, const Dated& b) {
    return a.created_ns != b.created_ns ? a.created_ns < b.created_ns : a.path < b.path;
  });
  for (std::size_t i = 0; i + (kMaxFiles - 1) < files.size(); ++i) ::unlink(files[i].path.c_str());
}

// ---- the process-wide facility ---------------------------------------------------------------------

bool enabled(Level level) { return static_cast<int>(level) >= g_most_verbose.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view file, int line, std::string_view message,
           std::initializer_list<Field> fields) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger || !logger->filter.allows(level, target)) return;
  auto now = logger->clock();
  logger->files->write_line(
      now, format_line(now, level, target, file, line, message, std::span<const Field>(fields.begin(), fields.size())));
}

namespace {
struct LibraryLines {
  bool capped = false;
  std::string library;
  std::size_t written = 0;
  std::size_t left_out = 0;
};
thread_local LibraryLines library_lines;
}  // namespace

LibraryLogCap::LibraryLogCap(std::string_view library) : outermost_(!library_lines.capped) {
  if (outermost_) library_lines = LibraryLines{true, std::string(library), 0, 0};
}

LibraryLogCap::~LibraryLogCap() {
  if (!outermost_) return;
  const LibraryLines ended = std::exchange(library_lines, LibraryLines{});
  if (ended.left_out > 0)
    TALVO_WARN("Library log lines left out", field("library", ended.library), field("lines", ended.left_out));
}

bool LibraryLogCap::admit(Level level) {
  if (!enabled(level)) return false;
  if (!library_lines.capped) return true;
  if (library_lines.written < kLines) {
    ++library_lines.written;
    return true;
  }
  ++library_lines.left_out;
  return false;
}

talvo::Status install(const fs::path& dir, const Filter& filter, Clock clock) {
  std::lock_guard lock(g_install_mutex);
  if (g_logger.load()) {
    return talvo::err("Failed to initialize logging: a process-wide logger is already installed");
  }
  auto files = std::make_unique<RollingFiles>(dir);
  // A day's file that cannot be opened was told on standard error; the next day's may open.
  (void)files->open(clock());
  g_logger.store(new Logger{filter, std::move(clock), std::move(files)}, std::memory_order_release);
  g_most_verbose.store(filter.most_verbose());
  return {};
}

talvo::Result<fs::path> get_log_dir() { return storage::app_data_subdir("logs", "Failed to create log directory: "); }

talvo::Status init_logging() {
  if (auto installed = install_logging(); !installed) return installed;
  write_banner();
  return {};
}

talvo::Status install_logging() {
  TALVO_TRY(dir, get_log_dir());
  const char* spec = std::getenv("TALVO_LOG");
  std::optional<Filter> filter = spec ? Filter::parse(spec) : std::nullopt;
  if (!filter) filter = Filter::parse("info");
  return install(dir, *filter, [] { return system_clock::now(); });
}

void write_banner() {
  auto dir = get_log_dir();
  TALVO_INFO("=== Talvo logging initialized ===");
  if (dir) TALVO_INFO("Log directory: " + quote(dir->string()));
  TALVO_INFO(std::string("Platform: ") + kBuildPlatform);
  TALVO_INFO(std::string("Arch: ") + kBuildArch);
  if (auto executable = talvo_platform::executable_path()) TALVO_INFO("Executable: " + quote(executable->string()));
}

// ---- commands --------------------------------------------------------------------------------------

talvo::Result<std::string> read_recent_logs(std::optional<std::uint64_t> max_lines) {
  TALVO_TRY(dir, get_log_dir());
  struct Candidate {
    std::optional<fs::file_time_type> modified;
    fs::path path;
  };
  std::vector<Candidate> candidates;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return talvo::err("Failed to read log directory: " + error.message());
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (!talvo::is_valid_utf8(name) || !is_log_file_name(name)) continue;
    std::error_code time_error;
    auto modified = fs::last_write_time(it->path(), time_error);
    candidates.push_back({time_error ? std::nullopt : std::optional(modified), it->path()});
  }
  if (candidates.empty()) return std::string("No log files found");
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified && b.modified) return *a.modified > *b.modified;
    return a.modified.has_value() && !b.modified.has_value();
  });

  auto text = talvo::read_regular_file_tail(candidates.front().path, kMaxLogFileBytes);
  if (!text) return talvo::err("Failed to read log file: " + text.error());
  if (!talvo::is_valid_utf8(*text)) return talvo::err(std::string("Failed to read log file: ") + storage::kNotUtf8);
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  std::uint64_t keep = std::min<std::uint64_t>(max_lines.value_or(kDefaultRecentLines), lines.size());
  std::string answer;
  for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
    if (i != lines.size() - keep) answer += '\n';
    answer += lines[i];
  }
  return answer;
}

talvo::Status clear_logs() {
  TALVO_TRY(dir, get_log_dir());
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return talvo::err("Failed to read log directory: " + error.message());
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    // The extension is what follows the last dot, unless that dot only starts the name.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "log") != 0) continue;
    if (::unlink(path.c_str()) != 0) {
      return talvo::err("Failed to remove log file " + quote(path.string()) + ": " + talvo::errno_text(errno));
    }
  }
  // The day's file was among them: start it again so this record and later ones are not lost.
  if (Logger* logger = g_logger.load()) logger->files->reopen();
  TALVO_INFO("All log files cleared");
  return {};
}

talvo::Result<std::string> get_log_file_path() {
  TALVO_TRY(dir, get_log_dir());
  return (dir / "talvo.log").string();
}

}  // namespace talvo_lib::logging
