/*
 * Checks how photo details become display text and how EXIF strings are coded. ExtractExifUIDict
 * runs on files built on the spot, and on a missing path, to show where a value comes from and
 * what stands in when it is absent: a dash for text, 0 for the size. The formatters turn rationals
 * into short strings, and the codec tests cover the UserComment header, its byte order and the
 * reduction to ASCII.
 */
#include "engine/photo_info.h"

#include <gtest/gtest.h>

#include "engine/exif_text.h"
#include "engine/jpeg_segments.h"
#include "engine/tests/tiff_fixture.h"

namespace engine {
namespace {

using namespace engine::testing;
namespace tt = tiff_tag;

TEST(PhotoInfo, NumberFormats) {
  struct Case {
    std::string (*fn)(RationalU);
    RationalU in;
    std::string_view want;
  };
  // The rows with a zero above or below the line give an empty string. Times under a second become
  // a rounded fraction: 3/10 gives 10/3 = 3.3 and so 1/3s. Longer ones keep one decimal, so 2.01
  // reads 2s. Apertures round likewise, 4.06 to f/4.1, and focal lengths to whole millimetres,
  // 24.5 to 25.
  const Case cases[] = {
      {formatShutterRatio, {1, 1}, "1s"},       {formatShutterRatio, {0, 1}, ""},
      {formatShutterRatio, {1, 0}, ""},         {formatShutterRatio, {25, 10}, "2.5s"},
      {formatShutterRatio, {1, 3}, "1/3s"},     {formatShutterRatio, {10, 2500}, "1/250s"},
      {formatShutterRatio, {3, 10}, "1/3s"},    {formatShutterRatio, {201, 100}, "2s"},
      {formatShutterRatio, {13, 10}, "1.3s"},   {formatShutterRatio, {1, 100000}, "1/100000s"},
      {formatApertureRatio, {404, 100}, "f/4"}, {formatApertureRatio, {406, 100}, "f/4.1"},
      {formatApertureRatio, {28, 10}, "f/2.8"}, {formatApertureRatio, {8, 1}, "f/8"},
      {formatApertureRatio, {0, 1}, ""},        {formatFocalRatio, {245, 10}, "25mm"},
      {formatFocalRatio, {35, 1}, "35mm"},      {formatFocalRatio, {35, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.Num << "/" << c.in.Den);
    EXPECT_EQ(c.fn(c.in), c.want);
  }
}

TEST(PhotoInfo, MissingFileGivesDefaultsWithoutRawFormat) {
  auto d = ExtractExifUIDict("/nonexistent/x.jpg");
  EXPECT_EQ(d.Model, "-");
  EXPECT_EQ(d.Dimensions, "-");
  EXPECT_EQ(d.SizeMB, 0);
  EXPECT_EQ(d.Summary, "");
  // The whole JSON text is compared, which pins the key order and shows that raw_format is left
  // out when it has no value.
  EXPECT_EQ(base::WriteJson(ExifUIDictJson(d)),
            R"({"model":"-","lens":"-","focal":"-","aperture":"-","shutter":"-","iso":"-",)"
            R"("datetime":"-","dimensions":"-","size_mb":0,"summary":""})");
}

TEST(PhotoInfo, JpegWithoutExifShowsItsFrameSize) {
  auto path = WriteTempFile("plain.jpg", TinyJfif());
  auto d = ExtractExifUIDict(path);
  EXPECT_EQ(d.Model, "-");
  EXPECT_EQ(d.Dimensions, "16 x 16");
  EXPECT_EQ(d.SizeMB, 0);
}

TEST(PhotoInfo, RawWithoutSizeSkipsTheHeaderDecoder) {
  TiffImage t(Endian::Little, 200);
  t.Ifd(8, {t.Ascii(tt::kModel, "DSC-RX1", 100)});
  bool asked = false;
  auto fn = [&](const std::string&) -> std::optional<std::pair<int, int>> {
    asked = true;
    return std::pair{10, 10};
  };
  // The same bytes are written under two extensions. For .ARW the missing size stays a dash and
  // the callback is not called; for .tif its answer is used. asked must be checked before the
  // second call, which sets it.
  auto d = ExtractExifUIDict(WriteTempFile("nosize.ARW", t.bytes), fn);
  EXPECT_EQ(d.Dimensions, "-");
  EXPECT_FALSE(asked);
  d = ExtractExifUIDict(WriteTempFile("nosize.tif", t.bytes), fn);
  EXPECT_EQ(d.Dimensions, "10 x 10");
}

TEST(PhotoInfo, FilesWithoutMetadataSizesTakeTheImageHeader) {
  const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                     0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02,
                     0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xF1, 0x4D, 0x00, 0x00, 0x00,
                     0x0E, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x80, 0x01, 0x06,
                     0x38, 0x0B, 0x00, 0x5A, 0x14, 0x09, 0x01, 0xB2, 0x12, 0x3D, 0x87, 0x00,
                     0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(ExtractExifUIDict(WriteTempFile("three.png", png)).Dimensions, "3 x 2");
}

TEST(PhotoInfo, SonyCompressedHqSummary) {
  // Exactly 3 times 1048576 bytes, so the size comes out as 3.
  TiffImage t(Endian::Little, 3 * 1048576);
  t.Ifd(8, {t.Ascii(tt::kModel, "ILCE-1", 300), t.Long(tt::kExifIFD, 400),
            t.Long(tt::kImageWidth, 8640), t.Long(tt::kImageLength, 5760),
            t.Short(tt::kSonyRawFileType, 5)});
  // The last number of a rational or text entry is the offset of its value. These must not overlap
  // each other or the directories at 8 and 400; a rational takes 8 bytes, hence 600, 608, 616.
  t.Ifd(400, {t.Rational(tt::kExposureTime, 1, 2000, 600), t.Rational(tt::kFNumber, 28, 10, 608),
              t.Short(tt::kISO, 400), t.Rational(tt::kFocalLength, 700, 10, 616),
              t.Ascii(tt::kDateTimeOriginal, "2026:05:01 10:11:12", 640)});
  auto d = ExtractExifUIDict(WriteTempFile("hq.ARW", t.bytes));
  EXPECT_EQ(d.Summary, "ILCE-1 | 70mm | f/2.8 | 1/2000s | ISO 400 | [Compressed HQ]");
  EXPECT_EQ(d.Dimensions, "8640 x 5760");
  EXPECT_EQ(d.DateTime, "2026:05:01 10:11:12");
  EXPECT_EQ(d.SizeMB, 3);
  EXPECT_EQ(ExifUIDictJson(d)["raw_format"], "Compressed HQ");
}

TEST(ExifText, UserCommentCodec) {
  // The header is the same for both byte orders, so the decoder has to tell them apart by the text
  // itself. Lengths are given because the literals contain zero bytes.
  auto le =
      Cat({AsBytes(std::string_view("UNICODE\0", 8)), AsBytes(std::string_view("A\0B\0C\0", 6))});
  auto be =
      Cat({AsBytes(std::string_view("UNICODE\0", 8)), AsBytes(std::string_view("\0A\0B\0C", 6))});
  auto ascii = Cat({AsBytes(std::string_view("ASCII\0\0\0", 8)),
                    AsBytes(std::string_view("Bib 12\0\0 \0", 10))});
  EXPECT_EQ(DecodeExifUserComment(le), "ABC");
  EXPECT_EQ(DecodeExifUserComment(be), "ABC");
  EXPECT_EQ(DecodeExifUserComment(ascii), "Bib 12");
  EXPECT_EQ(DecodeExifUserComment(AsBytes("UNICODE\0")), "");

  for (std::string_view text : {"12 Rossi", "Città è", "runner 🏃 7", ""}) {
    auto enc = encodeExifUserCommentUnicode(text);
    EXPECT_EQ(enc.size() % 2, 0u);
    if (!text.empty()) {
      EXPECT_EQ(DecodeExifUserComment(enc), text);
    }
  }
  EXPECT_EQ(encodeExifUserCommentUnicode("🏃").size(), 8u + 4u);  // a surrogate pair
}

// EXIF ASCII fields get text that still reads: accents dropped, signs spelled, never a "?".
TEST(ExifText, AsciiSafeTextStillReads) {
  struct Case {
    std::string_view in, want;
  };
  // Some literals are split because a hex escape swallows the hex digits after it: the A following
  // \x99 would be read as part of the number. Tabs, DEL, emoji and stray bytes are dropped and not
  // replaced, which leaves two spaces where the runner stood.
  const Case cases[] = {
      {"\xC2\xA9 2026 Giulia D\xE2\x80\x99"
       "Ambrosio \xE2\x80\x93 Citt\xC3\xA0 di Lecco",
       "(C) 2026 Giulia D'Ambrosio - Citta di Lecco"},
      {"\xC2\xA9 J\xC3\xBCrgen\tX", "(C) JurgenX"},
      {"A\xC2\xAE"
       "B\xE2\x84\xA2",
       "A(R)B(TM)"},
      {"\xC3\x89lodie M\xC3\xBCller-Stra\xC3\x9F"
       "e \xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "Elodie Muller-Strasse Lodz"},
      {"S\xC3\xB8ren \xC3\x86rl\xC3\xB8", "Soren AErlo"},
      {"\xE2\x80\x9CGara\xE2\x80\x9D \xE2\x80\xA6", "\"Gara\" ..."},
      {"runner \xF0\x9F\x8F\x83 7", "runner  7"},
      {std::string_view("\xFF\x80z", 3), "z"},
      {"~\x7F", "~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string out = toASCIISafe(c.in);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(out.find('?'), std::string::npos);
  }
}

}  // namespace
}  // namespace engine
