// The symmetric 3 x 3 eigen decomposition in fixed point and its hypot.
#include "facelib/retouch/FbEigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr int F = 16;
constexpr int64_t One = int64_t{1} << F;

struct Result {
  int64_t v[9], d[3];
  int32_t converged;
};

Result Solve(const int64_t a[9], int32_t sweeps = kFbEigenMaxSweeps, int f = F) {
  Result r{};
  r.converged = FbEigenSym3Capped(a, r.v, r.d, f, sweeps);
  return r;
}

// V^T V against the identity and V diag(d) V^T against A (double precision; the
// second relative to the larger of 1.0 and the largest entry of A, since rounding in
// the fixed point is absolute).
void Check(const int64_t a[9], const Result& r, double tolOrtho, double tolRecon, int f = F) {
  const double one = std::ldexp(1.0, f);
  double scale = one;
  for (int i = 0; i < 9; ++i) scale = std::max(scale, std::fabs((double)a[i]));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0, rec = 0;
      for (int k = 0; k < 3; ++k) {
        dot += (double)r.v[k * 3 + i] * r.v[k * 3 + j];
        rec += (double)r.v[i * 3 + k] * r.v[j * 3 + k] * r.d[k];
      }
      EXPECT_NEAR(dot / (one * one), i == j ? 1.0 : 0.0, tolOrtho) << i << "," << j;
      EXPECT_NEAR(rec / (one * one), (double)a[i * 3 + j], tolRecon * scale) << i << "," << j;
    }
  EXPECT_LE(r.d[0], r.d[1]);
  EXPECT_LE(r.d[1], r.d[2]);
}

TEST(FbEigenSym3, DiagonalSortedWithUnitColumns) {
  const int64_t a[9] = {5 * One, 0, 0, 0, 1 * One, 0, 0, 0, 3 * One};
  const Result r = Solve(a);
  EXPECT_EQ(r.converged, 3);
  EXPECT_EQ(r.d[0], 1 * One);
  EXPECT_EQ(r.d[1], 3 * One);
  EXPECT_EQ(r.d[2], 5 * One);
  // Column k holds the unit vector of the axis whose value went to place k.
  const int axisOf[3] = {1, 2, 0};
  for (int k = 0; k < 3; ++k)
    for (int row = 0; row < 3; ++row)
      EXPECT_EQ(std::llabs(r.v[row * 3 + k]), row == axisOf[k] ? One : 0) << row << "," << k;
}

TEST(FbEigenSym3, ZeroMatrixGivesIdentity) {
  const int64_t a[9] = {};
  const Result r = Solve(a);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.d[i], 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r.v[i], (i % 4 == 0) ? One : 0) << i;
}

TEST(FbEigenSym3, EqualEigenvaluesKeepTheirOrder) {
  // Axes 1 and 2 share the value 1: the first of them stays in the lower place.
  const int64_t a[9] = {3 * One, 0, 0, 0, One, 0, 0, 0, One};
  const Result r = Solve(a);
  EXPECT_EQ(r.d[0], One);
  EXPECT_EQ(r.d[1], One);
  EXPECT_EQ(r.d[2], 3 * One);
  EXPECT_EQ(std::llabs(r.v[1 * 3 + 0]), One);
  EXPECT_EQ(std::llabs(r.v[2 * 3 + 1]), One);
  EXPECT_EQ(std::llabs(r.v[0 * 3 + 2]), One);
}

