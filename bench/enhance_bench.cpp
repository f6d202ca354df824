// Enhancement cost: EnhanceRGBA on a 1920 x 1280 picture on one thread and on the pixel pool,
// and the stage-preview path (decode the cached 1920-px JPEG, enhance, encode at 92) against
// its floor without enhancement (decode + encode), measured side by side in one run.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "engine/decode.h"
#include "engine/enhance.h"
#include "engine/jpeg_encode.h"
#include "engine/parallel.h"
#include "engine/presets.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1280;
constexpr int kPreviewQuality = 92;

// A photo-like picture: smooth light, a darker subject, fine texture and some colour.
const engine::Image& Picture() {
  static const engine::Image img = [] {
    engine::Image p(kWidth, kHeight);
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float fx = x / float(kWidth), fy = y / float(kHeight);
        const float dx = fx - 0.5f, dy = fy - 0.55f;
        const bool subject = dx * dx * 4 + dy * dy * 2.5f < 0.08f;
        float r = subject ? 55 + 20 * fy : 120 + 90 * fx;
        float g = subject ? 45 + 15 * fx : 140 + 60 * std::sin(fy * 6.0f);
        float b = subject ? 40 : 180 - 100 * fy;
        const float n = noise(rng);
        std::uint8_t* px = p.at(x, y);
        px[0] = static_cast<std::uint8_t>(std::clamp(r + n, 0.0f, 255.0f));
        px[1] = static_cast<std::uint8_t>(std::clamp(g + n, 0.0f, 255.0f));
        px[2] = static_cast<std::uint8_t>(std::clamp(b + n, 0.0f, 255.0f));
      }
    }
    return p;
  }();
  return img;
}

const engine::JpegBytes& CachedPreview() {
  static const engine::JpegBytes jpeg = *engine::encodeJpeg(Picture(), 90);
  return jpeg;
}

const engine::EnhancementPresetParams& Low() {
  static const engine::EnhancementPresetParams p = engine::GetEnhancementPreset("low", "", "");
  return p;
}

void BM_EnhanceRGBA_SingleThread(benchmark::State& state) {
  engine::SerialPixelWorkScope serial;
  for (auto _ : state) benchmark::DoNotOptimize(engine::EnhanceRGBA(Picture(), Low()));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_EnhanceRGBA_SingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhanceRGBA_Pool(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(engine::EnhanceRGBA(Picture(), Low()));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.counters["threads"] = engine::PixelPoolSize();
}
BENCHMARK(BM_EnhanceRGBA_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();

// One stage preview; enhance = false is the floor of the same path.
engine::JpegBytes StagePreview(bool enhance) {
  auto decoded = engine::DecodeImageBytes(CachedPreview());
  engine::Image img = std::move(*decoded);
  if (enhance) img = engine::EnhanceRGBA(img, Low());
  return *engine::encodeJpeg(img, kPreviewQuality);
}

void BM_StagePreview_DecodeEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StagePreview(false));
}
BENCHMARK(BM_StagePreview_DecodeEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StagePreview_DecodeEnhanceEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StagePreview(true));
}
BENCHMARK(BM_StagePreview_DecodeEnhanceEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both paths alternately in each iteration; "ratio" is enhanced time over floor time
// (target: at most 2.0 with the pool).
void BM_StagePreview_Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double floorSec = 0, enhancedSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(StagePreview(false));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(StagePreview(true));
    auto t2 = Clock::now();
    floorSec += std::chrono::duration<double>(t1 - t0).count();
    enhancedSec += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["floor_ms"] = floorSec * 1000 / state.iterations();
  state.counters["enhanced_ms"] = enhancedSec * 1000 / state.iterations();
  state.counters["ratio"] = floorSec > 0 ? enhancedSec / floorSec : 0;
}
BENCHMARK(BM_StagePreview_Ratio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

// glibc returns freed blocks above its mapping threshold (128 KiB at start, raised to the size of
// the largest mapped block freed so far) to the system, and a 10 MB image then costs thousands
// of page faults the next time. A long-running process soon has it raised past the preview's
// blocks; the figures are taken in that state, fixed here so they do not depend on which blocks
// the run happened to free first.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
