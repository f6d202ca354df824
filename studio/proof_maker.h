#pragma once
// The one proof maker: the session's proof export, the studio batch and the studio preview all
// make their proofs here, so a proof looks the same whichever way it was made.

#include <string>
#include <string_view>

#include "engine/image.h"
#include "engine/metadata_reader.h"
#include "engine/renderings.h"
#include "studio/wm_preset.h"

namespace studio {

// Resize by the preset, enhance with its vignette, watermark, and encode under MaxKb x 1000
// bytes with the trimmed tag as the description (the preset's own description is ignored).
// Width and height are those of the watermarked image, also when the encoder fails. Stateless,
// safe from many threads; `src` is never changed.
engine::RenderedJpeg ExportProvinoWithPreset(const engine::Image& src,
                                             const engine::ExtractedMetadata& srcMeta,
                                             std::string_view tagText,
                                             const ProviniPresetConfig& preset,
                                             std::string_view userDataDir);

// The longer side a photo must keep when decoded for this preset so the proof comes out at its
// full size: the target for "long_edge"; for "width" and "height" the target stretched by the
// photo's aspect ratio (read from its header). 0 when it cannot be known (decode whole).
int ProofDecodeMinSide(const std::string& path, const ProviniPresetConfig& preset);

}  // namespace studio
