// A window icon from PNG images.
#pragma once
#include <gtk/gtk.h>

#include <string_view>
#include <vector>

namespace sorvek::os {

// The images as pixbufs, for a window's icon list; the caller frees the list
// and its pixbufs. Images that do not decode are left out.
GList* iconList(const std::vector<std::string_view>& pngImages);

}  // namespace sorvek::os
