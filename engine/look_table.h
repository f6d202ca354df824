#pragma once
// The Talvex colour look: a 3D lookup table built into the program, evaluated with
// tetrahedral interpolation on display-encoded values. The parser is separate from the
// process-wide instance so any blob can be checked on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/pixel_math.h"

namespace engine {

// A parsed table: size³ grid points, red index fastest, three floats (0..1) each.
struct TalvexLut {
  int size = 0;
  std::vector<float> data;
  // The same samples four floats a grid point (the fourth 0), so one vector load fetches a
  // corner. Filled by the parser; without it lookups take the plain path.
  std::vector<float> rgbx;
};

// The table of a blob ("CLUT", u16 N, u16 curve length, N³ × 3 u16 samples, curve), or nullopt
// when it is short, has another magic or N < 8.
std::optional<TalvexLut> ParseTalvexLut(std::span<const std::uint8_t> blob);

// The looked-up colour of a given table (the clamped identity when lut is null, empty or N ≤ 1).
// Allocates nothing.
RgbF EvalLut(const TalvexLut* lut, float r, float g, float b);

// Looks up n colours of three planes into three others (which may be the inputs). Same values
// as EvalLut; allocates nothing.
void EvalLutRow(const TalvexLut* lut, const float* r, const float* g, const float* b, float* outR,
                float* outG, float* outB, int n);

// The built-in blob, generated at build time.
std::span<const std::uint8_t> embeddedTalvexLut();

// Loads the built-in table once per process; later calls return at once. A bad blob leaves
// the look absent for good.
void ensureTalvexLutLoaded();
// The process-wide table, nullptr when absent. Loads it first.
const TalvexLut* TalvexLutInstance();
RgbF EvalTalvexLut(float r, float g, float b);
// Samples present and grid larger than 16.
bool IsTalvexLutReady();
bool IsLutReady(const TalvexLut* lut);

}  // namespace engine
