/*
 * Draws capitals, figures and punctuation into a byte mask from rectangles, thick lines and ring
 * arcs, without a font. A fixed sequence of letters goes through getCanonicalGlyphs and
 * drawCanonicalGlyph; other text is measured with customGlyphWidth and drawn with drawCustomGlyph,
 * which reuses the canonical shapes where they exist. Accented capitals are split into a base
 * letter, a stroke and marks, and the measuring and drawing must agree on that base. The shapes
 * work in a Box whose y grows downward, with arc angles running clockwise from 0 at the right, so
 * 90 points down.
 */
#include "engine/lettering.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace engine {
namespace {

struct MarkLetter {
  char ch;
  double widthOfCapH;  // 0: the bold stroke width
  bool bold;
};

// The order matters: getCanonicalGlyphs returns the letters in this sequence, and a letter that
// occurs twice is listed twice.
constexpr MarkLetter kMarkLetters[] = {
    {'T', 0.65, true}, {'O', 1.00, true},  {'R', 0.68, true},  {'C', 0.88, true},
    {'H', 0.74, true}, {'N', 0.78, false}, {'A', 0.82, false}, {'D', 0.74, false},
    {'G', 0.98, true}, {'I', 0, true},     {'R', 0.68, true},  {'T', 0.65, true},
    {'H', 0.74, true},
};

// The box a letter is drawn in, with the names the shapes are written with.
struct Box {
  // Held by reference, so the const drawing methods still write into the caller's mask. Of the
  // fields below, s is the stroke width.
  ByteMask& m;
  double x0, y0, w, h, s;
  double x1() const { return x0 + w; }
  double y1() const { return y0 + h; }
  double cx() const { return x0 + w / 2; }
  double cy() const { return y0 + h / 2; }

