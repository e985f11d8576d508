#define TALVO_LOG_TARGET "talvo_lib::quit"
#include "talvo_lib/quit.h"

#include <exception>
#include <thread>

#include "talvo_lib/logging.h"

namespace talvo_lib {

using logging::field;

namespace {

// Takes no new dictation from now on, processes a held recording and cuts rewrites short. False
// when a quit had begun already.
bool finish_recorded_dictations(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app) {
  if (services.in_flight->closed()) return false;
  end_hotkey_hold_with(services, app);  // before the close: it starts that dictation's processing
  services.in_flight->close();
  if (services.stop_rewrites) services.stop_rewrites();
  // A disk that was full when a dictation finished may have room by now.
  if (services.finished) (void)services.finished->write_again();
  return true;
}

// Waits for the dictations under way (until `until`) and logs what could not be kept.
void wait_and_report_losses(const DictationServices& services, DictationsInFlight::Clock::time_point deadline,
                            DictationsInFlight::Until until) {
  for (const auto& unsettled : services.in_flight->wait(deadline, until)) {
    if (unsettled.recording_kept) {
      TALVO_WARN("Quit: a dictation was still being processed; its recording is kept for the next start",
                 field("released_at", rfc3339_utc(unsettled.released)));
    } else {
      TALVO_WARN("Quit: a dictation was still being processed and is lost",
                 field("released_at", rfc3339_utc(unsettled.released)));
    }
  }
  if (services.finished) {
    (void)services.finished->write_again();  // the last chance
    for (const std::string& id : services.finished->file_state().memory_only)
      TALVO_WARN("Quit: a finished dictation could not be kept on disk and is lost", field("id", id));
  }
}

}  // namespace

void quit_with(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
               std::chrono::milliseconds longest_wait) {
  const auto deadline = DictationsInFlight::Clock::now() + longest_wait;
  app->mark_quitting();
  if (!finish_recorded_dictations(services, app)) {
    TALVO_INFO("Quit requested again; the first one is under way");
    return;
  }
  TALVO_INFO("Quit requested: finishing the dictations under way");
  try {
    std::thread([services, app, deadline] {
      wait_and_report_losses(services, deadline, DictationsInFlight::Until::kEnded);
      TALVO_INFO("Quit: ending the event loop");
      app->exit(0);
    }).detach();
  } catch (const std::exception& e) {
    TALVO_ERROR("Quit: cannot wait for the dictations under way", field("error", std::string(e.what())));
    app->exit(0);
  }
}

void handle_quit_request(const std::shared_ptr<talvo_shell::AppHandle>& app) {
  quit_with(default_dictation_services(), app, kQuitWait);
}

void finish_without_display(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
                            std::chrono::milliseconds longest_wait) {
  const auto deadline = DictationsInFlight::Clock::now() + longest_wait;
  finish_recorded_dictations(services, app);
  wait_and_report_losses(services, deadline, DictationsInFlight::Until::kSettled);
}

void handle_display_lost(const std::shared_ptr<talvo_shell::AppHandle>& app) {
  finish_without_display(default_dictation_services(), app, kQuitWait);
}

}  // namespace talvo_lib
