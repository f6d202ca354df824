/*
 * Checks that encoded pictures decode to the right size and pixels, and that bad input comes back
 * as an error. Fixtures are encoded in memory from generated pictures, then decoded and compared
 * with their source, exactly for the lossless formats and within a tolerance for JPEG. Other tests
 * edit header bytes or cut files short to reach the refusals. The last ones cover the steps around
 * decoding: choosing a reduced JPEG scale that does not change the later resize, and turning
 * pixels by orientation value.
 */
#include "engine/decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/decode_formats.h"
#include "engine/jpeg_encode.h"
#include "engine/orientation.h"
#include "engine/resize.h"
#include "engine/tests/image_fixtures.h"

namespace engine {
namespace {

using testing::MakePattern;

std::vector<std::uint8_t> Jpeg(const Image& img, int q = 92) {
  return *encodeJpeg(img, q);
}

TEST(Decode, ReadsEveryFormatOfTheRegistry) {
  const Image src = MakePattern(40, 30);
  struct Case {
    const char* format;
    std::vector<std::uint8_t> bytes;
    double maxDiff;
  };
  // JPEG is lossy, so its mean difference may reach 3; the other four must return the source
  // pixels exactly.
  const Case cases[] = {
      {"jpeg", Jpeg(src), 3.0},
      {"png", testing::EncodePng(src), 0.0},
      {"webp", testing::EncodeWebpLossless(src), 0.0},
      {"tiff", testing::EncodeTiff(src), 0.0},
      {"bmp", testing::EncodeBmp24(src), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto cfg = decodeImageConfig(c.bytes);
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ(cfg->format, c.format);
    EXPECT_EQ(cfg->width, 40);
    EXPECT_EQ(cfg->height, 30);
    auto img = DecodeImageBytes(c.bytes);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_LE(testing::MeanAbsDiff(*img, src), c.maxDiff);
  }
}

TEST(Decode, GifFrameWithTransparency) {
  auto cfg = decodeImageConfig(testing::EncodeGifTwoColours());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->format, "gif");
  EXPECT_EQ(cfg->width, 6);
  auto img = DecodeImageBytes(testing::EncodeGifTwoColours());
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img->width, 6);
  EXPECT_EQ(img->height, 4);
  int transparent = 0, red = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const auto* p = img->at(x, y);
      if (p[3] == 0) ++transparent;
      if (p[3] == 255 && p[0] == 255 && p[1] == 0) ++red;
    }
  }
  // The picture has 6 x 4 = 24 pixels, so this sum proves that each one is either fully
  // transparent or opaque red, with no third colour or partial alpha.
  EXPECT_EQ(transparent + red, 24);
  EXPECT_GT(transparent, 0);
  // Flattening must leave full alpha everywhere, including where the GIF was transparent; index 3
  // is the first alpha byte.
  Image flat = flattenWhiteRGBA(*img);
  for (size_t i = 3; i < flat.pixels.size(); i += 4) EXPECT_EQ(flat.pixels[i], 255);
}

TEST(Decode, PngTransparencyFlattensToWhite) {
  Image src = testing::MakeSolid(4, 2, 0, 0, 255, 255);
  src.at(0, 0)[3] = 0;
  // Blue at alpha 128 over white: red becomes 255 * 127 / 255 = 127, while blue is 255 in both
  // layers and stays 255. The tolerance of 1 leaves room for rounding.
  src.at(1, 0)[3] = 128;
  auto img = DecodeImageBytes(testing::EncodePng(src));
  ASSERT_TRUE(img.ok());
  Image flat = flattenWhiteRGBA(*img);
  const std::uint8_t* p0 = flat.at(0, 0);
  EXPECT_EQ((std::vector<int>{p0[0], p0[1], p0[2], p0[3]}), (std::vector<int>{255, 255, 255, 255}));
  const std::uint8_t* p1 = flat.at(1, 0);
  EXPECT_NEAR(p1[0], 127, 1);
  EXPECT_EQ(p1[2], 255);
  EXPECT_EQ(p1[3], 255);
  EXPECT_EQ(flat.at(2, 0)[0], 0);
}

