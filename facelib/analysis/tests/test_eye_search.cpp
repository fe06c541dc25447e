// The eye search and its two small routines, on painted eyes.
#include "facelib/analysis/FbEyeSearch.h"
#include "facelib/analysis/tests/EyeFixture.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace eyefix;
using orcada::testsupport::CountingHeap;
using orcada::testsupport::PlaneImage;

// One search on a counting heap: the result, the record and the work record; the
// boundary arrays go back to the heap when it ends.
struct Search {
  CountingHeap heap;
  FbEyeRecord eye{};
  FbEyeSearchWork work{};
  int32_t rc = 0;
  Search() { eye.reserved = 77; }
  int32_t run(const GT_IMAGE& image, int32_t roll, const FbBox& box, int32_t ox = 0,
              int32_t oy = 0) {
    const FbEyeImage ei{image, ox, oy};
    return rc = FbSearchEye(heap.heap(), &ei, FbEyeOrientation(roll), roll, &box, &eye, &work);
  }
  ~Search() {
    FbReleaseEyeSearchWork(heap.heap(), &work);
    EXPECT_EQ(heap.liveBlocks(), 0u);
  }
};

TEST(FbEyeOrientation, QuartersOfTheRoll) {
  const int32_t cases[][2] = {{0, 0},      {45, 0},    {-45, 0},    {46, 90},
                              {134, 90},   {135, 180}, {-46, -90},  {-134, -90},
                              {-135, 180}, {180, 180}, {-180, 180}, {360, 180}};
  for (const auto& c : cases) EXPECT_EQ(FbEyeOrientation(c[0]), c[1]) << c[0];
}

TEST(FbRowEdgeResponse, SlidingStepResponse) {
  // n samples after p minus the n before it, the ends repeated outward.
  const uint8_t row[] = {10, 10, 10, 50, 50, 50, 20};
  int32_t out[7];
  ASSERT_EQ(FbRowEdgeResponse(row, row + 7, out, 0, 7, 2), SFB_OK);
  const int32_t expected[7] = {(10 + 10) - (10 + 10), (10 + 50) - (10 + 10), (50 + 50) - (10 + 10),
                               (50 + 50) - (10 + 10), (50 + 20) - (10 + 50), (20 + 20) - (50 + 50),
                               (20 + 20) - (50 + 50)};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // A range inside the row, with a half-width larger than the row.
  ASSERT_EQ(FbRowEdgeResponse(row, row + 7, out, 2, 4, 9), SFB_OK);
  auto at = [&](int i) { return (int)row[std::clamp(i, 0, 6)]; };
  for (int p = 2; p < 4; ++p) {
    int after = 0, before = 0;
    for (int k = 1; k <= 9; ++k) after += at(p + k), before += at(p - k);
    EXPECT_EQ(out[p - 2], after - before) << p;
  }
  // An empty range is valid and writes nothing.
  out[0] = 12345;
  EXPECT_EQ(FbRowEdgeResponse(row, row + 7, out, 3, 3, 2), SFB_OK);
  EXPECT_EQ(out[0], 12345);
}

TEST(FbRowEdgeResponse, RefusesBadRanges) {
  const uint8_t row[8] = {};
  int32_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  struct Case {
    const uint8_t* row;
    const uint8_t* end;
    int32_t s, e, n;
  };
  const Case cases[] = {
      {row, row + 8, 5, 4, 2}, {row, row + 8, -1, 4, 2}, {row, row + 8, 0, 0, 2},
      {row, row + 8, 0, 4, 0}, {row, row + 8, 0, 4, -3}, {nullptr, row + 8, 0, 4, 2},
      {row, nullptr, 0, 4, 2}, {row, row + 8, 0, 9, 2},  {row, row + 3, 1, 4, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FbRowEdgeResponse(c.row, c.end, out, c.s, c.e, c.n), SFB_PARTIAL)
        << c.s << " " << c.e << " " << c.n;
    for (int32_t v : out) EXPECT_EQ(v, 7);
  }
  EXPECT_EQ(FbRowEdgeResponse(row, row + 8, out, 0, 8, 2), SFB_OK);  // up to the end is fine
}

