// The eyeliner and mascara templates: 415 x 310 coverage masks (plane 2 only) drawn in
// the lash frame of the eye whose outer corner lies on the left. The lid anchors of that
// frame are fixed: outer corner (71, 192), upper lid (161, 149) and (300, 151), inner
// corner (414, 215), lower lid (165, 213) and (289, 215). Eyeliner strokes follow the
// upper (and for some styles the lower) lid curve just outside the eye opening; lash
// strands grow from the lid curves and fan out away from the eye, leaning toward the
// outer corner. Nothing is drawn inside the opening, so the eyeball stays untouched.
#include "tools/fbtablegen/fbtablegen.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace fbtablegen {

namespace {

constexpr uint32_t kW = 415, kH = 310;

struct P {
  double x, y;
};

P operator+(P a, P b) { return {a.x + b.x, a.y + b.y}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y}; }
P operator*(P a, double k) { return {a.x * k, a.y * k}; }

double Smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// A lid curve: the Catmull-Rom curve through the four anchors (ends doubled), sampled
// densely and addressed by the fraction u of its length from the outer corner.
class LidCurve {
 public:
  LidCurve(P a, P b, P c, P d) {
    const P ctl[6] = {a, a, b, c, d, d};
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 400; ++i) {
        const double t = i / 400.0, t2 = t * t, t3 = t2 * t;
        const P &p0 = ctl[s], &p1 = ctl[s + 1], &p2 = ctl[s + 2], &p3 = ctl[s + 3];
        const P q = (p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 +
                     (p1 * 3 - p0 - p2 * 3 + p3) * t3) *
                    0.5;
        pts_.push_back(q);
      }
    pts_.push_back(d);
    len_.push_back(0);
    for (size_t i = 1; i < pts_.size(); ++i)
      len_.push_back(len_.back() + std::hypot(pts_[i].x - pts_[i - 1].x, pts_[i].y - pts_[i - 1].y));
  }
  P At(double u) const { return pts_[Index(u)]; }
  // Unit normal pointing to the side given (sign -1: up, +1: down in the image).
  P Normal(double u, double sign) const {
    const size_t i = Index(u);
    const P a = pts_[i == 0 ? 0 : i - 1], b = pts_[std::min(i + 1, pts_.size() - 1)];
    const P t = b - a;
    const double n = std::hypot(t.x, t.y);
    P nrm{-t.y / n, t.x / n};
    if (nrm.y * sign < 0) nrm = nrm * -1;
    return nrm;
  }
  double Length() const { return len_.back(); }

 private:
  size_t Index(double u) const {
    const double want = std::clamp(u, 0.0, 1.0) * len_.back();
    return (size_t)(std::lower_bound(len_.begin(), len_.end(), want) - len_.begin());
  }
  std::vector<P> pts_;
  std::vector<double> len_;
};

const P kOuter{71, 192}, kUp1{161, 149}, kUp2{300, 151}, kInner{414, 215}, kLow1{165, 213},
    kLow2{289, 215};

const LidCurve& Upper() {
  static const LidCurve c(kOuter, kUp1, kUp2, kInner);
  return c;
}
const LidCurve& Lower() {
  static const LidCurve c(kOuter, kLow1, kLow2, kInner);
  return c;
}

