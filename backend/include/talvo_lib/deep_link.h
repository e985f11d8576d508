// Links of the "talvo" scheme that the system asks the application to open. An e-mail
// confirmation link goes to the pages whole (its fragment carries the session tokens); the log only
// ever sees a link without its fragment.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <talvo_shell/app.h>

namespace talvo_lib::deep_link {

inline constexpr std::string_view kEmailConfirmedPrefix = "talvo://email-confirmed";
inline constexpr const char* kEmailConfirmedEvent = "deep-link-email-confirmed";

// One report of the shell: `payload` is the JSON text of an array of URL texts. Only the first URL
// is handled; a payload that is not such an array, or an empty one, does nothing. Main thread.
void handle_opened_urls(const std::shared_ptr<talvo_shell::AppHandle>& app, std::string_view payload);

// Logs the URL without its fragment and, for an e-mail confirmation link, emits
// "deep-link-email-confirmed" with the whole URL. Never fails. Main thread.
void handle_deep_link(const std::shared_ptr<talvo_shell::AppHandle>& app, const std::string& url);

}  // namespace talvo_lib::deep_link
