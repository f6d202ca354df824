/*
 * Draws a logo or a line of lettering across the middle of a copy of the picture. ApplyWatermark
 * limits size and opacity, then takes the logo route if a logo loads and the text route otherwise.
 * Both build coverage planes first, from supersampled masks or the logo's alpha, and only then
 * blend them into the pixels, from the bottom layer up: diagonals, shadow, then letters or logo.
 * Settings go to and from JSON through one set of keys. The only state shared between calls is the
 * one-entry logo cache, guarded by its mutex.
 */
#include "engine/watermark.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/read_file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/decode.h"
#include "engine/lettering.h"
#include "engine/parallel.h"
#include "engine/raster.h"
#include "engine/resize.h"
#include "engine/watermark_steps.h"

namespace engine {
namespace {

// The writer and the reader below share these keys. Renaming one makes settings already stored
// under the old name read as absent, so the fallback's value is used.
constexpr char kKeyEnabled[] = "enabled";
constexpr char kKeyText[] = "text";
constexpr char kKeyShowDiagonals[] = "showDiagonals";
constexpr char kKeyShowDashes[] = "showDashes";
constexpr char kKeyOpacityScale[] = "opacityScale";
constexpr char kKeySizeScale[] = "sizeScale";
constexpr char kKeyLogoPngPath[] = "logoPngPath";

// The taps add up to 1, so a shadow keeps its full strength inside a large solid area and softens
// only near its borders.
constexpr float kShadowKernel[5] = {0.017f, 0.207f, 0.552f, 0.207f, 0.017f};

// Clamp that sends NaN to the lower bound.
double ClampD(double v, double lo, double hi) {
  // Negated because a comparison with NaN is false: v < lo would let NaN through.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// UTF-8 to code points; each invalid byte becomes U+FFFD, as ranging over a Go string does.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  // The loop header has no step: DecodeUtf8At advances i itself.
  for (size_t i = 0; i < s.size();) out.push_back(base::DecodeUtf8At(s, i));
  return out;
}

// Only plain blanks are dropped: a tab or another space character inside the text keeps it
// general lettering.
bool IsCanonicalMark(const std::u32string& upper) {
  std::u32string compact;
  for (char32_t c : upper) {
    if (c != U' ') compact.push_back(c);
  }
  if (compact.size() != kCanonicalMark.size()) return false;
  for (size_t i = 0; i < compact.size(); ++i) {
    if (compact[i] != static_cast<char32_t>(kCanonicalMark[i])) return false;
  }
  return true;
}

// Converting a double outside the range of int is undefined, so huge values stop at one thousand
// million either way and NaN takes the negative end. The cast truncates, so callers round, floor
// or ceil first.
int SaturatingInt(double v) {
  if (!(v > -1e9)) return -1000000000;
  if (v > 1e9) return 1000000000;
  return static_cast<int>(v);
}

void DrawTextVariant(Image& out, const WatermarkSettings& cfg, double size, double op) {
  const int w = out.width, h = out.height;
  // Width of the whole line, dashes included. A 3000 x 2000 picture at size 1 gives 0.66 x 3000 =
  // 1980, hence unit 6 and capH 114; at size 1.8 the cap of 0.92 x 3000 = 2760 applies. A square
  // picture takes the landscape factors.
  const double targetSpanW =
      w < h ? std::min(0.9 * w, 0.78 * w * size) : std::min(0.92 * w, 0.66 * w * size);
  const double unit = targetSpanW / 330;
  const double capH = 19 * unit;
  const bool hasText = !base::IsBlank(cfg.Text);

  // Drawn first so that the lettering and its shadow lie on top. The gap reaches 1.16 cap heights
  // either side of the middle; with blank text there is nothing to make room for and the lines run
  // uncut.
  if (cfg.ShowDiagonals) {
    const FloatPlane diag =
        renderDiagonalsMask(w, h, hasText, std::max(1.15, 1.3 * unit), 1.16 * capH);
    compositeGrayBand(out, 0, diag, 216, static_cast<float>(0.44 * op));
  }
  // Blank text draws nothing in the band, not even the dashes.
  if (!hasText) return;

  const TextBandMasks band = renderTextBandMasks(w, h, cfg.Text, cfg.ShowDashes, targetSpanW);
  const FloatPlane sb = shiftedShadow(band.bold, 1, 1);
  const FloatPlane sl = shiftedShadow(band.light, 1, 1);
  const FloatPlane sd = shiftedShadow(band.dash, 1, 1);
  // The three shadows are merged into one plane before blending, so that places where they overlap
  // are darkened once, up to a common limit, and not three times over.
  FloatPlane shadow(w, band.bottom - band.top);
  ParallelRows(shadow.height, [&](int y0, int y1) {
    for (size_t i = static_cast<size_t>(y0) * w; i < static_cast<size_t>(y1) * w; ++i) {
      float v = 0.24f * sb.v[i];
      // The light and dash planes may be empty, and so are their shadows; indexing them unchecked
      // would read out of bounds.
      if (!sl.v.empty()) v += 0.17f * sl.v[i];
      if (!sd.v.empty()) v += 0.12f * sd.v[i];
      // Full coverage in all three would add up to 0.53, so the cap holds it at 0.4. The opacity
      // is applied after this, and at 1.6 the shadow can still reach 0.64.
      shadow.v[i] = std::min(0.4f, v);
    }
  });
  // The shadow must come before the letters, or it would darken them.
  compositeGrayBand(out, band.top, shadow, 0, static_cast<float>(op));
  compositeGrayBand(out, band.top, band.dash, 222, static_cast<float>(0.46 * op));
  compositeGrayBand(out, band.top, band.light, 242, static_cast<float>(0.56 * op));
  compositeGrayBand(out, band.top, band.bold, 242, static_cast<float>(0.64 * op));
}

void DrawLogoVariant(Image& out, const Image& logo, const WatermarkSettings& cfg, double size,
                     double op) {
  const int w = out.width, h = out.height;
  const double maxW = std::min(0.88 * w, (w < h ? 0.64 : 0.52) * w * size);
  const double maxH = std::min(0.65 * h, 0.28 * h * size);
  // The smaller ratio keeps the proportions within both limits. On a 3000 x 2000 picture at size 1
  // the limits are 1560 and 560, so an 800 x 400 logo gets min(1.95, 1.4) = 1.4 and becomes 1120 x
  // 560.
  const double scale = std::min(maxW / logo.width, maxH / logo.height);
  // The floor of 16 pixels wins over the proportions: a 2000 x 10 logo scaled by 0.78 would be 8
  // high and is drawn 16 high.
  const int nw = std::max(16, SaturatingInt(std::round(logo.width * scale)));
  const int nh = std::max(16, SaturatingInt(std::round(logo.height * scale)));
  const Image scaled = ScaleCatmullRom(logo, nw, nh);
  if (cfg.ShowDiagonals) {
    const double lw = std::max(1.15, std::min(0.92 * w, 0.66 * w * size) / 330 * 1.3);
    // Half the logo's height plus a margin of 0.08 of it, so the diagonals stop short of the logo.
    const FloatPlane diag = renderDiagonalsMask(w, h, true, lw, 0.58 * nh);
    compositeGrayBand(out, 0, diag, 216, static_cast<float>(0.44 * op));
  }
  // The offsets turn negative when the 16-pixel floor makes the logo larger than the picture; the
  // compositor clips the overhang.
  compositeLogoNRGBA(out, &scaled, (w - nw) / 2, (h - nh) / 2, op);
}

// The one decoded logo shared by every proof of a batch.
struct LogoCache {
  std::mutex mu;  // wmLogoCacheMu: guards the three fields below
  std::string path;
  std::int64_t mtimeNs = 0;
  // Shared ownership lets a worker finish drawing with this image after another has replaced the
  // entry.
  std::shared_ptr<const Image> image;
};

LogoCache& TheLogoCache() {
  static LogoCache cache;
  return cache;
}

// A logo is a small PNG; anything this large was picked by mistake.
constexpr std::uint64_t kMaxLogoFileBytes = 64ull * 1024 * 1024;

// Each failure becomes null, which makes ApplyWatermark draw the text instead.
std::shared_ptr<const Image> DecodeLogoFile(const std::string& path) {
  auto bytes = base::ReadFileCapped(path, kMaxLogoFileBytes);
  if (!bytes.ok()) return nullptr;
  auto decoded = DecodeImageBytes(
      {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!decoded.ok() || decoded->width <= 1 || decoded->height <= 1) return nullptr;
  return std::make_shared<const Image>(std::move(decoded).value());
}

}  // namespace

WatermarkSettings DefaultWatermarkSettings(std::string_view text) {
  WatermarkSettings s;
  s.Enabled = true;
  s.Text = base::Trim(text);
  s.ShowDashes = true;
  s.ShowDiagonals = false;
  s.OpacityScale = 1;
  s.SizeScale = 1;
  return s;
}

base::Json WatermarkSettingsToJson(const WatermarkSettings& cfg) {
  base::Json j = base::Json::object();
  j[kKeyEnabled] = cfg.Enabled;
  j[kKeyText] = cfg.Text;
  j[kKeyShowDiagonals] = cfg.ShowDiagonals;
  j[kKeyShowDashes] = cfg.ShowDashes;
  j[kKeyOpacityScale] = cfg.OpacityScale;
  j[kKeySizeScale] = cfg.SizeScale;
  if (!cfg.LogoPngPath.empty()) j[kKeyLogoPngPath] = cfg.LogoPngPath;
  return j;
}

WatermarkSettings WatermarkSettingsFromJson(const base::Json& obj,
                                            const WatermarkSettings& fallback) {
  // Numbers are taken over without a range check; ApplyWatermark limits them when drawing.
  WatermarkSettings s = fallback;
  if (auto v = base::JsonBool(base::JsonMember(obj, kKeyEnabled))) s.Enabled = *v;
  if (auto v = base::JsonString(base::JsonMember(obj, kKeyText))) s.Text = *v;
  if (auto v = base::JsonBool(base::JsonMember(obj, kKeyShowDiagonals))) s.ShowDiagonals = *v;
  if (auto v = base::JsonBool(base::JsonMember(obj, kKeyShowDashes))) s.ShowDashes = *v;
  if (auto v = base::JsonNumber(base::JsonMember(obj, kKeyOpacityScale))) s.OpacityScale = *v;
  if (auto v = base::JsonNumber(base::JsonMember(obj, kKeySizeScale))) s.SizeScale = *v;
  if (auto v = base::JsonString(base::JsonMember(obj, kKeyLogoPngPath))) s.LogoPngPath = *v;
  return s;
}

std::uint8_t clampByteF(float v) {
  // Also catches NaN, which must not reach the cast.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  // Not v + 0.5f: that sum rounds up for the float just below one half.
  return static_cast<std::uint8_t>(std::round(v));
}

FloatPlane downsampleMask(const ByteMask& mask, int factor) {
  if (factor < 1 || mask.width <= 0 || mask.height <= 0) return {};
  FloatPlane out(mask.width / factor, mask.height / factor);
  // The sum of a fully covered block, so the result stays within 0..1. With factor 4 this is 4080,
  // and four covered samples of sixteen give 1020 / 4080 = 0.25.
  const float norm = static_cast<float>(factor * factor * 255);
  const size_t mw = static_cast<size_t>(mask.width);
  ParallelRows(out.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* rows = mask.data.data() + static_cast<size_t>(y) * factor * mw;
      float* dst = out.v.data() + static_cast<size_t>(y) * out.width;
      for (int x = 0; x < out.width; ++x) {
        unsigned sum = 0;
        for (int sy = 0; sy < factor; ++sy) {
          const std::uint8_t* p = rows + sy * mw + static_cast<size_t>(x) * factor;
          for (int sx = 0; sx < factor; ++sx) sum += p[sx];
        }
        dst[x] = static_cast<float>(sum) / norm;
      }
    }
  });
  return out;
}

