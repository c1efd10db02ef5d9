// The baseline for the window benchmark: a bare GTK 3 + WebKitGTK window of
// the same size doing the least the shell must do to show a server's page.
// It shows an inline page, starts the server given on its command line (with
// the environment it was given, SORVEK_PORT included), reads the server's
// output until a line holds READY and then navigates to
// http://127.0.0.1:$SORVEK_PORT/. Without arguments it shows about:blank.
// The shell's own cost is the difference between its figures and these.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

WebKitWebView* view;
std::string line;
bool navigated = false;

void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }

gboolean onOutput(gint fd, GIOCondition, gpointer) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return G_SOURCE_REMOVE;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] != '\n') {
      line += buf[i];
      continue;
    }
    if (!navigated && line.find("READY") != std::string::npos) {
      navigated = true;
      const char* port = std::getenv("SORVEK_PORT");
      const std::string url = std::string("http://127.0.0.1:") + (port ? port : "8777") + "/";
      webkit_web_view_load_uri(view, url.c_str());
    }
    line.clear();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(w), 1180, 780);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(w);
  if (argc < 2) {
    webkit_web_view_load_uri(view, "about:blank");
  } else {
    webkit_web_view_load_html(view, "<html><body style=\"background:#0B0A0C;color:#8a8590\">…</body></html>",
                              nullptr);
    GPid pid;
    gint out = -1;
    GError* error = nullptr;
    // Not reaped by GLib, which would start it through an intermediate
    // process whose end counts as the parent's death.
    if (!g_spawn_async_with_pipes(nullptr, argv + 1, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, dieWithParent, nullptr,
                                  &pid, nullptr, &out, nullptr, &error)) {
      g_printerr("baseline_window: %s\n", error->message);
      return 1;
    }
    g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    g_unix_fd_add(out, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onOutput, nullptr);
  }
  gtk_main();
  return 0;
}
