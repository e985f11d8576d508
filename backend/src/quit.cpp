#define TALVO_LOG_TARGET "talvo_lib::quit"
#include "talvo_lib/quit.h"

#include <exception>
#include <thread>

#include "talvo_lib/logging.h"

namespace talvo_lib {

using logging::field;

namespace {

// Logs what the quit could not finish, then ends the event loop.
void end_after_dictations(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
                          DictationsInFlight::Clock::time_point deadline) {
  for (const auto& released : services.in_flight->wait(deadline))
    TALVO_WARN("Quit: a dictation was still being processed and is lost", field("released_at", rfc3339_utc(released)));
  if (services.finished) {
    for (const std::string& id : services.finished->file_state().memory_only)
      TALVO_WARN("Quit: a finished dictation could not be kept on disk and is lost", field("id", id));
  }
  TALVO_INFO("Quit: ending the event loop");
  app->exit(0);
}

}  // namespace

void quit_with(const DictationServices& services, const std::shared_ptr<talvo_shell::AppHandle>& app,
               std::chrono::milliseconds longest_wait) {
  if (services.in_flight->closed()) {
    TALVO_INFO("Quit requested again; the first one is under way");
    return;
  }
  const auto deadline = DictationsInFlight::Clock::now() + longest_wait;
  TALVO_INFO("Quit requested: finishing the dictations under way");
  end_hotkey_hold_with(services, app);  // before the close: it starts that dictation's processing
  services.in_flight->close();
  if (services.stop_rewrites) services.stop_rewrites();
  try {
    std::thread([services, app, deadline] { end_after_dictations(services, app, deadline); }).detach();
  } catch (const std::exception& e) {
    TALVO_ERROR("Quit: cannot wait for the dictations under way", field("error", std::string(e.what())));
    app->exit(0);
  }
}

void handle_quit_request(const std::shared_ptr<talvo_shell::AppHandle>& app) {
  quit_with(default_dictation_services(), app, kQuitWait);
}

}  // namespace talvo_lib
