/*
 * Compares the brightness and saturation figures taken from a picture with values worked out by
 * hand. Small helpers build runs of colour, uniform areas and a grey ramp, so the histogram behind
 * each expected figure is known. Most tests pass such a picture through the whole analysis, while
 * one calls the percentile search directly on a histogram. The last test repeats an analysis under
 * a serial scope and expects identical results.
 */
#include "engine/scene_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/parallel.h"

namespace engine {
namespace {

struct Fill {
  int count;
  std::uint8_t r, g, b;
};

// A one-row image of runs of colour.
Image Runs(const std::vector<Fill>& runs) {
  int w = 0;
  for (const Fill& f : runs) w += f.count;
  Image img(w, 1);
  int x = 0;
  for (const Fill& f : runs) {
    for (int i = 0; i < f.count; ++i, ++x) {
      std::uint8_t* p = img.at(x, 0);
      p[0] = f.r, p[1] = f.g, p[2] = f.b;
    }
  }
  return img;
}

Image Uniform(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = r, p[1] = g, p[2] = b;
    }
  return img;
}

// One pixel of each grey from 0 to 255, so a percentile's bin follows directly from its target
// count.
Image Ramp() {
  Image img(256, 1);
  for (int x = 0; x < 256; ++x) {
    std::uint8_t* p = img.at(x, 0);
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x);
  }
  return img;
}

