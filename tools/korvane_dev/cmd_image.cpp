// Image commands: load a photo as the program would, resize it, encode it under a byte budget.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <png.h>

#include "base/result.h"
#include "engine/jpeg_encode.h"
#include "engine/loader.h"
#include "engine/resize.h"
#include "tools/korvane_dev/command.h"

namespace {

// Takes the text only when strtol consumes it to the end: "90" gives 90, while "90x" and "abc"
// give the fallback. Empty text is caught first, since strtol would stop at its terminator and
// pass it off as 0.
int ParseInt(const std::string& s, int fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return (end && *end == '\0') ? static_cast<int>(v) : fallback;
}

// If the path cannot be opened the stream is already in a failed state, so the write does nothing
// and the result is false.
bool WriteBytes(const std::string& path, const std::uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

// Expects four bytes per pixel in RGBA order. The row stride of 0 tells libpng that the rows
// follow each other without padding, so pixels must hold width * height * 4 bytes.
bool WritePng(const std::string& path, const engine::Image& img) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = static_cast<png_uint_32>(img.width);
  p.height = static_cast<png_uint_32>(img.height);
  p.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&p, path.c_str(), 0, img.pixels.data(), 0, nullptr) != 0;
}

base::Result<engine::LoadedPhoto> LoadPhoto(const std::string& path, int target, int minSide) {
  return engine::LoadRGBImageAndMeta(path, target, "", {.minSide = minSide});
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Saves the loader's image without resizing it, so the PNG and the printed size show what the
// decoder delivered for --min. PNG is lossless, which leaves those pixels comparable between runs.
int Load(const devtool::Args& args) {
  if (args.positional.size() != 1 || args.get("out").empty()) return 2;
  const int minSide = ParseInt(args.get("min"), 0);
  auto photo = LoadPhoto(args.positional[0], minSide, minSide);
  if (!photo.ok()) return Fail(photo.error());
  if (!WritePng(args.get("out"), photo->image)) return Fail("scrittura non riuscita");
  std::printf("%dx%d orientation %d\n", photo->image.width, photo->image.height,
              photo->meta.Orientation);
  return 0;
}

// The side goes to the loader as both target and minimum, then ResizeMaxSide brings the decoded
// image to the final size. A missing or unreadable --max-side becomes 0 and is refused as a usage
// error.
int Resize(const devtool::Args& args) {
  const int maxSide = ParseInt(args.get("max-side"), 0);
  if (args.positional.size() != 1 || args.get("out").empty() || maxSide <= 0) return 2;
  auto photo = LoadPhoto(args.positional[0], maxSide, maxSide);
  if (!photo.ok()) return Fail(photo.error());
  engine::Image out = engine::ResizeMaxSide(photo->image, maxSide);
  if (!WritePng(args.get("out"), out)) return Fail("scrittura non riuscita");
  std::printf("%dx%d\n", out.width, out.height);
  return 0;
}

int EncodeUnder(const devtool::Args& args) {
  // The fallback of -1 tells a missing budget from a budget of 0: the first is refused here, the
  // second goes on to the encoder.
  const int maxBytes = ParseInt(args.get("max-bytes"), -1);
  if (args.positional.size() != 1 || args.get("out").empty() || maxBytes < 0) return 2;
  // No target and no minimum side: the byte budget is to be met from the photo as loaded, with no
  // smaller size asked for.
  auto photo = LoadPhoto(args.positional[0], 0, 0);
  if (!photo.ok()) return Fail(photo.error());
  const int startQ = ParseInt(args.get("quality"), 90);
  const int minQ = ParseInt(args.get("min-quality"), 20);
  engine::MetadataSettings cfg;
  cfg.PreserveOriginal = args.has("preserve");
  cfg.Author = args.get("author");
  cfg.TagDescription = args.get("tag");
  engine::BudgetJpeg r =
      engine::EncodeJpegUnderBytes(photo->image, maxBytes, &photo->meta, cfg, startQ, minQ);
  // The encoder reports failure in the error text, so it is tested before the output file is
  // opened and an existing file survives a failed encoding.
  if (!r.error.empty()) return Fail(r.error);
  if (!WriteBytes(args.get("out"), r.bytes.data(), r.bytes.size())) {
    return Fail("scrittura non riuscita");
  }
  std::printf("%zu bytes, quality %d\n", r.bytes.size(), r.quality);
  return 0;
}

}  // namespace

KORVANE_DEV_COMMAND("load", "FILE [--min N] --out X.png", Load);
KORVANE_DEV_COMMAND("resize", "FILE --max-side N --out X.png", Resize);
KORVANE_DEV_COMMAND("encode-under",
                    "FILE --max-bytes B [--quality Q] [--min-quality M] [--preserve] [--author A] "
                    "[--tag T] --out X.jpg",
                    EncodeUnder);
