#define TALVO_LOG_TARGET "talvo_lib::transcriptions"
#include "talvo_lib/transcriptions.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include <talvo/files.h>
#include <talvo/text.h>
#include <talvo_platform/paths.h>
#include <talvo_platform/private_files.h>

#include "talvo_lib/logging.h"
#include "talvo_lib/storage.h"

namespace talvo_lib::transcriptions {
namespace fs = std::filesystem;
using talvo::Json;

namespace {

std::optional<std::string> optional_text(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();  // throws on a wrong type, like a required key
}

// What the file holds. `damage` is set, with the load's error text, for a file that exists but
// holds no history: a non-file in its place, bytes that are not UTF-8, text that is not a list of
// records. A file that merely cannot be read now is an error instead.
struct ReadHistory {
  std::vector<Transcription> records;
  std::optional<std::string> damage;
};

talvo::Result<ReadHistory> read_history(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return ReadHistory{};
  const std::string read_failed = "Failed to read transcriptions file: ";
  if (!S_ISREG(info.st_mode)) {
    return ReadHistory{{}, read_failed + (S_ISDIR(info.st_mode) ? talvo::errno_text(EISDIR)
                                                                : talvo::not_a_regular_file(info.st_mode))};
  }
  // Far more than a thousand records take: not a history this program wrote.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxHistoryBytes) {
    return ReadHistory{{}, read_failed + "Larger than " + std::to_string(kMaxHistoryBytes) + " bytes"};
  }
  auto bytes = storage::read_file(path, kMaxHistoryBytes);
  if (!bytes) return talvo::err(read_failed + bytes.error());
  if (!talvo::is_valid_utf8(*bytes)) return ReadHistory{{}, read_failed + storage::kNotUtf8};
  try {
    return ReadHistory{Json::parse(*bytes).get<std::vector<Transcription>>(), std::nullopt};
  } catch (const std::exception& e) {
    return ReadHistory{{}, "Failed to parse transcriptions JSON: " + talvo::json_error_cause(e)};
  }
}

// "transcriptions.damaged-20250104-081500.json", or with "-2", "-3"... when that name is taken.
std::string kept_name(std::time_t now, int attempt) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string suffix = attempt > 1 ? "-" + std::to_string(attempt) : "";
  return std::string("transcriptions.damaged-") + stamp + suffix + ".json";
}

// Moves the damaged file (or folder) at `path` to a fresh name beside it, never over another
// file, and makes it private to the user. Error: the cause.
talvo::Result<fs::path> move_aside(const fs::path& path) {
  const std::time_t now = std::time(nullptr);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    fs::path kept = path.parent_path() / kept_name(now, attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return talvo::err(talvo::errno_text(errno));
    }
    struct stat info;
    if (::lstat(kept.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
      ::chmod(kept.c_str(), S_ISDIR(info.st_mode) ? 0700 : 0600);  // a folder must stay openable
    }
    return kept;
  }
  return talvo::err(talvo::errno_text(EEXIST));
}

std::mutex notice_mutex;
std::optional<fs::path> damaged_file_notice;

// "2025-01-04T08:15:00.123Z" or "...+01:00" as nanoseconds since the epoch; none for other text.
std::optional<std::int64_t> time_of(const std::string& text) {
  int year, month, day, hour, minute, second, length = 0;
  const int read = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                               &second, &length);
  if (read != 6 || length != 19) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    std::int64_t scale = 100'000'000;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, scale /= 10)
      nanos += (text[at] - '0') * scale;
  }
  int offset_minutes = 0;
  const std::string zone = text.substr(at);
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && std::isdigit(static_cast<unsigned char>(zone[1])) &&
      std::isdigit(static_cast<unsigned char>(zone[2])) && zone[3] == ':' &&
      std::isdigit(static_cast<unsigned char>(zone[4])) && std::isdigit(static_cast<unsigned char>(zone[5]))) {
    offset_minutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[4] - '0') * 10 + (zone[5] - '0');
    if (zone[0] == '-') offset_minutes = -offset_minutes;
  } else if (zone != "Z" && zone != "z") {
    return std::nullopt;
  }
  const std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86'400LL + hour * 3'600LL +
                               minute * 60LL + second - offset_minutes * 60LL;
  return seconds * 1'000'000'000LL + nanos;
}

