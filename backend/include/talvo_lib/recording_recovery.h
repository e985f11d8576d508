// At start, the recordings that an earlier run kept (kept_recordings.h) but could not turn into a
// kept result (it was quit at its bound, killed, or crashed during the transcription) become
// finished dictations: transcribed in the order they were spoken, with the current speech model and
// style, and kept (finished_dictations.h) with the time they were spoken, so that the main page adds
// them to the history. The user is elsewhere by now: nothing is copied or pasted. Each one is
// announced to the pages with "dictation-recovered" (its "hotkey-complete" payload) and logged with
// one INFO line.
//
//   start_recovering_kept_recordings(app);   // set-up: a detached thread of its own
//
// A recording that cannot be transcribed now (no speech model yet, one that fails its check) stays
// for a later start, and so do the ones after it; an unreadable one is renamed aside (an ERROR); one
// in which the model hears no speech is removed. A quit waits for the recording under way as for any
// dictation (its recording stays on disk until its result is kept) and stops the recovery there.
#pragma once

#include <memory>

#include <talvo_shell/app.h>

#include "talvo_lib/dictation.h"

namespace talvo_lib {

inline constexpr const char* kDictationRecoveredEvent = "dictation-recovered";

// Works through services.recordings' recordings of earlier runs with services' recogniser,
// rewriter, ids and finished dictations; returns when done. Any thread but the main one.
void recover_kept_recordings(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app);

// recover_kept_recordings with the default services, on a detached thread when there is any
// recording to recover (the folder is listed here). Main thread.
void start_recovering_kept_recordings(const std::shared_ptr<talvo_shell::AppHandle>& app);

}  // namespace talvo_lib
