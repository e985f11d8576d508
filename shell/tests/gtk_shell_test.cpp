// The GTK/WebKit shell in this process, on the test display: windows from the embedded
// configuration, the page bridge, the shell commands' permission checks, events, close requests,
// the global shortcut with real X key events, the tray, the clipboard, dialogs (the shell's own and
// the pages' alerts and questions), the Desktop-only file commands, the single-instance hand-over
// (links, and a start without links; links that are not plain text are refused), and exceptions in
// every kind of entry from the main loop, which end there.
//
// Each test runs the shell's event loop on the test's thread; the scenario runs on a second thread
// and drives the pages and the shell through helpers that hop to the main thread and wait.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <talvo_shell/shell.h>

#include "../src/gl_renderer.h"
#include "../src/gtk.app.h"
#include "../src/gtk.tray.h"
#include "../src/single_instance.h"
#include "support/child_process.h"
#include "support/processes.h"

// X11 last: its macros (Status, None, Bool) would clash with the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvo::Json;
using talvo_shell::gtk::AppImpl;
using talvo_shell::gtk::run_on_main;
using talvo_shell::gtk::WindowImpl;

namespace {

fs::path g_home;

// A private home, Desktop and runtime folder for the whole test program.
class PrivateFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    g_home = fs::temp_directory_path() / ("talvo-shell-test-" + std::to_string(getpid()));
    fs::create_directories(g_home / "Desktop");
    fs::create_directories(g_home / "runtime");
    fs::permissions(g_home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", g_home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_home / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
  }
  // The web view's helper processes may still be writing caches here; leftovers in /tmp are harmless.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(g_home, ignored);
  }
};
const auto* const g_folders = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

// ---- driving the shell from the scenario thread ---------------------------------------------------

// Runs `body` as an async function in the window's page and answers its JSON result, or
// "ERROR: ..." when it throws.
std::string page_js(const std::shared_ptr<AppImpl>& app, const std::string& label, const std::string& body) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  run_on_main<bool>([&]() {
    auto window = std::static_pointer_cast<WindowImpl>(app->get_window(label));
    if (!window || !window->view()) {
      promise->set_value("ERROR: no window " + label);
      return true;
    }
    webkit_web_view_call_async_javascript_function(
        window->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            (*p)->set_value(std::string("ERROR: ") + error->message);
            g_error_free(error);
          } else {
            gchar* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
            (*p)->set_value(json ? json : "null");
            g_free(json);
            g_object_unref(value);
          }
          delete p;
        },
        new std::shared_ptr<std::promise<std::string>>(promise));
    return true;
  });
  if (future.wait_for(20s) != std::future_status::ready) return "ERROR: timed out";
  return future.get();
}

// A call through the bridge, settled: {"ok": value} or {"error": text}. The page writes the JSON
// text itself: a value handed back from the page keeps its content but not its key order.
Json invoke(const std::shared_ptr<AppImpl>& app, const std::string& label, const std::string& command,
            const Json& args = Json::object()) {
  std::string answer = page_js(app, label,
                               "return JSON.stringify(await window.__TALVO__.invoke(" + Json(command).dump() + ", " +
                                   args.dump() + ").then(v => ({ok: v === undefined ? null : v}), e => ({error: e})));");
  Json text = Json::parse(answer, nullptr, false);
  return text.is_string() ? Json::parse(text.get<std::string>(), nullptr, false) : text;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

void wait_for_bridges(const std::shared_ptr<AppImpl>& app) {
  for (const char* label : {"main", "overlay"})
    ASSERT_TRUE(wait_until([&] { return page_js(app, label, "return typeof window.__TALVO__;") == "\"object\""; }))
        << label;
}

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string text) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(text));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

talvo_shell::TrayOptions talvo_tray_options() {
  talvo_shell::TrayOptions tray;
  tray.icon = talvo_embedded_assets().icon;
  tray.menu = {{"show", "Show Talvo"}, {"quit", "Quit"}};
  tray.tooltip = "Talvo";
  return tray;
}

// Runs the shell with every plugin, a small command handler and `scenario` on a second thread;
// the scenario's end ends the event loop. Answers the loop's exit status.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/test-env.sh)";
  }

  int run_shell(const std::function<void(const std::shared_ptr<AppImpl>&)>& scenario,
                std::function<talvo::Status(const std::shared_ptr<talvo_shell::App>&)> extra_setup = nullptr) {
    talvo_shell::Builder builder;
    for (auto plugin : {talvo_shell::Plugin::Opener, talvo_shell::Plugin::FileSystem, talvo_shell::Plugin::Dialog,
                        talvo_shell::Plugin::Clipboard, talvo_shell::Plugin::GlobalShortcut,
                        talvo_shell::Plugin::DeepLink, talvo_shell::Plugin::Updater, talvo_shell::Plugin::Process})
      builder.plugin(plugin);
    builder.invoke_handler([this](const std::shared_ptr<talvo_shell::AppHandle>&, const talvo_shell::InvokeRequest& request,
                                  talvo_shell::InvokeResponder respond) {
      commands_.add(request.command + "@" + request.window_label);
      if (request.command == "throw") throw std::runtime_error("the command failed on purpose");
      if (request.command == "echo") {
        respond(Json{{"args", request.args}, {"window", request.window_label}});
      } else if (request.command == "slow_echo") {  // answered later, from another thread
        std::thread([respond, args = request.args] {
          std::this_thread::sleep_for(100ms);
          respond(args);
        }).detach();
      } else if (request.command == "fail") {
        respond(talvo::err("it failed"));
      } else if (request.command == "drop") {
        // never answers
      } else {
        return false;
      }
      return true;
    });
    builder.log_sink([this](talvo_shell::LogLevel, std::string_view, std::string_view message) {
      logs_.add(std::string(message));
    });
    builder.on_window_event([this](talvo_shell::Window& window, talvo_shell::WindowEvent& event) {
      throw_if_asked("close");
      window_events_.add(window.label());
      if (event.kind() == talvo_shell::WindowEventKind::CloseRequested && window.label() == "main") {
        (void)window.hide();
        event.prevent_close();
      }
    });
    builder.setup([&](const std::shared_ptr<talvo_shell::App>& app) -> talvo::Status {
      app->on_open_urls([this](const std::shared_ptr<talvo_shell::AppHandle>&, std::string_view payload) {
        throw_if_asked("links");
        opened_.add(std::string(payload));
      });
      app->on_reopen([this](const std::shared_ptr<talvo_shell::AppHandle>&) {
        // The start's startup notification id is the display's while the handler shows a window.
        const char* id = gdk_x11_display_get_startup_notification_id(gdk_display_get_default());
        opened_.add(std::string("(reopened") + (id && *id ? std::string(" ") + id : "") + ")");
      });
      if (extra_setup) {
        if (auto status = extra_setup(app); !status.ok()) return status;
      }
      auto impl = std::static_pointer_cast<AppImpl>(app);
      scenario_ = std::thread([impl, &scenario] {
        scenario(impl);
        impl->exit(exit_code_after_scenario_);
      });
      return {};
    });
    auto config = talvo_shell::parse_app_config(talvo_embedded_config());
    EXPECT_TRUE(config.ok());
    std::string program = "shell-test";
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments_) argv.push_back(argument.data());
    int code = builder.run({*config, &talvo_embedded_assets()}, static_cast<int>(argv.size()), argv.data());
    if (scenario_.joinable()) scenario_.join();
    return code;
  }

  // Makes the handler named `entry` throw, once it is asked to (throwing_).
  void throw_if_asked(const char* entry) {
    if (throwing_.load() == std::string_view(entry)) throw std::runtime_error(std::string(entry) + " failed on purpose");
  }

  std::atomic<const char*> throwing_{""};
  Recorded commands_;
  Recorded window_events_;
  Recorded opened_;
  Recorded logs_;
  std::thread scenario_;
  std::vector<std::string> arguments_;
  static inline int exit_code_after_scenario_ = 0;
};

