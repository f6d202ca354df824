/*
 * Drives the watermark studio's preview from outside and checks what comes back and what stays
 * behind. Tests that need state build a Studio on a temporary data directory, queue generated
 * JPEGs, call RenderPreview or loadPreviewCached, then inspect the JSON reply, the decode cache or
 * the preset file. The cache is read under previewMu and the save time under mu. Preset saves hang
 * on lastPresetSave, so tests set that time by hand instead of sleeping, and call
 * WaitForPresetSave before looking at a file a preview may have written.
 */
#include "studio/preview.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/paths.h"
#include "engine/decode.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/tests/image_fixtures.h"
#include "studio/wm_state.h"

namespace studio {
namespace {

// Returns void because ASSERT_TRUE needs it. A failed encode leaves this helper only, so the
// calling test still runs on without the photo.
void WritePhoto(const std::string& path, int w, int h) {
  const auto jpeg = engine::encodeJpeg(engine::testing::MakePattern(w, h), 85);
  ASSERT_TRUE(jpeg.ok());
  engine::testing::WriteFileBytes(path, *jpeg);
}

// The JPEG inside a "data:image/jpeg;base64," address, decoded by an independent base64 reader.
std::vector<std::uint8_t> DataUrlBytes(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.rfind(prefix, 0) != 0) return {};
  const std::string b64 = url.substr(prefix.size());
  // Four characters carry three bytes; the extra three leave room when the length is not a
  // multiple of four.
  std::vector<std::uint8_t> out(b64.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. "TQ==" gives n
  // = 3 and pad = 2, leaving one byte.
  size_t pad = 0;
  while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

WatermarkJobConfig Job(std::int64_t targetPx, std::string text = "", std::string level = "low") {
  WatermarkJobConfig job;
  job.TargetPx = targetPx;
  job.MaxKb = 60;
  job.Enhancement = std::move(level);
  job.Watermark.Enabled = true;
  job.Watermark.ShowDashes = true;
  job.Watermark.Text = std::move(text);
  return job;
}

struct Studio {
  std::string data = engine::testing::MakeTempDir();
  // Declared after data because members are initialised in order and the state is built from that
  // path.
  std::unique_ptr<WatermarkAppState> state = NewWatermarkAppState(data, "");
  // No autosave unless a test asks for one.
  Studio() { SetLastSave(std::chrono::system_clock::now() + std::chrono::hours(1)); }
  // An hour ahead holds saving back, while the zero time lets the next preview save.
  void SetLastSave(std::chrono::system_clock::time_point t) {
    std::unique_lock lock(state->mu);
    state->lastPresetSave = t;
  }
  // Lists minPx from the front of the cache to the back. It takes previewMu itself, so the caller
  // must not already hold it.
  std::vector<std::int64_t> CachedSizes() {
    std::lock_guard lock(state->previewMu);
    std::vector<std::int64_t> out;
    for (const auto& e : state->previewCache) out.push_back(e.minPx);
    return out;
  }
};

TEST(StudioPreview, DemoPictureWhenTheIndexIsOutsideTheQueue) {
  Studio s;
  const std::string dir = engine::testing::MakeTempDir();
  WritePhoto(dir + "/a.jpg", 900, 600);
  s.state->AddPaths({dir}, true, "", false);
  // With one photo queued, 0 is the sole valid index: -1 lies below the range, 1 is the first past
  // the end and 99 is far outside.
  for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{99}}) {
    SCOPED_TRACE(index);
    const base::Json r = s.state->RenderPreview(index, Job(600));
    ASSERT_EQ(r["ok"], true) << base::WriteJson(r);
    EXPECT_EQ(r["name"], "Anteprima Demo");
    EXPECT_EQ(r["fileName"], "Anteprima Demo");
    EXPECT_EQ(r["tag"], std::string(kDemoPreviewTag));
    // The target applies to the longer side: the 1200x800 demo at 600 becomes 600 by 800 * 600 /
    // 1200 = 400.
    EXPECT_EQ(r["width"], 600);
    EXPECT_EQ(r["height"], 400);
    const auto jpeg = DataUrlBytes(r["dataUrl"]);
    // The reply's byte count is that of the JPEG, not of the longer base64 text.
    EXPECT_EQ(static_cast<std::int64_t>(jpeg.size()), r["bytes"].get<std::int64_t>());
    const auto size = engine::decodeImageConfig(jpeg);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size->width, 600);
    EXPECT_EQ(size->height, 400);
  }
  // The placeholder text is drawn on the demo only; the stored preset keeps its empty text.
  EXPECT_EQ(s.state->Preset().Watermark.Text, "");
  // Comparing whole addresses relies on equal jobs rendering and encoding to identical bytes.
  const std::string blank = s.state->RenderPreview(-1, Job(600))["dataUrl"];
  const std::string placeholder = s.state->RenderPreview(-1, Job(600, "INSERIRE TESTO"))["dataUrl"];
  EXPECT_EQ(blank, placeholder);
  // The logo file does not exist; setting its path is enough to change the picture.
  WatermarkJobConfig withLogo = Job(600);
  withLogo.Watermark.LogoPngPath = dir + "/missing-logo.png";
  EXPECT_NE(s.state->RenderPreview(-1, withLogo)["dataUrl"], placeholder)
      << "with a logo set the placeholder text is not drawn";
}

