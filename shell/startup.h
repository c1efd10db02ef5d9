// Texts and values of the start-up sequence.
#pragma once
#include <string_view>

namespace sorvek {

inline constexpr std::string_view kInstallIncomplete =
    "安装文件不完整，Sorvek启动不了。\n\n请把压缩包整个解压出来再打开，不要只把这个程序单独拿出来。";

inline constexpr std::string_view kNoWebView2 =
    "这台电脑缺少显示界面要用的系统组件（Microsoft Edge WebView2）。\n\n点「确定」会打开微软的下载页，装好以后再打开Sorvek。";

// Microsoft's page for end users who need the WebView2 runtime.
inline constexpr std::string_view kWebView2DownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/consumer/";

// The dark page shown until the server is ready (201 bytes of UTF-8).
inline constexpr std::string_view kLoadingPage =
    "<html><body style=\"margin:0;background:#0B0A0C;color:#8a8590;font:15px 'Microsoft YaHei UI',"
    "sans-serif;display:flex;align-items:center;justify-content:center;height:100vh\">正在打开…</body></html>";

inline constexpr unsigned kWindowWidth = 1180, kWindowHeight = 780;
inline constexpr unsigned kMinWidth = 980, kMinHeight = 620;

}  // namespace sorvek
