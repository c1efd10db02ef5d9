// The baseline for the window benchmark: a bare GTK 3 + WebKitGTK window of
// the same size showing the same kind of page, and nothing else. The shell's
// own cost is the difference between its figures and these.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(w), 1180, 780);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(w);
  webkit_web_view_load_uri(view, argc > 1 ? argv[1] : "about:blank");
  gtk_main();
  return 0;
}
