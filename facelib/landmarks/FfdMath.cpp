// Fixed-point helpers of the landmark detector: rounding, square root, angles.
#include "facelib/landmarks/FfdDetector.h"

#include <cmath>

#include "facelib/retouch/FbGeometry.h"

// Rounds v / 2^k to the nearest integer, halves away from zero; k must be at least 1. The extra -1
// on negative input gives the symmetry: with k = 10, 512 becomes 1 and -512 becomes -1.
int32_t FfdRound(int64_t v, int k) {
  const int64_t w = v < 0 ? v - 1 : v;
  return int32_t(((w >> (k - 1)) + 1) >> 1);
}

uint32_t FfdIntSqrt(uint32_t n) { return FbIntSqrt(n); }

namespace {
struct CosTable {
  int32_t v[361];
  CosTable() {
    // floor(65536 cos(k/4 degrees)); entry 360 (90 degrees) is exactly 0.
    for (int k = 0; k <= 360; ++k) {
      const long double r = (long double)k / 4.0L * 3.14159265358979323846264338327950288L / 180.0L;
      v[k] = k == 360 ? 0 : int32_t(std::floor(65536.0L * std::cos(r)));
    }
  }
};
const CosTable kCos;
}  // namespace

const int32_t (&FfdCosTableRef())[361] { return kCos.v; }

// Takes 1/128 degree (46080 is a full turn) and returns the cosine times 65536, folding the angle
// into the first quadrant first.
int32_t FfdCos(int32_t a) {
  a %= 46080;
  if (a < 0) a += 46080;
  if (a > 23040) a = 46080 - a;
  int32_t sign = 1;
  if (a > 11520) {
    a = 23040 - a;
    sign = -1;
  }
  const int32_t i = a >> 5, f = a & 31;
  const int32_t* T = kCos.v;
  // At exactly 90 degrees i is 360, and interpolating would read past the table.
  const int32_t v = i >= 360 ? T[360] : T[i] + ((f * (T[i + 1] - T[i])) >> 5);
  return sign * v;
}

int32_t FfdSin(int32_t a) { return FfdCos(int32_t((int64_t(a) + 34560) % 46080)); }

// Folds into one octant, then rotates by arctangents of 1/2 to 1/32. For (100, 100): 3400 + 1797 +
// 456, remainder 105, plus 5 gives 5763, about 45 degrees.
int32_t FfdAngle(int32_t dy, int32_t dx) {
  if (dy == 0 && dx == 0) return 0;
  int32_t base, X, Y;
  if (dy >= 0 && dx >= 0) {
    base = 0; X = dx; Y = dy;
  } else if (dy >= 0) {
    base = 11520; X = dy; Y = -dx;
  } else if (dx <= 0) {
    base = 23040; X = -dx; Y = -dy;
  } else {
    base = 34560; X = -dy; Y = dx;
  }
  int64_t x = X, y = Y;
  if (y > x) {
    base += 5760;
    const int64_t nx = x + y, ny = y - x;
    x = nx; y = ny;
  }
  while (x > 1024 || y > 1024) {
    x >>= 1;
    y >>= 1;
  }
  static const int32_t inc[5] = {3400, 1797, 912, 456, 229};
  for (int k = 1; k <= 5; ++k) {
    if ((y << k) > x) {
      base += inc[k - 1];
      const int64_t nx = (x << k) + y, ny = (y << k) - x;
      x = nx; y = ny;
    }
  }
  if (x == 0) return base + 5;
  return int32_t(uint32_t(y * 7331) / uint32_t(x)) + base + 5;
}

int32_t FfdRollDegrees(int32_t theta) {
  int32_t d = theta / 128;
  // 23168 is 181 degrees, so 180 stays positive and 181 becomes -179.
  if (theta > 23167) d -= 360;
  return d;
}
