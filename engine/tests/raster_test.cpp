/*
 * Checks the mask-filling primitives: rectangles, polygons, thick lines and the ring-shaped
 * polygon that is fed to the polygon fill. Sample i covers i to i+1 and has its centre at i + 0.5,
 * and that centre decides coverage. Results are compared through Art, as text pictures, or through
 * CoversExactly, as an inclusive range of samples.
 */
#include "engine/raster.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace engine {
namespace {

// The mask as text, one line per row, '#' for covered samples.
std::string Art(const ByteMask& m) {
  std::string s;
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) s += m.at(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// True when exactly the samples with x in [xa, xb] and y in [ya, yb] are covered.
bool CoversExactly(const ByteMask& m, int xa, int xb, int ya, int yb) {
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      const bool want = x >= xa && x <= xb && y >= ya && y <= yb;
      // Values between 0 and 255 also fail, so the check demands hard edges with no partial
      // coverage.
      if ((m.at(x, y) == 255) != want || (m.at(x, y) != 0 && m.at(x, y) != 255)) return false;
    }
  }
  return true;
}

TEST(FillRect, RoundsEdgesToSampleCentresAndClampsToTheMask) {
  struct Case {
    double x0, y0, x1, y1;
    int xa, xb, ya, yb;  // covered range, inclusive; xa > xb means nothing
  };
  // Edges round to whole positions and the end is exclusive: 1.5 to 3.5 becomes 2 to 4, which
  // covers samples 2 and 3, while -5 to 2.4 is cut to 0 to 2 and covers 0 and 1. The second case
  // has its right edge left of its left one and draws nothing.
  const Case cases[] = {
      {-5, -5, 2.4, 2.6, 0, 1, 0, 2},   {3.5, 0, 3.4, 10, 1, 0, 1, 0},
      {1.5, 1.5, 3.5, 2.5, 2, 3, 2, 2}, {-100, -100, 100, 100, 0, 9, 0, 7},
      {20, 20, 30, 30, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    ByteMask m(10, 8);
    fillRect(m, c.x0, c.y0, c.x1, c.y1);
    if (c.xa > c.xb) {
      EXPECT_EQ(Art(m), Art(ByteMask(10, 8)));
    } else {
      EXPECT_TRUE(CoversExactly(m, c.xa, c.xb, c.ya, c.yb)) << Art(m);
    }
  }
}

TEST(FillRect, IgnoresNonFiniteCoordinates) {
  ByteMask m(6, 6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  fillRect(m, nan, 0, 3, 3);
  fillRect(m, 0, 0, nan, 3);
  // Checked after both NaN calls, so together they may leave the 3 by 3 corner and nothing beyond
  // it. The infinite rectangle that follows is cut to the mask's edges.
  EXPECT_TRUE(CoversExactly(m, 0, 2, 0, 2)) << Art(m);
  fillRect(m, -inf, -inf, inf, inf);
  EXPECT_TRUE(CoversExactly(m, 0, 5, 0, 5)) << Art(m);
}

TEST(FillPolygon, FillsSamplesWhoseCentresAreInside) {
  ByteMask m(6, 6);
  const pt square[] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}};
  fillPolygon(m, square);
  EXPECT_TRUE(CoversExactly(m, 1, 3, 1, 3)) << Art(m);
}

TEST(FillPolygon, DrawsNothingForFewerThanThreePointsOrNonFinitePoints) {
  ByteMask m(6, 6);
  const pt two[] = {{0, 0}, {5, 5}};
  fillPolygon(m, two);
  const pt bad[] = {{0, 0}, {5, std::numeric_limits<double>::quiet_NaN()}, {0, 5}};
  fillPolygon(m, bad);
  EXPECT_EQ(Art(m), Art(ByteMask(6, 6)));
}

TEST(FillPolygon, SelfCrossingShapesFollowTheEvenOddRule) {
  ByteMask bow(8, 8);
  const pt bowTie[] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
  fillPolygon(bow, bowTie);
  // On row 2 the centre line y = 2.5 meets the two diagonals at x = 2.5 and 5.5. Both fall exactly
  // on sample centres and both samples count as covered, giving samples 2 to 5.
  EXPECT_EQ(Art(bow),
            "########\n"
            ".######.\n"
            "..####..\n"
            "...##...\n"
            "...##...\n"
            "..####..\n"
            ".######.\n"
            "########\n");

  // A pentagram: the middle pentagon is crossed twice and stays empty.
  ByteMask star(25, 25);
  std::vector<pt> pts;
  for (int k = 0; k < 5; ++k) {
    // Steps of 144 degrees visit every second tip of a regular pentagon, which makes the outline
    // cross itself. Starting at -90 puts the first tip at the top, because y grows downwards.
    const double a = (-90 + 144.0 * k) * M_PI / 180;
    pts.push_back({12.5 + 12 * std::cos(a), 12.5 + 12 * std::sin(a)});
  }
  fillPolygon(star, pts);
  EXPECT_EQ(star.at(12, 12), 0) << Art(star);
  EXPECT_EQ(star.at(12, 3), 255) << Art(star);  // top point
  EXPECT_EQ(star.at(4, 10), 255) << Art(star);  // left point
}

