// Whether the two model files dictation needs are present, and the clean-up of the speech model
// file that earlier versions downloaded under another name.
//
//   auto present = models::check_status("gemma-2-2b");   // {whisperDownloaded, llmDownloaded, ...}
//
// Metadata checks and the remembered model checks only: no model file is opened or read, and no
// check runs. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <talvo/json.h>
#include <talvo/result.h>

namespace talvo_lib::models {

// A file that its model check refused counts as missing, and carries the refusal's error; a file
// not checked yet counts as present.
struct ModelsDownloaded {
  bool whisper_downloaded = false;  // the speech model search found a file
  bool llm_downloaded = false;      // the file of the language model id is present
  std::optional<std::string> whisper_damaged;
  std::optional<std::string> llm_damaged;
};
// {"whisperDownloaded", "llmDownloaded", "whisperDamaged", "llmDamaged"} in that order; a damaged
// entry is null when the file is not refused.
talvo::Json to_json(const ModelsDownloaded& status);

// The speech model is present when the speech model search finds any of its candidates; the
// language model when its file in the models folder is (an id outside the catalog names ID.gguf;
// an id that would leave the folder counts as absent). Error "Could not find config directory".
talvo::Result<ModelsDownloaded> check_status(std::string_view llm_model_id);

// Removes models/ggml-base.en.bin: true when it was there, false when not.
// Errors "Could not find config directory", "Failed to remove legacy Whisper download: " + cause.
talvo::Result<bool> cleanup_legacy_whisper_download();

}  // namespace talvo_lib::models
