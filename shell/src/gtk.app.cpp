#include "gtk.app.h"

#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <optional>

#include <talvo_platform/paths.h>
#include <talvo_platform/private_files.h>
#include <talvo_shell/assets.h>
#include <talvo_shell/start_arguments.h>

#include "gl_renderer.h"
#include "glib_log.h"
#include "gtk.tray.h"
#include "link_check.h"
#include "link_handler_entry.h"
#include "main_loop_guard.h"
#include "quit_signals.h"
#include "single_instance.h"
#include "x11.global_shortcut.h"

namespace talvo_shell::gtk {

namespace {

// Until Builder::run sets it, it holds no thread's id, so on_main_thread answers false on every
// thread.
std::thread::id g_main_thread;

constexpr const char* kOrigin = "talvo://localhost";
constexpr const char* kTarget = "talvo_shell";

// Four random 32-bit values, each printed as eight lowercase hex digits, give a 32-character
// token; for example, 42 prints as "0000002a".
std::string random_token() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[16];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

// GDK gives geometry in logical pixels, and multiplying by the integer scale gives physical ones:
// a 1920×1080 area at scale 2 becomes 3840×2160 with scale 2.0. A null monitor yields nothing.
std::optional<Monitor> describe(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                 static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
}

}  // namespace

std::string start_page_uri(const WindowConfig& config) {
  return std::string(kOrigin) + (config.url == "index.html" ? "/" : "/" + config.url);
}

const std::optional<std::string>& AppImpl::gl_renderer() {
  // Once per process: the probe terminates the EGL display it used, which must not happen once
  // WebKit draws.
  static const std::optional<std::string> renderer = probe_gl_renderer();
  return renderer;
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

MainThreadWaits& main_thread_waits() {
  // A function-local static, so every caller shares one waits object, built on first use.
  static MainThreadWaits waits;
  return waits;
}

void end_main_thread_waits(bool display_gone) {
  MainThreadWaits& waits = main_thread_waits();
  {
    std::lock_guard lock(waits.mutex);
    // The flag is stored under the mutex and the waiters are woken afterwards, so a waiter that
    // checks it under the same mutex cannot miss the change.
    waits.display_gone = display_gone;
  }
  waits.changed.notify_all();
}

void post_to_main(std::function<void()> task) {
  // GLib carries only a pointer, so the task moves to the heap; the destroy notify deletes it
  // whether the idle source ran or was removed before running.
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // G_SOURCE_REMOVE drops the idle source after its first call, so each task runs at most
        // once.
        guard_entry("a task queued to the main thread", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- windows ------------------------------------------------------------------------------------

talvo::Status WindowImpl::show() {
  return run_on_main<talvo::Status>([this]() -> talvo::Status {
    // Each window call runs on the main thread and first refuses when window_ is empty, as it can
    // be for a window still held after its GTK window ended.
    if (!window_) return talvo::err("Window " + config_.label + " was destroyed");
    // Showing must not take the keyboard from the application in front (the overlay appears while
    // the user dictates into another program).
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
    // Focus-on-map is restored right after showing, so only this show leaves the keyboard where it
    // was.
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
    return {};
  });
}

talvo::Status WindowImpl::hide() {
  return run_on_main<talvo::Status>([this]() -> talvo::Status {
    if (!window_) return talvo::err("Window " + config_.label + " was destroyed");
    gtk_widget_hide(window_);
    return {};
  });
}

talvo::Status WindowImpl::set_focus() {
  return run_on_main<talvo::Status>([this]() -> talvo::Status {
    if (!window_) return talvo::err("Window " + config_.label + " was destroyed");
    // gtk_get_current_event_time gives the time of the event being handled, or GDK_CURRENT_TIME
    // outside one; the window manager uses that time when deciding whether to grant focus.
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
    return {};
  });
}

talvo::Status WindowImpl::set_position(PhysicalPosition position) {
  return run_on_main<talvo::Status>([this, position]() -> talvo::Status {
    if (!window_) return talvo::err("Window " + config_.label + " was destroyed");
    // The position is physical, but GTK moves windows in logical pixels, so it is divided by the
    // integer scale: (3000, 400) at scale 2 becomes (1500, 200), and odd values round toward zero.
    int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
    return {};
  });
}

talvo::Result<std::optional<Monitor>> WindowImpl::primary_monitor() {
  return run_on_main<talvo::Result<std::optional<Monitor>>>([]() -> talvo::Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return talvo::err("No display");
    // When no primary monitor is set, the answer is empty rather than an error.
    return describe(gdk_display_get_primary_monitor(display));
  });
}

talvo::Result<std::optional<Monitor>> WindowImpl::current_monitor() {
  return run_on_main<talvo::Result<std::optional<Monitor>>>([this]() -> talvo::Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !window_) return talvo::err("No display");
    // A shown window asks GDK for the monitor holding its native window; a hidden one falls back
    // to the monitor at the point gtk_window_get_position reports.
    if (GdkWindow* native = gtk_widget_get_window(window_); native && gtk_widget_get_visible(window_))
      return describe(gdk_display_get_monitor_at_window(display, native));
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return describe(gdk_display_get_monitor_at_point(display, x, y));
  });
}

talvo::Result<std::vector<Monitor>> WindowImpl::available_monitors() {
  return run_on_main<talvo::Result<std::vector<Monitor>>>([]() -> talvo::Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return talvo::err("No display");
    std::vector<Monitor> monitors;
    // Monitors that GDK returns as null are skipped, so indices here need not match GDK's.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      if (auto m = describe(gdk_display_get_monitor(display, i))) monitors.push_back(*m);
    return monitors;
  });
}