TEST_F(ShellTest, CreatesExactlyTheConfiguredWindows) {
  int code = run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    run_on_main<bool>([&] {
      auto main = std::static_pointer_cast<WindowImpl>(app->get_window("main"));
      auto overlay = std::static_pointer_cast<WindowImpl>(app->get_window("overlay"));
      EXPECT_FALSE(app->get_window("settings"));
      GtkWindow* m = GTK_WINDOW(main->widget());
      GtkWindow* o = GTK_WINDOW(overlay->widget());
      EXPECT_STREQ(gtk_window_get_title(m), "talvo");
      EXPECT_TRUE(gtk_widget_get_visible(main->widget()));
      EXPECT_TRUE(gtk_window_get_resizable(m));
      EXPECT_TRUE(gtk_window_get_decorated(m));
      int width = 0, height = 0;
      gtk_window_get_size(m, &width, &height);
      EXPECT_EQ(std::pair(width, height), std::pair(800, 600));

      EXPECT_STREQ(gtk_window_get_title(o), "Talvo Overlay");
      EXPECT_FALSE(gtk_widget_get_visible(overlay->widget()));
      EXPECT_FALSE(gtk_window_get_resizable(o));
      EXPECT_FALSE(gtk_window_get_decorated(o));
      EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(o));
      gtk_window_get_size(o, &width, &height);
      EXPECT_EQ(std::pair(width, height), std::pair(200, 52));
      // The overlay draws nothing of its own: an alpha visual and a clear page background.
      GdkRGBA background;
      webkit_web_view_get_background_color(overlay->view(), &background);
      EXPECT_EQ(background.alpha, 0.0);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gdk_screen_get_default())) {
        EXPECT_EQ(gtk_widget_get_visual(overlay->widget()), rgba);
      }
      return true;
    });
    EXPECT_EQ(page_js(app, "main", "return window.__TALVO__.windowLabel;"), "\"main\"");
    EXPECT_EQ(page_js(app, "overlay", "return window.__TALVO__.windowLabel;"), "\"overlay\"");
    EXPECT_EQ(page_js(app, "overlay", "return !!document.getElementById('overlay-root');"), "true");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, TheBridgeTellsEveryPageWhetherOpenGlRendersInSoftware) {
  // The renderer is named for the shell, so both answers are tested whatever this machine draws with.
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false}};
  for (const auto& c : cases) {
    setenv(talvo_shell::kGlRendererVariable, c.renderer, 1);
    const std::string expected = c.software ? "true" : "false";
    int code = run_shell([&](const std::shared_ptr<AppImpl>& app) {
      wait_for_bridges(app);
      for (const char* label : {"main", "overlay"}) {
        EXPECT_EQ(page_js(app, label, "return window.__TALVO__.softwareRendering;"), expected)
            << label << ": " << c.renderer;
      }
      // The main page leaves out its backdrop blurs only in software; it marks itself before it renders.
      ASSERT_TRUE(wait_until([&] {
        return page_js(app, "main", "return document.getElementById('root').childElementCount > 0;") == "true";
      }));
      EXPECT_EQ(page_js(app, "main", "return document.documentElement.classList.contains('software-rendering');"),
                expected)
          << c.renderer;
    });
    unsetenv(talvo_shell::kGlRendererVariable);
    EXPECT_EQ(code, 0);
    const auto logs = logs_.get();
    const std::string logged = std::string("OpenGL renderer: ") + c.renderer + (c.software ? " (software)" : "");
    EXPECT_NE(std::find(logs.begin(), logs.end(), logged), logs.end()) << logged;
  }
}

TEST_F(ShellTest, PagesCallCommandsAndEveryCallIsAnsweredOnce) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    struct Case {
      std::string window, command;
      Json args, expected;
    } cases[] = {
        {"main", "echo", {{"a", 1}}, {{"ok", {{"args", {{"a", 1}}}, {"window", "main"}}}}},
        {"overlay", "echo", Json::object(), {{"ok", {{"args", Json::object()}, {"window", "overlay"}}}}},
        {"main", "slow_echo", {{"text", "later"}}, {{"ok", {{"text", "later"}}}}},
        {"main", "fail", Json::object(), {{"error", "it failed"}}},
        {"main", "no_such_command", Json::object(), {{"error", "Command no_such_command not found"}}},
        {"main", "drop", Json::object(), {{"error", "Command drop produced no answer"}}},
        {"main", "plugin:app|version", Json::object(), {{"ok", "0.1.56"}}},
        {"main", "plugin:window|create", {{"label", "x"}}, {{"error", "Command plugin:window|create not allowed"}}},
        {"main", "plugin:process|exit", Json::object(), {{"error", "Command plugin:process|exit not allowed"}}},
        {"main", "plugin:updater|check", Json::object(), {{"error", "Updates are not supported on this platform"}}},
        {"main", "plugin:clipboard-manager|write_text", Json::object(),
         {{"error", "invalid args `text` for command `plugin:clipboard-manager|write_text`: command "
                    "plugin:clipboard-manager|write_text missing required key text"}}},
        {"main", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}},
         {{"error", "Not allowed to open URL: file:///etc/passwd"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(invoke(app, c.window, c.command, c.args), c.expected) << c.command;
  });
  // Refused shell commands never reach the application's handler.
  for (const auto& call : commands_.get()) EXPECT_FALSE(call.starts_with("plugin:")) << call;
  EXPECT_EQ(window_events_.get().size(), 0u);
}

TEST_F(ShellTest, EventsFromAnyThreadReachEveryListeningPage) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    const std::string subscribe =
        "window.got = []; window.stop = await window.__TALVO__.listen('ping', e => window.got.push(e.payload));"
        "return true;";
    ASSERT_EQ(page_js(app, "main", subscribe), "true");
    ASSERT_EQ(page_js(app, "overlay", subscribe), "true");
    std::thread([app] { app->emit("ping", Json{{"n", 1}}); }).join();
    app->emit("other", Json(2));  // nobody listens
    auto got = [&](const char* label) { return page_js(app, label, "return window.got;"); };
    EXPECT_TRUE(wait_until([&] { return got("main") == R"([{"n":1}])"; })) << got("main");
    EXPECT_TRUE(wait_until([&] { return got("overlay") == R"([{"n":1}])"; })) << got("overlay");

    // A page's own emit goes to every window; after unlisten nothing more arrives.
    ASSERT_EQ(page_js(app, "overlay", "await window.__TALVO__.emit('ping', 'from overlay'); return true;"), "true");
    EXPECT_TRUE(wait_until([&] { return got("main") == R"([{"n":1},"from overlay"])"; })) << got("main");
    ASSERT_EQ(page_js(app, "main", "window.stop(); return true;"), "true");
    app->emit("ping", Json(3));
    EXPECT_TRUE(wait_until([&] { return got("overlay") == R"([{"n":1},"from overlay",3])"; })) << got("overlay");
    EXPECT_EQ(got("main"), R"([{"n":1},"from overlay"])");
  });
}

