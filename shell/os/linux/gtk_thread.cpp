#include "linux/gtk_thread.h"

#include <gtk/gtk.h>

#include <mutex>
#include <thread>

namespace sorvek::os {
namespace {
std::once_flag initOnce;
bool initOk = false;
std::thread::id gtkThread;
}  // namespace

bool gtkReady() {
  std::call_once(initOnce, [] {
    initOk = gtk_init_check(nullptr, nullptr);
    gtkThread = std::this_thread::get_id();
  });
  return initOk;
}

bool onGtkThread() { return std::this_thread::get_id() == gtkThread; }

void guarded(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

void postToGtkThread(std::function<void()> fn) {
  // An idle source of the default context, always: g_main_context_invoke
  // would run fn right here whenever no thread owns the context (before the
  // loop starts and after it has ended).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        guarded(*static_cast<std::function<void()>*>(p));
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace sorvek::os
