// Names compared without case the way Windows compares them (environment
// variables): every character of the basic plane in upper case.
#pragma once
#include <string>
#include <string_view>

namespace sorvek {

// The text with each character of the basic plane replaced by its simple
// upper-case form (Unicode's one-to-one mapping: "é" gives "É", "ß" stays).
// Bytes that form no UTF-8 character stay as they are.
std::string upperCaseName(std::string_view utf8);

}  // namespace sorvek
