// What the shell is called, and how its window starts.
#pragma once
#include <string_view>

#include "app/version.h"

namespace sorvek {

inline constexpr std::string_view appTitle = "Sorvek Music";
inline constexpr std::string_view dataFolderName = "SorvekMusic";
inline constexpr std::string_view instanceMutexName = "Local\\SorvekMusicSingleInstance";
inline constexpr std::string_view windowClassName = "webview";
inline constexpr std::string_view appVersion = SORVEK_VERSION;
inline constexpr std::string_view appUserModelID = "com.sorvek.music";

// bench/baseline_window.cpp repeats 1180 by 780 as literals; change both together, or the
// benchmark compares windows of different sizes.
inline constexpr unsigned kWindowWidth = 1180, kWindowHeight = 780;
inline constexpr unsigned kMinWidth = 980, kMinHeight = 620;

}  // namespace sorvek
