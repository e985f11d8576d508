// The desktop clipboard through GTK. Every call runs on the main thread (waiting for it when made
// from another thread), because GTK is not thread safe.
#include "gtk.app.h"

namespace talvo_shell::gtk {

namespace {

class GtkTextClipboard : public Clipboard {
 public:
  talvo::Status write_text(const std::string& text) override {
    return run_on_main<talvo::Status>([&text]() -> talvo::Status {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return talvo::err("No clipboard on this display");
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      gtk_clipboard_store(clipboard);
      return {};
    });
  }

  talvo::Result<std::string> read_text() override {
    return run_on_main<talvo::Result<std::string>>([]() -> talvo::Result<std::string> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return talvo::err("No clipboard on this display");
      gchar* text = gtk_clipboard_wait_for_text(clipboard);
      if (!text) return talvo::err("The clipboard holds no text");
      std::string result(text);
      g_free(text);
      return result;
    });
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() { return std::make_unique<GtkTextClipboard>(); }

}  // namespace talvo_shell::gtk