TEST_F(ShellTest, EventsSentBeforeAPageListensWaitForItsFirstListener) {
  run_shell(
      [](const std::shared_ptr<AppImpl>& app) {
        wait_for_bridges(app);
        auto subscribe = [](const char* list) {
          return std::string("window.") + list + " = []; await window.__TALVO__.listen('early', e => window." + list +
                 ".push(e.payload)); return true;";
        };
        auto read = [&](const char* label, const char* list) {
          return page_js(app, label, std::string("return window.") + list + ";");
        };
        ASSERT_EQ(page_js(app, "main", subscribe("got")), "true");
        EXPECT_TRUE(wait_until([&] { return read("main", "got") == "[1,2]"; })) << read("main", "got");
        // A later listener of the same page gets only what comes next; the other page still has both.
        ASSERT_EQ(page_js(app, "main", subscribe("later")), "true");
        app->emit("early", Json(3));
        EXPECT_TRUE(wait_until([&] { return read("main", "later") == "[3]"; })) << read("main", "later");
        EXPECT_EQ(read("main", "got"), "[1,2,3]");
        ASSERT_EQ(page_js(app, "overlay", subscribe("got")), "true");
        EXPECT_TRUE(wait_until([&] { return read("overlay", "got") == "[1,2,3]"; })) << read("overlay", "got");
      },
      // Sent during set-up, before either page has loaded: as a link given at start-up is.
      [](const std::shared_ptr<talvo_shell::App>& app) -> talvo::Status {
        app->emit("early", Json(1));
        app->emit("early", Json(2));
        return {};
      });
}

// The web processes of this process's pages: its children named WebKitWebProcess.
std::vector<pid_t> web_processes() {
  return talvo_test::processes_named("WebKitWebProc", [](pid_t parent) { return parent == getpid(); });
}

TEST_F(ShellTest, APageWhoseWebProcessDiesLoadsAgainAFewTimesAMinuteThenShowsAnErrorText) {
  run_shell([this](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    auto logged = [&](const std::string& line) {
      auto logs = logs_.get();
      return static_cast<int>(std::count(logs.begin(), logs.end(), line));
    };
    const std::string reloaded = "The web process of window main ended (it crashed or was killed); loading its page again";
    ASSERT_EQ(page_js(app, "main", "window.oldPage = true; return true;"), "true");
    for (int end = 1; end <= 3; ++end) {
      auto processes = web_processes();
      ASSERT_FALSE(processes.empty());
      for (pid_t pid : processes) kill(pid, SIGKILL);
      ASSERT_TRUE(wait_until([&] { return logged(reloaded) == end; })) << end;
      // Sent while the page is gone: it waits for the next page's listener.
      app->emit("while-gone", Json(end));
      wait_for_bridges(app);
      EXPECT_EQ(page_js(app, "main", "return [location.href, window.oldPage === undefined];"),
                R"(["talvo://localhost/",true])");
      ASSERT_EQ(page_js(app, "main",
                        "window.got = []; await window.__TALVO__.listen('while-gone', e => window.got.push(e.payload));"
                        "return true;"),
                "true");
      EXPECT_TRUE(wait_until([&] { return page_js(app, "main", "return window.got;") == "[" + std::to_string(end) + "]"; }))
          << page_js(app, "main", "return window.got;");
    }

    // The fourth end within the minute: a plain error text instead of a reload loop.
    for (pid_t pid : web_processes()) kill(pid, SIGKILL);
    EXPECT_TRUE(wait_until([&] {
      return logged("The web process of window main ended (it crashed or was killed) for the 4th time within a minute; "
                    "its page is not loaded again") == 1;
    }));
    EXPECT_TRUE(wait_until([&] {
      return page_js(app, "main", "return document.body.innerText;").find("stopped working several times") !=
             std::string::npos;
    })) << page_js(app, "main", "return document.body.innerText;");
    // What it says of dictations is what happens to them: the back end keeps them for the next start.
    const std::string gone_text = page_js(app, "main", "return document.body.innerText;");
    EXPECT_NE(gone_text.find("Dictation still puts its text on the clipboard"), std::string::npos) << gone_text;
    EXPECT_NE(gone_text.find("added to the history when Talvo starts again"), std::string::npos) << gone_text;
    EXPECT_EQ(gone_text.find("restarted"), std::string::npos) << gone_text;
    EXPECT_EQ(page_js(app, "main", "return typeof window.__TALVO__;"), R"("undefined")");
    EXPECT_EQ(logged(reloaded), 3);
  });
}

TEST_F(ShellTest, PagesOfAnotherOriginGetNoBridge) {
  run_shell([this](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    // As if a page of another origin had got past the navigation policy.
    run_on_main<bool>([&] {
      auto main = std::static_pointer_cast<WindowImpl>(app->get_window("main"));
      g_signal_handlers_disconnect_by_func(main->view(), reinterpret_cast<gpointer>(&talvo_shell::gtk::on_decide_policy),
                                           app.get());
      webkit_web_view_load_html(main->view(), "<p>elsewhere</p>", "http://example.invalid/");
      return true;
    });
    ASSERT_TRUE(wait_until([&] { return page_js(app, "main", "return location.host;") == "\"example.invalid\""; }));
    EXPECT_EQ(page_js(app, "main", "return typeof window.__TALVO__;"), "\"undefined\"");
    // Even posting straight to the message handler reaches nothing.
    std::string direct = page_js(app, "main",
                                 "return window.webkit.messageHandlers.talvo.postMessage(JSON.stringify("
                                 "{token: 'guess', command: 'echo', args: {}}));");
    EXPECT_EQ(Json::parse(direct, nullptr, false), Json(R"({"ok":false,"error":"Not allowed"})")) << direct;
    // Malformed messages are refused the same way, and the shell lives on.
    for (const char* message : {"'not json'", "JSON.stringify({token: 5, command: 7})", "42"}) {
      std::string answer = page_js(app, "main", std::string("return window.webkit.messageHandlers.talvo.postMessage(") +
                                                    message + ").then(t => JSON.parse(t).error);");
      EXPECT_EQ(answer, "\"Not allowed\"") << message;
    }
    // Events are not handed to it either.
    page_js(app, "main", "window.__TALVO_INTERNAL__ = {deliver: (e, p) => { window.leaked = p; }}; return true;");
    app->emit("secret", Json("token"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(page_js(app, "main", "return window.leaked === undefined;"), "true");
  });
  for (const auto& call : commands_.get()) EXPECT_FALSE(call.starts_with("echo")) << call;
}

TEST_F(ShellTest, MessagesOverEightMebibytesAreRefusedBeforeTheyAreParsed) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    constexpr size_t kLimit = 8 * 1024 * 1024;
    // The page pads one argument so that the whole message text is `size` bytes long.
    auto call_of_size = [&](size_t size) {
      return page_js(app, "main",
                     "const token = 'x'.repeat(" + std::to_string(app->bridge_token().size()) + ");"
                     "const base = JSON.stringify({token, command: 'no_such_command', args: {pad: ''}}).length;"
                     "return await window.__TALVO__.invoke('no_such_command', {pad: 'x'.repeat(" +
                         std::to_string(size) + " - base)}).then(() => 'answered', e => e);");
    };
    struct Case {
      size_t size;
      std::string answer;
    } cases[] = {
        {kLimit, "Command no_such_command not found"},  // parsed and dispatched
        {kLimit + 1, "Message too large: 8388609 bytes (at most 8388608)"},
        {3 * kLimit, "Message too large: 25165824 bytes (at most 8388608)"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_of_size(c.size), Json(c.answer).dump()) << c.size;
    EXPECT_EQ(invoke(app, "main", "echo", {{"after", true}})["ok"]["args"], (Json{{"after", true}}));
  });
  // Only the call within the limit reached the application's handler.
  std::vector<std::string> reached;
  for (const auto& call : commands_.get())
    if (call.starts_with("no_such_command") || call.starts_with("echo")) reached.push_back(call);
  EXPECT_EQ(reached, (std::vector<std::string>{"no_such_command@main", "echo@main"}));
}

TEST_F(ShellTest, WindowsNeverLeaveTheApplicationsOrigin) {
  run_shell([this](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    // The account service, whose requests the pages may make, is no place for a window either.
    const std::string targets[] = {"https://example.invalid/page?token=a#b", "http://example.invalid/",
                                   std::string(TALVO_ACCOUNT_SERVICE_ORIGIN) + "/", "talvo://email-confirmed/"};
    auto refusals = [&] {
      size_t count = 0;
      for (const auto& line : logs_.get()) count += line.starts_with("Refused to navigate to ");
      return count;
    };
    size_t expected = 0;
    for (const char* label : {"main", "overlay"}) {
      ASSERT_EQ(page_js(app, label, "window.marker = 42; return true;"), "true");
      for (const auto& target : targets) {
        // By script, and by a link followed in place; each is refused on its own.
        for (const std::string& go : {"location.href = " + Json(target).dump() + ";",
                                      "const a = document.createElement('a'); a.href = " + Json(target).dump() +
                                          "; document.body.append(a); a.click(); a.remove();"}) {
          ASSERT_EQ(page_js(app, label, go + "return true;"), "true");
          EXPECT_TRUE(wait_until([&] { return refusals() == expected + 1; }, 5s)) << label << " " << go;
          expected = refusals();
        }
      }
    }
    for (const auto& line : logs_.get()) EXPECT_EQ(line.find("token="), std::string::npos) << line;
    for (const char* label : {"main", "overlay"}) {
      EXPECT_EQ(page_js(app, label, "return [location.protocol, location.host, window.marker];"),
                R"(["talvo:","localhost",42])")
          << label;
    }
    // The application's own pages stay reachable.
    ASSERT_EQ(page_js(app, "main", "location.assign('/settings'); return true;"), "true");
    EXPECT_TRUE(wait_until([&] { return page_js(app, "main", "return location.pathname;") == R"("/settings")"; }));
  });
}

TEST_F(ShellTest, PagesRunOnlyTheirOwnScriptsAndReachOnlyTheConfiguredHosts) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    for (const char* label : {"main", "overlay"}) {
      // Script from anywhere but the application's own files does not run.
      EXPECT_EQ(page_js(app, label,
                        "window.ran = [];"
                        "const inline = document.createElement('script');"
                        "inline.textContent = 'window.ran.push(\"inline\")'; document.head.append(inline);"
                        "try { eval('window.ran.push(\"eval\")'); } catch (e) { window.ran.push(e.name); }"
                        "try { new Function('window.ran.push(\"function\")')(); } catch (e) { window.ran.push(e.name); }"
                        "return window.ran;"),
                R"(["EvalError","EvalError"])")
          << label;
    }
    // Requests to the account service and the font hosts pass the policy; any other host is
    // refused. (None of them can connect here; the policy decides before that.)
    const std::string allowed = std::string("fetch('") + TALVO_ACCOUNT_SERVICE_ORIGIN + "/auth/v1/health').catch(() => {});"
                                "const sheet = document.createElement('link'); sheet.rel = 'stylesheet';"
                                "sheet.href = '" + TALVO_FONT_CSS_ORIGIN + "/css2?family=Outfit'; document.head.append(sheet);"
                                "new FontFace('Probe', 'url(" + TALVO_FONT_FILES_ORIGIN + "/probe.woff2)').load().catch(() => {});";
    ASSERT_EQ(page_js(app, "main",
                      "window.refused = [];"
                      "document.addEventListener('securitypolicyviolation', e => {"
                      "  if (e.blockedURI.startsWith('http')) window.refused.push(new URL(e.blockedURI).host);"
                      "});" +
                          allowed +
                          "fetch('http://127.0.0.1:9/elsewhere').catch(() => {});"
                          "const image = new Image(); image.src = 'https://example.invalid/pixel.png';"
                          "return true;"),
              "true");
    auto refused = [&] { return page_js(app, "main", "return window.refused.sort();"); };
    EXPECT_TRUE(wait_until([&] { return refused().find("example") != std::string::npos; }, 10s)) << refused();
    std::this_thread::sleep_for(300ms);  // a refusal of an allowed host would be reported by now
    EXPECT_EQ(refused(), R"(["127.0.0.1:9","example.invalid"])");
  });
}