TEST(SceneStats, MeasuresTypicalScenes) {
  struct Case {
    std::string name;
    Image img;
    float percentiles[7];  // P02 .. P95 in bins
    float shadow, satMedian, satP85, needLift, highlight, veil;
  };
  const float grey = 128;
  // Greys have no saturation to sample, so their rows expect the fallbacks 0.18 and 0.30. In the
  // row of 20 black, 40 grey and 40 white pixels, P10 has target 10 and stays in bin 0, while P25
  // has target 25, passes the 20 blacks and lands in bin 100. For 200, 150, 150 the saturation is
  // 50 / 200 = 0.25, stored as bin 64.
  const Case cases[] = {
      {"uniform mid-grey",
       Uniform(20, 10, 128, 128, 128),
       {grey, grey, grey, grey, grey, grey, grey},
       0,
       0.18f,
       0.30f,
       0,
       0,
       1},
      {"all black", Uniform(9, 9, 0, 0, 0), {0, 0, 0, 0, 0, 0, 0}, 1, 0.18f, 0.30f, 1, 0, 0},
      {"all white",
       Uniform(9, 9, 255, 255, 255),
       {255, 255, 255, 255, 255, 255, 255},
       0,
       0.18f,
       0.30f,
       0,
       1,
       1},
      // 256 greys: target = trunc(p × 256), found one bin lower.
      {"grey ramp",
       Ramp(),
       {4, 24, 63, 127, 191, 229, 242},
       57 / 256.f,
       0.18f,
       0.30f,
       0.92f * ((242 - 63) / 255.f - 0.45f) / 0.36f,
       (242 / 255.f - 0.8f) / 0.18f,
       0},
      // Contrasty with shadows: only the second lift term counts.
      {"black, mid-grey and white",
       Runs({{20, 0, 0, 0}, {40, 100, 100, 100}, {40, 255, 255, 255}}),
       {0, 0, 100, 100, 255, 255, 255},
       0.2f,
       0.18f,
       0.30f,
       0.92f * ((1 - 100 / 255.f - 0.45f) / 0.36f) * (0.2f / 0.22f),
       1,
       0},
      {"saturated red", Uniform(8, 8, 255, 0, 0), {}, 0, 1, 1, -1, -1, -1},
      {"quarter saturation",
       Runs({{40, 200, 150, 150}}),
       {},
       0,
       64 / 255.f,
       64 / 255.f,
       -1,
       -1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneStats s = extractBuffersAndAnalyze(c.img).stats;
    const float got[7] = {s.P02, s.P10, s.P25, s.P50, s.P75, s.P90, s.P95};
    // A negative needLift marks a row that tests saturation only: its percentile list is empty and
    // its brightness figures are not compared.
    if (c.needLift >= 0) {
      for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(got[i], c.percentiles[i] / 255.0f) << i;
      EXPECT_FLOAT_EQ(s.ShadowFraction, c.shadow);
      EXPECT_NEAR(s.NeedLift, c.needLift, 1e-5);
      EXPECT_NEAR(s.HighlightExcess, c.highlight, 1e-5);
      EXPECT_NEAR(s.VeilIndex, c.veil, 1e-5);
    }
    EXPECT_FLOAT_EQ(s.SatMedian, c.satMedian);
    EXPECT_FLOAT_EQ(s.SatP85, c.satP85);
  }
}

TEST(SceneStats, SamplesSaturationOnlyWhereItMeansSomething) {
  // 40 pixels of each kind, enough samples if they counted.
  struct Case {
    std::string name;
    Fill fill;
    bool sampled;
  };
  // Each rejected colour misses just the limit it is named for: 20 / 255 = 0.078 is too dark, 255,
  // 255, 200 has luminance 0.98, and 200, 200, 192 has saturation 8 / 200 = 0.04. The last row
  // reaches 20 / 200 = 0.1 and counts.
  const Case cases[] = {
      {"too dark (max <= 0.08)", {40, 20, 0, 0}, false},
      {"too bright (luminance >= 0.92)", {40, 255, 255, 200}, false},
      {"too grey (saturation <= 0.05)", {40, 200, 200, 192}, false},
      {"dull but counted", {40, 200, 200, 180}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneStats s = extractBuffersAndAnalyze(Runs({c.fill})).stats;
    if (c.sampled) {
      // The true value is near 0.1, so differing from the fallback is enough to show that the
      // pixels were sampled.
      EXPECT_NE(s.SatMedian, 0.18f);
    } else {
      EXPECT_EQ(s.SatMedian, 0.18f);
      EXPECT_EQ(s.SatP85, 0.30f);
    }
  }
}

TEST(SceneStats, NeedsThirtyTwoSaturationSamples) {
  // The 50 greys add no samples, which leaves 31, one short of the minimum. With 32 reds the
  // saturation of 1 comes through.
  SceneStats few = extractBuffersAndAnalyze(Runs({{31, 255, 0, 0}, {50, 90, 90, 90}})).stats;
  EXPECT_EQ(few.SatMedian, 0.18f);
  EXPECT_EQ(few.SatP85, 0.30f);
  SceneStats enough = extractBuffersAndAnalyze(Runs({{32, 255, 0, 0}, {50, 90, 90, 90}})).stats;
  EXPECT_EQ(enough.SatMedian, 1.0f);
  EXPECT_EQ(enough.SatP85, 1.0f);
}

TEST(SceneStats, HistogramPercentileWalksToTheTarget) {
  std::array<long long, 256> hist{};
  hist[10] = 50;
  hist[20] = 50;
  struct Case {
    float p;
    long long total;
    float bin;
  };
  // A target of 50 is met by bin 10 alone, and 51 needs bin 20. A target that truncates to 0 still
  // gives the first filled bin, not bin 0. With a total of 101 the 100 entries never reach the
  // target, so the walk ends at bin 255.
  for (const Case c : {Case{0.5f, 100, 10}, Case{0.51f, 100, 20}, Case{0.001f, 100, 10},
                       Case{1.0f, 100, 20}, Case{1.0f, 101, 255}}) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(HistogramPercentile(hist, c.total, c.p), c.bin / 255.0f);
  }
  std::array<long long, 256> empty{};
  EXPECT_EQ(HistogramPercentile(empty, 0, 0.5f), 1.0f);
}

TEST(SceneStats, FillsThePlanesAndAgreesWithTheSerialRun) {
  Image img(97, 61);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.at(x, y);
      // The largest values are 96 * 2 = 192 and 60 * 4 = 240, so red and green do not wrap.
      p[0] = static_cast<std::uint8_t>(x * 2), p[1] = static_cast<std::uint8_t>(y * 4),
      p[2] = static_cast<std::uint8_t>((x * y) % 256);
    }
  SceneAnalysis pooled = extractBuffersAndAnalyze(img);
  ASSERT_EQ(pooled.planes.width, 97);
  ASSERT_EQ(pooled.planes.y.size(), 97u * 61);
  // Row-major index of x = 40, y = 30, where the bytes are 80, 120 and 1200 % 256 = 176.
  const size_t at = 30 * 97 + 40;
  EXPECT_EQ(pooled.planes.r[at], 80 * 0.003921569f);
  EXPECT_EQ(pooled.planes.g[at], 120 * 0.003921569f);
  EXPECT_EQ(pooled.planes.b[at], (1200 % 256) * 0.003921569f);
  EXPECT_EQ(pooled.planes.y[at], 0.2126f * pooled.planes.r[at] + 0.7152f * pooled.planes.g[at] +
                                     0.0722f * pooled.planes.b[at]);
  // The scope lasts to the end of the test, so the pooled run has to come before it. Exact
  // equality below means that splitting the work must not change a single bit.
  SerialPixelWorkScope serial;
  SceneAnalysis alone = extractBuffersAndAnalyze(img);
  EXPECT_EQ(alone.planes.y, pooled.planes.y);
  EXPECT_EQ(alone.stats.P50, pooled.stats.P50);
  EXPECT_EQ(alone.stats.SatP85, pooled.stats.SatP85);
  EXPECT_EQ(alone.stats.ShadowFraction, pooled.stats.ShadowFraction);
}

}  // namespace
}  // namespace engine
