// The real application, driven as a user's browser session would be: WebKitWebDriver starts the
// program in its automation mode and runs scripts in its pages. Checks start-up with the stored
// hotkey, commands and events through the bridge, a refused shell command, the hotkey reaching the
// pages, closing the main window, a deep link handed over by a second start, a plain second start
// bringing the closed window back, the restart command, a start from a link (kept out of the command
// line and of a restart), WebKit's own data folders, the default hotkey that the window manager
// holds, and the tray menu (through the menu it exports on a private session bus).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <talvo/json.h>

#include "support/child_process.h"
#include "support/private_session.h"
#include "support/webdriver_client.h"

// X11 last: its macros (Status, None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvo::Json;
using talvo_test::run_command;
using talvo_test::use_private_folders;

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Ends every process that carries `marker` in its environment: the application, its web processes
// and anything a bus started for it, all children of this test's own folders.
void end_processes_with_environment(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    std::string variables((std::istreambuf_iterator<char>(environment)), {});
    if (variables.find(marker) != std::string::npos) kill(pid, SIGKILL);
  }
}

// A call through the bridge in the session's current page, settled: {"ok": value} or {"error": text}.
Json invoke(talvo_test::WebDriver& driver, const std::string& command, const Json& args = Json::object()) {
  return driver.run("window.__TALVO__.invoke(" + Json(command).dump() + ", " + args.dump() +
                    ").then(v => done({ok: v === undefined ? null : v}), e => done({error: e}));");
}

// What a title bar's close button makes the window manager send: WM_DELETE_WINDOW.
void ask_window_to_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/test-env.sh)";
    app_ = TALVO_APP_PATH;
    home_ = fs::temp_directory_path() / ("talvo-e2e-" + std::to_string(getpid()));
    use_private_folders(home_);
    fs::create_directories(home_ / "data" / "talvo" / "storage");
    if (stored_hotkey_) std::ofstream(home_ / "data" / "talvo" / "storage" / "talvo_hotkey.json") << stored_hotkey_;

    int port = talvo_test::free_loopback_port();
    driver_pid_ = spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)});
    ASSERT_GT(driver_pid_, 0);
    driver_ = std::make_unique<talvo_test::WebDriver>(port);
    for (int i = 0; i < 100 && !driver_->ready(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(driver_->ready()) << "WebKitWebDriver did not start";
    ASSERT_TRUE(driver_->start_session(app_, start_arguments())) << "no WebDriver session";
    ASSERT_TRUE(wait_for([&] { return driver_->run("done(typeof window.__TALVO__)") == "object"; }));
  }

  void TearDown() override {
    if (driver_) driver_->end_session();
    if (driver_pid_ > 0) {
      kill(driver_pid_, SIGTERM);
      wait_exit(driver_pid_, 10s);
    }
    end_processes_with_environment("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
    std::error_code ignored;  // an ended process's late writes must not fail the test
    fs::remove_all(home_, ignored);
  }

  // What the program is started with after "--automation".
  virtual std::vector<std::string> start_arguments() const { return {}; }

  bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::string log_text() { return talvo_test::application_log(home_); }

  size_t count_in_log(const std::string& text) { return occurrences(log_text(), text); }

  // The program's own process (not its web processes), found by its executable and this test's folders.
  pid_t application_pid() {
    const std::string marker = "XDG_RUNTIME_DIR=" + (home_ / "runtime").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (fs::read_symlink(entry.path() / "exe", error) != fs::canonical(app_)) continue;
      std::ifstream environment(entry.path() / "environ", std::ios::binary);
      std::string variables((std::istreambuf_iterator<char>(environment)), {});
      if (variables.find(marker) != std::string::npos) return std::stoi(name);
    }
    return -1;
  }

  // One hold of Ctrl+Shift+K on the display: the dictation reports it to the pages.
  void expect_ctrl_shift_k_reaches_the_pages() {
    ASSERT_EQ(driver_->run("window.seen = [];"
                           "Promise.all(['hotkey-recording-started','hotkey-error','hotkey-processing'].map(n =>"
                           "  window.__TALVO__.listen(n, e => window.seen.push(e.event)))).then(() => done(true));"),
              true);
    run_command("xdotool keydown ctrl+shift+k; sleep 0.3; xdotool keyup k; xdotool keyup ctrl+shift");
    EXPECT_TRUE(wait_for([&] { return !driver_->run("done(window.seen)").empty(); }, 20s))
        << driver_->run("done(window.seen)").dump();
  }

  std::string main_window_id() {
    return run_command("xdotool search --onlyvisible --name '^talvo$' 2>/dev/null | head -1");
  }

  // Openbox keeps Alt+Space for its window menu; most tests dictate on Ctrl+Shift+K.
  const char* stored_hotkey_ = "Ctrl+Shift+K";
  std::string app_;
  fs::path home_;
  pid_t driver_pid_ = -1;
  std::unique_ptr<talvo_test::WebDriver> driver_;
};

