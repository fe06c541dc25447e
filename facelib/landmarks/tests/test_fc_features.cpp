// The classifier's per-face work on small fixtures: tables, angle and cosine,
// filters, orientation bins, patch geometry, stumps, scores and decision rules.
#include "facelib/landmarks/FcClassifier.h"
#include "facelib/landmarks/tests/FcTestImages.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

TEST(FcTables, CosineTableFollowsItsRule) {
  EXPECT_EQ(FcCosTableEntry(0), 65536);
  EXPECT_EQ(FcCosTableEntry(360), 0);
  EXPECT_EQ(FcCosTableEntry(240), 32768);  // cos 60 exactly, not one below
  for (int k = 0; k <= 360; ++k) {
    const double v = 65536.0 * std::cos(k / 4.0 * M_PI / 180.0);
    EXPECT_LE(FcCosTableEntry(k), v + 1e-6) << k;
    EXPECT_GT(FcCosTableEntry(k), v - 1) << k;
  }
}

TEST(FcTables, ModelsHaveTheirCountsAndStayInTheirMaps) {
  const uint32_t counts[FC_MODELS] = {177, 186, 162, 165, 183, 23, 14, 38, 35, 17};
  uint32_t total = 0;
  for (int m = 0; m < FC_MODELS; ++m) {
    const FcModel& model = FcModels[m];
    EXPECT_EQ(model.count, counts[m]) << m;
    EXPECT_EQ(FcModelCounts[m], counts[m]);
    EXPECT_EQ(model.side, m < 5 ? 32u : 16u);
    total += model.count;
    const int side = (int)model.side, area = side == 32 ? 200 : 98;
    for (uint32_t i = 0; i < model.count; ++i) {
      const FcStump& s = model.entries[i];
      EXPECT_EQ(s.zero, 0);
      EXPECT_LE(s.bin, 8);
      EXPECT_GE(s.width, 1);
      EXPECT_LE(s.width, 20);
      EXPECT_LE(s.height, 20);
      EXPECT_LE(s.width * s.height, area);
      EXPECT_LE(s.offset % side + s.width, side) << m << " " << i;
      EXPECT_LE(s.offset / side + s.height, side) << m << " " << i;
    }
  }
  EXPECT_EQ(total, 1000u);
  // Each model holds its trained entries first; entries that add nothing (height 0)
  // only follow them, and every model has trained ones.
  for (int m = 0; m < FC_MODELS; ++m) {
    const FcModel& model = FcModels[m];
    uint32_t trained = 0;
    while (trained < model.count && model.entries[trained].height > 0) ++trained;
    EXPECT_GT(trained, 0u) << m;
    for (uint32_t i = trained; i < model.count; ++i) {
      EXPECT_EQ(model.entries[i].height, 0) << m << " " << i;
    }
  }
  const FcStump& a = FcModels[0].entries[0];
  const FcStump& b = FcModels[0].entries[1];
  const FcStump& c = FcModels[5].entries[0];
  EXPECT_EQ((std::vector<int>{a.offset, a.width, a.height, a.bin, a.zero, a.threshold, a.weight, a.slope}),
            (std::vector<int>{33, 16, 8, 6, 0, 5210, -5533, -23}));
  EXPECT_EQ((std::vector<int>{b.offset, b.width, b.height, b.bin, b.zero, b.threshold, b.weight, b.slope}),
            (std::vector<int>{33, 16, 8, 7, 0, 6487, -5713, -40}));
  EXPECT_EQ((std::vector<int>{c.offset, c.width, c.height, c.bin, c.zero, c.threshold, c.weight, c.slope}),
            (std::vector<int>{20, 5, 10, 6, 0, 15635, 20164, 4}));
}