// Where `record` goes in a list that is newest first: before the first record that is not newer.
// Records whose time does not read have no known place: they are passed over, and a new one of
// them goes to the front.
std::size_t place_of(const std::vector<Transcription>& records, const Transcription& record) {
  const auto time = time_of(record.timestamp);
  if (!time) return 0;
  auto not_newer = [&](const Transcription& other) {
    const auto other_time = time_of(other.timestamp);
    return other_time && *other_time <= *time;
  };
  return static_cast<std::size_t>(std::find_if(records.begin(), records.end(), not_newer) - records.begin());
}

}  // namespace

void to_json(Json& json, const Transcription& record) {
  auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  json = Json::object();
  json["id"] = record.id;
  json["timestamp"] = record.timestamp;
  json["rawText"] = record.raw_text;
  json["formattedText"] = record.formatted_text;
  json["flavor"] = record.flavor;
  json["language"] = optional(record.language);
  json["modelId"] = optional(record.model_id);
  if (record.format_warning) json["formatWarning"] = *record.format_warning;
}

void from_json(const Json& json, Transcription& record) {
  record.id = json.at("id").get<std::string>();
  record.timestamp = json.at("timestamp").get<std::string>();
  record.raw_text = json.at("rawText").get<std::string>();
  record.formatted_text = json.at("formattedText").get<std::string>();
  record.flavor = json.at("flavor").get<std::string>();
  record.language = optional_text(json, "language");
  record.model_id = optional_text(json, "modelId");
  record.format_warning = optional_text(json, "formatWarning");
}

talvo::Result<fs::path> get_transcriptions_file_path() {
  auto base = talvo_platform::user_data_dir();
  if (!base) return talvo::err("Could not determine config directory");
  auto dir = talvo_platform::create_private_dirs(*base, "talvo");
  if (!dir) return talvo::err("Failed to create talvo directory: " + dir.error());
  return *dir / "transcriptions.json";
}

talvo::Result<std::vector<Transcription>> load_transcriptions() {
  TALVO_TRY(path, get_transcriptions_file_path());
  TALVO_TRY(history, read_history(path));
  if (history.damage) return talvo::err(*history.damage);
  return std::move(history.records);
}

talvo::Result<std::string> serialize(const std::vector<Transcription>& records) {
  try {
    Json list = Json::array();
    for (const Transcription& record : records) list.push_back(record);
    return list.dump(2);  // non-ASCII stays UTF-8; no newline after the closing bracket
  } catch (const std::exception& e) {
    return talvo::err("Failed to serialize transcriptions: " + talvo::json_error_cause(e));
  }
}

talvo::Status save_transcriptions(const std::vector<Transcription>& records) {
  TALVO_TRY(path, get_transcriptions_file_path());
  TALVO_TRY(text, serialize(records));
  if (auto written = storage::replace_file(path, text); !written) {
    return talvo::err("Failed to write transcriptions file: " + written.error());
  }
  return {};
}

talvo::Result<Added> add_transcription(Transcription record) {
  TALVO_TRY(path, get_transcriptions_file_path());
  TALVO_TRY(history, read_history(path));
  Added added;
  if (history.damage) {
    auto kept = move_aside(path);
    if (!kept) return talvo::err(*history.damage + " (could not move it aside: " + kept.error() + ")");
    TALVO_WARN("Transcriptions file was damaged; moved it aside and started a new history",
               logging::field("kept_as", *kept), logging::field("error", *history.damage));
    added.damaged_file_kept_as = *kept;
    std::lock_guard lock(notice_mutex);
    damaged_file_notice = *kept;  // also when the save below fails: the file was moved all the same
  }
  std::vector<Transcription>& records = history.records;
  if (std::any_of(records.begin(), records.end(), [&](const Transcription& held) { return held.id == record.id; }))
    return added;
  const std::size_t place = place_of(records, record);
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(place), std::move(record));
  if (records.size() > kMaxTranscriptions) records.resize(kMaxTranscriptions);
  TALVO_RETURN_IF_ERROR(save_transcriptions(records));
  return added;
}

talvo::Status delete_transcription(const std::string& id) {
  TALVO_TRY(records, load_transcriptions());
  std::erase_if(records, [&id](const Transcription& record) { return record.id == id; });
  return save_transcriptions(records);
}

std::vector<std::string> history_ids() {
  auto records = load_transcriptions();
  std::vector<std::string> ids;
  if (records) {
    for (const Transcription& record : *records) ids.push_back(record.id);
  }
  return ids;
}

std::optional<fs::path> take_damaged_file_notice() {
  std::lock_guard lock(notice_mutex);
  return std::exchange(damaged_file_notice, std::nullopt);
}

}  // namespace talvo_lib::transcriptions
