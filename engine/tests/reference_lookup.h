#pragma once
// The look-table lookup as a plain six-case tree, for comparing the engine's branch-free one.

#include "engine/look_table.h"

namespace engine {

RgbF ReferenceLookup(const TalvexLut* lut, float r, float g, float b);

}  // namespace engine
