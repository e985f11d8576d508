// Handles URLs the app was opened with. handle_opened_urls accepts only a non-empty JSON array of
// strings and passes its first element to handle_deep_link. That function logs the URL up to any
// "#" and emits email-confirmation links as an event.
#define TALVO_LOG_TARGET "talvo_lib::deep_link"
#include "talvo_lib/deep_link.h"

#include <talvo/json.h>

#include "talvo_lib/logging.h"

namespace talvo_lib::deep_link {

void handle_opened_urls(const std::shared_ptr<talvo_shell::AppHandle>& app, std::string_view payload) {
  talvo::Json urls = talvo::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!urls.is_array() || urls.empty()) return;
  for (const auto& url : urls)
    if (!url.is_string()) return;  // not a list of URLs
  // Any later URLs in the array are ignored.
  handle_deep_link(app, urls.front().get<std::string>());
}

void handle_deep_link(const std::shared_ptr<talvo_shell::AppHandle>& app, const std::string& url) {
  // Everything from the first "#" on may hold session tokens.
  TALVO_INFO("Deep link received", logging::field("url", std::string_view(url).substr(0, url.find('#'))));
  // The event is emitted only when the URL starts with the prefix and an app handle exists.
  if (url.compare(0, kEmailConfirmedPrefix.size(), kEmailConfirmedPrefix) == 0 && app) {
    app->emit(kEmailConfirmedEvent, talvo::Json(url));
  }
}

}  // namespace talvo_lib::deep_link
