/*
 * Installs one process-wide GLib structured log writer, which hands each record to the LogSink set
 * last. The writer copies the sink under a mutex, joins the GLIB_DOMAIN and MESSAGE fields into
 * one line and maps GLib's level onto LogLevel. Without a sink it falls back to GLib's default
 * writer.
 */
#include "glib_log.h"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "main_loop_guard.h"

namespace talvo_shell {
namespace {

constexpr const char* kTarget = "shell";

std::mutex g_sink_mutex;
LogSink g_sink;  // under g_sink_mutex

LogLevel level_of(GLogLevelFlags flags) {
  // Error and critical are tested first, so a record flagged with several levels takes the most
  // severe one.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

std::string_view text_of(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* text = static_cast<const char*>(field.value);
  // A negative length marks a NUL-terminated value.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput pass_to_sink(GLogLevelFlags flags, const GLogField* fields, gsize count);

GLogWriterOutput write_to_sink(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  // When the forwarding fails, the guard answers G_LOG_WRITER_UNHANDLED.
  return guard_entry_or<GLogWriterOutput>("the GLib log writer", G_LOG_WRITER_UNHANDLED,
                                          [&] { return pass_to_sink(flags, fields, count); });
}

GLogWriterOutput pass_to_sink(GLogLevelFlags flags, const GLogField* fields, gsize count) {
  LogSink sink;
  {
    // The sink is copied under the lock and called outside it, so a sink that calls route_glib_log
    // does not block on g_sink_mutex.
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (!sink) return g_log_writer_default(flags, fields, count, nullptr);
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = text_of(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = text_of(fields[i]);
  }
  std::string text = domain.empty() ? std::string(message) : std::string(domain) + ": " + std::string(message);
  sink(level_of(flags), kTarget, text);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log(LogSink sink) {
  {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
  }
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_writer_func(&write_to_sink, nullptr, nullptr); });
}

}  // namespace talvo_shell
