#include "facelib/retouch/FbEigen.h"

#include <algorithm>

namespace {

using i128 = __int128;

// Products, quotients and roots are formed in 128 bits and brought back to 64 bits,
// so that large covariances (up to about 2^40 in the fixed point) neither wrap nor
// change the result of the smaller ones.
struct Fixed {
  int32_t f;
  int64_t mul(int64_t x, int64_t y) const { return (int64_t)(((i128)x * y) >> f); }
  int64_t div(int64_t x, int64_t y) const { return (int64_t)(((i128)x << f) / y); }
  int64_t one() const { return (int64_t)1 << f; }
};

int64_t Abs(int64_t x) { return x < 0 ? -x : x; }

// floor(sqrt(x)) of a non-negative 128-bit value, digit by digit.
uint64_t IntSqrt128(unsigned __int128 x) {
  unsigned __int128 root = 0;
  unsigned __int128 bit = (unsigned __int128)1 << 126;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return (uint64_t)root;
}

// Cosine and sine of the plane rotation that takes (p, e) to (r, 0). They are the
// quotients p / r and e / r, except that when p and e are within a few units of the
// fixed point (where r = floor(sqrt) is too coarse for c^2 + s^2 = 1) each is taken as
// the root of its share of p^2 + e^2, which keeps the rotation orthonormal to the
// precision of the fixed point at any magnitude.
void RotationOf(int64_t p, int64_t e, int64_t r, int32_t f, int64_t* c, int64_t* s) {
  const i128 pp = (i128)p * p, ee = (i128)e * e, sum = pp + ee;
  const i128 limit = (i128)1 << (125 - 2 * f);
  if (sum == 0 || pp >= limit || ee >= limit || r >= ((int64_t)1 << 20)) {
    *c = (int64_t)(((i128)p << f) / r);
    *s = (int64_t)(((i128)e << f) / r);
    return;
  }
  const int64_t cm = (int64_t)IntSqrt128((unsigned __int128)((pp << (2 * f)) / sum));
  const int64_t sm = (int64_t)IntSqrt128((unsigned __int128)((ee << (2 * f)) / sum));
  *c = p < 0 ? -cm : cm;
  *s = e < 0 ? -sm : sm;
}

}  // namespace

int64_t FbHypot(int64_t a, int64_t b, int32_t f) {
  (void)f;  // a^2 + b^2 carries 2f fraction bits; its root carries f again
  // The square sum is formed exactly in 128 bits: no remainder below one unit is
  // dropped, so arguments smaller than 1.0 keep their true length (a rotation built
  // from them stays a rotation).
  const unsigned __int128 s = (unsigned __int128)((i128)a * a) + (unsigned __int128)((i128)b * b);
  const uint64_t r = IntSqrt128(s);
  if (r != 0) return (int64_t)std::min<uint64_t>(r, INT64_MAX);
  return 1;  // both 0: later divisions by the result stay defined
}

int32_t FbEigenSym3(const int64_t a[9], int64_t v[9], int64_t d[3], int32_t fractionBits) {
  return FbEigenSym3Capped(a, v, d, fractionBits, kFbEigenMaxSweeps);
}

