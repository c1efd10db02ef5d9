// A moment on the local clock, as the shell writes it down.
#pragma once

namespace sorvek {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

}  // namespace sorvek
