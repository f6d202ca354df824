/*
 * Checks how a colour lookup table is parsed and interpolated, first on small tables built in
 * memory, then on the one built into the engine. MakeBlob serializes the values of a Sample
 * function, ParseTalvexLut turns the bytes into floats, and Stored reads those floats so that the
 * results of EvalLut can be compared with the grid points they blend. ReferenceWeight and
 * ReferenceLookup supply expected values by separate calculations. MakeBlob and Stored must keep
 * the same layout, red index fastest and blue slowest, or the comparisons no longer look at the
 * same sample.
 */
#include "engine/look_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/tests/reference_lookup.h"

namespace engine {
namespace {

using Sample = std::function<std::array<std::uint16_t, 3>(int ri, int gi, int bi)>;

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

// Lays out a table as four magic bytes, grid size, curve length, n³ samples of three 16-bit values
// and then the curve, with each number low byte first. The size is 8 + 6n³ + 2 * curve bytes, so n
// = 8 with the default curve gives 8 + 3072 + 8 = 3088.
std::vector<std::uint8_t> MakeBlob(int n, const Sample& sample, int curve = 4) {
  std::vector<std::uint8_t> blob = {'C', 'L', 'U', 'T'};
  Put16(blob, n);
  Put16(blob, curve);
  for (int bi = 0; bi < n; ++bi)
    for (int gi = 0; gi < n; ++gi)
      for (int ri = 0; ri < n; ++ri)
        for (std::uint16_t v : sample(ri, gi, bi)) Put16(blob, v);
  for (int i = 0; i < curve; ++i) Put16(blob, i * 65535 / std::max(1, curve - 1));
  return blob;
}

// Needs n of at least 2, since n - 1 is the divisor. Rounds to the nearest step: Level(1, 8) is
// 9362.14 before rounding and 9362 after.
std::uint16_t Level(int i, int n) {
  return static_cast<std::uint16_t>(std::lround(i * 65535.0 / (n - 1)));
}

Sample IdentitySample(int n) {
  return [n](int r, int g, int b) {
    return std::array<std::uint16_t, 3>{Level(r, n), Level(g, n), Level(b, n)};
  };
}

// Arbitrary but fixed values, far from linear.
Sample ScrambledSample() {
  return [](int r, int g, int b) {
    // The products are unsigned, so they wrap instead of overflowing, and a second call gives the
    // same values; the scaling test relies on that for its expected sample.
    unsigned h = static_cast<unsigned>(r * 73856093u ^ g * 19349663u ^ b * 83492791u);
    return std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(h % 65536),
                                        static_cast<std::uint16_t>((h >> 7) % 65536),
                                        static_cast<std::uint16_t>((h >> 13) % 65536)};
  };
}

// No bounds check: the indices must lie in 0..size-1 and ch in 0..2. In a grid of 8, (3, 5, 6)
// channel 0 is at ((6 * 8 + 5) * 8 + 3) * 3 = 1281.
float Stored(const TalvexLut& lut, int ri, int gi, int bi, int ch) {
  return lut.data[((static_cast<size_t>(bi) * lut.size + gi) * lut.size + ri) * 3 + ch];
}

TEST(TalvexLutParse, RefusesBadBlobs) {
  auto good = MakeBlob(8, IdentitySample(8));
  auto wrongMagic = good;
  wrongMagic[0] = 'X';
  auto shortData = good;
  shortData.resize(8 + 6 * 8 * 8 * 8 - 1);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> blob;
    bool ok;
  };
  // The grids of 4 and 7 come as complete blobs, so their size alone gets them refused; 8 is the
  // smallest grid accepted here. The last 8 bytes of the good blob are its four curve entries, and
  // a blob without them still parses.
  const Case cases[] = {
      {"empty", {}, false},
      {"header cut", {'C', 'L', 'U', 'T', 33, 0, 1}, false},
      {"wrong magic", wrongMagic, false},
      {"grid 4", MakeBlob(4, IdentitySample(4)), false},
      {"grid 7", MakeBlob(7, IdentitySample(7)), false},
      {"short data", shortData, false},
      {"grid 8 without curve", std::vector<std::uint8_t>(good.begin(), good.end() - 8), true},
      {"grid 8", good, true},
      {"grid 12", MakeBlob(12, IdentitySample(12)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lut = ParseTalvexLut(c.blob);
    EXPECT_EQ(lut.has_value(), c.ok);
  }
}

TEST(TalvexLutParse, ScalesSamplesToUnitRange) {
  auto lut = ParseTalvexLut(MakeBlob(8, ScrambledSample()));
  ASSERT_TRUE(lut);
  ASSERT_EQ(lut->size, 8);
  ASSERT_EQ(lut->data.size(), 8u * 8 * 8 * 3);
  // Three different indices, so that swapped axes would read another sample. The comparison is
  // exact and therefore multiplies by the reciprocal; dividing by 65535 could differ in the last
  // bit.
  auto want = ScrambledSample()(3, 5, 6);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(Stored(*lut, 3, 5, 6, ch), static_cast<float>(want[ch]) * (1.0f / 65535.0f));
  }
}

TEST(TalvexLutReadiness, NeedsAGridLargerThanSixteen) {
  struct Case {
    int n;
    bool ready;
  };
  for (const Case c : {Case{8, false}, Case{12, false}, Case{16, false}, Case{17, true}}) {
    SCOPED_TRACE(c.n);
    auto lut = ParseTalvexLut(MakeBlob(c.n, IdentitySample(c.n)));
    ASSERT_TRUE(lut);
    EXPECT_EQ(IsLutReady(&*lut), c.ready);
  }
  EXPECT_FALSE(IsLutReady(nullptr));
  TalvexLut empty;
  EXPECT_FALSE(IsLutReady(&empty));
}

TEST(TalvexLutEval, WithoutATableIsTheClampedIdentity) {
  TalvexLut empty;
  for (const TalvexLut* lut :
       {static_cast<const TalvexLut*>(nullptr), static_cast<const TalvexLut*>(&empty)}) {
    RgbF c = EvalLut(lut, -0.5f, 1.5f, 0.3f);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.b, 0.3f);
  }
}