TEST_F(ShellTest, ClosingAWindowAsksTheHandlerWhichMayKeepIt) {
  run_shell([this](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    ASSERT_EQ(page_js(app, "main", "window.marker = 42; return true;"), "true");
    run_on_main<bool>([&] {
      gtk_window_close(GTK_WINDOW(std::static_pointer_cast<WindowImpl>(app->get_window("main"))->widget()));
      return true;
    });
    EXPECT_TRUE(wait_until([&] {
      return run_on_main<bool>([&] {
        auto main = std::static_pointer_cast<WindowImpl>(app->get_window("main"));
        return main && !gtk_widget_get_visible(main->widget());
      });
    }));
    EXPECT_EQ(window_events_.get(), std::vector<std::string>{"main"});
    // Shown again, the page is the same one.
    ASSERT_TRUE(app->get_window("main")->show().ok());
    EXPECT_EQ(page_js(app, "main", "return window.marker;"), "42");
    // The pages' window commands: hide and show by label.
    EXPECT_EQ(invoke(app, "main", "plugin:window|show", {{"label", "overlay"}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(run_on_main<bool>([&] {
      return gtk_widget_get_visible(std::static_pointer_cast<WindowImpl>(app->get_window("overlay"))->widget()) != 0;
    }));
    EXPECT_EQ(invoke(app, "overlay", "plugin:window|hide"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(app, "main", "plugin:window|hide", {{"label", "nope"}}), (Json{{"error", "Window nope not found"}}));
    auto monitor = invoke(app, "main", "plugin:window|primary_monitor");
    EXPECT_EQ(monitor["ok"]["size"]["width"], 1920) << monitor;
    std::vector<std::string> keys;
    for (const auto& [key, value] : monitor["ok"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "position", "size", "scaleFactor"})) << monitor;
  });
}

// ---- the global shortcut with real X key events ---------------------------------------------------

class XKeyboard {
 public:
  XKeyboard() : display_(XOpenDisplay(nullptr)) {}
  ~XKeyboard() {
    if (display_) XCloseDisplay(display_);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
    XFlush(display_);
  }
  Display* display() const { return display_; }

 private:
  Display* display_;
};

TEST_F(ShellTest, OneHoldOfTheShortcutIsOnePressAndOneRelease) {
  Recorded states;
  run_shell([&](const std::shared_ptr<AppImpl>& app) {
    talvo_shell::Shortcut shortcut{talvo_shell::kControl | talvo_shell::kAlt, "KeyK"};
    auto registered = run_on_main<talvo::Status>([&] {
      return app->global_shortcuts().register_shortcut(
          shortcut, [&](const std::shared_ptr<talvo_shell::AppHandle>&, const talvo_shell::Shortcut& s,
                        talvo_shell::ShortcutState state) {
            EXPECT_EQ(s, shortcut);
            EXPECT_TRUE(talvo_shell::gtk::on_main_thread());
            states.add(state == talvo_shell::ShortcutState::Pressed ? "press" : "release");
          });
    });
    ASSERT_TRUE(registered.ok()) << registered.error();
    EXPECT_TRUE(app->global_shortcuts().is_registered(shortcut));

    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.display());
    auto hold = [&](std::chrono::milliseconds length, bool caps_lock) {
      if (caps_lock) keyboard.key(XK_Caps_Lock, true), keyboard.key(XK_Caps_Lock, false);
      keyboard.key(XK_Control_L, true);
      keyboard.key(XK_Alt_L, true);
      keyboard.key(XK_k, true);
      std::this_thread::sleep_for(length);  // long enough for the server's key repeat
      keyboard.key(XK_Alt_L, false);        // modifiers let go first
      keyboard.key(XK_Control_L, false);
      keyboard.key(XK_k, false);
      if (caps_lock) keyboard.key(XK_Caps_Lock, true), keyboard.key(XK_Caps_Lock, false);
    };
    hold(1200ms, false);
    EXPECT_TRUE(wait_until([&] { return states.get().size() >= 2; }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(states.get(), (std::vector<std::string>{"press", "release"}));

    hold(100ms, true);  // with Caps Lock on
    EXPECT_TRUE(wait_until([&] { return states.get().size() >= 4; }, 5s));
    EXPECT_EQ(states.get().size(), 4u);

    // Without the modifiers the key is just a key.
    keyboard.key(XK_k, true);
    keyboard.key(XK_k, false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(states.get().size(), 4u);

    auto removed = run_on_main<talvo::Status>([&] { return app->global_shortcuts().unregister_shortcut(shortcut); });
    EXPECT_TRUE(removed.ok());
    EXPECT_FALSE(app->global_shortcuts().is_registered(shortcut));
    hold(100ms, false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(states.get().size(), 4u);
  });
}

TEST_F(ShellTest, AShortcutHeldByAnotherClientCannotBeRegistered) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    XKeyboard other;
    ASSERT_TRUE(other.display());
    Display* d = other.display();
    XGrabKey(d, XKeysymToKeycode(d, XK_j), ControlMask | ShiftMask, DefaultRootWindow(d), False, GrabModeAsync,
             GrabModeAsync);
    XSync(d, False);
    talvo_shell::Shortcut taken{talvo_shell::kControl | talvo_shell::kShift, "KeyJ"};
    auto registered = run_on_main<talvo::Status>([&] {
      return app->global_shortcuts().register_shortcut(taken, [](auto&&...) {});
    });
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.error(), "Shortcut Ctrl+Shift+KeyJ is already taken by another application");
    EXPECT_FALSE(app->global_shortcuts().is_registered(taken));
    // The page's own command reports the same refusal.
    auto answer = invoke(app, "main", "plugin:global-shortcut|register", {{"shortcut", "Ctrl+Shift+J"}});
    EXPECT_EQ(answer, (Json{{"error", "Shortcut Ctrl+Shift+KeyJ is already taken by another application"}}));
    EXPECT_EQ(invoke(app, "main", "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+J"}}),
              (Json{{"ok", false}}));
  });
}

