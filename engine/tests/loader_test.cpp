/*
 * Checks how photos on disk become upright, opaque pictures with metadata, for JPEG, PNG, HEIC and
 * RAW files, and tests the helpers that find JPEG streams inside other data. Most fixtures are
 * built in memory, written to temporary files and loaded by path; the RAW ones are small TIFF
 * structures with known previews or sensor samples, so the right choice is known beforehand.
 * Loaded pictures hold a lease on a shared pixel budget until they are destroyed, and the budget
 * tests expect that budget to be empty when they start. Cases that need an external program are
 * skipped when it is not installed.
 */
#include "engine/loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/read_file.h"

#include "engine/jpeg_encode.h"
#include "engine/jpeg_scan.h"
#include "engine/orientation.h"
#include "engine/resize.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tiff_fixture.h"
#include "engine/tests/tool_runner.h"

namespace engine {
namespace {

using testing::MakePattern;

// The encoder's result is unwrapped directly, so the picture must have pixels. The high default
// quality keeps the loss small enough for the pixel comparisons below.
Bytes Jpeg(const Image& img, int q = 95, const MetadataSegments& segs = {}) {
  return *encodeJpegWithMeta(img, q, segs);
}

Image Noise(int w, int h, std::uint32_t seed = 7) {
  Image img(w, h);
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Every fourth byte is alpha and keeps the value the constructor gave it.
    if (i % 4 != 3) img.pixels[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return img;
}

std::string Write(const std::string& name, const Bytes& bytes) {
  return testing::WriteTempFile(name, bytes);
}

// A TIFF-structured RAW file: IFD0 describes a sensor of sensorW x sensorH with the given
// orientation and points (0x0201/0x0202) at the first preview; further previews follow as
// plain bytes the scan can find.
Bytes SyntheticRaw(int sensorW, int sensorH, int orientation, const std::vector<Bytes>& previews) {
  testing::TiffImage t(Endian::Little, 1024);
  const std::uint32_t first = 1024;
  // Only the first preview is listed here, so the list must not be empty; at(0) throws otherwise.
  t.Ifd(8, {t.Long(256, static_cast<std::uint32_t>(sensorW)),
            t.Long(257, static_cast<std::uint32_t>(sensorH)),
            t.Short(274, static_cast<std::uint16_t>(orientation)), t.Long(513, first),
            t.Long(514, static_cast<std::uint32_t>(previews.at(0).size()))});
  std::uint32_t at = first;
  for (const auto& p : previews) {
    t.Put(at, p);
    // The 64 bytes between previews keep the streams apart. A first preview of 5000 bytes at 1024
    // puts the second at 6088.
    at += static_cast<std::uint32_t>(p.size()) + 64;
  }
  t.bytes.resize(at + 64, 0);
  return t.bytes;
}

TEST(LoadRGBImageAndMeta, RefusesHiddenEmptyAndCompanionFiles) {
  // The first four bytes form the AppleDouble signature 00 05 16 07, with the leading zero coming
  // from the fill.
  const Bytes appleDouble = [] {
    Bytes b(100, 0);
    b[1] = 0x05;
    b[2] = 0x16;
    b[3] = 0x07;
    return b;
  }();
  const Bytes jpg = Jpeg(MakePattern(8, 8));
  struct Case {
    std::string name;
    Bytes bytes;
    std::string_view want;
  };
  // The first two rows hold a valid JPEG, so the name alone gets them refused. Twenty bytes still
  // count as empty. The companion files are 100 bytes long to get past that check, and their
  // content is refused whatever the extension.
  const Case cases[] = {
      {".hidden.jpg", jpg, kErrHiddenFile},
      {"THUMBS.DB", jpg, kErrHiddenFile},
      {"short.jpg", Bytes(20, 0xFF), kErrEmptyFile},
      {"empty.png", {}, kErrEmptyFile},
      {"companion.jpg", appleDouble, kErrAppleDouble},
      {"companion.arw", appleDouble, kErrAppleDouble},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LoadRGBImageAndMeta(Write(c.name, c.bytes), 900, "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_EQ(LoadRGBImageAndMeta("/nonexistent/photo.jpg", 900, "").error(), kErrNotExist);
}

TEST(LoadRGBImageAndMeta, CorruptAndTruncatedFilesGiveTheDecoderError) {
  const Bytes jpg = Jpeg(MakePattern(64, 64));
  // Half the file keeps the headers intact but ends inside the picture data. That must be an error
  // and not a partly filled picture.
  const Bytes truncated(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() / 2));
  Bytes garbage(500, 0x42);
  for (const auto& [name, bytes] :
       {std::pair<std::string, Bytes>{"cut.jpg", truncated}, {"garbage.png", garbage}}) {
    SCOPED_TRACE(name);
    auto r = LoadRGBImageAndMeta(Write(name, bytes), 900, "");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  auto raw = LoadRGBImageAndMeta(Write("broken.nef", garbage), 900, "");
  // The message names the file without its folder.
  EXPECT_EQ(raw.error(), "impossibile decodificare RAW broken.nef");
}

// What a Master folder may hold under a photo's name: each is an error that says what it is,
// returned at once (a named pipe would otherwise block the worker in open() for good).
TEST(LoadRGBImageAndMeta, RefusesPipesDevicesAndFoldersWithoutBlocking) {
  const std::string dir = std::string(std::getenv("TMPDIR")) + "/odd";
  ::mkdir(dir.c_str(), 0755);
  const std::string fifoJpg = dir + "/zz.jpg", fifoRaw = dir + "/zz.ARW";
  // mkfifo fails when the path already exists, so this test needs a TMPDIR that no earlier run has
  // used.
  ASSERT_EQ(::mkfifo(fifoJpg.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(fifoRaw.c_str(), 0644), 0);
  const std::string zero = dir + "/zero.jpg";
  // The link itself is harmless to look at, but its target is a device that never reaches an end,
  // so the check has to apply to what the link points to.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string& path : {fifoJpg, fifoRaw, zero}) {
    SCOPED_TRACE(path);
    auto r = LoadRGBImageAndMeta(path, 900, "", {.minSide = 900});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(base::kErrNotRegularFile), std::string::npos) << r.error();
  }
  // The lower-level entry points are called directly as well, because each must refuse a pipe
  // without relying on the check in the loader.
  EXPECT_FALSE(decodeImageConfigFile(fifoJpg).ok());
  EXPECT_FALSE(decodeViaHeifOrLibRaw(fifoRaw, 900).ok());
  ExtractedMetadata listed = NewExtractedMetadata();
  TiffJpegCandidate candidate;
  // The candidate claims 10000 bytes from the start of the file, so accepting it would mean
  // reading from the pipe.
  candidate.Offset = 0;
  candidate.Length = 10000;
  listed.JpegCandidates.push_back(candidate);
  EXPECT_FALSE(chooseTiffJpegCandidate(fifoRaw, listed, 900).has_value());
}

// A loaded photo holds its pixels in the shared decode budget until it goes, and the load
// gives back what only the decoding needed.
TEST(LoadRGBImageAndMeta, TheLoadedPictureHoldsItsShareOfTheDecodeBudget) {
  PixelBudget& budget = sharedDecodeBudget();
  // A picture still held elsewhere would shift every count below, so the budget must start empty.
  ASSERT_EQ(budget.inUse(), 0u);
  const std::string path = Write("budget.jpg", Jpeg(MakePattern(640, 480)));
  {
    // A size of 0 sets no target, so the picture is decoded whole: 640 x 480 = 307200 pixels. The
    // lease counts pixels, not bytes.
    auto full = LoadRGBImageAndMeta(path, 0, "");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->lease.pixels(), 640u * 480u);
    EXPECT_EQ(budget.inUse(), 640u * 480u);
    // DCT scaling decodes a quarter of the pixels: only those stay held.
    auto small = LoadRGBImageAndMeta(path, 160, "", {.minSide = 160});
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(small->lease.pixels(),
              std::uint64_t(small->image.width) * std::uint64_t(small->image.height));
    EXPECT_LT(small->lease.pixels(), 640u * 480u);
  }
  // Both pictures went out of scope with the block, and their leases with them.
  EXPECT_EQ(budget.inUse(), 0u);
  // The peak is a high-water mark, so it stays up after the leases are returned.
  EXPECT_GE(budget.peakInUse(), 640u * 480u);
  // A failed load holds nothing.
  EXPECT_FALSE(LoadRGBImageAndMeta(Write("bad.jpg", Bytes(500, 0x42)), 900, "").ok());
  EXPECT_EQ(budget.inUse(), 0u);
}

// A progressive JPEG keeps coefficients for its whole picture however small the output asked
// for, so its load reserves the whole picture, not the reduced size.
TEST(LoadRGBImageAndMeta, AProgressiveJpegLoadedSmallReservesItsWholePicture) {
  SKIP_WITHOUT_TOOL("jpegtran");
  const std::string baseline = Write("base.jpg", Jpeg(MakePattern(640, 480)));
  const std::string path = baseline + ".prog.jpg";
  // Starting at -1 keeps a status that was never set from passing as success.
  int status = -1;
  ASSERT_TRUE(testing::RunTool({"jpegtran", "-progressive", "-outfile", path, baseline}, &status));
  ASSERT_EQ(status, 0);
  PixelBudget& budget = sharedDecodeBudget();
  ASSERT_EQ(budget.inUse(), 0u);
  // Earlier loads may have left a peak this high, which would satisfy the last check by itself.
  budget.resetPeak();
  auto small = LoadRGBImageAndMeta(path, 160, "", {.minSide = 160});
  ASSERT_TRUE(small.ok()) << small.error();
  // The picture comes out small while the peak covers the full 640 x 480, which together show that
  // the reservation does not follow the output size.
  EXPECT_LT(std::uint64_t(small->image.width) * std::uint64_t(small->image.height), 640u * 480u);
  EXPECT_GE(budget.peakInUse(), 640u * 480u);
}

// A picture stored by a camera for each orientation loads upright with the same pixels.
TEST(LoadRGBImageAndMeta, EveryOrientationLoadsUpright) {
  const Image upright = MakePattern(120, 80);
  // Orientations 6 and 8 are quarter turns in opposite directions, so each undoes the other; the
  // rest undo themselves, and index 0 is unused. For 6, the 120 x 80 picture is stored as 80 x 120
  // through orientation 8, and the loader's turn brings it back.
  const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    MetadataSegments segs;
    segs.exif = testing::ExifWithOrientation(o);
    const Image stored = applyOrientationRGBA(upright, inverse[o]);
    auto r = LoadRGBImageAndMeta(Write("o" + std::to_string(o) + ".jpg", Jpeg(stored, 95, segs)),
                                 900, "");
    ASSERT_TRUE(r.ok()) << r.error();
    // The metadata keeps the value stored in the file although the pixels are already upright, so
    // a caller that applies it again would turn the picture twice.
    EXPECT_EQ(r->meta.Orientation, o);
    ASSERT_EQ(r->image.width, 120);
    ASSERT_EQ(r->image.height, 80);
    EXPECT_LT(testing::MeanAbsDiff(r->image, upright), 2.0);
  }
}

TEST(LoadRGBImageAndMeta, OrientationSixTurnsAndUnknownValuesKeepTheDecodedPicture) {
  // 6 swaps the sides, while 9 lies outside the EXIF range of 1 to 8 and is treated like 1.
  for (auto [o, w, h] : {std::tuple{6, 300, 400}, {1, 400, 300}, {9, 400, 300}}) {
    SCOPED_TRACE(o);
    MetadataSegments segs;
    segs.exif = testing::ExifWithOrientation(o);
    auto r = LoadRGBImageAndMeta(Write("turn.jpg", Jpeg(MakePattern(400, 300), 90, segs)), 0, "");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->image.width, w);
    EXPECT_EQ(r->image.height, h);
  }
}

TEST(LoadRGBImageAndMeta, TransparentPngComesOutOpaqueOnWhite) {
  Image src = testing::MakeSolid(40, 40, 10, 20, 30, 255);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) src.at(x, y)[3] = 0;
  auto r = LoadRGBImageAndMeta(Write("alpha.png", testing::EncodePng(src)), 900, "");
  ASSERT_TRUE(r.ok()) << r.error();
  for (size_t i = 3; i < r->image.pixels.size(); i += 4) ASSERT_EQ(r->image.pixels[i], 255);
  // The clear half still carries the colour 10, 20, 30, so forcing alpha to 255 without blending
  // on white would give 10 here.
  EXPECT_EQ(r->image.at(5, 5)[0], 255);
  EXPECT_EQ(r->image.at(5, 30)[0], 10);
}