TEST(TalvexLutEval, GridPointsGiveTheirSamplesAndMidpointsTheMean) {
  auto lut = ParseTalvexLut(MakeBlob(12, ScrambledSample()));
  ASSERT_TRUE(lut);
  const float step = 1.0f / 11.0f;
  struct Cell {
    int r, g, b;
  };
  // Includes the last grid point on each axis, (11, 11, 11), which has no cell beyond it. A grid
  // of 12 counts as not ready for IsLutReady, yet EvalLut must interpolate in it and not fall back
  // to the identity.
  for (const Cell c : {Cell{0, 0, 0}, Cell{3, 7, 2}, Cell{10, 1, 9}, Cell{11, 11, 11}}) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    RgbF v = EvalLut(&*lut, c.r * step, c.g * step, c.b * step);
    EXPECT_NEAR(v.r, Stored(*lut, c.r, c.g, c.b, 0), 2e-6);
    EXPECT_NEAR(v.g, Stored(*lut, c.r, c.g, c.b, 1), 2e-6);
    EXPECT_NEAR(v.b, Stored(*lut, c.r, c.g, c.b, 2), 2e-6);
  }
  // Midpoints along each axis from (4, 5, 6).
  const int axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // With a half step on one axis the other two fractions are about zero, so just the two ends of
  // that edge matter. The red case is 4.5 / 11 and expects the mean of samples (4, 5, 6) and (5,
  // 5, 6).
  for (const auto& a : axes) {
    SCOPED_TRACE(testing::Message() << a[0] << a[1] << a[2]);
    RgbF v = EvalLut(&*lut, (4 + 0.5f * a[0]) * step, (5 + 0.5f * a[1]) * step,
                     (6 + 0.5f * a[2]) * step);
    float got[3] = {v.r, v.g, v.b};
    for (int ch = 0; ch < 3; ++ch) {
      float mean = (Stored(*lut, 4, 5, 6, ch) + Stored(*lut, 4 + a[0], 5 + a[1], 6 + a[2], ch)) / 2;
      EXPECT_NEAR(got[ch], mean, 1e-5);
    }
  }
}

