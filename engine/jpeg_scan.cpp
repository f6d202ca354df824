/*
 * Locates complete JPEG streams inside a larger buffer and picks the largest one that decodes.
 * findJpegStreamEnd walks the marker structure with bounds checks and decodes nothing;
 * findLargestEmbeddedJpegBytes runs it at start-of-image candidates, then reads the header, and
 * decodes only if the size beats the best so far. The returned bytes are a view, so the searched
 * buffer must outlive the result.
 */
#include "engine/jpeg_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/decode_formats.h"

namespace engine {
namespace {

bool IsFrameMarker(std::uint8_t c) {
  return c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
}

// Markers that may follow a scan's data: another table, frame, scan or application segment.
bool EndsScanData(std::uint8_t c) {
  return (c >= 0xC0 && c <= 0xCF) || c == 0xDA || c == 0xDB || c == 0xDD ||
         (c >= 0xE0 && c <= 0xEF) || c == 0xFE;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

constexpr std::int64_t kMinEmbeddedStream = 8192;

}  // namespace

std::int64_t findJpegStreamEnd(std::span<const std::uint8_t> b, std::int64_t start) {
  const std::int64_t n = static_cast<std::int64_t>(b.size());
  if (start < 0 || start + 4 >= n || b[start] != 0xFF || b[start + 1] != 0xD8) return -1;
  bool frameSeen = false;
  std::int64_t pos = start + 2;
  while (pos + 1 < n) {
    // Each round starts on a marker's 0xFF; repeated 0xFF bytes are legal fill and are skipped to
    // reach the code.
    if (b[pos] != 0xFF) return -1;
    while (pos < n && b[pos] == 0xFF) ++pos;
    if (pos >= n) return -1;
    const std::uint8_t code = b[pos];
    if (code == 0x00) return -1;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
      ++pos;
      continue;
    }
    if (code == 0xD9) return frameSeen ? pos + 1 : -1;
    if (pos + 2 >= n) return -1;
    // The length counts its own two bytes but not the marker. With the code at offset 3 and a
    // length of 67, the next marker is at 3 + 1 + 67 = 71.
    const std::int64_t len = (std::int64_t(b[pos + 1]) << 8) | b[pos + 2];
    if (len < 2 || pos + 1 + len > n) return -1;
    pos += 1 + len;
    if (IsFrameMarker(code)) frameSeen = true;
    if (code != 0xDA) continue;
    // Entropy-coded data: stuffed bytes and restart markers belong to it.
    for (;;) {
      const void* ff =
          pos < n ? std::memchr(b.data() + pos, 0xFF, static_cast<size_t>(n - pos)) : nullptr;
      if (!ff) return -1;
      std::int64_t q = static_cast<const std::uint8_t*>(ff) - b.data();
      while (q < n && b[q] == 0xFF) ++q;
      if (q >= n) return -1;
      const std::uint8_t c = b[q];
      // FF 00 is a literal 0xFF in the compressed data and D0 to D7 are restart markers, so
      // neither ends the scan.
      if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
        pos = q + 1;
        continue;
      }
      if (c == 0xD9) return q + 1;
      if (EndsScanData(c)) {
        // Steps back onto the 0xFF before the code, because the outer loop expects a marker to
        // start there. Progressive files pass here once per further scan.
        pos = q - 1;
        break;
      }
      return -1;
    }
  }
  return -1;
}

std::optional<EmbeddedJpeg> findLargestEmbeddedJpegBytes(std::span<const std::uint8_t> b,
                                                         int minPx) {
  using namespace std::string_view_literals;
  constexpr std::string_view kFuji = "FUJIFILMCCD-RAW"sv;
  if (b.size() >= 92 && std::memcmp(b.data(), kFuji.data(), kFuji.size()) == 0) {
    // The two 32-bit fields end at byte 92, hence the size test above. Held in 64 bits, their sum
    // cannot wrap. If this preview does not decode, the general search runs instead.
    const std::uint64_t off = BigEndian32(b.data() + 84);
    const std::uint64_t len = BigEndian32(b.data() + 88);
    if (off != 0 && len > 8192 && off + len <= b.size()) {
      auto slice = b.subspan(off, len);
      if (auto img = decodeJpeg(slice, 0); img.ok()) return EmbeddedJpeg{slice, std::move(*img)};
    }
  }
  std::optional<EmbeddedJpeg> best;
  std::uint64_t bestArea = 0;
  const std::int64_t n = static_cast<std::int64_t>(b.size());
  static constexpr std::uint8_t kSoi[3] = {0xFF, 0xD8, 0xFF};
  std::int64_t pos = 0;
  while (pos < n - 4) {
    const auto* it = std::search(b.data() + pos, b.data() + n, kSoi, kSoi + 3);
    if (it == b.data() + n) break;
    const std::int64_t start = it - b.data();
    const std::int64_t end = findJpegStreamEnd(b, start);
    if (end < 0) {
      pos = start + 3;
      continue;
    }
    if (end - start > kMinEmbeddedStream) {
      auto slice = b.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start));
      auto cfg = jpegConfig(slice);
      if (cfg.ok()) {
        const std::uint64_t area = std::uint64_t(cfg->width) * std::uint64_t(cfg->height);
        // Among equal areas the first stream wins. bestArea is raised only after a successful
        // decode, so a broken large stream does not hide a smaller good one.
        if (std::max(cfg->width, cfg->height) >= minPx && area > bestArea) {
          if (auto img = decodeJpeg(slice, 0); img.ok()) {
            best = EmbeddedJpeg{slice, std::move(*img)};
            bestArea = area;
          }
        }
      }
    }
    // The search resumes after the whole stream, so a thumbnail inside its segments is not
    // considered separately.
    pos = end;
  }
  return best;
}

}  // namespace engine