TEST(LoadRGBImageAndMeta, MinimumSizeKeepsTheResizedResult) {
  const std::string path = Write("big.jpg", Jpeg(MakePattern(1600, 1200), 90));
  auto whole = LoadRGBImageAndMeta(path, 600, "");
  // With minSide the decoder may hand back a reduced picture, as long as it is still large enough
  // for the resize that follows.
  auto scaled = LoadRGBImageAndMeta(path, 600, "", {.minSide = 600});
  ASSERT_TRUE(whole.ok() && scaled.ok());
  EXPECT_EQ(whole->image.width, 1600);
  EXPECT_LT(scaled->image.width, 1600);
  // Both end at 600 x 450, which makes them comparable: the small difference allowed shows that
  // reducing during decoding hardly changes the final result.
  Image a = ResizeMaxSide(whole->image, 600), b = ResizeMaxSide(scaled->image, 600);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_LT(testing::MeanAbsDiff(a, b), 1.5);
}

TEST(LoadRGBImageAndMeta, RawPreviewFollowsTheTargetSize) {
  // Only a 160 x 120 preview listed in the TIFF structure: fine for 900, not for 1920.
  const std::string path = Write("small.arw", SyntheticRaw(6000, 4000, 1, {Jpeg(Noise(160, 120))}));
  auto small = LoadRGBImageAndMeta(path, 900, "");
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->image.width, 160);
  // The sensor size comes from the TIFF entries, not from the preview that supplied the pixels.
  EXPECT_EQ(small->meta.SensorWidth, 6000);
  auto large = LoadRGBImageAndMeta(path, 1920, "");
  ASSERT_FALSE(large.ok());
  // The preview is too small for 1920, and the file holds no sensor samples to decode instead, so
  // the load fails.
  EXPECT_EQ(large.error(), "impossibile decodificare RAW small.arw");

  // A 1616-pixel preview found by the scan is good for 1920.
  const std::string both =
      Write("both.arw",
            SyntheticRaw(6000, 4000, 1, {Jpeg(Noise(160, 120)), Jpeg(MakePattern(1616, 1080))}));
  auto r = LoadRGBImageAndMeta(both, 1920, "");
  ASSERT_TRUE(r.ok()) << r.error();
  // This preview is not listed in IFD0, yet it is preferred to the listed one because that one is
  // too small for the target.
  EXPECT_EQ(r->image.width, 1616);
  EXPECT_EQ(r->image.height, 1080);
  EXPECT_EQ(r->meta.SensorWidth, 6000);
}