TEST(FcGeometry, AngleAndCosine) {
  // Axis directions exactly; y points up (the first eye's y minus the second's).
  EXPECT_EQ(FcAngle(10, 0), 5);  // the remainder step adds 5
  EXPECT_NEAR(FcAngle(0, 10), 11520, 26);
  EXPECT_NEAR(FcAngle(-10, 0), 23040, 26);
  EXPECT_NEAR(FcAngle(0, -10), 34560, 26);
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const int dx = (int)(rng() % 4001) - 2000, dy = (int)(rng() % 4001) - 2000;
    if (dx == 0 && dy == 0) continue;
    double want = std::atan2((double)dy, (double)dx) * 180 / M_PI * 128;
    if (want < 0) want += 46080;
    const int got = FcAngle(dx, dy);
    ASSERT_GE(got, 0);
    ASSERT_LT(got, 46080);
    double diff = std::fabs(got - want);
    diff = std::min(diff, 46080 - diff);
    EXPECT_LT(diff, 26) << dx << " " << dy;  // a fifth of a degree
  }
  struct {
    int angle, cos;
  } cases[] = {{0, 1024}, {11520, 0}, {23040, -1024}, {34560, 0}, {5760 * 2 / 3 * 2, 512},
               {46080, 1024}, {-11520, 0}};
  for (const auto& t : cases) EXPECT_EQ(FcCosQ10(t.angle), t.cos) << t.angle;
  for (int a = 0; a < 46080; a += 97) {
    EXPECT_NEAR(FcCosQ10(a), 1024 * std::cos(a / 128.0 * M_PI / 180), 1.5) << a;
  }
}

TEST(FcFilters, DespeckleAndLocalMean) {
  // k = 2: window rows and columns -1..1 without the centre.
  uint8_t p[49];
  for (uint8_t& v : p) v = 50;
  p[32] = 116;  // 66 above the mean of its neighbours: becomes the mean
  p[8] = 115;   // 65 above: kept
  p[0] = 200;   // outside the rows and columns that are filtered
  FcDespeckle(p, 2, 7, 7);
  EXPECT_EQ(p[8], 115);
  EXPECT_EQ(p[32], 50);
  EXPECT_EQ(p[0], 200);
  // k = 4: window -2..2 without the central square -1..1 (16 samples).
  uint8_t q4[49];
  for (uint8_t& v : q4) v = 10;
  q4[24] = 100;
  q4[25] = 100;  // inside the left-out square of 24: 24 is still a speck
  FcDespeckle(q4, 4, 7, 7);
  EXPECT_EQ(q4[24], 10);
  uint8_t q[25];
  for (int i = 0; i < 25; ++i) q[i] = (uint8_t)i;
  uint8_t out[25];
  FcLocalMean(q, out, 2, 5, 5);
  EXPECT_EQ(out[0], 255);   // border
  EXPECT_EQ(out[4], 255);
  EXPECT_EQ(out[24], 255);
  EXPECT_EQ(out[12], 12);   // mean of the 8 neighbours of 12 on a ramp
  EXPECT_EQ(out[6], 6);
  FcLocalMean(q, out, 1, 5, 5);  // k below 2: no neighbours, sum 0
  EXPECT_EQ(out[12], 0);
  EXPECT_EQ(out[0], 0);
}

TEST(FcGradient, BinsAndMagnitudes) {
  struct {
    int h, v, bin;
  } bins[] = {{0, 0, 8},   {0, 5, 8},     {0, -5, 0},   {10, 0, 4},  {-10, 0, 4},
              {10, 10, 6}, {10, -10, 2},  {10, 30, 8},  {10, -30, 0}, {10, 2, 5},
              {10, 5, 5},  {10, -2, 3},   {10, -5, 3},  {-10, 10, 2}};
  for (const auto& t : bins) EXPECT_EQ(FcOrientationBin(t.h, t.v), t.bin) << t.h << " " << t.v;
  // Boundaries of t = v 8192 / h: 1443 -> bin 3 below, 4 from -1443 on.
  EXPECT_EQ(FcOrientationBin(8192, -1444), 3);
  EXPECT_EQ(FcOrientationBin(8192, -1443), 4);
  EXPECT_EQ(FcOrientationBin(8192, 1444), 4);
  EXPECT_EQ(FcOrientationBin(8192, 1445), 5);
  EXPECT_EQ(FcOrientationBin(8192, 22507), 7);
  EXPECT_EQ(FcOrientationBin(8192, 22508), 8);

  // 4 x 4 image; samples outside count as 0.
  const uint8_t img[16] = {10, 20, 30, 40,  //
                           10, 20, 30, 40,  //
                           10, 20, 30, 40,  //
                           10, 20, 30, 40};
  int16_t h[16], v[16];
  uint16_t m[16];
  uint8_t b[16];
  FcGradientBins(img, 4, h, v, m, b);
  EXPECT_EQ(h[5], 20);           // 30 - 10
  EXPECT_EQ(v[5], 0);
  EXPECT_EQ(m[5], 20);
  EXPECT_EQ(b[5], 4);
  EXPECT_EQ(h[0], 20);           // 20 - 0
  EXPECT_EQ(v[0], 10);           // 10 - 0
  EXPECT_EQ(m[0], 20 + 10 - 5);  // |h| + |v| - (min + 1) / 2
  EXPECT_EQ(h[3], -30);          // 0 - 30
  EXPECT_EQ(v[12], -10);         // 0 - 10 at the bottom row
}

