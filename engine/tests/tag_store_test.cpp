#include "engine/tag_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/exif_text.h"
#include "engine/files.h"
#include "engine/iptc_codec.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_writer.h"
#include "engine/tests/tiff_fixture.h"
#include "engine/tests/tool_runner.h"
#include "engine/xmp_edit.h"
#include "engine/xmp_tags.h"

namespace engine {
namespace {

using namespace engine::testing;

std::string ReadText(const std::string& path) {
  auto b = ReadFileBytes(path);
  return std::string(AsText(b));
}

void WriteText(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string TempDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// exiftool -a -G1 -j of one file, as a JSON object.
base::Json Exiftool(const std::string& path) {
  auto out = RunTool({"exiftool", "-a", "-G1", "-j", "-charset", "iptc=UTF8", path});
  if (!out) return base::Json::object();
  auto json = base::ParseJson(*out);
  if (!json || !json->is_array() || json->empty()) return base::Json::object();
  return (*json)[0];
}

// The fields exiftool lists, without the file system's and exiftool's own.
std::map<std::string, std::string> MetadataFields(const base::Json& obj) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : obj.items()) {
    if (key.starts_with("System:") || key.starts_with("ExifTool:") || key == "SourceFile" ||
        key.starts_with("File:") || key.starts_with("Composite:"))
      continue;
    out[key] = value.dump();
  }
  return out;
}

const std::string kTag = "12 Rossi & Città";

struct TargetCase {
  std::string_view target;
  std::vector<std::string> fields;  // exiftool fields that must hold the tag
};

const std::vector<TargetCase>& TargetCases() {
  static const std::vector<TargetCase> kCases = {
      {"exif_desc",
       {"IFD0:ImageDescription", "ExifIFD:UserComment", "XMP-dc:Description", "XMP-korvane:Tag"}},
      {"exif_comment", {"ExifIFD:UserComment", "XMP-korvane:Tag"}},
      {"exif_both",
       {"IFD0:ImageDescription", "ExifIFD:UserComment", "XMP-dc:Description", "XMP-korvane:Tag"}},
      {"exif_artist", {"IFD0:Artist", "XMP-korvane:Tag"}},
      {"exif_copyright", {"IFD0:Copyright", "XMP-korvane:Tag"}},
      {"iptc_caption", {"XMP-dc:Description", "IPTC:Caption-Abstract", "XMP-korvane:Tag"}},
      {"iptc_keywords", {"XMP-dc:Subject", "IPTC:Keywords", "XMP-korvane:Tag"}},
      {"iptc_headline", {"XMP-photoshop:Headline", "IPTC:Headline", "XMP-korvane:Tag"}},
      {"iptc_title", {"XMP-dc:Title", "IPTC:ObjectName", "XMP-korvane:Tag"}},
      {"iptc_special", {"IPTC:SpecialInstructions", "XMP-korvane:Tag"}},
      {"iptc_category", {"IPTC:Category", "XMP-korvane:Tag"}},
      {"iptc_credit", {"IPTC:Credit", "XMP-korvane:Tag"}},
      {"iptc_source", {"IPTC:Source", "XMP-korvane:Tag"}},
      {"iptc_byline", {"IPTC:By-line", "XMP-korvane:Tag"}},
      {"iptc_all",
       {"XMP-dc:Description", "XMP-dc:Subject", "XMP-dc:Title", "XMP-photoshop:Headline",
        "IPTC:Caption-Abstract", "IPTC:Keywords", "IPTC:Headline", "IPTC:ObjectName",
        "XMP-korvane:Tag"}},
      {"all",
       {"IFD0:ImageDescription", "ExifIFD:UserComment", "XMP-dc:Description", "XMP-dc:Subject",
        "XMP-dc:Title", "XMP-photoshop:Headline", "IPTC:Caption-Abstract", "IPTC:Keywords",
        "IPTC:Headline", "IPTC:ObjectName", "XMP-korvane:Tag"}},
  };
  return kCases;
}

// Every field that any target may write, with the camera's boilerplate description.
const std::set<std::string> kTagFields = {"IFD0:ImageDescription", "ExifIFD:UserComment",
                                          "IFD0:Artist",           "IFD0:Copyright",
                                          "XMP-dc:Description",    "XMP-dc:Subject",
                                          "XMP-dc:Title",          "XMP-photoshop:Headline",
                                          "XMP-korvane:Tag",       "IPTC:Caption-Abstract",
                                          "IPTC:Keywords",         "IPTC:Headline",
                                          "IPTC:ObjectName",       "IPTC:SpecialInstructions",
                                          "IPTC:Category",         "IPTC:Credit",
                                          "IPTC:Source",           "IPTC:By-line",
                                          "IPTC:CodedCharacterSet"};

// EXIF Artist and Copyright are ASCII fields: they hold the reduced text.
bool HoldsTag(const base::Json& v) {
  const std::string ascii = toASCIISafe(kTag);
  if (v.is_array()) {
    for (const auto& item : v) {
      if (item == kTag) return true;
    }
    return false;
  }
  return v == kTag || v == ascii;
}

TEST(TagStore, CameraFixtureIsCleanForExiftool) {
  SKIP_WITHOUT_TOOL("exiftool");
  auto path = WriteTempFile("fixture.jpg", CameraLikeJpeg());
  auto o = Exiftool(path);
  EXPECT_FALSE(o.contains("ExifTool:Warning")) << o.dump();
  EXPECT_TRUE(o.contains("GPS:GPSLatitude")) << o.dump();
  EXPECT_TRUE(o.contains("IFD1:ThumbnailOffset")) << o.dump();
  EXPECT_TRUE(o.contains("XMP-xmp:Rating")) << o.dump();
  EXPECT_TRUE(o.contains("IPTC:City")) << o.dump();
}

// For every target: the tag lands in exactly the target's fields, the image data is untouched,
// the new segments sit after APP0, and clearing again leaves every other field as it was.
TEST(TagStore, EveryTargetWritesItsFieldsAndClearingKeepsTheRest) {
  SKIP_WITHOUT_TOOL("exiftool");
  const bool haveJpegtran = HaveTool("jpegtran");
  const bool haveExiv2 = HaveTool("exiv2");
  const std::string dir = TempDir("targets");
  for (const auto& c : TargetCases()) {
    SCOPED_TRACE(c.target);
    const std::string path = dir + "/IMG_" + std::string(c.target) + ".jpg";
    WriteTempFile("targets/IMG_" + std::string(c.target) + ".jpg", CameraLikeJpeg());
    auto before = Exiftool(path);
    std::optional<std::string> scanBefore;
    if (haveJpegtran) scanBefore = RunTool({"jpegtran", "-copy", "none", path});

    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, kTag, c.target, "", "").ok());
    auto tagged = Exiftool(path);
    EXPECT_FALSE(tagged.contains("ExifTool:Warning")) << tagged.dump();
    for (const auto& field : kTagFields) {
      bool want = std::find(c.fields.begin(), c.fields.end(), field) != c.fields.end();
      bool has = tagged.contains(field) && HoldsTag(tagged[field]);
      EXPECT_EQ(has, want) << field << " " << tagged.dump();
    }
    EXPECT_EQ(ReadExistingTag(path), kTag);
    if (haveJpegtran) {
      EXPECT_EQ(RunTool({"jpegtran", "-copy", "none", path}), scanBefore) << "image data changed";
    }
    if (haveExiv2) {
      auto layout = RunTool({"exiv2", "-pS", path});
      ASSERT_TRUE(layout);
      auto app0 = layout->find("APP0"), exif = layout->find("Exif"),
           xmp = layout->find("http://ns.adobe.com/xap"), app13 = layout->find("APP13"),
           dqt = layout->find("DQT");
      EXPECT_TRUE(app0 < exif && exif < xmp && xmp < app13 && app13 < dqt) << *layout;
    }

    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "", c.target, "", "").ok());
    auto cleared = Exiftool(path);
    auto want = MetadataFields(before);
    auto got = MetadataFields(cleared);
    for (const auto& f : kTagFields) want.erase(f), got.erase(f);
    EXPECT_EQ(got, want);
    for (const auto& field : kTagFields) {
      EXPECT_FALSE(cleared.contains(field) && HoldsTag(cleared[field])) << field;
    }
  }
}

