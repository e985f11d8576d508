// The built-in catalog of the six models, their files in the models folder, and their download
// and deletion.
//
//   auto entry = model_manager::find_model_by_id("gemma-2-2b");        // none for unknown ids
//   auto path = model_manager::get_model_path("gemma-2-2b");           // ".../talvo/models/gemma-2-2b.gguf"
//   auto done = model_manager::download_model(app, "whisper-base");   // blocks until the file is there
//
// Download addresses: every catalog address is the model hub's address followed by the file's
// path on the hub. The hub address defaults to https://huggingface.co; the environment variable
// TALVO_MODEL_HUB_URL replaces it (a local stand-in, e.g. "http://127.0.0.1:8080"). Plain HTTP is
// accepted only while that override is set; otherwise downloads and their redirects are HTTPS only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <talvo/json.h>
#include <talvo/result.h>
#include <talvo_shell/app.h>

namespace talvo_lib::llm::model_manager {

struct ModelInfo {
  std::string id;    // compared byte for byte
  std::string name;  // shown to the user
  float size_gb = 0; // nominal size in GiB; the size check of a file already present rests on it
  std::string url;
  std::string sha256;  // expected digest as hex text; empty: not checked
  std::string extension;  // without the dot
};

// The JSON object with the keys in field order; size_gb as the shortest text that reads back as
// the same 32-bit value ("0.14", "2.0"), null when not finite.
talvo::Json to_json(const ModelInfo& model);

// The six catalog entries in catalog order, built afresh on every call. Any thread.
std::vector<ModelInfo> get_available_models();
// The first catalog entry whose id equals `model_id` byte for byte. Any thread.
std::optional<ModelInfo> find_model_by_id(std::string_view model_id);

// The application data folder's "models" folder (not created). Error "Could not find config directory".
talvo::Result<std::filesystem::path> get_models_dir();
// The file of `model_id` in the models folder: the id, ".", and the catalog entry's extension, or
// "gguf" for an id the catalog does not hold. None when the id cannot name a file of that folder
// (it holds a path separator or NUL, or is "." or ".."): such an id is never joined to a path.
talvo::Result<std::optional<std::filesystem::path>> get_model_path(std::string_view model_id);

// A model file counts as present when its metadata can be read, whatever kind of entry it is (a
// folder or a partly written file too).
bool model_file_present(const std::filesystem::path& path);

// ---- status ------------------------------------------------------------------------------------

// The ids whose download runs (and, separately, whose deletion runs, so that the two never touch
// one file at the same time). The lock is held only to add, remove or test. Any thread.
class ActiveDownloads {
 public:
  // Adds the id. Refused (with the text for the caller) while a download or deletion of it runs.
  talvo::Status claim_download(const std::string& model_id);
  void remove(const std::string& model_id);
  bool contains(std::string_view model_id) const;

  // Marks a deletion of the id. Refused while its download runs.
  talvo::Status claim_deletion(const std::string& model_id);
  void end_deletion(const std::string& model_id);

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> downloads_;
  std::multiset<std::string, std::less<>> deletions_;
};
extern ActiveDownloads ACTIVE_DOWNLOADS;

struct ModelStatus {
  ModelInfo model_info;
  bool is_downloaded = false;   // the file's metadata can be read (a folder or a partial file counts)
                                // and its model check has not refused it (not yet checked counts)
  bool is_downloading = false;  // the id is in ACTIVE_DOWNLOADS
  std::optional<std::string> damaged;  // the refusal's error when the file's check refused it
};
talvo::Json to_json(const ModelStatus& status);

// Errors "Model not found", "Could not find config directory". Any thread.
talvo::Result<ModelStatus> get_model_status(std::string_view model_id);

// ---- download and deletion ---------------------------------------------------------------------

// The file size a present file must have, in bytes, and the tolerance either side of it.
std::uint64_t expected_size_bytes(const ModelInfo& model);
std::uint64_t size_tolerance_bytes(const ModelInfo& model);

// The counters of one download and what each chunk reports: the "model:download-progress" payload
// and, at most once per ten per cent, a log record.
class DownloadProgress {
 public:
  DownloadProgress(std::string model_id, std::uint64_t total_bytes);

  struct Step {
    talvo::Json event;          // bytes_downloaded, model_id, percent (null when not finite), total_bytes
    double percent = 0;
    bool log_record = false;    // a "Download progress" record is due
  };
  Step add_chunk(std::uint64_t length);

  std::uint64_t bytes_downloaded() const { return bytes_downloaded_; }
  std::uint64_t total_bytes() const { return total_bytes_; }

 private:
  std::string model_id_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t bytes_downloaded_ = 0;
  std::uint32_t last_logged_percent_ = 0;
};

// Fetches the catalog model into the models folder, sending "model:download-progress" through
// `app` (may be null) for every chunk. Accepts a file already present within the size tolerance.
// The body goes into ID.EXT.part beside the model's file and takes the model's name only after
// the length and digest checks; the model check (walk and trial, model_admission.h) then runs on
// it under that name, and a refused file is removed. A failed download leaves neither file behind,
// and the event of 100 % goes out only after the check. Connecting gives up after 30 s; fewer than 1,024
// bytes in the last 60 s, or a body longer than announced, end it with "Download chunk error: ".
// An announced length outside 1/1.5 to 1.5 times the catalog size ends it with "Unexpected download
// size: ..." (any size is accepted with TALVO_MODEL_HUB_ANY_SIZE=1 while the hub is overridden), a
// damaged file (its walk, or the model check program's trial, refuses it; model_admission.h) with
// "Speech model file is damaged: ..." or "Language model file is damaged: ...". A file whose
// check could not decide (model_admission.h) still takes the model's name, without a verdict. A
// present file that its check refused is not accepted: it is fetched again and replaced.
// Blocks until done: run it on a worker thread. Answers "Model ID already downloaded" or
// "Successfully downloaded ID". A second download of a model whose download (or deletion) runs is
// refused at once, before anything is touched.
talvo::Result<std::string> download_model(const std::shared_ptr<talvo_shell::AppHandle>& app,
                                          const std::string& model_id);
// Replaces the connection and stall time-outs of the downloads that start afterwards (tests
// shorten them). Any thread.
void set_download_timeouts(std::chrono::seconds connect, std::chrono::seconds stall_window);

// The download of one entry, without the catalog look-up and the ACTIVE_DOWNLOADS bookkeeping
// (download_model does both); lets the digest check run with an entry that carries a digest.
talvo::Result<std::string> download_entry(const std::shared_ptr<talvo_shell::AppHandle>& app, const ModelInfo& model);

// Streams the file through SHA-256 and compares with `expected_sha256` (hex, any letter case).
// An empty expectation succeeds without opening the file.
talvo::Status verify_checksum(const std::filesystem::path& path, const std::string& expected_sha256);

// Removes the catalog model's file; answers "Deleted model ID" also when there was none. Refused
// while a download of the model runs.
talvo::Result<std::string> delete_model(const std::string& model_id);

}  // namespace talvo_lib::llm::model_manager
