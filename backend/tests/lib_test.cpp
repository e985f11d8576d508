// Start-up's set-up routine and the shell handlers of lib.cpp, against a fake shell: the stored
// hotkey and its registration, the tray, the overlay's transparency, deep-link intake, and the tray
// and window handlers. No display needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "talvo_lib/lib.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/settings.h"
#include "talvo_lib/storage.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvo::Json;
using talvo_shell::Shortcut;

namespace {

// A window that records each call by name in `calls`. fail_show makes show report an error after
// it is recorded, so a test can see whether the caller goes on to focus anyway.
struct FakeWindow : talvo_shell::Window {
  explicit FakeWindow(std::string name) : name(std::move(name)) {}
  std::string label() const override { return name; }
  talvo::Status show() override { return record("show"); }
  talvo::Status hide() override { return record("hide"); }
  talvo::Status set_focus() override { return record("focus"); }
  talvo::Status set_position(talvo_shell::PhysicalPosition) override { return record("move"); }
  talvo::Result<std::optional<talvo_shell::Monitor>> primary_monitor() override { return std::optional<talvo_shell::Monitor>(); }
  talvo::Result<std::optional<talvo_shell::Monitor>> current_monitor() override { return std::optional<talvo_shell::Monitor>(); }
  talvo::Result<std::vector<talvo_shell::Monitor>> available_monitors() override { return std::vector<talvo_shell::Monitor>(); }
  // Runs the task at once on the calling thread, so whatever a handler does to a window is visible
  // as soon as the handler returns.
  talvo::Status run_on_main_thread(std::function<void()> task) override {
    task();
    return {};
  }
  talvo::Status run_on_main_thread_and_wait(std::function<void()> task) override { return run_on_main_thread(std::move(task)); }
  talvo::Status record(const std::string& call) {
    calls.push_back(call);
    if (fail_show && call == "show") return talvo::err("cannot show");
    return {};
  }
  std::string name;
  std::vector<std::string> calls;
  bool fail_show = false;
};

// Keeps what was registered instead of reaching a real shortcut service. `throws` is checked
// before `taken`, so a throwing service never gets to answer that the shortcut is taken.
struct FakeShortcuts : talvo_shell::GlobalShortcuts {
  talvo::Status register_shortcut(const Shortcut& shortcut, talvo_shell::ShortcutHandler handler) override {
    if (throws) throw std::runtime_error("the shortcut service went away");
    if (taken) return talvo::err("Shortcut is already taken by another application");
    registered.push_back(shortcut);
    handlers.push_back(std::move(handler));
    return {};
  }
  talvo::Status unregister_shortcut(const Shortcut&) override { return {}; }
  bool is_registered(const Shortcut& shortcut) const override {
    return std::find(registered.begin(), registered.end(), shortcut) != registered.end();
  }
  std::vector<Shortcut> registered;
  std::vector<talvo_shell::ShortcutHandler> handlers;
  bool taken = false;
  bool throws = false;
};

// A clipboard with nothing in it: no read is ever counted, and every wait reports a time-out
// without waiting.
struct FakeClipboard : talvo_shell::Clipboard {
  talvo::Status write_text(const std::string&) override { return {}; }
  talvo::Result<std::string> read_text() override { return std::string(); }
  std::uint64_t reads() override { return 0; }
  ReadWait wait_for_read_after(std::uint64_t, std::chrono::steady_clock::time_point) override {
    return ReadWait::kTimedOut;
  }
};

// The shell as lib.cpp sees it. It stores every handler and tray option handed to it and every
// event emitted, so a test can inspect them or call the handlers itself. Both windows, main and
// overlay, exist unless a test erases one.
struct FakeApp : talvo_shell::App {
  FakeApp() {
    // Uses the context that lib builds, so context() answers like the program's. A failure shows
    // up as a failed expectation in whichever test made the app.
    auto context = talvo_lib::build_app_context();
    EXPECT_TRUE(context.ok());
    ctx = *context;
    windows["main"] = std::make_shared<FakeWindow>("main");
    windows["overlay"] = std::make_shared<FakeWindow>("overlay");
  }
  void emit(const std::string& event, const Json& payload) override { events.emplace_back(event, payload); }
  // A label with no window gives nullptr, which is the case the missing-overlay and missing-main
  // tests rely on.
  std::shared_ptr<talvo_shell::Window> get_window(const std::string& label) override {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second;
  }
  talvo_shell::GlobalShortcuts& global_shortcuts() override { return shortcuts; }
  talvo_shell::Clipboard& clipboard() override { return clip; }
  // Guarded by exit_mutex because a quit calls exit from a thread of its own while the test may be
  // waiting in wait_for_exit.
  void exit(int code) override {
    {
      std::lock_guard lock(exit_mutex);
      exit_codes.push_back(code);
    }
    exited.notify_all();
  }
  void mark_quitting() override { quitting = true; }
  // The exit codes asked for within `timeout` (a quit asks from a thread of its own).
  std::vector<int> wait_for_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(exit_mutex);
    // The predicate covers spurious wake-ups and an exit that came before the wait began. After
    // `timeout`, the codes so far, possibly none, are returned.
    exited.wait_for(lock, timeout, [&] { return !exit_codes.empty(); });
    return exit_codes;
  }
  const talvo_shell::AppContext& context() const override { return ctx; }
  talvo::Status register_deep_link_schemes() override {
    if (deep_link_error) return talvo::err(*deep_link_error);
    return {};
  }
  void on_open_urls(std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&, std::string_view)> handler) override {
    open_urls = std::move(handler);
  }
  void on_reopen(std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&)> handler) override {
    reopen = std::move(handler);
  }
  void on_quit_request(std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&)> handler) override {
    quit_request = std::move(handler);
  }
  void on_display_lost(std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&)> handler) override {
    display_lost = std::move(handler);
  }
  talvo::Status build_tray(talvo_shell::TrayOptions options) override {
    if (tray_error) return talvo::err(*tray_error);
    tray = std::move(options);
    return {};
  }
  talvo::Status make_window_transparent(const std::string& label) override {
    transparent.push_back(label);
    return {};
  }

  talvo_shell::AppContext ctx;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  FakeShortcuts shortcuts;
  FakeClipboard clip;
  std::vector<std::pair<std::string, Json>> events;
  std::mutex exit_mutex;
  std::condition_variable exited;
  std::vector<int> exit_codes;
  std::optional<std::string> deep_link_error;
  std::optional<std::string> tray_error;
  std::optional<talvo_shell::TrayOptions> tray;
  std::vector<std::string> transparent;
  std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&, std::string_view)> open_urls;
  std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&)> reopen;
  std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&)> quit_request;
  std::function<void(const std::shared_ptr<talvo_shell::AppHandle>&)> display_lost;
  std::atomic<bool> quitting{false};
};

