// The desktop clipboard through GTK. Every call runs on the main thread (waiting for it when made
// from another thread), because GTK is not thread safe. Once the display is gone the main loop runs
// no more: a call answers an error at once instead of waiting for it forever.
#include "gtk.app.h"

namespace talvo_shell::gtk {

namespace {

constexpr const char* kDisplayGone = "The display is gone";

class GtkTextClipboard : public Clipboard {
 public:
  explicit GtkTextClipboard(const std::atomic<bool>& display_gone) : display_gone_(display_gone) {}

  talvo::Status write_text(const std::string& text) override {
    if (display_gone_) return talvo::err(kDisplayGone);
    return run_on_main<talvo::Status>([&text]() -> talvo::Status {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return talvo::err("No clipboard on this display");
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      gtk_clipboard_store(clipboard);
      return {};
    });
  }

  talvo::Result<std::string> read_text() override {
    if (display_gone_) return talvo::err(kDisplayGone);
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

 private:
  const std::atomic<bool>& display_gone_;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(const std::atomic<bool>& display_gone) {
  return std::make_unique<GtkTextClipboard>(display_gone);
}

}  // namespace talvo_shell::gtk