TEST(FcStumps, OutputAndTies) {
  // A 4 x 4 map: magnitude 1 everywhere, bin 2 on the left half.
  uint16_t mag[16];
  uint8_t bin[16];
  for (int i = 0; i < 16; ++i) {
    mag[i] = 1;
    bin[i] = (i % 4) < 2 ? 2 : 5;
  }
  // Rectangle of the whole map: q = 8 / 16 = 32768.
  struct {
    FcStump s;
    int64_t out;
  } cases[] = {
      {{0, 4, 4, 2, 0, 32767, 100, 0}, 100},            // q above the threshold
      {{0, 4, 4, 2, 0, 32768, 100, 0}, 0},              // a tie adds no weight
      {{0, 4, 4, 2, 0, 65535, 100, 3}, (3 * 32768) >> 5},
      {{0, 4, 4, 2, 0, 65535, 0, -3}, -3072},           // arithmetic shift
      {{1, 1, 4, 2, 0, 0, 7, 1}, 7 + 2048},             // column 1: all bin 2, q = 65536
      {{2, 2, 4, 2, 0, 0, 7, 1}, 0},                    // no bin 2: q = 0, not above 0
      {{0, 4, 0, 2, 0, 0, 100, 5}, 0},                  // height 0 adds nothing
      {{0, 4, -3, 2, 0, 0, 100, 5}, 0},
      {{2, 4, 4, 2, 0, 0, 100, 5}, 0},                  // clipped to columns 2, 3
  };
  for (const auto& t : cases) {
    EXPECT_EQ(FcStumpOutput(&t.s, mag, bin, 4), t.out) << t.s.offset << " " << t.s.threshold;
  }
  uint16_t none[16] = {};
  const FcStump s = {0, 4, 4, 2, 0, 0, 100, 5};
  EXPECT_EQ(FcStumpOutput(&s, none, bin, 4), 0);  // A = 0
  FcStump pair[2] = {cases[0].s, cases[2].s};
  EXPECT_EQ(FcModelOutput(pair, 2, mag, bin, 4), 100 + ((3 * 32768) >> 5));
}

TEST(FcScores, OffsetsAndShifts) {
  int64_t m[FC_MODELS] = {393257, 0, 0, 0, 0, 1, 3, 5, 7, 9};
  int64_t s[FC_SCORES];
  FcScoresFromModels(m, s);
  EXPECT_EQ(s[0], 0);                       // (393257 - 393257 + 1) >> 1
  EXPECT_EQ(s[1], (73327 + 3) >> 1);
  EXPECT_EQ(s[2], (305403 + 5) >> 1);
  EXPECT_EQ(s[3], (7 - 20148) >> 1);        // -10071 (rounded down)
  EXPECT_EQ(s[3], -10071);
  EXPECT_EQ(s[4], (9 + 21037) >> 1);
}