// Retagging a photo with another competitor (possibly under another target) leaves the previous
// competitor in no field, and a description that was never our tag stays.
TEST(TagStore, RetaggingLeavesNoTraceOfThePreviousTag) {
  SKIP_WITHOUT_TOOL("exiftool");
  const std::string oldTag = "12 Rossi", newTag = "13 Bianchi";
  struct Case {
    std::string_view first, second;
  };
  const Case cases[] = {
      {"exif_desc", "exif_desc"},     {"exif_desc", "exif_comment"},  {"exif_desc", "iptc_caption"},
      {"all", "exif_desc"},           {"all", "iptc_keywords"},       {"iptc_keywords", "all"},
      {"iptc_all", "exif_artist"},    {"exif_artist", "iptc_byline"}, {"iptc_title", "exif_desc"},
      {"iptc_headline", "exif_both"}, {"exif_both", "iptc_special"},
  };
  const std::string dir = TempDir("retag");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " -> " + std::string(c.second));
    const std::string name =
        "retag/R_" + std::string(c.first) + "_" + std::string(c.second) + ".jpg";
    const std::string path = WriteTempFile(name, CameraLikeJpeg());
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, oldTag, c.first, "", "").ok());
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, newTag, c.second, "", "").ok());
    auto o = Exiftool(path);
    EXPECT_FALSE(o.contains("ExifTool:Warning")) << o.dump();
    for (const auto& [key, value] : o.items()) {
      if (key == "SourceFile" || key.starts_with("System:") || key.starts_with("File:")) continue;
      EXPECT_EQ(value.dump().find("Rossi"), std::string::npos) << key << " " << o.dump();
    }
    EXPECT_EQ(ReadExistingTag(path), newTag);
    const auto& keywords = o["IPTC:Keywords"];  // the photographer's keyword stays
    EXPECT_TRUE(keywords == "gara" || (keywords.is_array() && keywords[0] == "gara")) << o.dump();
  }
  // A description the photographer wrote is not a tag of ours: tagging elsewhere keeps it.
  Bytes jpeg = CameraLikeJpeg();
  auto withDesc = RetagJpegBytes(jpeg, "Arrivo in vetta", "iptc_caption", "", "");
  ASSERT_TRUE(withDesc.ok());
  auto xmpOnly = [](std::span<const std::uint8_t> bytes) {
    auto md = ExtractSourceMetadataFromBytes(bytes);
    return std::string(AsText(md.XmpXML));
  };
  std::string packet = xmpOnly(*withDesc);
  auto at = packet.find("<korvane:Tag>");
  ASSERT_NE(at, std::string::npos);
  packet.erase(at, packet.find("</korvane:Tag>") + 14 - at);
  auto segs =
      ReplaceJpegMetadataSegments(*withDesc, {}, Cat({AsBytes(kXmpIdent), AsBytes(packet)}), {});
  auto tagged = RetagJpegBytes(segs, newTag, "exif_comment", "", "");
  ASSERT_TRUE(tagged.ok());
  EXPECT_NE(xmpOnly(*tagged).find("Arrivo in vetta"), std::string::npos) << xmpOnly(*tagged);
}

TEST(TagStore, TaggingKeepsOrientationAndFieldsItDoesNotSet) {
  const std::string path = WriteTempFile("portrait.jpg", CameraLikeJpeg(6));
  ASSERT_TRUE(UpdateJpegDescriptionInPlaceWithMeta(path, "7 Bianchi", "", "Ann", "").ok());
  auto md = AnalyzeTIFFFile(path);
  EXPECT_EQ(md.Orientation, 6);
  EXPECT_EQ(md.IFD0Strings[tiff_tag::kArtist], "Ann");
  EXPECT_EQ(md.IFD0Strings[tiff_tag::kModel], "ILCE-7M4");
  EXPECT_EQ(md.ExifStrings[tiff_tag::kLensModel], "FE 24-70mm F2.8 GM II");
  ASSERT_EQ(md.JpegCandidates.size(), 0u);  // the thumbnail is under 4 KiB
  std::string xmp(AsText(md.XmpXML));
  EXPECT_NE(xmp.find("<photoshop:City>Bormio</photoshop:City>"), std::string::npos);
  EXPECT_NE(xmp.find("xmp:Rating=\"3\""), std::string::npos);
  EXPECT_NE(xmp.find("<rdf:li>Ann</rdf:li>"), std::string::npos);
  EXPECT_TRUE(IsWellFormedXmp(xmp));
  // Tagging again with a text no longer than the old one reuses its place.
  auto size1 = ReadFileBytes(path).size();
  ASSERT_TRUE(UpdateJpegDescriptionInPlaceWithMeta(path, "8 Verdi", "", "Ann", "").ok());
  EXPECT_LE(ReadFileBytes(path).size(), size1);
  EXPECT_EQ(ReadEmbeddedJpegTag(path), "8 Verdi");
}

// A big-endian EXIF (as several makers write it): the edited entries read back in the file's
// byte order and the rest (GPS, thumbnail, the EXIF directory's values) stays as it was.
TEST(TagStore, BigEndianExifIsEditedInItsOwnByteOrder) {
  SKIP_WITHOUT_TOOL("exiftool");
  TiffImage t(Endian::Big, 1400);
  t.Ifd(8,
        {t.Ascii(270, "NIKON CORPORATION", 400), t.Ascii(271, "NIKON", 440),
         t.Ascii(272, "NIKON Z 6", 450), t.Short(274, 8), t.Long(34665, 600), t.Long(34853, 1100)},
        1300);
  t.Ifd(600, {t.Rational(33434, 1, 250, 900), t.Short(34855, 1600),
              t.Ascii(36867, "2026:05:01 10:11:12", 920), t.Long(40962, 16), t.Long(40963, 16),
              t.Ascii(42036, "NIKKOR Z 24-70mm f/4 S", 1040)});
  t.Ifd(1100, {TiffEntry{0, 1, 4, {2, 3, 0, 0}}, t.Ascii(1, "N", 0), t.At(2, 5, 3, 1200)});
  for (std::uint32_t i = 0; i < 3; ++i) t.PutU32(1200 + 8 * i, 45 - i), t.PutU32(1204 + 8 * i, 1);
  t.Ifd(1300, {t.Short(259, 6), t.Long(513, 1400),
               t.Long(514, static_cast<std::uint32_t>(TinyJfif().size()))});
  t.Put(1400, TinyJfif());
  const Bytes jpeg = JpegWith({Segment(kMarkerApp1, Cat({AsBytes(kExifIdent), t.bytes}))});
  const std::string path = WriteTempFile("bigendian.jpg", jpeg);
  const auto before = Exiftool(path);
  ASSERT_FALSE(before.contains("ExifTool:Warning")) << before.dump();

  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "21 Neri", "all", "Ann", "(c) Ann").ok());
  auto o = Exiftool(path);
  EXPECT_FALSE(o.contains("ExifTool:Warning")) << o.dump();
  EXPECT_EQ(o["IFD0:ImageDescription"], "21 Neri") << o.dump();
  EXPECT_EQ(o["ExifIFD:UserComment"], "21 Neri") << o.dump();
  EXPECT_EQ(o["IFD0:Artist"], "Ann") << o.dump();
  EXPECT_EQ(o["IFD0:Copyright"], "(c) Ann") << o.dump();
  EXPECT_EQ(o["IFD0:Orientation"], "Rotate 270 CW") << o.dump();
  for (const char* kept :
       {"IFD0:Model", "ExifIFD:ExposureTime", "ExifIFD:ISO", "ExifIFD:DateTimeOriginal",
        "ExifIFD:LensModel", "GPS:GPSLatitude", "IFD1:ThumbnailLength", "IFD1:Compression"}) {
    EXPECT_EQ(o[kept], before[kept]) << kept;
  }
  auto thumb = RunTool({"exiftool", "-b", "-ThumbnailImage", path});
  ASSERT_TRUE(thumb);
  EXPECT_EQ(*thumb, std::string(AsText(TinyJfif())));
  if (HaveTool("exiv2")) {
    int code = -1;
    auto out = RunTool({"exiv2", "-pa", "-K", "Exif.Image.ImageDescription", path}, &code);
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("21 Neri"), std::string::npos) << *out;
  }

  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "", "all", "Ann", "(c) Ann").ok());
  o = Exiftool(path);
  EXPECT_FALSE(o.contains("ExifTool:Warning")) << o.dump();
  EXPECT_FALSE(o.contains("IFD0:ImageDescription")) << o.dump();
  EXPECT_FALSE(o.contains("ExifIFD:UserComment")) << o.dump();
  EXPECT_EQ(o["ExifIFD:LensModel"], before["ExifIFD:LensModel"]);
  EXPECT_EQ(ReadExistingTag(path), "");
}

// A replaced value whose bytes something else also uses (a shared string, a directory) is left
// in place: zeroing or reusing it would change that other field.
TEST(TagStore, SharedValueBytesAreNeverZeroedOrReused) {
  struct Case {
    std::string_view name;
    std::uint32_t descriptionAt;  // where ImageDescription's 18 bytes sit
    std::string_view tag;         // empty: cleared
  };
  const Case cases[] = {
      {"shared with Make", 400, "12 Rossi"},
      {"inside the EXIF directory", 602, "12 Rossi"},
      {"shared with the lens model, cleared", 700, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffImage t(Endian::Little, 800);
    t.Ifd(8, {t.At(270, 2, 18, c.descriptionAt), t.Ascii(271, "SHARED MAKER NAME", 400),
              t.Long(34665, 600)});
    t.Ifd(600, {t.Short(34855, 200), t.Ascii(42036, "LENS MODEL NAME", 700)});
    std::vector<Bytes> segments = {Segment(kMarkerApp1, Cat({AsBytes(kExifIdent), t.bytes}))};
    if (c.tag.empty()) {
      // Clearing removes the description only when it holds our tag.
      const std::string packet =
          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" +
          std::string(kRdfNamespace) + "\"><rdf:Description rdf:about=\"\" xmlns:korvane=\"" +
          std::string(kKorvaneXmpNamespace) +
          "\"><korvane:Tag>LENS MODEL NAME</korvane:Tag></rdf:Description></rdf:RDF></x:xmpmeta>";
      segments.push_back(Segment(kMarkerApp1, Cat({AsBytes(kXmpIdent), AsBytes(packet)})));
    }
    const Bytes jpeg = JpegWith(segments);
    auto out = RetagJpegBytes(jpeg, c.tag, "exif_desc", "", "");
    ASSERT_TRUE(out.ok()) << out.error();
    auto md = ExtractSourceMetadataFromBytes(*out);
    EXPECT_EQ(md.IFD0Strings[tiff_tag::kImageDescription], c.tag);
    EXPECT_EQ(md.IFD0Strings[tiff_tag::kMake], "SHARED MAKER NAME");
    EXPECT_EQ(md.ExifShorts[tiff_tag::kISO], 200);
    EXPECT_EQ(md.ExifStrings[tiff_tag::kLensModel], "LENS MODEL NAME");
  }
}

TEST(TagStore, ANonJpegWithAJpegNameIsAnError) {
  const std::string path = WriteTempFile("fake.jpg", AsBytes("this is not a jpeg at all"));
  auto st = WriteRaceTagForMediaWithMeta(path, "7", "", "", "");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.error(), kErrNotJpeg);
  EXPECT_EQ(ReadText(path), "this is not a jpeg at all");
  EXPECT_FALSE(fileExists(FindXmpPath(path)));
  EXPECT_FALSE(WriteRaceTagForMediaWithMeta("  ", "7", "", "", "").ok());
}