  void rect(double a, double b, double c, double d) const { fillRect(m, a, b, c, d); }
  void line(double a, double b, double c, double d, double t) const {
    fillThickLine(m, a, b, c, d, t);
  }
  void ring(int steps, double x, double y, double ro, double ri, double d0, double d1) const {
    fillPolygon(m, annulusArcPolygon(steps, x, y, ro, ri, d0, d1));
  }
  // A closed elliptic ring of stroke t, outer radii rx and ry.
  void oval(int steps, double x, double y, double rx, double ry, double t) const {
    // The floor of 1 keeps the hole from collapsing or turning inside out when the stroke is
    // thicker than the radius.
    const double ix = std::max(1.0, rx - t), iy = std::max(1.0, ry - t);
    std::vector<pt> p(2 * static_cast<size_t>(steps));
    // The outer edge fills the array from the front and the inner edge from the back, giving one
    // outline that goes round and returns along the hole. Dividing by steps - 1 makes the last
    // angle a full turn, so the ring closes; steps must therefore be at least 2.
    for (int i = 0; i < steps; ++i) {
      const double a = 2 * std::numbers::pi * i / (steps - 1);
      p[static_cast<size_t>(i)] = {x + std::cos(a) * rx, y + std::sin(a) * ry};
      p[p.size() - 1 - static_cast<size_t>(i)] = {x + std::cos(a) * ix, y + std::sin(a) * iy};
    }
    fillPolygon(m, p);
  }
  void poly(std::initializer_list<pt> p) const {
    fillPolygon(m, std::span<const pt>(p.begin(), p.size()));
  }
};

// A slanted leg needs a horizontal width k larger than s to look s thick, so s is multiplied by
// the leg's length over its height. With w 82, h 100 and s 16 the apex is at -4, the leg is about
// 111.8 long over a height of 104, and k is about 17.2. The apex overshoots the top by 4 % of the
// height.
void CanonA(const Box& b) {
  const double x0 = b.x0, x1 = b.x1(), y0 = b.y0, y1 = b.y1(), w = b.w, h = b.h, s = b.s;
  const double cx = b.cx();
  const double ya = y0 - 0.04 * h;
  const double k = std::max(1.0, std::hypot(w / 2, y1 - ya)) * s / (y1 - ya);
  const double f = 0.35 * k;
  b.poly({{cx - f, ya}, {cx + f, ya}, {x0 + k, y1}, {x0, y1}});
  b.poly({{cx - f, ya}, {cx + f, ya}, {x1, y1}, {x1 - k, y1}});
  const double yb = y0 + 0.66 * h;
  // Half the letter's width at the crossbar's height, by similar triangles. The 0.4 k inset starts
  // and ends the bar inside the legs, so no gap shows at the joints.
  const double hw = (yb - ya) / (y1 - ya) * w / 2;
  const double left = cx - hw + 0.4 * k;
  const double right = cx + hw - 0.4 * k;
  // A narrow letter with heavy legs may leave no room between them; the bar is then omitted.
  if (right > left) b.rect(left, yb, right, yb + s);
}

// The opening is the 80 degrees around the right side. The radius comes from the height, not from
// b.w: at height 100 the arc's tips reach 50 + 50 * cos 40, about 88, which matches the 0.88 width
// in the table.
void CanonC(const Box& b, double R, double inner) {
  b.ring(84, b.x0 + R, b.cy(), R, inner, 40, 320);
}

void CanonD(const Box& b, double R, double inner) {
  b.rect(b.x0, b.y0, b.x0 + b.s, b.y1());
  const double xb = b.x1() - R;
  // The half ring needs a width of R. Only a wider letter has a stretch between stem and bowl for
  // the two bars to bridge: at w 74 and h 100 it is 24 long.
  if (b.x0 < xb) {
    b.rect(b.x0, b.y0, xb, b.y0 + b.s);
    b.rect(b.x0, b.y1() - b.s, xb, b.y1());
  }
  b.ring(56, xb, b.cy(), R, inner, -90, 90);
}

// The ring stays open for the 38 degrees above its right end, and the bar runs from near the
// centre to that end.
void CanonG(const Box& b, double R, double inner) {
  const double cy = b.cy();
  b.ring(92, b.x0 + R, cy, R, inner, 0, 322);
  b.rect(b.x0 + R + 0.02 * R, cy - 0.15 * b.s, b.x0 + 2 * R, cy - 0.15 * b.s + b.s);
}

void CanonH(const Box& b) {
  const double s = b.s;
  b.rect(b.x0, b.y0, b.x0 + s, b.y1());
  b.rect(b.x1() - s, b.y0, b.x1(), b.y1());
  b.rect(b.x0, b.cy() - s / 2, b.x1(), b.cy() + s / 2);
}

void CanonL(const Box& b) {
  b.rect(b.x0, b.y0, b.x0 + b.s, b.y1());
  b.rect(b.x0, b.y1() - b.s, b.x1(), b.y1());
}

void CanonN(const Box& b) {
  const double x0 = b.x0, x1 = b.x1(), s = b.s;
  // The left stem rises 2 % above the top and the right one drops 2 % below the baseline, so the
  // diagonal's ends meet stems of the same height.
  const double yt = b.y0 - 0.02 * b.h;
  const double yb = b.y1() + 0.02 * b.h;
  b.rect(x0, yt, x0 + s, b.y1());
  b.rect(x1 - s, b.y0, x1, yb);
  // The same slant correction as in CanonA, applied to half the stroke and then widened by 1.55.
  // With w 78, h 100 and s 16 this gives about 15.2, so the diagonal is a little lighter than the
  // stems.
  const double k =
      std::max(1.0, std::hypot(b.w - 0.3 * s, yb - yt)) * (s / 2) / std::max(1.0, yb - yt) * 1.55;
  b.poly({{x0, yt}, {x0 + k, yt}, {x1, yb}, {x1 - k, yb}});
}

void CanonR(const Box& b) {
  const double x0 = b.x0, x1 = b.x1(), y0 = b.y0, y1 = b.y1(), s = b.s;
  b.rect(x0, y0, x0 + s, y1);
  // The bowl takes the top 55 % of the height; its radius is half of that, and xb is the centre
  // where the two bars hand over to the half ring.
  const double hb = 0.55 * b.h;
  const double rb = hb / 2;
  const double inner = std::max(1.0, rb - s);
  const double xb = x1 - rb - 0.04 * b.w;
  b.rect(x0, y0, xb, y0 + s);
  b.rect(x0, y0 + hb - s, xb, y0 + hb);
  b.ring(48, xb, y0 + rb, rb, inner, -90, 90);
  const double xl = xb + 0.15 * s;
  // The leg begins inside the bowl's lower bar, not at its edge, so the two shapes overlap without
  // a seam.
  const double yl = y0 + hb - 0.45 * s;
  const double k = std::max(1.0, std::hypot(x1 - xl, y1 - yl)) * s / std::max(1.0, y1 - yl);
  b.poly({{xl - k, yl}, {xl, yl}, {x1, y1}, {x1 - k, y1}});
}

void CanonT(const Box& b) {
  b.rect(b.x0, b.y0, b.x1(), b.y0 + b.s);
  b.rect(b.cx() - b.s / 2, b.y0, b.cx() + b.s / 2, b.y1());
}

// Draws a canonical letter; false when ch is not one.
bool DrawCanonical(const Box& b, char ch) {
  // Round letters take their radius from the height, so they always span it fully, whatever the
  // box width.
  const double R = b.h / 2;
  const double inner = std::max(1.0, R - b.s);
  switch (ch) {
    case 'A':
      CanonA(b);
      return true;
    case 'C':
      CanonC(b, R, inner);
      return true;
    case 'D':
      CanonD(b, R, inner);
      return true;
    case 'G':
      CanonG(b, R, inner);
      return true;
    case 'H':
      CanonH(b);
      return true;
    case 'I':
      // The letter fills its box, so its width is the stroke; both width functions return the
      // stroke width for it.
      b.rect(b.x0, b.y0, b.x1(), b.y1());
      return true;
    case 'L':
      CanonL(b);
      return true;
    case 'N':
      CanonN(b);
      return true;
    case 'O':
      b.ring(96, b.cx(), b.cy(), R, inner, 0, 360);
      return true;
    case 'R':
      CanonR(b);
      return true;
    case 'T':
      CanonT(b);
      return true;
    default:
      // Telling the caller that nothing was drawn is what lets drawCustomGlyph fall back to
      // DrawGeneral.
      return false;
  }
}

// Shapes for what DrawCanonical declines: figures, punctuation and the remaining capitals.
// Proportions are fractions of the box and the stroke, so a glyph scales with both. Parts overlap
// on purpose wherever they join, since filling the same pixels twice does no harm to a solid
// letter.
void DrawGeneral(const Box& b, char32_t ch) {
  const double x0 = b.x0, x1 = b.x1(), y0 = b.y0, y1 = b.y1(), w = b.w, h = b.h, s = b.s;
  const double cx = b.cx(), cy = b.cy();
  const double R = h / 2, rw = w / 2;
  const double r25 = 0.25 * h, r27 = 0.27 * h, r28 = 0.28 * h;
  // Small bowls of the figures use a slightly thinner ring.
  auto in9 = [s](double ro) { return std::max(1.0, ro - 0.9 * s); };
  // The full stroke, for the large bowls of the capitals.
  auto in1 = [s](double ro) { return std::max(1.0, ro - s); };
  switch (ch) {
    case U' ':
      return;
    case U'-':
      b.rect(x0, cy - s / 2, x1, cy + s / 2);
      return;
    case U'.':
    case U'_':
      b.rect(x0, y1 - s, x1, y1);
      return;
    // The punctuation of names and events ("D'AUTUNNO", "A·B", "3/4", "(U23)", "#12").
    case U',':
      b.rect(x0, y1 - s, x1, y1);
      // The tail drops 0.6 s below the baseline, outside the box.
      b.line(x1 - 0.3 * s, y1 - 0.3 * s, x0 - 0.1 * s, y1 + 0.6 * s, 0.55 * s);
      return;
    case U':':
      b.rect(x0, y0 + 0.3 * h, x1, y0 + 0.3 * h + s);
      b.rect(x0, y1 - s, x1, y1);
      return;
    case U'\'':
    case U'\u2018':
      b.rect(x0, y0, x1, y0 + 0.32 * h);
      return;
    case U'\u2019':
      b.rect(x0, y0, x1, y0 + s);
      b.line(x1 - 0.3 * s, y0 + 0.7 * s, x0 - 0.1 * s, y0 + 0.34 * h, 0.55 * s);
      return;
    case U'\u00B7':
      b.rect(x0, cy - s / 2, x1, cy + s / 2);
      return;
    case U'/':
      // Diagonals here and below start about half a stroke inside the box, because a thick line
      // spreads to both sides of its axis.
      b.line(x1 - 0.45 * s, y0, x0 + 0.45 * s, y1, 0.95 * s);
      return;
    case U'(':
    case U')': {
      // An arc of a wide circle, 10 % taller than the capitals.
      const double r = 0.8 * h;
      // Half the opening angle whose arc is 1.1 h tall: asin(0.55 / 0.8) is about 43.4 degrees.
      const double half = std::asin(std::min(1.0, 0.55 * h / r)) * 180 / std::numbers::pi;
      if (ch == U'(') {
        b.ring(40, x0 + r, cy, r, in1(r), 180 - half, 180 + half);
      } else {
        b.ring(40, x1 - r, cy, r, in1(r), -half, half);
      }
      return;
    }
    case U'&':
      // A small closed loop on top, a larger bowl open on the right below, a long diagonal joining
      // them and a short arm rising from the bowl.
      b.ring(36, x0 + 0.42 * w, y0 + r25 * 0.8, r25 * 0.8, in9(r25 * 0.8), 0, 360);
      b.ring(40, x0 + 0.4 * w, y1 - r28, r28, in9(r28), 60, 330);
      b.line(x0 + 0.3 * w, y0 + 0.36 * h, x1 - 0.1 * s, y1, 0.95 * s);
      b.line(x0 + 0.62 * w, y1 - 0.14 * h, x1 - 0.02 * w, y0 + 0.5 * h, 0.9 * s);
      return;
    case U'#':
      b.line(x0 + 0.4 * w, y0, x0 + 0.28 * w, y1, 0.85 * s);
      b.line(x0 + 0.8 * w, y0, x0 + 0.68 * w, y1, 0.85 * s);
      b.rect(x0, y0 + 0.32 * h - s / 2, x1, y0 + 0.32 * h + s / 2);
      b.rect(x0, y0 + 0.68 * h - s / 2, x1, y0 + 0.68 * h + s / 2);
      return;
    case U'0':
      // Upright, as tall as the other figures: a round zero would read as a small "o".
      b.oval(64, cx, cy, rw, R, s);
      return;
    case U'1':
      b.rect(cx - 0.4 * s, y0, cx + 0.6 * s, y1);
      b.rect(x0 + 0.15 * w, y0, cx + 0.4 * s, y0 + s);
      return;
    case U'2':
      // Angles may pass 360 so that an arc can cross the right side in one increasing sweep: 385
      // ends 25 degrees below it.
      b.ring(36, cx, y0 + r28, r28, in9(r28), 190, 385);
      b.line(x1 - s / 2, y0 + r28, x0 + 0.3 * s, y1 - 0.4 * s, 0.95 * s);
      b.rect(x0, y1 - s, x1, y1);
      return;
    case U'3':
      // Each bowl is 0.54 h tall, so they overlap by 0.08 h in the middle, where the arcs run into
      // each other.
      b.ring(36, cx, y0 + r27, r27, in9(r27), 200, 445);
      b.ring(36, cx, y1 - r27, r27, in9(r27), -85, 160);
      return;
    case U'4':
      b.rect(x1 - 1.3 * s, y0, x1 - 0.3 * s, y1);
      b.rect(x0, y0 + 0.62 * h, x1, y0 + 0.62 * h + s);
      b.line(x1 - 0.9 * s, y0, x0 + 0.35 * s, y0 + 0.65 * h, 0.9 * s);
      return;
    case U'5': {
      const double m = 0.05 * w;
      b.rect(x0 + m, y0, x1 - m, y0 + s);
      b.rect(x0 + m, y0, x0 + m + s, y0 + 0.48 * h);
      b.ring(40, cx, y1 - r28, r28, in9(r28), -110, 165);
      return;
    }
    case U'6':
      b.ring(48, cx, y1 - r28, r28, in9(r28), 0, 360);
      // The tail comes down onto the centre line of the ring's left side and merges with it; the 9
      // is built the same way from its right side.
      b.line(x0 + 0.58 * w, y0, x0 + s / 2, y1 - r28, 0.92 * s);
      return;
    case U'7':
      b.rect(x0, y0, x1, y0 + s);
      b.line(x1 - 0.45 * s, y0 + 0.4 * s, x0 + 0.3 * w, y1, 0.95 * s);
      return;
    case U'8':
      b.ring(44, cx, y0 + r25, r25, in9(r25), 0, 360);
      b.ring(44, cx, y1 - r27, r27, in9(r27), 0, 360);
      return;
    case U'9':
      b.ring(48, cx, y0 + r28, r28, in9(r28), 0, 360);
      b.line(x1 - s / 2, y0 + r28, x0 + 0.42 * w, y1, 0.92 * s);
      return;
    case U'B': {
      b.rect(x0, y0, x0 + s, y1);
      // Chosen so that the two bowls overlap by exactly one stroke. With h 100 and s 16 the radius
      // is 29, each bowl is 58 tall, and they share 42 to 58, which is where the middle bar lies.
      const double rb = (R + s / 2) / 2;
      const double xb = x1 - rb;
      b.rect(x0, y0, xb, y0 + s);
      b.rect(x0, cy - s / 2, xb, cy + s / 2);
      b.rect(x0, y1 - s, xb, y1);
      b.ring(36, xb, y0 + rb, rb, in1(rb), -90, 90);
      b.ring(36, xb, y1 - rb, rb, in1(rb), -90, 90);
      return;
    }
    case U'E':
      b.rect(x0, y0, x0 + s, y1);
      b.rect(x0, y0, x1, y0 + s);
      b.rect(x0, cy - s / 2, x0 + 0.85 * w, cy + s / 2);
      b.rect(x0, y1 - s, x1, y1);
      return;
    case U'F':
      b.rect(x0, y0, x0 + s, y1);
      b.rect(x0, y0, x1, y0 + s);
      b.rect(x0, cy - s / 2, x0 + 0.82 * w, cy + s / 2);
      return;
    case U'J':
      b.rect(x1 - s, y0, x1, y0 + 0.68 * h);
      b.ring(40, cx, y1 - rw, rw, in1(rw), 0, 180);
      return;
    case U'K':
      b.rect(x0, y0, x0 + s, y1);
      b.line(x0 + 0.6 * s, cy + 0.05 * h, x1 - 0.2 * s, y0, s);
      b.line(x0 + 0.9 * s, cy - 0.05 * h, x1 - 0.1 * s, y1, s);
      return;
    case U'M':
      b.rect(x0, y0, x0 + s, y1);
      b.rect(x1 - s, y0, x1, y1);
      // The diagonals meet 68 % of the way down instead of on the baseline.
      b.line(x0 + s / 2, y0, cx, y0 + 0.68 * h, 0.95 * s);
      b.line(x1 - s / 2, y0, cx, y0 + 0.68 * h, 0.95 * s);
      return;
    case U'P': {
      b.rect(x0, y0, x0 + s, y1);
      const double hb = 0.55 * h;
      const double rb = hb / 2;
      b.rect(x0, y0, x1 - rb, y0 + s);
      b.rect(x0, y0 + hb - s, x1 - rb, y0 + hb);
      b.ring(40, x1 - rb, y0 + rb, rb, in1(rb), -90, 90);
      return;
    }
    case U'Q':
      b.ring(84, cx, cy, R, in1(R), 0, 360);
      b.line(cx + 0.12 * w, cy + 0.12 * h, x1, y1 + 0.04 * h, 0.95 * s);
      return;
    case U'S':
      // The upper arc runs from its bottom over the left and top to the right, the lower one from
      // its top over the right and bottom to the left; the short slanted line joins them through
      // the middle.
      b.ring(40, cx, y0 + r27, r27, in9(r27), 110, 340);
      b.ring(40, cx, y1 - r28, r28, in9(r28), -70, 165);
      b.line(cx - 0.25 * w, y0 + 0.44 * h, cx + 0.25 * w, y0 + 0.56 * h, 0.92 * s);
      return;
    case U'U':
      // The stems stop at the centre of the half ring, which continues them with the same stroke.
      b.rect(x0, y0, x0 + s, y1 - rw);
      b.rect(x1 - s, y0, x1, y1 - rw);
      b.ring(48, cx, y1 - rw, rw, in1(rw), 0, 180);
      return;
    case U'V':
      b.line(x0 + 0.45 * s, y0, cx, y1, 0.95 * s);
      b.line(x1 - 0.45 * s, y0, cx, y1, 0.95 * s);
      return;
    case U'W': {
      const double t = 0.88 * s;
      const double xa = x0 + 0.27 * w, xb = x0 + 0.73 * w;
      b.line(x0 + 0.4 * s, y0, xa, y1, t);
      b.line(xa, y1, cx, y0 + r25, t);
      b.line(cx, y0 + r25, xb, y1, t);
      b.line(xb, y1, x1 - 0.4 * s, y0, t);
      return;
    }
    case U'X':
      b.line(x0 + 0.4 * s, y0, x1 - 0.4 * s, y1, 0.95 * s);
      b.line(x1 - 0.4 * s, y0, x0 + 0.4 * s, y1, 0.95 * s);
      return;
    case U'Y':
      b.line(x0 + 0.45 * s, y0, cx, cy + 0.05 * h, 0.95 * s);
      b.line(x1 - 0.45 * s, y0, cx, cy + 0.05 * h, 0.95 * s);
      // The stem starts above the point where the arms meet, so the fork has no notch.
      b.rect(cx - s / 2, cy, cx + s / 2, y1);
      return;
    case U'Z':
      b.rect(x0, y0, x1, y0 + s);
      b.line(x1 - 0.35 * s, y0 + s / 2, x0 + 0.35 * s, y1 - s / 2, 0.95 * s);
      b.rect(x0, y1 - s, x1, y1);
      return;
    default:
      // A character without a shape of its own shows as a solid block, inset from the box, instead
      // of vanishing.
      b.rect(x0 + 0.2 * w, y0 + 0.15 * h, x1 - 0.2 * w, y1 - 0.15 * h);
      return;
  }
}

}  // namespace

