#include "talvo_lib/transcriptions.h"

#include <sys/stat.h>

#include <talvo_platform/paths.h>
#include <talvo_platform/private_files.h>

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
}

void from_json(const Json& json, Transcription& record) {
  record.id = json.at("id").get<std::string>();
  record.timestamp = json.at("timestamp").get<std::string>();
  record.raw_text = json.at("rawText").get<std::string>();
  record.formatted_text = json.at("formattedText").get<std::string>();
  record.flavor = json.at("flavor").get<std::string>();
  record.language = optional_text(json, "language");
  record.model_id = optional_text(json, "modelId");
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
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::vector<Transcription>();
  auto text = storage::read_utf8_file(path);
  if (!text) return talvo::err("Failed to read transcriptions file: " + text.error());
  try {
    return Json::parse(*text).get<std::vector<Transcription>>();
  } catch (const std::exception& e) {
    return talvo::err("Failed to parse transcriptions JSON: " + talvo::json_error_cause(e));
  }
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

talvo::Status add_transcription(Transcription record) {
  TALVO_TRY(records, load_transcriptions());
  records.insert(records.begin(), std::move(record));
  if (records.size() > kMaxTranscriptions) records.resize(kMaxTranscriptions);
  return save_transcriptions(records);
}

talvo::Status delete_transcription(const std::string& id) {
  TALVO_TRY(records, load_transcriptions());
  std::erase_if(records, [&id](const Transcription& record) { return record.id == id; });
  return save_transcriptions(records);
}

}  // namespace talvo_lib::transcriptions