TEST(FcDecision, Rules) {
  const int64_t big = std::numeric_limits<int64_t>::max() / 2;
  struct Case {
    int64_t v[5];
    uint32_t tracking;
    uint32_t age, ageConf, gender, genderConf;
  } cases[] = {
      {{10, 10, 10, 65536, 0}, 0, 4, 0, 16, 100},               // ties go to a
      {{0, 0, 0, 0, 0}, 0, 4, 7, 8, 0},                         // r = 0 keeps 7; gender 0 -> 8
      {{65536, 0, 32768, -65536, 0}, 0, 4, 50, 8, 100},
      {{65536, 0, 32768, -65536, 0}, 1, 4, 6, 8, 12},           // tracking divides by 8
      {{-5, 65536, -5, 1, -32768}, 0, 2, 100, 8, 50},            // senior: gender from s4
      {{-5, 65536, -5, 1, 1}, 0, 2, 100, 16, 0},
      {{-5, 65536, 0, 1, 1}, 0, 2, 7, 16, 0},                   // runner-up 0: kept,
      {{-65536, -70000, 65536, 99, 99}, 0, 1, 100, 0, 0},       // child: no gender
      {{0, -1, 5, 99, 99}, 0, 0, 0, 0, 0},                      // a >= 0, c the maximum
      {{-1, -2, -1, 99, 99}, 0, 4, 0, 16, 0},                   // a = c: a wins
      {{big, -big, -big, -big, big}, 0, 4, 100, 8, 100},        // clamped, no overflow
      {{-big, big, -big, big, -big}, 1, 2, 100, 8, 100},
  };
  for (const Case& t : cases) {
    FcFaceState s{};
    s.ageConfidence = 7;
    s.genderConfidence = 9;
    FcDecide(t.v, t.tracking, &s);
    EXPECT_EQ(s.ageClass, t.age) << t.v[0] << " " << t.v[1] << " " << t.v[2];
    EXPECT_EQ(s.ageConfidence, t.ageConf) << t.v[0];
    EXPECT_EQ(s.genderClass, t.gender) << t.v[3];
    EXPECT_EQ(s.genderConfidence, t.genderConf) << t.v[3];
  }
}

TEST(FcDecision, TrimmedMean) {
  int64_t h[FC_HISTORY][FC_SCORES] = {};
  for (int i = 0; i < FC_HISTORY; ++i) h[i][2] = -77;
  EXPECT_EQ(FcTrimmedMean(h, 2), -77);
  for (int i = 0; i < FC_HISTORY; ++i) h[i][1] = 8 * i;  // 0, 8, ..., 72
  EXPECT_EQ(FcTrimmedMean(h, 1), (8 * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8)) >> 3);
  h[4][0] = 1000;  // one outlier is left out
  EXPECT_EQ(FcTrimmedMean(h, 0), 0);
  EXPECT_EQ(FcTrimmedMean(h, 3), 0);  // a fresh history
}

// A patch sampled from a ramp shows where each patch sample was taken.
TEST(FcPatch, GeometryOnARamp) {
  struct Case {
    double x1, y1, x2, y2;
  } cases[] = {
      {100, 120, 120, 120},    // level, f = 1
      {90, 110, 150, 110},     // level, reduced window (f = 3)
      {100, 120, 117, 110},    // eye line turned 30 degrees
      {120, 120, 100, 120},    // upside down
  };
  for (bool alongX : {true, false}) {
    for (const Case& t : cases) {
      GreyImage g(256, 256);
      g.fill([&](int x, int y) { return (uint8_t)(alongX ? x : y); });
      CountingHeap heap;
      FcFaceInput f = FaceAt(50, 50, 100, 100, (int)t.x1, (int)t.y1, (int)t.x2, (int)t.y2, 1);
      FcPrepared p{};
      ASSERT_EQ(FcNormaliseFace(heap.heap(), &g.image, &f, &p), SFB_OK);
      ASSERT_EQ(p.normalised, 1u) << t.x1;
      EXPECT_EQ(heap.liveBlocks(), 0u);
      const double dx = t.x2 - t.x1, dy = t.y1 - t.y2;
      const double d = std::hypot(dx, dy), c = dx / d, s = dy / d;
      const double mx = (t.x1 + t.x2) / 2, my = (t.y1 + t.y2) / 2;
      const double step = d * 1024 / 14894;
      const double p0x = mx - (1.1 * d * c + 0.6 * d * s), p0y = my - (0.6 * d * c - 1.1 * d * s);
      double worst = 0;
      for (int i = 2; i < 30; ++i) {
        for (int j = 2; j < 30; ++j) {
          const double sx = p0x + j * step * c + i * step * s;
          const double sy = p0y - j * step * s + i * step * c;
          const double want = alongX ? sx : sy;
          worst = std::max(worst, std::fabs(p.patch[i * 32 + j] - want));
        }
      }
      EXPECT_LT(worst, 1.6) << t.x1 << " " << t.x2 << " " << alongX;
    }
  }
}

