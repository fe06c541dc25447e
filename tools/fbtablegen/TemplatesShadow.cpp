// The eyeshadow coverage templates: four styles of three colour layers each, drawn
// in the frame of the eyeshadow mesh. The frame is the image-left eye of an upright
// face, its outer corner at (52, 67) and its inner corner at (131, 68), the upper lid
// through (71, 51) and (108, 49), the lower lid through (77, 80) and (104, 76); the
// frame reaches about 0.9 eye widths above the corners (the brow lies near its top
// edge) and 0.45 below. Layer 0 takes the light colour, layer 1 the medium and layer
// 2 the dark one; the layers are painted in that order, so the dark accents lie on
// top. No layer covers the eye opening between the lids, and every layer fades out
// well below the brow.
#include "tools/fbtablegen/fbtablegen.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fbtablegen {

namespace {

constexpr uint32_t kW = 150, kH = 102;

struct P {
  double x, y;
};

// The eye's anchor points in template pixels.
constexpr P kOuter{52, 67}, kInner{131, 68};
constexpr P kUpper[2] = {{71, 51}, {108, 49}};
constexpr P kLower[2] = {{77, 80}, {104, 76}};

double Smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Catmull-Rom through four points, evaluated where its x equals x (the lid curves
// rise and fall in y but always move right, so x decides the parameter).
double CurveY(const P (&q)[4], double x) {
  if (x <= q[0].x) return q[0].y;
  if (x >= q[3].x) return q[3].y;
  int s = 0;
  while (s < 2 && x > q[s + 1].x) ++s;
  const P p0 = q[s > 0 ? s - 1 : 0], p1 = q[s], p2 = q[s + 1], p3 = q[s + 2 < 4 ? s + 2 : 3];
  auto at = [&](double t, bool wantX) {
    const double a = wantX ? p0.x : p0.y, b = wantX ? p1.x : p1.y, c = wantX ? p2.x : p2.y,
                 d = wantX ? p3.x : p3.y;
    return 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t * t +
                  (-a + 3 * b - 3 * c + d) * t * t * t);
  };
  double lo = 0, hi = 1;
  for (int k = 0; k < 40; ++k) {
    const double mid = (lo + hi) / 2;
    (at(mid, true) < x ? lo : hi) = mid;
  }
  return at((lo + hi) / 2, false);
}

const P kUpperCurve[4] = {kOuter, kUpper[0], kUpper[1], kInner};
const P kLowerCurve[4] = {kOuter, kLower[0], kLower[1], kInner};

// Geometry of one template pixel relative to the eye.
struct Place {
  double u;      // along the eye: 0 at the outer corner, 1 at the inner corner
  double above;  // pixels above the upper lid line (negative below it)
  double below;  // pixels below the lower lid line (negative above it)
  bool inEye;    // between the lids
};

// The upper lid line as a polyline of samples, outer corner first.
const std::vector<P>& UpperLidLine() {
  static const std::vector<P> line = [] {
    std::vector<P> l;
    for (int k = 0; k <= 120; ++k) {
      const double x = kOuter.x + (kInner.x - kOuter.x) * k / 120.0;
      l.push_back({x, CurveY(kUpperCurve, x)});
    }
    return l;
  }();
  return line;
}

double SegmentDistance(P p, P a, P b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

Place PlaceOf(double x, double y) {
  Place p;
  p.u = (x - kOuter.x) / (kInner.x - kOuter.x);
  const double cx = std::clamp(x, kOuter.x, kInner.x);
  const double top = CurveY(kUpperCurve, cx), bottom = CurveY(kLowerCurve, cx);
  p.inEye = x > kOuter.x && x < kInner.x && y > top - 0.5 && y < bottom + 0.5;
  // Height above the upper lid: the distance to the lid line, so that past the corners
  // the colour rounds off around them rather than running level beside the eye.
  const std::vector<P>& line = UpperLidLine();
  double d = 1e9;
  for (size_t k = 0; k + 1 < line.size(); ++k) d = std::min(d, SegmentDistance({x, y}, line[k], line[k + 1]));
  // Beside the eye the colour fades in over the corner's level rather than stopping
  // at it.
  if (x < kOuter.x || x > kInner.x) d = std::min(d, std::max(top - y, 0.0));
  p.above = y <= top ? d : -d;
  p.below = y - bottom;
  return p;
}

// Eye width in template pixels: the unit of every size below.
const double kD = std::hypot(kInner.x - kOuter.x, kInner.y - kOuter.y);

// How tall the lid colour may rise along the eye: lowest at the corners, highest a
// little outside the middle, where the lid is deepest; past the corners it tapers
// toward a point.
double Profile(double u) {
  const double t = std::clamp((u + 0.2) / 1.3, 0.0, 1.0);
  return 0.3 + 0.7 * std::sin(3.14159265358979 * std::pow(t, 0.85));
}

// A band above the upper lid: full from the lid line up to `height` eye widths (times
// the profile), fading to nothing over `fade` eye widths above that, and along the
// eye from `from` to `to` (u values) with soft ends `soft` wide. The lowest `lidSoft`
// pixels above the lid ramp up, so that the lash line keeps a clean edge and a lid
// line placed a little low does not colour the top of the iris.
double LidBand(const Place& p, double height, double fade, double from, double to, double soft,
               double lidSoft = 4) {
  if (p.inEye || p.above < 0) return 0;
  const double h = p.above / kD, top = height * Profile(p.u);
  const double vertical = h <= top ? 1.0 : 1.0 - Smooth((h - top) / fade);
  const double along = Smooth((p.u - from) / soft + 1) * Smooth((to - p.u) / soft + 1);
  return vertical * along * Smooth(p.above / lidSoft);
}

// A crease arc: a soft stripe `centre` eye widths above the lid line, `half` wide.
double Crease(const Place& p, double centre, double half, double from, double to, double soft) {
  if (p.inEye || p.above < 0) return 0;
  const double h = p.above / kD;
  const double across = 1.0 - Smooth(std::fabs(h - centre) / half);
  const double along = Smooth((p.u - from) / soft + 1) * Smooth((to - p.u) / soft + 1);
  return across * along;
}

// A wing past the outer corner rising toward the temple: the stripe along the line
// from the outer corner at `rise` (up per unit out), ending `reach` eye widths out.
double Wing(double x, double y, double rise, double reach, double thick) {
  const double out = (kOuter.x - x) / kD;  // eye widths beyond the outer corner
  if (out < -0.1 || out > reach || PlaceOf(x, y).inEye) return 0;
  const double lineY = kOuter.y - 2 - std::max(out, 0.0) * rise * kD;
  const double t = thick * (1.0 - 0.7 * std::clamp(out / reach, 0.0, 1.0));
  const double across = 1.0 - Smooth(std::fabs(y - lineY) / (t * kD));
  const double ends = Smooth((reach - out) / 0.15) * Smooth((out + 0.1) / 0.1);
  return across * ends;
}

// Under the lower lid: a thin smudge along the outer part of the lower lash line.
double LowerSmudge(const Place& p, double width, double from, double to) {
  if (p.inEye || p.below < 0) return 0;
  const double across = 1.0 - Smooth(p.below / (width * kD));
  const double along = Smooth((p.u - from) / 0.12 + 1) * Smooth((to - p.u) / 0.12 + 1);
  return across * along * Smooth(p.below / 1.2);
}

uint8_t Byte(double v) { return (uint8_t)std::clamp(std::lround(255 * v), 0L, 255L); }

using Layer = double (*)(double x, double y);

TemplateImage Draw(int row, Layer layer) {
  TemplateImage t{row, kW, kH, {}, std::vector<uint8_t>(kW * kH)};
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) t.plane2[y * kW + x] = Byte(layer(x + 0.5, y + 0.5));
  return t;
}

// Style 1, natural: a light wash over the lid, a soft crease, a thin dark line
// along the lashes thickening a little toward the outer corner.
double NaturalLight(double x, double y) { return 0.75 * LidBand(PlaceOf(x, y), 0.2, 0.16, -0.05, 1.0, 0.15); }
double NaturalMedium(double x, double y) { return 0.6 * Crease(PlaceOf(x, y), 0.21, 0.09, 0.0, 0.8, 0.2); }
double NaturalDark(double x, double y) {
  const Place p = PlaceOf(x, y);
  const double thick = 0.05 + 0.05 * std::clamp(1 - p.u, 0.0, 1.0);
  return 0.85 * LidBand(p, thick, 0.04, -0.02, 0.85, 0.2, 2.5);
}

// Style 2, smoky: the light colour blended up to the brow bone, the medium colour
// over the whole lid up to the crease, the dark colour deep at the lash line and the
// outer corner and smudged under the outer lower lashes.
double SmokyLight(double x, double y) { return 0.8 * LidBand(PlaceOf(x, y), 0.4, 0.2, -0.15, 1.05, 0.18); }
double SmokyMedium(double x, double y) { return 0.9 * LidBand(PlaceOf(x, y), 0.24, 0.15, -0.08, 1.0, 0.14); }
double SmokyDark(double x, double y) {
  const Place p = PlaceOf(x, y);
  const double outer = std::clamp(1.2 - 1.4 * p.u, 0.0, 1.0);
  const double lash = LidBand(p, 0.06 + 0.12 * outer, 0.08, -0.1, 0.95, 0.25, 2.5);
  return std::max(0.95 * lash, 0.7 * LowerSmudge(p, 0.06, -0.05, 0.45));
}

// Style 3, winged: a highlight under the brow, a crease arc over the outer two thirds,
// and a dark wing drawn out past the outer corner.
double WingLight(double x, double y) { return 0.7 * Crease(PlaceOf(x, y), 0.42, 0.12, 0.1, 0.95, 0.2); }
double WingMedium(double x, double y) { return 0.8 * Crease(PlaceOf(x, y), 0.23, 0.08, -0.1, 0.7, 0.2); }
double WingDark(double x, double y) {
  const Place p = PlaceOf(x, y);
  const double lash = LidBand(p, 0.05 + 0.04 * std::clamp(1 - p.u, 0.0, 1.0), 0.03, 0.0, 0.9, 0.2, 2.5);
  return std::max(0.95 * lash, 0.95 * Wing(x, y, 0.55, 0.45, 0.05));
}

// Style 4, one hue in three depths across the lid: light at the inner third,
// medium in the middle, dark at the outer third.
double ToneBand(double x, double y, double from, double to) {
  return LidBand(PlaceOf(x, y), 0.26, 0.1, from, to, 0.22);
}
double ToneLight(double x, double y) { return 0.85 * ToneBand(x, y, 0.62, 1.02); }
double ToneMedium(double x, double y) { return 0.85 * ToneBand(x, y, 0.3, 0.7); }
double ToneDark(double x, double y) { return 0.9 * ToneBand(x, y, -0.1, 0.38); }

}  // namespace

std::vector<TemplateImage> EyeshadowTemplates() {
  const Layer layers[4][3] = {{NaturalLight, NaturalMedium, NaturalDark},
                              {SmokyLight, SmokyMedium, SmokyDark},
                              {WingLight, WingMedium, WingDark},
                              {ToneLight, ToneMedium, ToneDark}};
  std::vector<TemplateImage> out;
  for (int type = 0; type < 4; ++type)
    for (int layer = 0; layer < 3; ++layer) out.push_back(Draw(5 + 3 * type + layer, layers[type][layer]));
  return out;
}

}  // namespace fbtablegen