std::vector<canonicalGlyph> getCanonicalGlyphs(double capH, double swBold) {
  std::vector<canonicalGlyph> out;
  out.reserve(std::size(kMarkLetters));
  for (const MarkLetter& l : kMarkLetters) {
    const double width = l.widthOfCapH > 0 ? l.widthOfCapH * capH : swBold;
    out.push_back({std::string(1, l.ch), width, l.bold});
  }
  return out;
}

void drawCanonicalGlyph(ByteMask& mask, std::string_view ch, double x0, double y0, double w,
                        double h, double sw) {
  // Text that is not exactly one byte draws nothing, and neither does a letter without a canonical
  // shape, since the result below is dropped.
  if (ch.size() != 1) return;
  DrawCanonical(Box{mask, x0, y0, w, h, sw}, ch[0]);
}

namespace {

// Latin capitals whose mark is part of the letter: no decomposition reaches their base.
enum class Stroke { kNone, kStemBar, kHighBar, kSlash, kStemSlash, kMidBar };

struct Stroked {
  char32_t letter, base;
  Stroke stroke;
};

// The two forms of barred D are different characters but are drawn alike.
constexpr Stroked kStroked[] = {
    {U'\u00D0', U'D', Stroke::kStemBar}, {U'\u0110', U'D', Stroke::kStemBar},
    {U'\u0126', U'H', Stroke::kHighBar}, {U'\u00D8', U'O', Stroke::kSlash},
    {U'\u0141', U'L', Stroke::kStemSlash}, {U'\u0166', U'T', Stroke::kMidBar},
};

// A capital as its letter, the stroke through it and the marks above or below it.
struct Composed {
  char32_t base = 0;
  Stroke stroke = Stroke::kNone;
  std::u32string marks;
};

// É becomes E with the acute in marks, and Ł becomes L with a stem slash. ASCII returns early, so
// plain text needs no decomposition.
Composed Compose(char32_t ch) {
  if (ch < 0x80) return {ch, Stroke::kNone, {}};
  for (const Stroked& st : kStroked) {
    if (st.letter == ch) return {st.base, st.stroke, {}};
  }
  const std::u32string parts = base::CanonicalDecomposition(ch);
  // Only a Latin capital counts as a base. A lower-case é comes back whole, with no marks, and its
  // callers then treat it as a character outside the set.
  if (parts.size() < 2 || parts[0] < U'A' || parts[0] > U'Z') return {ch, Stroke::kNone, {}};
  return {parts[0], Stroke::kNone, parts.substr(1)};
}

bool IsBelowMark(char32_t mark) {
  return mark == U'\u0326' || mark == U'\u0327' || mark == U'\u0328';
}

// The marks of the Latin alphabets, drawn with the letter's own stroke in the room the band keeps
// above and below the capitals; stacked marks go one above the other.
bool IsDrawnMark(char32_t mark) {
  switch (mark) {
    case U'\u0300':  // grave
    case U'\u0301':  // acute
    case U'\u0302':  // circumflex
    case U'\u0303':  // tilde
    case U'\u0304':  // macron
    case U'\u0306':  // breve
    case U'\u0307':  // dot above
    case U'\u0308':  // diaeresis
    case U'\u030A':  // ring
    case U'\u030B':  // double acute
    case U'\u030C':  // caron
    case U'\u0326':  // comma below
    case U'\u0327':  // cedilla
    case U'\u0328':  // ogonek
      return true;
    default:
      return false;
  }
}

// One mark above the capital, in the strip from top to bottom (bottom above the letter).
void DrawMarkAbove(const Box& b, char32_t mark, double top, double bottom) {
  const double h = b.h, cx = b.cx();
  const double t = std::max(1.0, 0.8 * b.s);
  const double mid = (top + bottom) / 2;
  const double half = 0.2 * h;
  // Limited to the strip's height, so a heavy stroke cannot push the dot into the letter.
  const double dot = std::min(bottom - top, std::max(1.0, 1.05 * b.s));
  auto dotAt = [&](double x) { b.rect(x - dot / 2, mid - dot / 2, x + dot / 2, mid + dot / 2); };
  switch (mark) {
    case U'\u0300':
      b.line(cx - 0.16 * h, top, cx + 0.06 * h, bottom, t);
      return;
    case U'\u0301':
      b.line(cx + 0.16 * h, top, cx - 0.06 * h, bottom, t);
      return;
    case U'\u030B':
      b.line(cx + 0.02 * h, top, cx - 0.13 * h, bottom, t);
      b.line(cx + 0.23 * h, top, cx + 0.08 * h, bottom, t);
      return;
    case U'\u0302':
      b.line(cx - half, bottom, cx, top, t);
      b.line(cx, top, cx + half, bottom, t);
      return;
    case U'\u030C':
      b.line(cx - half, top, cx, bottom, t);
      b.line(cx, bottom, cx + half, top, t);
      return;
    case U'\u0303': {
      // One period of a wave across the strip.
      constexpr int kSteps = 12;
      // Leaves room for the line's own thickness: a strip of 22 and a line of 12.8 give an
      // amplitude of 4.6. If the line is thicker than the strip, the wave becomes flat.
      const double amp = std::max(0.0, (bottom - top - t) / 2);
      double px = cx - 1.2 * half, py = mid;
      for (int i = 1; i <= kSteps; ++i) {
        const double f = static_cast<double>(i) / kSteps;
        const double x = cx - 1.2 * half + 2.4 * half * f;
        const double y = mid - amp * std::sin(2 * std::numbers::pi * f);
        b.line(px, py, x, y, t);
        px = x, py = y;
      }
      return;
    }
    case U'\u0304':
      b.rect(cx - 1.1 * half, mid - t / 2, cx + 1.1 * half, mid + t / 2);
      return;
    case U'\u0306': {
      // The lower half of a ring resting on the strip's bottom, with its radius limited to the
      // strip's height.
      const double r = std::min(half, bottom - top);
      b.ring(24, cx, bottom - r, r, std::max(1.0, r - t), 0, 180);
      return;
    }
    case U'\u0307':
      dotAt(cx);
      return;
    case U'\u0308':
      dotAt(cx - 0.17 * h);
      dotAt(cx + 0.17 * h);
      return;
    case U'\u030A': {
      // Slightly larger than the strip: at h 100 the strip is 22 tall and the radius 13, so the
      // ring reaches 2 into the gap above the letter.
      const double r = (bottom - top) / 2 + 0.02 * h;
      b.ring(32, cx, mid, r, std::max(1.0, r - 0.7 * t), 0, 360);
      return;
    }
    default:
      return;
  }
}

void DrawMarkBelow(const Box& b, char32_t mark) {
  const double h = b.h, y1 = b.y1();
  const double t = std::max(1.0, 0.8 * b.s);
  const double r = 0.09 * h;
  if (mark == U'\u0326') {
    // Comma below: a point under the middle of the letter with its tail to the left.
    const double cx = b.cx(), d = std::max(1.0, 0.9 * b.s), top = y1 + 0.05 * h;
    b.rect(cx - d / 2, top, cx + d / 2, top + d);
    b.line(cx + d / 2 - 0.3 * d, top + 0.7 * d, cx - d / 2, top + d + 0.1 * h, 0.6 * d);
  } else if (mark == U'\u0327') {
    // Cedilla: a short stem under the middle of the letter and a hook turning left.
    const double cx = b.cx();
    b.rect(cx - t / 2, y1, cx + t / 2, y1 + 0.08 * h);
    // The centre lies one radius below the stem's end, so the arc starts where the stem stops and
    // turns over the right and bottom to the left.
    b.ring(24, cx, y1 + 0.08 * h + r, r, std::max(1.0, r - t), -90, 150);
  } else if (mark == U'\u0328') {
    // Ogonek: a tail hanging from the right foot, round to the left and back to the right.
    const double x = b.x1() - 0.2 * b.w;
    // The start angle is larger than the end, so the arc runs backwards: from the top over the
    // left and bottom to the lower right.
    b.ring(24, x, y1 + r + t / 2, r + t / 2, std::max(1.0, r - t / 2), 270, 60);
  }
}

// Drawn over the finished letter. The bars and slashes may reach outside the box: for a barred D
// 76 wide, the stem bar runs from about -11.4 to 34.2.
void DrawStroke(const Box& b, Stroke stroke) {
  const double x0 = b.x0, x1 = b.x1(), y0 = b.y0, y1 = b.y1(), w = b.w, h = b.h;
  const double t = std::max(1.0, 0.8 * b.s), cy = b.cy();
  switch (stroke) {
    case Stroke::kStemBar:
      b.rect(x0 - 0.15 * w, cy - t / 2, x0 + 0.45 * w, cy + t / 2);
      return;
    case Stroke::kHighBar:
      b.rect(x0 - 0.1 * w, y0 + 0.22 * h - t / 2, x1 + 0.1 * w, y0 + 0.22 * h + t / 2);
      return;
    case Stroke::kSlash:
      b.line(x0 + 0.04 * w, y1 + 0.04 * h, x1 - 0.04 * w, y0 - 0.04 * h, t);
      return;
    case Stroke::kStemSlash:
      b.line(x0 - 0.12 * w, cy + 0.14 * h, x0 + b.s + 0.4 * w, cy - 0.16 * h, t);
      return;
    case Stroke::kMidBar:
      b.rect(b.cx() - 0.3 * w, cy - t / 2, b.cx() + 0.3 * w, cy + t / 2);
      return;
    case Stroke::kNone:
      return;
  }
}

// The letter a character is drawn on: a Latin capital for the accented and stroked ones (a mark
// the set lacks, such as a dot below, is left out and the page names the character), else itself.
char32_t DrawnAs(char32_t ch) {
  const Composed c = Compose(ch);
  return c.base < 0x80 ? c.base : ch;
}

}  // namespace