TEST(FcPatch, WindowOutsideAndShortEyeDistance) {
  GreyImage g(256, 256);
  CountingHeap heap;
  FcPrepared p{};
  FcFaceInput near = FaceAt(0, 0, 50, 50, 10, 30, 40, 30, 1);  // window past the left edge
  EXPECT_EQ(FcNormaliseFace(heap.heap(), &g.image, &near, &p), SFB_OK);
  EXPECT_EQ(p.normalised, 0u);
  FcFaceInput enough = FaceAt(0, 0, 50, 50, 100, 100, 115, 100, 1);
  EXPECT_EQ(FcNormaliseFace(heap.heap(), &g.image, &enough, &p), SFB_OK);
  EXPECT_EQ(p.normalised, 1u);
  FcFaceInput same = FaceAt(0, 0, 50, 50, 100, 100, 100, 100, 1);
  p.normalised = 0;
  EXPECT_EQ(FcNormaliseFace(heap.heap(), &g.image, &same, &p), SFB_OK);
  EXPECT_EQ(p.normalised, 0u);
  heap.failAt = heap.allocations;  // the reduced window
  EXPECT_EQ(FcNormaliseFace(heap.heap(), &g.image, &enough, &p), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FcPatch, HalfPatch) {
  uint8_t patch[1024], work[1024];
  for (uint8_t& v : patch) v = 77;
  FcHalfPatch(patch, work);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(work[i], 77);
  // A vertical step between columns 15 and 16: the 16 x 16 copy keeps it at 7 / 8.
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) patch[i * 32 + j] = j < 16 ? 0 : 200;
  FcHalfPatch(patch, work);
  EXPECT_EQ(work[0], 0);
  EXPECT_EQ(work[6], 0);
  EXPECT_EQ(work[7], (0 + 50 + 0 + 50) >> 2);   // (0 + 2 0 + 200) / 4 = 50 at column 15
  EXPECT_EQ(work[8], (150 + 200 + 150 + 200) >> 2);
  EXPECT_EQ(work[15], 200);
}

TEST(FcEyes, RefinementFindsTheDarkCentre) {
  struct Case {
    int w;       // face width: refinement level
    int ex, ey;  // the drawn eyes are at (ex, ey) and (ex + 40, ey)
    int offset;  // error of the given eyes
  } cases[] = {{40, 80, 90, 1}, {80, 80, 90, 2}, {150, 80, 90, 2}, {300, 80, 90, 3}};
  for (const Case& t : cases) {
    GreyImage g(200, 200, 150);
    g.disc(t.ex, t.ey, 2, 20);
    g.disc(t.ex + 40, t.ey, 2, 20);
    CountingHeap heap;
    FcFaceInput f = FaceAt(50, 50, t.w, t.w, t.ex + t.offset, t.ey - t.offset,
                           t.ex + 40 - t.offset, t.ey + t.offset, 1);
    uint32_t located = 0;
    ASSERT_EQ(FcRefineEyes(heap.heap(), &g.image, &f, &located), SFB_OK);
    EXPECT_EQ(located, 1u);
    EXPECT_NEAR(f.eye1X, t.ex, 2) << t.w;
    EXPECT_NEAR(f.eye1Y, t.ey, 2) << t.w;
    EXPECT_NEAR(f.eye2X, t.ex + 40, 2) << t.w;
    EXPECT_NEAR(f.eye2Y, t.ey, 2) << t.w;
    EXPECT_EQ(heap.liveBlocks(), 0u);
  }
}

}  // namespace
