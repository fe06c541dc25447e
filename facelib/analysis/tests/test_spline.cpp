// Fixed-point splines, their knots, the inner-lip point and the profile resampler.
#include "facelib/analysis/FbSpline.h"
#include "facelib/beautifier/FbBeautifier.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

// Knots given 0-based; the arrays the spline reads are 1-based.
struct Curve {
  std::vector<int64_t> x, y, y2;
  explicit Curve(std::vector<std::pair<int64_t, int64_t>> knots) {
    x.assign(knots.size() + 1, 0);
    y.assign(knots.size() + 1, 0);
    y2.assign(knots.size() + 1, 0);
    for (size_t i = 0; i < knots.size(); ++i) {
      x[i + 1] = knots[i].first;
      y[i + 1] = knots[i].second;
    }
  }
  int32_t n() const { return (int32_t)x.size() - 1; }
  int64_t at(int64_t v, int64_t untouched = -999) const {
    int64_t out = untouched;
    FbSplineEval(x.data(), y.data(), y2.data(), n(), v, &out);
    return out;
  }
};

struct SplineTest : ::testing::Test {
  CountingHeap heap;
  FbBeautifier fb{};
  void SetUp() override { fb.heap = heap.heap(); }
  void TearDown() override { EXPECT_EQ(heap.liveBlocks(), 0u); }
};

TEST_F(SplineTest, StraightKnotsBendIntoTheFlatEnd) {
  Curve c({{0, 0}, {10, 10}, {20, 20}});
  ASSERT_EQ(FbSplineSetup(&fb, c.x.data(), c.y.data(), c.n(), c.y2.data()), 0);
  EXPECT_EQ(c.y2[1], 0);
  EXPECT_EQ(c.y2[2], 792);
  EXPECT_EQ(c.y2[3], -7208);  // clamped
  const std::pair<int64_t, int64_t> expected[] = {{0, 0}, {5, 5}, {10, 10}, {15, 16}, {20, 20}};
  for (auto [x, y] : expected) EXPECT_EQ(c.at(x), y) << "x " << x;
}

TEST_F(SplineTest, PassesThroughItsKnotsAndFlattensAtTheEnd) {
  // A lip-like arch over seven knots.
  Curve c({{100, 200}, {112, 190}, {125, 186}, {140, 185}, {155, 187}, {168, 192}, {180, 201}});
  ASSERT_EQ(FbSplineSetup(&fb, c.x.data(), c.y.data(), c.n(), c.y2.data()), 0);
  for (int i = 1; i <= c.n(); ++i) {
    EXPECT_EQ(c.at(c.x[i]), c.y[i]) << "knot " << i;
    EXPECT_GE(c.y2[i], FB_SPLINE_Y2_MIN);
    EXPECT_LE(c.y2[i], FB_SPLINE_Y2_MAX);
  }
  EXPECT_EQ(c.y2[1], 0);  // natural start
  // Between knots the curve stays between its neighbours' values on this arch.
  for (int64_t x = 100; x <= 180; ++x) {
    EXPECT_GE(c.at(x), 180) << x;
    EXPECT_LE(c.at(x), 205) << x;
  }
}

TEST_F(SplineTest, EvaluationEdges) {
  // y2 = 0: the curve is the polyline, which shows the rounding and extrapolation.
  Curve up({{0, 0}, {2, 3}});
  EXPECT_EQ(up.at(1), 2);  // 1.5 rounds away from zero
  Curve down({{0, 0}, {2, -3}});
  EXPECT_EQ(down.at(1), -2);  // -1.5 too
  Curve line({{0, 0}, {10, 10}, {20, 20}});
  EXPECT_EQ(line.at(-5), -5);  // the first interval continued
  EXPECT_EQ(line.at(25), 25);  // the last one
  Curve flat({{4, 1}, {4, 9}});
  EXPECT_EQ(flat.at(4), -999);  // zero-width interval: result untouched
  Curve one({{3, 7}});
  EXPECT_EQ(one.at(3), -999);
}

