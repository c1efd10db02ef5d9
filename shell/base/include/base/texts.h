// Every text the shell shows to its user, writes into crash.log or hands to
// the page, in one place. Texts that carry a timing or a count are built from
// the settings the logic runs on, so that they cannot drift apart; with the
// product's settings they read exactly as below.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/flavor.h"

namespace sorvek {

// --- Message boxes ---------------------------------------------------------

inline constexpr std::string_view kInstallIncomplete =
    "安装文件不完整，Sorvek启动不了。\n\n请把压缩包整个解压出来再打开，不要只把这个程序单独拿出来。";

// The web view cannot be set up: what is missing, in the words of each platform.
std::string_view noWebViewMessage(Flavor flavor);
// The page that helps the user install what is missing; "" when there is none.
std::string_view webViewHelpURL(Flavor flavor);

// The launch failed: this, then the launch's error text.
inline constexpr std::string_view kLaunchFailed = "本地服务启动失败：";

// The server keeps exiting; names the last exit status and the data folder.
std::string repeatedExitMessage(int64_t status, const std::string& dataDir);

// --- The folder chooser ----------------------------------------------------

inline constexpr std::string_view kPickFolderTitle = "选一个文件夹，以后下载的歌存到这里";
// The buttons, where the platform's chooser takes them from the caller.
inline constexpr std::string_view kPickFolderCancel = "取消";
inline constexpr std::string_view kPickFolderAccept = "选择";
// sorvekPickFolder() rejects with this when the chosen folder's path is no
// text (bytes that are not UTF-8, an unpaired surrogate): the page gets no
// path rather than one that names another folder.
inline constexpr std::string_view kFolderNameUnreadable = "这个文件夹的名字里有无法识别的字符，请换一个文件夹";

// --- Downloads the application's page starts: where the file goes --------

inline constexpr std::string_view kSaveDownloadTitle = "把下载的文件存到哪里";
inline constexpr std::string_view kSaveDownloadAccept = "保存";

// --- Notes in crash.log: an upper-case code, then the explanation ------------

// No server run became ready within startTimeout ("START_TIMEOUT 25 秒没启动起来").
std::string startTimeoutNote(std::chrono::steady_clock::duration startTimeout);
// The ready run failed `limit` health checks in a row
// ("PING_DEAD 连着 3 次没回应，重启本地服务").
std::string pingDeadNote(int64_t limit);
// "SERVER_EXIT 退出码 %d，%s"
std::string serverExitNote(int64_t status, bool wasReady);
// The web view cannot be set up (the code stays NO_WEBVIEW2 on every platform).
std::string_view noWebViewNote(Flavor flavor);
// A process of the web engine behind the page ended unexpectedly. browser:
// the engine's main process (the web view went with it) rather than the
// page's own. recovering: the page is loaded again, in a new web view for
// the browser. Otherwise the page's process is left dead because `limit`
// reloads already lie within `window`, or the browser's end ends the program:
// "PAGE_CRASH 页面进程意外退出，重新载入页面"
// "PAGE_CRASH 页面进程意外退出，120 秒内已经重新载入 3 次，不再载入"
// "PAGE_CRASH 网页引擎进程意外退出，重新创建网页视图"
// "PAGE_CRASH 网页引擎进程意外退出，不再重新创建，程序结束"
std::string pageCrashNote(bool browser, bool recovering, size_t limit,
                          std::chrono::steady_clock::duration window);

// A launch failed for a cause that may pass; it is tried again after the
// pause, within the restart rule ("LAUNCH_AGAIN 本地服务这次没启动成功（<what>），稍后再试").
std::string launchAgainNote(std::string_view what);

// Another process listens on the port of a run that said READY: the run is
// ended and the next one gets a new port
// ("PORT_TAKEN 端口 8777 被别的程序占用，换一个端口重启本地服务").
std::string portTakenNote(int64_t port);

// The web view's cookie store would not take the cookie that carries the
// start's secret to the server (or the engine has none); the page is loaded
// without it: "TOKEN_COOKIE 网页视图存不进令牌 cookie（<what>），照常打开页面".
std::string tokenCookieNote(std::string_view what);

// --- The page --------------------------------------------------------------

// The dark page shown until the server is ready (201 bytes of UTF-8).
inline constexpr std::string_view kLoadingPage =
    "<html><body style=\"margin:0;background:#0B0A0C;color:#8a8590;font:15px 'Microsoft YaHei UI',"
    "sans-serif;display:flex;align-items:center;justify-content:center;height:100vh\">正在打开…</body></html>";

// Evaluated in the page when the server is back on the port it already shows.
inline constexpr std::string_view kServerBackHook =
    "window.__sorvekServerBack && window.__sorvekServerBack()";

// A bound function called with arguments rejects with this string.
inline constexpr std::string_view kArgumentsMismatch = "function arguments mismatch";

// --- Standard error: lines for the makers when no box or note can be used ---

// The web view could not be set up although its engine is there; the
// process ends.
std::string webViewFailedLine(std::string_view what);
// The window itself could not be made; the process ends.
std::string windowFailedLine(std::string_view what);
// A start-up step failed and the shell goes on without it.
std::string warningLine(std::string_view what);
// The page's web process runs without the web engine's sandbox; why: what
// kept the sandbox from starting.
std::string noSandboxLine(std::string_view why);

// --- Launch errors of our own (the system's own words come from the system) --

std::string environmentEntryHoldsNul(std::string_view name);

}  // namespace sorvek
