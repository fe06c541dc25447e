// Per-face work of the age and gender classifier: eye refinement, the upright
// 32 x 32 face patch, its 16 x 16 copy, gradient maps and the boosted stumps.
// Integer arithmetic throughout.
#include "facelib/landmarks/FcClassifier.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a grey image and a rough pair of eye positions into an age class, a gender class and their
// confidences. FcPrepareFace moves the eyes onto nearby dark spots and resamples the face around
// them. FcScoreFace takes gradients of that patch at two scales, feeds them to the stump models
// and folds the sums into five scores, from which FcDecide picks the classes. Gradient maps and
// work patch belong to the caller and are overwritten between the scales, so the models of one
// scale must finish before the next begins. A face that cannot be used is no error: it shows in
// the flags of FcPrepared, which FcScoreFace does not check.
constexpr int32_t kFullTurn = 46080;
// Angles count 1/128 degree: 360 * 128 = 46080.
constexpr int32_t kHalfTurn = 23040;
constexpr int32_t kQuarterTurn = 11520;
constexpr int32_t kEighthTurn = 5760;
constexpr int64_t kEyeSpan = 14894;  // eye distance in the patch, 1/1024 patch pixel

// Cosine in 1/65536 for 0 to 90 degrees in quarter-degree steps; entry 240 is cos 60 = 32768. Both
// ends are stored, so FcCosQ10 can read exactly 90 degrees at entry 360.
std::array<int64_t, 361> MakeCosTable() {
  std::array<int64_t, 361> t{};
  for (int k = 0; k <= 360; ++k) {
    // Exact values (cos 60 = 1/2, cos 90 = 0) must not fall one below by rounding.
    const long double v = 65536.0L * std::cos((long double)k / 4.0L * M_PIl / 180.0L);
    const long double r = std::round(v);
    t[k] = (int64_t)(std::fabs(v - r) < 1e-9L ? r : std::floor(v));
  }
  return t;
}


inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Refinement level of a face of width w.
int EyeLevel(int32_t w) {
  // The added 16 shifts the limits: w = 47 gives 63 and level 1, w = 48 gives 64 and level 2.
  const int64_t v = (int64_t)w + 16;
  if (v < 64) return 1;
  if (v < 96) return 2;
  if (v < 192) return 3;
  if (v < 288) return 4;
  return 5;
}

// Unit direction (Q16, the larger component +-65536) from (ax, ay) to (bx, by);
// false when the points coincide.
bool Direction(int32_t ax, int32_t ay, int32_t bx, int32_t by, int64_t* ux, int64_t* uy) {
  // Widened before subtracting, so that distant coordinates cannot overflow. A step of (30, -10)
  // gives m = 30 and the direction (65536, -21845).
  const int64_t dx = (int64_t)bx - ax, dy = (int64_t)by - ay;
  const int64_t m = Abs64(dx) > Abs64(dy) ? Abs64(dx) : Abs64(dy);
  if (m == 0) return false;
  *ux = dx * 65536 / m;
  *uy = dy * 65536 / m;
  return true;
}

