/*
 * Compares the retouch code's integer geometry helpers with worked values and slower reference
 * calculations. ExactSqrt is the reference for both the integer square root and its seed table,
 * while the sine and cosine tables are recomputed in floating point and the arcsine lookup is
 * compared with a full scan of the sine table. The box, mouth and rotation tests use small
 * hand-made layouts in image coordinates, where y grows downwards.
 */
#include "facelib/retouch/FbGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Reference root: the floating-point estimate is corrected down, then up, until r * r <= x < (r +
// 1) * (r + 1). The 64-bit r matters at the top of the range: for x = 0xFFFFFFFF the last test
// squares 65536, which would wrap to 0 in 32 bits and keep the loop going.
uint32_t ExactSqrt(uint32_t x) {
  uint64_t r = (uint64_t)std::sqrt((double)x);
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return (uint32_t)r;
}

TEST(FbIntSqrt, WorkedValues) {
  // 0xFFFE0001 is 65535 squared, so the value just below it must still give 65534.
  const struct { uint32_t x, r; } cases[] = {
      {0, 0},          {255, 15},       {256, 16},          {65535, 255},         {65536, 256},
      {0xFFFE0000u, 65534}, {0xFFFE0001u, 65535}, {0xFFFFFFFFu, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(FbIntSqrt(c.x), c.r) << c.x;
}

TEST(FbIntSqrt, ExactOverEveryBand) {
  // Every value below 2^22, both sides of every square, and a random sample of
  // the whole range.
  for (uint32_t x = 0; x < (1u << 22); ++x) ASSERT_EQ(FbIntSqrt(x), ExactSqrt(x)) << x;
  // 65535 is the last k whose square fits in 32 bits, so the cast below loses nothing. At k = 1
  // the lower neighbour is 0, whose root is 0.
  for (uint64_t k = 1; k <= 65535; ++k) {
    const uint32_t sq = (uint32_t)(k * k);
    ASSERT_EQ(FbIntSqrt(sq), k);
    ASSERT_EQ(FbIntSqrt(sq - 1), k - 1);
  }
  // The fixed seed repeats the same sample on each run, so a failing value can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000000; ++i) {
    const uint32_t x = rng();
    ASSERT_EQ(FbIntSqrt(x), ExactSqrt(x)) << x;
  }
}

TEST(FbTables, FollowTheirRules) {
  // Entry k is the floor root of 256 * k, for example 16 for k = 1 and 255 for k = 255.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(FbSqrtSeedTable[k], ExactSqrt(256u * k)) << k;
  for (int k = 0; k <= 90; ++k)
    EXPECT_EQ(FbSineDegreeTable[k], (int32_t)std::floor(65536 * std::sin(k * M_PI / 180) + 0.5))
        << k;
  EXPECT_EQ(FbSineDegreeTable[91], 0);
  // Snapping comes first because cos(120 degrees) * 65536 may land a hair above -32768, and
  // truncation would then give -32767. A true fraction such as -5711.8 at 355 degrees still
  // truncates to -5711.
  auto rule = [](double v) {  // positive rounded half up, negative truncated
    const double snapped = std::abs(v - std::round(v)) < 1e-6 ? std::round(v) : v;
    return snapped >= 0 ? (int32_t)std::floor(snapped + 0.5) : (int32_t)std::trunc(snapped);
  };
  for (int k = 0; k <= 72; ++k) {
    const double a = 5 * k * M_PI / 180;
    EXPECT_EQ(FbCos5Table[k], rule(65536 * std::cos(a))) << k;
    EXPECT_EQ(FbSin5Table[k], rule(65536 * std::sin(a))) << k;
    EXPECT_EQ(FbCos5PercentTable[k], (int32_t)std::lround(100 * std::cos(a))) << k;
    EXPECT_EQ(FbSin5PercentTable[k], (int32_t)std::lround(100 * std::sin(a))) << k;
  }
  // The three entries after 360 degrees (k = 72) are zero padding.
  for (int k = 73; k < 76; ++k) {
    EXPECT_EQ(FbCos5Table[k], 0);
    EXPECT_EQ(FbSin5PercentTable[k], 0);
  }
  // Rows given with the tables.
  EXPECT_EQ(FbSineDegreeTable[2], 2287);
  EXPECT_EQ(FbSineDegreeTable[3], 3430);
  EXPECT_EQ(FbSineDegreeTable[88], 65496);
  EXPECT_EQ(FbCos5Table[24], -32768);  // exactly -0.5: no truncation artefact
  EXPECT_EQ(FbSin5Table[6], 32768);
  EXPECT_EQ(FbSin5Table[18], 65536);
  EXPECT_EQ(FbSin5Table[71], -5711);
  EXPECT_EQ(FbCos5PercentTable[19], -9);
  const int32_t cosPercent[] = {100, 100, 98, 97, 94, 91, 87, 82, 77, 71, 64, 57, 50};
  for (int k = 0; k < 13; ++k) EXPECT_EQ(FbCos5PercentTable[k], cosPercent[k]) << k;
}

TEST(FbAsinDegrees, NearestEntryWithTiesToTheLarger) {
  EXPECT_EQ(FbAsinDegrees(0), 0);
  // Entry 1 is 1144, so 572 is equally far from entries 0 and 1 and goes to 1.
  EXPECT_EQ(FbAsinDegrees(572), 1);
  EXPECT_EQ(FbAsinDegrees(65536), 90);
  EXPECT_EQ(FbAsinDegrees(70000), 90);
  for (uint32_t s = 0; s <= 65536; ++s) {
    // The <= in the scan lets a later entry replace an equally near one, which is what sends ties
    // to the larger angle.
    int best = 0;
    for (int k = 1; k <= 90; ++k)
      if (std::abs((int64_t)FbSineDegreeTable[k] - s) <= std::abs((int64_t)FbSineDegreeTable[best] - s))
        best = k;
    ASSERT_EQ(FbAsinDegrees(s), best) << s;
  }
}

TEST(FbBoxAngleDistance, DirectionFromAToB) {
  // All boxes in the table are 20 x 20, so the corner offset equals the centre offset. The
  // diagonal distance is the root of 200 rounded down, 14.
  const FbBox a{100, 100, 20, 20};
  const struct { int dx, dy, degrees; uint32_t distance; } cases[] = {
      {10, 0, 0, 10}, {-10, 0, 180, 10}, {0, 10, 90, 10}, {0, -10, -90, 10},
      {10, 10, 45, 14}, {-10, -10, -135, 14}, {0, 0, 33, 0},
  };
  for (const auto& c : cases) {
    const FbBox b{a.x + c.dx, a.y + c.dy, 20, 20};
    int32_t degrees = -1;
    uint32_t distance = 99;
    // The 33 is the fallback angle, returned when the centres coincide and no direction exists.
    FbBoxAngleDistance(&a, &b, 33, &degrees, &distance);
    EXPECT_EQ(degrees, c.degrees) << c.dx << "," << c.dy;
    EXPECT_EQ(distance, c.distance) << c.dx << "," << c.dy;
  }
  const FbBox empty{300, 0, 0, 10};
  int32_t degrees = 0;
  uint32_t distance = 5;
  FbBoxAngleDistance(&a, &empty, 7, &degrees, &distance);
  EXPECT_EQ(degrees, 7);
  EXPECT_EQ(distance, 0u);
}

TEST(FbEstimateMouth, BelowTheEyesBySideOfTheRoll) {
  const FbBox face{80, 60, 120, 160}, e1{100, 100, 20, 20}, e2{160, 100, 20, 20};
  FbPoint c{-1, -1};
  FbSize s{-1, -1};
  FbEstimateMouth(&face, &e1, &e2, 0, &c, &s);
  EXPECT_EQ(c.x, 139);
  EXPECT_EQ(c.y, 176);
  EXPECT_EQ(s.w, 66);
  EXPECT_EQ(s.h, 42);
  FbEstimateMouth(&face, &e1, &e2, 200, &c, &s);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(s.w, 66);
  // An upside-down face has its mouth above the eyes.
  FbEstimateMouth(&face, &e1, &e2, 180, &c, &s);
  // 109 - 67 = 42 mirrors the upright result 176 = 109 + 67.
  EXPECT_EQ(c.y, 109 - 67);
  // Nothing written for an empty eye box.
  const FbBox none{0, 0, 0, 0};
  c = {5, 5};
  FbEstimateMouth(&face, &e1, &none, 0, &c, &s);
  EXPECT_EQ(c.x, 5);
  EXPECT_EQ(c.y, 5);
}

TEST(FbCheckFaceGeometry, FaceInImageAndEyesTouchingIt) {
  const FbBox face{10, 10, 50, 50}, none{0, 0, 0, 0};
  // The face covers columns 10 to 59, so an eye box starting at 60 is adjacent and one starting at
  // 61 leaves a gap. An eye at 95 with width 6 ends at 101, beyond the 100-pixel image.
  const struct { FbBox e1, e2; int expected; } cases[] = {
      {{20, 20, 10, 10}, {40, 20, 10, 10}, 1},
      {{60, 20, 10, 10}, none, 1},          // touches the right edge of the face
      {{61, 20, 10, 10}, none, 0},          // one pixel off the face
      {{95, 20, 6, 6}, none, 0},            // past the image's right edge (100)
      {none, none, 1},                      // the face box alone decides
      {{-1, 20, 10, 10}, none, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FbCheckFaceGeometry(&face, &c.e1, &c.e2, 100, 80), c.expected)
        << c.e1.x << "," << c.e1.y;
  // The face itself ends at column 110 here, so it fails before any eye matters.
  const FbBox outside{60, 10, 50, 10};
  EXPECT_EQ(FbCheckFaceGeometry(&outside, &none, &none, 100, 80), 0);
  EXPECT_EQ(FbCheckFaceGeometry(nullptr, &none, &none, 100, 80), 0);
}

TEST(FbRotationIndex, RoundsTheNegatedAngle) {
  // The index counts 5-degree steps of the negated angle, wrapped into 0 to 71: 3 becomes -3,
  // rounds to step -1 and wraps to 71, while 90 becomes step -18 and wraps to 54.
  const struct { int degrees, k; } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 71}, {-3, 1},
                                              {180, 36}, {-180, 36}, {90, 54}, {-90, 18}};
  for (const auto& c : cases) EXPECT_EQ(FbRotationIndex(c.degrees), c.k) << c.degrees;
}

}  // namespace
