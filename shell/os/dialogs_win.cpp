// Placeholder until the Windows dialogs land.
#include "dialogs.h"

namespace sorvek::os {
void alert(const std::string&) {}
void openURL(const std::string&) {}
std::string pickFolder(void*) { return ""; }
}  // namespace sorvek::os