// An exception thrown in Talvo's code called from the main loop ends at the loop's entry: it is
// logged with the entry's name and its text, a caller that waits is answered, and the next call works.
TEST_F(ShellTest, AnExceptionInAnyEntryFromTheMainLoopIsLoggedAndTheNextCallIsAnswered) {
  Recorded shortcut_calls;
  run_shell(
      [&](const std::shared_ptr<AppImpl>& app) {
        wait_for_bridges(app);
        auto window_widget = [&](const char* label) {
          auto window = std::static_pointer_cast<WindowImpl>(app->get_window(label));
          return window ? window->widget() : nullptr;
        };
        XKeyboard keyboard;
        ASSERT_TRUE(keyboard.display());
        const struct {
          const char* kind;
          const char* throwing;  // the fixture's handler that throws, if it is one of them
          std::function<void()> trigger;
          std::string logged;
        } cases[] = {
            {"a page's command", "", [&] {
               EXPECT_EQ(invoke(app, "main", "throw"),
                         (Json{{"error", "Command throw failed: the command failed on purpose"}}));
             }, "the command throw ended with an exception: the command failed on purpose"},
            {"an idle task", "", [&] {
               talvo_shell::gtk::post_to_main([] { throw std::runtime_error("the task failed on purpose"); });
             }, "a task queued to the main thread ended with an exception: the task failed on purpose"},
            {"a call that waits for the main thread", "", [&] {
               auto status = run_on_main<talvo::Status>([]() -> talvo::Status {
                 throw std::runtime_error("the call failed on purpose");
               });
               EXPECT_FALSE(status.ok());
               EXPECT_EQ(status.error(), "the call failed on purpose");
             }, "a call run on the main thread ended with an exception: the call failed on purpose"},
            {"a window's close request (GTK signal)", "close", [&] {
               run_on_main<bool>([&] {
                 gtk_window_close(GTK_WINDOW(window_widget("main")));
                 return true;
               });
             }, "the window close request handler ended with an exception: close failed on purpose"},
            {"the tray menu (GTK signal)", "", [&] {
               run_on_main<bool>([&] { return app->tray()->activate("show"); });
             }, "the tray menu handler ended with an exception: the menu failed on purpose"},
            {"the global shortcut (X event filter)", "", [&] {
               keyboard.key(XK_Control_L, true);
               keyboard.key(XK_Alt_L, true);
               keyboard.key(XK_y, true);
               keyboard.key(XK_y, false);
               keyboard.key(XK_Alt_L, false);
               keyboard.key(XK_Control_L, false);
             }, "the global shortcut handler ended with an exception: the shortcut failed on purpose"},
            {"another start's links (instance socket)", "links", [&] {
               auto second = talvo_shell::gtk::SingleInstance::acquire({"talvo://settings"});
               ASSERT_TRUE(second.ok()) << second.error();
               EXPECT_FALSE(*second);
             }, "the hand-over of another start ended with an exception: links failed on purpose"},
        };
        talvo_shell::Shortcut shortcut{talvo_shell::kControl | talvo_shell::kAlt, "KeyY"};
        auto registered = run_on_main<talvo::Status>([&] {
          return app->global_shortcuts().register_shortcut(
              shortcut, [&](const std::shared_ptr<talvo_shell::AppHandle>&, const talvo_shell::Shortcut&,
                            talvo_shell::ShortcutState state) {
                shortcut_calls.add(state == talvo_shell::ShortcutState::Pressed ? "press" : "release");
                throw std::runtime_error("the shortcut failed on purpose");
              });
        });
        ASSERT_TRUE(registered.ok()) << registered.error();
        int call = 0;
        for (const auto& c : cases) {
          throwing_ = c.throwing;
          c.trigger();
          EXPECT_TRUE(wait_until([&] {
            auto lines = logs_.get();
            return std::find(lines.begin(), lines.end(), c.logged) != lines.end();
          }, 10s)) << c.kind;
          throwing_ = "";
          ++call;
          EXPECT_EQ(invoke(app, "main", "echo", {{"call", call}}),
                    (Json{{"ok", {{"args", {{"call", call}}}, {"window", "main"}}}}))
              << "after " << c.kind;
        }
        // The window whose close handler failed is still the application's; the instance still
        // takes hand-overs.
        EXPECT_TRUE(run_on_main<bool>([&] { return window_widget("main") && gtk_widget_get_visible(window_widget("main")); }));
        auto second = talvo_shell::gtk::SingleInstance::acquire({"talvo://settings"});
        ASSERT_TRUE(second.ok()) << second.error();
        EXPECT_FALSE(*second);
        EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 1; }, 10s));
      },
      [&](const std::shared_ptr<talvo_shell::App>& app) {
        auto tray = talvo_tray_options();
        tray.on_menu_event = [](const std::shared_ptr<talvo_shell::AppHandle>&, const std::string&) {
          throw std::runtime_error("the menu failed on purpose");
        };
        return app->build_tray(std::move(tray));
      });
  EXPECT_EQ(shortcut_calls.get(), (std::vector<std::string>{"press", "release"}));
  EXPECT_EQ(opened_.get(), std::vector<std::string>{R"(["talvo://settings"])"});
}

// ---- tray, clipboard, dialogs, files, hand-over ----------------------------------------------------

TEST_F(ShellTest, TrayMenuReportsItsItemsAndQuitEndsTheLoopWithItsStatus) {
  Recorded chosen;
  const fs::path icons = g_home / "runtime" / "talvo" / ("icons-" + std::to_string(getpid()));
  // The folder of a process that has ended (and was reaped) goes when the tray is built.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const fs::path left_behind = g_home / "runtime" / "talvo" / ("icons-" + std::to_string(ended));
  fs::create_directories(left_behind);
  fs::permissions(left_behind.parent_path(), fs::perms::owner_all, fs::perm_options::replace);  // as Talvo makes it
  std::ofstream(left_behind / "talvo-tray.png") << "png";
  int code = run_shell(
      [&](const std::shared_ptr<AppImpl>& app) {
        EXPECT_TRUE(fs::exists(icons / "talvo-tray.png"));
        EXPECT_FALSE(fs::exists(left_behind));
        auto items = run_on_main<std::vector<std::pair<std::string, std::string>>>([&] { return app->tray()->items(); });
        EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"show", "Show Talvo"}, {"quit", "Quit"}}));
        EXPECT_EQ(run_on_main<std::string>([&] { return app->tray()->tooltip(); }), "Talvo");
        run_on_main<bool>([&] { return app->tray()->activate("show"); });
        run_on_main<bool>([&] { return app->tray()->activate("quit"); });
        EXPECT_EQ(chosen.get(), (std::vector<std::string>{"show", "quit"}));
        exit_code_after_scenario_ = 0;
        std::this_thread::sleep_for(500ms);  // the loop ends through the menu's handler alone
      },
      [&](const std::shared_ptr<talvo_shell::App>& app) {
        auto tray = talvo_tray_options();
        tray.on_menu_event = [&](const std::shared_ptr<talvo_shell::AppHandle>& handle, const std::string& id) {
          chosen.add(id);
          if (id == "quit") handle->exit(7);
        };
        return app->build_tray(std::move(tray));
      });
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(fs::exists(icons)) << "the icon folder outlives the tray";
}

