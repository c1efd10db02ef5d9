// Must not compile: the system layer cannot see the application's headers.
#include "app/log.h"
