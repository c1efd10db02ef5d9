// Where things lie in an install folder, in each flavour.
#pragma once
#include <string_view>
#include <vector>

#include "base/flavor.h"

namespace sorvek {

// An optional tool handed to the server only when it exists in the install folder.
struct OptionalTool {
  std::string_view variable;
  std::vector<std::string_view> relative;  // path elements under the install folder
};

// Path elements of the interpreter under the install folder.
std::vector<std::string_view> interpreterPath(Flavor f);
// Path elements of the server script under the install folder.
std::vector<std::string_view> scriptPath(Flavor f);
const std::vector<OptionalTool>& optionalTools(Flavor f);

}  // namespace sorvek
