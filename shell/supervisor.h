// Texts of the supervision.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvek {

inline constexpr std::string_view kReadyWord = "READY";
inline constexpr std::string_view kServerBackHook =
    "window.__sorvekServerBack && window.__sorvekServerBack()";
inline constexpr std::string_view kLaunchFailed = "本地服务启动失败：";

// The message that ends the program after repeated exits.
std::string repeatedExitMessage(int64_t status, const std::string& dataDir);

}  // namespace sorvek