TEST(LoadRGBImageAndMeta, PortraitPreviewOfALandscapeSensorIsNotTurnedTwice) {
  const std::string path =
      Write("portrait.nef", SyntheticRaw(6000, 4000, 8, {Jpeg(MakePattern(1080, 1620))}));
  auto r = LoadRGBImageAndMeta(path, 1920, "");
  ASSERT_TRUE(r.ok()) << r.error();
  // Both files carry orientation 8 on a landscape sensor, and only the preview's shape differs.
  // This one is already portrait, so turning it would wrongly give 1620 x 1080.
  EXPECT_EQ(r->image.width, 1080);
  EXPECT_EQ(r->image.height, 1620);
  // A landscape preview of the same camera is turned.
  const std::string land =
      Write("land.nef", SyntheticRaw(6000, 4000, 8, {Jpeg(MakePattern(1620, 1080))}));
  auto l = LoadRGBImageAndMeta(land, 1920, "");
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l->image.width, 1080);
  EXPECT_EQ(l->image.height, 1620);
}

TEST(LoadRGBImageAndMeta, SyntheticDngWithAJpegPreviewStrip) {
  const Bytes preview = Jpeg(MakePattern(1616, 1080));
  testing::TiffImage t(Endian::Little, 2048);
  // IFD0 describes only the preview: tag 254 marks a reduced picture, 259 says JPEG, and 273 and
  // 279 give its place and length. Tag 330 points to the second directory at 512, which describes
  // the full picture.
  t.Ifd(8, {t.Long(254, 1), t.Long(256, 1616), t.Long(257, 1080), t.Short(259, 7), t.Short(262, 6),
            t.Long(273, 2048), t.Short(274, 1),
            t.Long(279, static_cast<std::uint32_t>(preview.size())), t.Long(330, 512)});
  t.Ifd(512, {t.Long(254, 0), t.Long(256, 6000), t.Long(257, 4000), t.Short(259, 1)});
  t.Put(2048, preview);
  auto r = LoadRGBImageAndMeta(Write("synthetic.dng", t.bytes), 1920, "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->image.width, 1616);
  // The width must come from the second directory; IFD0 would give the preview's 1616.
  EXPECT_EQ(r->meta.SensorWidth, 6000);
}

// An uncompressed 64 x 48 Bayer RAW without previews, so only the in-process RAW decoder can
// show it; 12-bit samples in 16-bit words made by `sample`.
Bytes BayerRaw(std::string_view make, std::string_view model,
               std::uint16_t (*sample)(int x, int y)) {
  constexpr int kW = 64, kH = 48;
  constexpr std::uint32_t kStrip = 512;
  testing::TiffImage t(Endian::Little, kStrip + kW * kH * 2);
  // The four bytes are the 2 x 2 colour filter pattern, with 0 for red, 1 for green and 2 for
  // blue: red and green on the first row, green and blue on the second.
  testing::TiffEntry cfa{33422, 1, 4, {0, 1, 1, 2}};
  t.Ifd(8, {t.Long(254, 0), t.Long(256, kW), t.Long(257, kH), t.Short(258, 12), t.Short(259, 1),
            t.Short(262, 32803), t.Ascii(271, make, 300), t.Ascii(272, model, 340),
            t.Long(273, kStrip), t.Short(277, 1), t.Long(278, kH), t.Long(279, kW * kH * 2), cfa});
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Samples are stored row by row, two bytes each. The one at x = 3, y = 1 is number 67 and
      // lands at 512 + 134 = 646.
      t.PutU16(kStrip + 2 * static_cast<std::uint32_t>(y * kW + x), sample(x, y));
    }
  }
  return t.bytes;
}

