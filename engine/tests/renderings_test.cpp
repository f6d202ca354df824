/*
 * Checks the rendered JPEGs: the 2000 pixel export, the watermarked proof, the enhance previews
 * and the vignette override they build on. Several tests rebuild the expected result from the
 * separate resize, enhance, watermark and encode steps and compare bytes or pixels, so a changed
 * order or parameter shows up as a mismatch. Others decode the JPEG, walk its segments or read its
 * metadata with exiftool. Source images are generated, and presets are looked up with a fresh
 * temporary folder.
 */
#include "engine/renderings.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decode.h"
#include "engine/enhance.h"
#include "engine/files.h"
#include "engine/jpeg_segments.h"
#include "engine/presets.h"
#include "engine/resize.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tool_runner.h"

namespace engine {
namespace {

using testing::MakePattern;
using testing::MakeSolid;
using testing::MakeTempDir;
using testing::ExifTool;
using testing::WriteFileBytes;

// A decoding failure is recorded but does not stop the test, since gtest's ASSERT macros need a
// void function. The caller goes on with an empty image.
Image Decode(const JpegBytes& bytes) {
  auto img = DecodeImageBytes(bytes);
  EXPECT_TRUE(img.ok()) << img.error();
  return img.ok() ? std::move(img).value() : Image();
}

// Markers of the segments before the scan.
std::vector<std::uint8_t> SegmentMarkers(const JpegBytes& bytes) {
  std::vector<std::uint8_t> out;
  WalkJpegSegments(ByteView(bytes), [&](const JpegSegment& s) {
    out.push_back(s.marker);
    return true;
  });
  return out;
}

// APP1 is where EXIF and XMP live and APP13 where IPTC does. Other application segments, such as
// the JFIF header, do not count as metadata here.
bool HasMetadataSegment(const JpegBytes& bytes) {
  for (auto m : SegmentMarkers(bytes)) {
    if (m == kMarkerApp1 || m == kMarkerApp13) return true;
  }
  return false;
}

// The upper bounds are exclusive and the area must not be empty, as the sum is divided by its
// size. The weights are applied directly to the stored 8-bit values, which is enough to compare
// two renderings of the same area.
double MeanLuma(const Image& img, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = img.at(x, y);
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// A backlit runner: a bright sky-like gradient behind a dark, softly textured figure.
Image DarkSubject(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The figure is an ellipse with half axes w/4 and 0.37h, at 25 to 45 before the channel
      // factors, against a background of about 144 to 236. At 1200 by 900 the half axes are 300
      // and 333, so the area from (500, 350) to (700, 550) lies well inside it.
      const double dx = (x - w / 2.0) / (w / 4.0), dy = (y - h / 2.0) / (h * 0.37);
      const double v = dx * dx + dy * dy < 1 ? 35 + 10 * std::sin(x * 0.05) * std::cos(y * 0.07)
                                             : 150 + 80.0 * y / h + 6 * std::sin(x * 0.02);
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(std::min(255.0, v * 1.05));
      p[1] = static_cast<std::uint8_t>(v);
      p[2] = static_cast<std::uint8_t>(v * 0.9);
    }
  }
  return img;
}

// 4000 * 2000 / 6000 is 1333.3, hence the height of 1333. The blank author, here two spaces, falls
// back to the default just as an empty one does.
TEST(ExportJpeg2000, ScalesToTwoThousandWithDefaultTexts) {
  const Image src = MakePattern(6000, 4000);
  const RenderedJpeg r = ExportJpeg2000WithMetaBytes(src, nullptr, "", "", "  ", "");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Width, 2000);
  EXPECT_EQ(r.Height, 1333);
  EXPECT_EQ(r.Quality, 90);
  EXPECT_LE(r.Bytes.size(), 1'048'576u);
  const Image back = Decode(r.Bytes);
  EXPECT_EQ(back.width, 2000);
  EXPECT_EQ(back.height, 1333);

  const std::string path = MakeTempDir() + "/copy.jpg";
  WriteFileBytes(path, r.Bytes);
  // The checks that need no external tool stand above this line so that they still run where
  // exiftool is not installed.
  SKIP_WITHOUT_TOOL("exiftool");
  EXPECT_EQ(ExifTool(path, "EXIF:Artist"), "Ostrana");
  EXPECT_EQ(ExifTool(path, "EXIF:Copyright"), "(C) Ostrana");
  EXPECT_EQ(ExifTool(path, "EXIF:Software"), "Korvane by Ostrana v1.0.0");
  EXPECT_EQ(ExifTool(path, "XMP:Rights"), "© Ostrana");
}

