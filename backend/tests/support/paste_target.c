// A window with one text field, used as the application in front by the paste tests. It prints
// "ready" once the window is mapped, "focus" each time the field's window gets the keyboard focus,
// "text:CONTENT" each time the field's text changes and "key:Control+[Shift+]KEY" for each key
// pressed with Control held. Options after the title:
//   with-overlay   also shows a small always-on-top window kept out of the taskbar, as Talvo's own
//                  overlay is;
//   class=NAME     its window's WM_CLASS class name is NAME (as a terminal's would be);
//   second-window  also shows a second window of the same process, titled "TITLE second", whose
//                  lines begin with "second " ("second ready", "second focus", "second text:...");
//   busy=MS        the program is busy for MS milliseconds whenever a key is pressed with Control,
//                  so that it handles a paste (and reads the clipboard) that much later.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static int busy_ms = 0;

// The prefix of a window's lines: "" for the first window, "second " for the second.
static const char* prefix_of(gpointer data) { return data ? (const char*)data : ""; }

static void on_changed(GtkEditable* field, gpointer data) {
  printf("%stext:%s\n", prefix_of(data), gtk_entry_get_text(GTK_ENTRY(field)));
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)window, (void)event;
  printf("%sready\n", prefix_of(data));
  fflush(stdout);
  return FALSE;
}

static gboolean on_focus(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)window, (void)event;
  printf("%sfocus\n", prefix_of(data));
  fflush(stdout);
  return FALSE;
}

static gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
  (void)window;
  if (event->state & GDK_CONTROL_MASK) {
    printf("%skey:Control+%s%s\n", prefix_of(data), (event->state & GDK_SHIFT_MASK) ? "Shift+" : "",
           gdk_keyval_name(event->keyval));
    fflush(stdout);
    if (busy_ms > 0) g_usleep((gulong)busy_ms * 1000);
  }
  return FALSE;
}

static void show_overlay(void) {
  GtkWidget* overlay = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(overlay), "paste target overlay");
  gtk_window_set_default_size(GTK_WINDOW(overlay), 200, 52);
  gtk_window_set_keep_above(GTK_WINDOW(overlay), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(overlay), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(overlay), FALSE);
  gtk_widget_show_all(overlay);
}

// A window with its text field; `prefix` starts its lines (NULL for none).
static GtkWidget* show_window(const char* title, const char* prefix) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), field);
  g_signal_connect(field, "changed", G_CALLBACK(on_changed), (gpointer)prefix);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), (gpointer)prefix);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), (gpointer)prefix);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), (gpointer)prefix);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  return window;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = argc > 1 ? argv[1] : "paste target";
  gboolean overlay = FALSE, second = FALSE;
  for (int i = 2; i < argc; ++i) {
    if (g_str_has_prefix(argv[i], "class=")) gdk_set_program_class(argv[i] + 6);
    else if (g_str_equal(argv[i], "with-overlay")) overlay = TRUE;
    else if (g_str_equal(argv[i], "second-window")) second = TRUE;
    else if (g_str_has_prefix(argv[i], "busy=")) busy_ms = atoi(argv[i] + 5);
  }
  show_window(title, NULL);
  if (overlay) show_overlay();
  if (second) {
    gchar* second_title = g_strdup_printf("%s second", title);
    show_window(second_title, "second ");
    g_free(second_title);
  }
  gtk_main();
  return 0;
}