talvo::Status WindowImpl::run_on_main_thread(std::function<void()> task) {
  // Queues the task without waiting, and always reports success, even if the loop never runs it.
  post_to_main(std::move(task));
  return {};
}

talvo::Status WindowImpl::run_on_main_thread_and_wait(std::function<void()> task) {
  // Unlike run_on_main_thread, the caller is held until run_on_main has the main thread's answer.
  return run_on_main<talvo::Status>([task = std::move(task)]() -> talvo::Status {
    task();
    return {};
  });
}

// ---- the application ------------------------------------------------------------------------------

AppImpl::AppImpl(AppContext context, LogSink log, std::set<Plugin> plugins, bool automation)
    : context_(std::move(context)),
      log_(std::move(log)),
      plugins_(std::move(plugins)),
      automation_(automation),
      bridge_token_(random_token()) {
  shortcuts_ = std::make_unique<X11GlobalShortcuts>(*this);
  clipboard_ = make_gtk_clipboard(display_gone_);
  end_main_thread_waits(false);  // the main loop of this application has not met a lost display
}

AppImpl::~AppImpl() {
  // loop_ exists only once run_loop has created it; the reference taken then is dropped here.
  if (loop_) g_main_loop_unref(loop_);
}

void AppImpl::log(LogLevel level, std::string_view target, const std::string& message) const {
  // Without a sink, messages are dropped.
  if (log_) log_(level, target, message);
}

void AppImpl::emit(const std::string& event, const talvo::Json& payload) {
  if (display_gone_) return;  // no page can be reached, and the main loop runs no more
  // The delivery keeps the app alive, because a posted task may run after the caller's reference
  // is gone. shared_from_this needs the app to be owned by a shared_ptr, as Builder::run makes it.
  auto self = std::static_pointer_cast<AppImpl>(shared_from_this());
  auto deliver = [self, event, payload] {
    // Windows are copied out under the lock, so delivery, which calls into WebKit, runs without
    // holding windows_mutex_.
    std::vector<std::shared_ptr<WindowImpl>> windows;
    {
      std::lock_guard lock(self->windows_mutex_);
      for (const auto& [label, window] : self->windows_) windows.push_back(window);
    }
    const auto now = HeldEvents::Clock::now();
    // held_events_ decides for each window: true delivers now, and false keeps the payload for it
    // to hand back later, as page_listens receives.
    for (const auto& window : windows)
      if (window->view() && self->held_events_.deliver_now_or_hold(window->label(), event, payload, now))
        deliver_event(*self, window->view(), event, payload);
  };
  // On the main thread the event is delivered at once; elsewhere it is queued, so views are only
  // touched from the main thread.
  if (on_main_thread()) deliver();
  else post_to_main(std::move(deliver));
}