// Locates one eye in the P x P patch whose top-left corner is (cx, cy). The corner
// is moved so that the whole patch lies inside the image; false when the image is
// smaller than the patch.
bool LocateEye(const GT_IMAGE* g, int64_t cx, int64_t cy, int P, int k, bool fromRight,
               uint8_t* raw, uint8_t* smooth, int32_t* ex, int32_t* ey) {
  if (g->width < P || g->height < P) return false;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  if (cx > g->width - P) cx = g->width - P;
  if (cy > g->height - P) cy = g->height - P;
  const uint8_t* src = g->plane[0].data;
  for (int r = 0; r < P; ++r) {
    std::memcpy(raw + r * P, src + (size_t)(cy + r) * g->plane[0].stride + cx, (size_t)P);
  }
  // Bright speckles go first; otherwise a highlight would lift the means around it and hide the
  // dark spot from the search below.
  FcDespeckle(raw, k, P, P);
  FcLocalMean(raw, smooth, k, P, P);
  // 256 lies above every byte value, so the first pixel visited is taken even in a white patch.
  // The strict comparison keeps the first minimum met: the lowest row wins a tie, and within it
  // the column nearest the side where the scan starts.
  int minV = 256, mr = 0, mc = 0;
  for (int r = P - 1; r >= 0; --r) {
    for (int i = 0; i < P; ++i) {
      const int c = fromRight ? P - 1 - i : i;
      const int v = smooth[r * P + c];
      if (v < minV) {
        minV = v;
        mr = r;
        mc = c;
      }
    }
  }
  // A run counts steps away from the minimum over pixels at most one grey level brighter, up to k
  // - 1 of them and not past the patch edge.
  const int cap = k - 1;
  auto run = [&](int dr, int dc) {
    int n = 0;
    int r = mr + dr, c = mc + dc;
    while (n < cap && r >= 0 && r < P && c >= 0 && c < P && smooth[r * P + c] - minV < 2) {
      ++n;
      r += dr;
      c += dc;
    }
    return n;
  };
  // In a flat dark area the minimum found lies at its rim; half the difference of opposite runs
  // moves it towards the middle. With 3 steps to the right and 1 to the left the column moves by
  // 1.
  const int above = run(-1, 0), below = run(1, 0), left = run(0, -1), right = run(0, 1);
  *ex = (int32_t)(cx + mc + (right - left) / 2);
  *ey = (int32_t)(cy + mr + (below - above) / 2);
  return true;
}

// Reduces the f x f blocks of the window at (left, top), R x R samples.
void ReduceWindow(const GT_IMAGE* g, int64_t left, int64_t top, int f, int R, uint8_t* out) {
  // Precondition: the window of f * R pixels a side lies inside the image. FcNormaliseFace checks
  // this before the call.
  const uint8_t* src = g->plane[0].data;
  const size_t stride = g->plane[0].stride;
  // The division by f * f becomes a multiplication and a shift. For f = 3, m = 12 and mul = 4096 /
  // 9 = 455, so a block sum of 950 gives (950 * 455) >> 12 = 105.
  int m = 0;
  while ((int64_t(1) << m) < 256LL * f * f) ++m;
  const int64_t mul = (int64_t(1) << m) / ((int64_t)f * f);
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < R; ++j) {
      const uint8_t* p = src + (size_t)(top + (int64_t)i * f) * stride + (size_t)(left + (int64_t)j * f);
      int64_t sum = 0;
      for (int a = 0; a < f; ++a) {
        for (int b = 0; b < f; ++b) sum += p[(size_t)a * stride + b];
      }
      int64_t v;
      if (f == 1) {
        v = sum;
      } else if (f == 2) {
        v = sum >> 2;
      } else if (f == 4) {
        v = sum >> 4;
      } else {
        v = (sum * mul) >> m;
      }
      out[i * R + j] = (uint8_t)(v > 255 ? 255 : v);
    }
  }
}

// (1, 6, 1) / 8 along a line of n samples with the given step, in place.
void Smooth161(uint8_t* p, int n, int step) {
  if (n < 2) return;
  // prev keeps the unfiltered left neighbour, whose place in p is already overwritten. At the ends
  // the single neighbour counts twice, so the weights still add up to 8 and a flat line stays as
  // it is.
  int prev = p[0];
  p[0] = (uint8_t)((2 * p[step] + 6 * p[0]) >> 3);
  for (int i = 1; i < n - 1; ++i) {
    const int cur = p[i * step];
    p[i * step] = (uint8_t)((prev + 6 * cur + p[(i + 1) * step]) >> 3);
    prev = cur;
  }
  const int last = p[(n - 1) * step];
  p[(n - 1) * step] = (uint8_t)((2 * prev + 6 * last) >> 3);
}

