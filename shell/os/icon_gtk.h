#pragma once
#include <gtk/gtk.h>

namespace sorvek::os {

// The application icon at every size it comes in, for a window's icon list;
// the caller frees the list and its pixbufs.
GList* appIcons();

}  // namespace sorvek::os
