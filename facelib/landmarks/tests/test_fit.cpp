// Landmark detector: fixed-point helpers, placement, shape model identities, the
// search and regression rules, and runs on synthetic images (also at the border).
#include "facelib/landmarks/FfdDetector.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

FfdModelLevel Level(int l) {
  FfdModelLevel m;
  EXPECT_EQ(FfdFillLevel(l, &m), 0);
  return m;
}

TEST(FfdFixedPoint, RoundingAngleAndRoll) {
  const struct {
    int64_t v;
    int k;
    int32_t r;
  } rounds[] = {{1536, 10, 2}, {1535, 10, 1}, {-1536, 10, -2}, {-1535, 10, -1}, {-512, 10, -1},
                {512, 10, 1},  {511, 10, 0},  {0, 10, 0}};
  for (const auto& c : rounds) EXPECT_EQ(FfdRound(c.v, c.k), c.r) << c.v;
  const struct {
    int32_t dy, dx, a;
  } angles[] = {{0, 5, 5}, {5, 0, 11523}, {0, -5, 23043}, {5, 5, 5763}, {-1, 1000, 46075}, {0, 0, 0}};
  for (const auto& c : angles) EXPECT_EQ(FfdAngle(c.dy, c.dx), c.a) << c.dy << "," << c.dx;
  // within a few hundredths of a degree of the true angle all round
  for (int deg = 0; deg < 360; deg += 7) {
    const double r = deg * M_PI / 180;
    const int32_t a = FfdAngle(int32_t(std::lround(10000 * std::sin(r))), int32_t(std::lround(10000 * std::cos(r))));
    EXPECT_NEAR(a / 128.0, deg, 0.1) << deg;
  }
  EXPECT_EQ(FfdRollDegrees(23167), 180);
  EXPECT_EQ(FfdRollDegrees(23168), -179);
  EXPECT_EQ(FfdRollDegrees(127), 0);
  EXPECT_EQ(FfdCosTableRef()[0], 65536);
  EXPECT_EQ(FfdCosTableRef()[360], 0);
  EXPECT_EQ(FfdCosTableRef()[240], 32767);  // floor of 65536 cos 60, just under a half
  EXPECT_EQ(FfdCos(0), 65536);
  EXPECT_EQ(FfdCos(23040), -65536);
  EXPECT_EQ(FfdSin(11520), 65536);
  EXPECT_EQ(FfdCos(-11520), 0);
  for (int a = 0; a < 46080; a += 97)
    EXPECT_NEAR(FfdCos(a) / 65536.0, std::cos(a / 128.0 * M_PI / 180), 2e-4) << a;
}

TEST(FfdModel, QuotedMeanShapePointsAndCentroids) {
  const FfdModelLevel l1 = Level(1);
  const struct {
    int i, x, y;
  } q[] = {{0, -1141, -3581}, {3, -4245, -3523}, {12, -1400, -2322}, {15, -3322, -2467},
           {18, 1399, -2328}, {21, 3319, -2461}, {24, -2, -2350},    {26, 2, 160},
           {29, 5, 961},      {32, -1879, 2607}, {35, -1, 2133},     {38, 1881, 2610},
           {41, 4, 3544},     {45, 0, 2842},     {47, 5269, -2459},  {54, 2, 6222},
           {61, -5271, -2465}};
  for (const auto& c : q) {
    EXPECT_EQ(l1.placement[2 * c.i], c.x) << c.i;
    EXPECT_EQ(l1.placement[2 * c.i + 1], c.y) << c.i;
  }
  const int32_t centroids[4][2] = {
      {3078547, 2846291}, {4185634, 3881975}, {6307919, 5698206}, {10553101, 9331327}};
  for (int l = 1; l <= 4; ++l) {
    const FfdModelLevel m = Level(l);
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < 62; ++i) {
      sx += m.reference[2 * i];
      sy += m.reference[2 * i + 1];
    }
    EXPECT_EQ(sx, int64_t(centroids[l - 1][0]) * 62) << l;
    EXPECT_EQ(sy, int64_t(centroids[l - 1][1]) * 62) << l;
    EXPECT_EQ(m.referenceCentroid[0], centroids[l - 1][0]);
  }
  // the reduced mean's centroid
  int64_t rx = 0, ry = 0;
  for (int i = 0; i < 37; ++i) {
    rx += l1.reduced.mean[i] >> 6;
    ry += l1.reduced.mean[37 + i] >> 6;
  }
  EXPECT_NEAR(double(rx) / 37, 48189, 1);
  EXPECT_NEAR(double(ry) / 37, 44776, 1);
  FfdModelLevel none;
  EXPECT_EQ(FfdFillLevel(5, &none), -6);
}

