// Lexical path join used for every path the shell builds.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace sorvek {

// Joins the non-empty elements with the flavour's separator and normalises the
// result lexically: '/' (and on Windows '\') are separators, runs of them
// become one, "." elements drop out, ".." removes the element before it, and
// no separator is left at the end unless it follows a root. Only empty
// elements give "". The file system is not consulted.
std::string joinPath(Flavor flavor, const std::vector<std::string_view>& elems);
std::string joinPath(Flavor flavor, std::initializer_list<std::string_view> elems);

}  // namespace sorvek