void AppImpl::page_listens(const std::string& window_label, const std::string& event) {
  auto window = std::static_pointer_cast<WindowImpl>(get_window(window_label));
  // Payloads held for this window and event come back from listen; if the window or its view is
  // gone, they are not delivered.
  for (const auto& payload : held_events_.listen(window_label, event, HeldEvents::Clock::now()))
    if (window && window->view()) deliver_event(*this, window->view(), event, payload);
}

void AppImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  guard_entry("the page load watcher", [&] {
    auto* self = static_cast<AppImpl*>(data);
    // Only WEBKIT_LOAD_COMMITTED counts, the point where the new page takes the view's place.
    if (load_event != WEBKIT_LOAD_COMMITTED) return;
    if (auto window = self->window_for_view(view)) self->held_events_.page_loaded(window->label());
  });
}

std::shared_ptr<Window> AppImpl::get_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  // Returns null for an unknown label, or for one that close_requested or run_loop has taken out.
  return found == windows_.end() ? nullptr : found->second;
}

std::shared_ptr<WindowImpl> AppImpl::window_for_view(WebKitWebView* view) {
  std::lock_guard lock(windows_mutex_);
  // A linear scan; a view that belongs to no window yields null.
  for (const auto& [label, window] : windows_)
    if (window->view() == view) return window;
  return nullptr;
}

GlobalShortcuts& AppImpl::global_shortcuts() { return *shortcuts_; }
Clipboard& AppImpl::clipboard() { return *clipboard_; }

void AppImpl::exit(int code) {
  auto self = shared_from_this();
  // Quitting happens on the main thread. The task holds self so the app lives until the task runs,
  // and g_main_loop_quit makes run_loop return exit_code_. If the task runs before run_loop, loop_
  // is still null and only the code is stored.
  post_to_main([this, self, code] {
    // A start's links that arrived now would be lost with this process.
    mark_quitting();
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  });
}

void AppImpl::mark_quitting() {
  // There is nothing to tell without a single instance, which happens without the DeepLink plugin
  // or after release_single_instance.
  if (single_instance_) single_instance_->quitting();
}

void AppImpl::set_single_instance(std::unique_ptr<SingleInstance> instance) { single_instance_ = std::move(instance); }
void AppImpl::release_single_instance() { single_instance_.reset(); }

int AppImpl::run_loop() {
  // The loop is created here on the main thread; tasks posted earlier, exit's among them, run only
  // once it runs.
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  // Windows go before the loop's owner does, so no page outlives the process's handlers.
  std::map<std::string, std::shared_ptr<WindowImpl>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    // The table is emptied under the lock, so no other thread finds a window during teardown.
    windows.swap(windows_);
  }
  for (auto& [label, window] : windows) {
    // Each GTK window still present is destroyed before its WindowImpl forgets its widgets.
    if (window->widget()) gtk_widget_destroy(window->widget());
    window->forget_widgets();
  }
  // The tray and the single instance go after the windows, before the exit code is returned.
  tray_.reset();
  single_instance_.reset();
  return exit_code_;
}

// WebKit's own data (HSTS list, local storage, media keys, salts) goes to folders of its own. By
// default WebKit names them after the program, which makes them the application data folder and,
// inside it, the key-value store's folder. Without a per-user folder nothing is kept on disk.
WebKitWebContext* AppImpl::new_web_context() const {
  auto data = talvo_platform::user_data_dir();
  auto cache = talvo_platform::user_cache_dir();
  if (data && cache) {
    // Both folders are created as private ones: the web data one as talvo/webview below the user
    // data folder, the cache one as talvo below the user cache folder.
    auto data_dir = talvo_platform::create_private_dirs(*data, "talvo/webview");
    auto cache_dir = talvo_platform::create_private_dirs(*cache, "talvo");
    if (data_dir && cache_dir) {
      // The properties form a GObject list ended by nullptr.
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data_dir->c_str(), "base-cache-directory", cache_dir->c_str(), nullptr);
      WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
      // The context holds its own reference to the manager, so this one is dropped.
      g_object_unref(manager);
      return context;
    }
    // Reports whichever folder failed, the data folder first; the fallback below keeps nothing on
    // disk.
    log(LogLevel::Warn, kTarget, "The web view keeps no data: " + (data_dir ? cache_dir.error() : data_dir.error()));
  }
  return webkit_web_context_new_ephemeral();
}

