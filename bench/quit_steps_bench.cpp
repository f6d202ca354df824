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

#include "bench/photo_fixture.h"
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

std::string DataDir() { return bench::TempDir(); }

const std::string& Fixture() {
  static const std::string path = bench::Large24MpJpeg("korvane_quit_steps_24mp.jpg");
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
