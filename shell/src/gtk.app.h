// The GTK/WebKit application behind talvo_shell::App: windows with their web views, the main
// thread's task queue, and what the bridge, tray and shortcut files share.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <talvo_shell/shell.h>

#include "held_events.h"
#include "main_loop_guard.h"
#include "page_reloads.h"

namespace talvo_shell::gtk {

class AppImpl;
class Tray;
class X11GlobalShortcuts;
class SingleInstance;

// The address a window's page is loaded from at start.
std::string start_page_uri(const WindowConfig& config);
// Runs `task` on the main thread: at once when already there, else queued to the main loop.
void post_to_main(std::function<void()> task);
bool on_main_thread();
// Runs `task` on the main thread and waits for it (directly when already there). Once the display
// is gone the main loop runs no more: a wait then ends at once, with an error where T can hold one
// (else an empty T).
template <class T>
T run_on_main(const std::function<T()>& task);

// What waits for the main thread waits on: its answer, or the display's loss.
struct MainThreadWaits {
  std::mutex mutex;
  std::condition_variable changed;
  bool display_gone = false;  // guarded by mutex
};
MainThreadWaits& main_thread_waits();
// With `display_gone`, ends every wait for the main thread, now and later (until a new application
// is made, whose main loop has not met a lost display). Any thread.
void end_main_thread_waits(bool display_gone);
inline constexpr const char* kDisplayGone = "The display is gone";

class WindowImpl : public Window {
 public:
  WindowImpl(AppImpl& app, const WindowConfig& config, GtkWidget* window, WebKitWebView* view)
      : app_(app), config_(config), window_(window), view_(view) {}

  std::string label() const override { return config_.label; }
  talvo::Status show() override;
  talvo::Status hide() override;
  talvo::Status set_focus() override;
  talvo::Status set_position(PhysicalPosition position) override;
  talvo::Result<std::optional<Monitor>> primary_monitor() override;
  talvo::Result<std::optional<Monitor>> current_monitor() override;
  talvo::Result<std::vector<Monitor>> available_monitors() override;
  talvo::Status run_on_main_thread(std::function<void()> task) override;
  talvo::Status run_on_main_thread_and_wait(std::function<void()> task) override;

  // Main thread.
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const WindowConfig& config() const { return config_; }
  void forget_widgets() { window_ = nullptr; view_ = nullptr; }

 private:
  AppImpl& app_;
  WindowConfig config_;
  GtkWidget* window_;
  WebKitWebView* view_;
};

class AppImpl : public App {
 public:
  AppImpl(AppContext context, LogSink log, std::set<Plugin> plugins, bool automation);
  ~AppImpl() override;

  // ---- AppHandle ----
  void emit(const std::string& event, const talvo::Json& payload) override;
  std::shared_ptr<Window> get_window(const std::string& label) override;
  GlobalShortcuts& global_shortcuts() override;
  Clipboard& clipboard() override;
  void exit(int code) override;  // also marks the instance as quitting
  void mark_quitting() override;

  // ---- App ----
  const AppContext& context() const override { return context_; }
  talvo::Status register_deep_link_schemes() override;
  void on_open_urls(std::function<void(const std::shared_ptr<AppHandle>&, std::string_view)> handler) override;
  void on_reopen(std::function<void(const std::shared_ptr<AppHandle>&)> handler) override;
  void on_quit_request(std::function<void(const std::shared_ptr<AppHandle>&)> handler) override;
  void on_display_lost(std::function<void(const std::shared_ptr<AppHandle>&)> handler) override;
  talvo::Status build_tray(TrayOptions options) override;
  talvo::Status make_window_transparent(const std::string& label) override;

  // ---- shell internals (main thread unless noted) ----
  void set_window_event_handler(std::function<void(Window&, WindowEvent&)> handler) {
    window_event_handler_ = std::move(handler);
  }
  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  // Creates every configured window, in order.
  talvo::Status create_windows();
  // Hands URLs to the open-URLs handler (held back until set-up installed it). Main thread.
  void open_urls(const std::vector<std::string>& urls);
  // A later start without links, with its startup notification id (may be empty): hands it to the
  // reopen handler (ignored before set-up installed it). Main thread.
  void reopen(const std::string& startup_id);
  // A later start asked to quit: the quit handler, or exit(0) without one. Main thread.
  void quit_requested();
  // The connection to the display broke (watch_display_loss): events go nowhere and the clipboard
  // answers an error from now on, the handler of on_display_lost runs. Returns when the process may
  // end. The thread that met it.
  void display_lost();
  int run_loop();  // until exit(); returns the code
  void log(LogLevel level, std::string_view target, const std::string& message) const;  // any thread
  bool has_plugin(Plugin plugin) const { return plugins_.count(plugin) != 0; }
  std::shared_ptr<WindowImpl> window_for_view(WebKitWebView* view);
  // The process's own command line without its links, for a restart.
  void set_command_line(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  const std::vector<std::string>& command_line() const { return arguments_; }
  void set_single_instance(std::unique_ptr<SingleInstance> instance);
  void release_single_instance();
  const std::string& bridge_token() const { return bridge_token_; }
  // OpenGL renders on the processor (set when the windows are created); the bridge tells the pages,
  // which then leave out their costliest effects. Any thread after create_windows().
  bool software_rendering() const { return software_rendering_; }
  // The system's OpenGL renderer (gl_renderer.h), probed on first use; main thread.
  static const std::optional<std::string>& gl_renderer();
  const InvokeHandler& invoke_handler() const { return invoke_handler_; }
  std::uint64_t next_listener_id() { return ++listener_ids_; }
  // The window's page registered a listener for `event`: hands it the events kept for that name.
  void page_listens(const std::string& window_label, const std::string& event);
  Tray* tray() const { return tray_.get(); }

 private:
  WebKitWebContext* new_web_context() const;
  talvo::Result<std::shared_ptr<WindowImpl>> create_window(const WindowConfig& config);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean close_requested(GtkWidget* widget, gpointer self);
  static void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void answer_page_request(WebKitURISchemeRequest* request);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self);
  // gtk.page_recovery.cpp: a window whose web process ended gets its page again, or an error text.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  void recover_page(WindowImpl& window, const std::string& reason);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);