TEST(StudioPreview, QueuedPhotoReplyAndFailures) {
  Studio s;
  const std::string dir = engine::testing::MakeTempDir();
  WritePhoto(dir + "/a.jpg", 1500, 1000);
  WritePhoto(dir + "/b.jpg", 500, 800);
  s.state->AddPaths({dir}, true, "", false);

  struct Case {
    std::int64_t index;
    std::string level, name, enhance;
    int width, height;
  };
  // Landscape 1500x1000 shrinks to 600x400, portrait 500x800 to 500 * 600 / 800 = 375 by 600. An
  // unknown level is reported as LOW.
  const Case kCases[] = {
      {0, "low", "a.jpg", "LOW", 600, 400},
      {1, "off", "b.jpg", "OFF", 375, 600},
      {1, "anything", "b.jpg", "LOW", 375, 600},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + " " + c.level);
    const base::Json r = s.state->RenderPreview(c.index, Job(600, "Gara", c.level));
    ASSERT_EQ(r["ok"], true) << base::WriteJson(r);
    EXPECT_EQ(r["name"], c.name);
    EXPECT_EQ(r["enhance"], c.enhance);
    EXPECT_EQ(r["width"], c.width);
    EXPECT_EQ(r["height"], c.height);
    EXPECT_EQ(r["maxKb"], 60);
    // The limit counts 1000 bytes per KB, whereas the sizeKb text divides by 1024.
    EXPECT_EQ(r["withinLimit"], r["bytes"].get<std::int64_t>() <= 60000);
    EXPECT_EQ(r["sizeKb"], PreviewSizeKbText(r["bytes"].get<std::size_t>()));
    const auto size = engine::decodeImageConfig(DataUrlBytes(r["dataUrl"]));
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size->width, c.width);
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }

  // The loop above has already previewed b.jpg at this target, so this also shows that an earlier
  // decode does not hide a deleted file.
  ASSERT_EQ(::unlink((dir + "/b.jpg").c_str()), 0);
  const base::Json gone = s.state->RenderPreview(1, Job(600));
  EXPECT_EQ(gone["ok"], false);
  const std::string error = gone["error"];
  EXPECT_EQ(error.rfind("Impossibile leggere b.jpg: ", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(StudioPreview, SizeTexts) {
  // 59000 / 1024 = 57.617, shown with one decimal.
  EXPECT_EQ(PreviewSizeKbText(59000), "57.6");
  EXPECT_EQ(PreviewSizeKbText(60001), "58.6");
  EXPECT_EQ(PreviewSizeKbText(0), "0.0");
}

TEST(StudioPreview, DecodeCacheHitsMissesAndRewrites) {
  Studio s;
  const std::string dir = engine::testing::MakeTempDir();
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) WritePhoto(dir + "/" + n, 1300, 900);
  s.state->AddPaths({dir}, true, "", false);

  ASSERT_EQ(s.state->RenderPreview(0, Job(600))["ok"], true);
  // minPx records the size asked of the decoder, here 1200 for a 600 target, not the size of the
  // photo.
  EXPECT_EQ(s.CachedSizes(), (std::vector<std::int64_t>{1200}));
  ASSERT_EQ(s.state->RenderPreview(0, Job(1600))["ok"], true);
  EXPECT_EQ(s.CachedSizes(), (std::vector<std::int64_t>{1600, 1200})) << "1600 misses a 1200 decode";
  ASSERT_EQ(s.state->RenderPreview(0, Job(600))["ok"], true);
  // The unchanged order shows that the 1600 entry in front served the request for 1200; a hit on
  // the second entry would have swapped the two.
  EXPECT_EQ(s.CachedSizes(), (std::vector<std::int64_t>{1600, 1200})) << "back at 600 it hits";

  // A photo rewritten in place is decoded again.
  const std::string a = dir + "/a.jpg";
  WritePhoto(a, 1300, 900);
  // The rewrite has the same pixels, so an explicit modification time makes the change visible
  // whatever the clock's resolution. UTIME_OMIT leaves the access time alone.
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), later, 0), 0);
  ASSERT_EQ(s.state->RenderPreview(0, Job(600))["ok"], true);
  // The outdated entries stay behind the new decode until later ones push them out.
  EXPECT_EQ(s.CachedSizes(), (std::vector<std::int64_t>{1200, 1600, 1200}));

  // Never more than three entries; the newest decode is in front.
  for (std::int64_t i : {1, 2, 3}) ASSERT_EQ(s.state->RenderPreview(i, Job(600))["ok"], true);
  // Taken after the last render, since rendering uses the cache as well.
  std::lock_guard lock(s.state->previewMu);
  ASSERT_EQ(s.state->previewCache.size(), 3u);
  EXPECT_EQ(base::BaseName(s.state->previewCache[0].path), "d.jpg");
}

