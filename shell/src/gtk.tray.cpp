/*
 * Builds the tray icon from an Ayatana AppIndicator and a GTK menu, and checks whether any tray
 * host will show it. make_tray writes the window icon as a PNG into this process's icon folder,
 * then builds one menu item per option; each item carries its id as object data and shares one
 * MenuContext owned by the menu. The indicator gets the folder's path and the menu, and Tray then
 * owns both references and the folder, which its destructor removes. items and activate walk the
 * menu's children to read those ids back or to fire one.
 */
#include "gtk.tray.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include <talvo/files.h>
#include <talvo_platform/paths.h>

#include "icon_folders.h"
#include "main_loop_guard.h"

// X11 last: its macros (Status, None, Bool) would clash with the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace talvo_shell::gtk {

namespace {

// Object-data key under which each item keeps its own copy of its id, read back by items, activate
// and the activate handler.
constexpr const char* kItemId = "talvo-menu-item-id";

// One per menu, shared by all its items; the weak pointer makes a click that arrives after the
// application is gone do nothing.
struct MenuContext {
  std::weak_ptr<AppHandle> app;
  std::function<void(const std::shared_ptr<AppHandle>&, const std::string&)> handler;
};

// AppIndicator takes icons by name from a folder: the icon is written there as a PNG file. The
// folders that ended processes left behind go first.
talvo::Result<std::string> write_icon(const WindowIcon& icon) {
  // The buffer must hold exactly width × height RGBA pixels, e.g. 32 × 32 needs 4096 bytes;
  // anything else, an empty icon included, is refused before the pixbuf reads it.
  if (icon.width == 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
    return talvo::err("The tray needs the default window icon");
  const std::filesystem::path parent = std::filesystem::path(g_get_user_runtime_dir()) / "talvo";
  remove_icon_folders_of_ended_processes(parent);
  std::string folder = icon_folder(parent, getpid()).string();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return talvo::err("Cannot create " + folder);
  // The pixbuf borrows icon.rgba without a destroy function, so it is unreferenced right after
  // encoding while `icon` is still alive.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  gchar* png = nullptr;
  gsize size = 0;
  gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) {
    std::string text = error->message;
    g_error_free(error);
    return talvo::err("Cannot write the tray icon: " + text);
  }
  // As every file a start writes: whole or not at all, and untouched when it is already in place.
  auto written = talvo::replace_file_if_changed(folder + "/talvo-tray.png", std::string_view(png, size));
  g_free(png);
  if (!written) return talvo::err("Cannot write the tray icon: " + written.error());
  // The folder is returned, not the file: AppIndicator looks up the icon name "talvo-tray" in it.
  return folder;
}

// Reads the watcher's IsStatusNotifierHostRegistered property; NO_AUTO_START keeps the query from
// launching a watcher, the 1000 ms timeout bounds the main thread's wait, and any failure counts
// as no host.
bool status_notifier_host_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// An X11 system tray owns the selection named _NET_SYSTEM_TRAY_S and the screen number, e.g.
// _NET_SYSTEM_TRAY_S0; a non-zero owner means one runs, and non-X11 displays answer false.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

}  // namespace

bool tray_host_present() { return status_notifier_host_registered() || xembed_tray_present(); }

std::string no_tray_host_warning() {
  std::string program = "talvo";
  if (auto executable = talvo_platform::executable_path()) {
    program = executable->string();
    // Quoted for the shell only when it needs it, so the usual path reads as typed.
    if (program.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") !=
        std::string::npos) {
      gchar* quoted = g_shell_quote(program.c_str());
      program = quoted;
      g_free(quoted);
    }
  }
  return "No tray host is running, so the tray menu is out of reach: quit Talvo with \"" + program +
         " --quit\" or the \"Quit\" action of its desktop entry";
}

talvo::Result<std::unique_ptr<Tray>> make_tray(AppImpl& app, TrayOptions options) {
  TALVO_TRY(folder, write_icon(options.icon));

  GtkWidget* menu = gtk_menu_new();
  // The menu holds the only owning pointer; its destroy callback deletes the context when the menu
  // is finalized.
  auto* context = new MenuContext{app.weak_from_this(), options.on_menu_event};
  g_object_set_data_full(G_OBJECT(menu), "talvo-menu-context", context,
                         [](gpointer c) { delete static_cast<MenuContext*>(c); });
  for (const auto& item : options.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(widget), kItemId, g_strdup(item.id.c_str()), g_free);
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
    // its state comes only through `data`.
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                       guard_entry("the tray menu handler", [&] {
                         auto* ctx = static_cast<MenuContext*>(data);
                         auto strong = ctx->app.lock();
                         if (strong && ctx->handler)
                           ctx->handler(strong, static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), kItemId)));
                       });
                     }),
                     context);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  // Sinks the floating reference so the destructor's unref, or the one on failure below, is what
  // frees the menu.
  g_object_ref_sink(menu);

  AppIndicator* indicator = app_indicator_new_with_path(app.context().config.identifier.c_str(), "talvo-tray",
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  if (!indicator) {
    g_object_unref(menu);
    return talvo::err("Cannot create the tray icon");
  }
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Tray hosts open the menu on a click of the icon and report no clicks to the application, so
  // options.on_icon_event is never called on this platform; "Show Talvo" does what a click would.
  return std::make_unique<Tray>(indicator, menu, folder);
}

Tray::~Tray() {
  // Set passive first so the host hides the icon; the folder removal ignores errors, and once this
  // process has ended the next start removes a leftover.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  g_object_unref(menu_);
  std::error_code ignored;
  std::filesystem::remove_all(icon_folder_, ignored);
}

std::vector<std::pair<std::string, std::string>> Tray::items() const {
  std::vector<std::pair<std::string, std::string>> result;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* node = children; node; node = node->next) {
    auto* item = GTK_MENU_ITEM(node->data);
    result.emplace_back(static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId)),
                        gtk_menu_item_get_label(item));
  }
  g_list_free(children);
  return result;
}

// Goes through GTK's activate signal, so the same handler runs as for a click; only the first
// matching item fires, and false means none had the id.
bool Tray::activate(const std::string& id) {
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* node = children; node; node = node->next) {
    if (id == static_cast<const char*>(g_object_get_data(G_OBJECT(node->data), kItemId))) {
      gtk_menu_item_activate(GTK_MENU_ITEM(node->data));
      found = true;
      break;
    }
  }
  g_list_free(children);
  return found;
}

std::string Tray::tooltip() const {
  const gchar* title = app_indicator_get_title(indicator_);
  return title ? title : "";
}

}  // namespace talvo_shell::gtk
