/*
 * Decodes PNG images held in memory into a GList of pixbufs, in input order.
 */
#include "linux/icon.h"

namespace sorvek::os {

GList* iconList(const std::vector<std::string_view>& pngImages) {
  GList* list = nullptr;
  for (std::string_view png : pngImages) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns this pixbuf, so the list takes a reference that outlives the unref below.
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
        list = g_list_append(list, g_object_ref(p));
    }
    g_object_unref(loader);
  }
  return list;
}

}  // namespace sorvek::os
