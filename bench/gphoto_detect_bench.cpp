// What one camera detection of camera-bridge's libgphoto2 service costs with no camera attached:
// libgphoto2's own autodetect (every camera driver loaded again each time) against the
// service's pass (drivers loaded once, the ports listed afresh).

#include <gphoto2/gphoto2.h>

#include <benchmark/benchmark.h>

#include "bridge/gphoto_library.h"

namespace {

void BM_AutodetectEachPass(benchmark::State& state) {
  GPContext* ctx = gp_context_new();
  for (auto _ : state) {
    CameraList* list = nullptr;
    gp_list_new(&list);
    benchmark::DoNotOptimize(gp_camera_autodetect(list, ctx));
    gp_list_free(list);
  }
  gp_context_unref(ctx);
}
BENCHMARK(BM_AutodetectEachPass)->Unit(benchmark::kMillisecond);

void BM_ServiceDetectionPass(benchmark::State& state) {
  auto lib = bridge::MakeLibgphoto2Library();
  if (!lib->LoadAbilities()) {
    state.SkipWithError("no camera drivers");
    return;
  }
  for (auto _ : state) {
    lib->ScanPorts();
    benchmark::DoNotOptimize(lib->DetectCameras());
  }
}
BENCHMARK(BM_ServiceDetectionPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
