/*
 * Decodes the embedded PNG images in turn into a pixbuf list, ending at the entry whose data is
 * null and skipping images that fail to decode.
 */
#include "icon_gtk.h"

#include "../embedded.h"

namespace sorvek::os {

GList* appIcons() {
  GList* list = nullptr;
  for (const EmbeddedFile* f = appIconImages; f->data; ++f) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;
    if (gdk_pixbuf_loader_write(loader, f->data, f->size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns its pixbuf, so the list needs a reference of its own to outlast the unref
      // below.
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
        list = g_list_append(list, g_object_ref(p));
    }
    g_object_unref(loader);
  }
  return list;
}

}  // namespace sorvek::os