// The 2000 pixel limit only shrinks: a 1500 pixel photo keeps its size. Texts are stored without
// their surrounding spaces.
TEST(ExportJpeg2000, KeepsSmallPhotosAndTheCallersTexts) {
  const Image src = MakePattern(1500, 1000);
  const RenderedJpeg r =
      ExportJpeg2000WithMetaBytes(src, nullptr, " 123 Rossi ", "", " Mario Bianchi ", "MB");
  EXPECT_EQ(r.Width, 1500);
  EXPECT_EQ(r.Height, 1000);
  const std::string path = MakeTempDir() + "/small.jpg";
  WriteFileBytes(path, r.Bytes);
  SKIP_WITHOUT_TOOL("exiftool");
  EXPECT_EQ(ExifTool(path, "EXIF:Artist"), "Mario Bianchi");
  EXPECT_EQ(ExifTool(path, "EXIF:Copyright"), "MB");
  // The blank target means the description target.
  EXPECT_EQ(ExifTool(path, "EXIF:ImageDescription"), "123 Rossi");
}

// Zero for the side and the byte limit selects the defaults, 600 pixels and 60 * 1024 = 61,440
// bytes. The proof also carries no EXIF, XMP or IPTC segment.
TEST(ExportWatermarkedCustom, DefaultsToASixHundredPixelProofUnderSixtyKiB) {
  const Image src = MakePattern(3000, 2000);
  const RenderedJpeg r = ExportWatermarkedCustomBytes(src, nullptr, MetadataSettings{},
                                                      DefaultWatermarkSettings("GARA"), "low",
                                                      MakeTempDir(), 0, 0, 0, true);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Width, 600);
  EXPECT_EQ(r.Height, 400);
  EXPECT_LE(r.Bytes.size(), 61'440u);
  EXPECT_FALSE(HasMetadataSegment(r.Bytes));
}

