// The wall between GLib's main loop and Talvo's code: a callback that throws, whatever kind of
// source calls it, is logged at ERROR with its name and the exception's text, answers its fallback,
// and the loop goes on to its next event.
#include <glib-object.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../src/main_loop_guard.h"

using talvo_shell::guard_entry;
using talvo_shell::guard_entry_or;
using talvo_shell::LogLevel;

namespace {

std::vector<std::pair<LogLevel, std::string>> g_lines;

TEST(MainLoopGuard, EveryKindOfSourceThatThrowsIsLoggedAndTheLoopGoesOn) {
  talvo_shell::set_guard_log([](LogLevel level, std::string_view, std::string_view message) {
    g_lines.emplace_back(level, std::string(message));
  });
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  gboolean timer_answer = G_SOURCE_CONTINUE;  // what the throwing timer answered GLib
  // A timer: it asks to be removed by its fallback, so it runs once.
  g_timeout_add(
      1,
      [](gpointer answer) -> gboolean {
        return *static_cast<gboolean*>(answer) = guard_entry_or<gboolean>("a timer", G_SOURCE_REMOVE, []() -> gboolean {
          throw std::runtime_error("the timer failed");
        });
      },
      &timer_answer);
  // An idle task, and a signal handler (GObject's "notify").
  g_idle_add([](gpointer) -> gboolean {
    guard_entry("an idle task", [] { throw std::logic_error("the idle task failed"); });
    return G_SOURCE_REMOVE;
  }, nullptr);
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_signal_connect(object, "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {
                     guard_entry("a signal handler", [] { throw 42; });
                   }),
                   nullptr);
  g_idle_add([](gpointer object) -> gboolean {
    GParamSpec* property = g_param_spec_ref_sink(g_param_spec_int("n", "n", "n", 0, 1, 0, G_PARAM_READWRITE));
    g_object_notify_by_pspec(G_OBJECT(object), property);
    g_param_spec_unref(property);
    return G_SOURCE_REMOVE;
  }, object);
  // Events after all of them: the loop is still running (or, failing that, gives up after 10 s).
  g_idle_add([](gpointer loop) -> gboolean {
    if (g_lines.size() < 3) return G_SOURCE_CONTINUE;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop);
  guint give_up = g_timeout_add_seconds(10, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_source_remove(give_up);
  g_object_unref(object);
  g_main_loop_unref(loop);

  EXPECT_EQ(timer_answer, G_SOURCE_REMOVE);
  std::sort(g_lines.begin(), g_lines.end());
  EXPECT_EQ(g_lines, (std::vector<std::pair<LogLevel, std::string>>{
                         {LogLevel::Error, "a signal handler ended with an exception: an exception that is not a std::exception"},
                         {LogLevel::Error, "a timer ended with an exception: the timer failed"},
                         {LogLevel::Error, "an idle task ended with an exception: the idle task failed"},
                     }));
}

TEST(MainLoopGuard, AWaitingCallerIsAnsweredWithTheExceptionsText) {
  auto failed = talvo_shell::guard_entry_status("a command", [] { throw std::runtime_error("no such window"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such window");
  EXPECT_TRUE(talvo_shell::guard_entry_status("a command", [] {}).ok());
  EXPECT_EQ(guard_entry_or<int>("a value", -1, [] { return 7; }), 7);
}

}  // namespace
