// The native services on GTK. Every GTK call runs on the GTK thread (the
// thread that initialised GTK, the window thread); other threads hand their
// box over and wait for it to be closed.
#include "os/dialogs.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/utf.h"
#include "linux/gtk_thread.h"

namespace sorvek::os {
namespace {

// Shows the warning box and calls closed once the user has closed it; GTK
// thread. The box is not modal: it grabs nothing, so the main window stays
// usable (its close button still ends the program) while the box is open.
void showAlert(const std::string& text, const std::string& caption, std::function<void()> closed) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                        text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
  gtk_window_set_icon_name(GTK_WINDOW(d), "dialog-warning");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // GTK 3 draws no icon in a message dialog unless it is given one.
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(d), icon);
  gtk_widget_show(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  // OK, Escape and the window's close button all end in a response.
  g_signal_connect_data(
      d, "response", G_CALLBACK(+[](GtkWidget* box, gint, gpointer p) {
        guarded([&] {
          // A copy: the box's end may free the handler's own.
          const std::function<void()> closedNow = *static_cast<std::function<void()>*>(p);
          gtk_widget_destroy(box);
          closedNow();
        });
      }),
      new std::function<void()>(std::move(closed)),
      +[](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
  gtk_widget_show(d);
}

}  // namespace

void alert(const std::string& text, const std::string& caption) {
  if (!gtkReady()) {
    // No display to show it on: the terminal is the only place left.
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  if (onGtkThread()) {
    // Start-up: nothing else runs yet, the box's own loop waits for it.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    showAlert(text, caption, [loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return;
  }
  // A worker: the GTK thread shows the box from its loop, the worker waits.
  // After the window's loop has ended the box never comes and the worker
  // waits for the process's end.
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
  };
  auto wait = std::make_shared<Wait>();
  postToGtkThread([text, caption, wait] {
    showAlert(text, caption, [wait] {
      std::lock_guard<std::mutex> lock(wait->m);
      wait->closed = true;
      wait->cv.notify_all();
    });
  });
  std::unique_lock<std::mutex> lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->closed; });
}

Status openURL(const std::string& url) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
  Error e = failure(err ? err->message : "no handler for " + url);
  if (err) g_error_free(err);
  return e;
}

}  // namespace sorvek::os

namespace sorvek::os {

Result<std::string> pickFolder(void* owner, const FolderChooserTexts& texts) {
  GtkWidget* d = gtk_file_chooser_dialog_new(texts.title.c_str(), owner ? GTK_WINDOW(owner) : nullptr,
                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, texts.cancel.c_str(),
                                             GTK_RESPONSE_CANCEL, texts.accept.c_str(), GTK_RESPONSE_ACCEPT,
                                             nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  // A window closed by a signal (logout, kill) while the chooser's own loop
  // runs takes the chooser with it, so the stop is not held up.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
  g_object_ref(d);  // still ours after a destroy by the parent
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
  // The name's own bytes, as the file system holds them.
  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      path = f;
      g_free(f);
    }
  }
  gtk_widget_destroy(d);
  g_object_unref(d);
  if (!isWellFormedUtf8(path)) return failure("the chosen folder's path is not UTF-8");
  return path;
}

}  // namespace sorvek::os
