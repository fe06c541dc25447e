// Patch features of the landmark detector: 3 x 3 cells x 8 orientation bins of
// gradient magnitude on a 12 x 12 patch, and the point moves built on them
// (template search, feature regression, rectangle classifiers).
#include "facelib/landmarks/FfdDetector.h"

#include <cstdlib>
#include <cstring>

namespace {

// Designed table. A gradient code (5 bits: bit 0 ratio of the larger to the smaller
// component above 4, bit 1 above 2, bit 2 horizontal component the larger, bit 3
// vertical component positive, bit 4 horizontal component positive) stands for a
// direction; its mask has the bit of that direction's 22.5-degree sector (0..15,
// counted from +x towards +y).
constexpr uint32_t CodeMask(int code) {
  const int off = (code & 1) && (code & 2) ? 7 : (code & 2) ? 20 : 36;  // degrees off the axis
  const int a = (code & 4) ? off : 90 - off;                            // degrees from x
  const bool px = (code & 16) != 0, py = (code & 8) != 0;
  const int full = px ? (py ? a : 360 - a) : (py ? 180 - a : 180 + a);
  return 1u << ((full * 2 / 45) & 15);
}
constexpr auto MakeCodes() {
  struct T {
    uint32_t v[32];
  } t{};
  for (int c = 0; c < 32; ++c) t.v[c] = CodeMask(c);
  return t;
}
constexpr auto kCodes = MakeCodes();
}  // namespace

const uint32_t FfdOrientationCodes[32] = {
    kCodes.v[0],  kCodes.v[1],  kCodes.v[2],  kCodes.v[3],  kCodes.v[4],  kCodes.v[5],
    kCodes.v[6],  kCodes.v[7],  kCodes.v[8],  kCodes.v[9],  kCodes.v[10], kCodes.v[11],
    kCodes.v[12], kCodes.v[13], kCodes.v[14], kCodes.v[15], kCodes.v[16], kCodes.v[17],
    kCodes.v[18], kCodes.v[19], kCodes.v[20], kCodes.v[21], kCodes.v[22], kCodes.v[23],
    kCodes.v[24], kCodes.v[25], kCodes.v[26], kCodes.v[27], kCodes.v[28], kCodes.v[29],
    kCodes.v[30], kCodes.v[31]};

// Designed tables. Table 0: signed orientation, eight 45-degree bins of two
// sectors, centred on +x, +x+y, ... (a horizontal gradient falls in bin 0 whatever
// the sign of a vanishing vertical part). Table 1: orientation modulo 180 degrees, eight 22.5-degree bins (a sector
// and its opposite).
namespace {
constexpr uint32_t kBinMasks[2][8] = {
    {0x8001, 0x0006, 0x0018, 0x0060, 0x0180, 0x0600, 0x1800, 0x6000},
    {0x0101, 0x0202, 0x0404, 0x0808, 0x1010, 0x2020, 0x4040, 0x8080}};

// Every gradient code stands for one sector and each table gives every sector
// exactly one bin, so a pixel's magnitude goes to a single bin: its index per code.
constexpr auto MakeBinIndex() {
  struct T {
    uint8_t bin[2][32];
    bool single;
  } t{};
  t.single = true;
  for (int tb = 0; tb < 2; ++tb)
    for (int c = 0; c < 32; ++c) {
      int n = 0;
      for (int b = 0; b < 8; ++b)
        if (kBinMasks[tb][b] & kCodes.v[c]) {
          t.bin[tb][c] = uint8_t(b);
          ++n;
        }
      t.single = t.single && n == 1;
    }
  return t;
}
constexpr auto kBinIndex = MakeBinIndex();
static_assert(kBinIndex.single, "every gradient code falls in exactly one bin of each table");
}  // namespace

const uint32_t FfdOrientationBins[2][8] = {
    {kBinMasks[0][0], kBinMasks[0][1], kBinMasks[0][2], kBinMasks[0][3], kBinMasks[0][4],
     kBinMasks[0][5], kBinMasks[0][6], kBinMasks[0][7]},
    {kBinMasks[1][0], kBinMasks[1][1], kBinMasks[1][2], kBinMasks[1][3], kBinMasks[1][4],
     kBinMasks[1][5], kBinMasks[1][6], kBinMasks[1][7]}};