// (1, 2, 1) / 4 along a line, in place; ends: mean of the end sample and its neighbour.
void Smooth121(uint8_t* p, int n, int step) {
  // Precondition: n is at least 2, since p[step] is read at once.
  int prev = p[0];
  p[0] = (uint8_t)((p[0] + p[step]) >> 1);
  for (int i = 1; i < n - 1; ++i) {
    const int cur = p[i * step];
    p[i * step] = (uint8_t)((prev + 2 * cur + p[(i + 1) * step]) >> 2);
    prev = cur;
  }
  p[(n - 1) * step] = (uint8_t)((prev + p[(n - 1) * step]) >> 1);
}

}  // namespace

// Filled during static initialisation, so a static initialiser in another source file cannot count
// on it being ready.
const std::array<int64_t, 361> gCos = MakeCosTable();

extern "C" {

int64_t FcCosTableEntry(int k) { return (k < 0 || k > 360) ? 0 : gCos[(size_t)k]; }

// Replaces a pixel that is at least 66 brighter than the mean of the ring around it by that mean.
// The central square is left out so that a speckle does not raise its own reference. For k = 3 the
// ring is a 4 x 4 window less a 2 x 2 square, 12 pixels. The work is done in place, so later
// pixels see earlier replacements; pixels whose window would leave the patch are not changed.
void FcDespeckle(uint8_t* patch, int k, int width, int height) {
  const int h = k / 2, r = (k + 1) / 2;
  const int lo = (k + 1) / 4, hi = k / 4;  // the central square left out: -lo..hi
  const int windowCount = (r + h + 1) * (r + h + 1) - (lo + hi + 1) * (lo + hi + 1);
  // k = 0 gives a window of one pixel less that pixel, and the count of 0 would divide by zero
  // below.
  if (windowCount <= 0) return;
  for (int y = r; y <= height - 1 - h; ++y) {
    for (int x = r; x <= width - 1 - h; ++x) {
      int sum = 0;
      for (int dy = -r; dy <= h; ++dy) {
        for (int dx = -r; dx <= h; ++dx) {
          if (dy >= -lo && dy <= hi && dx >= -lo && dx <= hi) continue;
          sum += patch[(y + dy) * width + x + dx];
        }
      }
      const int mean = sum / windowCount;
      uint8_t& p = patch[y * width + x];
      if (p - mean >= 66) p = (uint8_t)mean;
    }
  }
}

// Mean of the window around a pixel without the pixel itself; k = 4 gives h = 2 and count = 24.
// The border where the window does not fit stays 255, which keeps LocateEye from choosing it while
// a darker inner pixel exists.
void FcLocalMean(const uint8_t* source, uint8_t* target, int k, int width, int height) {
  const int h = k / 2;
  std::memset(target, 255, (size_t)width * (size_t)height);
  const int count = (2 * h + 1) * (2 * h + 1) - 1;
  for (int y = h; y < height - h; ++y) {
    for (int x = h; x < width - h; ++x) {
      int sum = 0;
      for (int dy = -h; dy <= h; ++dy) {
        for (int dx = -h; dx <= h; ++dx) {
          if (dy != 0 || dx != 0) sum += source[(y + dy) * width + x + dx];
        }
      }
      target[y * width + x] = (uint8_t)(count > 0 ? sum / count : 0);
    }
  }
}

uint8_t FcOrientationBin(int32_t h, int32_t v) {
  // Without a horizontal part there is no slope, and the sign of v picks an outer bin. Flat pixels
  // land in bin 8, where their magnitude of 0 adds nothing to a stump's sums.
  if (h == 0) return v >= 0 ? 8 : 0;
  // Slope in 1/8192. The limits lie close to the tangents of 10, 30, 50 and 70 degrees, so the
  // bins are about 20 degrees wide. Here (h, v) and (-h, -v) share a bin; h = v = 10 gives t =
  // 8192 and bin 6.
  const int64_t t = (int64_t)v * 8192 / h;
  if (t < -22506) return 0;
  if (t < -9762) return 1;
  if (t < -4729) return 2;
  if (t < -1443) return 3;
  if (t < 1445) return 4;
  if (t < 4731) return 5;
  if (t < 9764) return 6;
  if (t <= 22507) return 7;
  return 8;
}

void FcGradientBins(const uint8_t* image, int side, int16_t* horizontal, int16_t* vertical,
                    uint16_t* magnitude, uint8_t* bin) {
  // Neighbours outside the image read as 0, so border pixels get a gradient against black even in
  // a flat patch.
  auto at = [&](int y, int x) -> int {
    return (x < 0 || y < 0 || x >= side || y >= side) ? 0 : image[y * side + x];
  };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int h = at(y, x + 1) - at(y, x - 1);
      const int v = at(y + 1, x) - at(y - 1, x);
      const int ah = h < 0 ? -h : h, av = v < 0 ? -v : v;
      const int mn = ah < av ? ah : av;
      const int i = y * side + x;
      horizontal[i] = (int16_t)h;
      vertical[i] = (int16_t)v;
      // Length without a square root: the larger component plus half the smaller, rounded down. h
      // = 30, v = -40 gives 70 - 15 = 55, where the exact length is 50.
      magnitude[i] = (uint16_t)(ah + av - ((mn + 1) >> 1));
      bin[i] = FcOrientationBin(h, v);
    }
  }
}