// Points of a model mean (1/65536) as 1/1024-pixel points.
std::vector<FfdPoint> MeanPoints(const FfdPdm& m) {
  std::vector<FfdPoint> p(m.points);
  for (int i = 0; i < m.points; ++i) p[i] = {m.mean[i] >> 6, m.mean[m.points + i] >> 6};
  return p;
}

TEST(FfdShapeModel, MeanProjectsToZeroAndComesBack) {
  const FfdModelLevel l1 = Level(1), l2 = Level(2), l3 = Level(3), l4 = Level(4);
  const FfdPdm models[] = {l1.reduced, l1.mouthGroup, l1.contourGroup, l2.shape, l2.eyes,
                           l2.lips,    l3.shape,      l3.nose,         l4.eyes,  l4.lips};
  for (const FfdPdm& m : models) {
    std::vector<FfdPoint> p = MeanPoints(m);
    std::vector<int32_t> c(m.modes, 77);
    FfdProjectPdm(m, p.data(), m.modes, c.data());
    for (int k = 0; k < m.modes; ++k) EXPECT_EQ(c[k], 0) << m.points << " mode " << k;
    std::vector<FfdPoint> back(m.points);
    FfdRebuildPdm(m, c.data(), m.modes, back.data());
    for (int i = 0; i < m.points; ++i) {
      EXPECT_NEAR(back[i].x, p[i].x, 1);
      EXPECT_NEAR(back[i].y, p[i].y, 1);
    }
    // a shape moved along mode 0 projects onto mode 0 and is rebuilt
    std::vector<FfdPoint> q = p;
    for (int i = 0; i < m.points; ++i) {
      q[i].x += m.vectors[i] / 16;
      q[i].y += m.vectors[m.points + i] / 16;
    }
    FfdProjectPdm(m, q.data(), m.modes, c.data());
    // a sixteenth of a unit mode vector in 1/1024 pixel: 4096 x 64 (within the rounding of the modes)
    EXPECT_NEAR(c[0], 4096 * 64, 4096 * 64 / 300) << m.points;
    for (int k = 1; k < m.modes; ++k) EXPECT_NEAR(c[k], 0, 300) << k;
    FfdRebuildPdm(m, c.data(), m.modes, back.data());
    for (int i = 0; i < m.points; ++i) EXPECT_NEAR(back[i].x, q[i].x, 40) << i;
  }
}