FloatPlane shiftedShadow(const FloatPlane& mask, int dx, int dy) {
  const int w = mask.width, h = mask.height;
  if (w <= 0 || h <= 0) return {};
  // Source pixels outside the plane count as uncovered, so nothing wraps round or smears at the
  // borders. The result has the size of the mask, and shadow falling beyond it is cut off.
  auto shifted = [&](int x, int y) -> float {
    const int sx = x - dx, sy = y - dy;
    if (sx < 0 || sy < 0 || sx >= w || sy >= h) return 0.0f;
    return mask.at(sx, sy);
  };
  FloatPlane across(w, h);
  ParallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < w; ++x) {
        float acc = 0;
        for (int k = -2; k <= 2; ++k) {
          const int xx = x + k;
          if (xx >= 0 && xx < w) acc += kShadowKernel[k + 2] * shifted(xx, y);
        }
        across.v[static_cast<size_t>(y) * w + x] = acc;
      }
    }
  });
  // The second pass reads up to two rows above and below its own, which another worker may have
  // produced. The first pass must therefore be complete and kept in a plane of its own.
  FloatPlane out(w, h);
  ParallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < w; ++x) {
        float acc = 0;
        for (int k = -2; k <= 2; ++k) {
          const int yy = y + k;
          if (yy >= 0 && yy < h) acc += kShadowKernel[k + 2] * across.at(x, yy);
        }
        out.v[static_cast<size_t>(y) * w + x] = acc;
      }
    }
  });
  return out;
}

