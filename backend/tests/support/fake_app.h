// Test doubles of the shell's interfaces (talvo_shell/app.h): windows that record what was done to
// them, a clipboard, and an application handle that records every event it is asked to send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <talvo_shell/app.h>

namespace talvo_test {

using talvo_shell::Monitor;

class FakeWindow : public talvo_shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // What the displays answer; an error text makes that query fail.
  std::optional<std::string> primary_error, current_error, all_error;
  std::optional<Monitor> primary, current;
  std::vector<Monitor> all;
  std::optional<std::string> show_error, position_error, queue_error;

  std::string label() const override { return label_; }
  talvo::Status show() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("show");
    if (show_error) return talvo::err(*show_error);
    return {};
  }
  talvo::Status hide() override { return {}; }
  talvo::Status set_focus() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("focus");
    return {};
  }
  talvo::Status set_position(talvo_shell::PhysicalPosition position) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("position " + std::to_string(position.x) + "," + std::to_string(position.y));
    if (position_error) return talvo::err(*position_error);
    return {};
  }
  talvo::Result<std::optional<Monitor>> primary_monitor() override {
    if (primary_error) return talvo::err(*primary_error);
    return primary;
  }
  talvo::Result<std::optional<Monitor>> current_monitor() override {
    if (current_error) return talvo::err(*current_error);
    return current;
  }
  talvo::Result<std::vector<Monitor>> available_monitors() override {
    if (all_error) return talvo::err(*all_error);
    return all;
  }
  // Tasks are kept until the test runs them, as the main loop would later.
  talvo::Status run_on_main_thread(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (queue_error) return talvo::err(*queue_error);
    queued_.push_back(std::move(task));
    return {};
  }
  // Runs the task at once on the calling thread, holding main_thread(): a test that holds it too
  // while it calls a handler has the two come one at a time, as on the real main thread.
  talvo::Status run_on_main_thread_and_wait(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      if (queue_error) return talvo::err(*queue_error);
    }
    std::lock_guard on_main(main_thread_);
    task();
    return {};
  }
  std::recursive_mutex& main_thread() { return main_thread_; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t queued_tasks() const {
    std::lock_guard lock(mutex_);
    return queued_.size();
  }
  void run_queued_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(queued_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> queued_;
  std::recursive_mutex main_thread_;
};

// A clipboard whose text other programs read through serve_read(), as a window does when it
// pastes.
class FakeClipboard : public talvo_shell::Clipboard {
 public:
  std::optional<std::string> write_error;
  talvo::Status write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (write_error) return talvo::err(*write_error);
    text_ = text;
    return {};
  }
  // Another program reads the text (none when there is none).
  std::optional<std::string> serve_read() {
    std::optional<std::string> text;
    {
      std::lock_guard lock(mutex_);
      ++reads_;
      text = text_;
    }
    read_.notify_all();
    return text;
  }
  std::uint64_t reads() override {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  ReadWait wait_for_read_after(std::uint64_t count, std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    return read_.wait_until(lock, deadline, [&] { return reads_ > count; }) ? ReadWait::kRead : ReadWait::kTimedOut;
  }
  talvo::Result<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    if (!text_) return talvo::err("The clipboard is empty");
    return *text_;
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable read_;
  std::optional<std::string> text_;
  std::uint64_t reads_ = 0;
};

class FakeShortcuts : public talvo_shell::GlobalShortcuts {
 public:
  std::optional<std::string> refuse_with;  // when set, every registration fails with this text

  talvo::Status register_shortcut(const talvo_shell::Shortcut&, talvo_shell::ShortcutHandler) override {
    if (refuse_with) return talvo::err(*refuse_with);
    return {};
  }
  talvo::Status unregister_shortcut(const talvo_shell::Shortcut&) override { return {}; }
  bool is_registered(const talvo_shell::Shortcut&) const override { return false; }
};

struct SentEvent {
  std::string name;
  talvo::Json payload;
};

class FakeApp : public talvo_shell::AppHandle {
 public:
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto window = std::make_shared<FakeWindow>(label);
    std::lock_guard lock(mutex_);
    windows_[label] = window;
    return window;
  }

  void emit(const std::string& event, const talvo::Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, payload});
    }
    changed_.notify_all();
  }
  std::shared_ptr<talvo_shell::Window> get_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }
  talvo_shell::GlobalShortcuts& global_shortcuts() override { return shortcuts_; }
  talvo_shell::Clipboard& clipboard() override { return clipboard_; }
  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
    }
    changed_.notify_all();
  }
  void mark_quitting() override { quitting_ = true; }
  bool quitting() const { return quitting_; }
  // The code that exit() was asked for within `timeout`, or none.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
    return exit_code_;
  }

  FakeClipboard& fake_clipboard() { return clipboard_; }
  FakeShortcuts& fake_shortcuts() { return shortcuts_; }

  std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The names of the events sent so far, "audio-level" left out.
  std::vector<std::string> event_names_without_levels() const {
    std::vector<std::string> names;
    for (const auto& event : events())
      if (event.name != "audio-level") names.push_back(event.name);
    return names;
  }
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& event : events()) n += event.name == name;
    return n;
  }
  // Waits for the end of a dictation: the first "hotkey-complete" or "hotkey-error" sent after
  // "hotkey-processing".
  std::optional<SentEvent> wait_for_outcome(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<SentEvent> outcome;
    changed_.wait_for(lock, timeout, [&] {
      bool processing = false;
      for (const auto& event : events_) {
        processing = processing || event.name == "hotkey-processing";
        if (processing && (event.name == "hotkey-complete" || event.name == "hotkey-error")) {
          outcome = event;
          return true;
        }
      }
      return false;
    });
    return outcome;
  }
  // Waits until an event named `name` has been sent `times` times; answers the last of them.
  std::optional<SentEvent> wait_for(const std::string& name, std::chrono::milliseconds timeout, std::size_t times = 1) {
    std::unique_lock lock(mutex_);
    std::optional<SentEvent> last;
    changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_)
        if (event.name == name && ++seen == times) last = event;
      return last.has_value();
    });
    return last;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
  std::optional<int> exit_code_;
  std::atomic<bool> quitting_{false};
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  FakeShortcuts shortcuts_;
  FakeClipboard clipboard_;
};

}  // namespace talvo_test
