/*
 * Turns a queue index and a job into one JSON record holding a finished proof as a data URL, or an
 * error text. RenderPreview stores the job's preset in the shared state, starts a background save
 * when one is due, then picks a queued photo or the drawn demo picture and hands it to the proof
 * maker. Queued photos pass through a small cache of decoded images, so changing only the preset
 * usually skips the decode. Queue and preset are guarded by mu, the cache by previewMu and the
 * save thread by threadsMu; neither decoding nor rendering runs under any of them.
 */
#include "studio/preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/base64.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/watermark_steps.h"
#include "studio/proof_maker.h"
#include "studio/wm_state.h"

namespace studio {
namespace {

constexpr int kDemoWidth = 1200;
constexpr int kDemoHeight = 800;

// Half-open pixel ranges, x0 to x1 - 1 and y0 to y1 - 1. Nothing clips them, so they must stay
// inside the 1200 x 800 picture.
struct DemoRect {
  int x0, x1, y0, y1;
  std::uint8_t r, g, b;
};
// Painted in order, later over earlier: the second bar recolours the middle of the first.
constexpr DemoRect kDemoRects[] = {
    {260, 940, 460, 478, 242, 244, 248}, {480, 720, 460, 478, 18, 92, 168},
    {260, 940, 540, 558, 242, 244, 248}, {480, 720, 540, 558, 196, 42, 52},
    {252, 274, 390, 630, 230, 234, 240}, {926, 948, 390, 630, 230, 234, 240},
    {470, 710, 250, 445, 58, 38, 28},
};

base::Json failure(std::string error) {
  base::Json j = base::Json::object();
  j["error"] = std::move(error);
  j["ok"] = false;
  return j;
}

}  // namespace

engine::Image makeDemoPreviewImage() {
  engine::Image img(kDemoWidth, kDemoHeight);
  for (int y = 0; y < kDemoHeight; ++y) {
    const float t = static_cast<float>(y) / kDemoHeight;
    float r, g, b;
    // Row 336 (336 / 800 = 0.42) starts the lower gradient, so the colour jumps there from about
    // 84,110,136 to 124,104,78.
    if (t < 0.42f) {
      const float a = t / 0.42f;
      r = 38 + 46 * a, g = 52 + 58 * a, b = 72 + 64 * a;
    } else {
      const float c = (t - 0.42f) / 0.58f;
      r = 124 - 42 * c, g = 104 - 38 * c, b = 78 - 30 * c;
    }
    for (int x = 0; x < kDemoWidth; ++x) {
      const float dx = static_cast<float>(x) / kDemoWidth - 0.5f;
      // Darkens with distance from the centre: factor 1 in the middle, about 0.84 in the corners
      // (1 - 0.22 * 0.707).
      const float shade = 1 - 0.22f * std::hypot(dx, t - 0.5f);
      std::uint8_t* p = img.at(x, y);
      p[0] = engine::clampByteF(r * shade);
      p[1] = engine::clampByteF(g * shade);
      p[2] = engine::clampByteF(b * shade);
      p[3] = 255;
    }
  }
  for (const DemoRect& rect : kDemoRects) {
    for (int y = rect.y0; y < rect.y1; ++y) {
      for (int x = rect.x0; x < rect.x1; ++x) {
        std::uint8_t* p = img.at(x, y);
        p[0] = rect.r, p[1] = rect.g, p[2] = rect.b;
      }
    }
  }
  return img;
}

std::string PreviewSizeKbText(std::size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1024.0);
  return buf;
}

base::Result<std::shared_ptr<const engine::LoadedPhoto>> WatermarkAppState::loadPreviewCached(
    const std::string& srcPath, std::int64_t minPx) {
  // Taken before the decode: if the file changes meanwhile, the entry carries the old time or size
  // and the next lookup misses it.
  struct stat st {};
  if (::stat(srcPath.c_str(), &st) != 0) {
    return base::Error{"stat " + srcPath + ": " + std::strerror(errno)};
  }
  const std::int64_t mtimeNs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const std::int64_t size = st.st_size;
  {
    std::lock_guard lock(previewMu);
    for (size_t i = 0; i < previewCache.size(); ++i) {
      const PreviewCacheEntry& e = previewCache[i];
      // A larger decode serves smaller requests, not the reverse: an entry made for 2000 answers
      // 1200.
      if (e.path == srcPath && e.mtimeNs == mtimeNs && e.size == size && e.minPx >= minPx) {
        // The front is furthest from the end, where inserting drops entries. After the swap e
        // names another photo, hence the read from slot 0.
        std::swap(previewCache[i], previewCache[0]);
        return previewCache[0].photo;
      }
    }
  }
  // Decoded so its shorter side keeps minPx: one entry serves every proof size up to minPx,
  // whichever side the preset measures.
  ProviniPresetConfig shape = DefaultProviniPresetConfig();
  shape.TargetPx = minPx;
  // "width" makes ProofDecodeMinSide allow for the aspect ratio: a 6000 x 4000 photo with target
  // 1200 gives 1200 * 6000 / 4000 + 2 = 1802, where "long_edge" would give just 1200.
  shape.ResizeMode = "width";
  engine::DecodeOptions options;
  options.minSide = ProofDecodeMinSide(srcPath, shape);
  auto loaded = engine::LoadRGBImageAndMeta(srcPath, static_cast<int>(minPx), userDataDir, options);
  if (!loaded.ok()) return base::Error{loaded.error()};
  if (loaded->image.empty()) return base::Error{std::string(engine::kErrEmptyFile)};
  // A kept entry must not hold back other decodes: the cache is bounded by itself.
  loaded->lease = engine::PixelLease();
  auto photo = std::make_shared<const engine::LoadedPhoto>(std::move(*loaded));
  // The lock was free during the decode, so two simultaneous misses may both decode and insert the
  // same photo. Dropped entries stay alive while a caller holds their pointer.
  std::lock_guard lock(previewMu);
  previewCache.insert(previewCache.begin(), PreviewCacheEntry{srcPath, mtimeNs, size, minPx, photo});
  if (previewCache.size() > kPreviewCacheEntries) previewCache.resize(kPreviewCacheEntries);
  return photo;
}