// Works with the fraction t along the segment. From (0, 0) to (300, 200) with band 80..120, t is
// 0.4 and 0.6, leaving (0, 0)-(120, 80) and (180, 120)-(300, 200). A segment wholly inside the
// band leaves no pieces, unless it is horizontal.
std::vector<LineSeg> clipLineOutsideBand(const LineSeg& s, double bandTop, double bandBottom) {
  const double dy = s.y1 - s.y0;
  // A horizontal segment would divide by zero below; it is returned whole, even when it lies
  // inside the band.
  if (std::abs(dy) < 0.000001) return {s};
  const double tA = (bandTop - s.y0) / dy;
  const double tB = (bandBottom - s.y0) / dy;
  // Clamped to the segment, so a segment that misses the band is kept as it is, not stretched.
  const double tLo = std::min(1.0, std::max(0.0, std::min(tA, tB)));
  const double tHi = std::max(0.0, std::min(1.0, std::max(tA, tB)));
  const double dx = s.x1 - s.x0;
  std::vector<LineSeg> out;
  if (tLo > 0) out.push_back({s.x0, s.y0, s.x0 + dx * tLo, s.y0 + dy * tLo});
  if (tHi < 1) out.push_back({s.x0 + dx * tHi, s.y0 + dy * tHi, s.x1, s.y1});
  return out;
}

