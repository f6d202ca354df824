#pragma once
// The ready-made renderings the rest of the program asks the engine for, each a fixed chain
// of engine steps over an image already loaded: the 2000-pixel copy with full metadata, the
// enhanced and watermarked JPEG under a size limit, the proof enhancement steps, and the
// enhancement previews. None of them touches the disk; all are safe to run concurrently.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/image.h"
#include "engine/jpeg_encode.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"
#include "engine/watermark.h"

namespace engine {

// Metadata texts of the 2000-pixel copy when the caller gives none.
inline constexpr std::string_view kExportDefaultAuthor = "Ostrana";
inline constexpr std::string_view kExportDefaultCopyright = "© Ostrana";
inline constexpr std::string_view kExportDefaultTagTarget = "exif_desc";

inline constexpr std::string_view kPreviewModeProof = "provino_wm";
inline constexpr std::string_view kPreviewModeStage = "stage_enhance";
inline constexpr std::string_view kErrNoBaseImage = "immagine base nulla";

struct EnhancePreviewResult {
  JpegBytes Bytes;
  int Width = 0;
  int Height = 0;
  int Quality = 0;
  std::string Preset;  // "off" or "low"
  std::string Mode;    // kPreviewModeProof or kPreviewModeStage
};

// A JPEG rendering: bytes, pixel size, the quality used, and the encoder's error (set only
// when even its last encoding failed). A missed byte limit is not an error.
struct RenderedJpeg {
  JpegBytes Bytes;
  int Width = 0;
  int Height = 0;
  int Quality = 0;
  std::string Error;
};

// The enhancement preset for presetKey applied to an already resized image; a copy for "off".
Image EnhanceResizedProof(const Image& resizedBase, std::string_view presetKey,
                          std::string_view userDataDir);

// The same with a vignette override in percent (0 keeps the preset's own): a non-zero
// override also applies under "off", with midpoint 50, feather 58 and highlights 30 when the
// preset sets neither midpoint nor feather.
Image EnhanceResizedProofWithVignette(const Image& resizedBase, std::string_view presetKey,
                                      int vignetteOverride, std::string_view userDataDir);

// The 2000-pixel copy under 1 MiB with the source's metadata preserved; blank texts take the
// defaults above.
RenderedJpeg ExportJpeg2000WithMetaBytes(const Image& src, const ExtractedMetadata* srcMeta,
                                         std::string_view tagText, std::string_view tagTarget,
                                         std::string_view author, std::string_view copyright);

// Resize to maxSide (600 when < 1), enhance with the vignette rule, watermark when enabled,
// encode under maxBytes (61,440 when < 1).
RenderedJpeg ExportWatermarkedCustomBytes(
    const Image& src, const ExtractedMetadata* srcMeta, const MetadataSettings& metaCfg,
    const WatermarkSettings& wmCfg, std::string_view enhancePreset, std::string_view userDataDir,
    int maxSide, std::int64_t maxBytes, double vignettePct, bool vignetteAuto);

// The stage preview (1920 pixels, quality 92) or, with includeWatermark, a small watermarked
// proof under 61,440 bytes; no metadata segments either way.
base::Result<EnhancePreviewResult> GenerateEnhancePreviewBytes(const Image& baseImg,
                                                               std::string_view presetKey,
                                                               bool includeWatermark,
                                                               std::string_view watermarkText,
                                                               std::string_view userDataDir);

}  // namespace engine