// Tetrahedral weights by an independent route: walk from the cell origin, adding axes in
// descending order of their fraction; corner k gets d(k) − d(k+1).
float ReferenceWeight(const float d[3], int corner) {
  // For d = {0.6, 0.3, 0.1} the walk visits corners 0, 1, 3 and 7 with weights 0.4, 0.3, 0.2 and
  // 0.1; the other corners get 0. Bit 0 of a corner number is red, bit 1 green, bit 2 blue. Equal
  // fractions give the corner between them weight 0, so the order chosen for a tie does not change
  // the result.
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return d[a] > d[b]; });
  int at = 0;
  float w = 0;
  float prev = 1.0f;
  for (int k = 0; k <= 3; ++k) {
    float next = k < 3 ? d[order[k]] : 0.0f;
    if (at == corner) w += prev - next;
    prev = next;
    if (k < 3) at |= 1 << order[k];
  }
  return w;
}

TEST(TalvexLutEval, PicksTheTetrahedronByTheOrderOfFractions) {
  const int n = 8;
  const float cell = 2;  // cell (2, 2, 2) .. (3, 3, 3)
  // The first six triples are the six possible orders of three different fractions, one for each
  // tetrahedron. The last two have ties, where neighbouring tetrahedra meet and must agree.
  const float fractions[][3] = {
      {0.6f, 0.3f, 0.1f}, {0.6f, 0.1f, 0.3f}, {0.3f, 0.1f, 0.6f}, {0.3f, 0.6f, 0.1f},
      {0.1f, 0.6f, 0.3f}, {0.1f, 0.3f, 0.6f}, {0.5f, 0.5f, 0.2f}, {0.25f, 0.25f, 0.25f},
  };
  for (int corner = 0; corner < 8; ++corner) {
    // One-hot table: only this corner of the cell is 1 (red channel).
    auto lut = ParseTalvexLut(MakeBlob(n, [&](int r, int g, int b) {
      // With a single sample at 1 and the rest at 0, the interpolated red value is the weight of
      // that corner. Corner 5, binary 101, is the grid point (3, 2, 3).
      bool hot = r == cell + (corner & 1) && g == cell + ((corner >> 1) & 1) &&
                 b == cell + ((corner >> 2) & 1);
      return std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(hot ? 65535 : 0), 0, 0};
    }));
    ASSERT_TRUE(lut);
    for (const auto& d : fractions) {
      SCOPED_TRACE(testing::Message()
                   << "corner " << corner << " d " << d[0] << "," << d[1] << "," << d[2]);
      RgbF v =
          EvalLut(&*lut, (cell + d[0]) / (n - 1), (cell + d[1]) / (n - 1), (cell + d[2]) / (n - 1));
      EXPECT_NEAR(v.r, ReferenceWeight(d, corner), 1e-5);
    }
  }
}

TEST(TalvexLutEval, ReproducesALinearTableAndClampsInputs) {
  auto lut = ParseTalvexLut(MakeBlob(12, IdentitySample(12)));
  ASSERT_TRUE(lut);
  const float points[][3] = {{0.1f, 0.7f, 0.33f}, {0.99f, 0.01f, 0.5f}, {0.42f, 0.42f, 0.9f}};
  for (const auto& p : points) {
    RgbF v = EvalLut(&*lut, p[0], p[1], p[2]);
    EXPECT_NEAR(v.r, p[0], 1e-4);
    EXPECT_NEAR(v.g, p[1], 1e-4);
    EXPECT_NEAR(v.b, p[2], 1e-4);
  }
  RgbF c = EvalLut(&*lut, -0.5f, 1.5f, 0.3f);
  EXPECT_NEAR(c.r, 0.0f, 1e-6);
  EXPECT_NEAR(c.g, 1.0f, 1e-6);
  EXPECT_NEAR(c.b, 0.3f, 1e-4);
}

