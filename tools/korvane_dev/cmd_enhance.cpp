// enhance: runs the enhancement on a photo as the stage preview does (upright, long side at most
// 1920, enhanced, JPEG at quality 92), with any preset of the table.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "engine/enhance.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/loader.h"
#include "engine/presets.h"
#include "engine/resize.h"
#include "tools/korvane_dev/command.h"

namespace {

constexpr int kPreviewSide = 1920;
constexpr int kPreviewQuality = 92;

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Any key of the table is used as it stands (so the presets the product never applies can be
// tried too); other words map to "off" or "low" like every stored setting.
engine::EnhancementPresetParams PresetFor(std::string_view name) {
  const engine::PresetMap presets = engine::BuildPresetMap(
      base::ResolveUserDataDir(), engine::resolveResourcesDir(), base::AbsPath("."));
  auto it = presets.find(name);
  return it != presets.end() ? it->second : presets.at(engine::ParseEnhancementLevel(name));
}

int Enhance(const devtool::Args& args) {
  if (args.positional.size() != 1 || args.get("out").empty()) return 2;
  const int side = std::atoi(args.get("size", std::to_string(kPreviewSide)).c_str());
  if (side <= 0) return 2;
  auto photo = engine::LoadRGBImageAndMeta(args.positional[0], side, "", {.minSide = side});
  if (!photo.ok()) return Fail(photo.error());
  const engine::Image img = engine::ResizeMaxSide(photo->image, side);

  const engine::EnhancementPresetParams preset = PresetFor(args.get("preset", "low"));
  const auto t0 = std::chrono::steady_clock::now();
  const engine::Image out = engine::EnhanceRGBA(img, preset);
  const auto t1 = std::chrono::steady_clock::now();
  auto jpeg = engine::encodeJpeg(out, kPreviewQuality);
  if (!jpeg.ok()) return Fail(jpeg.error());
  const std::string_view data(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  if (auto st = engine::atomicWriteFile(args.get("out"), data); !st.ok()) return Fail(st.error());
  std::printf("%dx%d preset %s, enhanced in %.1f ms, %zu bytes\n", out.width, out.height,
              preset.Key.c_str(), std::chrono::duration<double, std::milli>(t1 - t0).count(),
              jpeg->size());
  return 0;
}

}  // namespace

KORVANE_DEV_COMMAND("enhance", "FILE --preset P --out X.jpg [--size 1920]", Enhance);