// A private data folder and the process-wide log file for the whole program.
class PrivateData : public ::testing::Environment {
 public:
  // Runs once before all tests. A per-process folder under the system temp folder becomes both
  // XDG_DATA_HOME and HOME, so storage lands in it, as the stored path in the tests below shows.
  // Logging starts only after the variables are set.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("talvo-lib-test-" + std::to_string(getpid()));
    fs::create_directories(root_);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    ASSERT_TRUE(talvo_lib::logging::init_logging().ok());
  }
  // Removes the folder along with everything the tests wrote.
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};
// gtest takes ownership of the environment; the pointer is kept only to reach root_.
PrivateData* const g_data = static_cast<PrivateData*>(::testing::AddGlobalTestEnvironment(new PrivateData));

// Returns the log text added since the last call and moves `seen` to the end. It looks only at
// what read_recent_logs(100000) returns. If that read fails the text counts as empty, so nothing
// is new and `seen` drops to zero.
std::string new_log_lines(size_t& seen) {
  auto text = talvo_lib::logging::read_recent_logs(100000);
  std::string all = text.ok() ? *text : "";
  std::string fresh = all.size() > seen ? all.substr(seen) : "";
  seen = all.size();
  return fresh;
}

TEST(SetupApp, RestoresAndRegistersTheStoredHotkey) {
  // Each case gives what storage holds for the hotkey (or nothing) and whether the service reports
  // the key taken. An unparseable "Alt+" still becomes the configured hotkey but nothing is
  // registered. A taken key passes the service's own error text to both the log and the pages.
  struct Case {
    std::optional<std::string> stored;
    bool taken;
    std::string configured;                // CONFIGURED_HOTKEY afterwards
    std::optional<Shortcut> registered;   // what reaches the shortcut plugin
    std::string log_has, log_lacks;
    Json registration;                     // what the pages are told and get_hotkey_registration answers
  } cases[] = {
      {std::nullopt, false, "Alt+Space", Shortcut{talvo_shell::kAlt, "Space"}, "Registered hotkey hotkey=\"Alt+Space\"", "ERROR",
       {{"registered", true}, {"error", nullptr}}},
      {"Ctrl+Shift+K", false, "Ctrl+Shift+K", Shortcut{talvo_shell::kControl | talvo_shell::kShift, "KeyK"},
       "Registered hotkey hotkey=\"Ctrl+Shift+K\"", "ERROR", {{"registered", true}, {"error", nullptr}}},
      {"Alt+", false, "Alt+", std::nullopt, "", "hotkey",
       {{"registered", false}, {"error", "Invalid hotkey format: Alt+"}}},
      {"Ctrl+Shift+K", true, "Ctrl+Shift+K", std::nullopt,
       "Failed to register hotkey - another app may be using it error=\"Shortcut is already taken by another application\" "
       "hotkey=\"Ctrl+Shift+K\"",
       "Registered hotkey", {{"registered", false}, {"error", "Shortcut is already taken by another application"}}},
  };
  size_t seen = 0;
  // Skips what earlier tests logged, so each case sees only its own lines.
  new_log_lines(seen);
  for (const auto& c : cases) {
    // Resets the hotkey before each case so no case inherits the previous one's. Storage is then
    // set, or the key removed, as the case says.
    ASSERT_TRUE(talvo_lib::CONFIGURED_HOTKEY.set("Alt+Space").ok());
    if (c.stored) {
      ASSERT_TRUE(talvo_lib::storage::set_item(talvo_lib::kHotkeyStorageKey, *c.stored).ok());
    }
    else ASSERT_TRUE(talvo_lib::storage::remove_item(talvo_lib::kHotkeyStorageKey).ok());
    // A new app per case, so registrations and events start empty.
    auto app = std::make_shared<FakeApp>();
    app->shortcuts.taken = c.taken;

    ASSERT_TRUE(talvo_lib::setup_app(app).ok());

    std::string label = c.stored.value_or("(nothing stored)");
    EXPECT_EQ(talvo_lib::CONFIGURED_HOTKEY.get().value(), c.configured) << label;
    EXPECT_EQ(app->shortcuts.registered.size(), c.registered ? 1u : 0u) << label;
    if (c.registered && !app->shortcuts.registered.empty()) {
      EXPECT_EQ(app->shortcuts.registered[0], *c.registered) << label;
    }
    // Nothing is written to storage by start-up.
    auto stored = talvo_lib::storage::get_item(talvo_lib::kHotkeyStorageKey);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, c.stored) << label;
    std::string log = new_log_lines(seen);
    if (!c.log_has.empty()) {
      EXPECT_NE(log.find(c.log_has), std::string::npos) << label << "\n" << log;
    }
    EXPECT_EQ(log.find(c.log_lacks), std::string::npos) << label << "\n" << log;

    // A hotkey that does not work is not kept from the pages: they ask, and they are told.
    EXPECT_EQ(app->events, (std::vector<std::pair<std::string, Json>>{{"hotkey-registration-changed", c.registration}}))
        << label;
    std::optional<talvo::Result<Json>> answer;
    // Asks for the registration as the main page would. The test expects the answer to arrive
    // before dispatch_command returns.
    talvo_lib::dispatch_command(app, {"get_hotkey_registration", Json::object(), "main"},
                                [&](talvo::Result<Json> result) { answer = std::move(result); });
    // ASSERT, since the next line dereferences answer.
    ASSERT_TRUE(answer && answer->ok()) << label;
    EXPECT_EQ(answer->value(), c.registration) << label;
  }
}

