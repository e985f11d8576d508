// SIGTERM, SIGINT and SIGHUP ask for the quit on the main loop, once; a second one ends the process
// at once. Each case runs in a child process whose main loop watches the signals and whose quit
// handler, like a quit that waits for a dictation, does not end it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "../src/quit_signals.h"

using namespace std::chrono_literals;

namespace {

// The next line that the child wrote, or none within `limit`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// The signal that ended `child` within `limit`, or none while it runs (0 when it exited).
std::optional<int> ending_signal(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

[[noreturn]] void watch_in_child(int report) {
  auto say = [report](const std::string& line) { (void)!write(report, (line + "\n").data(), line.size() + 1); };
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  talvo_shell::QuitSignals signals([&](const char* name) { say(std::string("quit ") + name); });
  say("watching");
  g_main_loop_run(loop);
  _exit(0);
}

TEST(QuitSignals, TheFirstSignalAsksForTheQuitOnTheMainLoopASecondEndsTheProcessAtOnce) {
  const struct {
    int first, second;
    const char* asked;
  } cases[] = {
      {SIGTERM, SIGTERM, "quit SIGTERM"},
      {SIGINT, SIGHUP, "quit SIGINT"},
      {SIGHUP, SIGINT, "quit SIGHUP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      watch_in_child(report[1]);
    }
    close(report[1]);
    ASSERT_EQ(read_line(report[0], 10s), "watching");

    ASSERT_EQ(kill(child, c.first), 0);
    EXPECT_EQ(read_line(report[0], 10s), c.asked);
    EXPECT_EQ(ending_signal(child, 300ms), std::nullopt) << "the quit runs; the first signal does not end the process";

    ASSERT_EQ(kill(child, c.second), 0);
    EXPECT_EQ(ending_signal(child, 5s), c.second) << "the second signal ends the process by itself";
    EXPECT_EQ(read_line(report[0], 100ms), std::nullopt) << "the second signal asked for nothing";
    kill(child, SIGKILL);
    waitpid(child, nullptr, WNOHANG);
    close(report[0]);
  }
}

}  // namespace
