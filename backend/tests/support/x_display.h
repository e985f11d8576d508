// Displays for tests that need a different one than the test desktop's: a private Xvfb server
// (for example without the XTest extension), and DISPLAY set for the life of an object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace talvo_test {

// An Xvfb server of its own, started with `extra` arguments and stopped with the object.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::vector<std::string>& extra) {
    int number = 700 + getpid() % 200;
    // A server that is still starting has its lock file before its socket.
    while (std::filesystem::exists(socket_of(number)) || std::filesystem::exists(lock_of(number))) ++number;
    name_ = ":" + std::to_string(number);
    // -noreset: the server would otherwise reset when the probe below leaves, refusing the test's
    // own connection for a moment on a busy machine.
    std::vector<std::string> argv{"Xvfb", name_, "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ChildProcess>(argv);
    // Ready when it answers a client: the socket appears before the server accepts connections.
    const std::string probe = "xdpyinfo -display " + name_ + " >/dev/null 2>&1";
    ready_ = eventually([&] { return std::system(probe.c_str()) == 0; }, std::chrono::seconds(10));
  }

  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }

 private:
  static std::string socket_of(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
  static std::string lock_of(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  bool ready_ = false;
};

// Sets DISPLAY (or unsets it, for null) for the life of the object.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (display) setenv("DISPLAY", display, 1); else unsetenv("DISPLAY");
  }
  ~ScopedDisplay() {
    if (old_) setenv("DISPLAY", old_->c_str(), 1); else unsetenv("DISPLAY");
  }
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace talvo_test