talvo::Status AppImpl::create_windows() {
  // TALVO_GL_RENDERER replaces the probe, so TALVO_GL_RENDERER=llvmpipe makes the windows treat
  // rendering as software.
  const char* named = g_getenv(kGlRendererVariable);
  const auto renderer = named ? std::optional<std::string>(named) : gl_renderer();
  // When there is no renderer at all, because EGL gave no context, rendering counts as hardware.
  software_rendering_ = renderer && is_software_renderer(*renderer);
  log(LogLevel::Info, kTarget,
      "OpenGL renderer: " + renderer.value_or("none") + (software_rendering_ ? " (software)" : ""));
  web_context_ = new_web_context();
  webkit_web_context_register_uri_scheme(web_context_, "talvo", &AppImpl::on_uri_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "talvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "talvo");
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&AppImpl::on_automation_started), this);
  }
  // Windows are made in configuration order, which window_order_ records for the automation
  // chooser. A failure returns at once and leaves the windows made before it in the table.
  for (const auto& config : context_.config.windows) {
    TALVO_TRY(window, create_window(config));
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = window;
    window_order_.push_back(config.label);
  }
  return {};
}

talvo::Result<std::shared_ptr<WindowImpl>> AppImpl::create_window(const WindowConfig& config) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  // A fixed-size window also gets a size request at its configured size.
  if (!config.resizable) gtk_widget_set_size_request(widget, config.width, config.height);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  // skip_taskbar hides the window from both the taskbar and the pager.
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, TRUE);
  // The label doubles as the window role.
  gtk_window_set_role(window, config.label.c_str());
  // A position is applied only when both coordinates are given.
  if (config.x && config.y) gtk_window_move(window, *config.x, *config.y);
  if (config.transparent) {
    // On a screen without an RGBA visual, the window stays opaque.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
    }
  }
  if (context_.assets) {
    const auto& icon = context_.assets->icon;
    // The pixel data must hold exactly width×height×4 bytes, so 64×64 needs 16384; any other size,
    // or a zero width, leaves the window without this icon.
    if (icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4 && icon.width > 0) {
      // The pixbuf borrows icon.rgba and has no destroy function, so the asset's pixels must stay
      // alive as long as GTK uses the icon.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                   icon.height, icon.width * 4, nullptr, nullptr);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge goes into the content manager before the view exists, because a view's content
  // manager is fixed when the view is constructed.
  install_bridge(*this, content, config.label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  if (config.transparent || config.background_color) {
    // A transparent window without a colour gets a fully clear background. Colour bytes map to
    // 0..1, so 255 becomes 1.0 and 128 about 0.502.
    auto c = config.background_color.value_or(std::array<std::uint8_t, 4>{0, 0, 0, 0});
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&AppImpl::on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&AppImpl::on_web_process_terminated), this);
  if (automation_) {
    // A WebDriver session that ends closes its windows: the application ends with it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       guard_entry("the automation window closer", [&] { static_cast<AppImpl*>(self)->exit(0); });
                     }),
                     this);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // delete-event goes to on_delete, which may keep the window open.
  g_signal_connect(widget, "delete-event", G_CALLBACK(&AppImpl::on_delete), this);

  // The page starts loading whether or not the window is shown.
  webkit_web_view_load_uri(view, start_page_uri(config).c_str());
  if (config.visible) {
    // Presenting also raises the window and asks for focus; without focus the window is only
    // shown.
    if (config.focus) gtk_window_present(window);
    else gtk_widget_show(widget);
  }
  log(LogLevel::Debug, kTarget, "Created window " + config.label);
  // Only create_windows puts the new WindowImpl into the table.
  return std::make_shared<WindowImpl>(*this, config, widget, view);
}

