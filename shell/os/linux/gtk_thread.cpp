#include "linux/gtk_thread.h"

#include <gtk/gtk.h>

#include <condition_variable>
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

void runOnGtkThreadAndWait(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == gtkThread) {
    fn();
    return;
  }
  struct Call {
    const std::function<void()>* fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } call{&fn};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        (*c->fn)();
        std::lock_guard<std::mutex> lock(c->m);
        c->done = true;
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  std::unique_lock<std::mutex> lock(call.m);
  call.cv.wait(lock, [&] { return call.done; });
}

}  // namespace sorvek::os
