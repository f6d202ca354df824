// The whole proof of a 24 MP JPEG as a process (korvane-dev proof: load, resize, enhance,
// watermark, encode under the byte budget) against vipsthumbnail --size 600x600 of the same
// file, which only decodes, shrinks and encodes. Both run in the same iteration; the counters
// carry each one's mean wall time and their ratio (target: ratio <= 1.0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "bench/photo_fixture.h"

namespace {

std::string Fixture() {
  static const std::string path = bench::Large24MpJpeg("korvane_proof_bench_24mp.jpg");
  return path;
}

double RunSeconds(const std::vector<std::string>& argv, bool& ok) {
  const auto t0 = std::chrono::steady_clock::now();
  auto run = base::RunAndCapture(argv, true);
  const auto t1 = std::chrono::steady_clock::now();
  ok = ok && run.ok() && run->status == 0;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_ProofVsVipsthumbnail(benchmark::State& state) {
  const std::string src = Fixture();
  if (src.empty() || base::FindOnPath("vipsthumbnail").empty()) {
    state.SkipWithError("fixture or vipsthumbnail missing");
    return;
  }
  const std::string dir = src.substr(0, src.rfind('/'));
  double proof = 0, vips = 0;
  bool ok = true;
  for (auto _ : state) {
    proof += RunSeconds({KORVANE_DEV_PATH, "proof", src, "--text", "TORCH NAD GIRTH", "--out",
                         dir + "/bench_proof.jpg"},
                        ok);
    vips += RunSeconds(
        {"vipsthumbnail", src, "--size", "600x600", "-o", dir + "/bench_vips.jpg[Q=90]"}, ok);
  }
  if (!ok) state.SkipWithError("a run failed");
  const double n = static_cast<double>(state.iterations());
  state.counters["proof_ms"] = proof / n * 1000;
  state.counters["vips_ms"] = vips / n * 1000;
  state.counters["ratio"] = vips > 0 ? proof / vips : 0;
}
BENCHMARK(BM_ProofVsVipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