// Damaged RAW data makes LibRaw report data errors and still hand back a picture (flat white
// here); that picture means nothing, so the file is not decodable.
TEST(LoadRGBImageAndMeta, RawDecoderRefusesDamagedSensorData) {
  // The remainder keeps samples below 4000, inside the 12-bit limit of 4095; without it the far
  // corner would reach 63 * 50 + 47 * 20 = 4090.
  auto gradient = [](int x, int y) { return static_cast<std::uint16_t>((x * 50 + y * 20) % 4000); };
  // Values from 60000 up still fit a 16-bit word but lie far beyond what 12 bits can hold.
  auto garbage = [](int x, int y) { return static_cast<std::uint16_t>(60000 + (x ^ y)); };
  struct Case {
    std::string name;
    Bytes bytes;
    bool decodable;
  };
  const Case cases[] = {
      {"pentax.arw", BayerRaw("PENTAX", "K10D", gradient), true},
      {"damaged.arw", BayerRaw("SONY", "DSLR-A100", garbage), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LoadRGBImageAndMeta(Write(c.name, c.bytes), 1920, "");
    if (!c.decodable) {
      ASSERT_FALSE(r.ok()) << r->image.width << "x" << r->image.height;
      EXPECT_EQ(r.error(), "impossibile decodificare RAW " + c.name);
      // The checks below need a picture, which a refused file does not have.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The sensor is 64 wide, so anything above 32 rules out a half-size decode.
    EXPECT_GT(r->image.width, 32);
    // A picture filled with the first pixel's colour would differ from a uniform result by 0, so a
    // clear difference proves that the gradient came through.
    const Image flat = testing::MakeSolid(r->image.width, r->image.height, r->image.pixels[0],
                                          r->image.pixels[1], r->image.pixels[2]);
    EXPECT_GT(testing::MeanAbsDiff(r->image, flat), 1.0) << "a flat picture";
  }
}

TEST(LoadRGBImageAndMeta, HeicFromHeifEncLoadsUpright) {
  SKIP_WITHOUT_TOOL("heif-enc");
  const Image upright = MakePattern(64, 48);
  // Storing the picture through orientation 8 makes the EXIF value 6 the turn that brings it
  // upright again.
  const int inverse6 = 8;
  MetadataSegments segs;
  segs.exif = testing::ExifWithOrientation(6);
  const std::string jpg = Write("src.jpg", Jpeg(applyOrientationRGBA(upright, inverse6), 98, segs));
  const std::string heic = jpg.substr(0, jpg.size() - 4) + ".heic";
  int status = -1;
  ASSERT_TRUE(testing::RunTool({"heif-enc", "-q", "95", jpg, "-o", heic}, &status).has_value());
  ASSERT_EQ(status, 0);
  auto r = LoadRGBImageAndMeta(heic, 900, "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->image.width, 64);
  EXPECT_EQ(r->image.height, 48);
  // The limit is wider than for the plain JPEG cases because the pixels have been through two
  // lossy encodings, JPEG and then HEIC.
  EXPECT_LT(testing::MeanAbsDiff(r->image, upright), 6.0);
  EXPECT_EQ(r->meta.Orientation, 6);
}

TEST(MergeMeta, FillsOnlyTheGaps) {
  ExtractedMetadata a = NewExtractedMetadata(), b = NewExtractedMetadata();
  a.IFD0Strings[271] = "A";
  b.IFD0Strings[271] = "B";
  b.IFD0Strings[272] = "model";
  b.Orientation = 6;
  b.SensorWidth = 6000;
  b.SensorHeight = 4000;
  b.XmpXML = {'x'};
  a.IptcApp13Payload = {'i'};
  b.IptcApp13Payload = {'j'};
  b.ExifShorts[34855] = 100;
  // The first argument wins wherever it has a value, as for tag 271 and the IPTC payload, and the
  // second fills the rest. The maps are merged tag by tag, so 272 is added beside the kept 271.
  ExtractedMetadata m = mergeMeta(a, b);
  EXPECT_EQ(m.IFD0Strings.at(271), "A");
  EXPECT_EQ(m.IFD0Strings.at(272), "model");
  // The orientation a new record starts with counts as a gap, so the 6 is taken over; the 3 set
  // below is kept.
  EXPECT_EQ(m.Orientation, 6);
  EXPECT_EQ(m.SensorWidth, 6000);
  EXPECT_EQ(m.SensorHeight, 4000);
  EXPECT_EQ(m.XmpXML, Bytes{'x'});
  EXPECT_EQ(m.IptcApp13Payload, Bytes{'i'});
  EXPECT_EQ(m.ExifShorts.at(34855), 100);
  a.Orientation = 3;
  EXPECT_EQ(mergeMeta(a, b).Orientation, 3);
}

TEST(FindJpegStreamEnd, FollowsScansRestartsAndStuffing) {
  // SOI, SOF0, SOS, data with a stuffed FF 00 and a restart marker, EOI, then trailing bytes.
  const Bytes stream = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x05, 1,    2,    3,
                        0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0x00, 0x22, 0xFF,
                        0xD3, 0x33, 0xFF, 0xFF, 0xD9, 0xAA, 0xBB};
  // The result is the offset just past EOI. SOS ends at 12, the stuffed FF 00 at 14 and the
  // restart marker at 17 are passed over, the FF at 20 is fill, and EOI at 21 and 22 gives 23.
  EXPECT_EQ(findJpegStreamEnd(stream, 0), 23);
  // EOI without a frame header or a scan.
  const Bytes bare = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xD9, 0};
  EXPECT_EQ(findJpegStreamEnd(bare, 0), -1);
  // The start must be exactly at an SOI, and a negative start is refused as well.
  EXPECT_EQ(findJpegStreamEnd(stream, 1), -1);
  EXPECT_EQ(findJpegStreamEnd(stream, -1), -1);
  // The 18 bytes end on the FF of the restart marker, so its second byte is missing.
  const Bytes cut(stream.begin(), stream.begin() + 18);
  EXPECT_EQ(findJpegStreamEnd(cut, 0), -1);
  // Real encodings, baseline and progressive, embedded at an offset.
  Bytes wrapped(100, 0x00);
  const Bytes real = Jpeg(MakePattern(50, 40));
  wrapped.insert(wrapped.end(), real.begin(), real.end());
  wrapped.insert(wrapped.end(), 30, 0xEE);
  // The end is counted from the start of the buffer, not from the start of the stream.
  EXPECT_EQ(findJpegStreamEnd(wrapped, 100), 100 + static_cast<std::int64_t>(real.size()));
}

TEST(FindJpegStreamEnd, MeasuresProgressiveFilesWithSeveralScans) {
  SKIP_WITHOUT_TOOL("convert");
  const std::string src = Write("p.png", testing::EncodePng(MakePattern(64, 48)));
  const std::string out = src + ".jpg";
  int status = -1;
  ASSERT_TRUE(testing::RunTool({"convert", src, "-interlace", "Plane", out}, &status));
  ASSERT_EQ(status, 0);
  Bytes prog = testing::ReadFileBytes(out);
  const auto size = static_cast<std::int64_t>(prog.size());
  // The appended SOI and EOI would move the end by four bytes if the walk ran past the file's own
  // EOI. Stopping at the end of the first scan would give too small a value.
  prog.insert(prog.end(), {0xFF, 0xD8, 0xFF, 0xD9});
  EXPECT_EQ(findJpegStreamEnd(prog, 0), size);
}

TEST(FindLargestEmbeddedJpegBytes, PicksTheLargestAboveTheMinimum) {
  const Bytes small = Jpeg(Noise(160, 120));
  const Bytes large = Jpeg(MakePattern(1616, 1080));
  Bytes buf(64, 0x11);
  buf.insert(buf.end(), small.begin(), small.end());
  buf.insert(buf.end(), 100, 0x22);
  buf.insert(buf.end(), large.begin(), large.end());
  buf.insert(buf.end(), 10, 0x33);
  // Only the large picture passes a minimum of 480. With 100 both pass and the larger still wins,
  // though it comes second in the buffer; with 2000 neither does.
  auto found = findLargestEmbeddedJpegBytes(buf, 480);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->image.width, 1616);
  // The returned bytes are exactly the embedded stream, without the filler on either side.
  EXPECT_EQ(found->bytes.size(), large.size());
  auto any = findLargestEmbeddedJpegBytes(buf, 100);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->image.width, 1616);
  EXPECT_FALSE(findLargestEmbeddedJpegBytes(buf, 2000).has_value());
}

TEST(FindLargestEmbeddedJpegBytes, TakesTheFujiPreviewPointer) {
  const Bytes preview = Jpeg(Noise(200, 150));
  Bytes raf(256, 0);
  const std::string magic = "FUJIFILMCCD-RAW";
  std::copy(magic.begin(), magic.end(), raf.begin());
  const std::uint32_t off = 256, len = static_cast<std::uint32_t>(preview.size());
  // Offset and length are stored big-endian at 84 and 88. The offset 256 becomes the bytes 0, 0,
  // 1, 0, and since the header is 256 bytes long, the preview appended below starts right there.
  for (int i = 0; i < 4; ++i) {
    raf[84 + i] = static_cast<std::uint8_t>(off >> (24 - 8 * i));
    raf[88 + i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
  }
  raf.insert(raf.end(), preview.begin(), preview.end());
  // Even above the minimum size: the pointer is trusted as it is.
  auto found = findLargestEmbeddedJpegBytes(raf, 2000);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->image.width, 200);
}

}  // namespace
}  // namespace engine