TEST_F(ShellTest, ClipboardWorksFromAnyThread) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    ASSERT_TRUE(app->clipboard().write_text("dictated text ✓").ok());
    auto read = app->clipboard().read_text();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "dictated text ✓");
    wait_for_bridges(app);
    EXPECT_EQ(invoke(app, "main", "plugin:clipboard-manager|write_text", {{"text", "from page"}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(app, "overlay", "plugin:clipboard-manager|read_text"), (Json{{"ok", "from page"}}));
  });
}

// A window reads the clipboard when it pastes: the clipboard counts the reads of other programs (not
// its own, nor a clipboard manager's copy), so that a paste knows when it has been taken.
TEST_F(ShellTest, TheClipboardCountsTheReadsOfOtherPrograms) {
  using ReadWait = talvo_shell::Clipboard::ReadWait;
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    talvo_shell::Clipboard& clipboard = app->clipboard();
    ASSERT_TRUE(clipboard.write_text("pasted text").ok());
    const std::uint64_t before = clipboard.reads();
    EXPECT_EQ(clipboard.read_text().value_or(""), "pasted text");
    EXPECT_EQ(clipboard.wait_for_read_after(before, std::chrono::steady_clock::now() + 300ms), ReadWait::kTimedOut)
        << "its own read is no paste";

    auto reader = std::async(std::launch::async, [] { return talvo_test::run_command("xclip -o -selection clipboard"); });
    EXPECT_EQ(clipboard.wait_for_read_after(before, std::chrono::steady_clock::now() + 5s), ReadWait::kRead);
    EXPECT_EQ(reader.get(), "pasted text");
    EXPECT_EQ(clipboard.reads(), before + 1);
  });
}

// Once the display is gone the main loop runs no more: a call already waiting for it (a clipboard
// write of a dictation) answers an error at once and holds up no one.
TEST_F(ShellTest, ACallWaitingForTheMainThreadEndsWhenTheDisplayIsGone) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    std::promise<void> blocked;
    std::promise<void> unblock;
    auto unblocked = unblock.get_future().share();
    talvo_shell::gtk::post_to_main([&blocked, unblocked] {
      blocked.set_value();
      unblocked.wait();
    });
    blocked.get_future().wait();
    auto write = std::async(std::launch::async, [&] { return app->clipboard().write_text("late"); });
    EXPECT_EQ(write.wait_for(200ms), std::future_status::timeout) << "it waits for the main thread";
    app->display_lost();
    const bool ended = write.wait_for(2s) == std::future_status::ready;
    unblock.set_value();  // the main thread goes on either way, so the test ends
    ASSERT_TRUE(ended) << "the write still waits for a main loop that runs no more";
    auto status = write.get();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "The display is gone");
  });
}

// The shell's message dialog on show, or null.
GtkWidget* visible_message_dialog() {
  return run_on_main<GtkWidget*>([] {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* node = all; node; node = node->next)
      if (GTK_IS_MESSAGE_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
        found = GTK_WIDGET(node->data);
    g_list_free(all);
    return found;
  });
}

TEST_F(ShellTest, DialogsAnswerWithTheUsersChoice) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    struct Case {
      const char* command;
      GtkResponseType response;
      Json expected;
    } cases[] = {
        {"plugin:dialog|ask", GTK_RESPONSE_YES, {{"ok", true}}},
        {"plugin:dialog|ask", GTK_RESPONSE_NO, {{"ok", false}}},
        {"plugin:dialog|confirm", GTK_RESPONSE_CANCEL, {{"ok", false}}},
        {"plugin:dialog|message", GTK_RESPONSE_OK, {{"ok", nullptr}}},
    };
    for (const auto& c : cases) {
      std::string call = std::string("window.answer = undefined; window.__TALVO__.invoke('") + c.command +
                         "', {message: 'Remove the model?', title: 'Talvo', kind: 'warning'})"
                         ".then(v => { window.answer = {ok: v}; }); return true;";
      ASSERT_EQ(page_js(app, "main", call), "true");
      GtkWidget* dialog = nullptr;
      ASSERT_TRUE(wait_until([&] { return (dialog = visible_message_dialog()) != nullptr; })) << c.command;
      run_on_main<bool>([&] {
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        return true;
      });
      std::string answer;
      EXPECT_TRUE(wait_until([&] { return (answer = page_js(app, "main", "return window.answer;")) != "null"; }));
      EXPECT_EQ(Json::parse(answer), c.expected) << c.command;
    }
  });
}

TEST_F(ShellTest, ThePagesAlertsAndQuestionsAreTheApplicationsOwnDialogs) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    struct Case {
      const char* call;         // run by the page; it blocks the page until answered
      GtkResponseType response;
      const char* typed;        // into a prompt's field, or null
      Json answer;              // what the page's call returned
    } cases[] = {
        {"alert('Download failed: disk full')", GTK_RESPONSE_OK, nullptr, nullptr},
        {"confirm('Remove the model?')", GTK_RESPONSE_OK, nullptr, true},
        {"confirm('Remove the model?')", GTK_RESPONSE_CANCEL, nullptr, false},
        {"prompt('Name of the style?', 'Pirate')", GTK_RESPONSE_OK, "Pirate Mode", "Pirate Mode"},
        {"prompt('Name of the style?', 'Pirate')", GTK_RESPONSE_CANCEL, "ignored", nullptr},
    };
    for (const auto& c : cases) {
      // Started without waiting for a reply: the page stays blocked until the dialog is answered.
      ASSERT_EQ(page_js(app, "main", "window.answer = 'pending'; return true;"), "true");
      run_on_main<bool>([&] {
        std::string script = std::string("{ const a = ") + c.call + "; window.answer = a === undefined ? null : a; }";
        webkit_web_view_evaluate_javascript(std::static_pointer_cast<WindowImpl>(app->get_window("main"))->view(),
                                            script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return true;
      });
      GtkWidget* dialog = nullptr;
      ASSERT_TRUE(wait_until([&] { return (dialog = visible_message_dialog()) != nullptr; })) << c.call;
      run_on_main<bool>([&] {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Talvo") << c.call;
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        EXPECT_NE(std::string(c.call).find(text ? text : "?"), std::string::npos) << c.call;
        g_free(text);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
                  GTK_WINDOW(std::static_pointer_cast<WindowImpl>(app->get_window("main"))->widget()));
        if (c.typed) {
          GList* fields = gtk_container_get_children(
              GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
          for (GList* node = fields; node; node = node->next) {
            if (!GTK_IS_ENTRY(node->data)) continue;
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(node->data)), "Pirate");  // the page's default text
            gtk_entry_set_text(GTK_ENTRY(node->data), c.typed);
          }
          g_list_free(fields);
        }
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        return true;
      });
      std::string answer;
      EXPECT_TRUE(wait_until([&] { return (answer = page_js(app, "main", "return window.answer;")) != "\"pending\""; }))
          << c.call;
      EXPECT_EQ(Json::parse(answer), c.answer) << c.call;
    }
  });
}

