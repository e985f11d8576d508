// A window with one text field, used as the application in front by the paste tests. It prints
// "ready" once the window is mapped, "focus" each time the field's window gets the keyboard focus,
// "text:CONTENT" each time the field's text changes and "key:Control+[Shift+]KEY" for each key
// pressed with Control held. With a second argument "with-overlay" it also shows a small
// always-on-top window kept out of the taskbar, as Talvo's own overlay is; with "class=NAME" its
// window's WM_CLASS class name is NAME (as a terminal's would be).
#include <gtk/gtk.h>
#include <stdio.h>

static void on_changed(GtkEditable* field, gpointer unused) {
  (void)unused;
  printf("text:%s\n", gtk_entry_get_text(GTK_ENTRY(field)));
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* window, GdkEvent* event, gpointer unused) {
  (void)window, (void)event, (void)unused;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

static gboolean on_focus(GtkWidget* window, GdkEvent* event, gpointer unused) {
  (void)window, (void)event, (void)unused;
  printf("focus\n");
  fflush(stdout);
  return FALSE;
}

static gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer unused) {
  (void)window, (void)unused;
  if (event->state & GDK_CONTROL_MASK) {
    printf("key:Control+%s%s\n", (event->state & GDK_SHIFT_MASK) ? "Shift+" : "", gdk_keyval_name(event->keyval));
    fflush(stdout);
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

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 2 && g_str_has_prefix(argv[2], "class=")) gdk_set_program_class(argv[2] + 6);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), field);
  g_signal_connect(field, "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  if (argc > 2 && g_str_equal(argv[2], "with-overlay")) show_overlay();
  gtk_main();
  return 0;
}