// Angle of (dx, dy) in 0..46079. Turns bring the vector into the first 45 degrees, five
// shift-and-add steps take off known angles, and the small rest is treated as proportional to y /
// x. (10, 0) needs no turn and no step and gives the constant 5.
int32_t FcAngle(int32_t dx, int32_t dy) {
  int64_t x = dx, y = dy;
  if (x == 0 && y == 0) return 0;
  int32_t a = 0;
  if (y < 0) {  // half turn
    x = -x;
    y = -y;
    a += kHalfTurn;
  }
  if (x <= 0) {  // quarter turn: (x, y) -> (y, -x)
    const int64_t t = x;
    x = y;
    y = -t;
    a += kQuarterTurn;
  }
  if (y > x) {  // eighth turn
    const int64_t nx = x + y, ny = y - x;
    x = nx;
    y = ny;
    a += kEighthTurn;
  }
  while (x > 1024 || y > 1024) {
    x >>= 1;
    y >>= 1;
  }
  // Work with five extra bits so that the pseudo-rotations shift exactly.
  x <<= 5;
  y <<= 5;
  // Angles whose tangents are about 1/2, 1/4, 1/8, 1/16 and 1/32; atan(1/2) = 26.565 degrees gives
  // 3400.
  static const int32_t kSteps[5] = {3400, 1797, 912, 456, 229};
  for (int i = 0; i < 5; ++i) {
    const int s = i + 1;
    if (y >= (x >> s)) {
      const int64_t nx = x + (y >> s), ny = y - (x >> s);
      x = nx;
      y = ny;
      a += kSteps[i];
    }
  }
  if (x > 0) a += (int32_t)(5 + 7331 * y / x);
  // Rounding can carry a vector just below the positive x axis past the full turn: (100000, -1)
  // sums to 46083 and comes out as 3.
  a %= kFullTurn;
  if (a < 0) a += kFullTurn;
  return a;
}

// Cosine in 1/1024 for angles of either sign. The angle is folded into the first quarter and the
// table, one entry per 32 units, is interpolated. 120 degrees is 15360: q = 1, r = 11520 - 3840 =
// 7680, entry 240 = 32768, which gives -512.
int32_t FcCosQ10(int32_t angle) {
  int32_t a = angle % kFullTurn;
  if (a < 0) a += kFullTurn;
  const int q = a / kQuarterTurn;
  int32_t r = a % kQuarterTurn;
  if (q == 1 || q == 3) r = kQuarterTurn - r;
  const int idx = r >> 5, frac = r & 31;
  int64_t v = gCos[(size_t)idx];
  if (frac != 0 && idx < 360) v += (gCos[(size_t)idx + 1] - v) * frac / 32;
  // Shifted before the sign is applied, so that opposite cosines keep the same size.
  v >>= 6;
  return (int32_t)((q == 1 || q == 2) ? -v : v);
}