TEST(TagStore, APhotoThatIsGoneTakesNoTagAndGetsNoSidecar) {
  struct Case {
    std::string name;
    std::string tag;
    bool ok;  // clearing the tag of a photo that is gone has nothing to do
  };
  const Case cases[] = {
      {"IMG_1.JPG", "5 Neri", false}, {"IMG_2.ARW", "6 Gialli", false}, {"IMG_3.jpg", "", true}};
  const std::string dir = TempDir("gone");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string photo = dir + "/" + c.name;
    EXPECT_EQ(WriteRaceTagForMediaWithMeta(photo, c.tag, "", "", "").ok(), c.ok);
    EXPECT_FALSE(fileExists(FindXmpPath(photo)));
    EXPECT_FALSE(fileExists(photo));
  }
}

TEST(TagStore, ATagNeverPutsBackAPictureSavedOverItMeanwhile) {
  // Another program saves a new version of the photo (a rename over it) while it is tagged.
  // Whatever the order, the new picture stays: tagged when the tag came after it, untouched
  // otherwise, and the tag says it was not written.
  const std::string dir = TempDir("savedover");
  const std::string photo = dir + "/IMG_7.jpg";
  const Bytes first = CameraLikeJpeg();
  // The second picture: the same photo with a comment segment after SOI.
  const std::string mark = "the second picture";
  Bytes second(first.begin(), first.begin() + 2);
  const Bytes comment = Segment(0xFE, std::string_view(mark));
  second.insert(second.end(), comment.begin(), comment.end());
  second.insert(second.end(), first.begin() + 2, first.end());
  std::mt19937 rng(38);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    WriteText(photo, AsText(first));
    WriteText(photo + ".new", AsText(second));
    const int delayUs = static_cast<int>(rng() % 400);
    std::thread saver([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      ASSERT_EQ(::rename((photo + ".new").c_str(), photo.c_str()), 0);
    });
    const base::Status st = UpdateJpegDescriptionInPlaceWithMeta(photo, "12 Rossi", "", "", "");
    saver.join();
    const std::string after = ReadText(photo);
    ASSERT_NE(after.find(mark), std::string::npos)
        << "round " << round << ": the old picture came back, tag "
        << (st.ok() ? "answered ok" : st.error());
    if (!st.ok()) {
      EXPECT_NE(st.error().find(kErrChangedMeanwhile), std::string::npos) << st.error();
      ++refused;
    }
  }
  RecordProperty("refused", refused);
}

TEST(TagStore, JpegSidecarsAreUpdatedOnlyWhenTheyExist) {
  const std::string dir = TempDir("jpegside");
  const std::string photo = dir + "/IMG_1.JPG";
  WriteTempFile("jpegside/IMG_1.JPG", CameraLikeJpeg());
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "5 Neri", "", "", "").ok());
  EXPECT_FALSE(fileExists(dir + "/IMG_1.xmp"));
  WriteText(photo + ".xmp", MinimalSidecarXmp("old"));
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "6 Gialli", "", "", "").ok());
  EXPECT_EQ(ReadSidecarTag(photo), "6 Gialli");
  EXPECT_EQ(ReadEmbeddedJpegTag(photo), "6 Gialli");
}

TEST(TagStore, RawSidecarLifecycle) {
  const std::string dir = TempDir("raw");
  const std::string photo = dir + "/IMG_1.ARW";
  WriteText(photo, "raw bytes");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "Rossi & Figli", "", "", "").ok());
  const std::string sidecar = dir + "/IMG_1.xmp";
  EXPECT_EQ(ReadText(sidecar), MinimalSidecarXmp("Rossi & Figli"));
  EXPECT_NE(ReadText(sidecar).find("Rossi &amp; Figli"), std::string::npos);
  EXPECT_EQ(ReadExistingTag(photo), "Rossi & Figli");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "9 Blu", "", "", "").ok());
  EXPECT_EQ(ReadExistingTag(photo), "9 Blu");
  EXPECT_TRUE(IsWellFormedXmp(ReadText(sidecar)));
  EXPECT_EQ(ReadText(sidecar).find("Rossi"), std::string::npos);
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "", "", "", "").ok());
  std::string cleared = ReadText(sidecar);
  EXPECT_EQ(cleared.find("dc:description"), std::string::npos);
  EXPECT_NE(cleared.find("rdf:about=\"\""), std::string::npos);
  // Nothing left reads as a tag: no mark is needed.
  EXPECT_EQ(cleared.find("korvane:Tag"), std::string::npos) << cleared;
  EXPECT_TRUE(IsWellFormedXmp(cleared)) << cleared;
  EXPECT_EQ(ReadExistingTag(photo), "");
  EXPECT_EQ(ReadText(photo), "raw bytes");

  if (HaveTool("exiftool") && HaveTool("exiv2")) {
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "9 Blu", "", "", "").ok());
    auto o = Exiftool(sidecar);
    EXPECT_EQ(o["XMP-dc:Description"], "9 Blu") << o.dump();
    EXPECT_FALSE(o.contains("ExifTool:Error") || o.contains("ExifTool:Warning")) << o.dump();
    int code = -1;
    auto out = RunTool({"exiv2", "-px", sidecar}, &code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("9 Blu"), std::string::npos) << *out;
  }
}

// A RAW+JPEG pair is one shot with one tag: whichever member is tagged or cleared, in any
// order, both read the same tag back and the JPEG and the stem sidecar both hold it. A tag that
// only the stem sidecar holds (another program's) shows on both members.
TEST(TagStore, APairHasOneTagWhateverTheOrderOfWrites) {
  struct Write {
    const char* photo;  // "JPG" or "ARW"
    const char* tag;    // "" clears
  };
  struct Case {
    const char* name;
    const char* sidecarBefore;  // the stem sidecar's tag before any write, nullptr: none
    const char* jpegBefore;     // the JPEG's own tag before any write, nullptr: none
    std::vector<Write> writes;
    const char* wantJpeg;
    const char* wantRaw;
  };
  const Case cases[] = {
      {"untagged", nullptr, nullptr, {}, "", ""},
      {"sidecar_only", "88 FERRARI", nullptr, {}, "88 FERRARI", "88 FERRARI"},
      // Left by an earlier version that kept the two apart: the sidecar, written after the
      // JPEG, is the tag of both until the shot is tagged again.
      {"apart", "LEGACY 7", "101 ROSSI", {}, "LEGACY 7", "LEGACY 7"},
      {"apart_then_raw", "LEGACY 7", "101 ROSSI", {{"ARW", "202 BIANCHI"}}, "202 BIANCHI",
       "202 BIANCHI"},
      {"jpeg", nullptr, nullptr, {{"JPG", "889"}}, "889", "889"},
      {"raw", nullptr, nullptr, {{"ARW", "1234"}}, "1234", "1234"},
      {"jpeg_then_raw", nullptr, nullptr, {{"JPG", "889"}, {"ARW", "1234"}}, "1234", "1234"},
      {"raw_then_jpeg", nullptr, nullptr, {{"ARW", "1234"}, {"JPG", "889"}}, "889", "889"},
      {"clear_jpeg", nullptr, nullptr, {{"JPG", "889"}, {"ARW", "1234"}, {"JPG", ""}}, "", ""},
      {"clear_raw", nullptr, nullptr, {{"ARW", "1234"}, {"JPG", "889"}, {"ARW", ""}}, "", ""},
      {"sidecar_only_jpeg", "88 FERRARI", nullptr, {{"JPG", "7"}}, "7", "7"},
      {"sidecar_only_clear_jpeg", "88 FERRARI", nullptr, {{"JPG", ""}}, "", ""},
      {"sidecar_only_clear_raw", "88 FERRARI", nullptr, {{"ARW", ""}}, "", ""},
      {"retag_both", nullptr, nullptr, {{"JPG", "1"}, {"ARW", "2"}, {"JPG", "3"}, {"ARW", "4"}},
       "4", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = std::string("pair_") + c.name;
    const std::string dir = TempDir(sub);
    const std::string jpeg = dir + "/DSC01043.JPG", raw = dir + "/DSC01043.ARW";
    const std::string sidecar = dir + "/DSC01043.xmp";
    // A JPEG without keywords or a description of its own: a cleared one reads as untagged.
    Bytes start = TinyJfif();
    if (c.jpegBefore) start = *RetagJpegBytes(start, c.jpegBefore, "", "", "");
    WriteTempFile(sub + "/DSC01043.JPG", start);
    WriteText(raw, "raw bytes");
    if (c.sidecarBefore) WriteText(sidecar, MinimalSidecarXmp(c.sidecarBefore));
    for (const Write& w : c.writes) {
      const std::string path = std::string(w.photo) == "JPG" ? jpeg : raw;
      ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, w.tag, "", "", "").ok());
    }
    EXPECT_EQ(ReadExistingTag(jpeg), c.wantJpeg);
    EXPECT_EQ(ReadExistingTag(raw), c.wantRaw);
    // The pair known beforehand (a scan's listing) reads the same.
    EXPECT_EQ(ReadPhotoTag(jpeg, FindPhotoPair(jpeg)), c.wantJpeg);
    EXPECT_EQ(ReadPhotoTag(raw, FindPhotoPair(raw)), c.wantRaw);
    if (!c.writes.empty()) {
      // Both files hold the tag: the JPEG's own fields and the sidecar the RAW reads.
      EXPECT_EQ(ReadEmbeddedJpegTag(jpeg), c.wantJpeg);
      EXPECT_EQ(ReadSidecarTag(raw), c.wantRaw);
      EXPECT_FALSE(fileExists(jpeg + ".xmp")) << "no second sidecar for the JPEG";
    }
  }
}

