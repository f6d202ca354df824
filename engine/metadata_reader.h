#pragma once
// Source metadata reader: the small set of camera values the program uses, the raw XMP packet
// and IPTC block of a JPEG, the Sony raw type and the places of the JPEG previews a RAW file
// embeds. Pure and thread-safe; it never fails: damage simply leaves fields empty.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/byte_view.h"

namespace engine {

struct RationalU {
  std::uint32_t Num = 0;
  std::uint32_t Den = 0;
  bool operator==(const RationalU&) const = default;
};

struct RationalS {
  std::int32_t Num = 0;
  std::int32_t Den = 0;
  bool operator==(const RationalS&) const = default;
};

// An embedded JPEG preview. Offsets count from the start of the TIFF data that was walked
// (the file for AnalyzeTIFFFile, the TIFF header inside an EXIF segment otherwise).
struct TiffJpegCandidate {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
  std::string Source;  // e.g. "SubIFD:strip", "MakerNote:0x2001+4" (diagnostics only)
};

struct ExtractedMetadata {
  int Orientation = 1;
  std::map<std::uint16_t, std::string> IFD0Strings;
  std::map<std::uint16_t, std::string> ExifStrings;
  std::map<std::uint16_t, std::uint16_t> ExifShorts;
  std::map<std::uint16_t, RationalU> ExifURationals;
  std::map<std::uint16_t, RationalS> ExifSRationals;
  Bytes IptcApp13Payload;
  Bytes XmpXML;
  int SensorWidth = 0;
  int SensorHeight = 0;
  int ExifWidth = 0;
  int ExifHeight = 0;
  std::string SonyRawType;
  std::vector<TiffJpegCandidate> JpegCandidates;
};

// Tags the reader collects.
namespace tiff_tag {
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometric = 262;
inline constexpr std::uint16_t kImageDescription = 270;
inline constexpr std::uint16_t kMake = 271;
inline constexpr std::uint16_t kModel = 272;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kSoftware = 305;
inline constexpr std::uint16_t kDateTime = 306;
inline constexpr std::uint16_t kArtist = 315;
inline constexpr std::uint16_t kSubIFDs = 330;
inline constexpr std::uint16_t kJpegOffset = 513;
inline constexpr std::uint16_t kJpegLength = 514;
inline constexpr std::uint16_t kSonyPreview = 0x2001;
inline constexpr std::uint16_t kSonyRawFileType = 0x7000;
inline constexpr std::uint16_t kCopyright = 33432;
inline constexpr std::uint16_t kExposureTime = 33434;
inline constexpr std::uint16_t kFNumber = 33437;
inline constexpr std::uint16_t kExifIFD = 34665;
inline constexpr std::uint16_t kExposureProgram = 34850;
inline constexpr std::uint16_t kGpsIFD = 34853;
inline constexpr std::uint16_t kISO = 34855;
inline constexpr std::uint16_t kISOSpeed = 34867;
inline constexpr std::uint16_t kDateTimeOriginal = 36867;
inline constexpr std::uint16_t kDateTimeDigitized = 36868;
inline constexpr std::uint16_t kOffsetTimeOriginal = 36881;
inline constexpr std::uint16_t kExposureBias = 37380;
inline constexpr std::uint16_t kMeteringMode = 37383;
inline constexpr std::uint16_t kFlash = 37385;
inline constexpr std::uint16_t kFocalLength = 37386;
inline constexpr std::uint16_t kMakerNote = 37500;
inline constexpr std::uint16_t kUserComment = 37510;
inline constexpr std::uint16_t kSubSecTimeOriginal = 37521;
inline constexpr std::uint16_t kColorSpace = 40961;
inline constexpr std::uint16_t kPixelXDimension = 40962;
inline constexpr std::uint16_t kPixelYDimension = 40963;
inline constexpr std::uint16_t kExposureMode = 41986;
inline constexpr std::uint16_t kWhiteBalance = 41987;
inline constexpr std::uint16_t kFocalLength35 = 41989;
inline constexpr std::uint16_t kLensMake = 42035;
inline constexpr std::uint16_t kLensModel = 42036;
}  // namespace tiff_tag

// An empty record: orientation 1, empty maps, zero sizes.
ExtractedMetadata NewExtractedMetadata();

// A JPEG (segment walk) or any TIFF-structured data held in memory.
ExtractedMetadata ExtractSourceMetadataFromBytes(std::span<const std::uint8_t> data);

// A file on disk: a JPEG (its first 512 KiB) or a TIFF-based RAW/TIFF, read at its offsets
// only, never whole.
ExtractedMetadata AnalyzeTIFFFile(const std::string& path);

// The byte source of the TIFF walk. ReadAt returns how many bytes it placed in `buf`
// (short at the end of the data or on a read error).
class readerAtSeeker {
 public:
  virtual ~readerAtSeeker() = default;
  virtual std::uint64_t ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const = 0;
};

// The TIFF walk over bytes in memory; nothing for fewer than 8 bytes.
void parseTIFFBytes(std::span<const std::uint8_t> data, ExtractedMetadata& md);
// The TIFF walk over a source of `size` bytes; fills `md` in place.
void analyzeTIFFReader(const readerAtSeeker& src, std::uint64_t size, ExtractedMetadata& md);

// Display names of the Sony raw file types (tag 0x7000).
const std::map<std::uint16_t, std::string>& sonyRawTypeMap();

}  // namespace engine
