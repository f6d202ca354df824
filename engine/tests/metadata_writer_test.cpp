/*
 * Checks the bytes the EXIF, XMP and IPTC builders produce and how metadata segments are swapped
 * inside a JPEG. Most tests build a payload, skip its identifier and read it back: EXIF through
 * the TIFF parser, XMP as text searched for exact markup, IPTC through the resource and dataset
 * parsers. The target string handed to a builder decides which fields receive the tag, so the
 * tables pair a target with its expected fields. The segment tests splice payloads into a tiny
 * JFIF picture and compare whole files; the last one has exiftool read the result.
 */
#include "engine/metadata_writer.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/iptc_codec.h"
#include "engine/jpeg_segments.h"
#include "engine/tests/tiff_fixture.h"
#include "engine/tests/tool_runner.h"
#include "engine/xmp_edit.h"
#include "engine/xmp_tags.h"

namespace engine {
namespace {

using namespace engine::testing;
namespace tt = tiff_tag;

// Reads a built EXIF payload back through the reader.
ExtractedMetadata ReadExif(const Bytes& payload) {
  auto md = NewExtractedMetadata();
  EXPECT_TRUE(ByteView(payload).startsWith(0, kExifIdent));
  // Offsets inside the TIFF data count from the byte after the six-byte identifier, so the parser
  // must start there.
  parseTIFFBytes(ByteView(payload).tail(6), md);
  return md;
}

// Lists the tags of one little-endian directory in stored order. dirOffset counts from the TIFF
// header, not from the start of the payload. A two-byte count is followed by 12-byte entries that
// begin with their tag, so entry 2 of the directory at 8 starts at 8 + 2 + 24 = 34.
std::vector<std::uint16_t> DirectoryTags(const Bytes& payload, std::uint32_t dirOffset) {
  ByteView tiff(ByteView(payload).tail(6));
  std::vector<std::uint16_t> tags;
  auto n = tiff.u16(dirOffset, Endian::Little).value_or(0);
  for (std::uint16_t i = 0; i < n; ++i)
    tags.push_back(*tiff.u16(dirOffset + 2 + 12 * i, Endian::Little));
  return tags;
}

// Skips the identifier by its length without checking it. The text is copied because callers pass
// a temporary payload, which is gone by the time they search the result.
std::string XmpText(const Bytes& payload) {
  return std::string(AsText(ByteView(payload).tail(kXmpIdent.size())));
}

std::vector<IptcDataset> IptcOf(const Bytes& app13) {
  auto res = ParsePhotoshopResources(app13);
  EXPECT_TRUE(res.has_value());
  if (!res || res->empty()) return {};
  return ParseIptcDatasets((*res)[0].data).value_or(std::vector<IptcDataset>{});
}

TEST(ExifWriter, MinimalPayloadHoldsExactlyTheFixedEntries) {
  auto payload = BuildExifApp1Payload(nullptr, 2000, 1333, false, "", "", "", "");
  // TIFF directories are sorted by tag number, so this comparison pins the order as well as the
  // set.
  std::vector<std::uint16_t> ifd0 = {tt::kOrientation, tt::kSoftware, tt::kExifIFD};
  EXPECT_EQ(DirectoryTags(payload, 8), ifd0);
  auto md = ReadExif(payload);
  EXPECT_EQ(md.ExifWidth, 2000);
  EXPECT_EQ(md.ExifHeight, 1333);
  // The pointer to the EXIF directory is the third entry of the first one, and an entry's value
  // sits 8 bytes into it: 8 + 2 + 24 + 8 = 42.
  auto exifOffset = *ByteView(ByteView(payload).tail(6)).u32(8 + 2 + 12 * 2 + 8, Endian::Little);
  std::vector<std::uint16_t> exif = {tt::kColorSpace, tt::kPixelXDimension, tt::kPixelYDimension};
  EXPECT_EQ(DirectoryTags(payload, exifOffset), exif);
  // A width of 0 is raised to 1.
  EXPECT_EQ(ReadExif(BuildExifApp1Payload(nullptr, 0, 5, false, "", "", "", "")).ExifWidth, 1);
}

TEST(ExifWriter, TargetsPlaceTheTagText) {
  struct Case {
    std::string_view target;
    bool description, comment;
    std::string_view artist, copyright;
  };
  const Case cases[] = {
      {"", true, true, "Ann", "(C) Me"},
      {" EXIF_DESC ", true, true, "Ann", "(C) Me"},
      {"exif_comment", false, true, "Ann", "(C) Me"},
      {"exif_both", true, true, "Ann", "(C) Me"},
      {"exif_artist", false, false, "12 Rossi", "(C) Me"},
      {"exif_copyright", false, false, "Ann", "12 Rossi"},
      {"iptc_caption", false, false, "Ann", "(C) Me"},
      {"all", true, true, "Ann", "(C) Me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto md =
        ReadExif(BuildExifApp1Payload(nullptr, 10, 10, false, "Ann", "© Me", "12 Rossi", c.target));
    EXPECT_EQ(md.IFD0Strings.count(tt::kImageDescription), c.description ? 1u : 0u);
    EXPECT_EQ(md.ExifStrings.count(tt::kUserComment), c.comment ? 1u : 0u);
    if (c.comment) {
      EXPECT_EQ(md.ExifStrings[tt::kUserComment], "12 Rossi");
    }
    EXPECT_EQ(md.IFD0Strings[tt::kArtist], c.artist);
    EXPECT_EQ(md.IFD0Strings[tt::kCopyright], c.copyright);
  }
  // An eight-character tag as a comment: 8 header bytes plus 16 for the UTF-16 text.
  auto payload = BuildExifApp1Payload(nullptr, 10, 10, false, "", "", "Bib 1234", "exif_comment");
  auto bytes = AsText(payload);
  // The explicit length is needed because a plain literal would end at its first zero byte. The 13
  // bytes are the eight-byte header, then 0 B 0 i 0: the high byte comes first, although the
  // directories around this text are little-endian.
  EXPECT_NE(bytes.find(std::string_view("UNICODE\0\0B\0i\0b", 13)), std::string_view::npos);
}

TEST(ExifWriter, PreservesSourceCameraValues) {
  auto src = NewExtractedMetadata();
  src.IFD0Strings = {{tt::kMake, "SONY"},
                     {tt::kModel, "ILCE-7M4"},
                     {tt::kImageDescription, " Città "},
                     {tt::kArtist, "Jürgen"},
                     {tt::kDateTime, "2026:01:02 03:04:05"}};
  src.ExifStrings = {{tt::kLensModel, "FE 50mm"}, {tt::kUserComment, "old comment"}};
  src.ExifShorts = {{tt::kISO, 800}};
  src.ExifURationals = {{tt::kExposureTime, {1, 500}}};
  src.ExifSRationals = {{tt::kExposureBias, {-1, 3}}};
  auto md = ReadExif(BuildExifApp1Payload(&src, 100, 50, true, "", "", "", "exif_desc", 6));
  EXPECT_EQ(md.Orientation, 6);
  EXPECT_EQ(md.IFD0Strings[tt::kModel], "ILCE-7M4");
  EXPECT_EQ(md.IFD0Strings[tt::kImageDescription], "Città");  // kept as it was
  EXPECT_EQ(md.IFD0Strings[tt::kArtist], "Jurgen");           // ASCII that still reads
  EXPECT_EQ(md.ExifStrings[tt::kLensModel], "FE 50mm");
  // The source's user comment is not carried over, even though the tag is empty and the old
  // description is kept.
  EXPECT_EQ(md.ExifStrings.count(tt::kUserComment), 0u);
  EXPECT_EQ(md.ExifShorts[tt::kISO], 800);
  EXPECT_EQ(md.ExifURationals[tt::kExposureTime], (RationalU{1, 500}));
  EXPECT_EQ(md.ExifSRationals[tt::kExposureBias], (RationalS{-1, 3}));
  // With a tag text the old description does not travel.
  md = ReadExif(BuildExifApp1Payload(&src, 100, 50, true, "", "", "7", "iptc_caption"));
  EXPECT_EQ(md.IFD0Strings.count(tt::kImageDescription), 0u);
}

TEST(XmpWriter, TargetsAndEscaping) {
  auto x = XmpText(BuildXmpApp1Payload(nullptr, false, "", "", "Bib 1234", "exif_comment"));
  EXPECT_NE(x.find("<korvane:Tag>Bib 1234</korvane:Tag>"), std::string::npos);
  EXPECT_EQ(x.find("dc:description>"), std::string::npos);
  x = XmpText(BuildXmpApp1Payload(nullptr, false, "", "", "R<&>", "exif_desc"));
  EXPECT_NE(x.find("<rdf:li xml:lang=\"x-default\">R&lt;&amp;&gt;</rdf:li>"), std::string::npos);
  // Unlike the EXIF builder, which puts the tag into the artist field for this target, the XMP
  // builder leaves the given author as creator.
  x = XmpText(BuildXmpApp1Payload(nullptr, false, "Ann", "", "7", "exif_artist"));
  EXPECT_NE(x.find("<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"),
            std::string::npos);
  x = XmpText(BuildXmpApp1Payload(nullptr, false, "", "", "7", "all"));
  for (auto want : {"<dc:subject><rdf:Bag><rdf:li>7</rdf:li></rdf:Bag></dc:subject>", "<dc:title>",
                    "<dc:description>", "<photoshop:Headline>7</photoshop:Headline>"}) {
    EXPECT_NE(x.find(want), std::string::npos) << want;
  }
}

// Whatever a tag holds, the packets stay well-formed XML: characters XML forbids are dropped,
// invalid UTF-8 is replaced.
TEST(XmpWriter, TagsWithCharactersXmlForbidsStayWellFormed) {
  struct Case {
    std::string_view tag, stored;
  };
  // stored is the text as it stands in the packet, already escaped. The byte E0 would open a
  // three-byte character, but a space follows, so it becomes a single U+FFFD, written EF BF BD.
  const Case cases[] = {
      {"7\x01 Rossi\x0B", "7 Rossi"},
      {"Rossi\tBianchi", "Rossi\tBianchi"},
      {"Citt\xE0 & co", "Citt\xEF\xBF\xBD &amp; co"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto x = XmpText(BuildXmpApp1Payload(nullptr, false, "Ann\x02", "", c.tag, "all"));
    EXPECT_TRUE(IsWellFormedXmp(x)) << x;
    EXPECT_NE(x.find("<korvane:Tag>" + std::string(c.stored) + "</korvane:Tag>"), std::string::npos)
        << x;
    EXPECT_TRUE(IsWellFormedXmp(MinimalSidecarXmp(c.tag)));
    auto sidecar = UpdateSidecarXmpText(MinimalSidecarXmp("old"), c.tag);
    ASSERT_TRUE(sidecar.ok());
    EXPECT_TRUE(IsWellFormedXmp(*sidecar)) << *sidecar;
  }
}

TEST(XmpWriter, PreservedDescriptionStandsInForAnEmptyTag) {
  auto src = NewExtractedMetadata();
  std::string packet =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/" )"
      R"(xmp:Rating="4" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"><dc:description><rdf:Alt>)"
      R"(<rdf:li xml:lang="x-default">Arrivo &amp; podio</rdf:li></rdf:Alt></dc:description>)"
      R"(<dc:subject><rdf:Bag><rdf:li>gara</rdf:li></rdf:Bag></dc:subject><photoshop:City>Bormio</photoshop:City>)"
      R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";
  src.XmpXML = Bytes(packet.begin(), packet.end());
  auto parsed = parseSourceXmp(packet);
  EXPECT_EQ(parsed.descriptions, std::vector<std::string>{"Arrivo & podio"});
  EXPECT_EQ(parsed.rating, "4");
  EXPECT_EQ(parsed.city, "Bormio");
  // With an empty tag and preservation on, the old description fills both dc:description and
  // korvane:Tag. The parser decodes the escaped ampersand and the writer escapes it again. The
  // rating, an attribute in the source, comes back as an element.
  auto x = XmpText(BuildXmpApp1Payload(&src, true, "", "", "", ""));
  EXPECT_NE(x.find("x-default\">Arrivo &amp; podio</rdf:li></rdf:Alt></dc:description>"),
            std::string::npos);
  EXPECT_NE(x.find("<korvane:Tag>Arrivo &amp; podio</korvane:Tag>"), std::string::npos);
  EXPECT_NE(x.find("<xmp:Rating>4</xmp:Rating>"), std::string::npos);
  EXPECT_NE(x.find("<rdf:li>gara</rdf:li>"), std::string::npos);
  EXPECT_NE(x.find("<photoshop:City>Bormio</photoshop:City>"), std::string::npos);
}

// A copy of a photo without a tag reads no tag: the keywords, headline or title carried over
// from the source are not read as one (the empty korvane:Tag says so), and a source cleared by
// us lends none of its fields, its description included.
TEST(XmpWriter, ACopyWithoutATagCarriesTheClearsMark) {
  struct Case {
    const char* name;
    std::string properties;  // the source's
    bool marked;             // whether the copy must carry the mark
  };
  // The two cleared sources spell the empty mark in the long and the short XML form.
  const Case cases[] = {
      {"keywords", "<dc:subject><rdf:Bag><rdf:li>999</rdf:li></rdf:Bag></dc:subject>", true},
      {"cleared",
       "<dc:subject><rdf:Bag><rdf:li>999</rdf:li></rdf:Bag></dc:subject>"
       "<korvane:Tag></korvane:Tag>",
       true},
      {"cleared_with_description",
       "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">OLD</rdf:li></rdf:Alt>"
       "</dc:description><korvane:Tag/>",
       true},
      {"headline", "<photoshop:Headline>Traguardo</photoshop:Headline>", true},
      {"nothing", "<photoshop:City>Bormio</photoshop:City>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = NewExtractedMetadata();
    const std::string packet =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" )"
        R"(xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/" xmlns:korvane="urn:k">)" +
        c.properties + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    src.XmpXML = Bytes(packet.begin(), packet.end());
    const auto x = XmpText(BuildXmpApp1Payload(&src, true, "", "", "", "exif_desc"));
    EXPECT_EQ(extractAnyTagFromXmpText(x), "") << x;
    // An empty answer above fits both an empty mark and no mark at all; this tells the two apart.
    EXPECT_EQ(HasKorvaneTag(x), c.marked) << x;
    EXPECT_TRUE(IsWellFormedXmp(x)) << x;
    if (std::string(c.name) == "keywords") {
      EXPECT_NE(x.find("<rdf:li>999</rdf:li>"), std::string::npos) << "the keywords travel";
    }
    // A tag given to the copy is read before the keywords.
    const auto tagged = XmpText(BuildXmpApp1Payload(&src, true, "", "", "5", "exif_desc"));
    EXPECT_EQ(extractAnyTagFromXmpText(tagged), "5") << tagged;
  }
}

// A copy of a tagged photo already holds the tag among its keywords: it is written once.
TEST(XmpWriter, TheTagIsAKeywordOnce) {
  struct Case {
    std::string_view target;
    std::string keywords;  // the source's dc:subject items
    int want;              // how many items hold the tag
  };
  // iptc_keywords and all add the tag to the keywords unless it is already there. exif_desc adds
  // nothing, so its count is what the source brought: 1 when the tag was among the keywords, else
  // 0.
  const Case cases[] = {
      {"iptc_keywords", "<rdf:li>gara</rdf:li>", 1},
      {"iptc_keywords", "<rdf:li>gara</rdf:li><rdf:li>7 Rossi</rdf:li>", 1},
      {"all", "<rdf:li>7 Rossi</rdf:li>", 1},
      {"exif_desc", "<rdf:li>7 Rossi</rdf:li>", 1},
      {"exif_desc", "<rdf:li>gara</rdf:li>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.keywords);
    auto src = NewExtractedMetadata();
    const std::string packet =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:subject><rdf:Bag>)" +
        c.keywords + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
    src.XmpXML = Bytes(packet.begin(), packet.end());
    const auto x = XmpText(BuildXmpApp1Payload(&src, true, "", "", "7 Rossi", c.target));
    int n = 0;
    // Only bare list items count. The description can also hold the tag in a list item, but that
    // one carries a language attribute and does not match the searched text.
    for (size_t at = x.find("<rdf:li>7 Rossi</rdf:li>"); at != std::string::npos;
         at = x.find("<rdf:li>7 Rossi</rdf:li>", at + 1)) {
      ++n;
    }
    EXPECT_EQ(n, c.want) << x;
    if (c.keywords.find("gara") != std::string::npos) {
      EXPECT_NE(x.find("<rdf:li>gara</rdf:li>"), std::string::npos) << "other keywords stay";
    }
  }
}

TEST(IptcWriter, BlocksByTarget) {
  using DS = IptcDataset;
  // Dataset 1:90 with ESC % G declares the text as UTF-8, and it is expected ahead of the record 2
  // fields.
  const DS charset{1, 90, "\x1B%G"};
  struct Case {
    std::string_view target, author, copyright;
    std::vector<DS> want;
  };
  const Case cases[] = {
      {"iptc_byline", "Ann", "", {charset, {2, 80, "7 Rossi"}}},
      {"exif_desc", "", "(c) X", {charset, {2, 116, "(c) X"}}},
      {"iptc_keywords", "Ann", "", {charset, {2, 80, "Ann"}, {2, 25, "7 Rossi"}}},
      {"all",
       "",
       "",
       {charset, {2, 120, "7 Rossi"}, {2, 25, "7 Rossi"}, {2, 105, "7 Rossi"}, {2, 5, "7 Rossi"}}},
      {"iptc_special", "", "", {charset, {2, 40, "7 Rossi"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(IptcOf(BuildIptcApp13Payload({}, "7 Rossi", c.target, c.author, c.copyright)),
              c.want);
  }
  Bytes existing = {1, 2, 3};
  EXPECT_EQ(BuildIptcApp13Payload(existing, "7", "exif_desc", "", ""), existing);
}

TEST(IptcWriter, LongValuesAreCutAtACharacterBoundary) {
  std::string ascii(2500, 'a');
  auto ds = IptcOf(BuildIptcApp13Payload({}, ascii, "iptc_caption", "", ""));
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[1].value.size(), 2000u);
  std::string accents;
  for (int i = 0; i < 1200; ++i) accents += "è";  // two bytes each
  accents = "x" + accents;                        // byte 2000 is the first half of a character
  ds = IptcOf(BuildIptcApp13Payload({}, accents, "iptc_caption", "", ""));
  // One x plus 999 two-byte characters makes 1 + 1998 = 1999. Cutting at 2000 would keep half of
  // the next character and leave invalid UTF-8.
  EXPECT_EQ(ds[1].value.size(), 1999u);
  EXPECT_TRUE(base::Json(ds[1].value).dump().size() > 0);
  // EXIF and XMP keep the whole text.
  auto md = ReadExif(BuildExifApp1Payload(nullptr, 1, 1, false, "", "", ascii, ""));
  EXPECT_EQ(md.IFD0Strings[tt::kImageDescription].size(), 2500u);
}

TEST(IptcCaption, ReadsCaptionElseKeywords) {
  // Builds a block in which an unrelated resource precedes the IPTC one, so the reader has to find
  // it by its id and not by its position.
  auto block = [](std::vector<std::pair<std::uint8_t, std::string>> sets) {
    Bytes data;
    for (auto& [n, v] : sets) AppendIptcDataset(data, 2, n, v);
    return EncodePhotoshopResources({{0x03ED, {}, Bytes(10, 1)}, {kIptcResourceId, {}, data}});
  };
  // Without a caption the keywords are joined in stored order, even when a headline lies between
  // them. With neither, the title is preferred to the credit.
  EXPECT_EQ(ExtractIptcCaptionFromBytes(block({{25, "a"}, {105, "head"}, {25, "b"}})), "a · b");
  EXPECT_EQ(ExtractIptcCaptionFromBytes(block({{25, "a"}, {120, " cap "}})), "cap");
  EXPECT_EQ(ExtractIptcCaptionFromBytes(block({{5, "title"}, {110, "credit"}})), "title");
  EXPECT_EQ(ExtractIptcCaptionFromBytes(block({{110, "credit"}})), "credit");
  // Losing two bytes cuts into the last resource. The reader then gives nothing at all, not even
  // the intact keyword.
  auto damaged = block({{25, "a"}, {120, "cap"}});
  damaged.resize(damaged.size() - 2);
  EXPECT_EQ(ExtractIptcCaptionFromBytes(damaged), "");
  EXPECT_EQ(ExtractIptcCaptionFromBytes(Bytes(17, 0)), "");
}

TEST(SegmentReplacement, NewSegmentsGoAfterApp0AndOldOnesLeave) {
  auto oldExif = Segment(kMarkerApp1, Cat({AsBytes(kExifIdent), AsBytes("old-exif-data")}));
  auto icc = Segment(0xE2, "ICC_PROFILE\0fake");
  // SOI takes 2 bytes and APP0 18, hence the range 2 to 20. The iterators come from separate
  // calls, which works only while TinyJfif returns a reference to one lasting object.
  auto app0 = Bytes(TinyJfif().begin() + 2, TinyJfif().begin() + 20);  // the JFIF APP0
  Bytes body(TinyJfif().begin() + 20, TinyJfif().end());
  Bytes jpeg =
      Cat({Bytes{0xFF, 0xD8}, app0, oldExif, icc, Segment(kMarkerApp13, "Photoshop 3.0"), body});
  auto exif = BuildExifApp1Payload(nullptr, 16, 16, false, "", "", "7", "");
  auto xmp = BuildXmpApp1Payload(nullptr, false, "", "", "7", "");
  // The IPTC payload is empty, which means remove and not keep: the old APP13 is absent from the
  // expected file. The ICC profile stays but ends up behind the new segments.
  auto out = ReplaceJpegMetadataSegments(jpeg, exif, xmp, {});
  Bytes want = Cat(
      {Bytes{0xFF, 0xD8}, app0, Segment(kMarkerApp1, exif), Segment(kMarkerApp1, xmp), icc, body});
  EXPECT_EQ(out, want);
  // Three empty payloads strip the metadata and nothing else.
  EXPECT_EQ(ReplaceJpegMetadataSegments(jpeg, {}, {}, {}),
            Cat({Bytes{0xFF, 0xD8}, app0, icc, body}));
  Bytes notJpeg = {1, 2, 3, 4, 5};
  EXPECT_EQ(ReplaceJpegMetadataSegments(notJpeg, exif, {}, {}), notJpeg);
}

// Some cameras (Nikon bodies with GPS) place their XMP after the frame header: it is replaced
// there too, so the file never ends up with two packets.
TEST(SegmentReplacement, MetadataAfterTheFrameHeaderIsReplacedToo) {
  const Bytes& base = TinyJfif();
  // The cut at 102 below is a fixed number, so the layout is checked first: a fixture with another
  // frame header stops the test here instead of being split inside a segment.
  ASSERT_EQ(base[89], 0xFF);
  ASSERT_EQ(base[90], 0xC0);  // SOF0 from 89 to 102, then DHT
  Bytes head(base.begin(), base.begin() + 102), tail(base.begin() + 102, base.end());
  auto oldXmp = Segment(kMarkerApp1, Cat({AsBytes(kXmpIdent), AsBytes("<x:xmpmeta/>")}));
  Bytes jpeg = Cat({head, oldXmp, Segment(kMarkerApp13, "Photoshop 3.0"), tail});
  auto xmp = BuildXmpApp1Payload(nullptr, false, "", "", "7", "");
  Bytes app0(base.begin() + 2, base.begin() + 20);
  // The new packet goes behind APP0 and not to the old one's place after the frame header; the
  // late APP13 leaves as well.
  EXPECT_EQ(ReplaceJpegMetadataSegments(jpeg, {}, xmp, {}),
            Cat({Bytes{0xFF, 0xD8}, app0, Segment(kMarkerApp1, xmp),
                 Bytes(base.begin() + 20, base.end())}));
  EXPECT_EQ(ReplaceJpegMetadataSegments(jpeg, {}, {}, {}), base);
}

TEST(SegmentReplacement, ExiftoolReadsTheWrittenFields) {
  SKIP_WITHOUT_TOOL("exiftool");
  auto exif = BuildExifApp1Payload(nullptr, 16, 16, false, "Ann", "(c) X", "12 Città & co", "all");
  auto xmp = BuildXmpApp1Payload(nullptr, false, "Ann", "(c) X", "12 Città & co", "all");
  auto iptcBlock = BuildIptcApp13Payload({}, "12 Città & co", "all", "Ann", "(c) X");
  auto path =
      WriteTempFile("export.jpg", ReplaceJpegMetadataSegments(TinyJfif(), exif, xmp, iptcBlock));
  int code = -1;
  // -j prints an array with one object per file. -G1 puts the group into each key, so fields of
  // the same name from different blocks stay apart.
  auto out = RunTool({"exiftool", "-j", "-a", "-G1", "-charset", "iptc=UTF8", path}, &code);
  ASSERT_TRUE(out);
  auto json = base::ParseJson(*out);
  ASSERT_TRUE(json.has_value()) << *out;
  const auto& o = (*json)[0];
  EXPECT_FALSE(o.contains("ExifTool:Warning")) << *out;
  EXPECT_EQ(o["IFD0:ImageDescription"], "12 Città & co");
  EXPECT_EQ(o["ExifIFD:UserComment"], "12 Città & co");
  EXPECT_EQ(o["XMP-dc:Description"], "12 Città & co");
  // A list with one item is printed as a plain string, so a tag written twice would turn into an
  // array and fail here.
  EXPECT_EQ(o["XMP-dc:Subject"], "12 Città & co");
  EXPECT_EQ(o["XMP-photoshop:Headline"], "12 Città & co");
  EXPECT_EQ(o["IPTC:Caption-Abstract"], "12 Città & co");
  EXPECT_EQ(o["IPTC:Keywords"], "12 Città & co");
  EXPECT_EQ(o["IPTC:By-line"], "Ann");
  EXPECT_EQ(o["IFD0:Artist"], "Ann");
  EXPECT_EQ(o["IFD0:Software"], std::string(kCreatorSoftware));
}

}  // namespace
}  // namespace engine