// A coverage canvas that strokes are added to with soft round brushes.
class Canvas {
 public:
  Canvas() : v_(kW * kH, 0.0) {}
  // A disc of radius r (pixels) with an edge soft over `feather` pixels, at strength a.
  void Disc(P c, double r, double feather, double a) {
    const double reach = r + feather;
    const int x0 = std::max(1, (int)std::floor(c.x - reach)), x1 = std::min((int)kW - 2, (int)std::ceil(c.x + reach));
    const int y0 = std::max(1, (int)std::floor(c.y - reach)), y1 = std::min((int)kH - 2, (int)std::ceil(c.y + reach));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
        const double k = a * Smooth(0.5 - (d - r) / feather);
        double& dst = v_[(size_t)y * kW + x];
        dst = std::max(dst, k);
      }
  }
  // Removes everything inside the eye opening (between the two lid curves, shrunk by
  // `margin` pixels), so no stroke reaches the eyeball.
  void ClearOpening(double margin) {
    for (uint32_t x = 0; x < kW; ++x) {
      const double top = LidY(Upper(), x), bottom = LidY(Lower(), x);
      if (std::isnan(top) || std::isnan(bottom)) continue;
      for (uint32_t y = 0; y < kH; ++y) {
        const double yc = y + 0.5;
        if (yc > top + margin && yc < bottom - margin) v_[(size_t)y * kW + x] = 0;
      }
    }
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(v_.size());
    for (size_t i = 0; i < v_.size(); ++i)
      out[i] = (uint8_t)std::clamp(std::lround(255 * v_[i]), 0L, 255L);
    return out;
  }

 private:
  // The curve's y at column x (NaN beyond its ends).
  static double LidY(const LidCurve& c, double x) {
    if (x < kOuter.x || x > kInner.x) return std::nan("");
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
      const double mid = (lo + hi) / 2;
      (c.At(mid).x < x ? lo : hi) = mid;
    }
    return c.At(lo).y;
  }
  std::vector<double> v_;
};

// A band along a lid curve from u0 to u1: its inner edge `inset` pixels inside the lid
// line, its width width(u) away from the eye, with round soft ends.
void LidBand(Canvas& cv, const LidCurve& lid, double side, double u0, double u1,
             const std::function<double(double)>& width, double inset, double feather, double a) {
  const double steps = lid.Length() * (u1 - u0) * 2;
  for (int i = 0; i <= (int)steps; ++i) {
    const double u = u0 + (u1 - u0) * i / steps;
    const double w = width(u);
    if (w <= 0) continue;
    const P c = lid.At(u) + lid.Normal(u, side) * (w / 2 - inset);
    cv.Disc(c, w / 2, feather, a);
  }
}

// A tapered stroke along the quadratic curve from a through control b to c.
void Taper(Canvas& cv, P a, P b, P c, double r0, double r1, double feather, double a0,
           double a1) {
  const double len = std::hypot(b.x - a.x, b.y - a.y) + std::hypot(c.x - b.x, c.y - b.y);
  const int n = std::max(2, (int)(len * 2));
  for (int i = 0; i <= n; ++i) {
    const double t = (double)i / n;
    const P p = a * ((1 - t) * (1 - t)) + b * (2 * t * (1 - t)) + c * (t * t);
    cv.Disc(p, r0 + (r1 - r0) * t, feather, a0 + (a1 - a0) * t);
  }
}

// A winged flick from the outer corner, up and out (toward the frame's left edge): a
// wedge whose lower edge continues the lower lid's line and whose upper edge runs back
// onto the upper line, so the wing and the line are one shape.
void Wing(Canvas& cv, double length, double lift, double r0, double reach, double feather) {
  const P corner = Upper().At(0.0);
  const P tip{corner.x - length, corner.y - lift};
  for (int i = 0; i <= 24; ++i) {
    const double u = reach * i / 24;
    const P base = Upper().At(u) + Upper().Normal(u, -1) * (r0 * 0.5);
    const P mid = base * 0.45 + tip * 0.55;
    Taper(cv, base, mid, tip, r0 * (1 - 0.5 * i / 24.0), 0.8, feather, 1.0, 0.85);
  }
}

// Deterministic jitter in -1..1 (a fixed linear congruential sequence per template).
class Jitter {
 public:
  explicit Jitter(uint32_t seed) : s_(seed * 2654435761u + 12345u) {}
  double Next() {
    s_ = s_ * 1664525u + 1013904223u;
    return ((s_ >> 8) & 0xFFFF) / 32767.5 - 1.0;
  }

 private:
  uint32_t s_;
};

// One lash style: how many strands on which stretch of the lid, how long (in frame
// pixels, as a function of the position u from the outer corner), how much they lean
// toward the outer corner and curl, how thick at the root, and how dark.
struct LashStyle {
  int count;
  double u0, u1;
  double (*length)(double u);
  double lean;   // radians toward the outer corner at u = 0 (half of it at the inner corner)
  double curl;   // sideways bend of the tip, as a fraction of the length
  double root;   // radius at the root
  double alpha;  // coverage at the root
  double lengthJitter, angleJitter;
  double rootLine;  // width of the darkened lash-root line along the lid (0: none)
};