namespace {
// Top-left pixel of the 12 x 12 patch of a point. Points may have been moved near
// or past the frame edge by a search or a regression: the patch is kept inside
// the frame.
void PatchOrigin(int32_t x, int32_t y, int32_t N, int32_t* x0, int32_t* y0) {
  int32_t px = (x >> 10) - 5, py = (y >> 10) - 5;
  if (px < 0) px = 0;
  if (py < 0) py = 0;
  if (px > N - 12) px = N - 12;
  if (py > N - 12) py = N - 12;
  *x0 = px;
  *y0 = py;
}

// The 3 x 3 cells x 8 bins of the patch whose top-left pixel is (x0, y0) of the
// gradient maps (row stride N), normalised to sum to about 65536.
void CellFeatures(const uint16_t* mag, const uint8_t* code, int32_t N, int32_t x0, int32_t y0,
                  int32_t table, uint16_t* out) {
  const uint8_t* bin = kBinIndex.bin[table ? 1 : 0];
  uint32_t v[72] = {};
  uint32_t T = 0;
  for (int ci = 0; ci < 3; ++ci) {
    for (int r = 1 + 3 * ci; r < 5 + 3 * ci; ++r) {
      const size_t at = size_t(y0 + r) * N + size_t(x0);
      const uint16_t* m = mag + at;
      const uint8_t* k = code + at;
      for (int cj = 0; cj < 3; ++cj) {
        uint32_t* cell = v + (ci * 3 + cj) * 8;
        for (int c = 1 + 3 * cj; c < 5 + 3 * cj; ++c) {
          cell[bin[k[c]]] += m[c];
          T += m[c];
        }
      }
    }
  }
  // (v << 16) / T for every value, by the rounded-up reciprocal M = 2^64 / T:
  // with v <= T < 2^16 the high word of (v << 16) * M is the exact quotient (the
  // excess stays under 2^-32 < 1 / T); T = 1 has no 64-bit reciprocal.
  if (T <= 1) {
    for (int i = 0; i < 72; ++i) out[i] = uint16_t(v[i] << 16 > 65535 ? 65535 : v[i] << 16);
    return;
  }
  const uint64_t M = ~uint64_t(0) / T + 1;
  for (int i = 0; i < 72; ++i) {
    const uint64_t q = uint64_t((static_cast<unsigned __int128>(uint64_t(v[i]) << 16) * M) >> 64);
    out[i] = uint16_t(q > 65535 ? 65535 : q);
  }
}
}  // namespace

void FfdReadPatch(int32_t x, int32_t y, const uint8_t* frame, uint8_t* out, int32_t N) {
  int32_t x0, y0;
  PatchOrigin(x, y, N, &x0, &y0);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c) out[r * 12 + c] = frame[(y0 + r) * N + x0 + c];
}

void FfdFrameGradients(const uint8_t* p, int32_t N, uint16_t* mag, uint8_t* code) {
  std::memset(mag, 0, sizeof(uint16_t) * size_t(N));
  std::memset(code, 0, size_t(N));
  for (int32_t y = 1; y + 1 < N; ++y) {
    const uint8_t* row = p + size_t(y) * N;
    uint16_t* m = mag + size_t(y) * N;
    uint8_t* k = code + size_t(y) * N;
    m[0] = m[N - 1] = 0;
    k[0] = k[N - 1] = 0;
    for (int32_t x = 1; x + 1 < N; ++x) {
      const int right = row[x + 1], left = row[x - 1];
      const int up = row[x - N], down = row[x + N];
      const int ax = std::abs(right - left), ay = std::abs(up - down);
      const int mn = ax < ay ? ax : ay;
      m[x] = uint16_t(ax + ay - (mn >> 1));
      // branch-free, so that the loop runs on vectors
      k[x] = uint8_t(((ax > 4 * ay) | (4 * ax < ay)) | ((ax > 2 * ay) | (2 * ax < ay)) << 1 |
                     (ay < ax) << 2 | (down < up) << 3 | (left < right) << 4);
    }
  }
  if (N > 1) {
    std::memset(mag + size_t(N - 1) * N, 0, sizeof(uint16_t) * size_t(N));
    std::memset(code + size_t(N - 1) * N, 0, size_t(N));
  }
}

void FfdPatchFeatures(int32_t table, const uint8_t* p, uint16_t* out) {
  uint16_t mag[144];
  uint8_t code[144];
  FfdFrameGradients(p, 12, mag, code);
  CellFeatures(mag, code, 12, 0, 0, table, out);
}

void FfdPointFeatures(const uint8_t* frame, int32_t N, const FfdPoint& p, int32_t orientation,
                      uint16_t* out) {
  uint8_t patch[144];
  FfdReadPatch(p.x, p.y, frame, patch, N);
  FfdPatchFeatures(orientation, patch, out);
}

void FfdPointFeatures(const FfdGradients& g, const FfdPoint& p, int32_t orientation,
                      uint16_t* out) {
  int32_t x0, y0;
  PatchOrigin(p.x, p.y, g.N, &x0, &y0);
  CellFeatures(g.magnitude, g.code, g.N, x0, y0, orientation, out);
}

