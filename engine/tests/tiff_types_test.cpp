/*
 * Runs TiffTypeSize over the codes 0 to 14, leaving out 15, and some larger ones, then evaluates
 * one call at compile time, so the function has to stay constexpr for this to build.
 */
#include "engine/tiff_types.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(TiffTypeSize, GivesEachKnownTypeItsWidthAndZeroForTheRest) {
  struct Case {
    std::uint16_t type;
    std::uint64_t want;
  };
  constexpr Case kCases[] = {
      {0, 0},  {1, 1},  {2, 1},  {3, 2},  {4, 4},      {5, 8},      {6, 1},
      {7, 1},  {8, 2},  {9, 4},  {10, 8}, {11, 4},     {12, 8},     {13, 4},
      {14, 0}, {16, 0}, {17, 0}, {18, 0}, {0x0100, 0}, {0x0101, 0}, {0xffff, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(TiffTypeSize(c.type), c.want);
  }
  static_assert(TiffTypeSize(5) == 8);
}

}  // namespace
}  // namespace engine
