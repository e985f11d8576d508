// Keeps finished dictations that the history has not saved yet, as JSON payloads with a text "id",
// and mirrors them to a JSON list file beside the history file. Each method below that reads or
// changes the list takes the mutex, and most read the file lazily on first use through load_once;
// each change rewrites the whole list. keep adds a payload and saved and forget remove them; each
// payload's once-safe callback runs at most once, when the payload reaches disk or leaves the
// list. At most kMaxKept payloads are kept, and recently saved ids are remembered for
// saved_before.
#define TALVO_LOG_TARGET "talvo_lib::finished_dictations"
#include "talvo_lib/finished_dictations.h"

#include <algorithm>
#include <utility>

#include "talvo_lib/logging.h"
#include "talvo_lib/storage.h"
#include "talvo_lib/transcriptions.h"

namespace talvo_lib {

namespace fs = std::filesystem;
using logging::field;

FinishedDictations FINISHED_DICTATIONS;

namespace {

void call_once_safe(FinishedDictations::OnceSafe& once_safe) {
  // Empties the callback before calling it, so a second call finds nothing to run.
  if (auto call = std::exchange(once_safe, {})) call();
}

std::string id_of(const talvo::Json& payload) {
  auto id = payload.find("id");
  return id != payload.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Beside the history, in the application data folder (created when missing).
talvo::Result<fs::path> file_in_data_folder() {
  TALVO_TRY(history, transcriptions::get_transcriptions_file_path());
  return history.parent_path() / "unsaved-dictations.json";
}

// The payloads of a file, oldest first; entries that are no payload (no text "id") are left out.
talvo::Result<std::vector<talvo::Json>> read_payloads(const fs::path& path) {
  std::error_code missing;
  // A missing file means no unsaved dictations; an error while checking its status counts as
  // missing too.
  if (!fs::exists(fs::symlink_status(path, missing))) return std::vector<talvo::Json>{};
  TALVO_TRY(bytes, storage::read_utf8_file(path, FinishedDictations::kMaxFileBytes));
  // Parsing without exceptions: malformed text yields a non-array and so the error below.
  talvo::Json list = talvo::Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return talvo::err("not a JSON list");
  std::vector<talvo::Json> payloads;
  for (auto& entry : list)
    if (entry.is_object() && !id_of(entry).empty()) payloads.push_back(std::move(entry));
  return payloads;
}

}  // namespace

FinishedDictations::FinishedDictations() : FinishedDictations(&file_in_data_folder) {}
FinishedDictations::FinishedDictations(Locate locate) : locate_(std::move(locate)) {}

void FinishedDictations::load_once() const {
  // Marked loaded first, so a failed read is not retried and its payloads are never read later in
  // this run.
  if (std::exchange(loaded_, true)) return;
  auto path = locate_();
  auto payloads = path ? read_payloads(*path) : talvo::Result<std::vector<talvo::Json>>(talvo::err(path.error()));
  if (!payloads) {
    TALVO_ERROR("Could not read the unsaved dictations of earlier runs; they are lost",
                field("error", payloads.error()));
    return;
  }
  // The first use comes before any dictation of this run; the newest kMaxKept stay.
  const std::size_t dropped = payloads->size() > kMaxKept ? payloads->size() - kMaxKept : 0;
  // Payloads from the file are already on disk and carry no callback.
  for (std::size_t i = dropped; i < payloads->size(); ++i) unsaved_.push_back({std::move((*payloads)[i]), true, {}});
  if (!unsaved_.empty()) TALVO_INFO("Unsaved dictations of earlier runs", field("count", unsaved_.size()));
}

void FinishedDictations::write_locked() {
  talvo::Json list = talvo::Json::array();
  for (const Kept& kept : unsaved_) list.push_back(kept.payload);
  auto path = locate_();
  talvo::Status written = path ? storage::replace_file(*path, list.dump()) : talvo::Status(talvo::err(path.error()));
  if (!written) {
    // On failure the on_disk flags stay as they were, so write_again can tell which payloads still
    // live only in memory.
    write_error_ = written.error();
    return;
  }
  write_error_.reset();
  // A successful write puts the whole list on disk, so every callback still pending runs here.
  for (Kept& kept : unsaved_) {
    kept.on_disk = true;
    call_once_safe(kept.once_safe);
  }
}

void FinishedDictations::write_again_locked() {
  // Nothing to write while every payload is on disk, even if the last write failed.
  if (std::all_of(unsaved_.begin(), unsaved_.end(), [](const Kept& k) { return k.on_disk; })) return;
  write_locked();
  if (!write_error_) TALVO_INFO("Finished dictations that only memory held are on disk now");
}

bool FinishedDictations::write_again() {
  std::lock_guard lock(mutex_);
  load_once();
  write_again_locked();
  return !write_error_;
}

bool FinishedDictations::keep(const talvo::Json& payload, OnceSafe once_safe) {
  std::lock_guard lock(mutex_);
  load_once();
  // Full: the oldest payload makes room and its callback runs as it leaves the list.
  if (unsaved_.size() >= kMaxKept) {
    TALVO_WARN("No page saved the finished dictations; the oldest is dropped from the history",
               field("id", id_of(unsaved_.front().payload)));
    call_once_safe(unsaved_.front().once_safe);
    unsaved_.pop_front();
  }
  unsaved_.push_back({payload, false, std::move(once_safe)});
  write_locked();
  if (write_error_) {
    TALVO_ERROR("Could not keep a finished dictation on disk; only this run holds it until the history has it",
                field("id", id_of(payload)), field("error", *write_error_));
  }
  // False means the payload is held only in memory; it stays in the list either way.
  return !write_error_;
}

std::vector<talvo::Json> FinishedDictations::unsaved() const {
  std::lock_guard lock(mutex_);
  load_once();
  std::vector<talvo::Json> payloads;
  for (const Kept& kept : unsaved_) payloads.push_back(kept.payload);
  return payloads;
}

void FinishedDictations::saved(const std::string& id) {
  std::lock_guard lock(mutex_);
  load_once();
  auto found = std::find_if(unsaved_.begin(), unsaved_.end(), [&](const Kept& k) { return id_of(k.payload) == id; });
  if (found == unsaved_.end()) {
    write_again_locked();  // the page could write: the disk may have room again
    return;
  }
  call_once_safe(found->once_safe);  // the history has it
  unsaved_.erase(found);
  remember_saved_locked(id);
  // Should this write fail, the file still names the dictation: the history skips an id it holds,
  // and forget() writes the file again when the record leaves the history.
  write_locked();
  if (write_error_) TALVO_WARN("Could not update the unsaved dictations on disk", field("error", *write_error_));
}

talvo::Status FinishedDictations::forget(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  load_once();
  std::deque<Kept> remaining;
  std::vector<std::string> dropped;
  std::vector<Kept*> leaving;
  for (Kept& kept : unsaved_) {
    std::string id = id_of(kept.payload);
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      dropped.push_back(std::move(id));
      leaving.push_back(&kept);
    } else {
      remaining.push_back(kept);
    }
  }
  // The file matches memory unless its last write failed; then it may still name a saved one.
  if (dropped.empty() && !write_error_) return {};
  std::swap(unsaved_, remaining);
  write_locked();
  if (write_error_) {
    // Swapping back restores the old list when the write fails, and no callback runs.
    std::swap(unsaved_, remaining);
    return talvo::err("Failed to write unsaved dictations file: " + *write_error_);
  }
  for (Kept* kept : leaving) call_once_safe(kept->once_safe);  // `remaining` holds the old list now
  for (const std::string& id : dropped) remember_saved_locked(id);
  return {};
}

void FinishedDictations::remember_saved_locked(const std::string& id) {
  // A bounded queue: at kMaxKept ids the oldest is forgotten.
  if (saved_ids_.size() == kMaxKept) saved_ids_.pop_front();
  saved_ids_.push_back(id);
}

bool FinishedDictations::saved_before(const std::string& id) const {
  std::lock_guard lock(mutex_);
  // Skips load_once: only ids saved during this run are known.
  return std::find(saved_ids_.begin(), saved_ids_.end(), id) != saved_ids_.end();
}

FinishedDictations::FileState FinishedDictations::file_state() const {
  std::lock_guard lock(mutex_);
  load_once();
  // The ids held only in memory, oldest first, with the last write error if any.
  FileState state{{}, write_error_};
  for (const Kept& kept : unsaved_)
    if (!kept.on_disk) state.memory_only.push_back(id_of(kept.payload));
  return state;
}

}  // namespace talvo_lib
