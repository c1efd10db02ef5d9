// Files compiled into the executable.
#pragma once
#include <cstddef>

namespace sorvek {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// The application icon's images, largest first; ended by an empty entry.
extern const EmbeddedFile appIconImages[];

}  // namespace sorvek