// A stored hotkey that is not a plain file counts as none, with a warning; the start goes on.
TEST(SetupApp, AStoredHotkeyThatIsNotAPlainFileCountsAsNone) {
  // The hotkey's storage file inside the private data folder that PrivateData set up.
  const fs::path stored = g_data->root_ / "talvo" / "storage" / (std::string(talvo_lib::kHotkeyStorageKey) + ".json");
  const struct {
    const char* name;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(stored.c_str(), 0600), 0); }, "Not a regular file (a FIFO)"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", stored); }, "Not a regular file (a device)"},
      {"folder", [&] { fs::create_directories(stored); }, "Not a regular file (a folder)"},
  };
  size_t seen = 0;
  new_log_lines(seen);
  for (const auto& c : cases) {
    // The item is removed first so `make` can create its own kind of file at the path.
    ASSERT_TRUE(talvo_lib::storage::remove_item(talvo_lib::kHotkeyStorageKey).ok());
    ASSERT_TRUE(talvo_lib::CONFIGURED_HOTKEY.set("Alt+Space").ok());
    c.make();
    auto app = std::make_shared<FakeApp>();

    ASSERT_TRUE(talvo_lib::setup_app(app).ok()) << c.name;

    EXPECT_EQ(talvo_lib::CONFIGURED_HOTKEY.get().value(), "Alt+Space") << c.name;
    // The default is registered as if nothing were stored, and the tray after it is still built.
    EXPECT_EQ(app->shortcuts.registered, (std::vector<Shortcut>{Shortcut{talvo_shell::kAlt, "Space"}})) << c.name;
    EXPECT_TRUE(app->tray) << c.name;
    const std::string log = new_log_lines(seen);
    EXPECT_NE(log.find(" WARN talvo_lib: src/lib.cpp:"), std::string::npos) << c.name << "\n" << log;
    EXPECT_NE(log.find("Stored hotkey cannot be read; using the default error=\"Failed to read storage: " + c.error +
                       "\" hotkey=\"Alt+Space\""),
              std::string::npos)
        << c.name << "\n" << log;
    // Clears whatever the case made, a folder included, before the next case.
    fs::remove_all(stored);
  }
}

