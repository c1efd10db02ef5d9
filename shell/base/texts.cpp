/*
 * Builds the program's wording from values the caller hands in: Chinese messages for the user,
 * one-line notes that open with a fixed upper-case tag, and English lines. Nothing is kept between
 * calls, so they can come in any order. Functions with fixed wording return views of string
 * literals, valid for the whole run; those that insert a value return a new string. The notes
 * bring no line feed, while the lines that begin with the program's name end in one.
 */
#include "base/texts.h"

#include <cstdio>

namespace sorvek {
namespace {

// Seconds as a person writes them: "25", "1.5", "0.25".
std::string seconds(std::chrono::steady_clock::duration d) {
  // The cast drops what is below a millisecond, so 0.9 ms reads as "0".
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  std::string s = std::to_string(ms / 1000);
  if (long long frac = ms % 1000; frac != 0) {
    char digits[8];
    // Padding to three digits keeps the place value: 1050 ms leaves 50, printed "050", trimmed to
    // "05" and joined as "1.05". The part is not zero here, so the trimming stops at a digit.
    std::snprintf(digits, sizeof digits, "%03lld", frac);
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

}  // namespace

std::string_view noWebViewMessage(Flavor flavor) {
  if (flavor == Flavor::Windows)
    return "这台电脑缺少显示界面要用的系统组件（Microsoft Edge WebView2）。\n\n"
           "点「确定」会打开微软的下载页，装好以后再打开Sorvek。";
  return "Sorvek 的窗口打不开：没有可用的图形桌面（DISPLAY），或者缺少显示界面要用的组件"
         "（WebKitGTK，软件包 libwebkit2gtk-4.1-0）。\n\n请在图形桌面里打开 Sorvek；"
         "如果还是不行，请用系统的软件管理装好 WebKitGTK 以后再打开。";
}

std::string_view webViewHelpURL(Flavor flavor) {
  // Microsoft's page for end users who need the WebView2 runtime.
  if (flavor == Flavor::Windows) return "https://developer.microsoft.com/microsoft-edge/webview2/consumer/";
  return "";
}

std::string repeatedExitMessage(int64_t status, const std::string& dataDir) {
  return "本地服务反复退出，Sorvek没法继续用了（退出码 " + std::to_string(status) +
         "）。\n\n可以把这个文件夹里的 crash.log 和 server.log 发给做这个软件的人：\n" + dataDir;
}

std::string startTimeoutNote(std::chrono::steady_clock::duration startTimeout) {
  return "START_TIMEOUT " + seconds(startTimeout) + " 秒没启动起来";
}

std::string pingDeadNote(int64_t limit) {
  return "PING_DEAD 连着 " + std::to_string(limit) + " 次没回应，重启本地服务";
}

std::string serverExitNote(int64_t status, bool wasReady) {
  return "SERVER_EXIT 退出码 " + std::to_string(status) + "，" +
         (wasReady ? "运行中退出" : "没启动起来");
}

std::string_view noWebViewNote(Flavor flavor) {
  if (flavor == Flavor::Windows) return "NO_WEBVIEW2 这台电脑没有 WebView2";
  return "NO_WEBVIEW2 窗口打不开：没有图形桌面，或者没有 WebKitGTK";
}

std::string pageCrashNote(bool browser, bool recovering, size_t limit,
                          std::chrono::steady_clock::duration window) {
  // A browser exit is told apart first; limit and window enter the text only when a page process
  // exit is not followed by a reload.
  if (browser)
    return std::string("PAGE_CRASH 网页引擎进程意外退出，") + (recovering ? "重新创建网页视图" : "不再重新创建，程序结束");
  if (recovering) return "PAGE_CRASH 页面进程意外退出，重新载入页面";
  return "PAGE_CRASH 页面进程意外退出，" + seconds(window) + " 秒内已经重新载入 " + std::to_string(limit) +
         " 次，不再载入";
}

std::string launchAgainNote(std::string_view what) {
  return "LAUNCH_AGAIN 本地服务这次没启动成功（" + std::string(what) + "），稍后再试";
}

std::string portTakenNote(int64_t port) {
  return "PORT_TAKEN 端口 " + std::to_string(port) + " 被别的程序占用，换一个端口重启本地服务";
}

std::string tokenCookieNote(std::string_view what) {
  return "TOKEN_COOKIE 网页视图存不进令牌 cookie（" + std::string(what) + "），照常打开页面";
}

std::string webViewFailedLine(std::string_view what) {
  return "Sorvek Music: WebView2 could not be set up: " + std::string(what) + "\n";
}

std::string windowFailedLine(std::string_view what) {
  return "Sorvek Music: the window could not be made: " + std::string(what) + "\n";
}

std::string warningLine(std::string_view what) { return "Sorvek Music: warning: " + std::string(what) + "\n"; }

std::string noSandboxLine(std::string_view why) {
  // warningLine adds the prefix and the line feed, so why should hold neither.
  return warningLine("the page runs without the web engine's sandbox: " + std::string(why));
}

std::string environmentEntryHoldsNul(std::string_view name) {
  return "environment entry holds a NUL character: " + std::string(name);
}

}  // namespace sorvek
