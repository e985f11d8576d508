// A window whose web process ended (it crashed, was killed, ran out of memory) would stay blank for
// good, and the main page, which keeps the history, would miss every later dictation. Its page is
// loaded again as at start instead, a few times a minute at most (page_reloads.h).
#include "gtk.app.h"

namespace talvo_shell::gtk {

namespace {

constexpr const char* kTarget = "talvo_shell";
constexpr const char* kPageGoneText =
    "This window's page stopped working several times within a minute, so Talvo does not load it again.\n\n"
    "Dictation still puts its text on the clipboard. Dictations made meanwhile are added to the history when Talvo "
    "starts again.";

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the application ended it";
  }
  return "unknown reason";
}

}  // namespace

void AppImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  guard_entry("the web process watcher", [&] {
    auto* self = static_cast<AppImpl*>(data);
    if (auto window = self->window_for_view(view)) self->recover_page(*window, termination_reason(reason));
  });
}

void AppImpl::recover_page(WindowImpl& window, const std::string& reason) {
  const std::string label = window.label();
  // Events sent from now on wait for the next page's listeners instead of going to a dead one.
  held_events_.page_loaded(label);
  const std::string ended = "The web process of window " + label + " ended (" + reason + ")";
  switch (page_reloads_.page_ended(label, PageReloads::Clock::now())) {
    case PageReloads::Outcome::LoadAgain:
      log(LogLevel::Error, kTarget, ended + "; loading its page again");
      webkit_web_view_load_uri(window.view(), start_page_uri(window.config()).c_str());
      break;
    case PageReloads::Outcome::ShowError:
      log(LogLevel::Error, kTarget,
          ended + " for the " + std::to_string(PageReloads::kMaxReloads + 1) +
              "th time within a minute; its page is not loaded again");
      webkit_web_view_load_plain_text(window.view(), kPageGoneText);
      break;
    case PageReloads::Outcome::Nothing:
      log(LogLevel::Error, kTarget, ended);
      break;
  }
}

}  // namespace talvo_shell::gtk