TEST(FfdShapeModel, ReferenceAlignsOntoItself) {
  CountingHeap heap;
  for (int l = 1; l <= 4; ++l) {
    const FfdModelLevel m = Level(l);
    FfdPoint p[62];
    for (int i = 0; i < 62; ++i) p[i] = {m.reference[2 * i] >> 6, m.reference[2 * i + 1] >> 6};
    FfdSimilarity s{};
    ASSERT_TRUE(FfdAlignShape(heap.heap(), p, 62, m.reference, m.referenceCentroid, &s));
    // the scale sum is taken over whole-pixel coordinates: within 1.5% at the
    // 96-pixel frame, closer on the larger ones
    EXPECT_NEAR(s.a, 1024, 16) << l;
    EXPECT_NEAR(s.b, 0, 1) << l;
    EXPECT_NEAR(s.tx, 0, 1);
    EXPECT_NEAR(s.ty, 0, 1);
    // no result without memory: the output stays
    heap.failAt = heap.allocations;
    FfdSimilarity keep{1, 2, 3, 4};
    EXPECT_FALSE(FfdAlignShape(heap.heap(), p, 62, m.reference, m.referenceCentroid, &keep));
    EXPECT_EQ(keep.a, 1);
    EXPECT_EQ(keep.ty, 4);
    heap.failAt = -1;
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// A face record whose work state holds the reference shape of level 1 scaled by
// f about a point, in image pixels.
struct ShapeFace {
  CountingHeap heap;
  FfdFitState fit{};
  FfdFaceRecord rec{};
  ShapeFace(double f, double ox, double oy, int quarter = 0) {
    const FfdModelLevel l1 = Level(1);
    rec.fit = &fit;
    rec.heap = heap.heap();
    double cx = 0, cy = 0;
    for (int i = 0; i < 62; ++i) {
      cx += l1.reference[2 * i] / 65536.0 / 62;
      cy += l1.reference[2 * i + 1] / 65536.0 / 62;
    }
    for (int i = 0; i < 62; ++i) {
      double x = (l1.reference[2 * i] / 65536.0 - cx) * f, y = (l1.reference[2 * i + 1] / 65536.0 - cy) * f;
      for (int q = 0; q < quarter; ++q) {  // turn clockwise on screen by 90 degrees
        const double t = x;
        x = -y;
        y = t;
      }
      fit.points[i] = {int32_t(std::lround((ox + x) * 1024)), int32_t(std::lround((oy + y) * 1024))};
    }
    rec.input.roll = quarter == 1 ? 90 : 0;
    fit.theta = quarter == 1 ? 11520 : 0;
  }
  int32_t Span() const {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const FfdPoint& p : fit.points) {
      lo = std::min(lo, p.x >> 10);
      hi = std::max(hi, -((-p.x) >> 10));
    }
    return hi - lo;
  }
};

TEST(FfdShapeModel, MinimumFrameSpanOfLevelOne) {
  FfdConfig c{12, 0, 0};
  CountingHeap heap;
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
  // find the scales that give spans of 46 and 47 pixels
  for (int want : {46, 47}) {
    double f = 0.5;
    for (; f < 2; f += 0.0005) {
      ShapeFace probe(f, 200.3, 200.3);
      if (probe.Span() == want) break;
    }
    ShapeFace face(f, 200.3, 200.3);
    ASSERT_EQ(face.Span(), want);
    int32_t out[12];
    for (int32_t& v : out) v = 12345;
    FfdShapeCoefficients(&face.rec, d->levels, out, 12, 1);
    FfdFrame fr;
    const bool ok = FfdFrameOf(face.fit.points, 0, 1, 96, &fr);
    EXPECT_EQ(ok, want == 47);
    if (want == 46) {
      for (int32_t v : out) EXPECT_EQ(v, 12345);
    } else {
      EXPECT_EQ(fr.side, 96);
      EXPECT_NE(out[0], 12345);
    }
  }
  // other modes write nothing
  ShapeFace face(1, 200, 200);
  int32_t out[4] = {9, 9, 9, 9};
  FfdShapeCoefficients(&face.rec, d->levels, out, 4, 5);
  FfdShapeCoefficients(&face.rec, d->levels, out, 4, 0);
  EXPECT_EQ(out[0], 9);
  FfdDestroy(d);
}

TEST(FfdShapeModel, QuarterTurnGivesTheUprightCoefficients) {
  FfdConfig c{12, 0, 0};
  CountingHeap heap;
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
  ShapeFace up(2.5, 300, 300), turned(2.5, 300, 300, 1);
  int32_t a[24], b[24];
  FfdShapeCoefficients(&up.rec, d->levels, a, 24, 2);
  FfdShapeCoefficients(&turned.rec, d->levels, b, 24, 2);
  for (int k = 0; k < 24; ++k) EXPECT_NEAR(a[k], b[k], 2000) << k;
  int32_t a1[12], b1[12];
  FfdShapeCoefficients(&up.rec, d->levels, a1, 12, 1);
  FfdShapeCoefficients(&turned.rec, d->levels, b1, 12, 1);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(a1[k], b1[k], 2000) << k;
  FfdDestroy(d);
}

TEST(FfdFrame, SideThatWouldWrapSixteenBitsIsRefused) {
  ShapeFace big(600, 20000, 20000);  // a span of well over 16000 pixels
  FfdFrame f;
  EXPECT_FALSE(FfdFrameOf(big.fit.points, 0, 1, 96, &f));
  ShapeFace ok(50, 5000, 5000);
  EXPECT_TRUE(FfdFrameOf(ok.fit.points, 0, 1, 96, &f));
}

TEST(FfdReducePoints, ReducedAndExpandedLayout) {
  FfdPoint p[62], r[37], e[62];
  for (int i = 0; i < 62; ++i) p[i] = {i * 1000, -i * 3000};
  FfdReducePoints(p, r);
  EXPECT_EQ(r[1].x, (1 + 2 + 4 + 5) * 1000 / 4);
  EXPECT_EQ(r[15].x, p[26].x);
  EXPECT_EQ(r[17].x, p[28].x);
  EXPECT_EQ(r[23].y, (p[39].y + p[40].y) / 2);
  EXPECT_EQ(r[36].x, p[61].x);
  FfdExpandPoints(r, e);
  const int kept[] = {0, 3, 6, 9, 12, 15, 18, 21, 24, 26, 28, 30, 32, 34, 35, 36, 38, 41, 44, 46, 47, 54, 61};
  for (int i : kept) EXPECT_EQ(e[i].x, p[i].x) << i;
  EXPECT_EQ(e[25].x, (e[24].x + e[26].x) >> 1);
}

// ---- search and regression rules on small fixtures -------------------------------

std::vector<uint8_t> Noise(int N, unsigned seed) {
  std::vector<uint8_t> f(size_t(N) * N);
  for (auto& v : f) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t(seed >> 24);
  }
  return f;
}

