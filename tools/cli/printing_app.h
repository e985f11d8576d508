// The application as talvo-cli presents it to the commands: events are printed, one JSON object a
// line ({"event":NAME,"payload":PAYLOAD}); windows, the clipboard and global shortcuts belong to
// the desktop shell and answer that they are not available here.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include <talvo_shell/app.h>

namespace talvo_cli {

inline const std::string kNoShortcuts = "Global shortcuts are not available without the desktop shell";
inline const std::string kNoClipboard = "The clipboard is not available without the desktop shell";

class NoShortcuts : public talvo_shell::GlobalShortcuts {
 public:
  talvo::Status register_shortcut(const talvo_shell::Shortcut&, talvo_shell::ShortcutHandler) override {
    return talvo::err(kNoShortcuts);
  }
  talvo::Status unregister_shortcut(const talvo_shell::Shortcut&) override { return talvo::err(kNoShortcuts); }
  bool is_registered(const talvo_shell::Shortcut&) const override { return false; }
};

class NoClipboard : public talvo_shell::Clipboard {
 public:
  talvo::Status write_text(const std::string&) override { return talvo::err(kNoClipboard); }
  talvo::Result<std::string> read_text() override { return talvo::err(kNoClipboard); }
  std::uint64_t reads() override { return 0; }
  ReadWait wait_for_read_after(std::uint64_t, std::chrono::steady_clock::time_point) override {
    return ReadWait::kTakenOver;  // nothing of ours is on a clipboard
  }
};

// Any thread: events from background threads are printed whole, one at a time.
class PrintingApp : public talvo_shell::AppHandle {
 public:
  explicit PrintingApp(std::ostream& out) : out_(out) {}

  void emit(const std::string& event, const talvo::Json& payload) override {
    std::string line = talvo::Json{{"event", event}, {"payload", payload}}.dump(
        -1, ' ', false, talvo::Json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    out_ << line << std::endl;
  }
  std::shared_ptr<talvo_shell::Window> get_window(const std::string&) override { return nullptr; }
  talvo_shell::GlobalShortcuts& global_shortcuts() override { return shortcuts_; }
  talvo_shell::Clipboard& clipboard() override { return clipboard_; }
  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      out_.flush();
    }
    std::exit(code);
  }
  void mark_quitting() override {}  // no later start reaches this process

 private:
  std::ostream& out_;
  std::mutex mutex_;
  NoShortcuts shortcuts_;
  NoClipboard clipboard_;
};

}  // namespace talvo_cli