TEST(StudioPreview, HitSwapsTheEntryToTheFront) {
  Studio s;
  const std::string dir = engine::testing::MakeTempDir();
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WritePhoto(dir + "/" + n, 700, 500);
  std::vector<std::string> paths;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) {
    paths.push_back(dir + "/" + n);
    ASSERT_TRUE(s.state->loadPreviewCached(paths.back(), 1200).ok());
  }
  // c b a -> a hit on a swaps it with c: a b c.
  const auto first = s.state->loadPreviewCached(paths[0], 1200);
  ASSERT_TRUE(first.ok());
  std::lock_guard lock(s.state->previewMu);
  std::vector<std::string> order;
  for (const auto& e : s.state->previewCache) order.push_back(base::BaseName(e.path));
  EXPECT_EQ(order, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_EQ(first->get(), s.state->previewCache[0].photo.get()) << "the cached decode is shared";
}

TEST(StudioPreview, PresetIsTakenAtOnceAndSavedAtMostEvery1200ms) {
  Studio s;
  const std::string file = SharedWatermarkPresetPath(s.data);
  // Within the window: the studio's preset changes, the file does not.
  ASSERT_EQ(s.state->RenderPreview(-1, Job(700))["ok"], true);
  // Without this wait the file could be missing merely because a save had not finished.
  s.state->WaitForPresetSave();
  EXPECT_EQ(s.state->Preset().TargetPx, 700);
  EXPECT_FALSE(engine::fileExists(file));

  // The first preview after start-up (zero time) saves.
  s.SetLastSave({});
  ASSERT_EQ(s.state->RenderPreview(-1, Job(800))["ok"], true);
  s.state->WaitForPresetSave();
  EXPECT_EQ(LoadSharedProviniPreset(s.data).TargetPx, 800);
  // The next one, right after, only updates the studio's preset.
  {
    std::unique_lock lock(s.state->mu);
    EXPECT_GT(s.state->lastPresetSave, std::chrono::system_clock::time_point{});
  }
  // Pins the window open, so a slow run cannot outlast the 1200 ms and save 900.
  s.SetLastSave(std::chrono::system_clock::now() + std::chrono::hours(1));
  ASSERT_EQ(s.state->RenderPreview(-1, Job(900))["ok"], true);
  s.state->WaitForPresetSave();
  EXPECT_EQ(LoadSharedProviniPreset(s.data).TargetPx, 800);
  EXPECT_EQ(s.state->Preset().TargetPx, 900);
}

TEST(StudioPreview, AHeldBackPresetChangeIsSavedWhenTheStudioEnds) {
  // Held back by the interval: the file gets it when the studio ends (a quit loses no edit).
  {
    Studio s;
    ASSERT_EQ(s.state->RenderPreview(-1, Job(900, "Gara"))["ok"], true);
    EXPECT_FALSE(engine::fileExists(SharedWatermarkPresetPath(s.data)));
    // Destroying the state triggers the final save; s.data outlives it and still names the
    // directory to read.
    s.state.reset();
    const ProviniPresetConfig saved = LoadSharedProviniPreset(s.data);
    EXPECT_EQ(saved.TargetPx, 900);
    EXPECT_EQ(saved.Watermark.Text, "Gara");
  }
  // Nothing held back: the end writes nothing, so a newer file from elsewhere stays.
  {
    Studio s;
    s.SetLastSave({});
    ASSERT_EQ(s.state->RenderPreview(-1, Job(800))["ok"], true);
    s.state->WaitForPresetSave();
    ProviniPresetConfig other = DefaultProviniPresetConfig();
    // 850 differs from the 800 saved before, so a needless write at the end would show.
    other.TargetPx = 850;
    ASSERT_TRUE(SaveSharedProviniPreset(s.data, other).ok());
    s.state.reset();
    EXPECT_EQ(LoadSharedProviniPreset(s.data).TargetPx, 850);
  }
}

TEST(StudioPreview, DemoPicturePixels) {
  const engine::Image img = makeDemoPreviewImage();
  ASSERT_EQ(img.width, 1200);
  ASSERT_EQ(img.height, 800);
  struct Case {
    int x, y;
    std::uint8_t r, g, b;
  };
  const Case kCases[] = {
      {0, 0, 32, 44, 61},          // gradient top, darkened towards the corner
      {300, 465, 242, 244, 248},   // upper light bar
      {500, 465, 18, 92, 168},     // its blue middle
      {500, 545, 196, 42, 52},     // the lower bar's red middle
      {260, 600, 230, 234, 240},   // left post
      {600, 300, 58, 38, 28},      // brown block
      {925, 477, 242, 244, 248},   // last row of a bar, just left of the right post
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // Four bytes per pixel: red, green, blue, then alpha, which must be fully opaque.
    const std::uint8_t* p = img.at(c.x, c.y);
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.b);
    EXPECT_EQ(p[3], 255);
  }
  // One row under the bar's last row, 477; comparing red alone is enough to tell it from the bar's
  // 242.
  const std::uint8_t* below = img.at(600, 478);
  EXPECT_NE(below[0], 242) << "row 478 is outside the bar";
}

}  // namespace
}  // namespace studio
