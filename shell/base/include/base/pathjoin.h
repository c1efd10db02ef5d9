// Lexical path join used for every path the shell builds.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/flavor.h"

namespace sorvek {

// Joins the non-empty elements with the flavour's separator and normalises the
// result lexically: '/' (and on Windows '\') are separators, runs of them
// become one, "." elements drop out, ".." removes the element before it, and
// no separator is left at the end unless it follows a root; ".." never climbs
// above a root (a drive's, a network share's or the file system's). Only the
// first element can name a volume; a bare drive "C:" is followed by no
// separator (it means the drive's current folder), and a relative result
// never starts with what reads as a drive (".\C:" stays relative). Only
// empty elements give "". The file system is not consulted.
std::string joinPath(Flavor flavor, const std::vector<std::string_view>& elems);
std::string joinPath(Flavor flavor, std::initializer_list<std::string_view> elems);

}  // namespace sorvek
