#include "app/app_icon.h"

#include <gtest/gtest.h>

namespace {

TEST(AppIcon, TheBuiltInIconDecodesAtEverySizeAskedFor) {
  // The icon's own sizes, then sizes it lacks (scaled from the logo).
  for (const int size : {16, 24, 32, 48, 64, 128, 256, 100, 512}) {
    SCOPED_TRACE(size);
    GdkPixbuf* icon = app::LogoPixbuf(size);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    // The mark fills the middle: opaque there.
    const guchar* pixels = gdk_pixbuf_get_pixels(icon);
    const int middle = size / 2;
    EXPECT_EQ(pixels[middle * gdk_pixbuf_get_rowstride(icon) + middle * 4 + 3], 255);
    g_object_unref(icon);
  }
}

}  // namespace
