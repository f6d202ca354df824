#include "engine/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "engine/decode_formats.h"
#include "engine/files.h"
#include "engine/jpeg_scan.h"
#include "engine/jpeg_segments.h"
#include "engine/orientation.h"
#include "engine/pixel_budget.h"

namespace engine {
namespace {

constexpr std::uint64_t kHeadBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxCandidateBytes = 32 * 1024 * 1024;
constexpr std::uint8_t kAppleDouble[4] = {0x00, 0x05, 0x16, 0x07};
// Ordinary photos are read whole: far above any real PNG or TIFF, far below what would hurt.
constexpr std::uint64_t kMaxPhotoFileBytes = 512ull * 1024 * 1024;
// RAW files are only read in parts (the head and the preview ranges).
constexpr std::uint64_t kMaxRawFileBytes = 4ull * 1024 * 1024 * 1024;
// What a RAW load is counted for: a large preview and the developing fallback of a
// high-resolution body.
constexpr std::uint64_t kRawDecodePixels = 30'000'000;
// Enough for the metadata segments in front of any image header.
constexpr std::uint64_t kHeaderProbeBytes = 512 * 1024;

// Reads up to `limit` bytes at `offset`; a short read keeps what it got.
std::vector<std::uint8_t> ReadAt(const base::ReadableFile& f, std::uint64_t offset,
                                 std::uint64_t limit) {
  limit = offset >= f.size() ? 0 : std::min(limit, f.size() - offset);
  std::vector<std::uint8_t> buf;
  try {
    buf.resize(limit);
  } catch (const std::bad_alloc&) {
    return {};
  }
  buf.resize(f.ReadInto(offset, buf.data(), limit));
  return buf;
}

base::Result<std::vector<std::uint8_t>> ReadHead(const std::string& path, std::uint64_t limit) {
  auto f = base::OpenForReading(path, kMaxRawFileBytes);
  if (!f.ok()) return base::Error{f.error()};
  return ReadAt(*f, 0, limit);
}

base::Result<std::vector<std::uint8_t>> ReadWhole(const base::ReadableFile& f,
                                                  const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadAt(f, 0, f.size());
  if (bytes.size() != f.size()) {
    return base::Error{"read " + base::BaseName(path) + ": lettura incompleta"};
  }
  return bytes;
}

bool StartsWithAppleDouble(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && std::memcmp(b.data(), kAppleDouble, 4) == 0;
}

bool Accepted(const Image& img, int targetMinSide) {
  return targetMinSide <= 1200 || std::max(img.width, img.height) >= 1400;
}

// Cameras that store an already turned preview would otherwise be turned twice.
int GuardedOrientation(const ExtractedMetadata& meta, const Image& img) {
  if (meta.Orientation >= 5 && meta.SensorHeight < meta.SensorWidth && img.width < img.height) {
    return 1;
  }
  return meta.Orientation;
}

Image Finish(Image img, int orientation) {
  return applyOrientationRGBA(flattenWhiteRGBA(std::move(img)), orientation);
}

std::string ExtensionOf(const std::string& path) {
  const std::string base = base::BaseName(path);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  return base::AsciiLower(base.substr(dot));
}

std::string RawFailure(const std::string& path) {
  char buf[512];
  std::snprintf(buf, sizeof buf, std::string(kErrRawFormat).c_str(), base::BaseName(path).c_str());
  return buf;
}

base::Result<LoadedPhoto> LoadRaw(const std::string& path, const std::string& ext,
                                  int targetMinSide) {
  if (ext == ".cr3") {
    auto head = ReadHead(path, kHeadBytes);
    if (head.ok() && head->size() >= 64) {
      const int minPx = std::min(std::max(targetMinSide, 160), 480);
      if (auto found = findLargestEmbeddedJpegBytes(*head, minPx);
          found && Accepted(found->image, targetMinSide)) {
        ExtractedMetadata meta = ExtractSourceMetadataFromBytes(found->bytes);
        const int orientation = meta.Orientation;
        return LoadedPhoto{Finish(std::move(found->image), orientation), std::move(meta)};
      }
    }
  }

  ExtractedMetadata tiffMeta = AnalyzeTIFFFile(path);
  if (auto img = chooseTiffJpegCandidate(path, tiffMeta, targetMinSide);
      img && Accepted(*img, targetMinSide)) {
    const int orientation = GuardedOrientation(tiffMeta, *img);
    return LoadedPhoto{Finish(std::move(*img), orientation), std::move(tiffMeta)};
  }

  auto head = ReadHead(path, kHeadBytes);
  if (head.ok() && head->size() >= 32) {
    if (StartsWithAppleDouble(*head)) return base::Error{std::string(kErrAppleDouble)};
    if (auto found = findLargestEmbeddedJpegBytes(*head, std::min(targetMinSide, 480));
        found && Accepted(found->image, targetMinSide)) {
      ExtractedMetadata meta = mergeMeta(ExtractSourceMetadataFromBytes(found->bytes), tiffMeta);
      const int orientation = GuardedOrientation(meta, found->image);
      return LoadedPhoto{Finish(std::move(found->image), orientation), std::move(meta)};
    }
  }

  auto tool = decodeViaHeifOrLibRaw(path, targetMinSide);
  if (!tool.ok()) return base::Error{RawFailure(path)};
  tool->meta = mergeMeta(std::move(tiffMeta), tool->meta);
  return tool;
}


base::Result<LoadedPhoto> LoadOrdinary(const std::string& path, const base::ReadableFile& file,
                                       int targetMinSide, DecodeOptions options) {
  auto bytes = ReadWhole(file, path);
  if (!bytes.ok()) return base::Error{bytes.error()};
  if (bytes->size() < 32) return base::Error{std::string(kErrEmptyFile)};
  if (StartsWithAppleDouble(*bytes)) return base::Error{std::string(kErrAppleDouble)};
  ExtractedMetadata meta = ExtractSourceMetadataFromBytes(*bytes);
  auto img = DecodeImageBytes(*bytes, options);
  if (!img.ok()) {
    bytes->clear();
    bytes->shrink_to_fit();
    auto tool = decodeViaHeifOrLibRaw(path, targetMinSide);
    if (!tool.ok()) return base::Error{img.error()};
    tool->meta = mergeMeta(std::move(meta), tool->meta);
    return tool;
  }
  const int orientation = meta.Orientation;
  return LoadedPhoto{Finish(std::move(*img), orientation), std::move(meta)};
}

// The pixels a JPEG decode holds: a baseline file decodes straight into its (possibly DCT
// reduced) output; a progressive one keeps coefficients for the whole picture.
std::uint64_t JpegDecodePixels(std::span<const std::uint8_t> head, const ImageConfig& cfg,
                               int minSide) {
  std::optional<std::uint8_t> frame;
  WalkJpegSegments(ByteView(head), [&frame](const JpegSegment& seg) {
    if (!IsStartOfFrame(seg.marker)) return true;
    frame = seg.marker;
    return false;
  });
  const std::uint64_t full = std::uint64_t(cfg.width) * std::uint64_t(cfg.height);
  const bool progressive = !frame || *frame == 0xC2 || *frame == 0xC6 || *frame == 0xCA ||
                           *frame == 0xCE;
  if (progressive) return full;
  const std::uint64_t d =
      static_cast<std::uint64_t>(chooseJpegScaleDenom(cfg.width, cfg.height, minSide));
  return ((std::uint64_t(cfg.width) + d - 1) / d) * ((std::uint64_t(cfg.height) + d - 1) / d);
}

// What a load may hold at its peak, in pixels: the file's bytes (at four to a pixel) and what
// the decoder allocates for the picture its header declares. A RAW file's previews are not
// known before they are found.
std::uint64_t PeakPixels(const base::ReadableFile& file, bool raw, DecodeOptions options) {
  if (raw) return kRawDecodePixels;
  std::uint64_t pixels = file.size() / 4;
  const std::string head = file.ReadAt(0, kHeaderProbeBytes);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()),
                                            head.size());
  auto cfg = decodeImageConfig(bytes);
  if (cfg.ok() && cfg->width > 0 && cfg->height > 0) {
    const std::uint64_t decoded =
        cfg->format == "jpeg"
            ? JpegDecodePixels(bytes, *cfg, options.minSide)
            : std::uint64_t(cfg->width) * std::uint64_t(cfg->height);
    pixels += std::min<std::uint64_t>(decoded, kMaxDecodePixels);
  } else {
    // A header beyond the probe: counted as large as a decode may be.
    pixels += kMaxDecodePixels;
  }
  return pixels;
}

}  // namespace