TEST_F(ShellTest, FileCommandsStayInsideTheDesktopFolder) {
  run_shell([](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    fs::path desktop = g_home / "Desktop";
    EXPECT_EQ(invoke(app, "main", "plugin:fs|write_text_file", {{"path", (desktop / "note.txt").string()}, {"contents", "hello"}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(app, "main", "plugin:fs|read_text_file", {{"path", (desktop / "note.txt").string()}}),
              (Json{{"ok", "hello"}}));
    fs::path outside = g_home / "secret.txt";
    std::ofstream(outside) << "keep";
    for (const auto& path : {outside.string(), (desktop / ".." / "secret.txt").string(), std::string("../secret.txt")}) {
      auto read = invoke(app, "main", "plugin:fs|read_text_file", {{"path", path}});
      EXPECT_TRUE(read.contains("error")) << path << " " << read;
      auto written = invoke(app, "main", "plugin:fs|write_text_file", {{"path", path}, {"contents", "x"}});
      EXPECT_TRUE(written.contains("error")) << path << " " << written;
    }
    // A link left in the Desktop folder leads nowhere; a folder is an error, not an empty text.
    fs::create_symlink(g_home / "created-outside.txt", desktop / "notes.txt");
    auto through_link = invoke(app, "main", "plugin:fs|write_text_file", {{"path", "notes.txt"}, {"contents", "x"}});
    EXPECT_EQ(through_link, (Json{{"error", "Path not allowed: notes.txt is a symbolic link"}}));
    EXPECT_FALSE(fs::exists(g_home / "created-outside.txt"));
    fs::create_directory(desktop / "folder");
    EXPECT_EQ(invoke(app, "main", "plugin:fs|read_text_file", {{"path", "folder"}}),
              (Json{{"error", "Failed to read folder: not a regular file"}}));
    // A second name of the outside file, and a file too large to answer (sparse: it costs no disk).
    fs::create_hard_link(outside, desktop / "hard.txt");
    EXPECT_EQ(invoke(app, "main", "plugin:fs|write_text_file", {{"path", "hard.txt"}, {"contents", "x"}}),
              (Json{{"error", "Path not allowed: hard.txt has 2 hard links"}}));
    std::ofstream(desktop / "huge.bin").close();
    fs::resize_file(desktop / "huge.bin", std::uintmax_t{1} << 30);
    EXPECT_EQ(invoke(app, "main", "plugin:fs|read_text_file", {{"path", "huge.bin"}}),
              (Json{{"error", "Failed to read huge.bin: file too large (1073741824 bytes, at most 8388608)"}}));
    std::ifstream kept(outside);
    std::string content((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(content, "keep");

    // A Desktop setting of the home folder itself opens nothing at all.
    fs::create_directories(g_home / "config");
    std::ofstream(g_home / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/\"\n";
    for (const char* path : {"secret.txt", "Desktop/note.txt"})
      EXPECT_EQ(invoke(app, "main", "plugin:fs|read_text_file", {{"path", path}}),
                (Json{{"error", "File access refused: the Desktop folder " + g_home.string() +
                                    "/ is the home folder or holds it"}}))
          << path;
    fs::remove(g_home / "config" / "user-dirs.dirs");
  });
}

TEST_F(ShellTest, ASecondStartHandsItsLinksOrItsReopeningToTheRunningInstance) {
  arguments_ = {"talvo://settings", "https://not-a-deep-link.example/"};
  run_shell([this](const std::shared_ptr<AppImpl>&) {
    // The start's own link arrives once set-up is done; only the configured scheme passes.
    EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 1; }, 5s));
    auto second = talvo_shell::gtk::SingleInstance::acquire({"talvo://email-confirmed#access_token=a"});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second) << "a second instance must not listen";
    EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 2; }, 5s));
    // A start without links is handed over too, as a reopening, with the launcher's startup id if any.
    // One after the other: the instance serves each connection on a thread of its own, so two
    // starts at once may be handled in either order.
    std::size_t handed_over = 2;
    for (const char* startup_id : {"", "launcher-1_TIME42"}) {
      auto plain = talvo_shell::gtk::SingleInstance::acquire({}, startup_id);
      ASSERT_TRUE(plain.ok()) << plain.error();
      EXPECT_FALSE(*plain);
      ++handed_over;
      EXPECT_TRUE(wait_until([&] { return opened_.get().size() == handed_over; }, 5s));
    }
  });
  EXPECT_EQ(opened_.get(),
            (std::vector<std::string>{R"(["talvo://settings"])", R"(["talvo://email-confirmed#access_token=a"])",
                                      "(reopened)", "(reopened launcher-1_TIME42)"}));
}

// A link is handed on whole or not at all: one whose bytes are not plain text is refused where it
// arrives, at a first start and in the running instance, and nothing it holds acts as a request.
TEST_F(ShellTest, LinksThatAreNotPlainTextAreRefusedAndTheInstanceCarriesOn) {
  const std::string not_utf8 = "talvo://email-confirmed#x=\xc3\x28";
  const std::string with_request = "talvo://settings\n--quit";
  const std::string with_startup_id = "talvo://x\nDESKTOP_STARTUP_ID=injected";
  arguments_ = {not_utf8, with_request, "talvo://settings"};
  int code = run_shell([&](const std::shared_ptr<AppImpl>&) {
    EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 1; }, 5s));
    auto second = talvo_shell::gtk::SingleInstance::acquire({with_request, not_utf8, with_startup_id,
                                                             "talvo://email-confirmed#access_token=a"});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 2; }, 5s));
    // Still the instance: a plain start is handed over, without a startup id.
    auto plain = talvo_shell::gtk::SingleInstance::acquire({});
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_FALSE(*plain) << "the instance ended";
    EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 3; }, 5s));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(opened_.get(), (std::vector<std::string>{R"(["talvo://settings"])",
                                                     R"(["talvo://email-confirmed#access_token=a"])", "(reopened)"}));
  auto lines = logs_.get();
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(count("Refused a link of 28 bytes: it is not valid UTF-8"), 2);
  EXPECT_EQ(count("Refused a link of 23 bytes: it holds control characters"), 2);
  EXPECT_EQ(count("Refused a link of 37 bytes: it holds control characters"), 1);
  for (const auto& line : lines) EXPECT_EQ(line.find("email-confirmed#x"), std::string::npos) << line;
}

// Another client of the display that holds the XEmbed system tray selection, as a panel does.
class FakeSystemTray {
 public:
  FakeSystemTray() : display_(XOpenDisplay(nullptr)) {
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
    XSetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False), window, CurrentTime);
    XSync(display_, False);
  }
  ~FakeSystemTray() { XCloseDisplay(display_); }
  FakeSystemTray(const FakeSystemTray&) = delete;
  FakeSystemTray& operator=(const FakeSystemTray&) = delete;

 private:
  Display* display_;
};

