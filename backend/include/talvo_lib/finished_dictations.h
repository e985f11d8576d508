// Finished dictations that are not in the history yet. The main page writes the history: it adds
// a record when "hotkey-complete" reaches it. A page that is gone (its web process died, or it is
// loading again), a save that failed, or a quit before the page saved would lose the dictation, so
// every finished dictation is kept here, on disk, until a record with its id was saved, and the
// main page of this process or of a later one asks for the ones still unsaved. The page stays the
// history file's only writer.
//
//   FINISHED_DICTATIONS.keep(payload);         // the processing thread, before "hotkey-complete"
//   FINISHED_DICTATIONS.unsaved();             // the page at its start
//   FINISHED_DICTATIONS.saved(id);             // add_transcription wrote the record
//   FINISHED_DICTATIONS.forget({id});          // delete_transcription removes the record
//
// The file is "unsaved-dictations.json" in the application data folder (mode 0600): a JSON array
// of the payloads, oldest first, replaced whole on every change (written, flushed, renamed), read
// at the first use. A file that cannot be read or holds no list is logged and left out: it never
// ends the start, and the next change replaces it. When the file cannot be written the dictation
// stays in memory (logged as an ERROR), and file_state() says which ones only the process holds;
// every later write of the file holds them again, and write_again() tries one (a quit, a page's
// save), so a disk that was full and has space again keeps them after all.
//
// Safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <talvo/json.h>
#include <talvo/result.h>

namespace talvo_lib {

class FinishedDictations {
 public:
  // A page that never comes back must not grow the file without end: beyond this many unsaved
  // dictations the oldest is dropped (and logged), and as many saved ids are remembered.
  static constexpr std::size_t kMaxKept = 1000;
  // The largest file that is read.
  static constexpr std::uint64_t kMaxFileBytes = 256u << 20;

  using Locate = std::function<talvo::Result<std::filesystem::path>()>;
  // The file in the application data folder.
  FinishedDictations();
  // The file that `locate` names (asked at the first use); tests give their own.
  explicit FinishedDictations(Locate locate);

  // Called once when the dictation no longer needs anything else to survive the process: its
  // payload is in the file, or it left this list (saved, forgotten, or dropped beyond kMaxKept).
  // Runs on the thread of that change, with this list locked: it must not call back into it.
  using OnceSafe = std::function<void()>;

  // Keeps a "hotkey-complete" payload (an object with the text "id") until saved(id). True when
  // the file holds it; false when only the process does (the ERROR is logged).
  bool keep(const talvo::Json& payload, OnceSafe once_safe = {});
  // Writes the file again when a dictation is held only in memory (an earlier write failed); does
  // nothing otherwise. True when the file holds every kept dictation.
  bool write_again();
  // The kept payloads, oldest first, those of earlier processes included.
  std::vector<talvo::Json> unsaved() const;
  // A record with `id` was written to the history: its dictation is no longer kept.
  void saved(const std::string& id);
  // The records with `ids` leave the history (deleted, or the history cleared): their dictations are
  // no longer kept, and count as saved before. The file is written when it holds one of them, or
  // may hold one (its last write failed after a dictation was saved), so that no later start adds
  // them again. Error "Failed to write unsaved dictations file: " and the cause; nothing changed.
  talvo::Status forget(const std::vector<std::string>& ids);
  // True when a dictation kept here was saved already (or forgotten): a page that came back may
  // hear of it again (an event held for it) after an earlier page saved it.
  bool saved_before(const std::string& id) const;

  struct FileState {
    std::vector<std::string> memory_only;  // ids of the unsaved dictations that the file lacks, oldest first
    std::optional<std::string> error;      // why the last write failed; none after one that succeeded
  };
  FileState file_state() const;

 private:
  struct Kept {
    talvo::Json payload;
    bool on_disk = false;
    OnceSafe once_safe;  // called and cleared once on disk or gone
  };
  void load_once() const;
  void write_locked();
  void write_again_locked();
  void remember_saved_locked(const std::string& id);

  Locate locate_;
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable std::deque<Kept> unsaved_;
  std::deque<std::string> saved_ids_;
  std::optional<std::string> write_error_;
};

extern FinishedDictations FINISHED_DICTATIONS;

}  // namespace talvo_lib