FloatPlane renderDiagonalsMask(int w, int h, bool centreGap, double lineWidth, double gapHalf) {
  if (w <= 0 || h <= 0) return {};
  ByteMask m(2 * w, 2 * h);
  // Measured in doubled samples, so the floor of 2.2 is 1.1 picture pixels.
  const double thickness = std::max(2.2, 2 * lineWidth);
  const LineSeg lines[2] = {{0, 0, double(w), double(h)}, {double(w), 0, 0, double(h)}};
  for (const LineSeg& line : lines) {
    std::vector<LineSeg> pieces{line};
    // A gap as high as the picture leaves no pieces, and the mask stays blank.
    if (centreGap) pieces = clipLineOutsideBand(line, h / 2.0 - gapHalf, h / 2.0 + gapHalf);
    for (const LineSeg& p : pieces) {
      fillThickLine(m, 2 * p.x0, 2 * p.y0, 2 * p.x1, 2 * p.y1, thickness);
    }
  }
  return downsampleMask(m, 2);
}

TextBandMasks renderTextBandMasks(int w, int h, std::string_view text, bool showDashes,
                                  double targetSpanW) {
  TextBandMasks out;
  if (w <= 0 || h <= 0) return out;
  const double unit = targetSpanW / 330;
  const double capH = 19 * unit;
  // Half the band's height, with room around the capitals for the shadow. A capH of 114 gives
  // ceil(182.4) = 183, so in a picture 2000 high the band is rows 817..1183.
  const int halfBand = std::max(12, SaturatingInt(std::ceil(1.6 * capH)));
  out.top = std::max(0, SaturatingInt(std::floor(h / 2.0 - halfBand)));
  out.bottom = std::min(h, SaturatingInt(std::ceil(h / 2.0 + halfBand)));
  const int bandH = std::max(1, out.bottom - out.top);

  // Upper case by the Unicode mapping, so "città" is drawn with the capitals of "CITTÀ".
  const std::u32string chars = DecodeUtf8(base::UnicodeUpper(base::TrimView(text)));
  // Tested after trimming and upper-casing, so the mark is recognised in lower case too.
  const bool mark = IsCanonicalMark(chars);
  // Planes that stay empty are left unallocated.
  ByteMask bold, light, dash;
  if (!chars.empty()) bold = ByteMask(4 * w, 4 * bandH);
  if (!chars.empty() && mark) light = ByteMask(4 * w, 4 * bandH);
  if (!chars.empty() && showDashes) dash = ByteMask(4 * w, 4 * bandH);

  // The picture's middle in band samples, four per pixel. It is taken from h and not from the
  // band's own height, so the lettering stays centred when the band is rounded or cut.
  const double c = (h / 2.0 - out.top) * 4;
  double Hc = 4 * capH;
  // Zero sizes when dashes are off let the layout below use one set of sums for both cases.
  const double dashW = showDashes ? 4 * 15.5 * unit : 0;
  const double dashGap = showDashes ? 4 * 12.5 * unit : 0;
  const double dashH = std::max(2.0, 4 * 1.55 * unit);
  const double avail = 4 * targetSpanW - 2 * (dashW + dashGap);
  auto drawDash = [&](double x) {
    if (showDashes) fillRect(dash, x, c - dashH / 2, x + dashW, c + dashH / 2);
  };

  if (chars.empty()) {
    // nothing to draw
  } else if (mark) {
    const double sB = std::max(2.0, 0.184 * Hc);
    const double sL = std::max(1.5, 0.088 * Hc);
    const std::vector<canonicalGlyph> glyphs = getCanonicalGlyphs(Hc, sB);
    double T = 0;
    for (const auto& g : glyphs) T += g.width;
    // The letters spread over the free width. The 48 guarantees gaps of at least 48 / 12 = 4
    // samples, one picture pixel, even where the glyphs alone exceed the space.
    const double span = std::max(48 + T, avail);
    const double gap = (span - T) / 12;
    // The masks are 4w wide, so 2w is the centre, and the line starts half its total width to the
    // left.
    double x = 2.0 * w - (span + 2 * (dashW + dashGap)) / 2;
    drawDash(x);
    x += dashW + dashGap;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const auto& g = glyphs[i];
      drawCanonicalGlyph(g.isBold ? bold : light, g.ch, x, c - Hc / 2, g.width, Hc,
                         g.isBold ? sB : sL);
      x += g.width;
      if (i + 1 < glyphs.size()) x += gap;
    }
    // No gap follows the last letter, so x is its right edge here and only dashGap is missing.
    drawDash(x + dashGap);
  } else {
    double s = std::max(2.0, 0.175 * Hc);
    const size_t n = chars.size();
    std::vector<double> widths(n);
    double T = 0;
    // Widths depend on both height and stroke, so they must be measured again whenever either
    // changes.
    auto measure = [&] {
      T = 0;
      for (size_t i = 0; i < n; ++i) T += widths[i] = customGlyphWidth(chars[i], Hc, s);
    };
    measure();
    double gap = 0;
    // A single letter has no gaps: it skips this block, which divides by n - 1, and is never
    // shrunk.
    if (n >= 2) {
      const double N = T + 0.28 * Hc * static_cast<double>(n - 1);
      // Text too wide is shrunk: N = 8000 against avail = 6576 gives k = 0.822, and Hc falls from
      // 456 to about 375. With 20 samples or fewer available it keeps its size and overruns
      // instead of vanishing.
      if (avail < N && avail > 20) {
        const double k = avail / N;
        s = std::max(1.5, s * k);
        Hc = Hc * k;
        measure();
        gap = 0.28 * Hc;
      } else {
        // Short text is spaced out towards the free width, but by at most 0.55 of the cap height,
        // so that its letters still read as one word.
        gap = std::min(0.55 * Hc, (std::max(N, avail) - T) / static_cast<double>(n - 1));
      }
    }
    double x = 2.0 * w - (static_cast<double>(n - 1) * gap + T + 2 * (dashW + dashGap)) / 2;
    drawDash(x);
    x += dashW + dashGap;
    for (size_t i = 0; i < n; ++i) {
      drawCustomGlyph(bold, chars[i], x, c - Hc / 2, widths[i], Hc, s);
      x += widths[i];
      if (i + 1 < n) x += gap;
    }
    drawDash(x + dashGap);
  }

  // The bold plane has the band's size even for blank text, while the other two may come back
  // empty.
  out.bold = bold.data.empty() ? FloatPlane(w, bandH) : downsampleMask(bold, 4);
  out.light = downsampleMask(light, 4);
  out.dash = downsampleMask(dash, 4);
  return out;
}