TEST_F(ShellTest, WithoutATrayHostTheLogSaysHowToQuit) {
  // No session bus, hence no StatusNotifier host; the test display has no system tray of its own.
  const std::string no_bus = "unix:path=" + (g_home / "runtime" / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
  // The running executable by its full path: a start from the build folder puts no "talvo" on PATH.
  std::string program = fs::read_symlink("/proc/self/exe").string();
  if (program.find_first_of(" '\"\\$`") != std::string::npos) program = "'" + program + "'";
  const std::string warning = "No tray host is running, so the tray menu is out of reach: quit Talvo with \"" +
                              program + " --quit\" or the \"Quit\" action of its desktop entry";
  auto warnings = [&] {
    auto lines = logs_.get();
    return std::count(lines.begin(), lines.end(), warning);
  };
  struct Case {
    bool system_tray;
    long warned;
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    std::optional<FakeSystemTray> tray;
    if (c.system_tray) tray.emplace();
    const auto before = warnings();
    run_shell([](const std::shared_ptr<AppImpl>&) {},
              [](const std::shared_ptr<talvo_shell::App>& app) { return app->build_tray(talvo_tray_options()); });
    EXPECT_EQ(warnings() - before, c.warned) << "with a system tray: " << c.system_tray;
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(ShellTest, AStartWithQuitEndsTheRunningInstanceAndStartsNone) {
  exit_code_after_scenario_ = 3;  // what the loop would end with if the quit did not end it first
  int code = run_shell([](const std::shared_ptr<AppImpl>& app) {
    auto asked = talvo_shell::gtk::SingleInstance::request_quit();
    ASSERT_TRUE(asked.ok()) << asked.error();
    EXPECT_TRUE(*asked);
    // The loop ends through the hand-over alone: the windows go once it has ended.
    EXPECT_TRUE(wait_until([&] { return !app->get_window("main"); }, 30s));
  });
  exit_code_after_scenario_ = 0;
  EXPECT_EQ(code, 0);

  // Nothing runs now: a quit start asks nobody and opens no window.
  auto asked = talvo_shell::gtk::SingleInstance::request_quit();
  ASSERT_TRUE(asked.ok()) << asked.error();
  EXPECT_FALSE(*asked);
  arguments_ = {"--quit"};
  bool started = false;
  EXPECT_EQ(run_shell([&](const std::shared_ptr<AppImpl>&) { started = true; }), 0);
  EXPECT_FALSE(started);
  auto lines = logs_.get();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Talvo is not running; nothing to quit"), lines.end());
}

// An instance that quits (its quit waits for dictations) takes no links: a start that meets it
// says once that it waits, and runs as the instance itself once the quitting one ended; if that
// takes longer than the start's longest wait, the start ends with an error. A request to quit is
// still taken.
TEST_F(ShellTest, AStartThatMeetsAQuittingInstanceWaitsForItsEndAndThenRunsItself) {
  using talvo_shell::gtk::SingleInstance;
  run_shell(
      [this](const std::shared_ptr<AppImpl>& app) {
        run_on_main<bool>([&] {
          app->mark_quitting();  // what the quit handler does first
          return true;
        });
        auto asked = SingleInstance::request_quit();
        ASSERT_TRUE(asked.ok()) << asked.error();
        EXPECT_TRUE(*asked);
        EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 1; }, 5s));

        testing::internal::CaptureStderr();
        const auto begun = std::chrono::steady_clock::now();
        auto late = SingleInstance::acquire({"talvo://settings?late"}, "", 1500ms);
        const auto waited = std::chrono::steady_clock::now() - begun;
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(late.ok()) << (*late ? "it ran beside the quitting instance" : "it handed its link over");
        EXPECT_EQ(late.error(), "The running Talvo is still quitting after 2 s; start Talvo again once it has ended, "
                                "or end it with \"kill -9 " + std::to_string(getpid()) + "\"");
        EXPECT_GE(waited, 1500ms);
        EXPECT_LT(waited, 5s);
        EXPECT_EQ(told, "Talvo is quitting; this start waits for it to end (at most 2 s)\n");

        auto next = std::async(std::launch::async,
                               [] { return SingleInstance::acquire({"talvo://settings?next"}, "", 30s); });
        EXPECT_EQ(next.wait_for(1s), std::future_status::timeout) << "it waits while the instance quits";
        app->exit(0);  // the quit's end
        auto instance = next.get();
        ASSERT_TRUE(instance.ok()) << instance.error();
        EXPECT_TRUE(*instance) << "it runs as the instance once the quitting one ended";
      },
      [this](const std::shared_ptr<talvo_shell::App>& app) -> talvo::Status {
        app->on_quit_request([this](const std::shared_ptr<talvo_shell::AppHandle>&) { opened_.add("(quit)"); });
        return {};
      });
  EXPECT_EQ(opened_.get(), std::vector<std::string>{"(quit)"}) << "no link reached the quitting instance";
}

// Once the display is gone the main loop runs no more: the thread that met the loss runs the
// handler, which finishes the dictations while the process waits to end. The clipboard answers an
// error at once, so a dictation that is being copied holds up none after it.
TEST_F(ShellTest, OnceTheDisplayIsLostTheHandlerRunsAndTheClipboardAnswersAtOnce) {
  std::atomic<int> handled{0};
  run_shell(
      [](const std::shared_ptr<AppImpl>& app) {
        std::promise<void> unblock;
        std::shared_future<void> blocked = unblock.get_future().share();
        talvo_shell::gtk::post_to_main([blocked] { blocked.wait(); });  // as when the loss handler runs there
        app->display_lost();
        auto copied = std::async(std::launch::async, [&] { return app->clipboard().write_text("lost"); });
        EXPECT_EQ(copied.wait_for(2s), std::future_status::ready) << "it waits for a main loop that runs no more";
        unblock.set_value();
        auto status = copied.get();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), "The display is gone");
      },
      [&handled](const std::shared_ptr<talvo_shell::App>& app) -> talvo::Status {
        app->on_display_lost([&handled](const std::shared_ptr<talvo_shell::AppHandle>&) { ++handled; });
        return {};
      });
  EXPECT_EQ(handled, 1);
  auto lines = logs_.get();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "The connection to the display was lost; Talvo ends once the recorded dictations are kept"),
            lines.end());
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A client of the instance socket that connects and never writes.
int connect_idle() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (g_home / "runtime" / "talvo" / "instance.sock").string();
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

// True when the instance closed the connection within `limit`.
bool closed_by_instance(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, 0) == 0;
}

TEST_F(ShellTest, IdleClientsOfTheInstanceSocketHoldNoThreadAndKeepNoStartOut) {
  run_shell([this](const std::shared_ptr<AppImpl>& app) {
    wait_for_bridges(app);
    const std::size_t threads_before = thread_count();
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(connect_idle());
    std::this_thread::sleep_for(500ms);  // the instance accepts them
    EXPECT_LE(thread_count(), threads_before + 4) << "threads before: " << threads_before;

    // A real start still hands its link over while the idle clients wait.
    auto second = talvo_shell::gtk::SingleInstance::acquire({"talvo://settings"});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_TRUE(wait_until([&] { return opened_.get().size() == 1; }, 5s));

    // The newest idle client is let go after the read time-out, the others before it.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        talvo_shell::gtk::SingleInstance::kReadTimeout + 2s);
    EXPECT_TRUE(closed_by_instance(idle.back(), limit));
    EXPECT_TRUE(closed_by_instance(idle.front(), 100ms));
    for (int fd : idle) close(fd);
  });
  EXPECT_EQ(opened_.get(), std::vector<std::string>{R"(["talvo://settings"])"});
}

}  // namespace