TEST(ExportWatermarkedCustom, IsTheFixedChainOfResizeEnhanceWatermarkEncode) {
  const std::string dir = MakeTempDir();
  const Image src = MakePattern(1200, 900);
  const Image resized = ResizeMaxSide(src, 500);
  WatermarkSettings wm = DefaultWatermarkSettings("TORCH NAD GIRTH");
  MetadataSettings meta;
  meta.Author = "Anna";

  // Starts from the photo already resized to 500 by 375, so enhancing and watermarking must happen
  // at the final size. It captures wm by reference and therefore sees the Enabled flag set for the
  // current case.
  auto expected = [&](int vignette, bool watermark) {
    Image img = EnhanceResizedProofWithVignette(resized, "low", vignette, dir);
    if (watermark) img = ApplyWatermark(img, wm);
    return EncodeJpegUnderBytes(img, 80'000, nullptr, meta, 90, 20).bytes;
  };
  struct Case {
    double pct;
    bool autoVignette;
    bool watermark;
    int want;
  };
  // The percentage is rounded to a whole number with halves away from zero, so -17.5 becomes -18
  // and -17.4 becomes -17. With the automatic vignette on, the percentage is ignored and 0,
  // meaning no override, is passed on.
  const Case cases[] = {
      {-17.5, false, true, -18}, {-17.4, false, true, -17}, {-17.5, true, true, 0},
      {-30, false, false, -30},  {0, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pct << (c.autoVignette ? " auto" : ""));
    // Set before both the export and the expected chain run, as the two must use the same
    // settings.
    wm.Enabled = c.watermark;
    const RenderedJpeg r = ExportWatermarkedCustomBytes(src, nullptr, meta, wm, "low", dir, 500,
                                                        80'000, c.pct, c.autoVignette);
    EXPECT_EQ(r.Bytes, expected(c.want, c.watermark));
    EXPECT_EQ(r.Width, 500);
    EXPECT_EQ(r.Height, 375);
  }
}

// An override of 0 means that none was asked for, so under "off" the pixels come back unchanged.
TEST(EnhanceResizedProof, OffIsACopyUnlessAVignetteIsForced) {
  const std::string dir = MakeTempDir();
  const Image flat = MakeSolid(300, 200, 128, 128, 128);
  EXPECT_EQ(EnhanceResizedProof(flat, "off", dir).pixels, flat.pixels);
  EXPECT_EQ(EnhanceResizedProofWithVignette(flat, "off", 0, dir).pixels, flat.pixels);

  // Forced vignette under "off": the vignette alone darkens the corners, not the middle.
  const Image v = EnhanceResizedProofWithVignette(flat, "off", -30, dir);
  // The input is 128 everywhere and "off" adds nothing of its own, so any difference comes from
  // the vignette.
  EXPECT_NEAR(v.at(150, 100)[0], 128, 1);
  EXPECT_LT(v.at(0, 0)[0], 118);
  EXPECT_LT(v.at(299, 199)[1], 118);
  // Overrides beyond 100 act as 100.
  EXPECT_EQ(EnhanceResizedProofWithVignette(flat, "off", -400, dir).pixels,
            EnhanceResizedProofWithVignette(flat, "off", -100, dir).pixels);
}

// An override replaces the preset's vignette strength, limited to -100 to 100, with its sign kept:
// 250 becomes 100 and -101 becomes -100.
TEST(EnhanceResizedProof, VignetteOverrideSetsStrengthAndDefaultShape) {
  const std::string dir = MakeTempDir();
  const Image img = MakePattern(160, 120);
  struct Case {
    const char* preset;
    int override;
    float vignette, midpoint, feather, highlights;  // the strengths EnhanceRGBA must get
  };
  // Neither "off" nor "low" sets a vignette shape, so a forced vignette takes 50 / 58 / 30.
  const Case cases[] = {
      {"off", -30, -30, 50, 58, 30},
      {"low", -18, -18, 50, 58, 30},
      {"low", 250, 100, 50, 58, 30},
      {"off", -101, -100, 50, 58, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.preset << " " << c.override);
    // The expected strengths are the preset's own with four vignette fields replaced, so the
    // comparison also fails if an override disturbs anything else.
    EnhancementPresetParams want = GetEnhancementPreset(c.preset, dir, resolveResourcesDir());
    want.Vignette = c.vignette;
    want.VignetteMidpoint = c.midpoint;
    want.VignetteFeather = c.feather;
    want.VignetteHighlights = c.highlights;
    EXPECT_EQ(EnhanceResizedProofWithVignette(img, c.preset, c.override, dir).pixels,
              EnhanceRGBA(img, want).pixels);
  }
  // Without an override "low" runs unchanged.
  EXPECT_EQ(EnhanceResizedProofWithVignette(img, "low", 0, dir).pixels,
            EnhanceRGBA(img, GetEnhancementPreset("low", dir, resolveResourcesDir())).pixels);
}

// The stage preview is 1920 pixels at quality 92. The proof is 600 pixels and has to fit 61,440
// bytes, so its quality may end up below 86 and is checked as an upper limit. "medium" is reported
// as "low", the preset really applied.
TEST(EnhancePreview, StageAndProofModes) {
  const std::string dir = MakeTempDir();
  const Image base = MakePattern(4000, 3000);

  auto stage = GenerateEnhancePreviewBytes(base, "medium", false, "", dir);
  ASSERT_TRUE(stage.ok()) << stage.error();
  EXPECT_EQ(stage->Preset, "low");
  EXPECT_EQ(stage->Mode, "stage_enhance");
  EXPECT_EQ(stage->Quality, 92);
  EXPECT_EQ(stage->Width, 1920);
  EXPECT_EQ(stage->Height, 1440);
  EXPECT_FALSE(HasMetadataSegment(stage->Bytes));

  auto proof = GenerateEnhancePreviewBytes(base, "off", true, "  Foto  ", dir);
  ASSERT_TRUE(proof.ok()) << proof.error();
  EXPECT_EQ(proof->Preset, "off");
  EXPECT_EQ(proof->Mode, "provino_wm");
  EXPECT_EQ(proof->Width, 600);
  EXPECT_EQ(proof->Height, 450);
  EXPECT_LE(proof->Bytes.size(), 61'440u);
  EXPECT_LE(proof->Quality, 86);
  EXPECT_FALSE(HasMetadataSegment(proof->Bytes));

  auto none = GenerateEnhancePreviewBytes(Image(), "low", true, "x", dir);
  // Stops here if a result came back, so that error() is read only on a failure.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "immagine base nulla");
}

// Text made up of spaces counts as no text, even though the watermarked mode was requested.
TEST(EnhancePreview, WatermarkedProofWithoutTextCarriesNoBand) {
  const std::string dir = MakeTempDir();
  const Image base = MakePattern(1200, 800);
  auto blank = GenerateEnhancePreviewBytes(base, "low", true, "   ", dir);
  ASSERT_TRUE(blank.ok());
  const Image plain = EnhanceResizedProof(ResizeMaxSide(base, 600), "low", dir);
  // Repeats the proof's side, byte limit and quality settings without the watermark step. Equal
  // bytes then show that no band was drawn, and the different bytes for "GARA" show that the
  // comparison can tell.
  const BudgetJpeg want = EncodeJpegUnderBytes(plain, 61'440, nullptr, MetadataSettings{}, 86, 18);
  EXPECT_EQ(blank->Bytes, want.bytes);

  auto text = GenerateEnhancePreviewBytes(base, "low", true, "GARA", dir);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->Bytes, want.bytes);
}

// Both previews come from the same picture and differ in the preset alone. The required gain of
// more than 5 luma levels leaves room for JPEG rounding.
TEST(EnhancePreview, LowLiftsADarkSubjectAboveOff) {
  const std::string dir = MakeTempDir();
  const Image base = DarkSubject(1200, 900);
  auto off = GenerateEnhancePreviewBytes(base, "off", false, "", dir);
  auto low = GenerateEnhancePreviewBytes(base, "low", false, "", dir);
  ASSERT_TRUE(off.ok());
  ASSERT_TRUE(low.ok());
  const Image a = Decode(off->Bytes), b = Decode(low->Bytes);
  ASSERT_EQ(a.width, 1200);
  // The figure's middle, away from its edges.
  EXPECT_GT(MeanLuma(b, 500, 350, 700, 550), MeanLuma(a, 500, 350, 700, 550) + 5);
}

}  // namespace
}  // namespace engine
