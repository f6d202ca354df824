// The steps of one large photo in the exports and batches, each timed alone on a 24 MP JPEG
// (6000 x 4000, quality 92, noisy, about 10 MB): the decode at the size each job asks for, the
// render (resize, enhancement, watermark) and the byte-budget encode. A quit waits for the step
// in hand, so none should take near a second (bench/quit_during_export.sh times the whole quit).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/image.h"
#include "engine/jpeg_encode.h"
#include "engine/loader.h"
#include "engine/renderings.h"
#include "engine/resize.h"
#include "engine/watermark.h"
#include "studio/proof_maker.h"
#include "studio/wm_preset.h"

namespace {

constexpr int kCopySide = 2000;        // the 2000-pixel copy
constexpr int kStudioDecodePx = 1200;  // the studio batch's least decode side
constexpr int kExportProofPx = 600;    // the export's least decode side for proofs
constexpr int kFolderBatchSide = 600;  // the folder batch's default side

std::string DataDir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp");
}

// A 6000 x 4000 picture with gradients, edges and fine noise: a JPEG with the size and decoding
// cost of a real 24 MP photo.
const std::string& Fixture() {
  static const std::string path = [] {
    const std::string p = DataDir() + "/korvane_quit_steps_24mp.jpg";
    if (std::ifstream(p).good()) return p;
    engine::Image img(6000, 4000);
    std::uint32_t seed = 12345;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 27) - 16;
        std::uint8_t* px = img.at(x, y);
        const bool stripe = ((x / 97) + (y / 61)) % 2 == 0;
        px[0] = static_cast<std::uint8_t>(std::clamp(x * 200 / 6000 + 30 + noise, 0, 255));
        px[1] = static_cast<std::uint8_t>(std::clamp(y * 180 / 4000 + 40 + noise, 0, 255));
        px[2] = static_cast<std::uint8_t>(std::clamp((stripe ? 150 : 70) + noise, 0, 255));
      }
    }
    auto jpeg = engine::encodeJpeg(img, 92);
    if (!jpeg.ok()) return std::string();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
    return p;
  }();
  return path;
}

engine::LoadedPhoto Load(int side, int minSide) {
  engine::DecodeOptions options;
  options.minSide = minSide;
  auto photo = engine::LoadRGBImageAndMeta(Fixture(), side, DataDir(), options);
  return photo.ok() ? std::move(photo).value() : engine::LoadedPhoto{};
}

// Arg: the decode side asked for (0: the whole picture).
void BM_Decode(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  int width = 0;
  for (auto _ : state) width = Load(side, side).image.width;
  state.counters["width"] = width;
}
BENCHMARK(BM_Decode)
    ->Arg(kExportProofPx)
    ->Arg(kStudioDecodePx)
    ->Arg(kCopySide)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_RenderCopy2000(benchmark::State& state) {
  const engine::LoadedPhoto photo = Load(kCopySide, kCopySide);
  for (auto _ : state) {
    auto out =
        engine::ExportJpeg2000WithMetaBytes(photo.image, &photo.meta, "12 Rossi", "", "", "");
    benchmark::DoNotOptimize(out.Bytes.data());
  }
}
BENCHMARK(BM_RenderCopy2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The proof of the export and of the studio batch with the default preset (resize, "low"
// enhancement, watermark, encode under the budget); Arg: the decode side it starts from.
void BM_RenderStudioProof(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const engine::LoadedPhoto photo = Load(side, side);
  const studio::ProviniPresetConfig preset = studio::DefaultProviniPresetConfig();
  for (auto _ : state) {
    auto out =
        studio::ExportProvinoWithPreset(photo.image, photo.meta, "12 Rossi", preset, DataDir());
    benchmark::DoNotOptimize(out.Bytes.data());
  }
}
BENCHMARK(BM_RenderStudioProof)
    ->Arg(kExportProofPx)
    ->Arg(kStudioDecodePx)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_RenderFolderBatchProof(benchmark::State& state) {
  const engine::LoadedPhoto photo = Load(kFolderBatchSide, kFolderBatchSide);
  engine::MetadataSettings meta;
  meta.PreserveOriginal = true;
  const engine::WatermarkSettings wm = engine::DefaultWatermarkSettings("Gara");
  for (auto _ : state) {
    auto out = engine::ExportWatermarkedCustomBytes(photo.image, &photo.meta, meta, wm, "low",
                                                    DataDir(), kFolderBatchSide, 61'440, 0, true);
    benchmark::DoNotOptimize(out.Bytes.data());
  }
}
BENCHMARK(BM_RenderFolderBatchProof)->Unit(benchmark::kMillisecond)->Iterations(5);

// The byte-budget encode alone, of the 2000-pixel copy (1 MiB) and of a 600-pixel proof.
void BM_EncodeUnderBudget(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const engine::LoadedPhoto photo = Load(side, side);
  const engine::Image resized = engine::ResizeMaxSide(photo.image, side);
  const std::int64_t budget = side == kCopySide ? std::int64_t{1} << 20 : 61'440;
  engine::MetadataSettings meta;
  meta.PreserveOriginal = true;
  for (auto _ : state) {
    auto out = engine::EncodeJpegUnderBytes(resized, budget, &photo.meta, meta, 90, 20);
    benchmark::DoNotOptimize(out.bytes.data());
  }
}
BENCHMARK(BM_EncodeUnderBudget)
    ->Arg(kFolderBatchSide)
    ->Arg(kCopySide)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
