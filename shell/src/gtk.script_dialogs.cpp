// The pages' alert, confirm and prompt as the application's own dialogs, titled with its name.
// WebKit's own dialogs are drawn inside the page and titled "JavaScript - " and the page's address.
#include "gtk.app.h"
#include "main_loop_guard.h"

namespace talvo_shell::gtk {

namespace {

constexpr const char* kDialogTitle = "Talvo";

void pass_answer_on(GtkDialog* widget, gint response, gpointer data);

struct OpenScriptDialog {
  WebKitScriptDialog* script;  // referenced until the user answered
  GtkWidget* entry;            // the prompt's text field, else null
};

void answer_script_dialog(GtkDialog* widget, gint response, gpointer data) {
  guard_entry("the page dialog's answer", [&] { pass_answer_on(widget, response, data); });
}

void pass_answer_on(GtkDialog* widget, gint response, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A prompt that is not accepted answers null, as a browser's does.
      if (accepted) webkit_script_dialog_prompt_set_text(open->script, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

}  // namespace

gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* script);

// WebKit shows its own dialog for one that could not be shown here.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  return guard_entry_or<gboolean>("the page dialog", FALSE, [&] { return show_script_dialog(view, script); });
}

gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* script) {
  // A WebDriver session answers the web view's own dialogs; it cannot reach ours.
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent =
      gtk_widget_is_toplevel(toplevel) && gtk_widget_get_visible(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* open = new OpenScriptDialog{webkit_script_dialog_ref(script), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), open->entry);
    gtk_widget_show(open->entry);
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(&answer_script_dialog), open,
                        [](gpointer data, GClosure*) { delete static_cast<OpenScriptDialog*>(data); },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace talvo_shell::gtk