// A handler that fails keeps the window: it is still in the application's table of windows.
gboolean AppImpl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  // Returning TRUE from delete-event stops GTK from destroying the window.
  return guard_entry_or<gboolean>("the window close request handler", TRUE, [&] { return close_requested(widget, data); });
}

gboolean AppImpl::close_requested(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<AppImpl*>(data);
  std::shared_ptr<WindowImpl> window;
  {
    std::lock_guard lock(self->windows_mutex_);
    for (const auto& [label, w] : self->windows_)
      if (w->widget() == widget) window = w;
  }
  // A widget that is not in the table is left to GTK's default handling, which destroys it.
  if (!window) return FALSE;
  WindowEvent event(WindowEventKind::CloseRequested);
  // If the handler marks the event as prevented, TRUE keeps both the window and its table entry.
  if (self->window_event_handler_) self->window_event_handler_(*window, event);
  if (event.close_prevented()) return TRUE;
  {
    std::lock_guard lock(self->windows_mutex_);
    // The window leaves the table before Destroyed is sent, so the handler no longer finds it by
    // its label.
    self->windows_.erase(window->label());
  }
  window->forget_widgets();
  WindowEvent destroyed(WindowEventKind::Destroyed);
  if (self->window_event_handler_) self->window_event_handler_(*window, destroyed);
  return FALSE;  // GTK destroys the window
}

void AppImpl::on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // The page waits for an answer: a request that failed here is answered with an error.
  auto* self = static_cast<AppImpl*>(data);
  auto answered = guard_entry_or<bool>("the page request handler", false, [&] {
    self->answer_page_request(request);
    return true;
  });
  // false comes only from the guard's fallback, and the request is then failed here so the page
  // gets an answer.
  if (!answered) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Failed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

void AppImpl::answer_page_request(WebKitURISchemeRequest* request) {
  // An unparsable URI leaves the host empty, which finds no page.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string path = uri ? g_uri_get_path(uri) : "/";
  if (uri) g_uri_unref(uri);
  std::optional<PageResponse> response;
  if (host == "localhost" && context_.assets) response = resolve_page_request(*context_.assets, path);
  if (!response) {
    log(LogLevel::Error, kTarget, "No page answers " + std::string(webkit_uri_scheme_request_get_uri(request)));
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap and GBytes borrows its memory, deleting it with the last reference
  // to the bytes, so the stream can outlive this call.
  auto* body = new Bytes(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer b) { delete static_cast<Bytes*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, response->mime_type.c_str());
  if (const auto& policy = context_.config.content_security_policy; !policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  }
  // Every page that is found is answered with status 200.
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // Only this function's own references to the response, stream and bytes are dropped here.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void AppImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  guard_entry("the automation session starter", [&] {
    auto* self = static_cast<AppImpl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    // The WebDriver session reports the product name as the application's name.
    webkit_application_info_set_name(info, self->context_.config.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The chooser receives the same app pointer as data.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&AppImpl::on_automation_create_view), data);
    self->log(LogLevel::Info, kTarget, "Automation session started");
  });
}

// A WebDriver session drives the existing windows: the first browsing context it asks for is the
// main window, a second one the next window.
WebKitWebView* AppImpl::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return guard_entry_or<WebKitWebView*>("the automation window chooser", nullptr, [&]() -> WebKitWebView* {
    auto* self = static_cast<AppImpl*>(data);
    // The counter is a function-level static shared by every session of the process. With windows
    // A and B, the first request gets A, the second B and the third A again.
    static size_t handed_out = 0;
    std::lock_guard lock(self->windows_mutex_);
    if (self->window_order_.empty()) return nullptr;
    const auto& label = self->window_order_[handed_out++ % self->window_order_.size()];
    auto found = self->windows_.find(label);
    // When a label's window was closed, the answer is no view, and the counter has still advanced.
    if (found == self->windows_.end()) return nullptr;
    return found->second->view();
  });
}

