// The two builds of the shell. Rules that differ between them (path syntax,
// environment names, texts) take the flavour as plain data, so that both
// are tested on any host.
#pragma once

namespace sorvek {

enum class Flavor { Windows, Linux };

}  // namespace sorvek
