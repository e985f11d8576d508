// Building and running the desktop shell (GTK 3 + WebKitGTK 4.1):
//
//   talvo_shell::Builder builder;
//   builder.plugin(talvo_shell::Plugin::Opener) ... .plugin(talvo_shell::Plugin::Process);
//   builder.setup(setup_app).on_window_event(handle_window_close_request).invoke_handler(dispatch);
//   int code = builder.run(std::move(context), argc, argv);
//
// `run` creates the configured windows, calls the set-up routine once the event loop is ready, and
// runs the loop on the calling thread (the main thread) until AppHandle::exit. The pages reach the
// invoke handler and the shell's own "plugin:NAME|COMMAND" commands through the bridge of
// shell/BRIDGE.md; only pages of the application's own origin (talvo://localhost) reach it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <talvo/json.h>
#include <talvo/result.h>
#include <talvo_shell/app.h>
#include <talvo_shell/config.h>
#include <talvo_shell/embedded.h>

namespace talvo_shell {

enum class LogLevel { Debug, Info, Warn, Error };
// Receives the shell's own log records (any thread).
using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// What the shell is started with: the configuration and the embedded pages and icon.
struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
};

enum class WindowEventKind { CloseRequested, Destroyed };
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // For a close request: keep the window (and its page) alive.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

struct MenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  WindowIcon icon;
  std::vector<MenuItem> menu;
  std::string tooltip;
  std::function<void(const std::shared_ptr<AppHandle>& app, const std::string& item_id)> on_menu_event;
  // Mouse events on the icon itself. The Ayatana tray hosts of Linux desktops open the menu on a
  // click and report no clicks, so on this platform it is kept but never called.
  std::function<void(const std::shared_ptr<AppHandle>& app, const TrayIconEvent& event)> on_icon_event;
};

// The running application as the set-up routine sees it. Every member: main thread.
class App : public AppHandle {
 public:
  virtual const AppContext& context() const = 0;
  // Makes this program the system's handler of the configured URL schemes (a desktop entry in the
  // user's applications folder, set as the default for "x-scheme-handler/SCHEME").
  virtual talvo::Status register_deep_link_schemes() = 0;
  // Receives each batch of URLs the system asks the application to open, as the JSON text of an
  // array of URL texts: the start's own URLs once set-up is done, and those of every later start.
  virtual void on_open_urls(std::function<void(const std::shared_ptr<AppHandle>& app, std::string_view payload)> handler) = 0;
  // Receives every later start of the program that carries no links (a user starting it again
  // from the desktop's launcher or a terminal while this instance runs).
  virtual void on_reopen(std::function<void(const std::shared_ptr<AppHandle>& app)> handler) = 0;
  // Receives every later start's request to quit (`--quit`); the handler ends the event loop with
  // AppHandle::exit when it is ready. Without one the loop ends at once.
  virtual void on_quit_request(std::function<void(const std::shared_ptr<AppHandle>& app)> handler) = 0;
  // Receives the loss of the connection to the display (the X server ended, as at the end of a
  // session), once, on the thread that met it; the event loop runs no more, and windows, pages,
  // clipboard and paste are out of reach. The handler may wait, for a bounded time; as soon as it
  // returns the process ends with status 1, without destructors that threads still at work could meet.
  virtual void on_display_lost(std::function<void(const std::shared_ptr<AppHandle>& app)> handler) = 0;
  virtual talvo::Status build_tray(TrayOptions options) = 0;
  // Clears the window's and its page's background so only what the page draws is visible.
  virtual talvo::Status make_window_transparent(const std::string& label) = 0;
};

// The shell's plugins; the pages' "plugin:NAME|COMMAND" calls reach only registered ones.
enum class Plugin { Opener, FileSystem, Dialog, Clipboard, GlobalShortcut, DeepLink, Updater, Process };

struct InvokeRequest {
  std::string command;
  talvo::Json args;          // an object
  std::string window_label;  // the window the call came from, as the shell knows it
};
// Answers one call; callable once, from any thread.
using InvokeResponder = std::function<void(talvo::Result<talvo::Json>)>;
// Main thread. Returns false, without answering, when no command has this name; the shell then
// answers "Command NAME not found".
using InvokeHandler =
    std::function<bool(const std::shared_ptr<AppHandle>& app, const InvokeRequest& request, InvokeResponder respond)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& plugin(Plugin plugin);
  Builder& setup(std::function<talvo::Status(const std::shared_ptr<App>& app)> routine);
  Builder& on_window_event(std::function<void(Window& window, WindowEvent& event)> handler);
  Builder& invoke_handler(InvokeHandler handler);
  // Also receives GLib's records (GTK's, WebKit's) under the target "shell", from the start of `run`.
  Builder& log_sink(LogSink sink);
  // Main thread; called once by `run` as soon as it knows that this start is the one that runs
  // (not a second start that only hands its links over), before the display is opened.
  Builder& on_start(std::function<void()> routine);
  // The longest the quit handler takes before it ends the event loop. A start that meets an
  // instance that quits waits that long, and a margin for the loop's end, before it gives up.
  Builder& quit_bound(std::chrono::milliseconds longest);

  // Main thread; once. Command line: "--automation" lets a WebDriver session drive the pages;
  // "talvo://..." arguments are deep links. When another instance of this user runs, hands it the
  // links and returns 0 at once; when that instance quits, waits for its end and runs in its place
  // (status 1 when it has not ended in time). SIGTERM, SIGINT and SIGHUP reach the quit handler, as
  // a later start's "--quit" does; a second one ends the process at once. A failed set-up ends with
  // "Failed to setup app: error encountered during setup hook: TEXT" on standard error and status 1.
  int run(AppContext context, int argc, char** argv);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "Alt+Space", "Ctrl+Shift+KeyK" -> shortcut (modifiers, and a key by its name or its code);
// the shell's own global-shortcut commands use it.
std::optional<Shortcut> parse_shortcut_text(std::string_view text);
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace talvo_shell
