#include "talvo_lib/models.h"

#include <unistd.h>

#include <cerrno>

#include <talvo/text.h>

#include "talvo_lib/llm/model_manager.h"
#include "talvo_lib/transcribe.h"

namespace talvo_lib::models {
namespace fs = std::filesystem;

talvo::Json to_json(const ModelsDownloaded& status) {
  talvo::Json json = talvo::Json::object();
  json["whisperDownloaded"] = status.whisper_downloaded;
  json["llmDownloaded"] = status.llm_downloaded;
  return json;
}

talvo::Result<ModelsDownloaded> check_status(std::string_view llm_model_id) {
  TALVO_TRY(llm_path, llm::model_manager::get_model_path(llm_model_id));
  ModelsDownloaded status;
  status.llm_downloaded = llm_path && llm::model_manager::model_file_present(*llm_path);
  status.whisper_downloaded = transcribe::find_whisper_model_path().has_value();
  return status;
}

talvo::Result<bool> cleanup_legacy_whisper_download() {
  TALVO_TRY(dir, llm::model_manager::get_models_dir());
  const fs::path legacy = dir / "ggml-base.en.bin";
  if (!llm::model_manager::model_file_present(legacy)) return false;
  if (::unlink(legacy.c_str()) != 0)
    return talvo::err("Failed to remove legacy Whisper download: " + talvo::errno_text(errno));
  return true;
}

}  // namespace talvo_lib::models