namespace {
// The template search over a grid of candidate positions, each scored by the
// features that `features` gives for it.
template <class Features>
void Search(Features&& features, FfdPoint* p, const int32_t* tmpl, int32_t N,
            const int32_t range[2]) {
  const int32_t rx = range[0], ry = range[1];
  const int32_t xstep = (N == 96 || N == 192) ? 2048 : 1024;
  const int32_t cols = 2 * rx / 1024 + 1, rows = 2 * ry / 1024 + 1;
  if (cols < 3 || rows < 3 || cols > 64 || rows > 64) return;
  int32_t grid[64 * 64];
  std::memset(grid, 0, sizeof(int32_t) * size_t(rows * cols));  // the cells read below
  uint16_t f[72];
  for (int32_t dy = -ry; dy <= ry; dy += 1024) {
    for (int32_t dx = -rx; dx <= rx; dx += xstep) {
      features(FfdPoint{p->x + dx, p->y + dy}, f);
      int32_t s = 0;
      for (int i = 0; i < 72; ++i) s += int32_t(uint32_t(f[i]) * uint32_t(tmpl[i])) >> 10;
      grid[((dy + ry) / 1024) * cols + (dx + rx) / 1024] = s;
    }
  }
  const int32_t cstep = xstep / 1024;
  int64_t best = INT64_MAX;
  int32_t bc = 0, br = 0;
  for (int32_t c = 0; c + 2 < cols; c += cstep) {
    for (int32_t r = 0; r + 2 < rows; ++r) {
      int64_t sum = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sum += grid[(r + i) * cols + c + j];
      if (sum < best) {
        best = sum;
        bc = c;
        br = r;
      }
    }
  }
  int32_t bestScore = 1000000, cc = -1, cr = -1;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      const int32_t s = grid[(br + i) * cols + bc + j];
      if (s >= 1 && s <= 999999 && s < bestScore) {
        bestScore = s;
        cc = bc + j;
        cr = br + i;
      }
    }
  }
  if (cc < 0) return;
  p->x += cc * 1024 - rx;
  p->y += cr * 1024 - ry;
}
}  // namespace

void FfdSearchPoint(const uint8_t* frame, FfdPoint* p, const int32_t* tmpl, int32_t N,
                    const int32_t range[2], int32_t orientation) {
  Search([&](const FfdPoint& q, uint16_t* f) { FfdPointFeatures(frame, N, q, orientation, f); },
         p, tmpl, N, range);
}

void FfdSearchPoint(const FfdGradients& g, FfdPoint* p, const int32_t* tmpl,
                    const int32_t range[2], int32_t orientation) {
  Search([&](const FfdPoint& q, uint16_t* f) { FfdPointFeatures(g, q, orientation, f); }, p,
         tmpl, g.N, range);
}

void FfdRegressPoint(const uint16_t* f, const int32_t* w, int32_t clamp, FfdPoint* p) {
  int32_t dx = 0, dy = 0;
  for (int i = 0; i < 72; ++i) {
    dx += int32_t((int64_t(f[i]) * w[i]) >> 10);
    dy += int32_t((int64_t(f[i]) * w[72 + i]) >> 10);
  }
  dx = dx > clamp ? clamp : dx < -clamp ? -clamp : dx;
  dy = dy > clamp ? clamp : dy < -clamp ? -clamp : dy;
  p->x -= dx;
  p->y -= dy;
}

void FfdIntegralImage(const uint8_t* frame, int32_t N, uint32_t* I) {
  for (int32_t y = 0; y < N; ++y) {
    uint32_t row = 0;
    for (int32_t x = 0; x < N; ++x) {
      row += frame[y * N + x];
      I[y * N + x] = row + (y ? I[(y - 1) * N + x] : 0);
    }
  }
}

