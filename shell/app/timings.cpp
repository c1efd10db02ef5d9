/*
 * Supplies the program's timings as Timings declares them, with no overrides.
 */
#include "app/timings.h"

namespace sorvek {

Timings programTimings() { return Timings{}; }

}  // namespace sorvek
