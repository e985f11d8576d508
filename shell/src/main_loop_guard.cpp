#include "main_loop_guard.h"

#include <cstdio>
#include <mutex>

namespace talvo_shell {

namespace {

constexpr std::string_view kTarget = "talvo_shell";

std::mutex g_sink_mutex;
LogSink g_sink;  // under g_sink_mutex

}  // namespace

void set_guard_log(LogSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

talvo::Error report_escaped_exception(std::string_view entry, std::string_view what) noexcept {
  try {
    std::string text = std::string(entry) + " ended with an exception: " + std::string(what);
    LogSink sink;
    {
      std::lock_guard lock(g_sink_mutex);
      sink = g_sink;
    }
    try {
      if (sink) sink(LogLevel::Error, kTarget, text);
      else std::fprintf(stderr, "%s\n", text.c_str());
    } catch (...) {
      std::fprintf(stderr, "%s\n", text.c_str());  // the log itself failed: the line must not be lost
    }
    return talvo::err(std::string(what));
  } catch (...) {
    return talvo::Error{};  // no memory left even for the text
  }
}

talvo::Error report_escaped_exception(std::string_view entry) noexcept {
  return report_escaped_exception(entry, "an exception that is not a std::exception");
}

}  // namespace talvo_shell
