/*
 * Chains resizing, enhancement, watermarking and JPEG encoding, with resizing first so that the
 * later steps work at the pixel size that is finally encoded. The preset is loaded by key on each
 * enhancement call and decides whether pixels change at all. Exports hand the encoder's error back
 * beside the bytes, while the preview turns an encoder error into a failed Result. No state is
 * kept between calls.
 */
#include "engine/renderings.h"

#include <cmath>

#include "base/text.h"
#include "engine/enhance.h"
#include "engine/enhancement_level.h"
#include "engine/files.h"
#include "engine/presets.h"
#include "engine/resize.h"

namespace engine {
namespace {

constexpr int kExportSide = 2000;
constexpr std::int64_t kExportMaxBytes = 1'048'576;
constexpr int kProofSide = 600;
constexpr std::int64_t kProofMaxBytes = 61'440;
constexpr int kStageSide = 1920;
constexpr int kStageQuality = 92;

EnhancementPresetParams PresetFor(std::string_view presetKey, std::string_view userDataDir) {
  return GetEnhancementPreset(presetKey, userDataDir, resolveResourcesDir());
}

// Goes by the key of the preset that was loaded, not by the text the caller passed in.
bool IsOffLevel(const EnhancementPresetParams& cfg) {
  return ParseEnhancementLevel(cfg.Key) == "off";
}

std::string TrimmedOr(std::string_view text, std::string_view fallback) {
  std::string t = base::Trim(text);
  return t.empty() ? std::string(fallback) : t;
}

// Percent rounded half away from zero; out-of-range values are clamped later anyway.
int RoundPercent(double pct) {
  // Only NaN differs from itself. It becomes 0, which the vignette code reads as no override. The
  // clamp on the next line keeps lround within int range. So -12.5 gives -13, while 0.4 gives 0
  // and leaves the preset's vignette in place.
  if (!(pct == pct)) return 0;
  return static_cast<int>(std::lround(std::max(-1000.0, std::min(1000.0, pct))));
}

RenderedJpeg Rendered(BudgetJpeg enc, const Image& img) {
  return {std::move(enc.bytes), img.width, img.height, enc.quality, std::move(enc.error)};
}

}  // namespace

Image EnhanceResizedProof(const Image& resizedBase, std::string_view presetKey,
                          std::string_view userDataDir) {
  const EnhancementPresetParams cfg = PresetFor(presetKey, userDataDir);
  if (IsOffLevel(cfg)) return resizedBase;
  return EnhanceRGBA(resizedBase, cfg);
}

Image EnhanceResizedProofWithVignette(const Image& resizedBase, std::string_view presetKey,
                                      int vignetteOverride, std::string_view userDataDir) {
  EnhancementPresetParams cfg = PresetFor(presetKey, userDataDir);
  if (vignetteOverride != 0) {
    cfg.Vignette = static_cast<float>(std::max(-100, std::min(100, vignetteOverride)));
    // The default shape is filled in only when both values are unset; a preset with either one
    // keeps its own midpoint, feather and highlights.
    if (cfg.VignetteMidpoint <= 0 && cfg.VignetteFeather <= 0) {
      cfg.VignetteMidpoint = 50;
      cfg.VignetteFeather = 58;
      cfg.VignetteHighlights = 30;
    }
  }
  // An off preset still goes through the enhancer when it carries a vignette: an override of 1
  // already passes the 0.1 threshold, while no override and a preset vignette of 0 give a plain
  // copy.
  if (IsOffLevel(cfg) && std::abs(cfg.Vignette) < 0.1f) return resizedBase;
  return EnhanceRGBA(resizedBase, cfg);
}

RenderedJpeg ExportJpeg2000WithMetaBytes(const Image& src, const ExtractedMetadata* srcMeta,
                                         std::string_view tagText, std::string_view tagTarget,
                                         std::string_view author, std::string_view copyright) {
  const Image resized = ResizeMaxSide(src, kExportSide);
  MetadataSettings meta;
  meta.PreserveOriginal = true;
  // A blank tag stays empty, whereas the three texts below fall back to defaults.
  meta.TagDescription = base::Trim(tagText);
  meta.Author = TrimmedOr(author, kExportDefaultAuthor);
  meta.Copyright = TrimmedOr(copyright, kExportDefaultCopyright);
  meta.TagTarget = TrimmedOr(tagTarget, kExportDefaultTagTarget);
  return Rendered(EncodeJpegUnderBytes(resized, kExportMaxBytes, srcMeta, meta, 90, 20), resized);
}

RenderedJpeg ExportWatermarkedCustomBytes(
    const Image& src, const ExtractedMetadata* srcMeta, const MetadataSettings& metaCfg,
    const WatermarkSettings& wmCfg, std::string_view enhancePreset, std::string_view userDataDir,
    int maxSide, std::int64_t maxBytes, double vignettePct, bool vignetteAuto) {
  const Image resized = ResizeMaxSide(src, maxSide < 1 ? kProofSide : maxSide);
  const int vignette = vignetteAuto ? 0 : RoundPercent(vignettePct);
  Image out = EnhanceResizedProofWithVignette(resized, enhancePreset, vignette, userDataDir);
  // The mark goes on after the enhancement, so the preset does not alter it.
  if (wmCfg.Enabled) out = ApplyWatermark(out, wmCfg);
  return Rendered(
      EncodeJpegUnderBytes(out, maxBytes < 1 ? kProofMaxBytes : maxBytes, srcMeta, metaCfg, 90, 20),
      out);
}

base::Result<EnhancePreviewResult> GenerateEnhancePreviewBytes(const Image& baseImg,
                                                               std::string_view presetKey,
                                                               bool includeWatermark,
                                                               std::string_view watermarkText,
                                                               std::string_view userDataDir) {
  if (baseImg.empty()) return base::Error{std::string(kErrNoBaseImage)};
  // The normalised level, not the caller's key, selects the preset and is reported back.
  const std::string level = ParseEnhancementLevel(presetKey);
  EnhancePreviewResult r;
  r.Preset = level;
  if (includeWatermark) {
    const Image img =
        ApplyWatermark(EnhanceResizedProof(ResizeMaxSide(baseImg, kProofSide), level, userDataDir),
                       DefaultWatermarkSettings(watermarkText));
    BudgetJpeg enc = EncodeJpegUnderBytes(img, kProofMaxBytes, nullptr, MetadataSettings{}, 86, 18);
    if (!enc.error.empty()) return base::Error{enc.error};
    r.Bytes = std::move(enc.bytes);
    r.Width = img.width;
    r.Height = img.height;
    r.Quality = enc.quality;
    r.Mode = kPreviewModeProof;
    return r;
  }
  // Without a watermark there is one encoding at a fixed quality and no byte limit, so the
  // reported quality is the constant.
  const Image img = EnhanceResizedProof(ResizeMaxSide(baseImg, kStageSide), level, userDataDir);
  auto enc = encodeJpeg(img, kStageQuality);
  if (!enc.ok()) return base::Error{enc.error()};
  r.Bytes = std::move(enc).value();
  r.Width = img.width;
  r.Height = img.height;
  r.Quality = kStageQuality;
  r.Mode = kPreviewModeStage;
  return r;
}

}  // namespace engine