// The pair's sidecar keeps the rest of what it holds, and a sidecar named after the whole JPEG
// name is no longer where a pair's tag goes; without a RAW beside it a JPEG reads its stem
// sidecar first, as any photo does.
TEST(TagStore, APairWritesTheStemSidecarAndALoneJpegReadsItsSidecarFirst) {
  const std::string dir = TempDir("pair_keep");
  const std::string jpeg = dir + "/DSC2.JPG", raw = dir + "/DSC2.NEF";
  WriteTempFile("pair_keep/DSC2.JPG", CameraLikeJpeg());
  WriteText(raw, "raw bytes");
  const std::string rich =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description "
      "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\">\n"
      "  </rdf:Description>\n</rdf:RDF></x:xmpmeta>\n";
  WriteText(dir + "/DSC2.XMP", rich);
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(jpeg, "5 Verdi", "", "", "").ok());
  EXPECT_FALSE(fileExists(dir + "/DSC2.xmp")) << "the existing stem sidecar is the pair's";
  EXPECT_NE(ReadText(dir + "/DSC2.XMP").find("xmp:Rating=\"4\""), std::string::npos);
  EXPECT_EQ(ReadExistingTag(raw), "5 Verdi");

  const std::string alone = TempDir("pair_alone") + "/DSC3.JPG";
  Bytes own = *RetagJpegBytes(CameraLikeJpeg(), "own", "", "", "");
  WriteTempFile("pair_alone/DSC3.JPG", own);
  WriteText(TempDir("pair_alone") + "/DSC3.xmp", MinimalSidecarXmp("side"));
  EXPECT_EQ(ReadExistingTag(alone), "side");
  EXPECT_EQ(ReadPhotoTag(alone, FindPhotoPair(alone)), "side");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(alone, "8", "", "", "").ok());
  EXPECT_EQ(ReadSidecarTag(alone), "8");
  EXPECT_EQ(ReadEmbeddedJpegTag(alone), "8");
}

void SetMtime(const std::string& path, std::int64_t sec, long nsec = 0) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A sidecar holding keywords and a rating besides what the case gives.
std::string SidecarWith(std::string_view properties) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description "
         "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:korvane=\"http://ns.korvane.app/1.0/\" xmp:Rating=\"4\">\n" +
         std::string(properties) + "\n  </rdf:Description>\n</rdf:RDF></x:xmpmeta>\n";
}

std::string KeywordsXml(std::string_view items) {
  return "<dc:subject><rdf:Bag>" + std::string(items) + "</rdf:Bag></dc:subject>";
}

// Where a JPEG (or a RAW+JPEG pair's JPEG) and its sidecar hold different tags, every reader of
// either member gives the sidecar's, whatever the files' times (a folder copied in either order,
// a JPEG touched): the JPEG's own tag only where the sidecar says nothing. A sidecar cleared by
// us (its empty korvane:Tag) says "no tag".
TEST(TagStore, APairReadsItsSidecarFirstWhateverTheFilesTimes) {
  struct Case {
    const char* name;
    bool paired;
    const char* jpegTag;  // nullptr: untagged
    std::string sidecar;  // "": none
    const char* want;
  };
  const std::string k202 = SidecarWith(SidecarDescriptionBlock("202 BIANCHI"));
  const Case cases[] = {
      {"both_tagged", true, "101 ROSSI", k202, "202 BIANCHI"},
      {"keywords_only_sidecar", true, nullptr, SidecarWith(KeywordsXml("<rdf:li>123</rdf:li>")),
       "123"},
      {"keywords_sidecar_tagged_jpeg", true, "777",
       SidecarWith(KeywordsXml("<rdf:li>123</rdf:li>")), "123"},
      {"untagged_jpeg", true, nullptr, k202, "202 BIANCHI"},
      {"untagged_sidecar", true, "101 ROSSI", SidecarWith(""), "101 ROSSI"},
      {"cleared_sidecar", true, "101 ROSSI",
       SidecarWith(KeywordsXml("<rdf:li>123</rdf:li>") + "<korvane:Tag></korvane:Tag>"), ""},
      {"cleared_sidecar_self_closing", true, "101 ROSSI", SidecarWith("<korvane:Tag/>"), ""},
      {"no_sidecar", true, "101 ROSSI", "", "101 ROSSI"},
      {"lone_both_tagged", false, "101 ROSSI", k202, "202 BIANCHI"},
      {"lone_cleared_sidecar", false, "101 ROSSI", SidecarWith("<korvane:Tag></korvane:Tag>"), ""},
  };
  // The JPEG written before the sidecar, after it, and at the same time.
  const std::pair<std::int64_t, std::int64_t> times[] = {{1000, 2000}, {3000, 2000}, {2000, 2000}};
  for (const Case& c : cases) {
    for (const auto& [jpegTime, sidecarTime] : times) {
      SCOPED_TRACE(std::string(c.name) + " jpeg at " + std::to_string(jpegTime));
      const std::string sub = std::string("first_") + c.name + std::to_string(jpegTime);
      const std::string dir = TempDir(sub);
      const std::string jpeg = dir + "/DSC01043.JPG", raw = dir + "/DSC01043.ARW";
      const std::string sidecar = dir + "/DSC01043.xmp";
      Bytes start = TinyJfif();
      if (c.jpegTag) start = *RetagJpegBytes(start, c.jpegTag, "", "", "");
      WriteTempFile(sub + "/DSC01043.JPG", start);
      SetMtime(jpeg, jpegTime);
      if (c.paired) WriteText(raw, "raw bytes");
      if (!c.sidecar.empty()) {
        WriteText(sidecar, c.sidecar);
        SetMtime(sidecar, sidecarTime);
      }
      std::vector<std::string> members = {jpeg};
      if (c.paired) members.push_back(raw);
      for (const std::string& photo : members) {
        SCOPED_TRACE(photo);
        EXPECT_EQ(ReadExistingTag(photo), c.want);
        EXPECT_EQ(ReadPhotoTag(photo, FindPhotoPair(photo)), c.want);
        EXPECT_EQ(ReadPhotoTag(photo, FolderPairs(dir).PairOf(base::BaseName(photo))), c.want);
      }
    }
  }
}

// Tagging and clearing a sidecar write our own tag fields only: the keywords, headline and
// title another program wrote stay as they were. A clear leaves the empty korvane:Tag, so the
// keywords are not read back as the tag; the next tag is read before them.
TEST(TagStore, TaggingAndClearingASidecarKeepAnotherProgramsKeywords) {
  struct Case {
    const char* name;
    std::string properties;
    std::string keep;  // a property that must stay as it is
    bool marked;       // a clear leaves the empty korvane:Tag (what is left would read as a tag)
  };
  const std::string catalogued = KeywordsXml("<rdf:li>finish line</rdf:li><rdf:li>podium</rdf:li>");
  const Case cases[] = {
      {"keywords", KeywordsXml("<rdf:li>123</rdf:li>"), KeywordsXml("<rdf:li>123</rdf:li>"), true},
      {"description_and_keywords", std::string(SidecarDescriptionBlock("OLD")) + "\n" + catalogued,
       catalogued, true},
      {"headline_and_title",
       "<photoshop:Headline>Traguardo</photoshop:Headline><dc:title><rdf:Alt><rdf:li "
       "xml:lang=\"x-default\">Arrivo</rdf:li></rdf:Alt></dc:title>",
       "<photoshop:Headline>Traguardo</photoshop:Headline>", true},
      {"own_tag", "<korvane:Tag>123</korvane:Tag>", "", true},
      {"empty_keywords", "<dc:subject/>", "<dc:subject/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = std::string("kw_") + c.name;
    const std::string dir = TempDir(sub);
    const std::string jpeg = dir + "/DSC5.JPG", raw = dir + "/DSC5.ARW";
    const std::string sidecar = dir + "/DSC5.xmp";
    WriteTempFile(sub + "/DSC5.JPG", TinyJfif());
    WriteText(raw, "raw bytes");
    std::string before = SidecarWith(c.properties);
    if (c.name == std::string("headline_and_title")) {
      // The photoshop namespace, declared as another program would.
      before.replace(before.find("xmp:Rating"), 0,
                     "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" ");
    }
    WriteText(sidecar, before);
    const base::Json keptBefore = HaveTool("exiftool") ? Exiftool(sidecar) : base::Json::object();
    for (const char* tag : {"777 Verdi", "", "888 Blu", ""}) {
      SCOPED_TRACE(tag);
      ASSERT_TRUE(WriteRaceTagForMediaWithMeta(raw, tag, "", "", "").ok());
      EXPECT_EQ(ReadSidecarTag(raw), tag);
      EXPECT_EQ(ReadExistingTag(raw), tag);
      EXPECT_EQ(ReadExistingTag(jpeg), tag);
      const std::string text = ReadText(sidecar);
      EXPECT_TRUE(IsWellFormedXmp(text)) << text;
      EXPECT_NE(text.find("xmp:Rating=\"4\""), std::string::npos) << text;
      if (!c.keep.empty()) {
        EXPECT_NE(text.find(c.keep), std::string::npos) << text;
      }
      if (!*tag && c.marked) {
        EXPECT_NE(text.find("<korvane:Tag></korvane:Tag>"), std::string::npos) << text;
      }
      if (HaveTool("exiftool")) {
        auto o = Exiftool(sidecar);
        EXPECT_EQ(o.value("XMP-xmp:Rating", base::Json()), 4) << o.dump();
        for (const char* field : {"XMP-dc:Subject", "XMP-photoshop:Headline", "XMP-dc:Title"}) {
          EXPECT_EQ(o.value(field, base::Json()), keptBefore.value(field, base::Json()))
              << field << " " << o.dump();
        }
        if (*tag) {
          EXPECT_EQ(o["XMP-dc:Description"], tag) << o.dump();
        } else {
          EXPECT_FALSE(o.contains("XMP-dc:Description")) << o.dump();
          if (c.marked) {
            EXPECT_EQ(o["XMP-korvane:Tag"], "") << o.dump();
          }
        }
      }
    }
  }
}

// A JPEG whose keywords, headline and title another program wrote: tagged, cleared and tagged
// again, it reads our tag, then none, then the new one; those fields stay as they were.
TEST(TagStore, AJpegWithAnotherProgramsKeywordsTaggedClearedAndRetagged) {
  SKIP_WITHOUT_TOOL("exiftool");
  for (std::string_view target : {"exif_desc", "iptc_keywords", "exif_artist"}) {
    SCOPED_TRACE(target);
    const std::string path =
        WriteTempFile("foreign_kw_" + std::string(target) + ".jpg", CameraLikeJpeg());
    int code = -1;
    ASSERT_TRUE(RunTool({"exiftool", "-q", "-overwrite_original", "-XMP-dc:Subject=999",
                         "-XMP-photoshop:Headline=Traguardo", "-XMP-dc:Title=Arrivo", path},
                        &code));
    ASSERT_EQ(code, 0);
    ASSERT_EQ(ReadExistingTag(path), "999");
    const base::Json before = Exiftool(path);
    for (const char* tag : {"5", "", "6", ""}) {
      SCOPED_TRACE(tag);
      ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, tag, target, "", "").ok());
      EXPECT_EQ(ReadExistingTag(path), tag);
      EXPECT_EQ(ReadEmbeddedJpegTag(path), tag);
      auto o = Exiftool(path);
      for (const char* field : {"XMP-photoshop:Headline", "XMP-dc:Title", "IPTC:Keywords"}) {
        if (target == "iptc_keywords" && std::string(field) == "IPTC:Keywords") continue;
        EXPECT_EQ(o.value(field, base::Json()), before.value(field, base::Json()))
            << field << " " << o.dump();
      }
      // The foreign keyword stays; the keyword target adds the tag beside it while tagged.
      const base::Json subject = o.value("XMP-dc:Subject", base::Json());
      if (*tag && target == "iptc_keywords") {
        EXPECT_EQ(subject, base::Json::array({999, tag[0] == '5' ? 5 : 6})) << o.dump();
      } else {
        EXPECT_EQ(subject, 999) << o.dump();
      }
      EXPECT_EQ(o["XMP-korvane:Tag"], *tag ? base::Json(std::stoi(tag)) : base::Json(""))
          << o.dump();
    }
  }
}

