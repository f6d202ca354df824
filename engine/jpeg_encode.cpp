/*
 * Turns an RGBA image into a baseline JPEG through libjpeg and, when there is a byte limit, works
 * through ever harsher compromises until a result fits. Compressor yields a stream without
 * metadata, and PlaceSegments adds the payloads afterwards, so one encoding can be tried with
 * several sets of metadata. Sizes are compared after that step, which means the metadata counts
 * against the budget. A failed encoding during the search is treated like one that is too large.
 */
#include "engine/jpeg_encode.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <jpeglib.h>

#include "engine/jpeg_error.h"

#include "engine/gaussian_blur.h"
#include "engine/jpeg_segments.h"
#include "engine/output_files.h"
#include "engine/resize.h"

namespace engine {
namespace {

// Drops warnings and trace messages, which libjpeg's default handler counts or prints; fatal
// errors take the separate error_exit path.
void OnMessage(j_common_ptr, int) {}

// Owns one compressor and its malloc'ed output buffer.
class Compressor {
 public:
  Compressor() {
    // jpeg_create_compress clears the struct but keeps this pointer, and reports its own errors
    // through it, so it must be set first.
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = JpegErrorExit;
    err_.pub.emit_message = OnMessage;
    err_.message[0] = '\0';
    jpeg_create_compress(&cinfo_);
    jpeg_mem_dest(&cinfo_, &out_, &outSize_);
  }
  ~Compressor() {
    jpeg_destroy_compress(&cinfo_);
    // libjpeg allocates the output with malloc and jpeg_destroy_compress does not release it.
    std::free(out_);
  }
  // A copy would free the same buffer twice, and cinfo_ holds pointers into this very object.
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Runs every libjpeg call inside one frame that holds no object with a destructor.
  bool Encode(const Image& img, int quality) {
    // JpegErrorExit jumps back here with its text already in err_.message, so a fatal error
    // becomes a plain false.
    if (setjmp(err_.jump)) return false;
    cinfo_.image_width = static_cast<JDIMENSION>(img.width);
    cinfo_.image_height = static_cast<JDIMENSION>(img.height);
    cinfo_.input_components = 4;
    // Four bytes per pixel, of which the alpha byte is ignored. This must be set before
    // jpeg_set_defaults, which derives the JPEG colour space from it.
    cinfo_.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo_);  // YCbCr, 2x2 luma sampling, standard Huffman tables
    // The overrides follow jpeg_set_defaults because it would reset them. Without the JFIF header
    // the plain stream has no APP0 segment.
    cinfo_.write_JFIF_header = FALSE;
    cinfo_.optimize_coding = FALSE;
    // TRUE caps quantizer entries at 255, as baseline requires: at quality 1 a table entry of 16
    // would otherwise scale to 800.
    jpeg_set_quality(&cinfo_, quality, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    JSAMPROW rows[16];
    // jpeg_write_scanlines advances next_scanline. A height of 40 is handed over as 16, 16 and 8
    // rows.
    while (cinfo_.next_scanline < cinfo_.image_height) {
      const int first = static_cast<int>(cinfo_.next_scanline);
      int n = 0;
      for (; n < 16 && first + n < img.height; ++n) {
        rows[n] = const_cast<JSAMPROW>(img.row(first + n));
      }
      jpeg_write_scanlines(&cinfo_, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }
  // Call only after Encode returned true, since the size is settled by jpeg_finish_compress. The
  // copy outlives the compressor.
  JpegBytes Output() const { return JpegBytes(out_, out_ + outSize_); }
  std::string Error() const { return std::string("codifica jpeg non riuscita: ") + err_.message; }

 private:
  jpeg_compress_struct cinfo_{};
  JpegErrorMgr err_{};
  unsigned char* out_ = nullptr;
  unsigned long outSize_ = 0;
};

// The comment is inserted last and directly after the start of image, so it stands ahead of the
// other metadata.
JpegBytes PlaceSegments(const JpegBytes& plain, const MetadataSegments& s) {
  JpegBytes out = ReplaceJpegMetadataSegments(plain, s.exif, s.xmp, s.iptc);
  return s.comment.empty() ? out : InsertCommentSegment(out, s.comment);
}

bool Fits(const JpegBytes& b, std::int64_t maxBytes) {
  return static_cast<std::int64_t>(b.size()) <= maxBytes;
}

int RoundHalfAway(double v) {
  return static_cast<int>(std::floor(v + 0.5));
}

}  // namespace

// Quality is clamped, not refused: 0 encodes as 1 and 150 as 100. An empty image is an error.
base::Result<JpegBytes> encodeJpeg(const Image& img, int quality) {
  if (img.empty()) return base::Error{"codifica jpeg non riuscita: immagine vuota"};
  Compressor c;
  if (!c.Encode(img, std::clamp(quality, 1, 100))) return base::Error{c.Error()};
  return c.Output();
}

base::Result<JpegBytes> encodeJpegWithMeta(const Image& img, int quality,
                                           const MetadataSegments& segments) {
  auto plain = encodeJpeg(img, quality);
  if (!plain.ok()) return plain;
  return PlaceSegments(*plain, segments);
}

// For the range 12 to 35 the first try is 23; if it fits the search goes on in 24 to 35, otherwise
// in 12 to 22, so at most five encodings are made. An empty range leaves best unset.
QualitySearchResult binarySearchQuality(const Image& img, std::int64_t maxBytes, int qLo, int qHi,
                                        const MetadataSegments& segments) {
  QualitySearchResult r;
  r.bestQ = qLo;
  int lo = qLo, hi = qHi;
  while (lo <= hi) {
    const int q = lo + (hi - lo) / 2;
    auto enc = encodeJpegWithMeta(img, q, segments);
    if (!enc.ok() || !Fits(*enc, maxBytes)) {
      hi = q - 1;
    } else {
      r.best = std::move(*enc);
      r.bestQ = q;
      lo = q + 1;
    }
  }
  return r;
}

BudgetJpeg EncodeJpegUnderBytesWithSegments(const Image& img, std::int64_t maxBytes,
                                            const MetadataSegments& segments, int startQ,
                                            int minQ) {
  const std::int64_t budget = std::max<std::int64_t>(maxBytes, 1024);
  if (auto first = encodeJpegWithMeta(img, startQ, segments); first.ok() && Fits(*first, budget)) {
    return {std::move(*first), startQ, ""};
  }
  // startQ has just failed, so the search ends one below it. The max keeps the range from being
  // empty when startQ equals minQ.
  if (auto s = binarySearchQuality(img, budget, minQ, std::max(minQ, startQ - 1), segments);
      s.best) {
    return {std::move(*s.best), s.bestQ, ""};
  }
  // Shrink in two steps, each from the input so losses do not pile up. The 120-pixel floor
  // holds even when it enlarges a tiny input.
  Image shrunk;
  // A 1000x800 input is tried at 880x704 and then 780x624. When both fail, shrunk still holds the
  // smaller one, which the softening starts from.
  for (double scale : {0.88, 0.78}) {
    const int w = std::max(120, RoundHalfAway(img.width * scale));
    const int h = std::max(120, RoundHalfAway(img.height * scale));
    shrunk = ScaleCatmullRom(img, w, h);
    if (auto s = binarySearchQuality(shrunk, budget, 12, 35, segments); s.best) {
      return {std::move(*s.best), s.bestQ, ""};
    }
  }
  // Last resort: soften, then drop metadata one group at a time. Each quality is encoded once;
  // the tiers only change which segments are placed in front of it.
  const Image soft = gaussianBlurPass(shrunk);
  const Bytes& mark = segments.comment;
  const MetadataSegments tiers[4] = {segments,
                                     {segments.exif, segments.xmp, {}, mark},
                                     {segments.exif, {}, {}, mark},
                                     {{}, {}, {}, mark}};
  std::map<int, base::Result<JpegBytes>> plain;
  // Metadata outranks quality here: a tier goes down to quality 1 before the next one gives up
  // IPTC, then XMP, then EXIF. The map limits this to 18 encodings for 72 combinations.
  for (int tier = 0; tier < 4; ++tier) {
    for (int q = 18; q >= 1; --q) {
      auto it = plain.find(q);
      if (it == plain.end()) it = plain.emplace(q, encodeJpeg(soft, q)).first;
      if (!it->second.ok()) continue;
      JpegBytes bytes = PlaceSegments(*it->second, tiers[tier]);
      // The final combination is returned whatever its size, which is how a result can exceed the
      // budget.
      if (Fits(bytes, budget) || (tier == 3 && q == 1)) return {std::move(bytes), q, ""};
    }
  }
  // Reached only when quality 1 failed to encode above; it gets one more try before the error is
  // reported.
  auto last = encodeJpeg(soft, 1);
  if (last.ok()) return {PlaceSegments(*last, {{}, {}, {}, mark}), 1, ""};
  return {{}, 1, last.error()};
}

MetadataSegments BuildOutputSegments(const ExtractedMetadata* srcMeta,
                                     const MetadataSettings& metaCfg, int width, int height) {
  MetadataSegments s;
  s.comment = OutputMarkPayload();
  const bool wanted = metaCfg.PreserveOriginal || !metaCfg.TagDescription.empty() ||
                      !metaCfg.Author.empty() || !metaCfg.Copyright.empty();
  if (!wanted) return s;
  const auto& c = metaCfg;
  s.exif = BuildExifApp1Payload(srcMeta, width, height, c.PreserveOriginal, c.Author, c.Copyright,
                                c.TagDescription, c.TagTarget);
  s.xmp = BuildXmpApp1Payload(srcMeta, c.PreserveOriginal, c.Author, c.Copyright, c.TagDescription,
                              c.TagTarget);
  std::span<const std::uint8_t> existing;
  // srcMeta may be null. The span only views its payload, so the source must stay alive during the
  // call below.
  if (c.PreserveOriginal && srcMeta) existing = srcMeta->IptcApp13Payload;
  s.iptc = BuildIptcApp13Payload(existing, c.TagDescription, c.TagTarget, c.Author, c.Copyright);
  return s;
}

BudgetJpeg EncodeJpegUnderBytes(const Image& img, std::int64_t maxBytes,
                                const ExtractedMetadata* srcMeta, const MetadataSettings& metaCfg,
                                int startQ, int minQ) {
  return EncodeJpegUnderBytesWithSegments(
      img, maxBytes, BuildOutputSegments(srcMeta, metaCfg, img.width, img.height), startQ, minQ);
}

}  // namespace engine