// Whatever restoring the hotkey throws is logged, and the start goes on to the tray.
TEST(SetupApp, AnExceptionWhileRestoringTheHotkeyDoesNotEndTheStart) {
  ASSERT_TRUE(talvo_lib::storage::remove_item(talvo_lib::kHotkeyStorageKey).ok());
  auto app = std::make_shared<FakeApp>();
  // Registration now throws instead of returning an error.
  app->shortcuts.throws = true;
  size_t seen = 0;
  new_log_lines(seen);
  talvo::Status result;
  EXPECT_NO_THROW(result = talvo_lib::setup_app(app));
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(app->tray);
  // The overlay step after the hotkey also ran.
  EXPECT_EQ(app->transparent, std::vector<std::string>{"overlay"});
  const std::string log = new_log_lines(seen);
  EXPECT_NE(log.find("ERROR talvo_lib: src/lib.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("Restoring the hotkey failed; the start goes on without it error=\"the shortcut service went away\""),
            std::string::npos)
      << log;
}

TEST(SetupApp, BuildsTheTrayAndClearsTheOverlayAndGoesOnWithoutSchemeRegistration) {
  auto app = std::make_shared<FakeApp>();
  // Scheme registration fails; set-up must still succeed and only log it.
  app->deep_link_error = "no desktop database";
  size_t seen = 0;
  new_log_lines(seen);
  ASSERT_TRUE(talvo_lib::setup_app(app).ok());

  ASSERT_TRUE(app->tray);
  EXPECT_EQ(app->tray->tooltip, "Talvo");
  ASSERT_EQ(app->tray->menu.size(), 2u);
  EXPECT_EQ(app->tray->menu[0].id, "show");
  EXPECT_EQ(app->tray->menu[0].text, "Show Talvo");
  EXPECT_EQ(app->tray->menu[1].id, "quit");
  EXPECT_EQ(app->tray->menu[1].text, "Quit");
  EXPECT_EQ(app->tray->icon.rgba.size(), 4096u);
  EXPECT_EQ(app->transparent, std::vector<std::string>{"overlay"});
  EXPECT_NE(new_log_lines(seen).find("Deep link registration returned (expected on macOS where URL schemes are "
                                     "registered via Info.plist) error=\"no desktop database\""),
            std::string::npos);

  // A later start's --quit and a quit signal go through the same quit as the tray's "Quit", and
  // the loss of the display through its finish.
  EXPECT_TRUE(app->quit_request);
  EXPECT_TRUE(app->display_lost);

  // Links that the shell reports go to the deep-link intake.
  ASSERT_TRUE(app->open_urls);
  const size_t before = app->events.size();
  // The shell hands the links over as one JSON array text. Of the two, only the email-confirmed
  // link yields an event, carrying the whole link; the other adds nothing.
  app->open_urls(app, R"(["talvo://email-confirmed#access_token=t","talvo://other"])");
  ASSERT_EQ(app->events.size(), before + 1);
  EXPECT_EQ(app->events.back().first, "deep-link-email-confirmed");
  EXPECT_EQ(app->events.back().second, Json("talvo://email-confirmed#access_token=t"));

  // A later start without links brings the main window forward (shown, then focused), nothing else.
  ASSERT_TRUE(app->reopen);
  app->reopen(app);
  EXPECT_EQ(app->windows["main"]->calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(app->windows["overlay"]->calls.empty());
}

TEST(SetupApp, AFailedTrayEndsSetUpAndAMissingOverlayIsSkipped) {
  auto failing = std::make_shared<FakeApp>();
  failing->tray_error = "no tray";
  // The tray's error comes back as set-up's own error.
  auto result = talvo_lib::setup_app(failing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no tray");
  // Nothing was made transparent, so the overlay step comes after the tray and is not reached once
  // the tray fails.
  EXPECT_TRUE(failing->transparent.empty());

  auto without_overlay = std::make_shared<FakeApp>();
  without_overlay->windows.erase("overlay");
  // Without an overlay window, set-up still succeeds and skips that step.
  EXPECT_TRUE(talvo_lib::setup_app(without_overlay).ok());
  EXPECT_TRUE(without_overlay->transparent.empty());
}

TEST(Handlers, TrayMenuShowsOrQuits) {
  auto app = std::make_shared<FakeApp>();
  talvo_lib::handle_tray_menu_event(app, "show");
  EXPECT_EQ(app->windows["main"]->calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(app->exit_codes.empty());
  // An unknown menu id changes nothing.
  talvo_lib::handle_tray_menu_event(app, "unknown");
  EXPECT_EQ(app->windows["main"]->calls.size(), 2u);
  talvo_lib::handle_tray_menu_event(app, "quit");
  // Quit reports its exit code from another thread, so the test waits for it, up to five seconds.
  EXPECT_EQ(app->wait_for_exit(5s), std::vector<int>{0}) << "nothing to finish: the loop ends at once";
  EXPECT_TRUE(app->quitting) << "a start meanwhile waits for the end instead of handing its links over";
  EXPECT_TRUE(app->windows["overlay"]->calls.empty());

  // Focus is asked for even when showing failed; without a main window nothing happens.
  app->windows["main"]->fail_show = true;
  app->windows["main"]->calls.clear();
  talvo_lib::handle_tray_menu_event(app, "show");
  EXPECT_EQ(app->windows["main"]->calls, (std::vector<std::string>{"show", "focus"}));
  app->windows.erase("main");
  // With no main window the handler must return without touching anything; reaching the end of the
  // test without a crash is the check.
  talvo_lib::handle_tray_menu_event(app, "show");
}

TEST(Handlers, OnlyTheReleaseOfALeftClickOnTheIconBringsTheMainWindowForward) {
  using talvo_shell::MouseButton;
  using talvo_shell::MouseButtonState;
  using talvo_shell::TrayIconEventKind;
  struct Case {
    talvo_shell::TrayIconEvent event;
    bool brings_forward;
  } cases[] = {
      {{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {{TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
      {{TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Move, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
  };
  // A new app per event, so call counts do not add up across cases; two calls mean show and focus.
  for (const auto& c : cases) {
    auto app = std::make_shared<FakeApp>();
    talvo_lib::handle_tray_icon_event(app, c.event);
    EXPECT_EQ(app->windows["main"]->calls.size(), c.brings_forward ? 2u : 0u)
        << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button);
  }
}

TEST(Handlers, ClosingTheAppsWindowsHidesThem) {
  struct Case {
    std::string label;
    talvo_shell::WindowEventKind kind;
    bool hidden_and_kept;
  } cases[] = {
      {"main", talvo_shell::WindowEventKind::CloseRequested, true},
      {"overlay", talvo_shell::WindowEventKind::CloseRequested, true},
      {"other", talvo_shell::WindowEventKind::CloseRequested, false},
      {"main", talvo_shell::WindowEventKind::Destroyed, false},
  };
  for (const auto& c : cases) {
    // The handler works on the window and event directly, without an app. Only close requests for
    // main and overlay are turned into a hide.
    FakeWindow window(c.label);
    talvo_shell::WindowEvent event(c.kind);
    talvo_lib::handle_window_close_request(window, event);
    // close_prevented tells whether the handler stopped the close.
    EXPECT_EQ(event.close_prevented(), c.hidden_and_kept) << c.label;
    EXPECT_EQ(window.calls, c.hidden_and_kept ? std::vector<std::string>{"hide"} : std::vector<std::string>{}) << c.label;
  }
}

TEST(Handlers, PagesReachTheApplicationsCommands) {
  auto app = std::make_shared<FakeApp>();
  std::optional<talvo::Result<Json>> answer;
  // true means the command was known and answered.
  EXPECT_TRUE(talvo_lib::dispatch_command(app, {"get_hotkey", Json::object(), "main"},
                                          [&](talvo::Result<Json> result) { answer = std::move(result); }));
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_TRUE(answer->value().is_string());
  // A name that differs only in letter case is unknown. dispatch_command then returns false
  // without calling back, and the callback fails the test if it is ever called.
  EXPECT_FALSE(talvo_lib::dispatch_command(app, {"GET_HOTKEY", Json::object(), "main"}, [](talvo::Result<Json>) {
    ADD_FAILURE() << "an unknown command must not be answered by the dispatcher";
  }));
}

}  // namespace
