// Finished dictations that are not in the history yet. The main page writes the history: it adds
// a record when "hotkey-complete" reaches it. A page that is gone (its web process died, or it is
// loading again) misses that event, so every finished dictation is kept here until a record with
// its id was saved, and the page that comes back asks for the ones still unsaved. The page stays
// the history file's only writer.
//
//   FINISHED_DICTATIONS.keep(payload);         // the processing thread, before "hotkey-complete"
//   FINISHED_DICTATIONS.unsaved();             // the page at its start
//   FINISHED_DICTATIONS.saved(id);             // add_transcription wrote the record
//
// Safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <talvo/json.h>

namespace talvo_lib {

class FinishedDictations {
 public:
  // A page that never comes back must not grow the process without end: beyond this many unsaved
  // dictations the oldest is dropped (and logged), and as many saved ids are remembered.
  static constexpr std::size_t kMaxKept = 1000;

  // Keeps a "hotkey-complete" payload (an object with the text "id") until saved(id).
  void keep(const talvo::Json& payload);
  // The kept payloads, oldest first.
  std::vector<talvo::Json> unsaved() const;
  // A record with `id` was written to the history: its dictation is no longer kept.
  void saved(const std::string& id);
  // True when a dictation kept here was saved already: a page that came back may hear of it again
  // (an event held for it) after an earlier page saved it.
  bool saved_before(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::deque<talvo::Json> unsaved_;
  std::deque<std::string> saved_ids_;
};

extern FinishedDictations FINISHED_DICTATIONS;

}  // namespace talvo_lib
