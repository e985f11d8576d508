// The one wall between GLib's main loop and Talvo's code. GLib and GTK are C: an exception thrown
// inside a callback that they call (a signal handler, a timer, an idle task, an asynchronous read's
// completion, a log writer) cannot pass through them and ends the process through std::terminate.
// Every such entry therefore runs its body through one of these:
//
//   g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, gint why, gpointer data) {
//                      guard_entry("the web process watcher", [&] { static_cast<AppImpl*>(data)->...(v, why); });
//                    }), app);
//   return guard_entry_or<gboolean>("the window close request handler", TRUE, [&] { ...; return FALSE; });
//
// An exception stops at the guard: it is logged at ERROR with the entry's name and the exception's
// text, the entry answers its fallback (or the caller answers the returned error, where someone
// waits for an answer), and the loop carries on with the next event.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <talvo/result.h>
#include <talvo_shell/shell.h>

namespace talvo_shell {

// Where the guards report: the shell's log sink, set by Builder::run before the loop first runs;
// without one, standard error. Any thread.
void set_guard_log(LogSink sink);
// Logs "<entry> ended with an exception: <what>" at ERROR and answers `what` as the error. Never throws.
talvo::Error report_escaped_exception(std::string_view entry, std::string_view what) noexcept;
talvo::Error report_escaped_exception(std::string_view entry) noexcept;  // inside a catch of anything else

// Runs `body()` (which returns nothing); an exception it threw is answered as an error with its
// text, for an entry whose caller waits for an answer.
template <class Body>
talvo::Status guard_entry_status(std::string_view entry, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return {};
  } catch (const std::exception& exception) {
    return report_escaped_exception(entry, exception.what());
  } catch (...) {
    return report_escaped_exception(entry);
  }
}

// Runs `body()` (which returns nothing) where nobody waits for an answer.
template <class Body>
void guard_entry(std::string_view entry, Body&& body) noexcept {
  (void)guard_entry_status(entry, std::forward<Body>(body));
}

// Runs `body()` and answers its value, or `fallback` when it threw.
template <class T, class Body>
T guard_entry_or(std::string_view entry, T fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& exception) {
    report_escaped_exception(entry, exception.what());
  } catch (...) {
    report_escaped_exception(entry);
  }
  return fallback;
}

}  // namespace talvo_shell
