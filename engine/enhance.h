#pragma once
// The one-button enhancement: measures the scene, then lifts shadows, anchors the black point,
// protects highlights, adds local contrast, applies the tone curve and rebuilds each pixel's
// colour around its new luminance, with the Talvex look blended in. Always run on a copy
// already resized for its output.

#include "engine/image.h"
#include "engine/look_table.h"
#include "engine/presets.h"

namespace engine {

// A new image of the source's size (alpha 255); an empty source gives an empty image.
// Uses the built-in look table.
Image EnhanceRGBA(const Image& src, const EnhancementPresetParams& cfg);

// The same with a given look table (nullptr: no look blend).
Image EnhanceRGBAWithLook(const Image& src, const EnhancementPresetParams& cfg,
                          const TalvexLut* look);

// The fixed filmic tone curve through (0, 0.015), (0.25, 0.22), (0.5, 0.5), (0.75, 0.78),
// (1, 0.99).
double evalFilmicCurve5(double t);

}  // namespace engine