talvo::Status AppImpl::make_window_transparent(const std::string& label) {
  // Works after creation, but the visual can only change while the window is not yet realized.
  auto window = std::static_pointer_cast<WindowImpl>(get_window(label));
  if (!window || !window->widget()) return talvo::err("Window " + label + " has no native window");
  GtkWidget* widget = window->widget();
  GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
  if (!visual) {
    // A screen without an alpha visual is not an error; the window stays opaque.
    log(LogLevel::Warn, kTarget, "The screen has no visual with an alpha channel; the overlay stays opaque");
  } else if (gtk_widget_get_visual(widget) != visual) {
    if (gtk_widget_get_realized(widget)) return talvo::err("Window " + label + " is already realized without alpha");
    gtk_widget_set_visual(widget, visual);
  }
  // Set even without an alpha visual, so GTK leaves the window's background to the application.
  gtk_widget_set_app_paintable(widget, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(window->view(), &clear);
  return {};
}

void AppImpl::on_open_urls(std::function<void(const std::shared_ptr<AppHandle>&, std::string_view)> handler) {
  // Batches of links that arrived before any handler existed are passed to open_urls again now, in
  // arrival order.
  open_urls_handler_ = std::move(handler);
  // clear makes the moved-from vector surely empty before the batches are replayed.
  auto pending = std::move(pending_urls_);
  pending_urls_.clear();
  for (const auto& urls : pending) open_urls(urls);
}

void AppImpl::open_urls(const std::vector<std::string>& urls) {
  // Only links of the configured schemes reach the handler, and only as plain text.
  std::vector<std::string> accepted;
  for (const auto& url : urls) {
    // A link that link_refusal refuses is logged and dropped.
    if (auto refused = link_refusal(url)) {
      log(LogLevel::Warn, kTarget, *refused);
      continue;
    }
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) continue;
    std::string lower(scheme);
    g_free(scheme);
    // The scheme is compared in ASCII lower case, so "Talvo:x" matches a configured "talvo"; the
    // configured schemes are compared as stored.
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& allowed : context_.config.deep_link_schemes)
      if (lower == allowed) accepted.push_back(url);
  }
  if (accepted.empty()) return;
  if (!open_urls_handler_) {
    // With no handler yet, the batch waits for on_open_urls.
    pending_urls_.push_back(std::move(accepted));
    return;
  }
  open_urls_handler_(shared_from_this(), talvo::Json(accepted).dump());
}

void AppImpl::on_reopen(std::function<void(const std::shared_ptr<AppHandle>&)> handler) {
  reopen_handler_ = std::move(handler);
}

void AppImpl::reopen(const std::string& startup_id) {
  // Without a handler, a later start that brings no links changes nothing.
  if (!reopen_handler_) return;
  // With the launcher's startup id the window manager lets the window shown for this start take the
  // focus (its time is the user's click), and the launcher's busy cursor ends.
  with_startup_notification(startup_id, [&] { reopen_handler_(shared_from_this()); });
}

void AppImpl::on_quit_request(std::function<void(const std::shared_ptr<AppHandle>&)> handler) {
  quit_handler_ = std::move(handler);
}

void AppImpl::quit_requested() {
  // Without a quit handler, a quit request ends the loop with code 0.
  if (quit_handler_) quit_handler_(shared_from_this());
  else exit(0);
}

void AppImpl::on_display_lost(std::function<void(const std::shared_ptr<AppHandle>&)> handler) {
  display_lost_handler_ = std::move(handler);
}

void AppImpl::display_lost() {
  // Set first, so emit stops posting to a loop that runs no more; threads waiting on the main
  // thread are released with display_gone true.
  display_gone_ = true;
  end_main_thread_waits(true);
  log(LogLevel::Warn, kTarget,
      "The connection to the display was lost; Talvo ends once the recorded dictations are kept");
  if (display_lost_handler_)
    guard_entry("the display loss handler", [&] { display_lost_handler_(shared_from_this()); });
  log(LogLevel::Info, kTarget, "Ending: the display is gone");
}

