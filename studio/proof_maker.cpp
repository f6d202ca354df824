#include "studio/proof_maker.h"

#include <algorithm>
#include <cmath>

#include "base/paths.h"
#include "base/text.h"
#include "engine/decode.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/resize.h"
#include "engine/watermark.h"

namespace studio {
namespace {

constexpr int kProofStartQuality = 86;
constexpr int kProofMinQuality = 18;
constexpr std::int64_t kBytesPerKb = 1000;  // budgets of proofs are decimal

}  // namespace

engine::RenderedJpeg ExportProvinoWithPreset(const engine::Image& src,
                                             const engine::ExtractedMetadata& srcMeta,
                                             std::string_view tagText,
                                             const ProviniPresetConfig& preset,
                                             std::string_view userDataDir) {
  const ProviniPresetConfig p = NormalizeProviniPreset(preset);
  // Resize first: enhancement and watermark work on the proof-sized image.
  const engine::Image resized =
      engine::ResizeProvino(src, static_cast<int>(p.TargetPx), p.ResizeMode);
  const engine::Image enhanced = engine::EnhanceResizedProofWithVignette(
      resized, p.Enhancement, static_cast<int>(p.Vignette), userDataDir);
  const engine::Image marked = engine::ApplyWatermark(enhanced, p.Watermark);

  engine::MetadataSettings meta = p.Metadata;
  meta.TagDescription = base::Trim(tagText);
  engine::BudgetJpeg enc = engine::EncodeJpegUnderBytes(
      marked, p.MaxKb * kBytesPerKb, &srcMeta, meta, kProofStartQuality, kProofMinQuality);
  return {std::move(enc.bytes), marked.width, marked.height, enc.quality, std::move(enc.error)};
}

int ProofDecodeMinSide(const std::string& path, const ProviniPresetConfig& preset) {
  const ProviniPresetConfig p = NormalizeProviniPreset(preset);
  const int target = static_cast<int>(p.TargetPx);
  if (p.ResizeMode == "long_edge") return target;
  // RAW files are read through their embedded previews; their headers say nothing useful here.
  if (engine::IsRawExt(base::Extension(path))) return 0;
  // Orientation may swap the sides, so assume the fixed side is the shorter one.
  const auto cfg = engine::decodeImageConfigFile(path);
  if (!cfg.ok() || cfg->width < 1 || cfg->height < 1) return 0;
  const double longSide = std::max(cfg->width, cfg->height);
  const double shortSide = std::min(cfg->width, cfg->height);
  const double need = std::ceil(target * longSide / shortSide) + 2;
  if (need >= longSide) return 0;
  return static_cast<int>(need);
}

}  // namespace studio
