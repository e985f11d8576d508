// The desktop shell as the back end sees it: windows, events to the pages, the global shortcut,
// the clipboard, and the main thread. The GTK/WebKit implementation lives in shell/src; tests use
// fakes of these interfaces, so the back end never touches GTK directly.
//
// Thread rules are written on each declaration. "Main thread" means the thread that runs the
// shell's event loop; "any thread" means the call is safe from every thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <talvo/json.h>
#include <talvo/result.h>

namespace talvo_shell {

// Modifier flags of a global shortcut.
enum Modifier : std::uint32_t {
  kAlt = 1u << 0,
  kControl = 1u << 1,
  kShift = 1u << 2,
  kSuper = 1u << 3,
};

// A global shortcut: a modifier set and one key, named by its W3C UI Events `code`
// ("KeyA".."KeyZ", "Space", "Enter", "Tab", "Escape", "Backspace").
struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string code;
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// A display in physical pixels.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;  // any thread

  // Window operations: any thread (the implementation hops to the main thread and waits, or runs
  // directly when already there). Errors carry the shell's text.
  virtual talvo::Status show() = 0;  // shows without asking for the keyboard focus
  virtual talvo::Status hide() = 0;
  virtual talvo::Status set_focus() = 0;
  virtual talvo::Status set_position(PhysicalPosition position) = 0;
  virtual talvo::Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual talvo::Result<std::optional<Monitor>> current_monitor() = 0;
  virtual talvo::Result<std::vector<Monitor>> available_monitors() = 0;

  // Queues `task` to the main thread and returns at once; an error when it cannot be queued.
  virtual talvo::Status run_on_main_thread(std::function<void()> task) = 0;
  // Runs `task` on the main thread and waits until it has run (at once when called there). An error
  // when it cannot be queued or it threw, and at once once the display is gone (the main loop runs
  // no more). Any thread.
  virtual talvo::Status run_on_main_thread_and_wait(std::function<void()> task) = 0;
};

class AppHandle;
using ShortcutHandler =
    std::function<void(const std::shared_ptr<AppHandle>& app, const Shortcut& shortcut, ShortcutState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Main thread. Registering a combination that another client holds fails with an error text.
  virtual talvo::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
  virtual talvo::Status unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

// The clipboard this process writes. Another program takes the text only when it asks for it
// (a window does so when it handles its paste key, which a busy program does late), so whoever
// pastes a text waits for that read before the clipboard may hold anything else.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Any thread.
  virtual talvo::Status write_text(const std::string& text) = 0;
  virtual talvo::Result<std::string> read_text() = 0;

  // How often other programs have read the text that this process holds, over all its writes
  // (not counting a clipboard manager that keeps a copy, nor read_text). Any thread.
  virtual std::uint64_t reads() = 0;

  enum class ReadWait { kRead, kTakenOver, kDisplayGone, kTimedOut };
  // Waits until reads() is above `count` (kRead), another program has taken the clipboard over
  // (kTakenOver: nothing of ours is left to read), the display is gone, or `deadline` passed.
  // Any thread but the main one, whose loop serves the reads.
  virtual ReadWait wait_for_read_after(std::uint64_t count, std::chrono::steady_clock::time_point deadline) = 0;
};

// The running application. Held as shared_ptr so that background threads keep their own clone.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // Sends `event` with `payload` to every window's page. Any thread; a failed send is ignored.
  virtual void emit(const std::string& event, const talvo::Json& payload) = 0;

  // The window with this label, or null. Any thread.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;

  virtual GlobalShortcuts& global_shortcuts() = 0;
  virtual Clipboard& clipboard() = 0;

  // Ends the event loop; the process exits with `code`. Any thread.
  virtual void exit(int code) = 0;

  // This process has begun to quit and ends with exit() later: from now on a later start hands it
  // no links but waits for its end and then runs itself. Main thread.
  virtual void mark_quitting() = 0;
};

}  // namespace talvo_shell