base::Result<LoadedPhoto> LoadRGBImageAndMeta(const std::string& path, int targetMinSide,
                                              const std::string& userDataDir,
                                              DecodeOptions options) {
  // The in-process fallback needs no temporary folder, so the data folder goes unused.
  (void)userDataDir;
  if (IsIgnoredSystemFile(path)) return base::Error{std::string(kErrHiddenFile)};
  if (!fileExists(path)) return base::Error{std::string(kErrNotExist)};
  const std::string ext = ExtensionOf(path);
  const bool raw = rawExtensions().count(ext) > 0;
  // Checked before anything else opens it: a pipe or a device under a photo's name must never
  // block a worker.
  auto file = base::OpenForReading(path, raw ? kMaxRawFileBytes : kMaxPhotoFileBytes);
  if (!file.ok()) return base::Error{file.error()};
  try {
    PixelLease lease = sharedDecodeBudget().acquire(PeakPixels(*file, raw, options));
    base::Result<LoadedPhoto> r = raw ? LoadRaw(path, ext, targetMinSide)
                                      : LoadOrdinary(path, *file, targetMinSide, options);
    if (r.ok()) {
      // The picture is kept while the caller renders from it; the rest is given back now.
      lease.shrinkTo(std::uint64_t(r->image.width) * std::uint64_t(r->image.height));
      r->lease = std::move(lease);
    }
    return r;
  } catch (const std::bad_alloc&) {
    return base::Error{std::string(kErrOutOfMemory)};
  }
}