void compositeGrayBand(Image& img, int firstRow, const FloatPlane& mask, float grey,
                       float opacity) {
  if (mask.v.empty() || img.empty()) return;
  const int rows = std::min(mask.height, img.height - firstRow);
  const int w = std::min(mask.width, img.width);
  if (firstRow < 0 || rows <= 0) return;
  ParallelRows(rows, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* p = img.row(firstRow + y);
      const float* m = mask.v.data() + static_cast<size_t>(y) * mask.width;
      for (int x = 0; x < w; ++x, p += 4) {
        float a = opacity * m[x];
        // Uncovered pixels keep their exact bytes, alpha included.
        if (!(a > 0)) continue;
        // Opacity can exceed 1: bold letters at scale 1.6 give 0.64 x 1.6 = 1.024, which would
        // make the picture's share negative.
        a = std::min(a, 1.0f);
        for (int ch = 0; ch < 3; ++ch) p[ch] = clampByteF(grey * a + p[ch] * (1 - a));
        p[3] = 255;
      }
    }
  });
}

void compositeLogoNRGBA(Image& img, const Image* logo, int x, int y, double op) {
  // An opacity of zero must leave here, because the floor of 0.05 below would otherwise draw a
  // faint logo.
  if (logo == nullptr || logo->empty() || img.empty() || !(op > 0)) return;
  const int lw = logo->width, lh = logo->height;
  // Built from the whole logo, not just its visible part, so the shadow is also right along a
  // clipped edge.
  FloatPlane alpha(lw, lh);
  for (int ly = 0; ly < lh; ++ly) {
    for (int lx = 0; lx < lw; ++lx) {
      alpha.v[static_cast<size_t>(ly) * lw + lx] = logo->at(lx, ly)[3] / 255.0f;
    }
  }
  const FloatPlane shadow = shiftedShadow(alpha, 1, 1);
  const float shadowScale = static_cast<float>(std::min(1.2, op));
  const float opL = static_cast<float>(std::min(1.5, std::max(0.05, op)));
  // Only the logo rows that fall inside the picture.
  const int ly0 = std::max(0, -y), ly1 = std::min(lh, img.height - y);
  // A logo 16 wide on a picture 10 wide has x = -3, so columns 3..12 are drawn.
  const int lx0 = std::max(0, -x), lx1 = std::min(lw, img.width - x);
  if (ly1 <= ly0 || lx1 <= lx0) return;
  ParallelRows(ly1 - ly0, [&](int r0, int r1) {
    for (int ly = ly0 + r0; ly < ly0 + r1; ++ly) {
      for (int lx = lx0; lx < lx1; ++lx) {
        std::uint8_t* p = img.at(x + lx, y + ly);
        const float f = shadow.at(lx, ly) * 0.28f * shadowScale;
        if (f > 0.002f) {
          // Darkens by scaling: under solid coverage at opacity 1, f is 0.28 and a value of 200
          // becomes 144. The logo is then blended over the darkened pixel.
          const float keep = 1 - std::min(f, 0.45f);
          for (int ch = 0; ch < 3; ++ch) p[ch] = clampByteF(p[ch] * keep);
        }
        const std::uint8_t* q = logo->at(lx, ly);
        float a = q[3] / 255.0f * 0.72f * opL;
        if (a <= 0.002f) continue;
        a = std::min(a, 1.0f);
        for (int ch = 0; ch < 3; ++ch) p[ch] = clampByteF(q[ch] * a + p[ch] * (1 - a));
        p[3] = 255;
      }
    }
  });
}