talvo::Status AppImpl::register_deep_link_schemes() {
  auto executable = talvo_platform::executable_path();
  auto data_dir = talvo_platform::user_data_dir();
  if (!executable || !data_dir) return talvo::err("Cannot determine the executable or the applications folder");
  auto folder = *data_dir / "applications";
  std::error_code error;
  // create_directories also succeeds when the folder already exists.
  std::filesystem::create_directories(folder, error);
  if (error) return talvo::err("Cannot create " + folder.string() + ": " + error.message());
  auto file = folder / "talvo-handler.desktop";
  // Writes the .desktop entry that names this executable as the handler of the configured schemes.
  TALVO_RETURN_IF_ERROR(install_link_handler_entry(file, *executable, context_.config.deep_link_schemes));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return talvo::err("Cannot read back " + file.string());
  // GIO rewrites the user's defaults file at each call: it is called only where that file does not
  // name this entry yet.
  const char* id = g_app_info_get_id(G_APP_INFO(info));
  const auto defaults = std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list";
  talvo::Status result;
  for (const auto& scheme : context_.config.deep_link_schemes) {
    GError* gerror = nullptr;
    std::string type = "x-scheme-handler/" + scheme;
    // Schemes whose default already names this entry are skipped; when GIO gives no id, every
    // scheme is set.
    if (id && names_default_handler(defaults, type, id)) continue;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &gerror)) {
      // A failing scheme does not stop the loop, and the last failure is the one returned.
      result = talvo::err("Cannot register " + type + ": " + gerror->message);
      g_error_free(gerror);
    }
  }
  g_object_unref(info);
  return result;
}

talvo::Status AppImpl::build_tray(TrayOptions options) {
  TALVO_TRY(tray, make_tray(*this, std::move(options)));
  tray_ = std::move(tray);
  // When no tray host is present, the tray is still kept and only a warning is logged.
  if (!tray_host_present()) log(LogLevel::Warn, kTarget, no_tray_host_warning());
  return {};
}

}  // namespace talvo_shell::gtk

// ---- Builder --------------------------------------------------------------------------------------