TEST(FbSampleTransposed, TurnedNearestSampling) {
  // A 4 x 3 source (value 10 * row + column) inside a 5-byte stride.
  uint8_t src[15];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) src[r * 5 + c] = (uint8_t)(10 * r + c);
  uint8_t out[12];
  // Output row j reads source column 3 - j, output column i source row i: a turn.
  FbTransposedSampling p{5, 3, 4, 3 << 16, 0, -(1 << 16), 1 << 16, 1, 3, 2};
  FbSampleTransposed(src, out, &p);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[j * 3 + i], 10 * i + (3 - j)) << j << " " << i;
  // Halves round up; positions past the last row or column read the edge pixel.
  FbTransposedSampling q{5, 3, 2, (1 << 15), (1 << 15), 5 << 16, 1 << 16, 1, 3, 2};
  FbSampleTransposed(src, out, &q);
  const uint8_t expect[6] = {11, 21, 21, 13, 23, 23};  // columns 1 then 3 (clamped from 6)
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k], expect[k]) << k;
  // Two bytes a pixel: column c reads byte 2c.
  FbTransposedSampling r2{5, 2, 1, 1 << 16, 0, 0, 1 << 16, 2, 1, 2};
  FbSampleTransposed(src, out, &r2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 12);
}

// The painted eye in a 100 x 100 box of a 160 x 170 image, placed for each turn.
constexpr int kOx = 20, kOy = 30;

struct Expect {
  double cx, cy;  // iris centre in the image
  double r;
  double upper, lower;  // lid lines along the eye's vertical axis (rows or columns)
};

Expect Truth(const Placed& p) {
  Expect e{};
  ToImage(p, p.eye.cx, p.eye.cy, &e.cx, &e.cy);
  e.r = p.eye.r;
  double ux, uy, lx, ly;
  ToImage(p, p.eye.cx, p.eye.cy - p.eye.openH * p.eye.r, &ux, &uy);
  ToImage(p, p.eye.cx, p.eye.cy + p.eye.openH * p.eye.r, &lx, &ly);
  const bool turned = p.turn == Turn::Cw || p.turn == Turn::Ccw;
  e.upper = turned ? ux : uy;
  e.lower = turned ? lx : ly;
  return e;
}

Placed PaintedEye(int side, Turn turn, double rShare = 0.18) {
  Eye e{side * 0.5, side * 0.5, side * rShare};
  return Placed{e, kOx, kOy, side, turn};
}