TEST(TalvexLutEval, RowLookupGivesTheSameBitsAsTheSixCaseTree) {
  // Random colours, colours whose fractions tie (equal channels, grid points, cell edges) and
  // colours outside 0..1, on a table far from linear and on the built-in one.
  std::vector<float> r, g, b;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-0.1f, 1.1f);
  for (int i = 0; i < 20000; ++i)
    r.push_back(any(rng)), g.push_back(any(rng)), b.push_back(any(rng));
  // Gives 8³ = 512 combinations. The sevenths fall on grid points of the 8-grid and 1/32 on one of
  // the 33-grid, where fractions are zero or nearly so.
  const float steps[] = {0.0f, 1.0f, 0.5f, 0.25f, 3 / 7.0f, 4 / 7.0f, 1 / 32.0f, 0.999f};
  for (float x : steps)
    for (float y : steps)
      for (float z : steps) r.push_back(x), g.push_back(y), b.push_back(z);
  for (int i = 0; i < 2000; ++i) {
    const float v = any(rng), u = any(rng);
    r.push_back(v), g.push_back(v), b.push_back(u);
    r.push_back(u), g.push_back(v), b.push_back(v);
    r.push_back(v), g.push_back(u), b.push_back(v);
  }
  const auto scrambled = ParseTalvexLut(MakeBlob(8, ScrambledSample()));
  ASSERT_TRUE(scrambled);
  for (const TalvexLut* lut : {&*scrambled, TalvexLutInstance()}) {
    const int n = static_cast<int>(r.size());
    std::vector<float> outR(r.size()), outG(r.size()), outB(r.size());
    EvalLutRow(lut, r.data(), g.data(), b.data(), outR.data(), outG.data(), outB.data(), n);
    // In place, as the enhancement does not but may.
    std::vector<float> inR = r, inG = g, inB = b;
    // With outputs aliased to inputs, the three inputs of a pixel must be read before its outputs
    // are stored. Copies are used because ReferenceLookup below still needs the original colours.
    EvalLutRow(lut, inR.data(), inG.data(), inB.data(), inR.data(), inG.data(), inB.data(), n);
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      const RgbF want = ReferenceLookup(lut, r[i], g[i], b[i]);
      const bool same = want.r == outR[i] && want.g == outG[i] && want.b == outB[i] &&
                        inR[i] == outR[i] && inG[i] == outG[i] && inB[i] == outB[i];
      // Counts each mismatch but prints just the first five for a table, so that a broken lookup
      // does not flood the log.
      if (!same && ++wrong <= 5) {
        ADD_FAILURE() << "at " << r[i] << "," << g[i] << "," << b[i] << ": " << outR[i] << ","
                      << outG[i] << "," << outB[i] << " want " << want.r << "," << want.g << ","
                      << want.b;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(BuiltinTalvexLut, HasTheExpectedLayout) {
  auto blob = embeddedTalvexLut();
  // 8 header bytes + 6 * 33³ = 215622 sample bytes + 2 * 1025 = 2050 curve bytes.
  ASSERT_EQ(blob.size(), 217680u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "CLUT");
  EXPECT_EQ(blob[4] | blob[5] << 8, 33);
  EXPECT_EQ(blob[6] | blob[7] << 8, 1025);
  // The trailing curve runs monotonically from 0 to 65535.
  const size_t curve = 8 + 6 * 33 * 33 * 33;
  unsigned prev = 0;
  for (size_t i = 0; i < 1025; ++i) {
    unsigned v = blob[curve + 2 * i] | blob[curve + 2 * i + 1] << 8;
    EXPECT_GE(v, prev);
    prev = v;
  }
  EXPECT_EQ(prev, 65535u);
  EXPECT_TRUE(IsTalvexLutReady());
  ASSERT_NE(TalvexLutInstance(), nullptr);
  EXPECT_EQ(TalvexLutInstance()->size, 33);
}

TEST(BuiltinTalvexLut, KeepsTheGreyAxisExact) {
  const TalvexLut* lut = TalvexLutInstance();
  ASSERT_NE(lut, nullptr);
  for (int i = 0; i < 33; ++i) {
    SCOPED_TRACE(i);
    const float want = static_cast<float>(Level(i, 33)) * (1.0f / 65535.0f);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Stored(*lut, i, i, i, ch), want);
    // i / 32 is exact in binary floating point, so each input lands on a grid point with fractions
    // of zero and the stored value must come back unchanged.
    const float v = i / 32.0f;
    RgbF c = EvalTalvexLut(v, v, v);
    EXPECT_EQ(c.r, want);
    EXPECT_EQ(c.g, want);
    EXPECT_EQ(c.b, want);
  }
  RgbF mid = EvalTalvexLut(0.5f, 0.5f, 0.5f);
  EXPECT_NEAR(mid.r, 0.5f, 0.002f);
  EXPECT_NEAR(mid.g, 0.5f, 0.002f);
  EXPECT_NEAR(mid.b, 0.5f, 0.002f);
  for (float v : {0.0f, 1.0f}) {
    RgbF c = EvalTalvexLut(v, v, v);
    EXPECT_EQ(c.r, v);
    EXPECT_EQ(c.g, v);
    EXPECT_EQ(c.b, v);
  }
  // Off-grid greys stay grey too.
  RgbF g = EvalTalvexLut(0.3f, 0.3f, 0.3f);
  // 0.3 lies at 9.6 on the grid. Equal fractions leave weight just on two grey corners, 0.4 on (9,
  // 9, 9) and 0.6 on (10, 10, 10), which is why the channels can be compared exactly.
  EXPECT_NEAR(g.r, 0.3f, 1e-4);
  EXPECT_EQ(g.r, g.g);
  EXPECT_EQ(g.g, g.b);
  // Out-of-range inputs are clamped first.
  RgbF hi = EvalTalvexLut(2.0f, 1.5f, 9.0f), one = EvalTalvexLut(1, 1, 1);
  EXPECT_EQ(hi.r, one.r);
  RgbF lo = EvalTalvexLut(-1.0f, -0.1f, -3.0f);
  EXPECT_EQ(lo.r, 0.0f);
  EXPECT_EQ(lo.b, 0.0f);
}

TEST(BuiltinTalvexLut, MovesTheNamedColoursAsTheLookIntends) {
  struct Case {
    const char* name;
    float in[3];
    float want[3];
    float tol;
  };
  const Case cases[] = {
      {"red towards orange", {1, 0, 0}, {1, 0.21f, 0}, 0.04f},
      {"green towards yellow", {0, 1, 0}, {0.34f, 1, 0.05f}, 0.04f},
      {"orange towards yellow", {1, 0.5f, 0}, {1, 0.56f, 0}, 0.02f},
      {"blue slightly violet", {0, 0, 1}, {0.07f, 0, 1}, 0.05f},
      {"yellow stays", {1, 1, 0}, {1, 1, 0}, 0.005f},
      {"cyan stays", {0, 1, 1}, {0, 1, 1}, 0.005f},
      {"magenta stays", {1, 0, 1}, {1, 0, 1}, 0.005f},
      {"skin moves a little", {0.84f, 0.63f, 0.50f}, {0.84f, 0.63f, 0.52f}, 0.025f},
      {"sky moves a little", {0.44f, 0.63f, 0.88f}, {0.45f, 0.64f, 0.89f}, 0.025f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbF v = EvalTalvexLut(c.in[0], c.in[1], c.in[2]);
    EXPECT_NEAR(v.r, c.want[0], c.tol);
    EXPECT_NEAR(v.g, c.want[1], c.tol);
    EXPECT_NEAR(v.b, c.want[2], c.tol);
  }
  // The tolerance of 0.05 in the table would let red be 0.02 and green 0.05, so the order of the
  // two is checked on its own.
  RgbF blue = EvalTalvexLut(0, 0, 1);
  EXPECT_GT(blue.r, blue.g);  // violet, not cyan
}

TEST(BuiltinTalvexLut, DeviatesLikeTheLookOnAverageAndAtMost) {
  const TalvexLut* lut = TalvexLutInstance();
  ASSERT_NE(lut, nullptr);
  double total = 0, largest = 0;
  int lr = 0, lg = 0, lb = 0;
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        // The deviation of a grid point is its largest channel difference from the identity, not a
        // sum or a distance over the channels.
        double d = std::max({std::fabs(Stored(*lut, r, g, b, 0) - r / 32.0),
                             std::fabs(Stored(*lut, r, g, b, 1) - g / 32.0),
                             std::fabs(Stored(*lut, r, g, b, 2) - b / 32.0)});
        total += d;
        if (d > largest) largest = d, lr = r, lg = g, lb = b;
      }
  EXPECT_NEAR(total / (33 * 33 * 33), 0.038, 0.008);
  EXPECT_NEAR(largest, 0.43, 0.05);
  // The largest move is on the saturated surface: one channel full, one empty.
  int hi = std::max({lr, lg, lb}), lo = std::min({lr, lg, lb});
  EXPECT_EQ(hi, 32);
  EXPECT_EQ(lo, 0);
}

}  // namespace
}  // namespace engine