// A sidecar that is a link (to a file outside the folder, or to nothing) or not a regular file
// is never read nor written through, nor replaced: the tag goes to the JPEG and the result says
// the sidecar was left; a RAW with nowhere else to hold the tag is not tagged.
TEST(TagStore, ASidecarThatIsALinkOrNotARegularFileIsLeftAsItIs) {
  const std::string outside = TempDir("link_outside") + "/theirs.xmp";
  const std::string theirs = MinimalSidecarXmp("OUT 1");
  struct Case {
    const char* name;
    const char* kind;    // "link", "dangling", "fifo", "folder"
    const char* photos;  // "pair", "jpeg", "raw"
  };
  const Case cases[] = {
      {"link_pair", "link", "pair"},       {"link_jpeg", "link", "jpeg"},
      {"link_raw", "link", "raw"},         {"dangling_pair", "dangling", "pair"},
      {"dangling_raw", "dangling", "raw"}, {"fifo_pair", "fifo", "pair"},
      {"folder_jpeg", "folder", "jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(outside, theirs);
    const std::string sub = std::string("linked_") + c.name;
    const std::string dir = TempDir(sub);
    const std::string jpeg = dir + "/IMG_7.JPG", raw = dir + "/IMG_7.CR3";
    const std::string sidecar = dir + "/IMG_7.xmp";
    const std::string kind = c.kind, photos = c.photos;
    if (photos != "raw") WriteTempFile(sub + "/IMG_7.JPG", TinyJfif());
    if (photos != "jpeg") WriteText(raw, "raw bytes");
    int made = -1;
    if (kind == "link") made = ::symlink(outside.c_str(), sidecar.c_str());
    if (kind == "dangling") made = ::symlink((dir + "/gone.xmp").c_str(), sidecar.c_str());
    if (kind == "fifo") made = ::mkfifo(sidecar.c_str(), 0644);
    if (kind == "folder") made = ::mkdir(sidecar.c_str(), 0755);
    ASSERT_EQ(made, 0);
    struct stat before {};
    ASSERT_EQ(::lstat(sidecar.c_str(), &before), 0);
    const std::string photo = photos == "raw" ? raw : jpeg;
    EXPECT_EQ(ReadExistingTag(photo), "") << "the linked file is not read";

    const auto written = WriteRaceTagForMediaWithMeta(photo, "9 Neri", "", "", "");
    if (photos == "raw") {
      ASSERT_FALSE(written.ok());
      EXPECT_NE(written.error().find(kSidecarLeftAsIs), std::string::npos) << written.error();
      EXPECT_EQ(ReadExistingTag(raw), "");
    } else {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_NE(written->sidecarLeft.find(kSidecarLeftAsIs), std::string::npos)
          << written->sidecarLeft;
      EXPECT_EQ(ReadEmbeddedJpegTag(jpeg), "9 Neri");
      EXPECT_EQ(ReadExistingTag(jpeg), "9 Neri");
      if (photos == "pair") {
        EXPECT_EQ(ReadExistingTag(raw), "9 Neri");
      }
      // A clear reaches the JPEG the same way.
      const auto cleared = WriteRaceTagForMediaWithMeta(photo, "", "", "", "");
      ASSERT_TRUE(cleared.ok()) << cleared.error();
      EXPECT_FALSE(cleared->sidecarLeft.empty());
      EXPECT_EQ(ReadExistingTag(photo), "");
    }
    struct stat after {};
    ASSERT_EQ(::lstat(sidecar.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the sidecar's name still holds what it held";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(ReadText(outside), theirs) << "the file the link names is untouched";
    EXPECT_FALSE(fileExists(jpeg + ".xmp"));
  }
}

// A pair is a JPEG and a RAW of exactly its stem in the same folder.
TEST(TagStore, FolderPairsFindEachPhotosOtherMember) {
  const std::vector<std::string> names = {
      "A.JPG", "A.NEF", "B.jpg",  "C.NEF",  "D.jpeg", "D.dng",     "D.xmp",
      "E.JPG", "e.NEF", "F.JPG",  "F.txt",  "G.jpg",  "G.JPG.xmp", "H.jpg",
      "H.png", "I.JPG", "I.webp", "J.HEIC", "J.JPG",  ".",         ".."};
  const FolderPairs pairs("/m", names);
  struct Case {
    const char* name;
    const char* jpeg;   // "" when the photo has no pair
    const char* other;
  };
  const Case cases[] = {
      {"A.JPG", "/m/A.JPG", "/m/A.NEF"},
      {"A.NEF", "/m/A.JPG", "/m/A.NEF"},
      {"B.jpg", "", ""},
      {"C.NEF", "", ""},
      {"D.jpeg", "/m/D.jpeg", "/m/D.dng"},
      {"D.dng", "/m/D.jpeg", "/m/D.dng"},
      {"D.xmp", "", ""},
      {"E.JPG", "", ""},
      {"e.NEF", "", ""},
      {"F.JPG", "", ""},
      {"G.jpg", "", ""},
      {"missing.NEF", "", ""},
      // Only a RAW makes a pair with a JPEG: a PNG or WebP of the same stem is a photo of its own.
      {"H.jpg", "", ""},
      {"H.png", "", ""},
      {"I.JPG", "", ""},
      {"I.webp", "", ""},
      {"J.JPG", "/m/J.JPG", "/m/J.HEIC"},
      {"J.HEIC", "/m/J.JPG", "/m/J.HEIC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PhotoPair p = pairs.PairOf(c.name);
    EXPECT_EQ(p.jpeg, c.jpeg);
    EXPECT_EQ(p.other, c.other);
  }
  // The same pairs from the folder itself.
  const std::string dir = TempDir("pairs_listing");
  for (const auto& n : {"A.JPG", "A.NEF", "B.jpg", "B.png"}) WriteText(dir + "/" + n, "x");
  EXPECT_EQ(FindPhotoPair(dir + "/A.NEF").jpeg, dir + "/A.JPG");
  EXPECT_FALSE(FindPhotoPair(dir + "/B.jpg").paired());
  EXPECT_FALSE(FindPhotoPair(dir + "/B.png").paired());
}

// A PNG beside a JPEG of its stem is a photo of its own: each is tagged and cleared alone, the
// PNG in a sidecar named after its whole name (the stem sidecar would be the JPEG's too).
TEST(TagStore, APhotoSharingItsStemWithAnotherIsTaggedAlone) {
  const std::string dir = TempDir("stem_shared");
  const std::string jpeg = dir + "/A.jpg", png = dir + "/A.png", raw = dir + "/B.ARW";
  WriteTempFile("stem_shared/A.jpg", TinyJfif());
  WriteText(png, "png bytes");
  WriteTempFile("stem_shared/B.jpg", TinyJfif());
  WriteText(raw, "raw bytes");
  WriteText(dir + "/B.png", "png bytes");
  EXPECT_TRUE(FindPhotoPair(png).stemShared);
  EXPECT_TRUE(FindPhotoPair(jpeg).stemShared);
  EXPECT_FALSE(FindPhotoPair(raw).stemShared) << "a pair's member";
  EXPECT_TRUE(FindPhotoPair(raw).paired());

  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(png, "7 VERDI", "", "", "").ok());
  EXPECT_TRUE(fileExists(png + ".xmp"));
  EXPECT_FALSE(fileExists(dir + "/A.xmp"));
  EXPECT_EQ(ReadExistingTag(png), "7 VERDI");
  EXPECT_EQ(ReadExistingTag(jpeg), "");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(jpeg, "8 NERI", "", "", "").ok());
  EXPECT_EQ(ReadExistingTag(jpeg), "8 NERI");
  EXPECT_EQ(ReadExistingTag(png), "7 VERDI");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(png, "", "", "", "").ok());
  EXPECT_EQ(ReadExistingTag(png), "");
  EXPECT_EQ(ReadExistingTag(jpeg), "8 NERI");
  // The pair beside a PNG of its stem: the pair keeps the stem sidecar, the PNG its own.
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(raw, "9 BLU", "", "", "").ok());
  EXPECT_EQ(ReadExistingTag(dir + "/B.jpg"), "9 BLU");
  EXPECT_EQ(ReadExistingTag(dir + "/B.png"), "");
  EXPECT_TRUE(fileExists(dir + "/B.xmp"));
}

