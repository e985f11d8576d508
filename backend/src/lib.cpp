#include "talvo_lib/lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "talvo_lib/commands.h"
#include "talvo_lib/deep_link.h"
#include "talvo_lib/dictation.h"
#include "talvo_lib/hotkey.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/quit.h"
#include "talvo_lib/recording_recovery.h"
#include "talvo_lib/settings.h"
#include "talvo_lib/storage.h"

namespace talvo_lib {

using talvo_shell::AppHandle;
using talvo_shell::Plugin;

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

void bring_main_window_forward(const std::shared_ptr<AppHandle>& app) {
  auto window = app->get_window("main");
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();  // also when showing failed
}

// The shell's own records go to the same log files, under the shell's targets.
void log_from_shell(talvo_shell::LogLevel level, std::string_view target, std::string_view message) {
  using L = logging::Level;
  L mapped = level == talvo_shell::LogLevel::Debug  ? L::Debug
             : level == talvo_shell::LogLevel::Info ? L::Info
             : level == talvo_shell::LogLevel::Warn ? L::Warn
                                                    : L::Error;
  if (logging::enabled(mapped)) logging::write(mapped, target, "shell", 0, message);
}

// Tells of a start step that threw: in the log, or on standard error before there is one.
void report_failed_step(const char* step_name, const char* what) noexcept {
  try {
    if (logging::enabled(logging::Level::Error)) {
      TALVO_ERROR(std::string(step_name) + " failed; the start goes on without it", logging::field("error", what));
      return;
    }
  } catch (...) {
  }
  std::fprintf(stderr, "%s failed; the start goes on without it: %s\n", step_name, what);
}

// Runs one step of the start. Whatever it throws is told and the start goes on without what the
// step would have done: a stored value or a log that is not what Talvo wrote never ends a start.
template <class Step>
void start_step(const char* step_name, Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
  } catch (const std::exception& e) {
    report_failed_step(step_name, e.what());
  } catch (...) {
    report_failed_step(step_name, "an exception that is not a std::exception");
  }
}

// The hotkey text to use: the stored one, else the current value (at start-up its default). A
// stored value that cannot be read (not a regular file, too large, not UTF-8) counts as none.
std::string restored_hotkey_text() {
  std::string hotkey = CONFIGURED_HOTKEY.get().value_or("Alt+Space");
  auto stored = storage::get_item(kHotkeyStorageKey);
  if (!stored.ok()) {
    TALVO_WARN("Stored hotkey cannot be read; using the default", logging::field("error", stored.error()),
               logging::field("hotkey", hotkey));
  } else if (stored->has_value()) {
    hotkey = **stored;
    (void)CONFIGURED_HOTKEY.set(hotkey);
  }
  return hotkey;
}