TEST(FbSearchEye, FindsIrisAndLidsInEveryOrientation) {
  struct Case {
    Turn turn;
    int32_t roll;
    int side;
  };
  const Case cases[] = {{Turn::None, 0, 100},   {Turn::None, 45, 100},  {Turn::Cw, 90, 100},
                        {Turn::Cw, 46, 60},     {Turn::Ccw, -90, 100},  {Turn::Ccw, -134, 60},
                        {Turn::Flip, 180, 100}, {Turn::Flip, -135, 60}, {Turn::None, 0, 40},
                        {Turn::None, 0, 150},   {Turn::Cw, 90, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "roll " << c.roll << " side " << c.side);
    const Placed p = PaintedEye(c.side, c.turn);
    const PlaneImage img = MakeScene(GT_FORMAT_YUV420_PLANAR, c.side + 60, c.side + 70, {p});
    Search s;
    ASSERT_EQ(s.run(img.image, c.roll, FbBox{kOx, kOy, c.side, c.side}), SFB_OK);
    const Expect t = Truth(p);
    const double tol = std::max(1.5, c.side * 0.015);
    EXPECT_NEAR(s.eye.centreX, t.cx, tol);
    EXPECT_NEAR(s.eye.centreY, t.cy, tol);
    EXPECT_NEAR(s.eye.radius, t.r, std::max(1.0, t.r * 0.08));
    EXPECT_NEAR(s.eye.upperEdge, t.upper, std::max(3.0, c.side * 0.04));
    EXPECT_NEAR(s.eye.lowerEdge, t.lower, std::max(3.0, c.side * 0.04));
    EXPECT_EQ(s.eye.found, 1u);
    EXPECT_EQ(s.eye.reserved, 77);  // the analysis's own word is left alone
    // The region is the box less a band on the side above the eye.
    const int32_t* g = s.eye.box;
    EXPECT_GE(g[0], kOx);
    EXPECT_GE(g[1], kOy);
    EXPECT_LE(g[0] + g[2], kOx + c.side);
    EXPECT_LE(g[1] + g[3], kOy + c.side);
    switch (c.turn) {  // the band lies on the side of the eye's top
      case Turn::None: EXPECT_TRUE(g[0] == kOx && g[2] == c.side && g[1] >= kOy); break;
      case Turn::Flip: EXPECT_TRUE(g[0] == kOx && g[2] == c.side && g[1] == kOy); break;
      case Turn::Cw: EXPECT_TRUE(g[1] == kOy && g[3] == c.side && g[0] == kOx); break;
      case Turn::Ccw: EXPECT_TRUE(g[1] == kOy && g[3] == c.side && g[0] >= kOx); break;
    }
    EXPECT_EQ(std::memcmp(g, s.work.region, sizeof s.eye.box), 0);
    // The traces are kept: one entry per crop row, set on the traced rows only.
    ASSERT_NE(s.work.leftBoundary, nullptr);
    ASSERT_NE(s.work.rightBoundary, nullptr);
    EXPECT_GT(s.work.rows, 0);
    for (int32_t y = 0; y < s.work.rows; ++y) {
      EXPECT_EQ(s.work.leftBoundary[y] >= 0, y >= s.work.leftTop && y <= s.work.leftBottom) << y;
      EXPECT_EQ(s.work.rightBoundary[y] >= 0, y >= s.work.rightTop && y <= s.work.rightBottom) << y;
      if (s.work.leftBoundary[y] >= 0 && s.work.rightBoundary[y] >= 0) {
        EXPECT_LT(s.work.leftBoundary[y], s.work.rightBoundary[y]) << y;
      }
    }
    EXPECT_LT(s.work.left, s.work.centreX);
    EXPECT_GT(s.work.right, s.work.centreX);
  }
}

TEST(FbSearchEye, EveryLumaLayoutGivesTheSameRecord) {
  const Placed p = PaintedEye(80, Turn::None);
  const uint32_t formats[] = {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_YUV422_PLANAR,
                              GT_FORMAT_YUV444_PLANAR, GT_FORMAT_NV12,
                              GT_FORMAT_YUYV,          GT_FORMAT_UYVY};
  FbEyeRecord first{};
  for (uint32_t f : formats) {
    SCOPED_TRACE(f);
    const PlaneImage img = MakeScene(f, 140, 140, {p});
    Search s;
    ASSERT_EQ(s.run(img.image, 0, FbBox{kOx, kOy, 80, 80}), SFB_OK);
    if (f == formats[0]) first = s.eye;
    EXPECT_EQ(std::memcmp(&first, &s.eye, sizeof first), 0);
  }
  // The packed 4:2:2 variant is read like YUYV.
  PlaneImage yuyv = MakeScene(GT_FORMAT_YUYV, 140, 140, {p});
  yuyv.image.format = GT_FORMAT_YUYV_LUMA;
  Search s;
  ASSERT_EQ(s.run(yuyv.image, 0, FbBox{kOx, kOy, 80, 80}), SFB_OK);
  EXPECT_EQ(std::memcmp(&first, &s.eye, sizeof first), 0);
  // Formats without a luma reader here.
  for (uint32_t f : {GT_FORMAT_GRAY8, GT_FORMAT_NV21}) {
    PlaneImage other = MakeScene(f, 140, 140, {p});
    Search t;
    EXPECT_EQ(t.run(other.image, 0, FbBox{kOx, kOy, 80, 80}), SFB_ERR_UNSUPPORTED) << f;
    EXPECT_EQ(t.work.leftBoundary, nullptr);
  }
  GT_IMAGE rgb = yuyv.image;
  rgb.format = GT_FORMAT_RGB24;
  Search u;
  EXPECT_EQ(u.run(rgb, 0, FbBox{kOx, kOy, 80, 80}), SFB_ERR_UNSUPPORTED);
}

