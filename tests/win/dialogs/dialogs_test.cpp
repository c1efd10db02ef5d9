// The warning box, the folder chooser and the URL opener, shown for real under
// Wine; the dialog driver reads and answers them as a user would.
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "dialog_driver_client.h"
#include "os/dialogs.h"
#include "app/identity.h"
#include "base/texts.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

// Asks every dialog of a thread to close: the way out when the driver failed,
// so that no dialog outlives its test.
void cancelDialogsOf(DWORD thread) {
  EnumThreadWindows(
      thread,
      [](HWND w, LPARAM) {
        PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return TRUE;
      },
      0);
}

// Runs showDialog on a thread of its own (a COM single-threaded apartment, as
// the window thread is) while the driver, started first, handles the dialog.
DriverResult driveDialog(const std::vector<std::string>& driverArgs,
                         const std::function<void()>& showDialog) {
  DialogDriver driver(driverArgs);
  std::atomic<DWORD> thread{0};
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread t([&] {
    thread = GetCurrentThreadId();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    showDialog();
    if (SUCCEEDED(com)) CoUninitialize();
    done.set_value();
  });
  DriverResult r = driver.finish();
  if (returned.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the dialog call did not return once the driver was done\n" << r.output;
    while (returned.wait_for(200ms) != std::future_status::ready) cancelDialogsOf(thread);
  }
  t.join();
  return r;
}

const std::string kDriverWait = "30000";

}  // namespace

TEST(WarningBox, ShowsTheExactTextAndReturnsOnceClosed) {
  const std::string texts[] = {
      std::string(kInstallIncomplete),
      std::string(kLaunchFailed) + "系统找不到指定的文件。 & 🎵 \\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::atomic<bool> back{false};
    DriverResult r = driveDialog({"wait-box", kDriverWait}, [&] {
      os::alert(text, std::string(appTitle));
      back = true;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.value("caption"), "Sorvek Music");
    EXPECT_EQ(r.value("text"), text);
    EXPECT_EQ(r.value("owner"), "0");
    EXPECT_TRUE(back);
  }
}

TEST(FolderChooser, GivesTheChosenFolderAsUtf8) {
  TempDir root{"sorvek-选择"};
  for (const char* leaf : {"下载 & 歌曲", "🎵 A&B 音乐 𠀀", "plain"}) {
    SCOPED_TRACE(leaf);
    const fs::path folder = root.path() / fromU8(leaf);
    fs::create_directories(folder);
    std::string picked = "(not returned)";
    HWND owner = nullptr;
    DriverResult r = driveDialog({"browse", u8(folder), kDriverWait}, [&] {
      // A window of the calling thread owns the chooser, as the main window does.
      owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                              200, nullptr, nullptr, nullptr, nullptr);
      picked = os::pickFolder(owner, {std::string(kPickFolderTitle), "", ""}).value_or("(failed)");
      DestroyWindow(owner);
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(picked, u8(folder));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(r.value("owner"), std::to_string(reinterpret_cast<uintptr_t>(owner)));
    const std::vector<std::string> labels = r.values("label");
    EXPECT_NE(std::find(labels.begin(), labels.end(), kPickFolderTitle), labels.end())
        << r.output;
  }
}

TEST(FolderChooser, CancelGivesNothing) {
  std::string picked = "(not returned)";
  DriverResult r = driveDialog({"browse", "cancel", kDriverWait}, [&] {
    picked = os::pickFolder(nullptr, {std::string(kPickFolderTitle), "", ""}).value_or("(failed)");
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(picked, "");
}

TEST(UrlOpener, ReturnsWhenNoHandlerExists) {
  // A scheme nothing is registered for: the system finds no handler, starts
  // nothing and shows nothing; the call must simply come back.
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread t([&] {
    (void)os::openURL("sorvek-no-such-handler://open/歌曲?a=1&b=2");
    done.set_value();
  });
  const bool back = returned.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(back) << "openURL blocked";
  if (!back) {
    DialogDriver closer({"wait-box", "5000"});  // a box that blocks it, if any
    closer.finish();
  }
  t.join();
}
