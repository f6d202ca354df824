// The image routes of the real korvane program: content types, the sizes an independent tool
// reads from the JPEGs they send, and their headers.

#include <gtest/gtest.h>

#include "base/subprocess.h"
#include "tests/api_support.h"

namespace {

using api::Identify;
using api::KorvaneApp;
using api::PhotoJpeg;
using api::WriteFile;

class ApiImages : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(app.master + "/DSC00100.JPG", PhotoJpeg(3000, 2000));
    ASSERT_TRUE(app.Start());
  }
  KorvaneApp app;
};

TEST_F(ApiImages, WatermarkPreviewIsAJpegOfTheAskedSize) {
  if (base::FindOnPath("identify").empty()) GTEST_SKIP() << "ImageMagick not installed";
  struct Case {
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      {"&max_side=1000&text=Gara", "JPEG 1000x667"},
      {"&max_side=3000", "JPEG 800x533"},
      {"&max_side=399&enabled=0&preset=off", "JPEG 800x533"},
      {"&max_side=400&opacity=x&size=-1&vignette=12.5", "JPEG 400x267"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = app.Client().Get("/api/watermark/preview?folder=" + app.master + "&rel=DSC00100.JPG" +
                              c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    EXPECT_LE(r->body.size(), 358400u);
    EXPECT_EQ(Identify(app.root, r->body), c.want);
  }
}

}  // namespace
