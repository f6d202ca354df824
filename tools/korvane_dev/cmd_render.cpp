// Renderings on real files: a watermark alone, the 2000-pixel copy and the proof.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "engine/files.h"
#include "engine/jpeg_encode.h"
#include "engine/loader.h"
#include "engine/renderings.h"
#include "engine/resize.h"
#include "engine/watermark.h"
#include "tools/korvane_dev/command.h"

namespace {

// Used by the watermark command alone; export2000 and proof report the quality that the engine
// chose.
constexpr int kWatermarkQuality = 90;

// Keeps the pixels and their metadata together. The export calls take a pointer to meta, so this
// object has to outlive them; the commands hold it as a local.
struct Loaded {
  engine::Image image;
  engine::ExtractedMetadata meta;
};

// Loads for a rendering that scales to resizeTo right away (0: full size), so a JPEG may be
// decoded at a reduced scale.
bool Load(const std::string& path, int resizeTo, Loaded& out) {
  engine::DecodeOptions options;
  options.minSide = resizeTo;
  // The same side is given as target and as the decoder's lower limit, so a reduced decode is not
  // asked to go below the size the rendering needs.
  auto loaded = engine::LoadRGBImageAndMeta(path, resizeTo, base::ResolveUserDataDir(), options);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return false;
  }
  out.image = std::move(loaded->image);
  out.meta = std::move(loaded->meta);
  return true;
}

// The string_view only reinterprets the bytes in place and copies nothing; the JPEG has to stay
// alive until atomicWriteFile returns.
bool Write(const std::string& path, const engine::JpegBytes& bytes) {
  const auto st = engine::atomicWriteFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!st.ok()) std::fprintf(stderr, "%s\n", st.error().c_str());
  return st.ok();
}

// More lenient than a strict parse: a leading number is enough, so "600px" gives 600, while "px"
// leaves end at the start and gives the fallback. Callers that need an integer cast the result,
// which cuts off the fraction: 600.9 becomes 600.
double Number(const devtool::Args& args, const std::string& name, double fallback) {
  if (!args.has(name)) return fallback;
  const std::string v = args.get(name);
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  return end != v.c_str() ? d : fallback;
}

void Report(const std::string& path, int w, int h, int quality, size_t bytes) {
  std::printf("%s %dx%d quality %d, %zu bytes\n", path.c_str(), w, h, quality, bytes);
}

// The error is tested before anything is written, so a failed rendering leaves an existing output
// file alone. The report comes last and therefore means that the file was written.
int Finish(const std::string& out, const engine::RenderedJpeg& r) {
  if (!r.Error.empty()) {
    std::fprintf(stderr, "%s\n", r.Error.c_str());
    return 1;
  }
  if (!Write(out, r.Bytes)) return 1;
  Report(out, r.Width, r.Height, r.Quality, r.Bytes.size());
  return 0;
}

int Watermark(const devtool::Args& args) {
  if (args.positional.size() != 1 || !args.has("out")) return 2;
  const int maxSide = static_cast<int>(Number(args, "max-side", 0));
  Loaded in;
  // With no --max-side this is 0, which loads at full size and also skips the resize below.
  if (!Load(args.positional[0], maxSide, in)) return 1;
  engine::WatermarkSettings cfg = engine::DefaultWatermarkSettings(args.get("text"));
  cfg.LogoPngPath = args.get("logo");
  cfg.ShowDiagonals = args.has("diagonals");
  cfg.ShowDashes = !args.has("no-dashes");
  cfg.SizeScale = Number(args, "size", 1);
  cfg.OpacityScale = Number(args, "opacity", 1);
  // The loader may return an image larger than asked, so the exact limit is applied here. It must
  // come before the watermark: scaling afterwards would shrink and soften the drawn text and lines
  // along with the photo.
  const engine::Image base = maxSide > 0 ? engine::ResizeMaxSide(in.image, maxSide) : in.image;
  const engine::Image out = engine::ApplyWatermark(base, cfg);
  auto jpeg = engine::encodeJpeg(out, kWatermarkQuality);
  if (!jpeg.ok()) {
    std::fprintf(stderr, "%s\n", jpeg.error().c_str());
    return 1;
  }
  if (!Write(args.get("out"), *jpeg)) return 1;
  Report(args.get("out"), out.width, out.height, kWatermarkQuality, jpeg->size());
  return 0;
}

// Loads with 2000 as the side and leaves the final scaling, tagging and encoding to the engine
// call; Finish then handles its error or its bytes.
int Export2000(const devtool::Args& args) {
  if (args.positional.size() != 1 || !args.has("out")) return 2;
  Loaded in;
  if (!Load(args.positional[0], 2000, in)) return 1;
  const engine::RenderedJpeg r =
      engine::ExportJpeg2000WithMetaBytes(in.image, &in.meta, args.get("tag"), args.get("target"),
                                          args.get("author"), args.get("copyright"));
  return Finish(args.get("out"), r);
}

// Gathers the whole proof recipe from the options and passes it to one engine call, so the
// watermark, preset, vignette, size and byte limit act together as they would in a real export.
int Proof(const devtool::Args& args) {
  if (args.positional.size() != 1 || !args.has("out")) return 2;
  const int maxSide = static_cast<int>(Number(args, "max-side", 600));
  Loaded in;
  if (!Load(args.positional[0], maxSide, in)) return 1;
  engine::MetadataSettings meta;
  meta.PreserveOriginal = args.has("preserve");
  meta.Author = args.get("author");
  meta.Copyright = args.get("copyright");
  engine::WatermarkSettings wm = engine::DefaultWatermarkSettings(args.get("text"));
  wm.LogoPngPath = args.get("logo");
  // The settings are filled in either way; this switch alone tells the engine whether to use them.
  wm.Enabled = !args.has("no-watermark");
  // Naming --vignette at all turns the automatic choice off, so "--vignette 0" asks for a fixed 0
  // and is not the same as leaving the option out.
  const bool autoVignette = !args.has("vignette");
  const engine::RenderedJpeg r = engine::ExportWatermarkedCustomBytes(
      in.image, &in.meta, meta, wm, args.get("preset", "low"), base::ResolveUserDataDir(), maxSide,
      static_cast<std::int64_t>(Number(args, "max-bytes", 61'440)), Number(args, "vignette", 0),
      autoVignette);
  return Finish(args.get("out"), r);
}

}  // namespace

KORVANE_DEV_COMMAND("watermark",
                    "FILE --text T --out X.jpg [--logo P] [--diagonals] [--no-dashes] "
                    "[--size S] [--opacity O] [--max-side N]",
                    Watermark);
KORVANE_DEV_COMMAND("export2000",
                    "FILE --out X.jpg [--tag T] [--target T] [--author A] [--copyright C]",
                    Export2000);
KORVANE_DEV_COMMAND("proof",
                    "FILE --out X.jpg [--text T] [--logo P] [--no-watermark] [--preset P] "
                    "[--vignette PCT] [--max-side N] [--max-bytes N] [--author A] "
                    "[--copyright C] [--preserve]",
                    Proof);