Image ApplyWatermark(const Image& src, const WatermarkSettings& cfg) {
  Image out = src;
  if (!cfg.Enabled || out.empty()) return out;
  // The drawing code relies on these limits. NaN becomes size 0.4 or opacity 0.
  const double size = ClampD(cfg.SizeScale, 0.4, 1.8);
  const double op = ClampD(cfg.OpacityScale, 0, 1.6);
  // The pointer held here keeps the logo alive until drawing ends, whatever happens to the cache.
  if (const auto logo = loadCachedWatermarkLogo(cfg.LogoPngPath)) {
    DrawLogoVariant(out, *logo, cfg, size, op);
  } else {
    DrawTextVariant(out, cfg, size, op);
  }
  return out;
}

std::shared_ptr<const Image> loadCachedWatermarkLogo(std::string_view path) {
  const std::string p = base::Trim(path);
  if (p.empty()) return nullptr;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size == 0) return nullptr;
  // Taken before decoding: if the file changes meanwhile, the entry carries the older time and a
  // later call sees the difference and decodes again.
  const std::int64_t mtimeNs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  LogoCache& cache = TheLogoCache();
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    if (cache.image && cache.path == p && cache.mtimeNs == mtimeNs) return cache.image;
  }
  // Decoded outside the lock: two workers may decode the same file, the last one wins.
  auto image = DecodeLogoFile(p);
  // A failed decode leaves the previous entry in place and is not remembered, so the next call
  // tries again.
  if (!image) return nullptr;
  std::lock_guard<std::mutex> lock(cache.mu);
  // The three fields change under one lock, so no reader can pair a path with another file's
  // image.
  cache.path = p;
  cache.mtimeNs = mtimeNs;
  cache.image = image;
  return image;
}

}  // namespace engine