ExtractedMetadata mergeMeta(ExtractedMetadata primary, const ExtractedMetadata& secondary) {
  if (primary.Orientation <= 1 && secondary.Orientation > 1) {
    primary.Orientation = secondary.Orientation;
  }
  if (primary.SensorWidth == 0 && secondary.SensorWidth > 0) {
    primary.SensorWidth = secondary.SensorWidth;
    primary.SensorHeight = secondary.SensorHeight;
  }
  // insert keeps the keys primary already has.
  primary.IFD0Strings.insert(secondary.IFD0Strings.begin(), secondary.IFD0Strings.end());
  primary.ExifStrings.insert(secondary.ExifStrings.begin(), secondary.ExifStrings.end());
  primary.ExifShorts.insert(secondary.ExifShorts.begin(), secondary.ExifShorts.end());
  primary.ExifURationals.insert(secondary.ExifURationals.begin(), secondary.ExifURationals.end());
  primary.ExifSRationals.insert(secondary.ExifSRationals.begin(), secondary.ExifSRationals.end());
  if (primary.XmpXML.empty()) primary.XmpXML = secondary.XmpXML;
  if (primary.IptcApp13Payload.empty()) primary.IptcApp13Payload = secondary.IptcApp13Payload;
  return primary;
}

std::optional<Image> chooseTiffJpegCandidate(const std::string& path, const ExtractedMetadata& meta,
                                             int targetMinSide) {
  if (meta.JpegCandidates.empty()) return std::nullopt;
  std::vector<TiffJpegCandidate> order = meta.JpegCandidates;
  const bool small = targetMinSide >= 1 && targetMinSide <= 900;
  if (small) {
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.Length < b.Length; });
  } else {
    // Previews of 80 KiB to 2 MiB first (smallest first), then larger ones, then the tiny
    // thumbnails largest first.
    auto cls = [](std::uint64_t len) {
      if (len >= 81920 && len <= 2097152) return 0;
      return len > 2097152 ? 1 : 2;
    };
    std::sort(order.begin(), order.end(), [&cls](const auto& a, const auto& b) {
      const int ca = cls(a.Length), cb = cls(b.Length);
      if (ca != cb) return ca < cb;
      return ca == 2 ? a.Length > b.Length : a.Length < b.Length;
    });
  }
  const int enough = small ? 900
                     : (targetMinSide >= 901 && targetMinSide <= 1920)
                         ? 1400
                         : std::max(2000, targetMinSide);
  auto f = base::OpenForReading(path, kMaxRawFileBytes);
  if (!f.ok()) return std::nullopt;
  std::optional<Image> best;
  std::uint64_t bestArea = 0;
  for (const auto& c : order) {
    if (c.Length < 4097 || c.Length > kMaxCandidateBytes) continue;
    std::vector<std::uint8_t> data = ReadAt(*f, c.Offset, c.Length);
    if (data.size() <= 4096) continue;
    size_t soi = 0;
    bool found = false;
    for (; soi + 3 <= 16 && soi + 2 < data.size(); ++soi) {  // the marker within the first 16 bytes
      if (data[soi] == 0xFF && data[soi + 1] == 0xD8 && data[soi + 2] == 0xFF) {
        found = true;
        break;
      }
    }
    if (!found) continue;
    auto img = decodeJpeg(std::span<const std::uint8_t>(data).subspan(soi), 0);
    if (!img.ok()) continue;
    const std::uint64_t area = std::uint64_t(img->width) * std::uint64_t(img->height);
    const bool bigEnough = std::max(img->width, img->height) >= enough;
    if (area > bestArea) {
      bestArea = area;
      best = std::move(*img);
    }
    if (bigEnough) break;
  }
  return best;
}

}  // namespace engine