TEST(FbEigenSym3, KnownEigenpairs) {
  // [[2,1,0],[1,2,0],[0,0,5]]: eigenvalues 1, 3, 5; [[4,1,1],[1,4,1],[1,1,4]]: 3, 3, 6.
  struct Case {
    int64_t a[9];
    double d[3];
  } cases[] = {
      {{2 * One, One, 0, One, 2 * One, 0, 0, 0, 5 * One}, {1, 3, 5}},
      {{4 * One, One, One, One, 4 * One, One, One, One, 4 * One}, {3, 3, 6}},
      {{One, 2 * One, 3 * One, 2 * One, 4 * One, 5 * One, 3 * One, 5 * One, 6 * One},
       {-0.5157294715892564, 0.1709151888271795, 11.344814282762078}},
  };
  for (const Case& c : cases) {
    const Result r = Solve(c.a);
    EXPECT_EQ(r.converged, 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((double)r.d[k] / One, c.d[k], 1e-3) << k;
    Check(c.a, r, 1e-3, 2e-3);
  }
}

TEST(FbEigenSym3, CovariancesOfSkinScale) {
  // Colour covariances as the skin effects hand them over: x 128, shifted left by 9.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(0, 255);
  for (int trial = 0; trial < 200; ++trial) {
    double m[3] = {}, c[9] = {};
    const int n = 64;
    int px[n][3];
    const int base[3] = {sample(rng), sample(rng), sample(rng)};
    const int spread = 2 + trial % 60;
    for (auto& p : px)
      for (int k = 0; k < 3; ++k)
        p[k] = std::clamp(base[k] + (sample(rng) % spread) - spread / 2 +
                              (k > 0 ? (p[0] - base[0]) / (k + 1) : 0),
                          0, 255);
    for (auto& p : px)
      for (int k = 0; k < 3; ++k) m[k] += p[k] / (double)n;
    for (auto& p : px)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i * 3 + j] += (p[i] - m[i]) * (p[j] - m[j]) / n;
    int64_t a[9];
    for (int i = 0; i < 9; ++i) a[i] = (int64_t)std::llround(c[i] * 128) << 9;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < i; ++j) a[i * 3 + j] = a[j * 3 + i];
    const Result r = Solve(a);
    EXPECT_EQ(r.converged, 3) << trial;
    Check(a, r, 1e-3, 2e-3);
  }
}

TEST(FbEigenSym3, LargeEntriesDoNotWrap) {
  // Entries near 2^40: the products of two of them need more than 64 bits.
  const int64_t big = int64_t{1} << 40;
  const int64_t a[9] = {big, big / 2, big / 4, big / 2, big, big / 3, big / 4, big / 3, big / 2};
  const Result r = Solve(a);
  EXPECT_EQ(r.converged, 3);
  Check(a, r, 1e-3, 1e-3);
}

TEST(FbEigenSym3, SweepCapLeavesSortedOrthonormalAxes) {
  // With no sweep allowed the result is the tridiagonal form's diagonal, sorted, with
  // the Householder vectors: still orthonormal, and reported as not converged.
  const int64_t a[9] = {4 * One, One, 2 * One, One, 3 * One, One, 2 * One, One, 5 * One};
  const Result capped = Solve(a, 0);
  EXPECT_LT(capped.converged, 3);
  EXPECT_LE(capped.d[0], capped.d[1]);
  EXPECT_LE(capped.d[1], capped.d[2]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k) dot += (double)capped.v[k * 3 + i] * capped.v[k * 3 + j];
      EXPECT_NEAR(dot / ((double)One * One), i == j ? 1.0 : 0.0, 1e-3);
    }
  // The trace survives the cap; the full run meets the bound for all three.
  EXPECT_NEAR((double)(capped.d[0] + capped.d[1] + capped.d[2]) / One, 12.0, 1e-3);
  const Result full = Solve(a);
  EXPECT_EQ(full.converged, 3);
  Check(a, full, 1e-3, 2e-3);
  int64_t v[9], d[3];
  EXPECT_EQ(FbEigenSym3(a, v, d, F), 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(d[k], full.d[k]);
}

TEST(FbHypot, WorkedValuesAndGuard) {
  EXPECT_EQ(FbHypot(0, 0, F), 1);
  EXPECT_EQ(FbHypot(3 * One, 4 * One, F), 5 * One);
  EXPECT_EQ(FbHypot(-3 * One, 4 * One, F), 5 * One);
  EXPECT_EQ(FbHypot(0, -7 * One, F), 7 * One);
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int64_t> v(-(int64_t{1} << 40), int64_t{1} << 40);
  for (int i = 0; i < 2000; ++i) {
    const int64_t a = v(rng), b = v(rng);
    const long double exact = std::sqrt((long double)a * a + (long double)b * b);
    EXPECT_NEAR((long double)FbHypot(a, b, F), exact, 2.0L) << a << "," << b;
  }
}

}  // namespace