namespace talvo_shell {

// The setters fill these fields, and run reads them.
struct Builder::Impl {
  std::set<Plugin> plugins;
  // order keeps plugins in the order they were first added; the set only refuses duplicates.
  std::vector<Plugin> order;
  std::function<talvo::Status(const std::shared_ptr<App>&)> setup;
  std::function<void(Window&, WindowEvent&)> window_events;
  InvokeHandler invoke;
  LogSink log;
  std::function<void()> on_start;
  // Zero by default; run adds SingleInstance::kQuitEndMargin to it.
  std::chrono::milliseconds quit_bound{0};
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
  // A plugin added twice keeps its first position.
  if (impl_->plugins.insert(plugin).second) impl_->order.push_back(plugin);
  return *this;
}
Builder& Builder::setup(std::function<talvo::Status(const std::shared_ptr<App>&)> routine) {
  impl_->setup = std::move(routine);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(Window&, WindowEvent&)> handler) {
  impl_->window_events = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  impl_->invoke = std::move(handler);
  return *this;
}
Builder& Builder::log_sink(LogSink sink) {
  impl_->log = std::move(sink);
  return *this;
}
Builder& Builder::on_start(std::function<void()> routine) {
  impl_->on_start = std::move(routine);
  return *this;
}
Builder& Builder::quit_bound(std::chrono::milliseconds longest) {
  impl_->quit_bound = longest;
  return *this;
}

int Builder::run(AppContext context, int argc, char** argv) {
  // Recorded first, so on_main_thread is true for this thread from here on.
  gtk::g_main_thread = std::this_thread::get_id();
  // First of all: the links leave the argument memory, which other users can read.
  StartArguments start = take_start_arguments(argc, argv);
  const bool automation = start.automation;
  std::vector<std::string> urls = std::move(start.links);
  // Logs only when a sink was given.
  auto log = [&](LogLevel level, const std::string& message) {
    if (impl_->log) impl_->log(level, "talvo_shell", message);
  };
  // GLib logging is routed before gtk_init_check, so GTK's start-up records reach the sink too.
  if (impl_->log) route_glib_log(impl_->log);
  set_guard_log(impl_->log);

  // "--quit" ends the running instance and never starts one.
  if (start.quit) {
    // The answer is true when a running instance was asked and false when none runs; either way
    // this start ends with 0.
    auto asked = gtk::SingleInstance::request_quit();
    if (!asked.ok()) {
      std::fprintf(stderr, "Cannot ask Talvo to quit: %s\n", asked.error().c_str());
      return 1;
    }
    log(LogLevel::Info, *asked ? "Asked the running Talvo to quit" : "Talvo is not running; nothing to quit");
    return 0;
  }

  // One instance per user: a second start hands its links to the first and ends.
  std::unique_ptr<gtk::SingleInstance> instance;
  // Single-instance ownership is taken only with the DeepLink plugin; without it, any number of
  // instances can run.
  if (impl_->plugins.count(Plugin::DeepLink)) {
    const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
    // If another instance runs, this start's links and startup id go to it.
    auto acquired = gtk::SingleInstance::acquire(urls, startup_id ? startup_id : "",
                                                 impl_->quit_bound + gtk::SingleInstance::kQuitEndMargin);
    if (!acquired.ok()) {
      // Never a second instance: the user is told why this start ends.
      std::fprintf(stderr, "%s\n", acquired.error().c_str());
      log(LogLevel::Error, acquired.error());
      return 1;
    }
    // An empty answer means another instance took the links, so this start ends with 0.
    if (!*acquired) {
      log(LogLevel::Info, "Talvo is already running; handed over " + std::to_string(urls.size()) + " link(s)");
      return 0;
    }
    instance = std::move(*acquired);
  }
  // on_start runs only for a start that keeps running, and before GTK is initialised.
  if (impl_->on_start) impl_->on_start();
  if (instance)
    for (const auto& warning : instance->warnings()) log(LogLevel::Warn, warning);

  // GTK sees only argv[0], so no start argument reaches GTK's own option parsing.
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fprintf(stderr, "Failed to run the application: cannot open the display\n");
    return 1;
  }
  // From here on the app lives in a shared_ptr, which emit, exit, reopen and the handlers need for
  // shared_from_this.
  auto app = std::make_shared<gtk::AppImpl>(std::move(context), impl_->log, impl_->plugins, automation);
  app->set_command_line(std::move(start.restart_command_line));
  app->set_window_event_handler(impl_->window_events);
  app->set_invoke_handler(impl_->invoke);
  gtk::watch_display_loss(app);
  // A signal quits as the tray's "Quit" does; a second one ends the process at once.
  QuitSignals quit_signals([weak = std::weak_ptr<gtk::AppImpl>(app)](const char* name) {
    auto strong = weak.lock();
    if (!strong) return;
    strong->log(LogLevel::Info, "talvo_shell",
                std::string("Received ") + name + ": quitting; a second SIGTERM, SIGINT or SIGHUP ends Talvo at once");
    strong->quit_requested();
  });
  if (instance) {
    std::weak_ptr<gtk::AppImpl> weak = app;
    instance->on_handover([weak](Handover handover) {
      auto strong = weak.lock();
      if (!strong) return;
      if (handover.quit) {
        strong->log(LogLevel::Info, "talvo_shell", "Another start asked Talvo to quit");
        strong->quit_requested();
      } else if (handover.links.empty()) {
        strong->reopen(handover.startup_id);
      } else {
        strong->open_urls(handover.links);
      }
    });
    instance->on_refusal([weak](const std::string& line) {
      if (auto strong = weak.lock()) strong->log(LogLevel::Warn, "talvo_shell", line);
    });
    // The app takes the single instance, and run_loop releases it after the windows.
    app->set_single_instance(std::move(instance));
  }
  // Windows exist before setup runs, so setup can find them with get_window.
  if (auto created = app->create_windows(); !created.ok()) {
    std::fprintf(stderr, "Failed to run the application: %s\n", created.error().c_str());
    return 1;
  }
  if (impl_->setup) {
    if (auto status = impl_->setup(app); !status.ok()) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", status.error().c_str());
      return 1;
    }
  }
  // The start's own links pass the same filter as handed-over ones; with no handler yet, they wait
  // for on_open_urls.
  if (!urls.empty()) guard_entry("the start's own links", [&] { app->open_urls(urls); });
  // Blocks until exit, directly or through a quit request, stops the loop.
  int code = app->run_loop();
  log(LogLevel::Info, "Event loop ended with status " + std::to_string(code));
  return code;
}

}  // namespace talvo_shell