TEST(FillPolygon, HandlesManyCrossingsOnOneRow) {
  // A comb with five teeth: ten crossings on each row through the teeth.
  ByteMask m(12, 5);
  // Rows 0 to 2 cross all ten tooth sides. Row 3, with its centre at 3.5, lies below the gaps and
  // crosses just the two outer sides, so it is solid from 1 to 9.
  const pt comb[] = {{1, 4}, {1, 0}, {2, 0}, {2, 3}, {3, 3},  {3, 0}, {4, 0},
                     {4, 3}, {5, 3}, {5, 0}, {6, 0}, {6, 3},  {7, 3}, {7, 0},
                     {8, 0}, {8, 3}, {9, 3}, {9, 0}, {10, 0}, {10, 4}};
  fillPolygon(m, comb);
  EXPECT_EQ(Art(m),
            ".#.#.#.#.#..\n"
            ".#.#.#.#.#..\n"
            ".#.#.#.#.#..\n"
            ".#########..\n"
            "............\n");
}

// A width of 2 around y = 5 spans 4 to 6, hence rows 4 and 5. The stroke ends at x = 10 without a
// cap, so sample 10 stays empty. A segment of length 1e-9 is treated like one of zero length and
// draws nothing.
TEST(FillThickLine, DrawsAButtEndedStroke) {
  ByteMask m(12, 10);
  fillThickLine(m, 0, 5, 10, 5, 2);
  EXPECT_TRUE(CoversExactly(m, 0, 9, 4, 5)) << Art(m);

  ByteMask none(12, 10);
  fillThickLine(none, 3, 3, 3, 3, 4);
  fillThickLine(none, 3, 3, 3 + 1e-9, 3, 4);
  EXPECT_EQ(Art(none), Art(ByteMask(12, 10)));
}

TEST(FillThickLine, StaysInsideTheMask) {
  ByteMask m(5, 5);
  fillThickLine(m, -1000, -1000, 1000, 1000, 3);
  EXPECT_EQ(m.at(2, 2), 255);
  // This sample's centre is about 2.8 from the diagonal, beyond the half width of 1.5.
  EXPECT_EQ(m.at(0, 4), 0);
}

// The first argument is the number of points per arc, so the result holds twice as many. With one
// point just the start angle is used: 90 degrees gives y = 20 + 5 on the outer arc and 20 + 3 on
// the inner. With three, the inner arc runs back from 180 to 0, which keeps the outline closed
// around the band.
TEST(AnnulusArcPolygon, RunsTheOuterArcForwardsAndTheInnerBack) {
  const auto one = annulusArcPolygon(1, 10, 20, 5, 3, 90, 270);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_NEAR(one[0].x, 10, 1e-12);
  EXPECT_NEAR(one[0].y, 25, 1e-12);
  EXPECT_NEAR(one[1].x, 10, 1e-12);
  EXPECT_NEAR(one[1].y, 23, 1e-12);

  const auto three = annulusArcPolygon(3, 0, 0, 4, 2, 0, 180);
  ASSERT_EQ(three.size(), 6u);
  const pt want[] = {{4, 0}, {0, 4}, {-4, 0}, {-2, 0}, {0, 2}, {2, 0}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(three[i].x, want[i].x, 1e-12);
    EXPECT_NEAR(three[i].y, want[i].y, 1e-12);
  }
  EXPECT_TRUE(annulusArcPolygon(0, 0, 0, 4, 2, 0, 180).empty());
}

TEST(AnnulusArcPolygon, FilledRingLeavesItsHoleEmpty) {
  ByteMask m(21, 21);
  fillPolygon(m, annulusArcPolygon(96, 10.5, 10.5, 9, 5, 0, 360));
  // Distances from the centre at 10.5 decide these: 0 is inside the hole, 7 lies between the radii
  // 5 and 9, and the corner at about 14 is outside.
  EXPECT_EQ(m.at(10, 10), 0);
  EXPECT_EQ(m.at(10, 3), 255);
  EXPECT_EQ(m.at(17, 10), 255);
  EXPECT_EQ(m.at(0, 0), 0);
}

}  // namespace
}  // namespace engine
