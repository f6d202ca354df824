/*
 * Checks the JPEG encoder at three levels: one encoding at a fixed quality, the search for the
 * highest quality that fits a byte limit, and the budgeted encoder that can also shrink the
 * picture and drop metadata. The smooth pattern survives compression well enough to compare
 * pixels, while noise compresses badly and makes byte limits bite. Several budgets are measured
 * with the encoder itself during the test, so they follow the JPEG library in use. Results are
 * judged by walking the marker segments and by decoding the bytes again.
 */
#include "engine/jpeg_encode.h"

#include <gtest/gtest.h>

#include "engine/decode.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tiff_fixture.h"
#include "engine/tests/tool_runner.h"

namespace engine {
namespace {

using testing::MakePattern;

// Markers of the segments before the first scan, in order.
std::vector<int> MarkersBeforeScan(const JpegBytes& b) {
  std::vector<int> out;
  size_t pos = 2;
  // The bound covers a marker and its two length bytes, so short or empty input ends the walk
  // without reading past the end.
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    const int m = b[pos + 1];
    out.push_back(m);
    if (m == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker, hence the extra 2: a
    // segment of length 16 at position 2 leads to position 20. Entropy-coded data has no such
    // lengths, which is why the walk stops at the scan marker.
    pos += 2 + (size_t(b[pos + 2]) << 8 | b[pos + 3]);
  }
  return out;
}

Image Noise(int w, int h) {
  Image img(w, h);
  // The fixed seed gives the same picture on every call, so a size measured on one copy holds for
  // another.
  std::uint32_t s = 12345;
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    s = s * 1103515245u + 12345u;
    if (i % 4 != 3) img.pixels[i] = static_cast<std::uint8_t>(s >> 16);
  }
  return img;
}

TEST(EncodeJpeg, WritesBaseline420WithoutSegments) {
  auto jpg = encodeJpeg(MakePattern(64, 48), 86);
  ASSERT_TRUE(jpg.ok()) << jpg.error();
  auto markers = MarkersBeforeScan(*jpg);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), 1);  // baseline frame
  // This range is all the APPn markers, so even a JFIF header (APP0) would fail here.
  for (int m : markers) EXPECT_FALSE(m >= 0xE0 && m <= 0xEF) << std::hex << m;
  auto back = DecodeImageBytes(*jpg);
  ASSERT_TRUE(back.ok());
  EXPECT_LT(testing::MeanAbsDiff(*back, MakePattern(64, 48)), 3.0);
  EXPECT_FALSE(encodeJpeg(Image(), 80).ok());
}

TEST(EncodeJpeg, PlacesTheGivenSegmentsAfterTheStart) {
  MetadataSegments segs;
  segs.exif = testing::ExifWithOrientation(6);
  segs.iptc = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  auto jpg = encodeJpegWithMeta(MakePattern(32, 32), 80, segs);
  ASSERT_TRUE(jpg.ok());
  auto markers = MarkersBeforeScan(*jpg);
  ASSERT_GE(markers.size(), 2u);
  EXPECT_EQ(markers[0], 0xE1);
  EXPECT_EQ(markers[1], 0xED);
  // The 8 is a marker and a length, 4 bytes, for each of the two segments. The payloads are
  // therefore passed without them, and the rest of the file keeps its size.
  EXPECT_EQ(jpg->size(),
            encodeJpeg(MakePattern(32, 32), 80)->size() + segs.exif.size() + segs.iptc.size() + 8);
}

TEST(BinarySearchQuality, ReturnsTheHighestQualityThatFits) {
  const Image img = Noise(96, 96);
  const size_t at47 = encodeJpeg(img, 47)->size();
  const size_t at48 = encodeJpeg(img, 48)->size();
  // The two sizes must differ: if quality 48 were no larger, it would fit the budget too and 47
  // would not be the answer.
  ASSERT_LT(at47, at48);
  auto r = binarySearchQuality(img, static_cast<std::int64_t>(at47), 20, 89, {});
  ASSERT_TRUE(r.best.has_value());
  EXPECT_EQ(r.bestQ, 47);
  EXPECT_EQ(r.best->size(), at47);
  auto none = binarySearchQuality(img, 10, 20, 89, {});
  EXPECT_FALSE(none.best.has_value());
  // When nothing fits, bestQ still holds the lower bound, so only best tells whether the search
  // succeeded.
  EXPECT_EQ(none.bestQ, 20);
}