// A face that cannot be refined returns 0 with *located left at 0; the error code stands for lack
// of memory. The face is written only after both eyes are found, so a failure leaves the caller's
// positions intact.
int32_t FcRefineEyes(FbHeap* heap, const GT_IMAGE* grey, FcFaceInput* face, uint32_t* located) {
  *located = 0;
  if (face->eye1X == 0 || face->eye1Y == 0 || face->eye2X == 0 || face->eye2Y == 0) return 0;
  const int level = EyeLevel(face->w);
  // A face width of 100 gives level 3, hence 11 x 11 patches and k = 4.
  const int P = 3 * level + 2, k = level + 1;
  FbHeapBlock raw(heap, (uint32_t)(P * P)), smooth(heap, (uint32_t)(P * P));
  if (!raw || !smooth) return SFB_ERR_NO_MEMORY;
  int64_t ux, uy;
  if (!Direction(face->eye1X, face->eye1Y, face->eye2X, face->eye2Y, &ux, &uy)) return 0;
  int32_t x1, y1, x2, y2;
  // For level eyes the first patch reaches level + 1 pixels outwards and up, and 2 * level inwards
  // and down; the second mirrors it. At level 3, eye 1 at x = 200 gets columns 196 to 206 and eye
  // 2 at x = 250 gets 244 to 254.
  const int64_t l1 = level + 1, l2 = 2 * level;
  if (!LocateEye(grey, face->eye1X - l1 * (ux - uy) / 65536, face->eye1Y - l1 * (ux + uy) / 65536,
                 P, k, false, raw.bytes(), smooth.bytes(), &x1, &y1)) {
    return 0;
  }
  // The second patch is placed along the direction from the eye just found, not from the one
  // handed in.
  if (!Direction(x1, y1, face->eye2X, face->eye2Y, &ux, &uy)) return 0;
  if (!LocateEye(grey, face->eye2X - (l2 * ux - l1 * uy) / 65536,
                 face->eye2Y - (l1 * ux + l2 * uy) / 65536, P, k, true, raw.bytes(),
                 smooth.bytes(), &x2, &y2)) {
    return 0;
  }
  face->eye1X = x1;
  face->eye1Y = y1;
  face->eye2X = x2;
  face->eye2Y = y2;
  *located = 1;
  return 0;
}