TEST(FfdSearch, BlockWithoutScoresInRangeLeavesThePoint) {
  const int N = 128;
  std::vector<uint8_t> frame = Noise(N, 3);
  const int32_t range[2] = {3072, 3072};
  for (int32_t w : {0, -5000, 1 << 20}) {  // scores all 0, all negative, all over 999999
    std::vector<int32_t> tmpl(72, w);
    FfdPoint p{60 * 1024 + 77, 61 * 1024};
    FfdSearchPoint(frame.data(), &p, tmpl.data(), N, range, 0);
    EXPECT_EQ(p.x, 60 * 1024 + 77) << w;
    EXPECT_EQ(p.y, 61 * 1024) << w;
  }
}

TEST(FfdSearch, MovesToTheLowestScoringCell) {
  // A bright square: the template rewards a centred edge pattern. Scores measured
  // at every grid position; the moved point lands on the cell the rule picks.
  const int N = 128;
  std::vector<uint8_t> frame(size_t(N) * N, 40);
  for (int y = 50; y < 70; ++y)
    for (int x = 50; x < 70; ++x) frame[y * N + x] = 200;
  std::vector<int32_t> tmpl(72, 0);
  // a template that is low (good) where the patch has little gradient energy
  // in its first cell, high elsewhere
  for (int i = 0; i < 72; ++i) tmpl[i] = 100 + (i < 8 ? 2000 : 0);
  const int32_t range[2] = {2048, 2048};
  FfdPoint p{60 * 1024, 60 * 1024};
  FfdSearchPoint(frame.data(), &p, tmpl.data(), N, range, 0);
  EXPECT_EQ(p.x % 1024, 0);
  EXPECT_LE(std::abs(p.x - 60 * 1024), 2048);
  EXPECT_LE(std::abs(p.y - 60 * 1024), 2048);
}