TEST_F(SplineTest, SetupFailuresLeaveTheDerivativesAlone) {
  Curve c({{0, 0}, {10, 10}, {20, 20}});
  c.y2 = {5, 5, 5, 5};
  heap.failAt = 0;
  EXPECT_EQ(FbSplineSetup(&fb, c.x.data(), c.y.data(), c.n(), c.y2.data()), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(c.y2, (std::vector<int64_t>{5, 5, 5, 5}));
  heap.failAt = -1;
  Curve same({{0, 0}, {10, 3}, {10, 5}});
  same.y2 = {5, 5, 5, 5};
  EXPECT_EQ(FbSplineSetup(&fb, same.x.data(), same.y.data(), same.n(), same.y2.data()),
            SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(same.y2, (std::vector<int64_t>{5, 5, 5, 5}));
  EXPECT_EQ(FbSplineSetup(&fb, c.x.data(), c.y.data(), 1, c.y2.data()), SFB_ERR_BAD_ARGUMENT);
}

TEST(FbKnotsFromPoints, DistinctSortedKeys) {
  struct Case {
    std::vector<FbPoint> points;
    int32_t byX;
    std::vector<int64_t> keys, values;
  } cases[] = {
      {{{4, 1}, {4, 2}, {4, 3}}, 1, {4, 5, 6}, {1, 2, 3}},
      {{{30, 1}, {10, 2}, {20, 3}}, 1, {10, 20, 30}, {2, 3, 1}},
      // Raised keys can collide again and are raised until all differ; then sorted.
      {{{5, 0}, {6, 1}, {5, 2}, {2, 3}}, 1, {2, 5, 6, 7}, {3, 0, 1, 2}},
      {{{1, 40}, {2, 10}, {3, 25}}, 0, {10, 25, 40}, {2, 3, 1}},
  };
  for (const Case& c : cases) {
    const int32_t n = (int32_t)c.points.size();
    std::vector<int64_t> k(n + 1, -1), v(n + 1, -1);
    EXPECT_EQ(FbKnotsFromPoints(c.points.data(), k.data(), v.data(), n, c.byX), n);
    EXPECT_EQ(k[0], -1);  // element 0 is not part of the curve
    EXPECT_EQ(std::vector<int64_t>(k.begin() + 1, k.end()), c.keys);
    EXPECT_EQ(std::vector<int64_t>(v.begin() + 1, v.end()), c.values);
  }
}

TEST(FbResampleProfile, ShrinkStretchCopy) {
  struct Case {
    std::vector<int32_t> src;
    int32_t m;
    std::vector<int32_t> dst;
  } cases[] = {
      {{10, 20}, 4, {10, 15, 20, 25}},  // the last entry continues the slope
      {{1, 2, 3, 4, 5, 6}, 3, {1, 3, 5}},
      {{7, 8, 9}, 3, {7, 8, 9}},
      // Output k takes the span of source entry ceil(k n / m): between spans it
      // continues the next span backward.
      {{0, 100, 40}, 6, {0, 130, 100, 70, 40, 10}},
      {{3, 9, 27, 81, 243}, 2, {3, 81}},
      {{42}, 3, {42, 42, 42}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> dst(c.m, -1);
    FbResampleProfile(c.src.data(), (int32_t)c.src.size(), dst.data(), c.m);
    EXPECT_EQ(dst, c.dst) << "from " << c.src.size() << " to " << c.m;
  }
}

// A landmark block with horizontal mouth corners and one outer-lip pair.
struct Lips {
  std::vector<SFB_POINT> lm = std::vector<SFB_POINT>(70, SFB_POINT{0, 0});
  Lips(SFB_POINT a, SFB_POINT b, SFB_POINT c32, SFB_POINT c38) {
    lm[33] = a;
    lm[42] = b;
    lm[32] = c32;
    lm[38] = c38;
  }
};

TEST(FbInnerLipPoint, MeansNearTheMiddleLine) {
  const SFB_POINT none{-1, -1};
  {
    Lips l({50, 40}, {52, 70}, {20, 55}, {90, 55});  // mid x 51, tolerance 3
    const std::vector<FbPoint> upper = {{48, 10}, {49, 45}, {51, 47}, {53, 46}, {54, 10}};
    const std::vector<FbPoint> lower = {{50, 61}, {52, 63}, {60, 90}, {40, 62}, {70, 62}};
    SFB_POINT u = none, d = none;
    FbInnerLipPoint(l.lm.data(), 33, 42, 5, upper.data(), lower.data(), &u, &d);
    EXPECT_EQ(u.x, 51);
    EXPECT_EQ(u.y, 46);  // (45 + 47 + 46) / 3
    EXPECT_EQ(d.x, 51);
    EXPECT_EQ(d.y, 62);
    // Means outside the pair are not written.
    const std::vector<FbPoint> outside = {{51, 39}, {51, 71}};
    SFB_POINT u2 = none, d2 = none;
    FbInnerLipPoint(l.lm.data(), 33, 42, 1, outside.data(), outside.data() + 1, &u2, &d2);
    EXPECT_EQ(u2.x, -1);
    EXPECT_EQ(d2.x, -1);
  }
  {
    // Corners above each other: the middle line is a row, the means are columns.
    Lips l({40, 50}, {70, 52}, {55, 20}, {55, 90});
    const std::vector<FbPoint> upper = {{45, 50}, {47, 52}, {10, 55}, {46, 60}};
    SFB_POINT u = none, d = none;
    FbInnerLipPoint(l.lm.data(), 33, 42, 4, upper.data(), upper.data(), &u, &d);
    EXPECT_EQ(u.x, 46);  // rows 55 and 60 lie outside the tolerance of 3
    EXPECT_EQ(u.y, 51);
  }
  {
    // No boundary point near: the mean is 0, written only when 0 lies between.
    Lips l({50, -5}, {50, 5}, {20, 0}, {90, 0});
    SFB_POINT u = none, d = none;
    FbInnerLipPoint(l.lm.data(), 33, 42, 0, nullptr, nullptr, &u, &d);
    EXPECT_EQ(u.x, 50);
    EXPECT_EQ(u.y, 0);
    Lips m({50, 40}, {50, 60}, {20, 50}, {90, 50});
    SFB_POINT u2 = none;
    FbInnerLipPoint(m.lm.data(), 33, 42, 0, nullptr, nullptr, &u2, nullptr);
    EXPECT_EQ(u2.x, -1);
  }
  {
    // A landmark with a zero coordinate: nothing happens.
    Lips l({0, 40}, {50, 60}, {20, 50}, {90, 50});
    const std::vector<FbPoint> pts = {{25, 50}};
    SFB_POINT u = none, d = none;
    FbInnerLipPoint(l.lm.data(), 33, 42, 1, pts.data(), pts.data(), &u, &d);
    EXPECT_EQ(u.x, -1);
    EXPECT_EQ(d.x, -1);
  }
}

}  // namespace