int32_t FcNormaliseFace(FbHeap* heap, const GT_IMAGE* grey, const FcFaceInput* face,
                        FcPrepared* out) {
  const int64_t x1 = face->eye1X, y1 = face->eye1Y, x2 = face->eye2X, y2 = face->eye2Y;
  if (x1 == 0 || y1 == 0 || x2 == 0 || y2 == 0) return 0;
  if (x1 == x2 && y1 == y2) return 0;  // refined eyes coincide
  // Image y grows downwards, hence the swapped difference.
  const int32_t theta = FcAngle((int32_t)(x2 - x1), (int32_t)(y1 - y2));
  const int64_t c = FcCosQ10(theta);
  // 34560 is 270 degrees, and cos(theta + 270) = sin(theta). In the image the face's right is then
  // (c, -s) and its down direction (s, c).
  const int64_t s = FcCosQ10(theta + 34560);
  const int64_t D = Abs64((x1 - x2) * c + (y2 - y1) * s);  // 1/1024 pixel
  if (D * 1024 < kEyeSpan) return 0;
  // Level eyes 100 pixels apart give D = 102400 and S = 7040, about 6.9 source pixels per patch
  // pixel.
  const int64_t S = D * 1024 / kEyeSpan;  // patch pixel in 1/1024 source pixel
  const int64_t ac = Abs64(c), as = Abs64(s);
  // Centre, in 1/1024 pixel: half an eye distance below the eye midpoint.
  const int64_t mx = (x1 + x2) * 512, my = (y1 + y2) * 512;
  const int64_t centreX = mx + D * s / 2048, centreY = my + D * c / 2048;
  // Side, rounded up, of the upright box around 34 x 34 patch pixels turned by theta; 234 in the
  // example of S = 7040.
  const int64_t B = ((ac + as) * 34 * S + (1 << 20) - 1) >> 20;
  const int64_t step = (ac > as ? ac : as) * S;  // 1/2^20 source pixel
  // Half the larger sampling step, rounded up, so that neighbouring samples lie at most two
  // reduced pixels apart. A step of 6.875 pixels gives f = 4.
  int64_t f = (step + (1 << 21) - 1) >> 21;
  if (f < 1) f = 1;
  if (f > 1 && step < (f << 20)) --f;
  const int64_t R = B / f + 2;
  const int64_t span = f * R;
  const int64_t left = (centreX >> 10) - span / 2, top = (centreY >> 10) - span / 2;
  // Giving up here leaves normalised untouched, which is why FcPrepareFace clears it beforehand.
  if (left < 0 || top < 0 || left + span >= grey->width || top + span >= grey->height) return 0;
  if (R * R > 0x7fffffff) return 0;
  FbHeapBlock window(heap, (uint32_t)(R * R));
  if (!window) return SFB_ERR_NO_MEMORY;
  uint8_t* w = window.bytes();
  const int r = (int)R;
  ReduceWindow(grey, left, top, (int)f, r, w);
  for (int i = 0; i < r; ++i) Smooth161(w + i * r, r, 1);
  for (int j = 0; j < r; ++j) Smooth161(w + j, r, r);
  // Sampling grid in 1/1024 reduced pixel.
  const int64_t cornerX = left * 1024, cornerY = top * 1024;
  // The first sample lies 1.1 eye distances left of the eye midpoint and 0.6 above it, along the
  // face's own axes. An eye distance is about 14.5 patch pixels, so the midpoint falls near column
  // 16, between rows 8 and 9.
  const int64_t p0x = (mx - (D * 11 / 10 * c + D * 6 / 10 * s) / 1024 - cornerX) / f;
  const int64_t p0y = (my - (D * 6 / 10 * c - D * 11 / 10 * s) / 1024 - cornerY) / f;
  const int64_t colX = c * S / 1024 / f, colY = -s * S / 1024 / f;
  const int64_t rowX = s * S / 1024 / f, rowY = c * S / 1024 / f;
  for (int i = 0; i < FC_PATCH; ++i) {
    for (int j = 0; j < FC_PATCH; ++j) {
      const int64_t px = p0x + j * colX + i * rowX, py = p0y + j * colY + i * rowY;
      const int64_t ix = px >> 10, iy = py >> 10;
      uint8_t v = 0;
      // The limit is R - 2 because the interpolation also reads the next column and row. Samples
      // beyond the window stay 0.
      if (ix >= 0 && iy >= 0 && ix <= R - 2 && iy <= R - 2) {
        const int64_t fx = px & 1023, fy = py & 1023;
        const uint8_t* q = w + iy * R + ix;
        const int64_t p00 = q[0], p01 = q[1], p10 = q[R], p11 = q[R + 1];
        const int64_t topV = p00 * 1024 + (p01 - p00) * fx;
        const int64_t botV = p10 * 1024 + (p11 - p10) * fx;
        // Shifting by 9, adding 1 and shifting by 1 rounds the 1/1024 value to the nearest grey
        // level.
        v = (uint8_t)((((topV + (((botV - topV) * fy) >> 10)) >> 9) + 1) >> 1);
      }
      out->patch[i * FC_PATCH + j] = v;
    }
  }
  out->normalised = 1;
  return 0;
}

