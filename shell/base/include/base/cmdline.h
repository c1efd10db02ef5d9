// The Windows command line of a process: arguments written so that
// CommandLineToArgvW gives each back unchanged.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sorvek {

// Quotes one argument: unchanged without space, tab or double quote; "" when
// empty; enclosed in double quotes when it holds a space or tab; a double
// quote is escaped with a backslash, and the backslashes right before a
// double quote or before the closing quote are doubled.
std::string quoteArgument(std::string_view arg);
// The quoted arguments joined with single spaces.
std::string buildCommandLine(const std::vector<std::string>& args);

}  // namespace sorvek