void drawCustomGlyph(ByteMask& mask, char32_t ch, double x0, double y0, double w, double h,
                     double sw) {
  const Box b{mask, x0, y0, w, h, sw};
  const Composed c = Compose(ch);
  const char32_t drawn = c.base < 0x80 ? c.base : ch;
  // The range test must come before the cast: narrowed to one byte, U+0141 would turn into 'A'.
  // Canonical shapes are preferred, and DrawGeneral gets what they do not cover.
  if (drawn >= 0x80 || !DrawCanonical(b, static_cast<char>(drawn))) DrawGeneral(b, drawn);
  DrawStroke(b, c.stroke);
  // With h 100 and y0 at 0, the first mark takes -32 to -10 and a second one -60 to -38. These
  // strips lie above the box, so the mask needs room there.
  const double markH = 0.22 * h, gap = 0.1 * h;
  double bottom = y0 - gap;
  for (char32_t mark : c.marks) {
    // A mark without a shape is passed over without using up a strip.
    if (!IsDrawnMark(mark)) continue;
    if (IsBelowMark(mark)) {
      // Marks below the letter leave bottom unchanged, so a mark above still sits closest to the
      // capital.
      DrawMarkBelow(b, mark);
      continue;
    }
    DrawMarkAbove(b, mark, bottom - markH, bottom);
    bottom -= markH + 0.6 * gap;
  }
}

// The advance that callers pass on as w when drawing. The narrow signs return the stroke itself
// because shapes such as the full stop fill their box from side to side.
double customGlyphWidth(char32_t ch, double capH, double sw) {
  switch (DrawnAs(ch)) {
    case U' ':
      return 0.4 * capH;
    case U'!':
    case U'.':
    case U':':
    case U'I':
    case U'|':
    case U',':
    case U'\'':
    case U'\u2018':
    case U'\u2019':
    case U'\u00B7':
      return sw;
    case U'(':
    case U')':
      return 0.18 * capH + sw;
    case U'/':
      return 0.5 * capH;
    case U'-':
    case U'_':
      return 0.55 * capH;
    case U'B':
    case U'P':
    case U'R':
    case U'S':
    case U'T':
    case U'Z':
      return 0.68 * capH;
    case U'E':
    case U'F':
    case U'J':
    case U'L':
      return 0.62 * capH;
    case U'M':
    case U'W':
      return 0.92 * capH;
    case U'O':
    case U'Q':
      return 0.96 * capH;
    default:
      // Figures share one width, so numbers of equal length line up.
      if (ch >= U'0' && ch <= U'9') return 0.68 * capH;
      return 0.76 * capH;
  }
}

}  // namespace engine