// Return code 0 does not promise a patch: normalised must be checked before patch is used.
int32_t FcPrepareFace(FbHeap* heap, const GT_IMAGE* grey, FcFaceInput* face, FcPrepared* out) {
  out->eyesLocated = 0;
  out->normalised = 0;
  int32_t rc = FcRefineEyes(heap, grey, face, &out->eyesLocated);
  if (rc != 0 || !out->eyesLocated) return rc;
  return FcNormaliseFace(heap, grey, face, out);
}

// work needs FC_PATCH * FC_PATCH bytes, although the result fills just the first FC_HALF *
// FC_HALF.
void FcHalfPatch(const uint8_t* patch32, uint8_t* work) {
  std::memcpy(work, patch32, FC_PATCH * FC_PATCH);
  for (int i = 0; i < FC_PATCH; ++i) Smooth121(work + i * FC_PATCH, FC_PATCH, 1);
  for (int j = 0; j < FC_PATCH; ++j) Smooth121(work + j, FC_PATCH, FC_PATCH);
  for (int i = 0; i < FC_HALF; ++i) {
    for (int j = 0; j < FC_HALF; ++j) {
      const uint8_t* p = work + 2 * i * FC_PATCH + 2 * j;
      // Writing into the buffer being read works because target i * 16 + j never lies past its
      // source at 64 * i + 2 * j, so pixels still needed are ahead.
      work[i * FC_HALF + j] = (uint8_t)((p[0] + p[1] + p[FC_PATCH] + p[FC_PATCH + 1]) >> 2);
    }
  }
}

// One rectangle's vote. q is the share, 0..65536, of its gradient magnitude that falls into the
// entry's bin; the weight counts above the threshold, the slope term in either case. Bb = 100 of A
// = 400 gives q = 16384, and slope 3 adds 49152 >> 5 = 1536.
int64_t FcStumpOutput(const FcStump* e, const uint16_t* magnitude, const uint8_t* bin,
                      int side) {
  if (e->height <= 0 || e->width <= 0) return 0;
  const int row0 = e->offset / side, col0 = e->offset % side;
  // Rectangles are clipped to the map.
  const int rows = row0 + e->height > side ? side - row0 : e->height;
  const int cols = col0 + e->width > side ? side - col0 : e->width;
  if (rows <= 0 || cols <= 0) return 0;
  int64_t A = 0, Bb = 0;
  for (int r = 0; r < rows; ++r) {
    const int base = (row0 + r) * side + col0;
    for (int c = 0; c < cols; ++c) {
      A += magnitude[base + c];
      if (bin[base + c] == e->bin) Bb += magnitude[base + c];
    }
  }
  if (A == 0) return 0;
  const int64_t q = Bb * 65536 / A;
  int64_t out = 0;
  if (q > e->threshold) out += e->weight;
  out += ((int64_t)e->slope * q) >> 5;
  return out;
}

int64_t FcModelOutput(const FcStump* entries, uint32_t count, const uint16_t* magnitude,
                      const uint8_t* bin, int side) {
  int64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += FcStumpOutput(entries + i, magnitude, bin, side);
  return sum;
}

const int64_t FcScoreOffset[FC_SCORES] = {-393257, 73327, 305403, -20148, 21037};
// Models 2 and 7, for example, feed score 2. FcScoresFromModels has the same pairing built in as i
// and i + 5, so both must change together.
const int FcModelScore[FC_MODELS] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4};
const uint32_t FcModelCounts[FC_MODELS] = {177, 186, 162, 165, 183, 23, 14, 38, 35, 17};

void FcScoresFromModels(const int64_t m[FC_MODELS], int64_t s[FC_SCORES]) {
  for (int i = 0; i < FC_SCORES; ++i) s[i] = (m[i] + m[i + 5] + FcScoreOffset[i]) >> 1;
}