int32_t FbEigenSym3Capped(const int64_t a[9], int64_t v[9], int64_t d[3], int32_t fractionBits,
                          int32_t maxSweeps) {
  constexpr int n = 3;
  const Fixed fx{fractionBits};
  int64_t V[3][3];
  int64_t e[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) V[i][j] = a[i * n + j];

  // Householder reduction to tridiagonal form.
  for (int j = 0; j < n; ++j) d[j] = V[n - 1][j];
  for (int i = n - 1; i > 0; --i) {
    int64_t scale = 0, h = 0;
    for (int k = 0; k < i; ++k) scale += Abs(d[k]);
    if (scale == 0) {
      e[i] = d[i - 1];
      for (int j = 0; j < i; ++j) {
        d[j] = V[i - 1][j];
        V[i][j] = 0;
        V[j][i] = 0;
      }
    } else {
      for (int k = 0; k < i; ++k) {
        d[k] = fx.div(d[k], scale);
        h += fx.mul(d[k], d[k]);
      }
      int64_t f = d[i - 1];
      int64_t g = (int64_t)IntSqrt128((unsigned __int128)((i128)h << fractionBits));
      if (f > 0) g = -g;
      e[i] = fx.mul(scale, g);
      h -= fx.mul(f, g);
      d[i - 1] = f - g;
      for (int j = 0; j < i; ++j) e[j] = 0;
      for (int j = 0; j < i; ++j) {
        f = d[j];
        V[j][i] = f;
        g = e[j] + fx.mul(V[j][j], f);
        for (int k = j + 1; k <= i - 1; ++k) {
          g += fx.mul(V[k][j], d[k]);
          e[k] += fx.mul(V[k][j], f);
        }
        e[j] = g;
      }
      f = 0;
      // h > 0 here: it is the squared norm of the scaled row plus |f| * sqrt of it.
      if (h == 0) h = 1;
      for (int j = 0; j < i; ++j) {
        e[j] = fx.div(e[j], h);
        f += fx.mul(e[j], d[j]);
      }
      const int64_t hh = fx.div(f, h + h);
      for (int j = 0; j < i; ++j) e[j] -= fx.mul(hh, d[j]);
      for (int j = 0; j < i; ++j) {
        f = d[j];
        g = e[j];
        for (int k = j; k <= i - 1; ++k) V[k][j] -= fx.mul(f, e[k]) + fx.mul(g, d[k]);
        d[j] = V[i - 1][j];
        V[i][j] = 0;
      }
    }
    d[i] = h;
  }
  // Accumulate the transformations.
  for (int i = 0; i < n - 1; ++i) {
    V[n - 1][i] = V[i][i];
    V[i][i] = fx.one();
    const int64_t h = d[i + 1];
    if (h != 0) {
      for (int k = 0; k <= i; ++k) d[k] = fx.div(V[k][i + 1], h);
      for (int j = 0; j <= i; ++j) {
        int64_t g = 0;
        for (int k = 0; k <= i; ++k) g += fx.mul(V[k][i + 1], V[k][j]);
        for (int k = 0; k <= i; ++k) V[k][j] -= fx.mul(g, d[k]);
      }
    }
    for (int k = 0; k <= i; ++k) V[k][i + 1] = 0;
  }
  for (int j = 0; j < n; ++j) {
    d[j] = V[n - 1][j];
    V[n - 1][j] = 0;
  }
  V[n - 1][n - 1] = fx.one();
  e[0] = 0;

  // QL iterations with implicit shifts.
  for (int i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = 0;
  int64_t f = 0, tst1 = 0;
  int32_t converged = 0;
  for (int l = 0; l < n; ++l) {
    tst1 = std::max(tst1, Abs(d[l]) + Abs(e[l]));
    const int64_t bound = tst1 >> fractionBits;
    int m = l;
    while (m < n - 1 && Abs(e[m]) > bound) ++m;
    bool met = true;
    if (m > l) {
      int sweeps = 0;
      do {
        if (sweeps++ >= maxSweeps) {
          met = false;
          break;
        }
        int64_t g = d[l];
        int64_t p = fx.div(d[l + 1] - g, 2 * e[l]);
        int64_t r = FbHypot(p, fx.one(), fractionBits);
        if (p < 0) r = -r;
        d[l] = fx.div(e[l], p + r);
        d[l + 1] = fx.mul(e[l], p + r);
        const int64_t dl1 = d[l + 1];
        int64_t h = g - d[l];
        for (int i = l + 2; i < n; ++i) d[i] -= h;
        f += h;
        p = d[m];
        int64_t c = fx.one(), c2 = c, c3 = c;
        const int64_t el1 = e[l + 1];
        int64_t s = 0, s2 = 0;
        for (int i = m - 1; i >= l; --i) {
          c3 = c2;
          c2 = c;
          s2 = s;
          g = fx.mul(c, e[i]);
          h = fx.mul(c, p);
          r = FbHypot(p, e[i], fractionBits);
          e[i + 1] = fx.mul(s, r);
          RotationOf(p, e[i], r, fractionBits, &c, &s);
          p = fx.mul(c, d[i]) - fx.mul(s, g);
          d[i + 1] = h + fx.mul(s, fx.mul(c, g) + fx.mul(s, d[i]));
          for (int k = 0; k < n; ++k) {
            h = V[k][i + 1];
            V[k][i + 1] = fx.mul(s, V[k][i]) + fx.mul(c, h);
            V[k][i] = fx.mul(c, V[k][i]) - fx.mul(s, h);
          }
        }
        // p = -s * s2 * c3 * el1 * e[l] / dl1, one shift after each product.
        const int64_t q = fx.mul(fx.mul(fx.mul(fx.mul(el1, e[l]), c3), s2), s);
        p = dl1 != 0 ? -fx.div(q, dl1) : 0;
        e[l] = fx.mul(s, p);
        d[l] = fx.mul(c, p);
      } while (Abs(e[l]) > bound);
    }
    if (met) ++converged;
    d[l] += f;
    e[l] = 0;
  }

  // Smallest first (the first of equal values), then order the other two.
  auto swapColumns = [&](int x, int y) {
    std::swap(d[x], d[y]);
    for (int k = 0; k < n; ++k) std::swap(V[k][x], V[k][y]);
  };
  int smallest = 0;
  for (int i = 1; i < n; ++i)
    if (d[i] < d[smallest]) smallest = i;
  if (smallest != 0) swapColumns(0, smallest);
  if (d[2] < d[1]) swapColumns(1, 2);

  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) v[i * n + j] = V[i][j];
  return converged;
}