void Lashes(Canvas& cv, const LidCurve& lid, double side, const LashStyle& s, uint32_t seed) {
  Jitter j(seed);
  for (int i = 0; i < s.count; ++i) {
    const double u = s.u0 + (s.u1 - s.u0) * (i + 0.5 + 0.35 * j.Next()) / s.count;
    const double len = s.length(u) * (1 + s.lengthJitter * j.Next());
    if (len < 4) continue;
    const P root = lid.At(u) + lid.Normal(u, side) * 1.0;
    const P n = lid.Normal(u, side);
    // Lean toward the outer corner (the frame's left): turn the normal toward -x.
    const double lean = s.lean * (1 - 0.5 * u) + s.angleJitter * j.Next();
    const double turn = side < 0 ? -lean : lean;  // keeps the turn toward -x on both lids
    const P dir{n.x * std::cos(turn) - n.y * std::sin(turn), n.x * std::sin(turn) + n.y * std::cos(turn)};
    const P across{-dir.y, dir.x};
    const double bend = s.curl * len * (across.x < 0 ? 1 : -1);  // tips curl outward
    const P tip = root + dir * len + across * bend;
    const P ctl = root + dir * (len * 0.55);
    // A wide soft edge keeps the strands continuous when the frame is shrunk
    // several times onto a small eye.
    Taper(cv, root, ctl, tip, s.root * 1.3, 0.8, 3.5, s.alpha, s.alpha * 0.45);
  }
  if (s.rootLine > 0) {
    const double width = s.rootLine;
    LidBand(cv, lid, side, s.u0, s.u1, [width](double) { return width; }, 0.5, 1.5, s.alpha * 0.8);
  }
}

TemplateImage Make(int row, const Canvas& cv) {
  return {row, kW, kH, {}, cv.Bytes()};
}

// Eyeliner styles (types 1..6).
std::vector<TemplateImage> Eyeliners() {
  std::vector<TemplateImage> out;
  {  // 1: a fine line along the upper lash line.
    Canvas cv;
    LidBand(cv, Upper(), -1, 0.04, 0.92, [](double u) { return 7 + 4 * std::sin(M_PI * u * 0.9); }, 2, 2.5, 1);
    cv.ClearOpening(2);
    out.push_back(Make(17, cv));
  }
  {  // 2: a line that thickens toward the outer corner.
    Canvas cv;
    LidBand(cv, Upper(), -1, 0.02, 0.9, [](double u) { return 16 - 10 * u; }, 2, 3, 1);
    cv.ClearOpening(2);
    out.push_back(Make(18, cv));
  }
  {  // 3: a medium line with a short wing past the outer corner.
    Canvas cv;
    LidBand(cv, Upper(), -1, 0.02, 0.9, [](double u) { return 14 - 7 * u; }, 2, 3, 1);
    Wing(cv, 40, 24, 7, 0.12, 3);
    cv.ClearOpening(2);
    out.push_back(Make(19, cv));
  }
  {  // 4: upper line and a thinner line along the outer two thirds of the lower lid.
    Canvas cv;
    LidBand(cv, Upper(), -1, 0.03, 0.92, [](double u) { return 12 - 4 * u; }, 2, 3, 1);
    LidBand(cv, Lower(), 1, 0.04, 0.66, [](double u) { return 7 * Smooth((0.66 - u) / 0.25); }, 2, 3, 0.85);
    cv.ClearOpening(2);
    out.push_back(Make(20, cv));
  }
  {  // 5: a soft smudged band above and below (smoky).
    Canvas cv;
    LidBand(cv, Upper(), -1, 0.0, 0.95, [](double u) { return 24 - 10 * u; }, 2, 14, 1.0);
    LidBand(cv, Lower(), 1, 0.02, 0.8, [](double u) { return 14 * Smooth((0.8 - u) / 0.3); }, 2, 12, 0.7);
    cv.ClearOpening(2);
    out.push_back(Make(21, cv));
  }
  {  // 6: a bold line with a long wing and the outer third of the lower lid.
    Canvas cv;
    LidBand(cv, Upper(), -1, 0.0, 0.92, [](double u) { return 20 - 11 * u; }, 2, 3, 1);
    Wing(cv, 62, 40, 10, 0.18, 3);
    LidBand(cv, Lower(), 1, 0.03, 0.4, [](double u) { return 8 * Smooth((0.4 - u) / 0.2); }, 2, 3, 0.9);
    cv.ClearOpening(2);
    out.push_back(Make(22, cv));
  }
  return out;
}