TEST(FbSearchEye, BoxCoordinatesFollowTheOrigin) {
  const Placed p = PaintedEye(80, Turn::Cw);
  const PlaneImage img = MakeScene(GT_FORMAT_YUV420_PLANAR, 140, 140, {p});
  Search a, b;
  ASSERT_EQ(a.run(img.image, 90, FbBox{kOx, kOy, 80, 80}), SFB_OK);
  ASSERT_EQ(b.run(img.image, 90, FbBox{kOx + 1000, kOy - 7, 80, 80}, 1000, -7), SFB_OK);
  EXPECT_EQ(b.eye.box[0], a.eye.box[0] + 1000);
  EXPECT_EQ(b.eye.box[1], a.eye.box[1] - 7);
  EXPECT_EQ(b.eye.centreX, a.eye.centreX + 1000);
  EXPECT_EQ(b.eye.centreY, a.eye.centreY - 7);
  EXPECT_EQ(b.eye.radius, a.eye.radius);
  EXPECT_EQ(b.eye.upperEdge, a.eye.upperEdge + 1000);  // columns for an eye on its side
  EXPECT_EQ(b.eye.lowerEdge, a.eye.lowerEdge + 1000);
}

TEST(FbSearchEye, PatchRowsFollowTheBoxShape) {
  // A 40 x 40 box gives 100 rows, the band cut off is at most 44 of them; 40 x 20 gives
  // 50 rows and no band (the band can only start 56 rows above the patch's end); 100 x
  // 60 gives 58 rows and a band of at most 2.
  struct Case {
    int w, h;
    int minRows, maxRows;
  };
  const Case cases[] = {{40, 40, 55, 99}, {40, 20, 49, 49}, {100, 60, 55, 57}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Eye e{c.w * 0.5, c.h * 0.5, c.h * 0.3};
    e.brow = false;
    const PlaneImage img = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 100, [&](int x, int y) {
      const int l = EyeLuma(e, x - kOx, y - kOy);
      return l < 0 ? e.skin : l;
    });
    Search s;
    ASSERT_EQ(s.run(img.image, 0, FbBox{kOx, kOy, c.w, c.h}), SFB_OK);
    EXPECT_GE(s.work.rows, c.minRows);
    EXPECT_LE(s.work.rows, c.maxRows);
    EXPECT_EQ(s.work.region[0], kOx);
    EXPECT_EQ(s.work.region[2], c.w);
    // The band is at the top; the rows are as tall as the columns are wide, so a flat
    // box's region ends up to a patch row's rounding short of the box.
    EXPECT_NEAR(s.work.region[1] + s.work.region[3], kOy + c.h, 1 + c.h * 0.05);
  }
}

TEST(FbSearchEye, DarkestRowBetweenTwoAndFourFifths) {
  // Rows 20 and 90 are darker than row 60, but only rows 40..79 count. The band ends
  // at the highest bright row (11: each has no brighter row near it).
  const PlaneImage img = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 160, [](int, int y) {
    const int ly = y - kOy;
    return ly == 20 || ly == 90 ? 10 : ly == 60 ? 80 : 150;
  });
  Search s;
  s.run(img.image, 0, FbBox{kOx, kOy, 100, 100});
  const int32_t t = s.work.region[1] - kOy;
  EXPECT_EQ(t, 11);
  EXPECT_EQ(s.work.darkRow + t, 60);
}

TEST(FbSearchEye, SmallFlatBoxesStayInsideThePatch) {
  // Boxes whose patch has fewer than 50 rows: the band test near the darkest row would
  // look below the patch's last row. Dark rows at the bottom put the darkest row late.
  for (int h = 8; h <= 52; h += 2) {
    SCOPED_TRACE(h);
    const PlaneImage img = MakeImage(GT_FORMAT_YUV420_PLANAR, 140, 100, [&](int x, int y) {
      const int ly = y - kOy;
      return 120 + (x * 37 + y * 11) % 60 - (ly > h * 3 / 4 ? 80 : 0);
    });
    Search s;
    s.run(img.image, 0, FbBox{kOx, kOy, 100, h});
    EXPECT_TRUE(s.rc == SFB_OK || s.rc == SFB_PARTIAL) << s.rc;
  }
}