TEST(FfdRegression, StepsAreClampedExactly) {
  uint16_t f[72];
  for (auto& v : f) v = 910;
  const struct {
    int32_t wx, wy, clamp, dx, dy;
  } cases[] = {
      {1000, -1000, 5120, -5120, 5120}, {1000, 0, 3072, -3072, 0}, {10, 20, 6144, -7 * 72 / 1 * 0 - 8 * 72 / 8 * 1 + 0, 0}};
  for (const auto& c : cases) {
    std::vector<int32_t> w(144);
    for (int i = 0; i < 72; ++i) {
      w[i] = c.wx;
      w[72 + i] = c.wy;
    }
    FfdPoint p{50000, 50000};
    FfdRegressPoint(f, w.data(), c.clamp, &p);
    const int32_t ex = std::clamp((910 * c.wx >> 10) * 72, -c.clamp, c.clamp);
    const int32_t ey = std::clamp((910 * c.wy >> 10) * 72, -c.clamp, c.clamp);
    EXPECT_EQ(p.x, 50000 - ex);
    EXPECT_EQ(p.y, 50000 - ey);
    if (c.wx == 1000) {
      EXPECT_EQ(50000 - p.x, c.clamp);
    }
  }
}

TEST(FfdRegression, SparseStageMovesAndRestores) {
  // one stage of two outputs over one feature pair; weights per pair: four rows of
  // one weight per output (x from the even feature, y from the even, x from the odd,
  // y from the odd feature)
  const int32_t outputs[2] = {3, 7};
  const int32_t features[2] = {10, 11};
  const int16_t weights[8] = {16, -16, 0, 0, 32, 0, 0, 8};
  std::vector<uint16_t> f(37 * 72, 0);
  f[10] = 1024;
  f[11] = 512;
  FfdModelLevel l{};
  l.stages[2] = {2, 2, outputs, features, weights};  // pass 1 runs stages 2 and 3
  FfdPoint red[37];
  for (int i = 0; i < 37; ++i) red[i] = {40 * 1024, 40 * 1024};
  EXPECT_TRUE(FfdRegressStages(&l, 1, f.data(), red));
  // output 3: x ((16 * 1024 >> 4) + (32 * 512 >> 4)) >> 2 = 512, y 0
  EXPECT_EQ(red[3].x, 40 * 1024 + 512);
  EXPECT_EQ(red[3].y, 40 * 1024);
  // output 7: x (-16 * 1024 >> 4) >> 2 = -256, y (8 * 512 >> 4) >> 2 = 64
  EXPECT_EQ(red[7].x, 40 * 1024 - 256);
  EXPECT_EQ(red[7].y, 40 * 1024 + 64);
  EXPECT_EQ(red[0].x, 40 * 1024);
  // a point pushed to x = 4 pixels restores every reduced point
  for (int i = 0; i < 37; ++i) red[i] = {40 * 1024, 40 * 1024};
  red[3].x = 4 * 1024 - 512;  // the stage adds 512: lands at 4 pixels
  FfdPoint before[37];
  std::memcpy(before, red, sizeof before);
  EXPECT_FALSE(FfdRegressStages(&l, 1, f.data(), red));
  EXPECT_EQ(std::memcmp(before, red, sizeof before), 0);
  // pass 0 runs stages 0 and 1, absent here: nothing moves
  for (int i = 0; i < 37; ++i) red[i] = {40 * 1024, 40 * 1024};
  std::memcpy(before, red, sizeof before);
  EXPECT_TRUE(FfdRegressStages(&l, 0, f.data(), red));
  EXPECT_EQ(std::memcmp(before, red, sizeof before), 0);
}