TEST_F(ApplicationTest, StartsWithItsPagesTheStoredHotkeyAndTheCapabilityChecks) {
  EXPECT_EQ(driver_->run("done(window.__TALVO__.windowLabel)"), "main");
  EXPECT_EQ(invoke(*driver_, "get_hotkey"), (Json{{"ok", "Ctrl+Shift+K"}}));
  EXPECT_EQ(invoke(*driver_, "plugin:app|version"), (Json{{"ok", "0.1.56"}}));
  EXPECT_EQ(invoke(*driver_, "GET_HOTKEY"), (Json{{"error", "Command GET_HOTKEY not found"}}));
  EXPECT_EQ(invoke(*driver_, "plugin:window|create", {{"label", "extra"}}),
            (Json{{"error", "Command plugin:window|create not allowed"}}));
  EXPECT_EQ(invoke(*driver_, "plugin:window|current_monitor")["ok"]["size"]["width"], 1920);

  std::string log = log_text();
  EXPECT_NE(log.find("Starting Talvo application"), std::string::npos);
  EXPECT_NE(log.find("Registered hotkey hotkey=\"Ctrl+Shift+K\""), std::string::npos) << log;
  // Exactly the two configured windows exist; only the main one is shown.
  EXPECT_NE(main_window_id(), "");
  EXPECT_EQ(run_command("xdotool search --onlyvisible --name '^Talvo Overlay$' 2>/dev/null"), "");
  EXPECT_EQ(invoke(*driver_, "plugin:window|hide", {{"label", "overlay"}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(invoke(*driver_, "plugin:window|hide", {{"label", "settings"}}), (Json{{"error", "Window settings not found"}}));

  // The stored hotkey reaches the dictation, which reports to the pages.
  expect_ctrl_shift_k_reaches_the_pages();
}

TEST_F(ApplicationTest, ClosingTheMainWindowHidesItAndItsPageLivesOn) {
  ASSERT_EQ(driver_->run("window.marker = 'kept'; window.got = [];"
                         "window.__TALVO__.listen('ping', e => window.got.push(e.payload)).then(() => done(true));"),
            true);
  std::string id = main_window_id();
  ASSERT_NE(id, "");
  // What the title bar's close button does: the window manager asks the window to close.
  ask_window_to_close(std::stoul(id));
  EXPECT_TRUE(wait_for([&] { return main_window_id().empty(); }, 10s));
  EXPECT_EQ(driver_->run("done(window.marker)"), "kept");
  // Still alive: a page event from the hidden page comes back to it.
  EXPECT_EQ(invoke(*driver_, "plugin:event|emit", {{"event", "ping"}, {"payload", 1}}), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_for([&] { return driver_->run("done(window.got)") == Json::array({1}); }, 10s));
  EXPECT_EQ(invoke(*driver_, "plugin:window|show"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_for([&] { return !main_window_id().empty(); }, 10s));
}

TEST_F(ApplicationTest, ADeepLinkGivenToASecondStartReachesThePages) {
  ASSERT_EQ(driver_->run("window.links = [];"
                         "window.__TALVO__.listen('deep-link-email-confirmed', e => window.links.push(e.payload))"
                         ".then(() => done(true));"),
            true);
  const std::string link = "talvo://email-confirmed#access_token=secret-a&refresh_token=secret-r";
  pid_t second = spawn({app_, link});
  EXPECT_EQ(wait_exit(second, 30s), 0);
  EXPECT_TRUE(wait_for([&] { return driver_->run("done(window.links)") == Json::array({link}); }, 20s))
      << driver_->run("done(window.links)").dump();
  std::string log = log_text();
  EXPECT_NE(log.find("Deep link received url=\"talvo://email-confirmed\""), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-a"), std::string::npos);
  // The second start shares the log: one line that it handed over, no banner of its own.
  EXPECT_EQ(occurrences(log, "=== Talvo logging initialized ==="), 1u) << log;
  EXPECT_EQ(occurrences(log, "Starting Talvo application"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Talvo is already running; handed over 1 link(s)"), 1u) << log;
  // The scheme handler is registered for the user.
  std::ifstream mime(home_ / "config" / "mimeapps.list");
  std::string associations((std::istreambuf_iterator<char>(mime)), {});
  EXPECT_NE(associations.find("x-scheme-handler/talvo=talvo-handler.desktop"), std::string::npos) << associations;
}

// On desktops without a tray host (stock GNOME) a second start is the way back to a closed window.
TEST_F(ApplicationTest, ASecondPlainStartBringsTheClosedMainWindowForward) {
  const std::string id = main_window_id();
  ASSERT_NE(id, "");
  ask_window_to_close(std::stoul(id));
  ASSERT_TRUE(wait_for([&] { return main_window_id().empty(); }, 10s));

  pid_t second = spawn({app_});
  EXPECT_EQ(wait_exit(second, 30s), 0);
  EXPECT_TRUE(wait_for([&] { return main_window_id() == id; }, 10s)) << "the same window, shown again";
  EXPECT_TRUE(wait_for([&] { return run_command("xdotool getactivewindow 2>/dev/null") == id; }, 10s))
      << "and given the focus";
  EXPECT_EQ(driver_->run("done(typeof window.__TALVO__)"), "object");  // the running instance's page, still alive
}

TEST_F(ApplicationTest, RestartStartsTheProgramAgain) {
  auto starts = [&] { return count_in_log("Starting Talvo application"); };
  ASSERT_EQ(starts(), 1u);
  // What a start writes for the user: the link handler's entry, and the defaults that name it.
  const fs::path start_files[] = {home_ / "data" / "applications" / "talvo-handler.desktop",
                                  home_ / "config" / "mimeapps.list"};
  auto identities = [&] {
    std::vector<std::string> found;
    for (const auto& file : start_files) {
      struct stat info {};
      found.push_back(::stat(file.c_str(), &info) != 0
                          ? file.string() + " missing"
                          : file.string() + " inode " + std::to_string(info.st_ino) + " modified " +
                                std::to_string(info.st_mtim.tv_sec) + " s " + std::to_string(info.st_mtim.tv_nsec) + " ns");
    }
    return found;
  };
  for (const auto& file : start_files) ASSERT_TRUE(fs::exists(file)) << file;
  const auto first_start = identities();
  // The call is never answered: the process is replaced. Fire and forget.
  driver_->run("window.__TALVO__.invoke('plugin:process|restart'); setTimeout(() => done(true), 100);");
  EXPECT_TRUE(wait_for([&] { return starts() == 2; }, 30s)) << log_text();
  // The new start owns the instance socket again (it is not handed over as a second start) and
  // shows its main window.
  EXPECT_TRUE(wait_for([&] { return !main_window_id().empty(); }, 30s));
  std::string log = log_text();
  EXPECT_EQ(log.find("already running"), std::string::npos) << log;
  // Finding them as they should be, it wrote neither again.
  EXPECT_EQ(identities(), first_start);
}

TEST_F(ApplicationTest, WebKitKeepsItsDataOutOfTheApplicationDataFolder) {
  // The pages have loaded and used local storage; WebKit has written what it writes at start.
  ASSERT_EQ(driver_->run("localStorage.setItem('probe', '1'); done(localStorage.getItem('probe'));"), "1");
  const fs::path app_data = home_ / "data" / "talvo";
  EXPECT_TRUE(wait_for([&] { return fs::exists(app_data / "webview") && !fs::is_empty(app_data / "webview"); }, 10s));
  for (const auto& entry : fs::directory_iterator(app_data)) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "logs" || name == "storage" || name == "webview" || name == "transcriptions.json" ||
                name == "models" || name == "recordings")
        << name << " is not the application's own";
  }
  for (const auto& entry : fs::directory_iterator(app_data / "storage"))
    EXPECT_TRUE(entry.path().filename().string().ends_with(".json")) << entry.path() << " is not a stored key";
  EXPECT_TRUE(fs::is_directory(home_ / ".cache" / "talvo"));
}

// Started as the desktop entry starts it when the user follows a confirmation link.
class StartedFromALinkTest : public ApplicationTest {
 protected:
  std::vector<std::string> start_arguments() const override { return {kLink}; }
  static constexpr const char* kLink = "talvo://email-confirmed#access_token=secret-a&refresh_token=secret-r";

  std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(StartedFromALinkTest, TheLinkIsHandledOnceAndNeverShownInTheCommandLine) {
  ASSERT_TRUE(wait_for([&] { return count_in_log("Deep link received url=\"talvo://email-confirmed\"") == 1; }))
      << log_text();
  pid_t pid = application_pid();
  ASSERT_GT(pid, 0);
  std::string shown = command_line(pid);
  EXPECT_NE(shown.find("--automation"), std::string::npos);
  EXPECT_EQ(shown.find("secret"), std::string::npos);
  EXPECT_EQ(shown.find("talvo://"), std::string::npos);

  // A restart runs the program again without the link: it is not handled a second time.
  driver_->run("window.__TALVO__.invoke('plugin:process|restart'); setTimeout(() => done(true), 100);");
  ASSERT_TRUE(wait_for([&] { return count_in_log("Starting Talvo application") == 2; })) << log_text();
  ASSERT_TRUE(wait_for([&] { return !main_window_id().empty(); }));
  EXPECT_EQ(count_in_log("Deep link received"), 1u) << log_text();
  shown = command_line(pid);
  EXPECT_NE(shown.find("--automation"), std::string::npos);
  EXPECT_EQ(shown.find("talvo://"), std::string::npos);
}

// ---- the default hotkey on a desktop whose window manager holds it ----------------------------------

// Whether another client of the display holds Alt+Space on the root window.
bool alt_space_is_taken() {
  static int error_code = 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  error_code = 0;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
    error_code = error->error_code;
    return 0;
  });
  Window root = DefaultRootWindow(display);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  XGrabKey(display, space, Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (error_code == 0) XUngrabKey(display, space, Mod1Mask, root);
  XCloseDisplay(display);
  return error_code == BadAccess;
}

// Nothing stored: the default Alt+Space, which the test desktop's window manager keeps for its
// window menu, as GNOME's and Openbox's do.
class DefaultHotkeyTest : public ApplicationTest {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/test-env.sh)";
    // The window manager may still be starting when this test runs first.
    ASSERT_TRUE(wait_for(alt_space_is_taken, 10s))
        << "the test display's window manager must hold Alt+Space (openbox's default)";
    stored_hotkey_ = nullptr;
    ApplicationTest::SetUp();
  }
};

// Values that come back from the page keep their content but not their key order.
bool same_content(const Json& a, const Json& b) {
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

TEST_F(DefaultHotkeyTest, AHotkeyTheWindowManagerHoldsIsReportedAndNeverReplacesAWorkingOne) {
  ASSERT_EQ(driver_->run("window.told = [];"
                         "window.__TALVO__.listen('hotkey-registration-changed', e => window.told.push(e.payload))"
                         ".then(() => done(true));"),
            true);
  EXPECT_EQ(invoke(*driver_, "get_hotkey"), (Json{{"ok", "Alt+Space"}}));
  const Json refused = {{"registered", false}, {"error", "Shortcut Alt+Space is already taken by another application"}};
  // The report sent at start-up, before the page listened, is held for its first listener.
  EXPECT_TRUE(wait_for([&] { return same_content(driver_->run("done(window.told)"), Json::array({refused})); }, 10s))
      << driver_->run("done(window.told)").dump();
  EXPECT_TRUE(same_content(invoke(*driver_, "get_hotkey_registration"), Json{{"ok", refused}}));
  std::string log = log_text();
  EXPECT_NE(log.find("Failed to register hotkey - another app may be using it"), std::string::npos) << log;

  // The dialog's command: a combination the window manager leaves free works, and the pages hear it.
  EXPECT_EQ(invoke(*driver_, "set_hotkey", {{"app", nullptr}, {"hotkey", "Ctrl+Shift+K"}}),
            (Json{{"ok", "Hotkey set to Ctrl+Shift+K"}}));
  const Json working = {{"registered", true}, {"error", nullptr}};
  EXPECT_TRUE(
      wait_for([&] { return same_content(driver_->run("done(window.told)"), Json::array({refused, working})); }, 10s))
      << driver_->run("done(window.told)").dump();
  EXPECT_TRUE(same_content(invoke(*driver_, "get_hotkey_registration"), Json{{"ok", working}}));

  // Back to the taken one, or a text without a key: refused, and the working one stays registered,
  // on show and in use.
  EXPECT_EQ(invoke(*driver_, "set_hotkey", {{"app", nullptr}, {"hotkey", "Alt+Space"}}),
            (Json{{"error", "Failed to register hotkey: Shortcut Alt+Space is already taken by another application"}}));
  EXPECT_EQ(invoke(*driver_, "set_hotkey", {{"app", nullptr}, {"hotkey", "Alt+"}}),
            (Json{{"error", "Invalid hotkey format: Alt+"}}));
  EXPECT_EQ(invoke(*driver_, "get_hotkey"), (Json{{"ok", "Ctrl+Shift+K"}}));
  EXPECT_TRUE(same_content(invoke(*driver_, "get_hotkey_registration"), Json{{"ok", working}}));
  expect_ctrl_shift_k_reaches_the_pages();
  EXPECT_TRUE(same_content(driver_->run("done(window.told)"), Json::array({refused, working})))
      << driver_->run("done(window.told)").dump();
}

// ---- the tray, through the menu it exports on the session bus --------------------------------------

// A private session bus, the application on it, and the tray menu's items by their labels.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/test-env.sh)";
    home_ = fs::temp_directory_path() / ("talvo-tray-" + std::to_string(getpid()));
    use_private_folders(home_);
    std::string address = "unix:path=" + (home_ / "bus").string();
    bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_GT(bus_pid_, 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    for (int i = 0; i < 100 && !bus_; ++i) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (!bus_) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(bus_) << "dbus-daemon did not start";
    app_pid_ = spawn({TALVO_APP_PATH});
    ASSERT_GT(app_pid_, 0);
  }

  void TearDown() override {
    if (app_pid_ > 0 && kill(app_pid_, 0) == 0) {
      kill(app_pid_, SIGTERM);
      wait_exit(app_pid_, 10s);
    }
    if (bus_) g_object_unref(bus_);
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGTERM);
      wait_exit(bus_pid_, 10s);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    end_processes_with_environment("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
    std::error_code ignored;  // an ended process's late writes must not fail the test
    fs::remove_all(home_, ignored);
  }

  GVariant* call(const std::string& destination, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus_, destination.c_str(), kMenuPath, "com.canonical.dbusmenu",
                                                   method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                   &error);
    if (error) {
      last_error_ = error->message;
      g_error_free(error);
    }
    return answer;
  }

  // The bus name that serves the tray menu and the menu's items: label -> id.
  bool find_menu(std::string& owner, std::map<std::string, int>& items) {
    GVariant* names = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!names) return false;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* layout = call(name, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      if (!layout) continue;
      GVariant* root = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(root, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &properties, nullptr);
        const gchar* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label)) items[label] = id;
      }
      owner = name;
      break;
    }
    g_variant_iter_free(iter);
    return !owner.empty();
  }

  // Quitting may end the process before it answers the click, so the answer is only returned.
  bool click(const std::string& owner, int id) {
    GVariant* answer = call(owner, "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (answer) g_variant_unref(answer);
    return answer != nullptr;
  }

  static constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/com_dovekinmarsh_talvo/Menu";
  fs::path home_;
  pid_t bus_pid_ = -1;
  pid_t app_pid_ = -1;
  GDBusConnection* bus_ = nullptr;
  std::string last_error_;
};

