// A quit (the tray's "Quit", `talvo --quit` through the running instance, and SIGTERM, SIGINT or
// SIGHUP) finishes what was recorded before the process ends: no new press is taken, a recording
// whose hotkey is still held is processed as its release would be, running transcriptions end,
// running rewrites are cut short (the raw text is kept with a formatWarning, as when a rewrite
// fails), and each result is kept in the unsaved dictations' file (finished_dictations.h), which the
// main page of the next start adds to the history; a dictation being pasted ends once its window
// has read the text (paste_delivery.h), which needs the event loop. Then the event loop ends. The
// wait is bounded (kQuitWait): a dictation not kept by then is logged as a WARN; its recording, when
// it could be written (kept_recordings.h), is transcribed by the next start, otherwise it is lost.
// Finished dictations that only memory holds (their file could not be written) are written again
// when the quit begins and at its end; what still fails then is lost, with a WARN. From its start
// later starts wait for the process to end.
//
// A display that goes away (the end of a session) ends Talvo after the same finish, also bounded
// by kQuitWait, but waits only until each dictation is kept: the clipboard and the paste are gone.
//
//   app->on_quit_request(&handle_quit_request);   // set-up; the tray's "Quit" calls it too
//   app->on_display_lost(&handle_display_lost);
#pragma once

#include <chrono>
#include <memory>

#include <talvo_shell/app.h>

#include "talvo_lib/dictation.h"

namespace talvo_lib {

// The longest a quit waits for the dictations under way; the event loop's end comes on top.
inline constexpr std::chrono::seconds kQuitWait{14};

// Main thread; returns at once: another thread waits and then ends the event loop. A request while
// a quit is under way changes nothing.
void handle_quit_request(const std::shared_ptr<talvo_shell::AppHandle>& app);

// handle_quit_request with the given services (their in_flight, finished and stop_rewrites) and
// the longest wait.
void quit_with(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
               std::chrono::milliseconds longest_wait);

// The thread that met the lost display; returns once every dictation under way is kept or failed,
// or after kQuitWait; the shell then ends the process.
void handle_display_lost(const std::shared_ptr<talvo_shell::AppHandle>& app);

// handle_display_lost with the given services and the longest wait.
void finish_without_display(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
                            std::chrono::milliseconds longest_wait);

}  // namespace talvo_lib
