// The back end's log of a test program, installed once into a temporary folder of its own at INFO
// (the data folders change per test; the folder stays while the log file is open, to the end of the
// process, and is removed then), and its text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/data_home.h"
#include "talvo_lib/logging.h"

namespace talvo_test {

inline std::filesystem::path captured_log_dir() {
  static const TemporaryFolder folder("talvo-test-log");
  static const bool installed = [] {
    auto filter = talvo_lib::logging::Filter::parse("info");
    auto done = talvo_lib::logging::install(folder.path(), *filter, [] { return std::chrono::system_clock::now(); });
    EXPECT_TRUE(done.ok()) << done.error();
    return done.ok();
  }();
  (void)installed;
  return folder.path();
}

// Everything logged since captured_log_dir() was first called.
inline std::string captured_log() {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(captured_log_dir())) text += read_file(entry.path());
  return text;
}

// The first line of `log` that holds `text`; empty when none does.
inline std::string line_with(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return {};
  const std::size_t start = log.rfind('\n', at);
  const std::size_t first = start == std::string::npos ? 0 : start + 1;
  return log.substr(first, log.find('\n', at) - first);
}

}  // namespace talvo_test