// A tag is written as it reads back: cut to the cap on a character boundary, in the JPEG and
// in a sidecar.
TEST(TagStore, AnOversizedTagIsWrittenCutToTheCap) {
  const std::string dir = TempDir("oversized_write");
  // "è" is two bytes; the cap falls inside one.
  const std::string tag = "1" + std::string(kMaxRaceTagBytes - 2, 'x') + "èèè";
  const std::string want = "1" + std::string(kMaxRaceTagBytes - 2, 'x');
  ASSERT_EQ(CapRaceTag(tag), want);
  const std::string jpeg = dir + "/IMG_1.JPG", raw = dir + "/IMG_2.CR2";
  WriteTempFile("oversized_write/IMG_1.JPG", CameraLikeJpeg());
  WriteText(raw, "raw bytes");
  for (const std::string& photo : {jpeg, raw}) {
    SCOPED_TRACE(photo);
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, tag, "all", "", "").ok());
    EXPECT_EQ(ReadExistingTag(photo), want);
  }
  const std::string file = ReadText(jpeg) + ReadText(dir + "/IMG_2.xmp");
  EXPECT_EQ(file.find("xè"), std::string::npos) << "no byte past the cap is written";
}

// A list cell's control characters become blanks before the tag is written, so EXIF, XMP,
// IPTC and the sidecar all hold the text that reads back (XMP cannot hold most of them).
TEST(TagStore, ControlCharactersInATagAreBlanksInEveryField) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"7\vROSSI", "7 ROSSI"},
      {"\t 8\x01\x02" "BIANCHI\r\n", "8 BIANCHI"},
      {"9\x7F" "VERDI", "9 VERDI"},
      {"\x0B", ""},
  };
  const std::string dir = TempDir("control_chars");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.want);
    EXPECT_EQ(CapRaceTag(c.in), c.want);
    if (c.want.empty()) continue;
    const std::string jpeg =
        WriteTempFile("control_chars/C" + std::to_string(i) + ".jpg", CameraLikeJpeg());
    const std::string raw = dir + "/R" + std::to_string(i) + ".ARW";
    WriteText(raw, "raw bytes");
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(jpeg, c.in, "all", "", "").ok());
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(raw, c.in, "all", "", "").ok());
    EXPECT_EQ(ReadExistingTag(jpeg), c.want);
    EXPECT_EQ(ReadExistingTag(raw), c.want);
    const base::Json o = Exiftool(jpeg);
    for (const char* field : {"IFD0:ImageDescription", "XMP-dc:Description", "XMP-korvane:Tag",
                              "IPTC:Caption-Abstract"}) {
      EXPECT_EQ(o.value(field, ""), c.want) << field << " " << o.dump();
    }
  }
}

// A sidecar as another program writes it: other properties, attributes, a Description that
// does not declare dc.
constexpr std::string_view kForeignSidecar =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other 1.0\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:Rating=\"4\" "
    "crs:Exposure2012=\"+0.35\">\n"
    "   <xmp:Label>Red</xmp:Label>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

TEST(SidecarUpdate, KeepsOtherPropertiesOfAForeignSidecar) {
  const std::string dir = TempDir("foreign");
  const std::string photo = dir + "/DSC_2.NEF";
  const std::string sidecar = dir + "/DSC_2.xmp";
  WriteText(sidecar, kForeignSidecar);
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "33 Viola", "", "", "").ok());
  std::string text = ReadText(sidecar);
  EXPECT_TRUE(IsWellFormedXmp(text)) << text;
  EXPECT_NE(text.find("xmlns:dc=\"http://purl.org/dc/elements/1.1/\""), std::string::npos);
  EXPECT_NE(text.find("crs:Exposure2012=\"+0.35\""), std::string::npos);
  EXPECT_EQ(ReadSidecarTag(photo), "33 Viola");
  if (HaveTool("exiftool")) {
    auto o = Exiftool(sidecar);
    EXPECT_EQ(o["XMP-dc:Description"], "33 Viola") << o.dump();
    EXPECT_EQ(o["XMP-xmp:Rating"], 4) << o.dump();
    EXPECT_EQ(o["XMP-xmp:Label"], "Red") << o.dump();
    EXPECT_EQ(o["XMP-crs:Exposure2012"], "+0.35") << o.dump();
  }
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(photo, "", "", "", "").ok());
  text = ReadText(sidecar);
  EXPECT_EQ(text.find("dc:description"), std::string::npos);
  EXPECT_NE(text.find("<xmp:Label>Red</xmp:Label>"), std::string::npos);
}

// A struct value written as a nested Description closes before the resource's own Description.
TEST(SidecarUpdate, TagGoesIntoTheTopLevelDescriptionNotANestedOne) {
  const std::string existing =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
      "    xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\">\n"
      "   <xmpMM:DerivedFrom>\n"
      "    <rdf:Description>\n"
      "     <stRef:instanceID>uuid:parent-1</stRef:instanceID>\n"
      "     <stRef:documentID>uuid:doc-1</stRef:documentID>\n"
      "    </rdf:Description>\n"
      "   </xmpMM:DerivedFrom>\n"
      "   <xmpMM:History><rdf:Seq><rdf:li><rdf:Description rdf:about=\"\"/></rdf:li>"
      "<rdf:li><rdf:Description><stRef:instanceID>uuid:h</stRef:instanceID></rdf:Description>"
      "</rdf:li></rdf:Seq></xmpMM:History>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n";
  auto out = UpdateSidecarXmpText(existing, "12 Blu");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(IsWellFormedXmp(*out)) << *out;
  const auto block = out->find("<dc:description>");
  ASSERT_NE(block, std::string::npos);
  // After the last nested end tag, before the top-level one.
  EXPECT_GT(block, out->find("</xmpMM:History>")) << *out;
  EXPECT_LT(block, out->rfind("</rdf:Description>")) << *out;
  EXPECT_EQ(extractAnyTagFromXmpText(*out), "12 Blu");
  if (HaveTool("exiftool")) {
    const std::string dir = TempDir("nested");
    WriteText(dir + "/nested.xmp", *out);
    auto o = Exiftool(dir + "/nested.xmp");
    EXPECT_EQ(o["XMP-dc:Description"], "12 Blu") << o.dump();
    EXPECT_EQ(o["XMP-xmpMM:DerivedFromInstanceID"], "uuid:parent-1") << o.dump();
  }
}

TEST(SidecarUpdate, SelfClosingDescriptionGetsANewDescription) {
  const std::string existing =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmp:Rating=\"2\"/>"
      "</rdf:RDF></x:xmpmeta>";
  auto out = UpdateSidecarXmpText(existing, "4 Rosa");
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(IsWellFormedXmp(*out)) << *out;
  EXPECT_NE(out->find("xmp:Rating=\"2\"/>"), std::string::npos);
  EXPECT_EQ(extractAnyTagFromXmpText(*out), "4 Rosa");
  // Nothing that looks like XMP: refused instead of replaced.
  auto bad = UpdateSidecarXmpText("just some text", "4 Rosa");
  EXPECT_FALSE(bad.ok());
}

// An empty sidecar holds nothing to keep: tagging writes the minimal packet, clearing leaves it.
TEST(SidecarUpdate, BlankSidecarGetsTheMinimalPacket) {
  for (std::string_view blank : {"", " \n\t\n"}) {
    SCOPED_TRACE(blank.size());
    auto out = UpdateSidecarXmpText(blank, "8 Ocra");
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, MinimalSidecarXmp("8 Ocra"));
    auto cleared = UpdateSidecarXmpText(blank, "");
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(*cleared, blank);
  }
  const std::string dir = TempDir("blank");
  WriteText(dir + "/IMG_5.CR3.xmp", "");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(dir + "/IMG_5.CR3", "8 Ocra", "", "", "").ok());
  EXPECT_EQ(ReadSidecarTag(dir + "/IMG_5.CR3"), "8 Ocra");
  EXPECT_FALSE(fileExists(dir + "/IMG_5.xmp"));
}

