/*
 * Checks what the metadata reader extracts from JPEG and TIFF-based data. The tests assemble the
 * bytes themselves: TiffImage places directories and values at chosen offsets in either byte
 * order, and JpegWith wraps segments, some holding such an image behind the EXIF identifier. The
 * bytes go straight to ExtractSourceMetadataFromBytes, except in the ARW, missing-file and
 * exiftool tests, which pass a path to AnalyzeTIFFFile. Offsets are picked by hand: a directory of
 * n entries takes 2 + 12n + 4 bytes, and the next item must start after them or the pieces
 * overwrite each other.
 */
#include "engine/metadata_reader.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/jpeg_segments.h"
#include "engine/tests/tiff_fixture.h"
#include "engine/tests/tool_runner.h"

namespace engine {
namespace {

using namespace engine::testing;
namespace tt = tiff_tag;

Bytes ExifPayload(const TiffImage& tiff) {
  return Cat({AsBytes(kExifIdent), tiff.bytes});
}

// IFD0 at 8 with the given entries and the EXIF pixel size in an ExifIFD at 200.
TiffImage SmallExif(Endian e, const std::vector<TiffEntry>& ifd0) {
  TiffImage t(e, 400);
  // IFD0 has to end before the ExifIFD at 200, which leaves room for 14 caller entries besides the
  // pointer: 8 + 2 + 15 * 12 + 4 = 194.
  auto entries = ifd0;
  entries.push_back(t.Long(tt::kExifIFD, 200));
  t.Ifd(8, entries);
  t.Ifd(200, {t.Long(tt::kPixelXDimension, 640), t.Long(tt::kPixelYDimension, 480)});
  return t;
}

TEST(MetadataReader, ShortDataGivesTheEmptyRecord) {
  Bytes eleven(11, 0xFF);
  eleven[1] = 0xD8;
  auto md = ExtractSourceMetadataFromBytes(eleven);
  EXPECT_EQ(md.Orientation, 1);
  EXPECT_TRUE(md.IFD0Strings.empty());
  TiffImage t(Endian::Little, 12);  // valid header but too short for the walk
  md = ExtractSourceMetadataFromBytes(t.bytes);
  EXPECT_EQ(md.Orientation, 1);
  EXPECT_TRUE(md.JpegCandidates.empty());
}

TEST(MetadataReader, FirstExifSegmentWinsButLaterOrientationReplaces) {
  for (Endian e : {Endian::Little, Endian::Big}) {
    TiffImage a = SmallExif(e, {});
    // Overwrites the IFD0 that SmallExif wrote. The ExifIFD at 200 stays, but its pointer was in
    // the old directory and has to be listed again, or this segment would no longer lead to the
    // pixel size.
    a.Ifd(8, {a.Ascii(tt::kModel, "ILCE-7M4", 100), a.Short(tt::kOrientation, 3),
              a.Long(tt::kExifIFD, 200)});
    TiffImage b = SmallExif(e, {});
    b.Ifd(8, {b.Ascii(tt::kModel, "Other", 100), b.Short(tt::kOrientation, 6),
              b.Long(tt::kExifIFD, 200)});
    auto jpeg =
        JpegWith({Segment(kMarkerApp1, ExifPayload(a)), Segment(kMarkerApp1, ExifPayload(b))});
    auto md = ExtractSourceMetadataFromBytes(jpeg);
    EXPECT_EQ(md.IFD0Strings[tt::kModel], "ILCE-7M4");
    EXPECT_EQ(md.Orientation, 6);
    EXPECT_EQ(md.ExifWidth, 640);
    EXPECT_EQ(md.ExifHeight, 480);
  }
}

TEST(MetadataReader, XmpAndIptcSizeLimits) {
  auto xmp = [](size_t n, char fill) {
    return Segment(kMarkerApp1, Cat({AsBytes(kXmpIdent), AsBytes(std::string(n, fill))}));
  };
  struct Case {
    std::vector<Bytes> segments;
    std::string wantXmp;
    size_t wantIptc;
  };
  // The limits are inclusive: 24576 bytes of XMP, not counting the identifier, and 16384 bytes of
  // APP13 payload. An oversized XMP segment is passed over and does not block a later one, while
  // an accepted segment keeps its place against the one that follows.
  const Case cases[] = {
      {{xmp(24577, 'a'), xmp(10, 'b')}, std::string(10, 'b'), 0},
      {{xmp(24576, 'a'), xmp(10, 'b')}, std::string(24576, 'a'), 0},
      {{Segment(kMarkerApp13, std::string(16385, 'i'))}, "", 0},
      {{Segment(kMarkerApp13, std::string(16384, 'i')), Segment(kMarkerApp13, "second")},
       "",
       16384},
  };
  for (const auto& c : cases) {
    auto md = ExtractSourceMetadataFromBytes(JpegWith(c.segments));
    EXPECT_EQ(std::string(AsText(md.XmpXML)), c.wantXmp);
    EXPECT_EQ(md.IptcApp13Payload.size(), c.wantIptc);
  }
}

TEST(MetadataReader, StartOfFrameGivesTheSizeOnlyWithoutExifDimensions) {
  auto plain = ExtractSourceMetadataFromBytes(TinyJfif());
  EXPECT_EQ(plain.ExifWidth, 16);
  EXPECT_EQ(plain.ExifHeight, 16);
  auto withExif = ExtractSourceMetadataFromBytes(
      JpegWith({Segment(kMarkerApp1, ExifPayload(SmallExif(Endian::Little, {})))}));
  EXPECT_EQ(withExif.ExifWidth, 640);
  EXPECT_EQ(withExif.ExifHeight, 480);
}

TEST(MetadataReader, DirectoryLoopsAndLongChainsAreBounded) {
  TiffImage loop(Endian::Little, 100);
  // The next pointer leads back to the same directory; the walk has to stop and still keep the
  // value it read.
  loop.Ifd(8, {loop.Short(tt::kOrientation, 8)}, 8);
  EXPECT_EQ(ExtractSourceMetadataFromBytes(loop.bytes).Orientation, 8);

  // 40 chained directories; a Make in directory n (1-based) is seen only for n <= 32.
  for (int makeAt : {32, 33}) {
    TiffImage chain(Endian::Big, 40 * 32 + 200);
    for (int i = 0; i < 40; ++i) {
      // One entry takes 2 + 12 + 4 = 18 bytes, so a spacing of 32 leaves no overlap. Directory 32
      // starts at 8 + 32 * 31 = 1000 and is the last one read; the one at 1032 is not.
      std::uint32_t off = 8 + 32 * i;
      std::uint32_t next = i + 1 < 40 ? off + 32 : 0;
      if (i + 1 == makeAt) {
        chain.Ifd(off, {chain.Ascii(tt::kMake, "SON", 0)}, next);
      } else {
        chain.Ifd(off, {chain.Short(tt::kColorSpace, 1)}, next);
      }
    }
    auto md = ExtractSourceMetadataFromBytes(chain.bytes);
    EXPECT_EQ(md.IFD0Strings.count(tt::kMake), makeAt <= 32 ? 1u : 0u) << makeAt;
  }
}

TEST(MetadataReader, SonyRawTypeAndIso) {
  struct Case {
    std::optional<std::uint16_t> rawType;
    std::string want;
    std::uint16_t compression;
  };
  // An unknown code is no type; the compressed-RAW fallback still applies.
  const Case cases[] = {{std::nullopt, "Compressed (ARW)", 32767},
                        {5, "Compressed HQ", 32767},
                        {9, "", 1},
                        {9, "Compressed (ARW)", 32767}};
  // Code 9 is the unknown one: with compression 1 the type stays empty, with 32767 the fallback
  // text is used. Code 5 shows that a known type takes precedence over that fallback.
  for (const auto& c : cases) {
    TiffImage t(Endian::Little, 300);
    std::vector<TiffEntry> e = {t.Short(tt::kCompression, c.compression),
                                t.Long(tt::kISOSpeed, 800)};
    if (c.rawType) e.push_back(t.Short(tt::kSonyRawFileType, *c.rawType));
    t.Ifd(8, e);
    auto md = ExtractSourceMetadataFromBytes(t.bytes);
    EXPECT_EQ(md.SonyRawType, c.want);
    EXPECT_EQ(md.ExifShorts[tt::kISO], 800);
  }
  TiffImage zero(Endian::Little, 100);
  zero.Ifd(8, {zero.Long(tt::kISOSpeed, 0)});
  // A zero speed must leave no entry at all, hence count; indexing would not tell a missing entry
  // from a stored 0.
  EXPECT_EQ(ExtractSourceMetadataFromBytes(zero.bytes).ExifShorts.count(tt::kISO), 0u);
}

TEST(MetadataReader, StripCandidatesNeedMoreThan4096Bytes) {
  struct Case {
    std::vector<std::uint32_t> counts;
    std::uint16_t compression;
    std::uint16_t photometric;
    std::uint64_t wantLength;  // 0: no candidate
  };
  // 4096 is refused and 4097 accepted. Two strips are judged by their sum, 3000 + 3000 = 6000
  // against 2000 + 2000 = 4000. Compression 1, or compression 7 with photometric 32803, gives no
  // candidate even at a sufficient length.
  const Case cases[] = {
      {{4096}, 6, 2, 0},      {{4097}, 6, 2, 4097},       {{4097}, 1, 2, 0},
      {{4097}, 7, 32803, 0},  {{3000, 3000}, 7, 6, 6000}, {{2000, 2000}, 7, 6, 0},
      {{60000}, 34892, 2, 0},  // runs past the end
  };
  for (const auto& c : cases) {
    TiffImage t(Endian::Little, 20000);
    std::vector<TiffEntry> e = {t.Short(tt::kCompression, c.compression),
                                t.Short(tt::kPhotometric, c.photometric)};
    if (c.counts.size() == 1) {
      e.push_back(t.Long(tt::kStripOffsets, 1000));
      e.push_back(t.Long(tt::kStripByteCounts, c.counts[0]));
    } else {
      // Two values do not fit in the four bytes of an entry, so both arrays lie outside the
      // directory. The second strip starts where the first ends, for example at 1000 + 3000 =
      // 4000, so one offset and the summed length describe both.
      t.PutU32(200, 1000);
      t.PutU32(204, 1000 + c.counts[0]);
      t.PutU32(208, c.counts[0]);
      t.PutU32(212, c.counts[1]);
      e.push_back(t.At(tt::kStripOffsets, 4, 2, 200));
      e.push_back(t.At(tt::kStripByteCounts, 4, 2, 208));
    }
    t.Ifd(8, e);
    auto md = ExtractSourceMetadataFromBytes(t.bytes);
    if (c.wantLength == 0) {
      EXPECT_TRUE(md.JpegCandidates.empty()) << c.counts[0];
    } else {
      ASSERT_EQ(md.JpegCandidates.size(), 1u);
      EXPECT_EQ(md.JpegCandidates[0].Offset, 1000u);
      EXPECT_EQ(md.JpegCandidates[0].Length, c.wantLength);
    }
  }
}

TEST(MetadataReader, SubIfdSizeBeatsLargerOtherDirectories) {
  TiffImage raw(Endian::Little, 400);
  // IFD0 leads to 6000 x 4000 through its SubIFD pointer and to 8000 x 5000 through its next
  // pointer. The larger area loses, so the kind of directory outranks the size.
  raw.Ifd(8,
          {raw.Long(tt::kImageWidth, 160), raw.Long(tt::kImageLength, 120),
           raw.Long(tt::kSubIFDs, 100)},
          200);
  raw.Ifd(100, {raw.Long(tt::kImageWidth, 6000), raw.Long(tt::kImageLength, 4000)});
  raw.Ifd(200, {raw.Long(tt::kImageWidth, 8000), raw.Long(tt::kImageLength, 5000)});
  auto md = ExtractSourceMetadataFromBytes(raw.bytes);
  EXPECT_EQ(md.SensorWidth, 6000);
  EXPECT_EQ(md.SensorHeight, 4000);

  TiffImage plain(Endian::Big, 100);
  plain.Ifd(8, {plain.Short(tt::kImageWidth, 320), plain.Short(tt::kImageLength, 200)});
  md = ExtractSourceMetadataFromBytes(plain.bytes);
  EXPECT_EQ(md.SensorWidth, 320);
  EXPECT_EQ(md.SensorHeight, 200);
}

TEST(MetadataReader, OtherMagicNumbersGiveNothing) {
  TiffImage t(Endian::Little, 100);
  t.Ifd(8, {t.Short(tt::kOrientation, 6), t.Ascii(tt::kMake, "X", 0)});
  // In little-endian data byte 2 is the low byte of the magic number 42. The byte-order mark stays
  // valid, so the number alone makes the reader ignore the directory.
  t.bytes[2] = 0x55;  // e.g. the RW2 variant
  auto md = ExtractSourceMetadataFromBytes(t.bytes);
  EXPECT_EQ(md.Orientation, 1);
  EXPECT_TRUE(md.IFD0Strings.empty());
}

TEST(MetadataReader, ValuesPointingOutsideTheDataAreIgnored) {
  TiffImage t(Endian::Little, 100);
  // The entries strain the range checks in different ways. 0xFFFFFFF0 + 20 would wrap to 4 in 32
  // bits and look valid; 0xFFFFFFFF values of 4 bytes would wrap to 0xFFFFFFFC, and adding the
  // offset 40 gives 36. Range checks have to hold without such wrapping.
  t.Ifd(8, {t.At(tt::kMake, 2, 20, 0xFFFFFFF0), t.At(tt::kExposureTime, 5, 1, 96),
            t.At(tt::kStripOffsets, 4, 0xFFFFFFFF, 40), t.Long(tt::kExifIFD, 0xFFFFFFFF),
            t.At(tt::kUserComment, 7, 4000, 90)});
  auto md = ExtractSourceMetadataFromBytes(t.bytes);
  EXPECT_TRUE(md.IFD0Strings.empty());
  EXPECT_TRUE(md.ExifURationals.empty());  // 4 of 8 bytes available
  EXPECT_TRUE(md.ExifStrings.empty());
}

// An ARW-like container: IFD0 with the preview JPEG, IFD1 with a thumbnail, a SubIFD with the
// raw image, an ExifIFD with a Sony maker note that carries its own preview (tag 0x2001).
Bytes MakeArw(Endian e, bool previewWithHeader) {
  // The blocks must not overlap: preview 10000 to 40000, thumbnail 50000 to 55000, maker-note
  // preview 60004 to 80004, raw strip 150000 to 190000.
  TiffImage t(e, 200000);
  t.Ifd(8,
        {t.Short(tt::kImageWidth, 1616), t.Short(tt::kImageLength, 1080),
         t.Short(tt::kCompression, 6), t.Ascii(tt::kMake, "SONY", 400),
         t.Ascii(tt::kModel, "ILCE-7M4", 420), t.Short(tt::kOrientation, 1),
         t.Long(tt::kSubIFDs, 1000), t.Long(tt::kJpegOffset, 10000), t.Long(tt::kJpegLength, 30000),
         t.Long(tt::kExifIFD, 2000)},
        600);
  t.Ifd(600, {t.Short(tt::kCompression, 6), t.Long(tt::kJpegOffset, 50000),
              t.Long(tt::kJpegLength, 5000)});
  t.Ifd(1000, {t.Long(tt::kImageWidth, 7040), t.Long(tt::kImageLength, 4688),
               t.Short(tt::kCompression, 32767), t.Short(tt::kPhotometric, 32803),
               t.Long(tt::kStripOffsets, 150000), t.Long(tt::kStripByteCounts, 40000)});
  t.Ifd(2000, {t.Rational(tt::kExposureTime, 1, 250, 2400), t.Rational(tt::kFNumber, 28, 10, 2408),
               t.Short(tt::kISO, 400), t.Ascii(tt::kDateTimeOriginal, "2026:05:01 10:11:12", 2420),
               t.At(tt::kMakerNote, 7, 200, 3000), t.Long(tt::kPixelXDimension, 7008),
               t.Long(tt::kPixelYDimension, 4672),
               t.Ascii(tt::kLensModel, "FE 24-70mm F2.8 GM II", 2460)});
  // The explicit length keeps the three zero bytes, which a plain C string would lose. The
  // maker-note directory follows these 12 bytes, at 3012.
  t.Put(3000, std::string_view("SONY DSC \0\0\0", 12));
  // With a header the tag covers four extra bytes before the JPEG, 60000 and 20004 in place of
  // 60004 and 20000. The JPEG itself stays at 60004, so both forms must yield the same offset and
  // length. The offset counts from the start of the TIFF data, not from the maker note.
  std::uint32_t mnPreview = previewWithHeader ? 60000 : 60004;
  std::uint32_t mnCount = previewWithHeader ? 20004 : 20000;
  t.Ifd(3012, {t.At(tt::kSonyPreview, 7, mnCount, mnPreview), t.Short(tt::kSonyRawFileType, 6)});
  t.Put(10000, FakeJpeg(30000));
  t.Put(50000, FakeJpeg(5000));
  t.Put(60004, FakeJpeg(20000));
  return t.bytes;
}

TEST(MetadataReader, ArwPreviewsAndValues) {
  for (Endian e : {Endian::Little, Endian::Big}) {
    for (bool header : {false, true}) {
      auto path = WriteTempFile("sample.ARW", MakeArw(e, header));
      auto md = AnalyzeTIFFFile(path);
      EXPECT_EQ(md.IFD0Strings[tt::kModel], "ILCE-7M4");
      EXPECT_EQ(md.SensorWidth, 7040);
      EXPECT_EQ(md.SensorHeight, 4688);
      EXPECT_EQ(md.ExifWidth, 7008);
      EXPECT_EQ(md.SonyRawType, "Compressed HQ");
      EXPECT_EQ(md.ExifURationals[tt::kExposureTime], (RationalU{1, 250}));
      EXPECT_EQ(md.ExifStrings[tt::kLensModel], "FE 24-70mm F2.8 GM II");
      EXPECT_EQ(md.ExifShorts[tt::kISO], 400);
      // Three and not four: the raw strip is long enough, but its compression and photometric
      // values do not make it a candidate. The order is part of the expectation: IFD0, then the
      // chained directory, then the maker note.
      ASSERT_EQ(md.JpegCandidates.size(), 3u);
      EXPECT_EQ(md.JpegCandidates[0].Offset, 10000u);
      EXPECT_EQ(md.JpegCandidates[0].Source, "IFD0:0x0201");
      EXPECT_EQ(md.JpegCandidates[1].Offset, 50000u);
      EXPECT_EQ(md.JpegCandidates[1].Source, "IFD1+:0x0201");
      EXPECT_EQ(md.JpegCandidates[2].Offset, 60004u);
      EXPECT_EQ(md.JpegCandidates[2].Length, 20000u);
      EXPECT_EQ(md.JpegCandidates[2].Source, header ? "MakerNote:0x2001+4" : "MakerNote:0x2001");
    }
  }
}

TEST(MetadataReader, MissingFilesAndFoldersGiveTheEmptyRecord) {
  auto md = AnalyzeTIFFFile("/nonexistent/photo.ARW");
  EXPECT_EQ(md.Orientation, 1);
  const char* tmp = std::getenv("TMPDIR");
  md = AnalyzeTIFFFile(tmp ? tmp : "/tmp");
  EXPECT_TRUE(md.JpegCandidates.empty());
}

// exiftool names the embedded previews by file type; our offsets must be the ones it reports.
TEST(MetadataReader, PreviewOffsetsMatchExiftool) {
  SKIP_WITHOUT_TOOL("exiftool");
  // NEF-like: the full-size JPEG sits in a SubIFD (JpgFromRaw).
  TiffImage nef(Endian::Big, 120000);
  nef.Ifd(8, {nef.Long(tt::kImageWidth, 160), nef.Long(tt::kImageLength, 120),
              nef.Ascii(tt::kMake, "NIKON CORPORATION", 400),
              nef.Ascii(tt::kModel, "NIKON Z 6", 440), nef.Long(tt::kSubIFDs, 1000)});
  nef.Ifd(1000, {nef.Short(tt::kCompression, 6), nef.Long(tt::kJpegOffset, 20000),
                 nef.Long(tt::kJpegLength, 50000)});
  nef.Put(20000, FakeJpeg(50000));

  struct Case {
    std::string name;
    Bytes data;
    std::vector<std::pair<std::string, std::string>> tags;  // start tag, length tag
  };
  const Case cases[] = {
      {"cmp.ARW",
       MakeArw(Endian::Little, false),
       {{"PreviewImageStart", "PreviewImageLength"}, {"ThumbnailOffset", "ThumbnailLength"}}},
      {"cmp.NEF", nef.bytes, {{"JpgFromRawStart", "JpgFromRawLength"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = WriteTempFile(c.name, c.data);
    // -n gives plain numbers and -j a JSON array with one object for each file, hence the index 0
    // below.
    auto out = RunTool({"exiftool", "-j", "-n", "-a", "-PreviewImageStart", "-PreviewImageLength",
                        "-ThumbnailOffset", "-ThumbnailLength", "-JpgFromRawStart",
                        "-JpgFromRawLength", path});
    ASSERT_TRUE(out);
    auto json = base::ParseJson(*out);
    ASSERT_TRUE(json.has_value()) << *out;
    const auto& obj = (*json)[0];
    auto md = AnalyzeTIFFFile(path);
    for (const auto& [start, length] : c.tags) {
      ASSERT_TRUE(obj.contains(start)) << *out;
      auto off = obj[start].get<std::uint64_t>();
      auto len = obj[length].get<std::uint64_t>();
      bool found = false;
      // Offset and length have to match in the same candidate. The check runs one way: candidates
      // that match none of the listed tags do not fail it.
      for (const auto& cand : md.JpegCandidates) found |= cand.Offset == off && cand.Length == len;
      EXPECT_TRUE(found) << start << " " << off << " " << len;
    }
  }
}

}  // namespace
}  // namespace engine
