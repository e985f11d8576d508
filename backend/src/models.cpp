/*
 * Reports whether the speech and language model files are present and usable, and removes an older
 * speech model download. check_status finds each model's path and asks model_admission for a
 * remembered refusal. A file counts as downloaded only when it is present and has no refusal.
 * to_json turns that result into a JSON object with camelCase keys, and a damaged field is null
 * when no refusal is remembered.
 */
#include "talvo_lib/models.h"

#include <unistd.h>

#include <cerrno>

#include <talvo/text.h>

#include "talvo_lib/llm/model_manager.h"
#include "talvo_lib/model_admission.h"
#include "talvo_lib/transcribe.h"

namespace talvo_lib::models {
namespace fs = std::filesystem;

talvo::Json to_json(const ModelsDownloaded& status) {
  talvo::Json json = talvo::Json::object();
  json["whisperDownloaded"] = status.whisper_downloaded;
  json["llmDownloaded"] = status.llm_downloaded;
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? talvo::Json(*text) : talvo::Json(nullptr); };
  json["whisperDamaged"] = text_or_null(status.whisper_damaged);
  json["llmDamaged"] = text_or_null(status.llm_damaged);
  return json;
}

// A failed path lookup returns its error at once; a missing path or an absent file leaves the
// language fields as constructed.
talvo::Result<ModelsDownloaded> check_status(std::string_view llm_model_id) {
  TALVO_TRY(llm_path, llm::model_manager::get_model_path(llm_model_id));
  using model_admission::ModelKind;
  ModelsDownloaded status;
  if (llm_path && llm::model_manager::model_file_present(*llm_path)) {
    status.llm_damaged = model_admission::remembered_refusal(ModelKind::Language, *llm_path);
    // Downloaded is the negation of having a refusal text, so a file reported as damaged is never
    // also reported as downloaded.
    status.llm_downloaded = !status.llm_damaged;
  }
  if (auto whisper_path = transcribe::find_whisper_model_path()) {
    status.whisper_damaged = model_admission::remembered_refusal(ModelKind::Speech, *whisper_path);
    status.whisper_downloaded = !status.whisper_damaged;
  }
  return status;
}

talvo::Result<bool> cleanup_legacy_whisper_download() {
  TALVO_TRY(dir, llm::model_manager::get_models_dir());
  // A fixed file name directly inside the models directory.
  const fs::path legacy = dir / "ggml-base.en.bin";
  // False means there was nothing to remove; true is returned only after the unlink succeeds.
  if (!llm::model_manager::model_file_present(legacy)) return false;
  if (::unlink(legacy.c_str()) != 0)
    return talvo::err("Failed to remove legacy Whisper download: " + talvo::errno_text(errno));
  return true;
}

}  // namespace talvo_lib::models