// A clear leaves the mark only where what is left would read as a tag; where that mark has no
// place (no Description, no </rdf:RDF>) the clear is refused rather than let a keyword read back.
TEST(SidecarUpdate, AClearMarksOnlyWhereSomethingWouldStillReadAsATag) {
  const std::string keywordsOnly =
      "<dc:description>5</dc:description><dc:subject><rdf:Bag><rdf:li>9</rdf:li></rdf:Bag>"
      "</dc:subject>";
  EXPECT_FALSE(UpdateSidecarXmpText(keywordsOnly, "").ok());
  const auto descriptionOnly = UpdateSidecarXmpText("<dc:description>5</dc:description>", "");
  ASSERT_TRUE(descriptionOnly.ok()) << descriptionOnly.error();
  EXPECT_EQ(*descriptionOnly, "");
  const std::string rich = SidecarWith(KeywordsXml("<rdf:li>9</rdf:li>"));
  const auto marked = UpdateSidecarXmpText(rich, "");
  ASSERT_TRUE(marked.ok()) << marked.error();
  EXPECT_TRUE(HasKorvaneTag(*marked));
  EXPECT_EQ(extractAnyTagFromXmpText(*marked), "");
  EXPECT_TRUE(IsWellFormedXmp(*marked)) << *marked;
  const auto plain = UpdateSidecarXmpText(SidecarWith(SidecarDescriptionBlock("5")), "");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_FALSE(HasKorvaneTag(*plain)) << *plain;
}

TEST(SidecarUpdate, UnreadableSidecarIsNeverOverwritten) {
  const std::string dir = TempDir("unreadable");
  const std::string photo = dir + "/IMG_3.CR2";
  const std::string sidecar = dir + "/IMG_3.xmp";
  ASSERT_EQ(::mkfifo(sidecar.c_str(), 0644), 0);
  EXPECT_FALSE(WriteRaceTagForMediaWithMeta(photo, "1", "", "", "").ok());
  struct stat st {};
  ASSERT_EQ(::stat(sidecar.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ReadSidecarTag(photo), "");

  const std::string other = dir + "/IMG_4.CR2";
  WriteText(dir + "/IMG_4.xmp", "binary \x01\x02 junk without any rdf");
  EXPECT_FALSE(WriteRaceTagForMediaWithMeta(other, "1", "", "", "").ok());
  EXPECT_EQ(ReadText(dir + "/IMG_4.xmp"), "binary \x01\x02 junk without any rdf");
}

// A damaged sidecar may hold megabytes where a tag belongs: what is read back is cut to the tag
// cap at a character boundary, whichever way the tag is stored.
TEST(SidecarRead, AnOversizedTagIsCutToTheCap) {
  const std::string dir = TempDir("oversized");
  // "è" is two bytes: the cut falls inside one of them, which must not be split.
  const std::string huge = "1" + std::string(3 * 1024 * 1024, 'x') + "è";
  const std::string odd = "1" + std::string(kMaxRaceTagBytes - 2, 'x') + "èèè";
  struct Case {
    std::string name;
    std::string xmp;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"desc", MinimalSidecarXmp(huge), "1xxx"},
      {"own", "<x:xmpmeta><korvane:Tag>" + huge + "</korvane:Tag></x:xmpmeta>", "1xxx"},
      {"boundary", MinimalSidecarXmp(odd), "1xxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string photo = dir + "/" + c.name + ".CR2";
    WriteText(dir + "/" + c.name + ".xmp", c.xmp);
    const std::string tag = ReadExistingTag(photo);
    EXPECT_LE(tag.size(), kMaxRaceTagBytes);
    EXPECT_GE(tag.size(), kMaxRaceTagBytes - 1);
    EXPECT_EQ(tag.rfind(c.wantPrefix, 0), 0u);
    EXPECT_TRUE(base::IsValidUtf8(tag));
  }
  EXPECT_EQ(cleanCompetitorTag("  104 Rossi  "), "104 Rossi");
}

TEST(SidecarNames, FindAndModificationTime) {
  const std::string dir = TempDir("names");
  WriteText(dir + "/photo.jpg", "x");
  EXPECT_EQ(FindXmpPath(dir + "/photo.jpg"), dir + "/photo.xmp");
  EXPECT_EQ(FindXmpMtimeNs(dir + "/photo.jpg"), 0);
  WriteText(dir + "/photo.jpg.XMP", std::string(MinimalSidecarXmp("Upper")));
  EXPECT_EQ(FindXmpPath(dir + "/photo.jpg"), dir + "/photo.jpg.XMP");
  EXPECT_EQ(ReadExistingTag(dir + "/photo.jpg"), "Upper");
  EXPECT_EQ(FindXmpMtimeNs(dir + "/photo.jpg"), 0);
  WriteText(dir + "/photo.XMP", std::string(MinimalSidecarXmp("Stem")));
  EXPECT_EQ(FindXmpPath(dir + "/photo.jpg"), dir + "/photo.XMP");
  EXPECT_GT(FindXmpMtimeNs(dir + "/photo.jpg"), 0);
  EXPECT_EQ(FindXmpPath(dir + "/noext"), dir + "/noext.xmp");
}

TEST(TagText, CleaningAndXmpPriority) {
  struct Case {
    std::string_view in, want;
  };
  constexpr Case kClean[] = {
      {"OLYMPUS DIGITAL CAMERA", ""},
      {"olympus digital camera   ", ""},
      {"  SONY DSC ", ""},
      {"NIKON D850", "NIKON D850"},
      {" 12 Rossi ", "12 Rossi"},
      {"DCIM", ""},
      {"KONICA MINOLTA DIGITAL CAMERA", ""},
      {"SANYO DIGITAL CAMERA", ""},
      {"GE DIGITAL CAMERA ", ""},
      {"Digital Camera", "Digital Camera"},
      {"DCF 1.0", ""},
      {"DCF2.0", ""},
      {"DCIM\\100GOPRO\\GOPR0482.JPG", ""},
      {"/DCIM/100CANON/IMG_0001.JPG", ""},
      {"12 Rossi Digital Camera Club", "12 Rossi Digital Camera Club"},
      {"DCF Racing 7", "DCF Racing 7"},
      {"DCIMA 5", "DCIMA 5"},
  };
  for (const auto& c : kClean) EXPECT_EQ(cleanCompetitorTag(c.in), c.want) << c.in;

  constexpr Case kXmp[] = {
      {"<dc:description><rdf:Alt><rdf:li>Other</rdf:li></rdf:Alt></dc:description><korvane:Tag>7 "
       "&amp; 8</korvane:Tag>",
       "7 & 8"},
      {"<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li> b </rdf:li></rdf:Bag></dc:subject>",
       "a · b"},
      {"<dc:description>SONY DSC</dc:description><photoshop:Headline>H</photoshop:Headline>", "H"},
      {"<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T &lt;1&gt;</rdf:li></rdf:Alt></dc:title>",
       "T <1>"},
      {"<dc:description>plain <b>desc</b></dc:description>", "plain desc"},
      {"nothing here", ""},
  };
  for (const auto& c : kXmp) EXPECT_EQ(extractAnyTagFromXmpText(c.in), c.want) << c.in;
}

TEST(TagStore, ClearingRemovesTheTagFromIptcAndDescription) {
  const std::string path = WriteTempFile("iptcclear.jpg", CameraLikeJpeg());
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "44 Oro", "iptc_all", "", "").ok());
  auto md = AnalyzeTIFFFile(path);
  EXPECT_EQ(ExtractIptcCaptionFromBytes(md.IptcApp13Payload), "44 Oro");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "", "iptc_all", "", "").ok());
  md = AnalyzeTIFFFile(path);
  EXPECT_EQ(ExtractIptcCaptionFromBytes(md.IptcApp13Payload), "gara");  // the other keyword stays
  EXPECT_EQ(md.IFD0Strings[tiff_tag::kImageDescription], "SONY DSC");   // the camera's own
  EXPECT_EQ(md.ExifStrings.count(tiff_tag::kUserComment), 0u);
  std::string xmp(AsText(md.XmpXML));
  EXPECT_EQ(xmp.find("44 Oro"), std::string::npos) << xmp;
}

TEST(TagStore, JpegWithoutMetadataGetsTheWritersSegments) {
  const std::string path = WriteTempFile("bare.jpg", TinyJfif());
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "3 Bruni", "exif_desc", "", "").ok());
  auto md = AnalyzeTIFFFile(path);
  EXPECT_EQ(md.IFD0Strings[tiff_tag::kImageDescription], "3 Bruni");
  EXPECT_EQ(md.ExifWidth, 16);
  EXPECT_EQ(ReadEmbeddedJpegTag(path), "3 Bruni");
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "", "exif_desc", "", "").ok());
  EXPECT_EQ(ReadEmbeddedJpegTag(path), "");
}

// A camera JPEG read whole into its segments, and its segment of one kind.
std::vector<JpegSegment> SegmentsOf(const Bytes& jpeg) {
  std::vector<JpegSegment> out;
  WalkJpegSegments(ByteView(jpeg), [&](const JpegSegment& seg) {
    out.push_back(seg);
    return true;
  });
  return out;
}

std::size_t CountXmpSegments(const Bytes& jpeg) {
  std::size_t n = 0;
  for (const auto& seg : SegmentsOf(jpeg)) {
    n += seg.marker == kMarkerApp1 && ByteView(seg.payload).startsWith(0, kXmpIdent);
  }
  return n;
}

// CameraLikeJpeg with its XMP moved after the frame header, as Nikon GPS bodies write it.
Bytes XmpAfterFrameHeader() {
  const Bytes cam = CameraLikeJpeg();
  std::optional<JpegSegment> xmp, sof;
  for (const auto& seg : SegmentsOf(cam)) {
    if (seg.marker == kMarkerApp1 && ByteView(seg.payload).startsWith(0, kXmpIdent)) xmp = seg;
    if (IsStartOfFrame(seg.marker)) sof = seg;
  }
  EXPECT_TRUE(xmp && sof);
  auto at = [&](std::uint64_t off) { return cam.begin() + static_cast<std::ptrdiff_t>(off); };
  return Cat({Bytes(cam.begin(), at(xmp->start)), Bytes(at(xmp->end), at(sof->end)),
              Bytes(at(xmp->start), at(xmp->end)), Bytes(at(sof->end), cam.end())});
}