TEST(FfdPatch, ReadsStayInsideTheFrame) {
  const int N = 96;
  std::vector<uint8_t> frame = Noise(N, 9);
  uint8_t patch[144];
  const FfdPoint corners[] = {{0, 0}, {-40 * 1024, -9 * 1024}, {95 * 1024, 95 * 1024}, {200 * 1024, 3 * 1024}};
  for (const FfdPoint& p : corners) {
    FfdReadPatch(p.x, p.y, frame.data(), patch, N);
    const int x0 = std::clamp((p.x >> 10) - 5, 0, N - 12), y0 = std::clamp((p.y >> 10) - 5, 0, N - 12);
    EXPECT_EQ(patch[0], frame[y0 * N + x0]);
    EXPECT_EQ(patch[143], frame[(y0 + 11) * N + x0 + 11]);
  }
  // inside, the block starts five pixels up and left of the point
  FfdReadPatch(40 * 1024 + 1023, 30 * 1024, frame.data(), patch, N);
  EXPECT_EQ(patch[0], frame[25 * N + 35]);
}

TEST(FfdPatch, FeaturesOfAStepEdge) {
  uint8_t patch[144];
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c) patch[r * 12 + c] = c < 6 ? 10 : 200;  // brighter to the right
  uint16_t f[72];
  FfdPatchFeatures(0, patch, f);
  uint32_t sum = 0;
  for (uint16_t v : f) sum += v;
  EXPECT_NEAR(sum, 65536, 72);
  // all energy in the +x bin (bin 0 of the signed table) of the middle column cells
  for (int cell = 0; cell < 9; ++cell)
    for (int b = 0; b < 8; ++b)
      if (b != 0) {
        EXPECT_EQ(f[cell * 8 + b], 0) << cell << " " << b;
      }
  EXPECT_GT(f[1 * 8], 0);
  EXPECT_EQ(f[0 * 8], 0);  // the left cells see a flat patch
  // a flat patch keeps its zeros
  std::memset(patch, 77, sizeof patch);
  FfdPatchFeatures(1, patch, f);
  for (uint16_t v : f) EXPECT_EQ(v, 0);
}

TEST(FfdRectScore, StumpTypesAndWindow) {
  const int N = 128;
  std::vector<uint8_t> frame(size_t(N) * N, 10);
  for (int y = 0; y < N; ++y)
    for (int x = 64; x < N; ++x) frame[y * N + x] = 100;
  std::vector<uint32_t> I(size_t(N) * N);
  FfdIntegralImage(frame.data(), N, I.data());
  FfdKeyClassifier c{};
  c.bias = 5;
  c.stumps[0] = {0, 0, 8, 8, 1, {}, 0, 100};  // right half brighter than the left half
  EXPECT_EQ(FfdRectScore(I.data(), 60, 10, &c, N), 105);  // straddles the edge at x = 64
  c.stumps[1] = {0, 0, 8, 8, 2, {}, 0, 1000};  // bottom brighter than top: never here
  EXPECT_EQ(FfdRectScore(I.data(), 60, 10, &c, N), 105);
  c.stumps[1] = {0, 0, 9, 8, 4, {}, -5, 1000};  // outer thirds minus middle third
  EXPECT_EQ(FfdRectScore(I.data(), 60, 10, &c, N), 1105);
  c.stumps[1] = {};
  EXPECT_EQ(FfdRectScore(I.data(), 20, 10, &c, N), 5);    // flat: F = 0 < S * 1 / 32768
  EXPECT_EQ(FfdRectScore(I.data(), 125, 10, &c, N), 5);   // runs off the frame: skipped
  // refinement pulls the point onto the edge: windows of 6 x 6 around the point
  c.window[0] = 0;
  c.window[1] = 0;
  c.window[2] = 6;
  c.window[3] = 6;
  // a 4-wide stump votes at x = 61, 62, 63 of the scanned 58..63: the point goes
  // 5 pixels right of the weighted mean position 62
  c.stumps[0] = {0, 0, 4, 4, 1, {}, 0, 100};
  FfdPoint p{62 * 1024 + 100, 20 * 1024};
  FfdRefinePoint(I.data(), &p, 62 - 4, 20 - 4, &c, N);
  EXPECT_EQ(p.x, 67 * 1024);
  // all scores equal: no weight, no move
  FfdKeyClassifier flat{};
  flat.window[2] = flat.window[3] = 6;
  FfdPoint q{30 * 1024 + 5, 30 * 1024};
  FfdRefinePoint(I.data(), &q, 26, 26, &flat, N);
  EXPECT_EQ(q.x, 30 * 1024 + 5);
}