  AppContext context_;
  LogSink log_;
  std::set<Plugin> plugins_;
  bool automation_;
  std::string bridge_token_;
  bool software_rendering_ = false;
  WebKitWebContext* web_context_ = nullptr;
  mutable std::mutex windows_mutex_;  // guards windows_ (read from any thread)
  std::map<std::string, std::shared_ptr<WindowImpl>> windows_;
  std::vector<std::string> window_order_;
  std::function<void(Window&, WindowEvent&)> window_event_handler_;
  InvokeHandler invoke_handler_;
  std::function<void(const std::shared_ptr<AppHandle>&, std::string_view)> open_urls_handler_;
  std::vector<std::vector<std::string>> pending_urls_;
  std::function<void(const std::shared_ptr<AppHandle>&)> reopen_handler_;
  std::function<void(const std::shared_ptr<AppHandle>&)> quit_handler_;
  std::function<void(const std::shared_ptr<AppHandle>&)> display_lost_handler_;
  std::atomic<bool> display_gone_{false};
  std::unique_ptr<X11GlobalShortcuts> shortcuts_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::vector<std::string> arguments_;
  std::atomic<std::uint64_t> listener_ids_{0};
  HeldEvents held_events_;  // main thread
  PageReloads page_reloads_;  // main thread
  int exit_code_ = 0;
  GMainLoop* loop_ = nullptr;
};

// ---- bridge (gtk.bridge.cpp) ----
// Installs the page script and the message handler into a new window's web view.
void install_bridge(AppImpl& app, WebKitUserContentManager* manager, const std::string& window_label);
// Runs a script in every window's page; main thread.
void deliver_event(AppImpl& app, WebKitWebView* view, const std::string& event, const talvo::Json& payload);

// ---- clipboard (gtk.clipboard.cpp) ----
// Answers an error at once while `display_gone` holds, and ends the waits for reads then.
std::unique_ptr<Clipboard> make_gtk_clipboard(const std::atomic<bool>& display_gone);

// ---- tray (gtk.tray.cpp) ----
talvo::Result<std::unique_ptr<Tray>> make_tray(AppImpl& app, TrayOptions options);

// ---- link interception and the opener (gtk.opener.cpp) ----
talvo::Status open_with_system(const AppConfig& config, const std::string& url);
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer app);

// ---- the display's loss (x11.display_loss.cpp) ----
// Takes over Xlib's handler of a broken display connection, whose default (and GDK's) calls exit()
// under threads that still use process-wide objects: app.display_lost() runs on the thread that met
// the loss, then the process ends with _exit(1). Main thread, once the display is open.
void watch_display_loss(const std::shared_ptr<AppImpl>& app);

// ---- startup notification (x11.startup_notification.cpp) ----
// Runs `body` (which shows a window) as the start with this startup notification id, then ends
// that start's notification; without an id, or off X11, just runs it. Main thread.
void with_startup_notification(const std::string& startup_id, const std::function<void()>& body);

// ---- the pages' alert, confirm and prompt (gtk.script_dialogs.cpp) ----
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer unused);

// ---- template body ----
template <class T>
T run_on_main(const std::function<T()>& task) {
  if (on_main_thread()) return task();
  // Shared with the queued task: a caller that stopped waiting (the display is gone) leaves it
  // something to write to.
  auto answer = std::make_shared<std::optional<T>>();
  MainThreadWaits& waits = main_thread_waits();
  post_to_main([answer, task, &waits] {
    // The caller waits for an answer: a task that failed answers its error (or an empty value).
    std::optional<T> value;
    auto ran = guard_entry_status("a call run on the main thread", [&] { value.emplace(task()); });
    if (!value) {
      if constexpr (std::is_constructible_v<T, talvo::Error>) value.emplace(std::move(ran).take_error());
      else value.emplace();
    }
    {
      std::lock_guard lock(waits.mutex);
      answer->emplace(std::move(*value));
    }
    waits.changed.notify_all();
  });
  std::unique_lock lock(waits.mutex);
  waits.changed.wait(lock, [&] { return answer->has_value() || waits.display_gone; });
  if (answer->has_value()) return std::move(**answer);
  if constexpr (std::is_constructible_v<T, talvo::Error>) return T(talvo::err(kDisplayGone));
  else return T{};
}

}  // namespace talvo_shell::gtk
