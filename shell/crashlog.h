// The diagnostics log "crash.log": its size rule and the note line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "os/sysinfo.h"

namespace sorvek {

inline constexpr uint64_t kLogTrimAbove = 524288;  // a larger file is trimmed at open
inline constexpr uint64_t kLogKeepBytes = 262144;  // what a trim keeps: the tail

inline constexpr std::string_view kNoteStartTimeout = "START_TIMEOUT 25 秒没启动起来";
inline constexpr std::string_view kNotePingDead = "PING_DEAD 连着 3 次没回应，重启本地服务";
inline constexpr std::string_view kNoteNoWebView = "NO_WEBVIEW2 这台电脑没有 WebView2";

bool logNeedsTrim(uint64_t size);

// "YYYY-MM-DD HH:MM:SS [窗口] text\n"
std::string noteLine(const os::LocalTime& t, std::string_view text);

// "SERVER_EXIT 退出码 %d，%s"
std::string serverExitNote(int64_t status, bool wasReady);

}  // namespace sorvek
