// GLib's log records reach the shell's log sink, under the target "shell", at matching levels.
#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <talvo_shell/shell.h>

#include "../src/glib_log.h"

namespace {

using talvo_shell::LogLevel;

struct Record {
  LogLevel level;
  std::string target;
  std::string message;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of records at once.
  bool operator==(const Record&) const = default;
};

// Guards g_records for both the append in keep and the swap in take_records.
std::mutex g_mutex;
std::vector<Record> g_records;

void keep(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_mutex);
  g_records.push_back({level, std::string(target), std::string(message)});
}

std::vector<Record> take_records() {
  std::lock_guard lock(g_mutex);
  // Hands back everything logged since the last call and leaves the list empty, so each check sees
  // only its own step's records.
  return std::exchange(g_records, {});
}

TEST(GlibLogRouting, EveryLevelReachesTheSinkWithItsDomain) {
  talvo_shell::route_glib_log(&keep);
  const struct {
    GLogLevelFlags flags;
    LogLevel level;
  } cases[] = {
      {G_LOG_LEVEL_CRITICAL, LogLevel::Error},
      {G_LOG_LEVEL_WARNING, LogLevel::Warn},
      {G_LOG_LEVEL_MESSAGE, LogLevel::Info},
      {G_LOG_LEVEL_INFO, LogLevel::Info},
      {G_LOG_LEVEL_DEBUG, LogLevel::Debug},
  };
  for (const auto& c : cases) {
    g_log("Gtk", c.flags, "widget %d is gone", 7);
    // The domain becomes a prefix, so "Gtk" with "widget %d is gone" and 7 gives "Gtk: widget 7 is
    // gone"; the target is "shell" whatever the domain.
    EXPECT_EQ(take_records(), (std::vector<Record>{{c.level, "shell", "Gtk: widget 7 is gone"}})) << c.flags;
  }
  // A null domain adds no prefix, and a structured record is routed too, prefixed with its
  // "WebKit" domain.
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  g_log_structured("WebKit", G_LOG_LEVEL_WARNING, "MESSAGE", "structured %s", "too");
  EXPECT_EQ(take_records(), (std::vector<Record>{{LogLevel::Warn, "shell", "no domain"},
                                                  {LogLevel::Warn, "shell", "WebKit: structured too"}}));
}

TEST(GlibLogRouting, ALaterSinkReplacesTheFirst) {
  std::vector<std::string> second;
  talvo_shell::route_glib_log([&second](LogLevel, std::string_view, std::string_view message) {
    second.emplace_back(message);
  });
  g_log("GLib", G_LOG_LEVEL_MESSAGE, "hello");
  // Putting keep back before `second` goes out of scope leaves no sink holding a reference to a
  // dead local.
  talvo_shell::route_glib_log(&keep);
  EXPECT_EQ(second, std::vector<std::string>{"GLib: hello"});
  EXPECT_TRUE(take_records().empty());
}

}  // namespace
