/*
 * Finds the PNG images inside the embedded ICO and decodes them with GdkPixbufLoader, either one
 * at a wanted size or all of them as the default window icons. The images are views into the bytes
 * FaviconIco() returns, so nothing is copied before decoding. An entry that is out of range or
 * does not decode is skipped, and LogoPixbuf then falls back to scaling the logo.
 */
#include "app/app_icon.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/web_assets.h"

namespace app {
namespace {

struct IconImage {
  int size = 0;
  std::string_view png;
};

// Lowest byte first: the bytes 10 27 (hex) give 0x2710, 10000. The caller keeps at + width inside
// the data.
std::uint32_t Le(std::string_view bytes, size_t at, size_t width) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return v;
}

// The PNG images of the built-in icon (an ICO drawn at each size, so small ones stay sharp).
std::vector<IconImage> IconImages() {
  const std::string_view ico = FaviconIco();
  std::vector<IconImage> out;
  if (ico.size() < 6) return out;
  const size_t count = Le(ico, 4, 2);
  // The count in the header is not relied on: 38 bytes hold at most two entries (6 + 2 * 16),
  // whatever it says.
  for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const size_t entry = 6 + 16 * i;
    const int side = static_cast<unsigned char>(ico[entry]);
    const std::uint64_t length = Le(ico, entry + 8, 4);
    const std::uint64_t offset = Le(ico, entry + 12, 4);
    // Both are 64-bit, so the sum of two 32-bit fields cannot wrap past this check.
    if (offset + length > ico.size()) continue;
    out.push_back({side == 0 ? 256 : side, ico.substr(offset, length)});
  }
  return out;
}

GdkPixbuf* DecodePng(std::string_view png, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  gdk_pixbuf_loader_set_size(loader, size, size);
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf; without this reference it would go with the loader.
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

GdkPixbuf* LogoPixbuf(int size) {
  for (const IconImage& image : IconImages()) {
    if (image.size == size) {
      if (GdkPixbuf* pixbuf = DecodePng(image.png, size)) return pixbuf;
    }
  }
  return DecodePng(LogoPng(), size);
}

void InstallWindowIcons() {
  GList* icons = nullptr;
  for (const IconImage& image : IconImages()) {
    if (GdkPixbuf* pixbuf = DecodePng(image.png, image.size)) icons = g_list_append(icons, pixbuf);
  }
  if (icons == nullptr) return;  // the theme's default icon stays
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace app
