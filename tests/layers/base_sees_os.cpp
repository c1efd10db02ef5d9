// Must not compile: the pure rules cannot see the system layer.
#include "os/fs.h"
