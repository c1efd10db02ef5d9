// The GTK thread: work handed over runs there and nowhere else, also while
// no loop runs; a worker's warning box grabs nothing.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "linux/gtk_thread.h"
#include "os/dialogs.h"

using namespace sorvek::os;
using namespace std::chrono_literals;

namespace {

// Turns the GTK thread's loop until cond holds or the time is up.
bool turnUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class GtkThread : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtkReady()) << "no display: run under xvfb-run"; }
};

}  // namespace

TEST_F(GtkThread, WorkHandedOverWhileNoLoopRunsWaitsForTheLoop) {
  // No thread owns the main context here: the work must neither run on the
  // worker that hands it over nor get lost.
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  std::thread([&] {
    postToGtkThread([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(turnUntil([&] { return ran.load(); }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(GtkThread, AThrowingPieceOfWorkStopsNothing) {
  std::atomic<bool> after{false};
  postToGtkThread([] { throw std::runtime_error("lost"); });
  postToGtkThread([&] { after = true; });
  EXPECT_TRUE(turnUntil([&] { return after.load(); }));
}

TEST_F(GtkThread, AWorkersWarningBoxGrabsNothingAndReturnsWhenClosed) {
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    alert("本地服务反复退出", "Sorvek Music");
    returned = true;
  });
  GtkWidget* box = nullptr;
  ASSERT_TRUE(turnUntil([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) box = GTK_WIDGET(l->data);
    g_list_free(all);
    return box != nullptr;
  }));
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(box)));
  EXPECT_EQ(gtk_grab_get_current(), nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Sorvek Music");
  EXPECT_FALSE(returned);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(turnUntil([&] { return returned.load(); }));
  worker.join();
  gtk_widget_destroy(other);
}