void FcScoreFace(const FcPrepared* face, FcMaps* maps, uint8_t* work, int64_t s[FC_SCORES]) {
  int64_t m[FC_MODELS];
  FcGradientBins(face->patch, FC_PATCH, maps->horizontal, maps->vertical, maps->magnitude,
                 maps->bin);
  for (int i = 0; i < 5; ++i) {
    m[i] = FcModelOutput(FcModels[i].entries, FcModels[i].count, maps->magnitude, maps->bin,
                         FC_PATCH);
  }
  FcHalfPatch(face->patch, work);
  FcGradientBins(work, FC_HALF, maps->horizontal, maps->vertical, maps->magnitude, maps->bin);
  // The stump offsets of these models are split into row and column by FC_HALF; another side would
  // move their rectangles.
  for (int i = 5; i < FC_MODELS; ++i) {
    m[i] = FcModelOutput(FcModels[i].entries, FcModels[i].count, maps->magnitude, maps->bin,
                         FC_HALF);
  }
  FcScoresFromModels(m, s);
}

// Confidence (x >> 16, clamped to 0..100) of a non-negative margin, in 128-bit
// arithmetic so that no score difference can overflow.
static uint32_t Confidence(__int128 margin, uint32_t tracking) {
  // A margin of 65536 is worth 100. 32768 gives 50, and with tracking 409600 >> 16 = 6.
  __int128 x = margin * 100;
  if (tracking) x /= 8;
  x >>= 16;
  if (x < 0) return 0;
  if (x > 100) return 100;
  return (uint32_t)x;
}

// Ties go to the first score, then to the second. The third wins only when it is above zero and
// the first below: a = 5, b = 1, c = 9 gives no class. r is the runner-up, and the age confidence
// grows with its distance from the winner.
void FcDecide(const int64_t v[FC_SCORES], uint32_t tracking, FcFaceState* slot) {
  const int64_t a = v[0], b = v[1], c = v[2];
  int64_t m = a;
  if (b > m) m = b;
  if (c > m) m = c;
  int64_t r;
  uint32_t age;
  if (a == m) {
    age = 4;
    r = b > c ? b : c;
  } else if (b == m) {
    age = 2;
    r = a > c ? a : c;
  } else if (a < 0 && c > 0) {
    age = 1;
    r = a > b ? a : b;
  } else {
    slot->ageClass = slot->ageConfidence = slot->genderClass = slot->genderConfidence = 0;
    return;
  }
  slot->ageClass = age;
  if (r != 0) slot->ageConfidence = Confidence((__int128)m - r, tracking);
  if (age == 1) {
    slot->genderClass = slot->genderConfidence = 0;
    return;
  }
  // Class 4 takes its gender from score 3, class 2 from score 4.
  const int64_t g = age == 4 ? v[3] : v[4];
  slot->genderClass = g > 0 ? 16 : 8;
  // Widened before the negation, as the smallest 64-bit value has no 64-bit negative.
  slot->genderConfidence = Confidence(g < 0 ? -(__int128)g : (__int128)g, tracking);
}

// Mean of one score without one smallest and one largest entry. The shift divides by eight, so it
// is a mean only while FC_HISTORY is 10. Every slot is read, so the history must be filled.
int64_t FcTrimmedMean(const int64_t history[FC_HISTORY][FC_SCORES], int score) {
  int lo = 0, hi = 0;
  for (int i = 1; i < FC_HISTORY; ++i) {
    if (history[i][score] < history[lo][score]) lo = i;
    if (history[i][score] > history[hi][score]) hi = i;
  }
  if (hi == lo) hi = lo == 0 ? 1 : 0;  // all equal: leave out two different entries
  int64_t sum = 0;
  for (int i = 0; i < FC_HISTORY; ++i) {
    if (i != lo && i != hi) sum += history[i][score];
  }
  return sum >> 3;
}

}  // extern "C"
