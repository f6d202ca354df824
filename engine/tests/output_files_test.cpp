/*
 * Checks how an output of this engine is recognised later and which existing files WriteOutputFile
 * may replace. The helpers make JPEGs from generated patterns: our exports, outputs squeezed under
 * a byte budget, and photos that are not ours, with or without EXIF. The tests write them to a
 * temporary folder, sometimes retag them in place, and then ask for a verdict or try to write over
 * them. The mark sits in the EXIF software text or, where no EXIF is left, in a JPEG comment, and
 * it has to outlive a retag.
 */
#include "engine/output_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/jpeg_encode.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"
#include "engine/renderings.h"
#include "engine/tag_store.h"
#include "engine/tests/image_fixtures.h"

namespace engine {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::uint8_t> OurCopy() {
  const RenderedJpeg r =
      ExportJpeg2000WithMetaBytes(testing::MakePattern(64, 48), nullptr, "7 Verdi", "", "", "");
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  return r.Bytes;
}

// A camera's JPEG: EXIF with the camera's own software text.
std::vector<std::uint8_t> CameraPhoto() {
  MetadataSegments segs;
  ExtractedMetadata camera;
  camera.IFD0Strings[tiff_tag::kMake] = "SONY";
  // The same builder serves our own exports, so ours=false is what keeps the engine's mark out of
  // this block.
  segs.exif = BuildExifApp1Payload(&camera, 64, 48, true, "", "", "", "", 1, /*ours=*/false);
  auto bytes = encodeJpegWithMeta(testing::MakePattern(64, 48), 90, segs);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
}

// An output made under a budget: at 1024 bytes even the last tier (no metadata at all) is
// reached; and one whose settings keep no metadata.
std::vector<std::uint8_t> BudgetOutput(std::int64_t maxBytes, const MetadataSettings& meta) {
  // A budget of 0 is not an error here: the encoder is still expected to return a picture.
  const BudgetJpeg enc =
      EncodeJpegUnderBytes(testing::MakePattern(400, 300), maxBytes, nullptr, meta, 90, 20);
  EXPECT_TRUE(enc.error.empty()) << enc.error;
  return enc.bytes;
}

// Judges by the text fields of the first directory alone, so an EXIF block without any would count
// as absent.
bool HasExif(const std::vector<std::uint8_t>& jpeg) {
  return !ExtractSourceMetadataFromBytes(jpeg).IFD0Strings.empty();
}

std::vector<std::uint8_t> PlainPhoto() {
  auto bytes = encodeJpeg(testing::MakePattern(64, 48), 90);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
}

TEST(OurOutputs, AreToldApartFromPhotosByTheirSoftwareMark) {
  const std::string dir = testing::MakeTempDir();
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool tagInPlace;
    bool ours;
  };
  const std::string text = "not a picture";
  // Rows 7 and 9 are looked up by number below, so a row added ahead of them would shift those
  // checks.
  const Case kCases[] = {
      {"copy.jpg", OurCopy(), false, true},
      {"retagged_copy.jpg", OurCopy(), true, true},
      {"camera.jpg", CameraPhoto(), false, false},
      {"tagged_camera.jpg", CameraPhoto(), true, false},
      {"plain.jpg", PlainPhoto(), false, false},
      // The tag writer gives a photo without EXIF a new EXIF block: never with our mark.
      {"tagged_plain.jpg", PlainPhoto(), true, false},
      {"notes.jpg", std::vector<std::uint8_t>(text.begin(), text.end()), false, false},
      {"tightest.jpg", BudgetOutput(0, {false, "A", "C", "7 Verdi", "all"}), false, true},
      {"tightest_retagged.jpg", BudgetOutput(0, {false, "A", "C", "7 Verdi", "all"}), true, true},
      {"no_metadata.jpg", BudgetOutput(1000000, {}), false, true},
      {"no_metadata_retagged.jpg", BudgetOutput(1000000, {}), true, true},
  };
  // The two budget outputs carry no EXIF at all: only the comment tells them apart.
  ASSERT_FALSE(HasExif(kCases[7].bytes));
  ASSERT_FALSE(HasExif(kCases[9].bytes));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    testing::WriteFileBytes(path, c.bytes);
    if (c.tagInPlace) {
      // For the retagged budget outputs this adds an EXIF block without the mark, so the comment
      // has to survive the rewrite and still decide.
      ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "12 Neri", "", "", "").ok());
    }
    EXPECT_EQ(IsOurOutput(path), c.ours);
  }
  // Another program's comment is not our mark.
  const std::string note = "Made by another program";
  EXPECT_FALSE(HasOurMark(InsertCommentSegment(PlainPhoto(), AsBytes(note))));
  EXPECT_TRUE(HasOurMark(AddOutputMark(PlainPhoto())));
  // A missing file and a folder are answered with no instead of an error.
  EXPECT_FALSE(IsOurOutput(dir + "/missing.jpg"));
  EXPECT_FALSE(IsOurOutput(dir));
}

TEST(OurOutputs, AreWrittenOverOnlyAnEarlierOutput) {
  const std::string dir = testing::MakeTempDir();
  const std::vector<std::uint8_t> fresh = OurCopy();
  const std::string freshText(fresh.begin(), fresh.end());

  ASSERT_TRUE(WriteOutputFile(dir + "/free/IMG_1.jpg", fresh).ok()) << "the folder is made";
  EXPECT_EQ(ReadText(dir + "/free/IMG_1.jpg"), freshText);

  // An earlier proof made at the tightest budget, with no metadata left, is ours too.
  testing::WriteFileBytes(dir + "/tight.jpg", BudgetOutput(0, {false, "", "", "7 Verdi", ""}));
  ASSERT_TRUE(WriteOutputFile(dir + "/tight.jpg", fresh).ok());
  EXPECT_EQ(ReadText(dir + "/tight.jpg"), freshText);

  testing::WriteFileBytes(dir + "/earlier.jpg", OurCopy());
  // The retag makes the old file differ from fresh; otherwise the comparison below could pass
  // without anything having been written.
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(dir + "/earlier.jpg", "1 Old", "", "", "").ok());
  ASSERT_TRUE(WriteOutputFile(dir + "/earlier.jpg", fresh).ok());
  EXPECT_EQ(ReadText(dir + "/earlier.jpg"), freshText) << "a re-export replaces our copy";

  for (const auto& photo : {CameraPhoto(), PlainPhoto()}) {
    testing::WriteFileBytes(dir + "/dsc00001.jpg", photo);
    // A refusal has to name the path and leave the photo unchanged byte for byte. One photo has
    // EXIF without the mark, the other has no EXIF.
    const base::Status st = WriteOutputFile(dir + "/dsc00001.jpg", fresh);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find(dir + "/dsc00001.jpg"), std::string::npos) << st.error();
    EXPECT_EQ(ReadText(dir + "/dsc00001.jpg"), std::string(photo.begin(), photo.end()));
  }
  // The exact listing also shows that neither the replacements nor the two refused writes left an
  // extra file behind.
  EXPECT_EQ(
      testing::ListFilesBelow(dir),
      (std::vector<std::string>{"dsc00001.jpg", "earlier.jpg", "free/IMG_1.jpg", "tight.jpg"}));
}

}  // namespace
}  // namespace engine
