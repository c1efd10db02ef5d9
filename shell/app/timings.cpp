#include "app/services.h"

namespace sorvek {

Timings programTimings() { return Timings{}; }

}  // namespace sorvek
