// Photo pipeline benchmarks: decode (whole and DCT-scaled), Catmull-Rom resize, JPEG encode,
// and load + resize + encode as the previews and proofs do it.
//
//   image_bench                          Google Benchmark run on fixtures made in memory
//   image_bench --generate DIR           writes the deterministic fixtures the comparison
//                                        script uses (24 and 12 MP, some with orientation 6)
//   image_bench --pipeline IN SIZE OUT   one load + resize + encode (quality 86), for timing
//                                        against other tools

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/decode.h"
#include "engine/jpeg_encode.h"
#include "engine/loader.h"
#include "engine/resize.h"

namespace {

// A photograph-like picture: smooth gradients, mid-frequency shapes and some sensor noise, so
// the encoder and the decoder see realistic amounts of detail.
engine::Image MakePhoto(int w, int h, std::uint32_t seed) {
  engine::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = img.row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      // The unsigned arithmetic wraps, so the same seed and size give the same picture on every
      // run.
      seed = seed * 1664525u + 1013904223u;
      // Takes the top byte, because the low bits of such a generator repeat after short periods;
      // the result runs from -4 to 4.
      const int noise = static_cast<int>((seed >> 24) % 9) - 4;
      // Tiles of 37 x 53 pixels alternate like a chessboard: at x = 40, y = 0 the indices are 1
      // and 0, their XOR is odd and the band is 24.
      const int band = ((x / 37) ^ (y / 53)) & 1 ? 24 : 0;
      const int r = 40 + 150 * x / w + band + noise;
      const int g = 60 + 120 * y / h + noise;
      const int b = 90 + ((x * 7 + y * 3) / 11) % 90 - band / 2 + noise;
      p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    }
  }
  return img;
}

// Builds a little-endian EXIF block with one directory entry: tag 0x0112 (orientation), type 3
// (16-bit), count 1, value o. The 8 is the directory's offset, counted from "II" and not from
// "Exif", and the last four zeros say that no further directory follows.
engine::Bytes ExifOrientation(int o) {
  return {'E', 'x',  'i',  'f', 0,
          0,   'I',  'I',  42,  0,
          8,   0,    0,    0,   1,
          0,   0x12, 0x01, 3,   0,
          1,   0,    0,    0,   static_cast<std::uint8_t>(o),
          0,   0,    0,    0,   0,
          0,   0};
}

engine::Bytes MakeJpeg(int w, int h, int orientation) {
  engine::MetadataSegments segs;
  // Orientation 1 is the upright default, so such a fixture carries no EXIF at all.
  if (orientation > 1) segs.exif = ExifOrientation(orientation);
  // The seed follows from the width alone, so two fixtures of one size have the same pixels and
  // differ only in their orientation tag.
  return *engine::encodeJpegWithMeta(MakePhoto(w, h, 42u + static_cast<unsigned>(w)), 92, segs);
}

// A path that can't be opened leaves the stream failed, so the write does nothing and the result
// is false.
bool WriteFile(const std::string& path, const engine::Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// Stops at the first fixture that can't be written and leaves the earlier ones in place. The
// directory must exist, as the stream does not create it.
int Generate(const std::string& dir) {
  struct Fixture {
    const char* name;
    int w, h, orientation;
  };
  const Fixture fixtures[] = {{"24mp.jpg", 6000, 4000, 1},
                              {"24mp_o6.jpg", 6000, 4000, 6},
                              {"12mp.jpg", 4000, 3000, 1},
                              {"12mp_o6.jpg", 4000, 3000, 6}};
  for (const auto& f : fixtures) {
    if (!WriteFile(dir + "/" + f.name, MakeJpeg(f.w, f.h, f.orientation))) return 1;
  }
  return 0;
}

int Pipeline(const std::string& in, int size, const std::string& out) {
  // The target size also goes in as minSide, so the decoder can scale while decoding and
  // ResizeMaxSide does the rest.
  auto photo = engine::LoadRGBImageAndMeta(in, size, "", {.minSide = size});
  if (!photo.ok()) {
    std::fprintf(stderr, "%s\n", photo.error().c_str());
    return 1;
  }
  auto jpg = engine::encodeJpeg(engine::ResizeMaxSide(photo->image, size), 86);
  // A failed encode or write also ends in 1, but only a load error prints its reason.
  return jpg.ok() && WriteFile(out, *jpg) ? 0 : 1;
}

// The JPEG is made on the first call and then shared by the decode benchmarks.
const engine::Bytes& Jpeg24() {
  static const engine::Bytes b = MakeJpeg(6000, 4000, 1);
  return b;
}

void BM_DecodeWhole24MP(benchmark::State& st) {
  // Makes the fixture before the timed loop, or the first iteration would include drawing and
  // encoding it.
  Jpeg24();
  for (auto _ : st) benchmark::DoNotOptimize(engine::DecodeImageBytes(Jpeg24()));
}
BENCHMARK(BM_DecodeWhole24MP)->Unit(benchmark::kMillisecond);

void BM_DecodeScaled24MP(benchmark::State& st) {
  const int side = static_cast<int>(st.range(0));
  Jpeg24();
  for (auto _ : st) benchmark::DoNotOptimize(engine::DecodeImageBytes(Jpeg24(), {.minSide = side}));
}
BENCHMARK(BM_DecodeScaled24MP)->Arg(1920)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_Resize24MP(benchmark::State& st) {
  // Static, because the library may call this function several times while it looks for an
  // iteration count, and the source should be drawn once.
  static const engine::Image src = MakePhoto(6000, 4000, 1);
  const int side = static_cast<int>(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(engine::ResizeMaxSide(src, side));
}
// Reports by wall time, since the default CPU time covers the benchmark's own thread and would
// miss work done on others.
BENCHMARK(BM_Resize24MP)->Arg(1920)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resize3000To1920(benchmark::State& st) {
  static const engine::Image src = MakePhoto(3000, 2000, 1);
  for (auto _ : st) benchmark::DoNotOptimize(engine::ResizeMaxSide(src, 1920));
}
BENCHMARK(BM_Resize3000To1920)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode1920Q86(benchmark::State& st) {
  static const engine::Image src = MakePhoto(1920, 1280, 1);
  for (auto _ : st) benchmark::DoNotOptimize(engine::encodeJpeg(src, 86));
}
BENCHMARK(BM_Encode1920Q86)->Unit(benchmark::kMillisecond);

void BM_EncodeUnderBytes600(benchmark::State& st) {
  static const engine::Image src = MakePhoto(600, 400, 1);
  for (auto _ : st) {
    // The empty segments keep metadata out of the encode that has to fit the 60,000 bytes.
    benchmark::DoNotOptimize(engine::EncodeJpegUnderBytesWithSegments(src, 60'000, {}, 90, 20));
  }
}
BENCHMARK(BM_EncodeUnderBytes600)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Both tool modes need their exact argument count; otherwise control falls through to the
  // benchmark run.
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) return Generate(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "--pipeline") == 0) {
    return Pipeline(argv[2], std::atoi(argv[3]), argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