TEST(FbSearchEye, NotFound) {
  const int side = 100;
  Search s;
  // A black box: no highlight level above 0.
  {
    const PlaneImage img = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 160, [](int, int) { return 0; });
    EXPECT_EQ(s.run(img.image, 0, FbBox{kOx, kOy, side, side}), SFB_PARTIAL);
    EXPECT_EQ(s.work.leftBoundary, nullptr);
    EXPECT_EQ(s.work.rightBoundary, nullptr);
  }
  // Fourteen bright pixels are not enough for a highlight level; fifteen are.
  {
    int bright = 14;
    auto luma = [&](int x, int y) {
      return (y == kOy + 50 && x >= kOx && x < kOx + bright) ? 200 : 0;
    };
    const PlaneImage a = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 160, luma);
    Search t;
    EXPECT_EQ(t.run(a.image, 0, FbBox{kOx, kOy, side, side}), SFB_PARTIAL);
    EXPECT_EQ(t.work.left, 0);  // ended before the column stage
    bright = 15;
    const PlaneImage b = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 160, luma);
    Search u;
    u.run(b.image, 0, FbBox{kOx, kOy, side, side});
    EXPECT_NE(u.work.left, 0);  // reached the column stage
  }
  // The darkest row before patch row 21: a 40 x 20 box (50 rows) darkest at its row 7,
  // patch rows 18 to 20.
  {
    const PlaneImage img = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 160, [](int x, int y) {
      return y == kOy + 7 ? 30 : 150 + (x % 7);
    });
    Search t;
    EXPECT_EQ(t.run(img.image, 0, FbBox{kOx, kOy, 40, 20}), SFB_PARTIAL);
    EXPECT_EQ(t.work.darkRow, 0);  // ended before the band
  }
  // No column peaks: a column profile whose contrast only falls (a cubic ramp, dithered
  // over the rows so that the column sums follow it closely).
  {
    const PlaneImage img = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 160, [](int x, int y) {
      const double u = (x - kOx) / 99.0;
      return (int)(30 + 215 * u * u * u + ((y * 61) % 97) / 97.0);
    });
    Search t;
    EXPECT_EQ(t.run(img.image, 0, FbBox{kOx, kOy, side, side}), SFB_PARTIAL);
    EXPECT_GT(t.work.darkRow, 0);  // the band stage ran
    EXPECT_EQ(t.work.left, 0);
    EXPECT_EQ(t.work.right, 0);
  }
  // The eye's best edges on the crop's first row: a bright band just above a dark
  // darkest row, nothing below it.
  {
    const PlaneImage img = MakeImage(GT_FORMAT_YUV420_PLANAR, 160, 160, [](int x, int y) {
      const int lx = x - kOx, ly = y - kOy;
      if (lx >= 60 && lx < 64 && ly >= 90 && ly < 94) return 255;  // a highlight
      if (ly < 41) return 50;
      if (ly < 44) return lx >= 30 && lx < 70 ? 45 : 200;
      return 45;
    });
    Search t;
    EXPECT_EQ(t.run(img.image, 0, FbBox{kOx, kOy, side, side}), SFB_PARTIAL);
    EXPECT_EQ(t.work.darkRow, 3);
    EXPECT_EQ(t.work.leftBoundary, nullptr);
  }
  EXPECT_EQ(s.heap.liveBlocks(), 0u);
}

