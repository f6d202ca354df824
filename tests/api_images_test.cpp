// The image routes of the real korvane program: content types, the sizes an independent tool
// reads from the JPEGs they send, and their headers.

#include <fcntl.h>
#include <unistd.h>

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

// The photo is written before the program starts, so it is already in the Master folder at
// startup. Its 3:2 shape gives the sizes expected below: 3000x2000 scaled to a width of 900 is
// 900x600, and to 1920 is 1920x1280.
class ApiImages : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(app.master + "/DSC00100.JPG", PhotoJpeg(3000, 2000));
    ASSERT_TRUE(app.Start());
  }
  KorvaneApp app;
};

// Runs each case through the checks common to all session images, then through the header checks
// of the enhanced ones. The last part shows where the preset comes from when the request names one
// and when it does not.
TEST_F(ApiImages, SessionImagesAreCachedAndEnhancedJpegsOfTheirSizes) {
  if (base::FindOnPath("identify").empty()) GTEST_SKIP() << "ImageMagick not installed";
  struct Case {
    std::string target;
    // Null where the exact size is not fixed; the size headers are still compared with the real
    // image.
    const char* size;
    const char* cache;
    const char* mode;  // enhanced previews only
  };
  // The odd queries are deliberate. An empty rel falls back to file, and v changes nothing in the
  // result. The value " YES", with its space and capitals, turns the watermark on and gives the
  // mode provino_wm, while wm=2 leaves it off and the mode stays stage_enhance.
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
    // Plain thumbnails and previews end here, as they have no mode to check.
    if (!c.mode) continue;
    // The enhanced preview describes itself in its headers.
    EXPECT_EQ(r->get_header_value("X-Preview-Mode"), c.mode);
    // The width and height headers are compared with what identify reads from the body, so they
    // must describe the image really sent, not the size asked for.
    EXPECT_EQ(size, "JPEG " + r->get_header_value("X-Image-Width") + "x" +
                        r->get_header_value("X-Image-Height"));
    EXPECT_EQ(r->get_header_value("X-Image-Bytes"), std::to_string(r->body.size()));
    // atoi gives 0 for a missing or non-numeric header, so this also checks that the header is
    // there.
    EXPECT_GT(std::atoi(r->get_header_value("X-Image-Quality").c_str()), 0);
    const std::string preset = r->get_header_value("X-Enhance-Preset");
    EXPECT_TRUE(preset == "off" || preset == "low") << preset;
  }
  // The settings give the preset when the request names none.
  app.Post("/api/set-options", {{"enhancement_preset", "off"}});
  // The same request now follows the saved setting, which was just changed to off.
  auto r = app.Client().Get("/api/photo/enhance-preview?rel=DSC00100.JPG");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("X-Enhance-Preset"), "off");
  // The saved setting is still off here, so "low" can come only from the query.
  r = app.Client().Get("/api/photo/enhance-preview?rel=DSC00100.JPG&preset=low");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("X-Enhance-Preset"), "low");
}

// A photo another program still has open for writing is shown as arriving: no thumbnail or
// preview of a part of it goes out (nor into a cache); once its writer closes it, they do.
TEST_F(ApiImages, NoPictureOfAPhotoBeingWritten) {
  std::string big = PhotoJpeg(2400, 1600);
  const std::size_t half = big.size() / 2;
  // The descriptor stays open across all the requests of the loop: the open writer is the
  // condition under test. The file appears while the program is already running.
  const int fd = ::open((app.master + "/coming.jpg").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, big.data(), half), static_cast<ssize_t>(half));
  const char* const targets[] = {"/api/photo/thumb?rel=coming.jpg",
                                 "/api/photo/preview?rel=coming.jpg",
                                 "/api/photo/enhance-preview?rel=coming.jpg"};
  // Half of it, then all of it with the writer not done yet (it may still add or change bytes).
  for (const bool all : {false, true}) {
    if (all) {
      // The content is now complete and would decode, so a check of the bytes alone would let it
      // through. The answer must still be 409.
      ASSERT_EQ(::write(fd, big.data() + half, big.size() - half),
                static_cast<ssize_t>(big.size() - half));
    }
    for (const char* target : targets) {
      SCOPED_TRACE(std::string(target) + (all ? ", all written" : ", half written"));
      auto r = app.Client().Get(target);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 409);
      // The two escaped bytes are the UTF-8 form of the accented e. The space after them ends the
      // hex escape.
      EXPECT_EQ(r->body,
                "{\"error\":\"la foto \xC3\xA8 ancora in scrittura da un altro programma, "
                "riprova tra poco\",\"ok\":false}");
    }
  }
  // From here the same three addresses must give 200, which also shows that the earlier refusals
  // were not remembered.
  ASSERT_EQ(::close(fd), 0);
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    auto r = app.Client().Get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
  }
}

TEST_F(ApiImages, EqualPreviewsAskedTogetherAreTheSame) {
  // Several filmstrips asking at once: each gets the whole image.
  std::vector<std::thread> askers;
  // Sized before the threads start and not resized afterwards, so each thread writes its own
  // element without a lock.
  std::vector<std::string> bodies(6);
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    askers.emplace_back([&, i] {
      const char* path = i % 2 ? "/api/photo/enhance-preview?rel=DSC00100.JPG"
                               : "/api/photo/preview?rel=DSC00100.JPG";
      // A failed request leaves its element empty, and the main thread reports it after the joins.
      if (auto r = app.Client().Get(path); r && r->status == 200) bodies[i] = r->body;
    });
  }
  for (auto& t : askers) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(bodies[i].empty());
    // Even indexes asked for the plain preview and odd ones for the enhanced one, so 4 is compared
    // with 0 and 3 with 1. Both references are checked for being non-empty before a later index
    // uses them.
    EXPECT_EQ(bodies[i], bodies[i % 2]);
  }
}

TEST_F(ApiImages, WatermarkPreviewIsAJpegOfTheAskedSize) {
  if (base::FindOnPath("identify").empty()) GTEST_SKIP() << "ImageMagick not installed";
  struct Case {
    const char* query;
    const char* want;
  };
  // Sizes of 399 and 3000 both fall back to 800, while 400 and 1000 are taken as asked. The height
  // is rounded: 1000 * 2000 / 3000 = 666.7 gives 667, and 800 gives 533. Unusable opacity and size
  // values do not make the request fail.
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
    // The limit is 350 KiB, 350 * 1024 bytes, and holds for each size in the table.
    EXPECT_LE(r->body.size(), 358400u);
    EXPECT_EQ(Identify(app.root, r->body), c.want);
  }
}

}  // namespace
