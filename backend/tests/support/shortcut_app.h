// An application handle for tests of the global shortcut and the events: shortcuts are kept in a
// table (registration can be made to fail), events are recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <talvo_shell/app.h>

namespace talvo_test {

class TableShortcuts : public talvo_shell::GlobalShortcuts {
 public:
  std::optional<std::string> refuse_with;  // when set, register_shortcut fails with this text,
  int refusals = -1;                       // this many times (every time while negative)

  // Like the desktop's: a combination that is registered already cannot be registered again.
  talvo::Status register_shortcut(const talvo_shell::Shortcut& shortcut, talvo_shell::ShortcutHandler handler) override {
    calls.push_back("register " + describe(shortcut));
    if (is_registered(shortcut)) return talvo::err("Shortcut " + describe(shortcut) + " is already registered");
    if (refuse_with && refusals != 0) {
      if (refusals > 0) --refusals;
      return talvo::err(*refuse_with);
    }
    handlers_[key(shortcut)] = std::move(handler);
    return {};
  }
  talvo::Status unregister_shortcut(const talvo_shell::Shortcut& shortcut) override {
    calls.push_back("unregister " + describe(shortcut));
    if (handlers_.erase(key(shortcut)) == 0) return talvo::err("shortcut not registered");
    return {};
  }
  bool is_registered(const talvo_shell::Shortcut& shortcut) const override {
    return handlers_.count(key(shortcut)) != 0;
  }

  std::size_t registered_count() const { return handlers_.size(); }
  const talvo_shell::ShortcutHandler* handler_for(const talvo_shell::Shortcut& shortcut) const {
    auto found = handlers_.find(key(shortcut));
    return found == handlers_.end() ? nullptr : &found->second;
  }

  static std::string describe(const talvo_shell::Shortcut& shortcut) {
    return std::to_string(shortcut.modifiers) + ":" + shortcut.code;
  }

  std::vector<std::string> calls;

 private:
  static std::tuple<std::uint32_t, std::string> key(const talvo_shell::Shortcut& shortcut) {
    return {shortcut.modifiers, shortcut.code};
  }
  std::map<std::tuple<std::uint32_t, std::string>, talvo_shell::ShortcutHandler> handlers_;
};

class RecordingApp : public talvo_shell::AppHandle {
 public:
  void emit(const std::string& event, const talvo::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::shared_ptr<talvo_shell::Window> get_window(const std::string&) override { return nullptr; }
  talvo_shell::GlobalShortcuts& global_shortcuts() override { return shortcuts; }
  talvo_shell::Clipboard& clipboard() override { throw std::logic_error("no clipboard in this test"); }
  void exit(int) override {}
  void mark_quitting() override {}

  std::vector<std::pair<std::string, talvo::Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  TableShortcuts shortcuts;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, talvo::Json>> events_;
};

}  // namespace talvo_test