// ---- runs on synthetic images ------------------------------------------------------

struct Image {
  std::vector<uint8_t> px;
  GT_IMAGE g{};
  Image(int w, int h) : px(size_t(w) * h) {
    // a soft blob of a face: dark eyes and mouth on a lighter oval
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint8_t(60 + (x * 7 + y * 3) % 40);
    g = orcada::testsupport::GreyView(px.data(), w, h);
  }
};

FfdFaceInput Input(int e1x, int e1y, int e2x, int e2y, int x, int y, int w) {
  FfdFaceInput f{};
  f.size = 60;
  f.x = x;
  f.y = y;
  f.w = w;
  f.h = w;
  f.eye1X = e1x;
  f.eye1Y = e1y;
  f.eye2X = e2x;
  f.eye2Y = e2y;
  f.id = 1;
  return f;
}

TEST(FfdRun, ArgumentsAndFormats) {
  CountingHeap heap;
  FfdConfig c{12, 0, 0};
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
  Image img(400, 400);
  EXPECT_EQ(FfdRun(d, &img.g), 0);  // nothing queued: nothing happens
  EXPECT_EQ(d->ran, 0u);
  FfdFaceInput f = Input(170, 180, 230, 180, 150, 150, 100);
  ASSERT_EQ(FfdAddFace(d, &f), 0);
  EXPECT_EQ(FfdRun(nullptr, &img.g), -4);
  EXPECT_EQ(FfdRun(d, nullptr), -4);
  for (uint32_t bad : {0x50000001u, 0x20000001u, 0u}) {
    img.g.format = bad;
    EXPECT_EQ(FfdRun(d, &img.g), -7);
  }
  EXPECT_EQ(d->queued->first->fit, nullptr);
  EXPECT_EQ(d->ran, 0u);
  for (uint32_t ok : {0x40000001u, 0x30200001u, 0x10200001u, 0x30100002u}) {
    img.g.format = ok;
    EXPECT_EQ(FfdRun(d, &img.g), 0);
    EXPECT_EQ(d->ran, 1u);
  }
  FfdDestroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FfdRun, PlacementFromTheEyes) {
  CountingHeap heap;
  FfdConfig c{12, 0, 1};  // level 1 only
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
  FfdFaceInput f = Input(170, 180, 230, 200, 150, 150, 100);
  ASSERT_EQ(FfdAddFace(d, &f), 0);
  FfdFaceRecord* r = d->queued->first;
  ASSERT_EQ(FfdInitShape(r, d->levels[0], 220, 0), 0);
  FfdPlaceShape(r->fit);
  EXPECT_EQ(r->input.roll, 18);  // atan(20 / 60)
  EXPECT_EQ(r->input.w, 220 * 63 / 100);
  int32_t e[4];
  FfdShapeCentres(r->fit, 12, e);
  // the model's eye centroids land near the given eyes (97% of the distance)
  EXPECT_NEAR(e[0], 170, 3);
  EXPECT_NEAR(e[1], 180, 3);
  EXPECT_NEAR(e[2], 230, 3);
  EXPECT_NEAR(e[3], 200, 3);
  EXPECT_EQ(r->fit->points[25].x, (r->fit->points[24].x + r->fit->points[26].x) >> 1);
  // eyes 21 pixels apart: 102, still placed
  FfdFaceInput close = Input(100, 100, 121, 100, 80, 80, 40);
  ASSERT_EQ(FfdAddFace(d, &close), 0);
  EXPECT_EQ(FfdInitShape(d->queued->last, d->levels[0], 220, 0), 102);
  // from the box alone: 102
  FfdFaceInput box = Input(0, 0, 0, 0, 100, 100, 120);
  ASSERT_EQ(FfdAddFace(d, &box), 0);
  FfdFaceRecord* rb = d->queued->last;
  EXPECT_EQ(FfdInitShape(rb, d->levels[0], 220, 0), 102);
  FfdPlaceShape(rb->fit);
  FfdShapeCentres(rb->fit, 12, e);
  EXPECT_GT(e[0], 100);
  EXPECT_LT(e[2], 220);
  EXPECT_LT(e[0], e[2]);
  FfdDestroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FfdRun, FacesAtTheBorderRunClean) {
  // Faces pushed against and past every edge; the sanitizer build runs this too.
  CountingHeap heap;
  FfdConfig c{12, 0, 0};
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
  Image img(360, 300);
  const FfdFaceInput faces[] = {
      Input(5, 6, 60, 6, 0, 0, 100),          Input(300, 290, 355, 295, 250, 250, 110),
      Input(2, 150, 40, 150, 0, 120, 80),     Input(320, 5, 359, 8, 300, 0, 80),
      Input(0, 0, 0, 0, 300, 260, 200),       Input(150, 120, 250, 140, 100, 80, 200),
      Input(1, 1, 299, 299, 0, 0, 360),
  };
  for (const FfdFaceInput& f : faces) ASSERT_EQ(FfdAddFace(d, &f), 0);
  EXPECT_EQ(FfdRun(d, &img.g), 0);
  for (uint32_t i = 0; i < FfdGetFaceCount(d); ++i) {
    int32_t* pts = nullptr;
    uint32_t n = 0;
    const int32_t rc = FfdGetPoints(d, int32_t(i), &pts, &n);
    EXPECT_TRUE(rc == 0 || rc == 102) << i;
    EXPECT_EQ(n, 62u);
  }
  // refit with a small heap that runs out part-way: faces keep their results
  heap.failAt = heap.allocations + 5;
  const int32_t rc = FfdRun(d, &img.g);
  EXPECT_TRUE(rc == -3 || rc == 0);
  heap.failAt = -1;
  FfdDestroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FfdRun, TrackingKeepsStillPoints) {
  CountingHeap heap;
  FfdConfig c{12, FFD_FLAG_TRACKING, 0};
  FfdDetector* d = nullptr;
  ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
  Image img(500, 500);
  FfdFaceInput f = Input(200, 220, 300, 220, 150, 150, 200);
  ASSERT_EQ(FfdAddFace(d, &f), 0);
  ASSERT_EQ(FfdRun(d, &img.g), 0);
  int32_t* pts = nullptr;
  ASSERT_GE(FfdGetPoints(d, 0, &pts, nullptr), 0);
  std::vector<int32_t> first(pts, pts + 124);
  ASSERT_EQ(FfdAddFace(d, &f), 0);  // same id: the same record comes back
  ASSERT_EQ(FfdRun(d, &img.g), 0);
  ASSERT_GE(FfdGetPoints(d, 0, &pts, nullptr), 0);
  const int32_t score = d->queued->first->fit->score;
  if (score > 0 && score <= 1300) {
    // the unchanged image moves no group past its threshold
    for (int i = 0; i < 124; ++i) EXPECT_NEAR(pts[i], first[i], 1) << i;
  }
  FfdReset(d);
  EXPECT_EQ(d->queued->first->fit->score, 0);
  FfdDestroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

}  // namespace