TEST(FbSearchEye, RefusesBadArguments) {
  const Placed p = PaintedEye(60, Turn::None);
  const PlaneImage img = MakeScene(GT_FORMAT_YUV420_PLANAR, 100, 100, {p});
  CountingHeap heap;
  const FbEyeImage ei{img.image, 0, 0};
  FbEyeRecord eye{};
  FbEyeSearchWork work{};
  const FbBox good{kOx, kOy, 60, 60};
  EXPECT_EQ(FbSearchEye(nullptr, &ei, 0, 0, &good, &eye, &work), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSearchEye(heap.heap(), nullptr, 0, 0, &good, &eye, &work), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSearchEye(heap.heap(), &ei, 0, 0, nullptr, &eye, &work), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSearchEye(heap.heap(), &ei, 0, 0, &good, nullptr, &work), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSearchEye(heap.heap(), &ei, 0, 0, &good, &eye, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSearchEye(heap.heap(), &ei, 45, 0, &good, &eye, &work), SFB_ERR_BAD_ARGUMENT);
  const FbBox bad[] = {{kOx, kOy, 0, 60}, {kOx, kOy, 60, 0}, {kOx, kOy, -5, 60},
                       {-1, kOy, 60, 60}, {kOx, -1, 60, 60}, {41, kOy, 60, 60},
                       {kOx, 41, 60, 60}, {0, 0, 1, 100},    {0, 0, 40000, 40}};
  for (const FbBox& b : bad)
    EXPECT_EQ(FbSearchEye(heap.heap(), &ei, 0, 0, &b, &eye, &work), SFB_ERR_BAD_ARGUMENT)
        << b.x << " " << b.y << " " << b.w << " " << b.h;
  // A box flush with the image's far corner is inside it.
  const FbBox corner{40, 40, 60, 60};
  const int32_t rc = FbSearchEye(heap.heap(), &ei, 0, 0, &corner, &eye, &work);
  EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL);
  FbReleaseEyeSearchWork(heap.heap(), &work);
  // An image without its luma plane.
  FbEyeImage none = ei;
  none.image.plane[0].data = nullptr;
  EXPECT_EQ(FbSearchEye(heap.heap(), &none, 0, 0, &good, &eye, &work), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FbSearchEye, EveryAllocationFailureIsReturned) {
  const Placed p = PaintedEye(60, Turn::None);
  const PlaneImage img = MakeScene(GT_FORMAT_YUV420_PLANAR, 100, 100, {p});
  const FbEyeImage ei{img.image, 0, 0};
  const FbBox box{kOx, kOy, 60, 60};
  long needed = 0;
  {
    CountingHeap heap;
    FbEyeRecord eye{};
    FbEyeSearchWork work{};
    ASSERT_EQ(FbSearchEye(heap.heap(), &ei, 0, 0, &box, &eye, &work), SFB_OK);
    needed = heap.allocations;
    EXPECT_EQ(heap.liveBlocks(), 2u);  // the two boundary arrays
    FbReleaseEyeSearchWork(heap.heap(), &work);
    EXPECT_EQ(heap.liveBlocks(), 0u);
  }
  ASSERT_GT(needed, 3);
  for (long k = 0; k < needed; ++k) {
    CountingHeap heap;
    heap.failAt = k;
    FbEyeRecord eye{};
    FbEyeSearchWork work{};
    EXPECT_EQ(FbSearchEye(heap.heap(), &ei, 0, 0, &box, &eye, &work), SFB_ERR_NO_MEMORY) << k;
    EXPECT_EQ(work.leftBoundary, nullptr);
    EXPECT_EQ(work.rightBoundary, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u) << k;
  }
}

TEST(FbSearchEye, EyesAtTheImageBorders) {
  // Boxes flush with each border and eyes cut by it, in every orientation: whatever
  // the answer, every read stays in the image (the sanitizers watch).
  const int side = 50, W = 120, H = 90;
  const Turn turns[] = {Turn::None, Turn::Cw, Turn::Ccw, Turn::Flip};
  const int32_t rolls[] = {0, 90, -90, 180};
  const int places[][2] = {{0, 0},  {W - side, 0}, {0, H - side}, {W - side, H - side},
                           {35, 0}, {0, 20}};
  for (int k = 0; k < 4; ++k)
    for (const auto& at : places)
      for (const int shift : {0, 20, -20}) {
        Placed p{Eye{side * 0.5 + shift, side * 0.5 + shift, side * 0.18}, at[0], at[1], side,
                 turns[k]};
        // The painted square is the box; the eye inside it may be cut by the box edge.
        const PlaneImage img = MakeScene(GT_FORMAT_YUV420_PLANAR, W, H, {p});
        Search s;
        s.run(img.image, rolls[k], FbBox{at[0], at[1], side, side});
        EXPECT_TRUE(s.rc == SFB_OK || s.rc == SFB_PARTIAL) << s.rc;
        if (s.rc == SFB_OK) {
          EXPECT_GE(s.eye.centreX, at[0]);
          EXPECT_LE(s.eye.centreX, at[0] + side);
          EXPECT_GE(s.eye.centreY, at[1]);
          EXPECT_LE(s.eye.centreY, at[1] + side);
        }
      }
}

}  // namespace
