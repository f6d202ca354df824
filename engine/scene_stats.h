#pragma once
// Scene analysis for the enhancement: splits an image into float planes and measures how dark,
// bright, hazy and colourful it is.

#include <array>
#include <vector>

#include "engine/image.h"
#include "engine/pixel_math.h"

namespace engine {

struct SceneStats {
  // Brightness percentiles, multiples of 1/255.
  float P02 = 0, P10 = 0, P25 = 0, P50 = 0, P75 = 0, P90 = 0, P95 = 0;
  float ShadowFraction = 0;  // share of pixels with brightness below 0.22
  float SatMedian = 0, SatP85 = 0;
  float NeedLift = 0;         // 0..1, how much the shadows want lifting
  float HighlightExcess = 0;  // 0..1, how much is near white
  float VeilIndex = 0;        // 0..1, raised black point with little tonal spread
};

// Planes of w × h floats in row order: R, G, B (byte ÷ 255) and luminance.
struct ScenePlanes {
  int width = 0;
  int height = 0;
  FloatPlane r, g, b, y;
};

struct SceneAnalysis {
  ScenePlanes planes;
  SceneStats stats;
};

SceneAnalysis extractBuffersAndAnalyze(const Image& src);

// The same into four planes the caller owns (each width × height floats).
SceneStats AnalyzeInto(const Image& src, float* r, float* g, float* b, float* y);

// The percentile p of a 256-bin histogram with total count `total`, as bin ÷ 255 (1 when the
// running sum never reaches the target).
float HistogramPercentile(const std::array<long long, 256>& hist, long long total, float p);

}  // namespace engine