// Registers the restored hotkey; either way the pages learn whether it works, and why not.
void restore_hotkey(const std::shared_ptr<talvo_shell::App>& app) {
  const std::string hotkey = restored_hotkey_text();
  if (auto shortcut = parse_hotkey_string(hotkey)) {
    auto registered = app->global_shortcuts().register_shortcut(*shortcut, &handle_hotkey);
    if (registered.ok()) {
      TALVO_INFO("Registered hotkey", logging::field("hotkey", hotkey));
      settings::note_hotkey_registration(app, {true, ""});
    } else {
      TALVO_ERROR("Failed to register hotkey - another app may be using it", logging::field("error", registered.error()),
                  logging::field("hotkey", hotkey));
      settings::note_hotkey_registration(app, {false, registered.error()});
    }
  } else {
    settings::note_hotkey_registration(app, {false, "Invalid hotkey format: " + hotkey});
  }
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
talvo::Result<talvo_shell::AppContext> build_context_on_large_stack() {
  struct Job {
    std::optional<talvo::Result<talvo_shell::AppContext>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  int failed = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result.emplace(build_app_context());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (failed) {
    std::fprintf(stderr, "Failed to spawn the thread with an 8 MiB stack that builds the application context\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace

talvo::Result<talvo_shell::AppContext> build_app_context() {
  TALVO_TRY(config, talvo_shell::parse_app_config(talvo_embedded_config()));
  return talvo_shell::AppContext{std::move(config), &talvo_embedded_assets()};
}

talvo::Status setup_app(const std::shared_ptr<talvo_shell::App>& app) {
  if (auto registered = app->register_deep_link_schemes(); !registered.ok())
    TALVO_INFO("Deep link registration returned (expected on macOS where URL schemes are registered via Info.plist)",
               logging::field("error", registered.error()));
  app->on_open_urls(&deep_link::handle_opened_urls);
  app->on_reopen(&handle_reopen);
  app->on_quit_request(&handle_quit_request);
  app->on_display_lost(&handle_display_lost);

  start_step("Restoring the hotkey", [&] { restore_hotkey(app); });
  start_step("Recovering the recordings of earlier runs", [&] { start_recovering_kept_recordings(app); });

  talvo_shell::TrayOptions tray;
  tray.icon = app->context().assets ? app->context().assets->icon : talvo_shell::WindowIcon{};
  tray.menu = {{"show", "Show Talvo"}, {"quit", "Quit"}};
  tray.tooltip = "Talvo";
  tray.on_menu_event = &handle_tray_menu_event;
  tray.on_icon_event = &handle_tray_icon_event;
  if (auto built = app->build_tray(std::move(tray)); !built.ok()) return built;

  if (app->get_window("overlay")) {
    if (auto transparent = app->make_window_transparent("overlay"); !transparent.ok()) return transparent;
  }
  return {};
}

void handle_window_close_request(talvo_shell::Window& window, talvo_shell::WindowEvent& event) {
  if (event.kind() != talvo_shell::WindowEventKind::CloseRequested) return;
  std::string label = window.label();
  if (label != "main" && label != "overlay") return;
  (void)window.hide();
  event.prevent_close();
}

void handle_tray_menu_event(const std::shared_ptr<AppHandle>& app, const std::string& item_id) {
  if (item_id == "show") bring_main_window_forward(app);
  else if (item_id == "quit") handle_quit_request(app);
}

void handle_tray_icon_event(const std::shared_ptr<AppHandle>& app, const talvo_shell::TrayIconEvent& event) {
  if (event.kind == talvo_shell::TrayIconEventKind::Click && event.button == talvo_shell::MouseButton::Left &&
      event.state == talvo_shell::MouseButtonState::Up)
    bring_main_window_forward(app);
}

void handle_reopen(const std::shared_ptr<AppHandle>& app) { bring_main_window_forward(app); }

bool dispatch_command(const std::shared_ptr<AppHandle>& app, const talvo_shell::InvokeRequest& request,
                      talvo_shell::InvokeResponder respond) {
  return command_set().dispatch(CommandContext{app}, request.command, request.args, std::move(respond));
}

void run(int argc, char** argv) {
  start_step("Setting up logging", [] {
    if (auto logged = logging::install_logging(); !logged.ok())
      std::fprintf(stderr, "Failed to initialize logging: %s\n", logged.error().c_str());
  });

  talvo_shell::Builder builder;
  // A second start only hands its links to the running instance: it leaves the shared log alone.
  builder.on_start([] {
    start_step("Writing the log's banner", [] { logging::write_banner(); });
    TALVO_INFO("Starting Talvo application");
  });
  for (Plugin plugin : {Plugin::Opener, Plugin::FileSystem, Plugin::Dialog, Plugin::Clipboard, Plugin::GlobalShortcut,
                        Plugin::DeepLink, Plugin::Updater, Plugin::Process})
    builder.plugin(plugin);
  builder.log_sink(&log_from_shell);
  builder.quit_bound(kQuitWait);
  builder.setup(&setup_app).on_window_event(&handle_window_close_request).invoke_handler(&dispatch_command);

  auto context = build_context_on_large_stack();
  if (!context.ok()) {
    std::fprintf(stderr, "Failed to build the application context: %s\n", context.error().c_str());
    std::exit(101);
  }
  int code = builder.run(std::move(*context), argc, argv);
  // Download threads, and dictations that a quit gave up on, may still be running here. Ending here,
  // without static destructors, keeps them from meeting the recorder and the settings half destroyed.
  // Log lines are written whole as they happen, so only standard streams need flushing.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace talvo_lib
