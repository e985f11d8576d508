// The history of completed dictations: "transcriptions.json" in the application data folder,
// newest first by time stamp, at most 1000 records after an insertion. Only the records live in
// the file: every operation reads it whole and writes it whole again; in memory stays only the
// notice of a damaged file that was moved aside. The commands run one at a time on the main thread; nothing else
// writes the file (the first dictation of a run reads its ids, so that no id is given twice).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <talvo/json.h>
#include <talvo/result.h>

namespace talvo_lib::transcriptions {

inline constexpr std::size_t kMaxTranscriptions = 1000;
// The largest history file that is read: a thousand long dictations fit many times over.
inline constexpr std::uint64_t kMaxHistoryBytes = 256u << 20;

// One history record. JSON keys in this order: id, timestamp, rawText, formattedText, flavor
// (required when reading), language, modelId (absent or null read as none; written as null), and
// formatWarning, only when the rewrite did not run (the text is the user's words as spoken).
struct Transcription {
  std::string id;
  std::string timestamp;
  std::string raw_text;
  std::string formatted_text;
  std::string flavor;
  std::optional<std::string> language;
  std::optional<std::string> model_id;
  std::optional<std::string> format_warning;
  bool operator==(const Transcription&) const = default;
};

void to_json(talvo::Json& json, const Transcription& record);
void from_json(const talvo::Json& json, Transcription& record);

// The file's path; creates the application data folder when it is missing.
talvo::Result<std::filesystem::path> get_transcriptions_file_path();
// The list, or an empty list when there is no file (nothing is created).
talvo::Result<std::vector<Transcription>> load_transcriptions();
// Replaces the file with `records` (two-space indentation, no final newline, "[]" when empty).
// The old file stays whole until the new one is complete.
talvo::Status save_transcriptions(const std::vector<Transcription>& records);
// The file's exact text for `records`.
talvo::Result<std::string> serialize(const std::vector<Transcription>& records);

// What an insertion did besides adding the record.
struct Added {
  // Where a damaged history file was moved aside before a new history began with the record.
  std::optional<std::filesystem::path> damaged_file_kept_as;
};

// Load, insert at the record's place by its time stamp (newest first: before the first record that
// is not newer, so a dictation made now goes to the front and a retried older one below the newer
// ones), keep the first 1000, save. A record whose id the history holds already is not added again
// (a dictation whose save was retried, or listed again after a crash): nothing is written. A
// damaged file (a folder in its place, bytes that are not UTF-8, text that is not a list of
// records) is never written over: it is moved aside, private to the user, as
// "transcriptions.damaged-YYYYMMDD-HHMMSS.json" (UTC) beside it, logged as a warning and kept for
// take_damaged_file_notice, and the history starts anew with the record. A file that cannot be
// read for another reason is left untouched and answers the error.
talvo::Result<Added> add_transcription(Transcription record);
// Load, remove, save. A file that does not load is left untouched.
talvo::Status delete_transcription(const std::string& id);
// The ids of the history's records; none when there is no history or it does not load.
std::vector<std::string> history_ids();

// Where the last damaged history file was moved aside, once: the call forgets it. The pages ask
// so that they can tell the user.
std::optional<std::filesystem::path> take_damaged_file_notice();

}  // namespace talvo_lib::transcriptions