TEST(Decode, TiffRowsStayAsStored) {
  // The loader turns pictures; the TIFF reader must not do it first.
  const Image src = MakePattern(20, 10);
  for (int orientation : {1, 3, 6}) {
    SCOPED_TRACE(orientation);
    auto img = DecodeImageBytes(testing::EncodeTiff(src, orientation));
    ASSERT_TRUE(img.ok()) << img.error();
    // Orientation 6 is a quarter turn, so a reader that applied it would return a width of 10
    // here.
    EXPECT_EQ(img->width, 20);
    EXPECT_EQ(testing::MeanAbsDiff(*img, src), 0.0);
  }
}

// Headers that claim a huge picture are refused before any allocation.
TEST(Decode, RefusesPicturesAboveThePixelCap) {
  // Overwrites bytes in place and never grows the buffer, so the patched range must already lie
  // inside it.
  auto patch = [](std::vector<std::uint8_t>& b, size_t at, std::vector<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
  };
  std::vector<std::uint8_t> bmp = testing::EncodeBmp24(MakePattern(2, 2));
  // BMP stores width and height from byte 18 as little-endian 32-bit values: A0 86 01 00 is
  // 0x000186A0, 100000.
  patch(bmp, 18, {0xA0, 0x86, 0x01, 0, 0xA0, 0x86, 0x01, 0});  // 100000 x 100000
  std::vector<std::uint8_t> jpg = Jpeg(MakePattern(16, 16));
  // The position of the frame header depends on the segments before it, so it is searched for,
  // starting after the two-byte start marker. The size follows the marker (2 bytes), length (2)
  // and precision (1), hence i + 5; the loop bound keeps all four patched bytes inside the file.
  for (size_t i = 2; i + 9 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      patch(jpg, i + 5, {0xEA, 0x60, 0xEA, 0x60});  // SOF0: 60000 x 60000
      break;
    }
  }
  std::vector<std::uint8_t> png = testing::EncodePng(MakePattern(2, 2));
  patch(png, 16, {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0});  // IHDR: 100000 x 100000
  // The PNG checksum covers the chunk type and its 13 data bytes, 17 in all from byte 12. It must
  // be recomputed after the patch and stored big-endian at 29, or a decoder could reject the file
  // for its checksum instead of its size.
  const uLong crc = crc32(0, png.data() + 12, 17);
  patch(png, 29,
        {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
         static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  for (const auto* bytes : {&bmp, &jpg, &png}) {
    auto r = DecodeImageBytes(*bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("immagine troppo grande"), std::string::npos) << r.error();
  }
  EXPECT_NE(CheckDecodeSize(100000, 100000), "");
  // The cap lies between the two: 144 million pixels pass, while the JPEG above claims 3.6 billion
  // and is refused. A zero side is refused as well.
  EXPECT_EQ(CheckDecodeSize(12000, 12000), "");
  EXPECT_NE(CheckDecodeSize(0, 10), "");
}

TEST(Decode, CorruptAndTruncatedBytesAreErrors) {
  const std::vector<std::uint8_t> jpg = Jpeg(MakePattern(64, 64));
  const std::vector<std::uint8_t> png = testing::EncodePng(MakePattern(64, 64));
  const std::vector<std::uint8_t> webp = testing::EncodeWebpLossless(MakePattern(64, 64));
  const std::vector<std::uint8_t> tif = testing::EncodeTiff(MakePattern(64, 64));
  const std::vector<std::uint8_t> bmp = testing::EncodeBmp24(MakePattern(64, 64));
  for (const auto* full : {&jpg, &png, &webp, &tif, &bmp}) {
    std::vector<std::uint8_t> half(full->begin(),
                                   full->begin() + static_cast<long>(full->size() / 2));
    // The format name is taken from the whole file, as the cut one may not even give a readable
    // header.
    SCOPED_TRACE(decodeImageConfig(*full)->format);
    EXPECT_FALSE(DecodeImageBytes(half).ok());
  }
  // Bytes with no known signature must give this exact error; for empty input only failure is
  // required.
  EXPECT_EQ(DecodeImageBytes(std::vector<std::uint8_t>(100, 'x')).error(), kErrUnknownFormat);
  EXPECT_FALSE(DecodeImageBytes({}).ok());
}

TEST(DecodeJpegScaling, KeepsTheResizedSizeAndPixels) {
  struct Case {
    int w, h, minSide, wantDenom;
  };
  // The denominator is the largest that keeps the longer side at or above minSide: 6000 / 8 = 750
  // covers 600, but for 1920 a quarter gives only 1500, so it stays at 2. A minSide of 0 means no
  // scaling.
  const Case cases[] = {
      {6000, 4000, 600, 8}, {6000, 4000, 1920, 2}, {4000, 3000, 1920, 2}, {4000, 3000, 900, 4},
      {800, 600, 1920, 1},  {6001, 4001, 600, 8},  {1000, 1000, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " min " << c.minSide);
    const int denom = chooseJpegScaleDenom(c.w, c.h, c.minSide);
    EXPECT_EQ(denom, c.wantDenom);
    // Scaled sides round up, so 6001 x 4001 at 1/8 is 751 x 501. Resizing from there must still
    // give the size the full picture would, despite the slightly changed aspect ratio.
    const int sw = (c.w + denom - 1) / denom, sh = (c.h + denom - 1) / denom;
    EXPECT_EQ(ResizeMaxSideDims(sw, sh, c.minSide), ResizeMaxSideDims(c.w, c.h, c.minSide));
  }
  // The same picture decoded whole and scaled, then resized: same size, nearly the same pixels.
  const auto jpg = Jpeg(MakePattern(1600, 1200));
  auto whole = DecodeImageBytes(jpg);
  auto scaled = DecodeImageBytes(jpg, {.minSide = 300});
  ASSERT_TRUE(whole.ok() && scaled.ok());
  // 1600 / 4 = 400 still covers 300 while 1600 / 8 = 200 does not; this shows that the decoder
  // really scaled.
  EXPECT_EQ(scaled->width, 400);
  Image a = ResizeMaxSide(*whole, 300), b = ResizeMaxSide(*scaled, 300);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_LT(testing::MeanAbsDiff(a, b), 1.5);
}

TEST(Orientation, EveryValueTurnsUpright) {
  // A picture stored the way a camera would for each orientation comes back as the original.
  const Image upright = MakePattern(6, 4);
  // Inverse turns: storing with orientation o means applying the inverse of o's correction.
  const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    Image stored = applyOrientationRGBA(upright, inverse[o]);
    Image back = applyOrientationRGBA(stored, o);
    EXPECT_EQ(back.width, 6);
    EXPECT_EQ(back.pixels, upright.pixels);
  }
}

