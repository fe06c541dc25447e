/*
 * Integer geometry for face boxes, built on lookup tables computed at compile time. The
 * square-root seeds feed FbIntSqrt and the whole-degree sines feed FbAsinDegrees;
 * FbBoxAngleDistance chains both to turn two box centres into an angle and a distance. The mouth
 * estimate uses its own bitwise root and a roll quadrant instead, and the last function checks
 * that face and eye boxes fit the image and each other. Nothing here keeps mutable state, so calls
 * may come in any order.
 */
#include "facelib/retouch/FbGeometry.h"

#include <algorithm>
#include <array>

namespace {

// The tables are built at compile time. Sine and cosine of whole degrees come from
// a Taylor series on the first octant in long double; values that land within
// 1e-9 of an integer are taken as that integer, so exact values such as
// 65536 * cos(120 degrees) = -32768 stay exact under the truncating rule.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Each term comes from the previous one, so no factorial is formed. SinDeg passes at most pi/4,
// where 29 further terms go far beyond the precision needed.
constexpr long double TaylorSin(long double x) {
  long double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr long double TaylorCos(long double x) {
  long double term = 1, sum = 1;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

// sin of a whole number of degrees, reduced by symmetry to 0..45.
constexpr long double SinDeg(int deg) {
  deg %= 360;
  if (deg < 0) deg += 360;
  long double sign = 1;
  // The lower half circle is the upper one negated, and the fold below mirrors 91..179 onto 89..1.
  // For 210 degrees this gives 30 with sign -1, hence -0.5.
  if (deg >= 180) {
    deg -= 180;
    sign = -1;
  }
  if (deg > 90) deg = 180 - deg;
  long double r = deg <= 45 ? TaylorSin(deg * kPi / 180) : TaylorCos((90 - deg) * kPi / 180);
  return sign * r;
}
constexpr long double CosDeg(int deg) { return SinDeg(deg + 90); }

// Without this, a product that should be exactly -32768 but lands at -32767.9999... would truncate
// to -32767.
constexpr long double Snap(long double v) {
  long double n = v < 0 ? -(long double)(int64_t)(-v + 0.5L) : (long double)(int64_t)(v + 0.5L);
  long double d = v - n;
  return (d < 1e-9L && d > -1e-9L) ? n : v;
}
// The cast truncates toward zero, so a negative value with a fraction needs one less.
constexpr int32_t Floor(long double v) {
  int64_t t = (int64_t)v;
  return (int32_t)((long double)t > v ? t - 1 : t);
}
// Positive rounded half up, negative truncated toward zero.
constexpr int32_t RoundUpOrTruncate(long double v) {
  v = Snap(v);
  return v >= 0 ? Floor(v + 0.5L) : (int32_t)(int64_t)v;
}
constexpr int32_t RoundHalfAway(long double v) {
  v = Snap(v);
  return v >= 0 ? Floor(v + 0.5L) : -Floor(-v + 0.5L);
}

constexpr uint32_t ExactIsqrt(uint32_t x) {
  uint32_t r = 0;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}

// Entry k is floor(16 * sqrt(k)), a root with 4 fraction bits; the largest, for k = 255, is 255
// and still fits a byte.
constexpr std::array<uint8_t, 256> MakeSeed() {
  std::array<uint8_t, 256> t{};
  for (uint32_t k = 0; k < 256; ++k) t[k] = (uint8_t)ExactIsqrt(256 * k);
  return t;
}
constexpr std::array<int32_t, 92> MakeSineDegrees() {
  std::array<int32_t, 92> t{};
  for (int k = 0; k <= 90; ++k) t[k] = Floor(Snap(65536 * SinDeg(k)) + 0.5L);
  // FbAsinDegrees reads the entry after 90 when its search ends there; 0 is so far from such a
  // sine that it cannot be chosen.
  t[91] = 0;
  return t;
}
template <bool Cosine, bool Percent>
constexpr std::array<int32_t, 76> MakeFive() {
  // Entries 0..72 cover 0 to 360 degrees in steps of 5, both ends included; the last three stay 0.
  std::array<int32_t, 76> t{};
  for (int k = 0; k <= 72; ++k) {
    long double v = Cosine ? CosDeg(5 * k) : SinDeg(5 * k);
    t[k] = Percent ? RoundHalfAway(100 * v) : RoundUpOrTruncate(65536 * v);
  }
  return t;
}

constexpr auto kSeed = MakeSeed();
constexpr auto kSineDegrees = MakeSineDegrees();
constexpr auto kCos5 = MakeFive<true, false>();
constexpr auto kSin5 = MakeFive<false, false>();
constexpr auto kCos5Percent = MakeFive<true, true>();
constexpr auto kSin5Percent = MakeFive<false, true>();

static_assert(kSeed[1] == 16 && kSeed[2] == 22 && kSeed[255] == 255);
static_assert(kSineDegrees[1] == 1144 && kSineDegrees[45] == 46341 &&
              kSineDegrees[89] == 65526 && kSineDegrees[90] == 65536);
static_assert(kCos5[1] == 65287 && kCos5[12] == 32768 && kCos5[18] == 0 &&
              kCos5[19] == -5711 && kCos5[36] == -65536 && kCos5[72] == 65536);
// Pins the asymmetric rounding: 65536 * sin(5 degrees) is about 5711.8, stored as 5712 when
// positive but as -5711 when negative.
static_assert(kSin5[1] == 5712 && kSin5[37] == -5711 && kSin5[54] == -65536);

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// floor(sqrt(v)) bit by bit, for the mouth estimate's eye distance.
uint32_t BitSqrt(uint32_t v) {
  uint32_t result = 0, bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= result + bit) {
      v -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return result;
}

}  // namespace

// The tables as the rest of the library sees them.
const std::array<uint8_t, 256> FbSqrtSeedTable = kSeed;
const std::array<int32_t, 92> FbSineDegreeTable = kSineDegrees;
const std::array<int32_t, 76> FbCos5Table = kCos5;
const std::array<int32_t, 76> FbSin5Table = kSin5;
const std::array<int32_t, 76> FbCos5PercentTable = kCos5Percent;
const std::array<int32_t, 76> FbSin5PercentTable = kSin5Percent;

// Returns floor(sqrt(x)) for every 32-bit x. The shift in each range above 255 keeps the table
// index in 64..255, so the seed has full precision and is never 0 as a divisor.
uint32_t FbIntSqrt(uint32_t x) {
  const auto& T = FbSqrtSeedTable;
  if (x < 256) return T[x] >> 4;
  // 0xFFFE0001 is 65535 squared, so everything from there up has the root 65535.
  if (x > 0xFFFE0000u) return 65535;
  uint32_t r;
  if (x < 65536) {
    // Below 65536 the scaled seed plus 1 is either the root or one above it, which the final test
    // corrects. For x = 1000: T[250] = 252, 252 >> 3 = 31, plus 1 is 32, and 32 * 32 > 1000 gives
    // 31.
    if (x < 1024) r = (T[x >> 2] >> 3) + 1;
    else if (x < 4096) r = (T[x >> 4] >> 2) + 1;
    else if (x < 16384) r = (T[x >> 6] >> 1) + 1;
    else r = T[x >> 8] + 1;
  } else if (x < (1u << 24)) {
    if (x < (1u << 18)) r = (uint32_t)T[x >> 10] << 1;
    else if (x < (1u << 20)) r = (uint32_t)T[x >> 12] << 2;
    else if (x < (1u << 22)) r = (uint32_t)T[x >> 14] << 3;
    else r = (uint32_t)T[x >> 16] << 4;
    // One Newton step, with the average rounded up so that it does not fall below the root. For x
    // = 100000 the seed is 314, x / r is 318 and the result 316.
    r = (r + 1 + x / r) >> 1;
  } else {
    if (x < (1u << 26)) r = (uint32_t)T[x >> 18] << 5;
    else if (x < (1u << 28)) r = (uint32_t)T[x >> 20] << 6;
    else if (x < (1u << 30)) r = (uint32_t)T[x >> 22] << 7;
    else r = (uint32_t)T[x >> 24] << 8;
    // The seed is coarser in absolute terms up here, so a second step is needed.
    r = (r + 1 + x / r) >> 1;
    r = (r + 1 + x / r) >> 1;
  }
  // The square is taken in 64 bits: r may reach 65536 near the top of the range.
  if ((uint64_t)r * r > x) --r;
  return r;
}

// Nearest whole degree whose sine is s (16 fraction bits); a tie goes to the larger degree, so
// 572, halfway between 0 and 1144, gives 1.
int32_t FbAsinDegrees(uint32_t s) {
  if (s > 65536) return 90;
  const auto& T = FbSineDegreeTable;
  const int64_t v = s;
  int32_t lo = 0, hi = 91, m = 45;
  for (;;) {
    if (T[m] == v) return m;
    if (T[m] < v) lo = m;
    else hi = m;
    if (hi - lo <= 1) break;
    m = (lo + hi) / 2;
  }
  // The search may stop on either side of s, so both neighbours of the last probe are compared.
  const int64_t dm = Abs64(T[m] - v);
  const int64_t dn = Abs64(T[m + 1] - v);
  if (m > 0 && Abs64(T[m - 1] - v) < dm) return m - 1;
  if (dm < dn) return m;
  return m + 1;
}

// Angle and distance of a's centre as seen from b's. The angle is 0 with a directly left of b, 90
// with a directly above and 180 with a to the right; below b it is negative. An empty width or
// coincident centres leave defaultAngle.
void FbBoxAngleDistance(const FbBox* a, const FbBox* b, int32_t defaultAngle,
                        int32_t* degrees, uint32_t* distance) {
  *degrees = defaultAngle;
  *distance = 0;
  if (a->w == 0 || b->w == 0) return;
  const int32_t dx = (a->x + a->w / 2) - (b->x + b->w / 2);
  const int32_t dy = (a->y + a->h / 2) - (b->y + b->h / 2);
  // 32-bit square sum, wrapping (rather than overflowing) for boxes far apart.
  const uint32_t D = (uint32_t)dx * (uint32_t)dx + (uint32_t)dy * (uint32_t)dy;
  *distance = FbIntSqrt(D);
  if (D == 0) return;
  auto angleOf = [D](int32_t q) {
    // This is the squared sine with 16 fraction bits, so its root has 8 and is multiplied by 256
    // for the table. For dx = dy = -30: 900 * 65536 / 1800 = 32768, root 181, times 256 is 46336,
    // nearest to 45 degrees.
    const uint64_t ratio = ((uint64_t)((int64_t)q * q) * 65536u) / D;
    return FbAsinDegrees(FbIntSqrt((uint32_t)ratio) * 256);
  };
  if (dx <= 0 && dy <= 0) *degrees = angleOf(dy);
  else if (dx >= 0 && dy <= 0) *degrees = angleOf(dx) + 90;
  else if (dx >= 0 && dy >= 0) *degrees = angleOf(dy) - 180;
  else *degrees = angleOf(dx) - 90;
}

// Places the mouth at right angles to the eye line, about 1.115 eye distances from its midpoint.
// Null pointers or empty boxes leave the outputs untouched.
void FbEstimateMouth(const FbBox* face, const FbBox* eye1, const FbBox* eye2, int32_t roll,
                     FbPoint* centre, FbSize* size) {
  if (!face || !eye1 || !eye2 || !centre || !size) return;
  if (face->w == 0 || face->h == 0 || eye1->w == 0 || eye1->h == 0 || eye2->w == 0 ||
      eye2->h == 0)
    return;
  const int32_t c1x = eye1->x + (eye1->w - 1) / 2, c1y = eye1->y + (eye1->h - 1) / 2;
  const int32_t c2x = eye2->x + (eye2->w - 1) / 2, c2y = eye2->y + (eye2->h - 1) / 2;
  const int32_t ax = c2x > c1x ? c2x - c1x : c1x - c2x;
  const int32_t ay = c2y > c1y ? c2y - c1y : c1y - c2y;
  const int64_t sum = (int64_t)(c2y - c1y) * (c2y - c1y) + (int64_t)(c2x - c1x) * (c2x - c1x);
  const int32_t d = sum > 0 ? (int32_t)BitSqrt((uint32_t)sum) : 0;
  // a * 1142 / 1024 rounded to nearest: 100 gives 112.
  auto off = [](int32_t a) { return (int32_t)((((int64_t)a * 1142 >> 9) + 1) >> 1); };
  // The offsets come from absolute differences, so the roll quadrant supplies their signs. A
  // midpoint is rounded up exactly where its offset is subtracted.
  if (roll >= 0 && roll <= 89) {
    centre->x = (c1x + c2x + 1) / 2 - off(ay);
    centre->y = (c1y + c2y) / 2 + off(ax);
  } else if (roll >= 90 && roll <= 180) {
    centre->x = (c1x + c2x + 1) / 2 - off(ay);
    centre->y = (c1y + c2y + 1) / 2 - off(ax);
  } else if (roll >= -90 && roll <= -1) {
    centre->x = (c1x + c2x) / 2 + off(ay);
    centre->y = (c1y + c2y) / 2 + off(ax);
  } else if (roll >= -180 && roll <= -91) {
    centre->x = (c1x + c2x) / 2 + off(ay);
    centre->y = (c1y + c2y + 1) / 2 - off(ax);
  } else {
    // A roll outside -180..180 yields the centre (0, 0), yet the size below is still written.
    centre->x = 0;
    centre->y = 0;
  }
  size->w = (11 * d) / 10;
  size->h = (70 * d) / 100;
}

// Returns 1 when the face lies inside the image and each eye box that is present does too and
// meets the face. A face of zero width or height passes.
int32_t FbCheckFaceGeometry(const FbBox* face, const FbBox* eye1, const FbBox* eye2,
                            int32_t width, int32_t height) {
  if (!face || !eye1 || !eye2) return 0;
  const FbBox& F = *face;
  if (F.x < 0 || F.x > (int64_t)width - 1 || F.y < 0 || F.y > (int64_t)height - 1) return 0;
  if (F.w < 0 || F.w > (int64_t)width - F.x || F.h < 0 || F.h > (int64_t)height - F.y) return 0;
  for (const FbBox* e : {eye1, eye2}) {
    const FbBox& E = *e;
    // An empty eye box means no eye was given and is not checked.
    if (E.w == 0 || E.h == 0) continue;
    if (E.x < 0 || E.y < 0 || E.w < 1 || E.h < 1) return 0;
    if ((int64_t)E.x + E.w > width || (int64_t)E.y + E.h > height) return 0;
    const int64_t left = E.x > F.x ? E.x : F.x;
    const int64_t right = std::min<int64_t>((int64_t)E.x + E.w, (int64_t)F.x + F.w);
    const int64_t top = E.y > F.y ? E.y : F.y;
    const int64_t bottom = std::min<int64_t>((int64_t)E.y + E.h, (int64_t)F.y + F.h);
    // Right and bottom are exclusive, so boxes that merely touch pass: with a face at x = 100, w =
    // 50, an eye at x = 150 is accepted and one at 151 is not.
    if (left > right || top > bottom) return 0;
  }
  return 1;
}