TEST(TagStore, XmpAfterTheFrameHeaderIsReplacedWhereItStands) {
  const std::string path = WriteTempFile("nikon_gps.jpg", XmpAfterFrameHeader());
  ASSERT_EQ(CountXmpSegments(ReadFileBytes(path)), 1u);
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "9 Neri", "exif_desc", "", "").ok());
  const Bytes tagged = ReadFileBytes(path);
  EXPECT_EQ(CountXmpSegments(tagged), 1u);
  EXPECT_EQ(ReadExistingTag(path), "9 Neri");
  std::string xmp(AsText(ExtractSourceMetadataFromBytes(tagged).XmpXML));
  EXPECT_NE(xmp.find("<photoshop:City>Bormio</photoshop:City>"), std::string::npos) << xmp;
  if (HaveTool("exiftool")) {
    auto out = RunTool({"exiftool", "-validate", "-warning", "-a", path});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->find("Duplicate XMP"), std::string::npos) << *out;
    auto o = Exiftool(path);
    EXPECT_EQ(o["XMP-korvane:Tag"], "9 Neri") << o.dump();
    EXPECT_EQ(o["XMP-photoshop:City"], "Bormio") << o.dump();
  }
}

// An XMP packet over 24 KiB (long edit histories, generous padding) is kept as it is, and the tag
// written into it must read back.
TEST(TagStore, ATagInALargeXmpPacketReadsBack) {
  const Bytes cam = CameraLikeJpeg();
  std::string packet(AsText(ExtractSourceMetadataFromBytes(cam).XmpXML));
  auto end = packet.find("<?xpacket end");
  ASSERT_NE(end, std::string::npos);
  packet.insert(end, std::string(30000, ' ') + "\n");
  auto isXmp = [](const JpegSegment& seg) {
    return seg.marker == kMarkerApp1 && ByteView(seg.payload).startsWith(0, kXmpIdent);
  };
  const Bytes big =
      RewriteJpegMetadataSegments(cam, isXmp, {}, Cat({AsBytes(kXmpIdent), AsBytes(packet)}), {});
  const std::string path = WriteTempFile("bigxmp.jpg", big);
  // Targets whose only other field is not read back first: the packet must be read.
  for (std::string_view tag : {"21 Gialli", "22 Viola"}) {
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, tag, "exif_artist", "", "").ok());
    EXPECT_GT(ReadFileBytes(path).size(), big.size() - 100);
    EXPECT_EQ(ReadEmbeddedJpegTag(path), tag);
    EXPECT_EQ(ReadExistingTag(path), tag);
    if (HaveTool("exiftool")) {
      EXPECT_EQ(Exiftool(path)["XMP-korvane:Tag"], tag);
    }
  }
  // Cleared: no tag, and the photographer's keyword stays in the file, not read as a tag.
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "", "exif_artist", "", "").ok());
  EXPECT_EQ(ReadEmbeddedJpegTag(path), "");
  EXPECT_EQ(ExtractIptcCaptionFromBytes(
                ExtractSourceMetadataFromBytes(ReadFileBytes(path)).IptcApp13Payload),
            "gara");
}

// A photo's permission bits (and owner) survive tagging, also on its sidecar: a private photo
// stays private, a read-only one read-only.
TEST(TagStore, TaggingKeepsThePhotosModeAndOwner) {
  const std::string dir = TempDir("modes");
  for (mode_t mode : {0600, 0444, 0640, 0755}) {
    SCOPED_TRACE(mode);
    const std::string jpg =
        WriteTempFile("modes/P_" + std::to_string(mode) + ".jpg", CameraLikeJpeg());
    ASSERT_EQ(::chmod(jpg.c_str(), mode), 0);
    const std::string raw = dir + "/R_" + std::to_string(mode) + ".ARW";
    WriteText(raw, "raw");
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(raw, "1 Blu", "", "", "").ok());
    const std::string sidecar = FindXmpPath(raw);
    ASSERT_EQ(::chmod(sidecar.c_str(), mode), 0);

    for (const auto& [path, tag] : {std::pair{jpg, "2 Rosa"}, std::pair{raw, "3 Grigi"}}) {
      ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, tag, "exif_desc", "", "").ok());
      EXPECT_EQ(ReadExistingTag(path), tag);
    }
    for (const std::string& path : {jpg, sidecar}) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
  }
  if (::geteuid() != 0) return;  // only root can give a file to someone else
  const std::string jpg = WriteTempFile("modes/owned.jpg", CameraLikeJpeg());
  ASSERT_EQ(::chown(jpg.c_str(), 4321, 4322), 0);
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(jpg, "4 Oro", "exif_desc", "", "").ok());
  struct stat st {};
  ASSERT_EQ(::stat(jpg.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

// Clearing takes away only what holds our tag: the camera's or the photographer's own
// description and comment stay, whether the photo was tagged before or not.
TEST(TagStore, ClearingKeepsDescriptionsThatAreNotOurTag) {
  SKIP_WITHOUT_TOOL("exiftool");
  struct Case {
    std::string name;
    std::string tagFirst;  // "" = never tagged
    std::string_view target;
  };
  const Case cases[] = {
      {"untagged", "", "exif_desc"},
      {"special", "5 Verdi", "iptc_special"},
      {"artist", "5 Verdi", "exif_artist"},
      {"keywords", "5 Verdi", "iptc_keywords"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTempFile("own_desc_" + c.name + ".jpg", CameraLikeJpeg());
    int code = -1;
    ASSERT_TRUE(RunTool(
        {"exiftool", "-q", "-overwrite_original", "-IFD0:ImageDescription=Tramonto sul lago",
         "-ExifIFD:UserComment=Scatto di prova", "-XMP-dc:Description=Tramonto", path},
        &code));
    ASSERT_EQ(code, 0);
    if (!c.tagFirst.empty()) {
      ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, c.tagFirst, c.target, "", "").ok());
      ASSERT_EQ(ReadExistingTag(path), c.tagFirst);
    }
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "", c.target, "", "").ok());
    auto o = Exiftool(path);
    EXPECT_EQ(o["IFD0:ImageDescription"], "Tramonto sul lago") << o.dump();
    EXPECT_EQ(o["ExifIFD:UserComment"], "Scatto di prova") << o.dump();
    EXPECT_EQ(o["XMP-dc:Description"], "Tramonto") << o.dump();
    // The clear's mark: the photographer's description is kept, and not read as a tag.
    EXPECT_EQ(o["XMP-korvane:Tag"], "") << o.dump();
    EXPECT_EQ(ReadExistingTag(path), "");
    EXPECT_EQ(o.dump().find("Verdi"), std::string::npos) << o.dump();
  }
}

// IPTC text another program wrote in Latin-1 (declared or not) is converted to UTF-8 when the
// block is declared UTF-8, so exiftool and exiv2 still read a City of "Zürich".
TEST(TagStore, LatinIptcTextIsConvertedWhenTheBlockBecomesUtf8) {
  SKIP_WITHOUT_TOOL("exiftool");
  const bool haveExiv2 = HaveTool("exiv2");
  const std::string latin = "Z\xFCrich", utf8 = "Zürich";
  struct Case {
    std::string name;
    std::string marker;  // 1:90 value, "" for none
    std::string city;    // the bytes stored
    std::string_view target;
    std::string author;
  };
  const Case cases[] = {
      {"undeclared", "", latin, "iptc_caption", ""},
      {"declared_latin", "\x1B-A", latin, "iptc_keywords", ""},
      {"undeclared_author", "", latin, "exif_desc", "Lucía Pérez"},
      {"already_utf8", "", utf8, "all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data;
    auto ds = [&](std::uint8_t rec, std::uint8_t num, std::string_view v) {
      data.push_back(0x1C), data.push_back(rec), data.push_back(num);
      AppendU16(data, static_cast<std::uint16_t>(v.size()), Endian::Big);
      AppendText(data, v);
    };
    if (!c.marker.empty()) ds(1, 90, c.marker);
    ds(2, 0, std::string_view("\0\4", 2));  // record version, binary
    ds(2, 90, c.city);
    ds(2, 120, "Arrivo \xE0 Bormio");  // "à" in Latin-1 or, below, UTF-8
    const Bytes app13 = EncodePhotoshopResources({{kIptcResourceId, {}, data}});
    auto isIptc = [](const JpegSegment& seg) { return seg.marker == kMarkerApp13; };
    const std::string path =
        WriteTempFile("latin_" + c.name + ".jpg",
                      RewriteJpegMetadataSegments(CameraLikeJpeg(), isIptc, {}, {}, app13));
    ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, kTag, c.target, c.author, "").ok());

    auto out = RunTool({"exiftool", "-j", "-IPTC:All", path});
    ASSERT_TRUE(out);
    auto json = base::ParseJson(*out);
    ASSERT_TRUE(json && json->is_array() && !json->empty()) << *out;
    auto& o = (*json)[0];
    EXPECT_EQ(o["City"], utf8) << *out;
    EXPECT_EQ(o["CodedCharacterSet"], "UTF8") << *out;
    if (c.author.empty()) {
      EXPECT_TRUE(HoldsTag(o["Keywords"]) || HoldsTag(o["Caption-Abstract"])) << *out;
    }
    if (c.target == "exif_desc") {
      EXPECT_EQ(o["Caption-Abstract"], "Arrivo à Bormio") << *out;
    }
    if (!c.author.empty()) {
      EXPECT_EQ(o["By-line"], c.author) << *out;
    }
    if (haveExiv2) {
      auto pi = RunTool({"exiv2", "-pi", path});
      ASSERT_TRUE(pi);
      EXPECT_NE(pi->find(utf8), std::string::npos) << *pi;
    }
  }
}

}  // namespace
}  // namespace engine