base::Json WatermarkAppState::RenderPreview(std::int64_t index, const WatermarkJobConfig& job) {
  const ProviniPresetConfig p = ToPresetFromJob(job);
  bool saveDue = false;
  std::vector<QueueItem> queue;
  {
    std::unique_lock lock(mu);
    preset = p;
    const auto now = std::chrono::system_clock::now();
    // In whole nanoseconds, "more than the interval minus one" means "at least the interval". The
    // time is claimed under the lock, so concurrent previews do not both start a save.
    if (now - lastPresetSave > std::chrono::nanoseconds(kPresetAutosaveNs - 1)) {
      lastPresetSave = now;
      saveDue = true;
    }
    presetUnsaved = !saveDue;
    queue = items;
  }
  if (saveDue) {
    std::lock_guard threads(threadsMu);
    // The previous save started at least 1.2 s ago.
    if (autosaveThread.joinable()) autosaveThread.join();
    // The thread gets its own copy of the preset but a bare this, so the state must outlive it.
    // Assigning over a still joinable std::thread would end the program, hence the join first.
    autosaveThread = std::thread([this, p] { (void)SaveSharedProviniPreset(userDataDir, p); });
  }

  // The demo text goes into this copy only and never reaches the stored or saved preset.
  ProviniPresetConfig used = p;
  std::shared_ptr<const engine::LoadedPhoto> photo;
  std::string name, tag;
  if (index < 0 || index >= static_cast<std::int64_t>(queue.size())) {
    auto demo = std::make_shared<engine::LoadedPhoto>();
    demo->image = makeDemoPreviewImage();
    photo = std::move(demo);
    name = std::string(kDemoPreviewName);
    tag = std::string(kDemoPreviewTag);
    if (base::IsBlank(used.Watermark.Text) && base::IsBlank(used.Watermark.LogoPngPath)) {
      used.Watermark.Text = std::string(kDemoWatermarkText);
    }
  } else {
    const QueueItem& item = queue[static_cast<size_t>(index)];
    name = base::BaseName(item.SrcPath);
    tag = item.Tag;
    auto loaded = loadPreviewCached(item.SrcPath, std::max<std::int64_t>(p.TargetPx, kPreviewMinDecodePx));
    if (!loaded.ok()) return failure(std::string(kErrPreviewRead) + name + ": " + loaded.error());
    photo = *loaded;
  }

  const engine::RenderedJpeg proof =
      ExportProvinoWithPreset(photo->image, photo->meta, tag, used, userDataDir);
  if (!proof.Error.empty() || proof.Bytes.empty()) return failure(std::string(kErrPreviewProof));

  const std::string_view bytes(reinterpret_cast<const char*>(proof.Bytes.data()), proof.Bytes.size());
  base::Json j = base::Json::object();
  j["bytes"] = static_cast<std::int64_t>(bytes.size());
  j["dataUrl"] = "data:image/jpeg;base64," + base::Base64Encode(bytes);
  j["enhance"] = base::AsciiUpper(p.Enhancement);
  j["fileName"] = name;
  j["height"] = proof.Height;
  j["maxKb"] = p.MaxKb;
  j["name"] = name;
  j["ok"] = true;
  j["quality"] = proof.Quality;
  j["sizeKb"] = PreviewSizeKbText(bytes.size());
  j["tag"] = base::Trim(tag);
  j["width"] = proof.Width;
  // The limit counts 1000 bytes per KB while sizeKb divides by 1024: 100000 bytes shows "97.7" and
  // just fits a MaxKb of 100.
  j["withinLimit"] = static_cast<std::int64_t>(bytes.size()) <= p.MaxKb * 1000;
  return j;
}

// Waits for a running save but starts none, so a preset still marked presetUnsaved stays
// unwritten.
void WatermarkAppState::WaitForPresetSave() {
  std::lock_guard threads(threadsMu);
  if (autosaveThread.joinable()) autosaveThread.join();
}

}  // namespace studio
