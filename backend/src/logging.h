// Structured logging to the daily log files of the "logs" folder, and the three log commands.
//
//   TALVO_INFO("Registered hotkey", talvo_lib::logging::field("hotkey", text));
//
// Every record is one whole line written at once, from any thread. Records below the filter
// level cost only the level check. Before init_logging (or after it failed) records are dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <talvo/result.h>

namespace talvo_lib::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// One named field, already rendered: texts quoted with backslash escapes (unless plain), numbers
// and truth values bare, an absent optional as None and a present one as Some(value).
struct Field {
  std::string name;
  std::string rendered;
};

std::string quote(std::string_view text);  // "…" with backslash escapes

template <class T>
Field field(std::string name, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return {std::move(name), value ? "true" : "false"};
  } else if constexpr (std::is_arithmetic_v<T>) {
    return {std::move(name), std::to_string(value)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::move(name), quote(std::string_view(value))};
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return {std::move(name), quote(value.string())};
  } else {  // std::optional<U>
    if (!value) return {std::move(name), "None"};
    return {std::move(name), "Some(" + field(std::string(), *value).rendered + ")"};
  }
}
// A text written unquoted.
inline Field plain(std::string name, std::string_view value) { return {std::move(name), std::string(value)}; }

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view file, int line, std::string_view message,
           std::initializer_list<Field> fields = {});

// ---- set-up and commands ----------------------------------------------------------------------

// The "logs" folder of the application data folder; created on every call.
talvo::Result<std::filesystem::path> get_log_dir();
// Installs process-wide logging (rolling daily files, filter from TALVO_LOG, default "info") and
// writes the start-up banner.
talvo::Status init_logging();

talvo::Result<std::string> read_recent_logs(std::optional<std::uint64_t> max_lines);
talvo::Status clear_logs();
talvo::Result<std::string> get_log_file_path();

}  // namespace talvo_lib::logging

// The source path is made relative to the back-end folder by the build (-fmacro-prefix-map).
// Each source file defines TALVO_LOG_TARGET before including this header, or gets "talvo_lib".
#ifndef TALVO_LOG_TARGET
#define TALVO_LOG_TARGET "talvo_lib"
#endif

#define TALVO_LOG(level, message, ...)                                                                      \
  do {                                                                                                       \
    if (::talvo_lib::logging::enabled(level))                                                                \
      ::talvo_lib::logging::write(level, TALVO_LOG_TARGET, __FILE__, __LINE__, message, {__VA_ARGS__});     \
  } while (0)
#define TALVO_TRACE(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Trace, message, __VA_ARGS__)
#define TALVO_DEBUG(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Debug, message, __VA_ARGS__)
#define TALVO_INFO(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Info, message, __VA_ARGS__)
#define TALVO_WARN(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Warn, message, __VA_ARGS__)
#define TALVO_ERROR(message, ...) TALVO_LOG(::talvo_lib::logging::Level::Error, message, __VA_ARGS__)