TEST(Orientation, FollowsTheTable) {
  Image src(3, 2);  // pixel (x, y) carries x in R and y in G
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      src.at(x, y)[0] = static_cast<std::uint8_t>(x);
      src.at(x, y)[1] = static_cast<std::uint8_t>(y);
    }
  const int w = 3, h = 2;
  // Where source (x, y) lands for each orientation.
  using Where = std::pair<int, int> (*)(int x, int y, int w, int h);
  // Indexed by orientation; 0 and 1 are null, so the loop below must start at 2. The functions
  // take the source's w and h, even where the output swaps them: for 6, source (0, 0) of the 3 x 2
  // picture lands at (1, 0) of a 2 x 3 one.
  const Where kWhere[9] = {
      nullptr,
      nullptr,
      [](int x, int y, int w, int) {
        return std::pair{w - 1 - x, y};
      },
      [](int x, int y, int w, int h) {
        return std::pair{w - 1 - x, h - 1 - y};
      },
      [](int x, int y, int, int h) {
        return std::pair{x, h - 1 - y};
      },
      [](int x, int y, int, int) {
        return std::pair{y, x};
      },
      [](int x, int y, int, int h) {
        return std::pair{h - 1 - y, x};
      },
      [](int x, int y, int w, int h) {
        return std::pair{h - 1 - y, w - 1 - x};
      },
      [](int x, int y, int w, int) {
        return std::pair{y, w - 1 - x};
      },
  };
  for (int o = 2; o <= 8; ++o) {
    SCOPED_TRACE(o);
    Image out = applyOrientationRGBA(src, o);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto [dx, dy] = kWhere[o](x, y, w, h);
        EXPECT_EQ(out.at(dx, dy)[0], x);
        EXPECT_EQ(out.at(dx, dy)[1], y);
        EXPECT_EQ(out.at(dx, dy)[3], 255);
      }
  }
  // 1 is already upright, and values outside 1 to 8 must leave the pixels as they are.
  for (int o : {0, 1, 9, -3}) EXPECT_EQ(applyOrientationRGBA(src, o).pixels, src.pixels);
}

}  // namespace
}  // namespace engine
