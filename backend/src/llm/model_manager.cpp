#define TALVO_LOG_TARGET "talvo_lib::llm::model_manager"
#include "talvo_lib/llm/model_manager.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <talvo/files.h>
#include <talvo/text.h>
#include <talvo_platform/private_files.h>

#include "llm/http_fetch.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/model_admission.h"
#include "talvo_lib/storage.h"

namespace talvo_lib::llm::model_manager {
namespace fs = std::filesystem;
using logging::field;

ActiveDownloads ACTIVE_DOWNLOADS;

namespace {

constexpr const char* kHubAddress = "https://huggingface.co";
constexpr const char* kHubOverrideVariable = "TALVO_MODEL_HUB_URL";
constexpr const char* kAnySizeVariable = "TALVO_MODEL_HUB_ANY_SIZE";
constexpr const char* kProgressEvent = "model:download-progress";
// A download may differ from the catalog's nominal size by this factor either way (the published
// files lie within a few per cent of it; a body of another size is not the model).
constexpr double kSizeBandFactor = 1.5;

// The hub address replaced by the environment, when it is.
std::optional<std::string> hub_override() {
  const char* value = std::getenv(kHubOverrideVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string address(value);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string hub_address() { return hub_override().value_or(kHubAddress); }

// A stand-in hub that serves small generated models may have downloads of any size accepted
// (TALVO_MODEL_HUB_ANY_SIZE=1); only while the hub is overridden.
bool any_download_size_accepted() {
  const char* value = std::getenv(kAnySizeVariable);
  return hub_override().has_value() && value != nullptr && std::string_view(value) == "1";
}

talvo::Status check_download_size(const ModelInfo& model, std::uint64_t size) {
  if (any_download_size_accepted()) return {};
  const auto expected = static_cast<double>(expected_size_bytes(model));
  const auto least = static_cast<std::uint64_t>(expected / kSizeBandFactor);
  const auto most = static_cast<std::uint64_t>(expected * kSizeBandFactor);
  if (size >= least && size <= most) return {};
  return talvo::err("Unexpected download size: " + std::to_string(size) + " bytes, expected " +
                    std::to_string(least) + " to " + std::to_string(most) + " bytes");
}

model_admission::ModelKind kind_of(const ModelInfo& model) {
  return model.extension == "bin" ? model_admission::ModelKind::Speech : model_admission::ModelKind::Language;
}

// The error of a refusal remembered for the model's file, when there is one.
std::optional<std::string> refusal_of(const ModelInfo& model, const fs::path& path) {
  return model_admission::remembered_refusal(kind_of(model), path);
}

// Seconds, as set_download_timeouts sets them.
std::atomic<std::int64_t> g_connect_timeout{http::FetchOptions{}.connect_timeout.count()};
std::atomic<std::int64_t> g_stall_window{http::FetchOptions{}.stall_window.count()};

http::FetchOptions download_options() {
  http::FetchOptions options;
  options.connect_timeout = std::chrono::seconds(g_connect_timeout.load());
  options.stall_window = std::chrono::seconds(g_stall_window.load());
  return options;
}

// An id names one file of the models folder only when it is a single, ordinary name component.
bool is_plain_file_name(std::string_view model_id) {
  return model_id != "." && model_id != ".." && model_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

talvo::Result<std::optional<fs::path>> model_file(std::string_view model_id, std::string_view extension) {
  TALVO_TRY(dir, get_models_dir());
  if (!is_plain_file_name(model_id)) return std::optional<fs::path>();
  return std::optional<fs::path>(dir / (std::string(model_id) + "." + std::string(extension)));
}

// The file a download streams into, beside the model's file under a name that neither the status
// nor the speech model search ever looks at. It takes the model's name only once it is complete
// and verified; on every other way out it is removed, and so is one that a crash left behind.
class PartialFile {
 public:
  explicit PartialFile(const fs::path& target) : path_(fs::path(target).concat(".part")) { ::unlink(path_.c_str()); }
  ~PartialFile() {
    if (!moved_) ::unlink(path_.c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const fs::path& path() const { return path_; }

  talvo::Status move_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return talvo::err("Failed to rename file: " + talvo::errno_text(errno));
    }
    moved_ = true;
    return {};
  }

 private:
  fs::path path_;
  bool moved_ = false;
};

// Streams one download's body into its partial file and reports progress. The event of the last
// chunk (100 %) waits until the model is in place (send_final_event), so that a page that
// re-reads the model state on it finds the model.
class ModelFileSink : public http::FetchHandler {
 public:
  ModelFileSink(std::shared_ptr<talvo_shell::AppHandle> app, const ModelInfo& model, fs::path target)
      : app_(std::move(app)), model_(model), target_(std::move(target)) {}
  ~ModelFileSink() override {
    if (file_) std::fclose(file_);
  }

  talvo::Status on_head(const http::ResponseHead& head) override {
    const std::string status = http::status_text(head.status);
    TALVO_DEBUG("HTTP response status", field("status", status));
    if (head.status < 200 || head.status > 299) return talvo::err("Download failed with status: " + status);
    if (!head.content_length) return talvo::err("Failed to get content length");
    const std::uint64_t total = *head.content_length;
    TALVO_INFO("Download started", field("size_bytes", total),
               field("size_gb", talvo::fixed_decimals(static_cast<double>(total) / 1073741824.0, 2)));
    TALVO_RETURN_IF_ERROR(check_download_size(model_, total));
    file_ = talvo_platform::open_private_stream(target_);
    if (!file_) return talvo::err("Failed to create file: " + talvo::errno_text(errno));
    progress_.emplace(model_.id, total);
    return {};
  }

  talvo::Status on_chunk(std::string_view chunk) override {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size())
      return talvo::err("Write error: " + talvo::errno_text(errno));
    DownloadProgress::Step step = progress_->add_chunk(chunk.size());
    if (step.log_record) {
      TALVO_INFO("Download progress", field("progress", talvo::fixed_decimals(step.percent, 1) + "%"),
                 field("downloaded", progress_->bytes_downloaded()), field("total", progress_->total_bytes()));
    }
    if (progress_->bytes_downloaded() == progress_->total_bytes()) {
      final_event_ = std::move(step.event);
    } else {
      emit(step.event);
    }
    return {};
  }

  void send_final_event() {
    if (final_event_) emit(*final_event_);
  }

  // Flushes the file to the disk and closes it after the whole body arrived, so that the rename
  // that follows never puts a half-written file under the model's name.
  talvo::Status finish() {
    std::FILE* file = std::exchange(file_, nullptr);
    if (file == nullptr) return {};
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
      const int cause = errno;
      std::fclose(file);
      return talvo::err("Failed to flush file: " + talvo::errno_text(cause));
    }
    if (std::fclose(file) != 0) return talvo::err("Failed to flush file: " + talvo::errno_text(errno));
    // libcurl already fails a body shorter than announced; the file's name rests on this check too.
    if (progress_->bytes_downloaded() != progress_->total_bytes()) {
      return talvo::err("Download chunk error: received " + std::to_string(progress_->bytes_downloaded()) + " of " +
                        std::to_string(progress_->total_bytes()) + " bytes");
    }
    return {};
  }

 private:
  void emit(const talvo::Json& event) {
    if (!app_) return;
    try {
      app_->emit(kProgressEvent, event);
    } catch (...) {  // a page that cannot be reached does not stop the download
    }
  }

  std::shared_ptr<talvo_shell::AppHandle> app_;
  const ModelInfo& model_;
  fs::path target_;
  std::FILE* file_ = nullptr;
  std::optional<DownloadProgress> progress_;
  std::optional<talvo::Json> final_event_;
};

// A file already at the target: accepted (true) when its size lies within the tolerance and its
// digest matches; removed (false) when its size does not.
talvo::Result<bool> accept_present_file(const ModelInfo& model, const fs::path& target) {
  struct stat info;
  if (::stat(target.c_str(), &info) != 0) {
    return talvo::err("Failed to read file metadata: " + talvo::errno_text(errno));
  }
  const auto actual = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t expected = expected_size_bytes(model);
  const std::uint64_t tolerance = size_tolerance_bytes(model);
  TALVO_DEBUG("Model file size check", field("actual", actual), field("expected", expected));
  const bool size_accepted = actual + tolerance >= expected && actual <= expected + tolerance;
  if (size_accepted) {
    TALVO_RETURN_IF_ERROR(verify_checksum(target, model.sha256));
    TALVO_INFO("Model already downloaded and validated", field("model_id", model.id));
    return true;
  }
  TALVO_WARN("File exists but size mismatch, re-downloading", field("model_id", model.id));
  if (::unlink(target.c_str()) != 0) return talvo::err("Failed to remove incomplete file: " + talvo::errno_text(errno));
  return false;
}

// Takes the id out of ACTIVE_DOWNLOADS on every way out of a download.
struct DownloadClaim {
  const std::string& model_id;
  ~DownloadClaim() { ACTIVE_DOWNLOADS.remove(model_id); }
};

struct DeletionClaim {
  const std::string& model_id;
  ~DeletionClaim() { ACTIVE_DOWNLOADS.end_deletion(model_id); }
};

}  // namespace

// ---- catalog -------------------------------------------------------------------------------------

talvo::Json to_json(const ModelInfo& model) {
  talvo::Json json = talvo::Json::object();
  json["id"] = model.id;
  json["name"] = model.name;
  json["size_gb"] = talvo::float32_json(model.size_gb);
  json["url"] = model.url;
  json["sha256"] = model.sha256;
  json["extension"] = model.extension;
  return json;
}

std::vector<ModelInfo> get_available_models() {
  const std::string hub = hub_address();
  auto entry = [&hub](const char* id, const char* name, float size_gb, const char* hub_path, const char* extension) {
    return ModelInfo{id, name, size_gb, hub + hub_path, "", extension};
  };
  return {
      entry("whisper-base", "Whisper Base (Speech-to-text)", 0.14f,
            "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", "bin"),
      entry("gemma-2-2b", "Gemma 2 2B Instruct (1.6GB)", 1.6f,
            "/bartowski/gemma-2-2b-it-GGUF/resolve/main/gemma-2-2b-it-Q5_K_M.gguf", "gguf"),
      entry("phi-3-mini-q5", "Phi-3 Mini (Q5, 2.6GB)", 2.6f,
            "/bartowski/Phi-3-mini-4k-instruct-GGUF/resolve/main/Phi-3-mini-4k-instruct-Q5_K_M.gguf", "gguf"),
      entry("qwen-2.5-3b", "Qwen 2.5 3B Instruct (2.1GB)", 2.1f,
            "/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q5_k_m.gguf", "gguf"),
      entry("llama-3.2-3b", "Llama 3.2 3B Instruct (2.0GB)", 2.0f,
            "/bartowski/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct-Q5_K_M.gguf", "gguf"),
      entry("mistral-7b", "Mistral 7B Instruct v0.2 (5.1GB)", 5.1f,
            "/TheBloke/Mistral-7B-Instruct-v0.2-GGUF/resolve/main/mistral-7b-instruct-v0.2.Q5_K_M.gguf", "gguf"),
  };
}

std::optional<ModelInfo> find_model_by_id(std::string_view model_id) {
  for (ModelInfo& model : get_available_models()) {
    if (model.id == model_id) return std::move(model);
  }
  return std::nullopt;
}

talvo::Result<fs::path> get_models_dir() {
  TALVO_TRY(app_dir, storage::app_data_dir());
  return app_dir / "models";
}

bool model_file_present(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

talvo::Result<std::optional<fs::path>> get_model_path(std::string_view model_id) {
  auto model = find_model_by_id(model_id);
  return model_file(model_id, model ? std::string_view(model->extension) : std::string_view("gguf"));
}

// ---- status ----------------------------------------------------------------------------------------

talvo::Status ActiveDownloads::claim_download(const std::string& model_id) {
  std::lock_guard lock(mutex_);
  if (downloads_.count(model_id) != 0) return talvo::err("Model " + model_id + " is already being downloaded");
  if (deletions_.count(model_id) != 0) return talvo::err("Model " + model_id + " is being deleted");
  downloads_.insert(model_id);
  return {};
}

void ActiveDownloads::remove(const std::string& model_id) {
  std::lock_guard lock(mutex_);
  downloads_.erase(model_id);
}

bool ActiveDownloads::contains(std::string_view model_id) const {
  std::lock_guard lock(mutex_);
  return downloads_.find(model_id) != downloads_.end();
}

talvo::Status ActiveDownloads::claim_deletion(const std::string& model_id) {
  std::lock_guard lock(mutex_);
  if (downloads_.count(model_id) != 0)
    return talvo::err("Cannot delete model " + model_id + " while it is being downloaded");
  deletions_.insert(model_id);
  return {};
}

void ActiveDownloads::end_deletion(const std::string& model_id) {
  std::lock_guard lock(mutex_);
  if (auto it = deletions_.find(model_id); it != deletions_.end()) deletions_.erase(it);
}

talvo::Json to_json(const ModelStatus& status) {
  talvo::Json json = talvo::Json::object();
  json["model_info"] = to_json(status.model_info);
  json["is_downloaded"] = status.is_downloaded;
  json["is_downloading"] = status.is_downloading;
  json["damaged"] = status.damaged ? talvo::Json(*status.damaged) : talvo::Json(nullptr);
  return json;
}

talvo::Result<ModelStatus> get_model_status(std::string_view model_id) {
  auto model = find_model_by_id(model_id);
  if (!model) return talvo::err("Model not found");
  TALVO_TRY(path, model_file(model->id, model->extension));
  ModelStatus status;
  status.model_info = *model;
  // A file that its check refused is not a usable model: it shows as damaged, to be replaced.
  const bool present = path && model_file_present(*path);
  if (present) status.damaged = refusal_of(*model, *path);
  status.is_downloaded = present && !status.damaged;
  TALVO_DEBUG("Checking model status", field("path", path.value_or(fs::path())),
              field("exists", status.is_downloaded));
  status.is_downloading = ACTIVE_DOWNLOADS.contains(model_id);
  return status;
}

// ---- download ------------------------------------------------------------------------------------

void set_download_timeouts(std::chrono::seconds connect, std::chrono::seconds stall_window) {
  g_connect_timeout.store(connect.count());
  g_stall_window.store(stall_window.count());
}

std::uint64_t expected_size_bytes(const ModelInfo& model) {
  // In 32-bit arithmetic, as the size check has always been defined; the products are exact.
  const float bytes = model.size_gb * 1024.0f * 1024.0f * 1024.0f;
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

std::uint64_t size_tolerance_bytes(const ModelInfo& model) {
  return static_cast<std::uint64_t>(static_cast<double>(expected_size_bytes(model)) * 0.01);
}

DownloadProgress::DownloadProgress(std::string model_id, std::uint64_t total_bytes)
    : model_id_(std::move(model_id)), total_bytes_(total_bytes) {}

DownloadProgress::Step DownloadProgress::add_chunk(std::uint64_t length) {
  bytes_downloaded_ += length;
  Step step;
  step.percent = static_cast<double>(bytes_downloaded_) / static_cast<double>(total_bytes_) * 100.0;
  if (std::isfinite(step.percent)) {
    const double whole = std::clamp(std::trunc(step.percent), 0.0, 4294967295.0);
    const auto whole_percent = static_cast<std::uint32_t>(whole);
    if (static_cast<std::uint64_t>(whole_percent) >= static_cast<std::uint64_t>(last_logged_percent_) + 10) {
      step.log_record = true;
      last_logged_percent_ = whole_percent;
    }
  }
  talvo::SortedJson event = talvo::SortedJson::object();  // keys go out in byte order
  event["bytes_downloaded"] = bytes_downloaded_;
  event["model_id"] = model_id_;
  event["percent"] = std::isfinite(step.percent) ? talvo::SortedJson(step.percent) : talvo::SortedJson(nullptr);
  event["total_bytes"] = total_bytes_;
  step.event = talvo::Json(event);
  return step;
}

talvo::Result<std::string> download_entry(const std::shared_ptr<talvo_shell::AppHandle>& app, const ModelInfo& model) {
  TALVO_RETURN_IF_ERROR(storage::app_data_subdir("models", "Failed to create model dir: "));
  TALVO_TRY(path, model_file(model.id, model.extension));
  if (!path) return talvo::err("Invalid model id: " + model.id);
  const fs::path& target = *path;
  PartialFile partial(target);

  // A present file that its check refused is fetched again and replaced.
  if (model_file_present(target) && !refusal_of(model, target)) {
    TALVO_TRY(accepted, accept_present_file(model, target));
    if (accepted) return "Model " + model.id + " already downloaded";
  }

  TALVO_INFO("Starting HTTP download", field("url", model.url), field("model_id", model.id));
  http::FetchOptions options = download_options();
  options.allow_plain_http = hub_override().has_value();
  ModelFileSink sink(app, model, partial.path());
  TALVO_RETURN_IF_ERROR(http::fetch(model.url, options, sink));
  TALVO_RETURN_IF_ERROR(sink.finish());
  TALVO_RETURN_IF_ERROR(verify_checksum(partial.path(), model.sha256));
  // Checked under its final name: the rename moves the file's change time on, which would part a
  // verdict given before it from the file. Every load admits the file too, so it is never loaded
  // unchecked in between.
  TALVO_RETURN_IF_ERROR(partial.move_to(target));
  const model_admission::Decision decision = model_admission::decide(kind_of(model), target);
  if (decision.outcome == model_admission::Decision::Outcome::Refused) {
    ::unlink(target.c_str());
    return talvo::err(decision.error);
  }
  sink.send_final_event();
  // A check that could not decide (the machine's doing) keeps the transfer: the file has no
  // verdict, and its first load tries it again.
  if (decision.outcome == model_admission::Decision::Outcome::Undecided)
    TALVO_WARN("Downloaded model file not checked yet", field("model_id", model.id), field("error", decision.error));
  TALVO_INFO("Download complete", field("model_id", model.id));
  return "Successfully downloaded " + model.id;
}

talvo::Result<std::string> download_model(const std::shared_ptr<talvo_shell::AppHandle>& app,
                                          const std::string& model_id) {
  TALVO_RETURN_IF_ERROR(ACTIVE_DOWNLOADS.claim_download(model_id));
  DownloadClaim claim{model_id};
  auto model = find_model_by_id(model_id);
  if (!model) return talvo::err("Model not found");
  return download_entry(app, *model);
}

talvo::Status verify_checksum(const fs::path& path, const std::string& expected_sha256) {
  if (expected_sha256.empty()) return {};
  // A regular file only: a FIFO would hold the open, a device never end.
  auto opened = talvo::open_regular_stream(path);
  if (!opened.ok()) return talvo::err("Failed to open file: " + opened.error());
  const auto& file = opened->file;

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return talvo::err("Read error: could not start a SHA-256 digest");
  char buffer[8192];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof(buffer), file.get());
    if (got > 0) EVP_DigestUpdate(digest.get(), buffer, got);
    if (got < sizeof(buffer)) {
      if (std::ferror(file.get())) return talvo::err("Read error: " + talvo::errno_text(errno));
      break;
    }
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int sum_length = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &sum_length);
  std::string computed;
  for (unsigned int i = 0; i < sum_length; ++i) {
    static const char* digits = "0123456789abcdef";
    computed += digits[sum[i] >> 4];
    computed += digits[sum[i] & 0x0f];
  }

  auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  if (!same(computed, expected_sha256))
    return talvo::err("Checksum mismatch: expected " + expected_sha256 + ", got " + computed);
  return {};
}

// ---- deletion ------------------------------------------------------------------------------------

talvo::Result<std::string> delete_model(const std::string& model_id) {
  auto model = find_model_by_id(model_id);
  if (!model) return talvo::err("Model not found");
  TALVO_TRY(path, model_file(model->id, model->extension));
  TALVO_RETURN_IF_ERROR(ACTIVE_DOWNLOADS.claim_deletion(model_id));
  DeletionClaim claim{model_id};
  if (path && model_file_present(*path) && ::unlink(path->c_str()) != 0)
    return talvo::err("Failed to delete model: " + talvo::errno_text(errno));
  return "Deleted model " + model_id;
}

}  // namespace talvo_lib::llm::model_manager