TEST(EncodeJpegUnderBytes, StaysUnderTheBudgetByEachStep) {
  const Image img = Noise(400, 300);
  const auto at90 = encodeJpeg(img, 90)->size();
  const auto at30 = encodeJpeg(img, 30)->size();
  struct Case {
    const char* name;
    std::int64_t budget;
    int wantQ;  // 0: any
  };
  // A budget equal to the size of an encoding counts as fitting, so the first two rows can name an
  // exact quality.
  const Case cases[] = {
      {"start quality fits", static_cast<std::int64_t>(at90), 90},
      {"binary search", static_cast<std::int64_t>(at30), 30},
      {"shrink or last resort", 6000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = EncodeJpegUnderBytesWithSegments(img, c.budget, {}, 90, 20);
    EXPECT_TRUE(r.error.empty());
    EXPECT_LE(static_cast<std::int64_t>(r.bytes.size()), c.budget);
    if (c.wantQ) {
      EXPECT_EQ(r.quality, c.wantQ);
    }
    EXPECT_TRUE(DecodeImageBytes(r.bytes).ok());
  }
}

TEST(EncodeJpegUnderBytes, ShrinksByTheFixedScales) {
  const Image img = Noise(1000, 500);
  // Too small for the full size at any quality from 20; the 88 % step fits at 12 or more.
  auto full20 = encodeJpeg(img, 20)->size();
  // One byte less than the size at the lowest allowed quality rules out the full picture. The next
  // step is 1000 x 500 times 0.88, which gives 880 x 440.
  auto r = EncodeJpegUnderBytesWithSegments(img, static_cast<std::int64_t>(full20) - 1, {}, 90, 20);
  auto back = DecodeImageBytes(r.bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width, 880);
  EXPECT_EQ(back->height, 440);
  EXPECT_LE(r.quality, 35);
}

TEST(EncodeJpegUnderBytes, AnImpossibleBudgetStillGivesAJpegWithoutMetadata) {
  MetadataSegments segs;
  segs.exif = testing::ExifWithOrientation(1);
  segs.xmp.assign(3000, 'x');
  // No JPEG fits in zero or fewer bytes, so the size is not compared here. Quality 1 and the
  // absence of APPn segments mark the last resort.
  for (std::int64_t budget : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1024}}) {
    SCOPED_TRACE(budget);
    auto r = EncodeJpegUnderBytesWithSegments(Noise(800, 800), budget, segs, 90, 20);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.quality, 1);
    auto markers = MarkersBeforeScan(r.bytes);
    for (int m : markers) EXPECT_FALSE(m >= 0xE0 && m <= 0xEF);
    EXPECT_TRUE(DecodeImageBytes(r.bytes).ok());
  }
}

TEST(EncodeJpegUnderBytes, DropsMetadataGroupsBeforeGivingUp) {
  // A tiny picture whose softened encodings fit only without the large XMP payload.
  MetadataSegments segs;
  segs.exif = testing::ExifWithOrientation(1);
  segs.xmp.assign(60000, 'x');
  auto r =
      EncodeJpegUnderBytesWithSegments(testing::MakeSolid(8, 8, 90, 90, 90), 20000, segs, 90, 20);
  EXPECT_TRUE(r.error.empty());
  EXPECT_LE(r.bytes.size(), 20000u);
  auto markers = MarkersBeforeScan(r.bytes);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 1);  // EXIF kept, XMP dropped
  // 18 lies below the floor of 20 passed in, so this result comes from the fallback encodings and
  // not from the normal quality search.
  EXPECT_EQ(r.quality, 18);
}

TEST(EncodeJpegUnderBytes, EmptyImageReportsTheEncoderError) {
  auto r = EncodeJpegUnderBytesWithSegments(Image(), 100000, {}, 90, 20);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(r.bytes.empty());
}

// ImageMagick reads our output as baseline 4:2:0.
TEST(EncodeJpeg, IdentifySeesBaseline420) {
  const std::string path = testing::MakeTempDir() + "/out.jpg";
  auto r = EncodeJpegUnderBytesWithSegments(Noise(300, 200), 20000, {}, 86, 20);
  testing::WriteFileBytes(path, r.bytes);
  SKIP_WITHOUT_TOOL("identify");
  auto out =
      testing::RunTool({"identify", "-format", "%[jpeg:sampling-factor] %[interlace]", path});
  // Luma sampled 2x2 against 1x1 for both chroma planes is 4:2:0, and None means not progressive.
  // If the tool gives no output, the empty text fails the comparison.
  EXPECT_EQ(out.value_or(""), "2x2,1x1,1x1 None");
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST(EncodeJpegUnderBytes, WritesMetadataOnlyWhenAsked) {
  const Image img = testing::MakePattern(200, 100);
  ExtractedMetadata src = NewExtractedMetadata();
  src.IFD0Strings[271] = "Maker";
  // Source metadata is present, but default settings ask for none of it. The budget is ample, so
  // the start quality stays.
  auto plain = EncodeJpegUnderBytes(img, 1'000'000, &src, MetadataSettings{}, 90, 20);
  for (int m : MarkersBeforeScan(plain.bytes)) EXPECT_FALSE(m >= 0xE0 && m <= 0xEF) << m;
  EXPECT_EQ(plain.quality, 90);

  MetadataSettings cfg;
  cfg.Author = "Anna";
  cfg.TagDescription = "123 Rossi";
  auto tagged = EncodeJpegUnderBytes(img, 1'000'000, &src, cfg, 90, 20);
  auto markers = MarkersBeforeScan(tagged.bytes);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 2);  // EXIF and XMP
  ExtractedMetadata back = ExtractSourceMetadataFromBytes(tagged.bytes);
  EXPECT_EQ(back.IFD0Strings[315], "Anna");
  EXPECT_EQ(back.ExifWidth, 200);
}

}  // namespace
}  // namespace engine