TEST_F(TrayTest, ShowTalvoBringsTheClosedWindowBackAndQuitEndsWithStatusZero) {
  std::string owner;
  std::map<std::string, int> items;
  auto end = std::chrono::steady_clock::now() + 30s;
  while (!find_menu(owner, items) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(owner.empty()) << "the tray menu was not exported";
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items.count("Show Talvo") && items.count("Quit"));

  auto main_window = [] {
    std::string id = run_command("xdotool search --onlyvisible --name '^talvo$' 2>/dev/null | head -1");
    return id.empty() ? 0ul : std::stoul(id);
  };
  auto wait_for = [](const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + 15s;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    return condition();
  };
  ASSERT_TRUE(wait_for([&] { return main_window() != 0; }));
  ask_window_to_close(main_window());
  ASSERT_TRUE(wait_for([&] { return main_window() == 0; }));
  EXPECT_EQ(kill(app_pid_, 0), 0) << "closing the window must not end the process";

  ASSERT_TRUE(click(owner, items["Show Talvo"])) << last_error_;
  EXPECT_TRUE(wait_for([&] { return main_window() != 0; }));

  click(owner, items["Quit"]);  // ends the process
  EXPECT_EQ(wait_exit(app_pid_, 20s), 0);
  app_pid_ = -1;
}

}  // namespace