// Lash lengths along the lid (u = 0 at the outer corner): longest just outside the
// middle, short at both corners.
double TopNatural(double u) { return 62 * std::pow(std::sin(M_PI * std::clamp(u * 1.05, 0.0, 1.0)), 0.7); }
double TopLong(double u) { return 96 * std::pow(std::sin(M_PI * std::clamp(u * 1.05, 0.0, 1.0)), 0.6); }
double TopOuter(double u) { return (40 + 70 * Smooth((0.75 - u) / 0.6)) * std::pow(std::sin(M_PI * std::clamp(u * 1.05 + 0.04, 0.0, 1.0)), 0.4); }
double BottomShort(double u) { return 30 * std::pow(std::sin(M_PI * std::clamp(u * 1.15, 0.0, 1.0)), 0.8); }
double BottomLong(double u) { return 48 * std::pow(std::sin(M_PI * std::clamp(u * 1.1, 0.0, 1.0)), 0.7); }
double BottomOuter(double u) { return 44 * Smooth((0.55 - u) / 0.4) * std::pow(std::sin(M_PI * std::clamp(u + 0.06, 0.0, 1.0)), 0.5); }

std::vector<TemplateImage> Mascaras() {
  std::vector<TemplateImage> out;
  // Top lashes (types 1..6, rows 23..28): natural, lengthening, volume, curled,
  // dramatic, outer-corner accent.
  const LashStyle tops[6] = {
      {30, 0.05, 0.95, TopNatural, 0.55, 0.12, 3.0, 1.0, 0.15, 0.06, 5},
      {34, 0.04, 0.96, TopLong, 0.6, 0.15, 3.2, 1.0, 0.12, 0.06, 6},
      {58, 0.03, 0.97, TopNatural, 0.55, 0.12, 3.8, 1.0, 0.2, 0.08, 9},
      {36, 0.04, 0.96, TopLong, 0.45, 0.32, 3.2, 1.0, 0.12, 0.05, 6},
      {64, 0.02, 0.97, TopLong, 0.62, 0.18, 4.0, 1.0, 0.2, 0.08, 10},
      {40, 0.02, 0.9, TopOuter, 0.75, 0.16, 3.4, 1.0, 0.12, 0.05, 6},
  };
  // Bottom lashes (types 1..6, rows 29..34): subtle, short, defined, long, dense,
  // outer corner only.
  const LashStyle bottoms[6] = {
      {18, 0.06, 0.8, BottomShort, 0.5, 0.08, 2.2, 1.0, 0.15, 0.06, 3},
      {24, 0.05, 0.85, BottomShort, 0.5, 0.1, 2.6, 1.0, 0.15, 0.06, 4},
      {14, 0.06, 0.8, BottomLong, 0.45, 0.08, 3.4, 1.0, 0.1, 0.04, 4},
      {26, 0.05, 0.85, BottomLong, 0.55, 0.12, 2.8, 1.0, 0.15, 0.06, 4},
      {40, 0.04, 0.88, BottomShort, 0.5, 0.1, 3.0, 1.0, 0.2, 0.07, 6},
      {16, 0.03, 0.55, BottomOuter, 0.6, 0.1, 2.8, 1.0, 0.12, 0.05, 4},
  };
  for (int k = 0; k < 6; ++k) {
    Canvas cv;
    Lashes(cv, Upper(), -1, tops[k], 100 + k);
    cv.ClearOpening(2);
    out.push_back(Make(23 + k, cv));
  }
  for (int k = 0; k < 6; ++k) {
    Canvas cv;
    Lashes(cv, Lower(), 1, bottoms[k], 200 + k);
    cv.ClearOpening(2);
    out.push_back(Make(29 + k, cv));
  }
  return out;
}

}  // namespace

std::vector<TemplateImage> LashTemplates() {
  std::vector<TemplateImage> all = Eyeliners();
  for (TemplateImage& t : Mascaras()) all.push_back(std::move(t));
  return all;
}

}  // namespace fbtablegen
