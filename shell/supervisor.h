// Texts of the supervision.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sorvek {

inline constexpr std::string_view kReadyWord = "READY";
inline constexpr std::string_view kServerBackHook =
    "window.__sorvekServerBack && window.__sorvekServerBack()";
inline constexpr std::string_view kLaunchFailed = "本地服务启动失败：";

struct ServerRun;

// Reads the run's output to its end and calls onReadyLine for each line that
// holds the readiness word. Only the first longestLine bytes of a line are
// kept and examined (the line feed counts toward them), so a line of any
// length costs bounded memory and never stalls the reading.
void scanOutput(ServerRun& run, size_t longestLine, const std::function<void()>& onReadyLine);

// The message that ends the program after repeated exits.
std::string repeatedExitMessage(int64_t status, const std::string& dataDir);

}  // namespace sorvek
