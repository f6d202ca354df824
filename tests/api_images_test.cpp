// The image routes of the real korvane program: content types, the sizes an independent tool
// reads from the JPEGs they send, and their headers.

#include <thread>
#include <vector>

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

TEST_F(ApiImages, SessionImagesAreCachedAndEnhancedJpegsOfTheirSizes) {
  if (base::FindOnPath("identify").empty()) GTEST_SKIP() << "ImageMagick not installed";
  struct Case {
    std::string target;
    const char* size;
    const char* cache;
    const char* mode;  // enhanced previews only
  };
  const Case cases[] = {
      {"/api/photo/thumb?rel=DSC00100.JPG", "JPEG 900x600", "public, max-age=300", nullptr},
      {"/api/photo/thumb?rel=&file=DSC00100.JPG&v=3", "JPEG 900x600", "public, max-age=300",
       nullptr},
      {"/api/photo/preview?rel=DSC00100.JPG", "JPEG 1920x1280", "public, max-age=300", nullptr},
      {"/api/photo/enhance-preview?rel=DSC00100.JPG", "JPEG 1920x1280", "private, max-age=120",
       "stage_enhance"},
      {"/api/photo/enhance-preview?file=DSC00100.JPG&wm=%20YES&wm_text=Gara", nullptr,
       "private, max-age=120", "provino_wm"},
      {"/api/photo/enhance-preview?rel=DSC00100.JPG&wm=2&preset=off", "JPEG 1920x1280",
       "private, max-age=120", "stage_enhance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = app.Client().Get(c.target);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(r->get_header_value("Cache-Control"), c.cache);
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    const std::string size = Identify(app.root, r->body);
    if (c.size) {
      EXPECT_EQ(size, c.size);
    }
    if (!c.mode) continue;
    // The enhanced preview describes itself in its headers.
    EXPECT_EQ(r->get_header_value("X-Preview-Mode"), c.mode);
    EXPECT_EQ(size, "JPEG " + r->get_header_value("X-Image-Width") + "x" +
                        r->get_header_value("X-Image-Height"));
    EXPECT_EQ(r->get_header_value("X-Image-Bytes"), std::to_string(r->body.size()));
    EXPECT_GT(std::atoi(r->get_header_value("X-Image-Quality").c_str()), 0);
    const std::string preset = r->get_header_value("X-Enhance-Preset");
    EXPECT_TRUE(preset == "off" || preset == "low") << preset;
  }
  // The settings give the preset when the request names none.
  app.Post("/api/set-options", {{"enhancement_preset", "off"}});
  auto r = app.Client().Get("/api/photo/enhance-preview?rel=DSC00100.JPG");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("X-Enhance-Preset"), "off");
  r = app.Client().Get("/api/photo/enhance-preview?rel=DSC00100.JPG&preset=low");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("X-Enhance-Preset"), "low");
}

TEST_F(ApiImages, EqualPreviewsAskedTogetherAreTheSame) {
  // Several filmstrips asking at once: each gets the whole image.
  std::vector<std::thread> askers;
  std::vector<std::string> bodies(6);
  for (size_t i = 0; i < bodies.size(); ++i) {
    askers.emplace_back([&, i] {
      const char* path = i % 2 ? "/api/photo/enhance-preview?rel=DSC00100.JPG"
                               : "/api/photo/preview?rel=DSC00100.JPG";
      if (auto r = app.Client().Get(path); r && r->status == 200) bodies[i] = r->body;
    });
  }
  for (auto& t : askers) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(bodies[i].empty());
    EXPECT_EQ(bodies[i], bodies[i % 2]);
  }
}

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
