// Draws Korvane's brand mark: a green rounded square with a white aperture ring and a K.
// Writes the 1024-pixel logo (PNG, 8-bit RGBA) and the browser icon (ICO holding PNG images
// of 16 to 256 pixels, 32 bits per pixel). Each size is drawn from the shapes themselves, so
// small icons stay sharp instead of being scaled down from the logo.
//
// Usage: korvane-brandgen LOGO.png ICON.ico [ICON-256.png]
// The third file, when named, is the icon's 256-pixel image alone: the desktop entry's icon.
// The output depends on nothing but this file: same bytes on every run.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Vec {
  double x, y;
};

double length(Vec v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Signed distances in units of the image side (negative inside).
double roundedSquare(Vec p, double half, double radius) {
  const Vec q{std::fabs(p.x - 0.5) - half + radius, std::fabs(p.y - 0.5) - half + radius};
  const Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
  return length(outside) + std::min(std::max(q.x, q.y), 0.0) - radius;
}

double capsule(Vec p, Vec a, Vec b, double r) {
  const Vec pa{p.x - a.x, p.y - a.y};
  const Vec ba{b.x - a.x, b.y - a.y};
  const double h = std::clamp((pa.x * ba.x + pa.y * ba.y) / (ba.x * ba.x + ba.y * ba.y), 0.0, 1.0);
  return length({pa.x - ba.x * h, pa.y - ba.y * h}) - r;
}

double ring(Vec p, double radius, double width) {
  return std::fabs(length({p.x - 0.5, p.y - 0.5}) - radius) - width / 2;
}

double letterK(Vec p) {
  const double w = 0.052;
  double d = capsule(p, {0.415, 0.35}, {0.415, 0.65}, w);
  d = std::min(d, capsule(p, {0.44, 0.53}, {0.61, 0.35}, w));
  d = std::min(d, capsule(p, {0.49, 0.48}, {0.615, 0.65}, w));
  return d;
}

struct Rgba {
  double r, g, b, a;
};

// Paints `top` over `under` with coverage c.
Rgba over(Rgba under, Rgba top, double c) {
  const double a = top.a * c;
  const double outA = a + under.a * (1 - a);
  if (outA <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double u) { return (t * a + u * under.a * (1 - a)) / outA; };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), outA};
}

std::vector<std::uint8_t> drawMark(int size) {
  constexpr int kSamples = 4;
  std::vector<std::uint8_t> rgba(static_cast<size_t>(size) * size * 4);
  const Rgba white{1, 1, 1, 1};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double cover[3] = {0, 0, 0};  // square, ring, letter
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Vec p{(x + (sx + 0.5) / kSamples) / size, (y + (sy + 0.5) / kSamples) / size};
          if (roundedSquare(p, 0.47, 0.2) <= 0) cover[0] += 1;
          if (ring(p, 0.3, 0.055) <= 0) cover[1] += 1;
          if (letterK(p) <= 0) cover[2] += 1;
        }
      }
      for (double& c : cover) c /= kSamples * kSamples;
      // A light-to-deep green from the top left to the bottom right.
      const double t = (static_cast<double>(x) + y) / (2.0 * size);
      const Rgba green{(52 - 36 * t) / 255.0, (211 - 66 * t) / 255.0, (160 - 50 * t) / 255.0, 1};
      Rgba px{0, 0, 0, 0};
      px = over(px, green, cover[0]);
      px = over(px, white, cover[1] * cover[0]);
      px = over(px, white, cover[2] * cover[0]);
      std::uint8_t* out = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      out[0] = static_cast<std::uint8_t>(std::lround(px.r * 255));
      out[1] = static_cast<std::uint8_t>(std::lround(px.g * 255));
      out[2] = static_cast<std::uint8_t>(std::lround(px.b * 255));
      out[3] = static_cast<std::uint8_t>(std::lround(px.a * 255));
    }
  }
  return rgba;
}

bool encodePng(int size, const std::vector<std::uint8_t>& rgba, std::vector<std::uint8_t>& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr)) return false;
  out.resize(bytes);
  const bool ok = png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr);
  out.resize(bytes);
  png_image_free(&image);
  return ok;
}

void put16(std::vector<std::uint8_t>& v, unsigned x) {
  v.push_back(static_cast<std::uint8_t>(x & 0xff));
  v.push_back(static_cast<std::uint8_t>((x >> 8) & 0xff));
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x & 0xffff);
  put16(v, x >> 16);
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: korvane-brandgen LOGO.png ICON.ico [ICON-256.png]\n");
    return 2;
  }
  std::vector<std::uint8_t> logo;
  if (!encodePng(1024, drawMark(1024), logo) || !writeFile(argv[1], logo)) {
    std::fprintf(stderr, "korvane-brandgen: cannot write %s\n", argv[1]);
    return 1;
  }

  constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
  constexpr size_t kCount = std::size(kIconSizes);
  std::vector<std::vector<std::uint8_t>> images(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    if (!encodePng(kIconSizes[i], drawMark(kIconSizes[i]), images[i])) return 1;
  }
  std::vector<std::uint8_t> ico;
  put16(ico, 0);  // reserved
  put16(ico, 1);  // icon
  put16(ico, kCount);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * kCount);
  for (size_t i = 0; i < kCount; ++i) {
    const int s = kIconSizes[i];
    ico.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));  // 0 stands for 256
    ico.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, static_cast<std::uint32_t>(images[i].size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& img : images) ico.insert(ico.end(), img.begin(), img.end());
  if (!writeFile(argv[2], ico)) {
    std::fprintf(stderr, "korvane-brandgen: cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc == 4 && !writeFile(argv[3], images.back())) {
    std::fprintf(stderr, "korvane-brandgen: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
