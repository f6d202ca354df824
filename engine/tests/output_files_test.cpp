#include "engine/output_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/jpeg_encode.h"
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
  segs.exif = BuildExifApp1Payload(&camera, 64, 48, true, "", "", "", "", 1, /*ours=*/false);
  auto bytes = encodeJpegWithMeta(testing::MakePattern(64, 48), 90, segs);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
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
  const Case kCases[] = {
      {"copy.jpg", OurCopy(), false, true},
      {"retagged_copy.jpg", OurCopy(), true, true},
      {"camera.jpg", CameraPhoto(), false, false},
      {"tagged_camera.jpg", CameraPhoto(), true, false},
      {"plain.jpg", PlainPhoto(), false, false},
      // The tag writer gives a photo without EXIF a new EXIF block: never with our mark.
      {"tagged_plain.jpg", PlainPhoto(), true, false},
      {"notes.jpg", std::vector<std::uint8_t>(text.begin(), text.end()), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    testing::WriteFileBytes(path, c.bytes);
    if (c.tagInPlace) {
      ASSERT_TRUE(WriteRaceTagForMediaWithMeta(path, "12 Neri", "", "", "").ok());
    }
    EXPECT_EQ(IsOurOutput(path), c.ours);
  }
  EXPECT_FALSE(IsOurOutput(dir + "/missing.jpg"));
  EXPECT_FALSE(IsOurOutput(dir));
}

TEST(OurOutputs, AreWrittenOverOnlyAnEarlierOutput) {
  const std::string dir = testing::MakeTempDir();
  const std::vector<std::uint8_t> fresh = OurCopy();
  const std::string freshText(fresh.begin(), fresh.end());

  ASSERT_TRUE(WriteOutputFile(dir + "/free/IMG_1.jpg", fresh).ok()) << "the folder is made";
  EXPECT_EQ(ReadText(dir + "/free/IMG_1.jpg"), freshText);

  testing::WriteFileBytes(dir + "/earlier.jpg", OurCopy());
  ASSERT_TRUE(WriteRaceTagForMediaWithMeta(dir + "/earlier.jpg", "1 Old", "", "", "").ok());
  ASSERT_TRUE(WriteOutputFile(dir + "/earlier.jpg", fresh).ok());
  EXPECT_EQ(ReadText(dir + "/earlier.jpg"), freshText) << "a re-export replaces our copy";

  for (const auto& photo : {CameraPhoto(), PlainPhoto()}) {
    testing::WriteFileBytes(dir + "/dsc00001.jpg", photo);
    const base::Status st = WriteOutputFile(dir + "/dsc00001.jpg", fresh);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find(dir + "/dsc00001.jpg"), std::string::npos) << st.error();
    EXPECT_EQ(ReadText(dir + "/dsc00001.jpg"), std::string(photo.begin(), photo.end()));
  }
  EXPECT_EQ(testing::ListFilesBelow(dir),
            (std::vector<std::string>{"dsc00001.jpg", "earlier.jpg", "free/IMG_1.jpg"}));
}

}  // namespace
}  // namespace engine