namespace {
// Sum of [x0, x1) x [y0, y1) from an inclusive integral image.
int64_t Box(const uint32_t* I, int32_t N, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto at = [&](int32_t x, int32_t y) -> int64_t {
    return (x < 0 || y < 0) ? 0 : int64_t(I[y * N + x]);
  };
  return at(x1 - 1, y1 - 1) - at(x0 - 1, y1 - 1) - at(x1 - 1, y0 - 1) + at(x0 - 1, y0 - 1);
}
// The same for a rectangle that starts at least one pixel inside the frame.
inline int64_t InnerBox(const uint32_t* I, int32_t N, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1) {
  const uint32_t* top = I + (y0 - 1) * N;
  const uint32_t* bot = I + (y1 - 1) * N;
  return int64_t(bot[x1 - 1]) - bot[x0 - 1] - top[x1 - 1] + top[x0 - 1];
}

template <class BoxSum>
inline int64_t Contrast(BoxSum&& box, const FfdStump& s, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, int64_t S) {
  const int32_t hw = (s.width + 1) >> 1, hh = (s.height + 1) >> 1;
  switch (s.type) {
    case 1: return box(x1 - hw, y0, x1, y1) - box(x0, y0, x0 + hw, y1);
    case 2: return box(x0, y1 - hh, x1, y1) - box(x0, y0, x1, y0 + hh);
    case 3: {
      const int32_t mx = x0 + hw, my = y0 + hh;
      return box(mx, y0, x1, my) + box(x0, my, mx, y1) - box(x0, y0, mx, my) -
             box(mx, my, x1, y1);
    }
    default: return S - 2 * box(x0 + s.width / 3, y0, x0 + 2 * s.width / 3, y1);
  }
}

inline bool RectContrast(const uint32_t* I, int32_t x, int32_t y, const FfdStump& s, int32_t N,
                         int64_t* contrast, int64_t* sum) {
  if (s.type < 1 || s.type > 4 || s.width == 0 || s.height == 0) return false;
  const int32_t x0 = x + s.x, y0 = y + s.y, x1 = x0 + s.width, y1 = y0 + s.height;
  if (x0 < 0 || y0 < 0 || x1 + 1 > N || y1 + 1 > N) return false;
  int64_t S, F;
  if (x0 > 0 && y0 > 0) {
    // every part of the rectangle starts inside the frame: no edge cases
    auto box = [&](int32_t a, int32_t b, int32_t c, int32_t d) { return InnerBox(I, N, a, b, c, d); };
    S = box(x0, y0, x1, y1);
    if (S == 0) return false;
    F = Contrast(box, s, x0, y0, x1, y1, S);
  } else {
    auto box = [&](int32_t a, int32_t b, int32_t c, int32_t d) { return Box(I, N, a, b, c, d); };
    S = box(x0, y0, x1, y1);
    if (S == 0) return false;
    F = Contrast(box, s, x0, y0, x1, y1, S);
  }
  *contrast = F;
  *sum = S;
  return true;
}
}  // namespace

bool FfdRectContrast(const uint32_t* I, int32_t x, int32_t y, const FfdStump& s, int32_t N,
                     int64_t* contrast, int64_t* sum) {
  return RectContrast(I, x, y, s, N, contrast, sum);
}

int32_t FfdRectScore(const uint32_t* I, int32_t x, int32_t y, const FfdKeyClassifier* c,
                     int32_t N) {
  int32_t score = c->bias;
  for (const FfdStump& s : c->stumps) {
    int64_t F, S;
    if (!RectContrast(I, x, y, s, N, &F, &S)) continue;
    const int32_t t = s.threshold >= 0 ? s.threshold + 1 : s.threshold - 2;
    if (int32_t(uint32_t(F) * 32768u) >= int32_t(uint32_t(S) * uint32_t(t))) score += s.vote;
  }
  return score;
}

void FfdRefinePoint(const uint32_t* I, FfdPoint* p, int32_t ox, int32_t oy,
                    const FfdKeyClassifier* c, int32_t N) {
  int32_t xe = c->window[0], ye = c->window[1], xs = c->window[2], ys = c->window[3];
  const int32_t cap = N >= 192 ? 9 : 6;
  if (xs > cap) xs = cap;
  if (ys > cap) ys = cap;
  if (xs <= 0 || ys <= 0) return;
  int32_t sc[9][9];
  bool in[9][9] = {};
  int32_t best = -1000000, worst = 1000000, bc = -1, br = -1;
  for (int32_t r = 0; r < ys; ++r) {
    for (int32_t col = 0; col < xs; ++col) {
      const int32_t px = ox + col, py = oy + r;
      if (px < 0 || py < 0 || px >= N || py >= N) continue;
      sc[r][col] = FfdRectScore(I, px, py, c, N);
      in[r][col] = true;
      if (sc[r][col] >= best) {
        best = sc[r][col];
        bc = col;
        br = r;
      }
      if (sc[r][col] < worst) worst = sc[r][col];
    }
  }
  if (bc < 0) return;
  const int32_t span = xs >= 6 ? 2 : 1;
  int64_t sw = 0, swc = 0, swr = 0;
  for (int32_t r = br - 1; r <= br + 1; ++r) {
    for (int32_t col = bc - span; col <= bc + span; ++col) {
      if (r < 0 || col < 0 || r >= ys || col >= xs || !in[r][col]) continue;
      const int64_t w = int64_t(sc[r][col]) - worst;
      sw += w;
      swc += w * (col + 4);
      swr += w * (r + 4);
    }
  }
  if (sw == 0) return;
  const int64_t dx = ((32 * swc) / sw) * 32 - 3072 - int64_t(xe) * 1024;
  const int64_t dy = ((32 * swr) / sw) * 32 - 3072 - int64_t(ye) * 1024;
  if (dx != 0) p->x = int32_t(((int64_t(p->x) + 512) >> 10) * 1024 + dx);
  if (dy != 0) p->y = int32_t(((int64_t(p->y) + 512) >> 10) * 1024 + dy);
}
