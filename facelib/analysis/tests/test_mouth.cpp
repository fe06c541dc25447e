// The mouth opening of a mouth crop and the inner-lip landmarks placed from it.
#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/FbMouth.h"
#include "facelib/analysis/tests/MouthFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace mouthtest;

// Luma and Cr crops of a drawn mouth (110 x 70 around the predicted centre).
struct Crops {
  std::vector<uint8_t> y, cr;
  Crops(const Picture& p, const Face& f) : y(110 * 70), cr(110 * 70) {
    for (int r = 0; r < 70; ++r)
      for (int c = 0; c < 110; ++c) {
        const size_t i = (size_t)(f.my - 35 + r) * p.w + f.mx - 55 + c;
        y[r * 110 + c] = p.y[i];
        cr[r * 110 + c] = p.cr[i];
      }
  }
};

struct MaskTest : ::testing::Test {
  Shell s;
  Face f{20, 10};
  Picture p{240, 280, kSkinY, kSkinCb, kSkinCr};
  FbSize region{110, 70};
  FbBox faceBox{0, 0, 200, 0};
  std::vector<uint8_t> mask = std::vector<uint8_t>(110 * 70, 9);
  std::vector<int32_t> upper = std::vector<int32_t>(110, -1), lower = upper;

  // Lip fields of the drawn mouth, as the lip analysis finds them.
  FbFaceAnalysis* Lips(const Crops& c) {
    FbFaceAnalysis* r = s.record(1);
    EXPECT_EQ(FbLipContoursFromCrop(s.fb.heap, c.cr.data(), 110, 70, r), 0);
    r->faceWidthAtStep = 200;
    return r;
  }
  void TearDown() override {
    s.freeContours();
    EXPECT_EQ(s.heap.liveBlocks(), 0u);
  }
  bool Teeth(int r, int c) const {
    const int y = f.my - 35 + r, x = f.mx - 55 + c;
    return y >= f.openTop() && y <= f.openBottom() && x >= f.mx - 25 && x <= f.mx + 25;
  }
};

TEST_F(MaskTest, FindsTheTeethOfAnOpenMouth) {
  f.draw(p, true);
  const Crops c(p, f);
  const FbFaceAnalysis* lips = Lips(c);
  ASSERT_EQ(FbMouthOpeningMask(&s.fb, &faceBox, &region, c.y.data(), c.cr.data(), lips, mask.data(),
                               upper.data(), lower.data()),
            0);
  int inside = 0, teeth = 0;
  for (int r = 0; r < 70; ++r)
    for (int x = 0; x < 110; ++x) {
      const uint8_t m = mask[r * 110 + x];
      ASSERT_LE(m, 1);
      if (m) {
        EXPECT_TRUE(Teeth(r, x)) << "row " << r << " column " << x;
      }
      teeth += Teeth(r, x);
      inside += m && Teeth(r, x);
    }
  EXPECT_GE(inside * 10, teeth * 8);  // at least 80 % of the teeth
  // The boundaries are the lips' inner edges, one row either side at most.
  for (int x = f.mx - 20; x <= f.mx + 20; ++x) {
    const int col = x - (f.mx - 55);
    EXPECT_NEAR(upper[col] + f.my - 35, f.openTop(), 1) << x;
    EXPECT_NEAR(lower[col] + f.my - 35, f.openBottom(), 1) << x;
  }
  // Columns beyond the scanned range repeat the range's end columns.
  const int c0 = lips->openLeft, c1 = lips->openRight;
  ASSERT_GT(c0, 0);
  ASSERT_LT(c1, 109);
  for (int x = 0; x < c0; ++x) EXPECT_EQ(upper[x], upper[c0]);
  for (int x = c1 + 1; x < 110; ++x) EXPECT_EQ(lower[x], lower[c1]);
}

TEST_F(MaskTest, ContoursOfAnotherScaleAreMappedToTheCrop) {
  f.draw(p, true);
  const Crops c(p, f);
  FbFaceAnalysis* lips = Lips(c);
  ASSERT_EQ(FbMouthOpeningMask(&s.fb, &faceBox, &region, c.y.data(), c.cr.data(), lips, mask.data(),
                               upper.data(), lower.data()),
            0);
  const std::vector<uint8_t> full = mask;
  // The same contours as a half-size analysis would have kept them.
  std::vector<int32_t> half[3];
  int32_t* src[3] = {lips->upperLip, lips->lowerLip, lips->lipGap};
  for (int k = 0; k < 3; ++k)
    for (int x = 0; x < 110; x += 2) half[k].push_back(src[k][x] / 2);
  FbFaceAnalysis small = *lips;
  small.upperLip = half[0].data();
  small.lowerLip = half[1].data();
  small.lipGap = half[2].data();
  small.pathLength = 55;
  small.openLeft /= 2;
  small.openRight /= 2;
  small.faceWidthAtStep = 100;
  ASSERT_EQ(FbMouthOpeningMask(&s.fb, &faceBox, &region, c.y.data(), c.cr.data(), &small,
                               mask.data(), upper.data(), lower.data()),
            0);
  int same = 0, ones = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    ones += full[i];
    same += full[i] && mask[i];
  }
  EXPECT_GE(same * 10, ones * 8);
}

TEST_F(MaskTest, ADarkEmptyMouthLeavesTooFewPixels) {
  f.draw(p, true);
  p.rect(f.mx - 25, f.openTop(), f.mx + 25, f.openBottom(), 40, 128, 128);
  const Crops c(p, f);
  const FbFaceAnalysis* lips = Lips(c);
  EXPECT_EQ(FbMouthOpeningMask(&s.fb, &faceBox, &region, c.y.data(), c.cr.data(), lips, mask.data(),
                               nullptr, nullptr),
            SFB_PARTIAL);
  int ones = 0;
  for (uint8_t m : mask) ones += m;
  EXPECT_LE(ones, 8);
}

TEST_F(MaskTest, LowRegionHasNoDerivative) {
  // Under nine rows the edge kernel is the single tap 0: every response is 0, the
  // upper boundary is the last row scanned before the lip line, the lower one the line.
  const int w = 10, h = 8;
  std::vector<int32_t> top(w, 1), bottom(w, 7), line(w, 4);
  top[5] = 4;  // top limit on the line: the line itself
  FbFaceAnalysis lips{};
  lips.upperLip = top.data();
  lips.lowerLip = bottom.data();
  lips.lipGap = line.data();
  lips.pathLength = w;
  lips.openLeft = 2;
  lips.openRight = 7;
  lips.faceWidthAtStep = 50;
  const FbBox box{0, 0, 50, 0};
  const FbSize sz{w, h};
  std::vector<uint8_t> y(w * h, 200), cr(w * h, 120), m(w * h, 9);
  std::vector<int32_t> up(w, -1), lo(w, -1);
  ASSERT_EQ(FbMouthOpeningMask(&s.fb, &box, &sz, y.data(), cr.data(), &lips, m.data(), up.data(),
                               lo.data()),
            0);
  for (int c = 0; c < w; ++c) {
    const int col = std::clamp(c, 2, 7);
    EXPECT_EQ(up[c], col == 5 ? 4 : 3) << c;
    EXPECT_EQ(lo[c], 4) << c;
  }
  EXPECT_EQ(m[3 * w + 4], 1);
  EXPECT_EQ(m[4 * w + 4], 1);
  EXPECT_EQ(m[3 * w + 5], 0);  // row 3 of column 5 lies above its boundary
  EXPECT_EQ(m[4 * w + 1], 0);  // outside the scanned columns
}

TEST_F(MaskTest, RefusalsAndAllocationFailures) {
  f.draw(p, true);
  const Crops c(p, f);
  FbFaceAnalysis* lips = Lips(c);
  const uint8_t* Y = c.y.data();
  const uint8_t* Cr = c.cr.data();
  EXPECT_EQ(FbMouthOpeningMask(&s.fb, &faceBox, &region, Y, Cr, lips, nullptr, nullptr, nullptr),
            SFB_ERR_BAD_ARGUMENT);
  const FbSize empty{0, 70};
  EXPECT_EQ(FbMouthOpeningMask(&s.fb, &faceBox, &empty, Y, Cr, lips, mask.data(), nullptr, nullptr),
            SFB_ERR_BAD_ARGUMENT);
  // A record without a usable reference width is refused before any division.
  FbFaceAnalysis noWidth = *lips;
  noWidth.faceWidthAtStep = 0;
  EXPECT_EQ(
      FbMouthOpeningMask(&s.fb, &faceBox, &region, Y, Cr, &noWidth, mask.data(), nullptr, nullptr),
      SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), (long)mask.size());  // cleared first
  FbFaceAnalysis noLips = *lips;
  noLips.lipGap = nullptr;
  EXPECT_EQ(
      FbMouthOpeningMask(&s.fb, &faceBox, &region, Y, Cr, &noLips, mask.data(), nullptr, nullptr),
      SFB_ERR_BAD_ARGUMENT);
  for (long k = 0; k < 4; ++k) {
    std::fill(mask.begin(), mask.end(), 9);
    s.heap.allocations = 0;
    s.heap.failAt = k;
    EXPECT_EQ(FbMouthOpeningMask(&s.fb, &faceBox, &region, Y, Cr, lips, mask.data(), upper.data(),
                                 lower.data()),
              SFB_ERR_NO_MEMORY)
        << k;
    s.heap.failAt = -1;
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), (long)mask.size()) << k;
    EXPECT_EQ(s.heap.liveBlocks(), 3u) << k;  // the record's contours only
  }
}

// ---- inner-lip landmarks ----

struct InnerLipTest : ::testing::Test {
  Shell s;
  void TearDown() override {
    s.freeContours();
    EXPECT_EQ(s.heap.liveBlocks(), 0u);
  }
  static SFB_POINT Slot(const FbWorkFace& w, int k) { return w.face.landmarks[k]; }
};

TEST_F(InnerLipTest, ClosedMouthLiesOnTheCornerLine) {
  // No analysis record: every slot comes from the corners alone.
  Face f(20, 10);
  Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
  auto img = Pack(p, GT_FORMAT_YUV420_PLANAR);
  s.bind(img->image);
  FbWorkFace w = WorkOf(f.face);
  ASSERT_EQ(FbAnalyzeMouth(&s.fb, &w, 1, 1024, 1024), 0);
  const int pairX[3] = {f.mx - 23, f.mx, f.mx + 23};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Slot(w, 62 + k).x, pairX[k]);
    EXPECT_EQ(Slot(w, 62 + k).y, f.my);
    EXPECT_EQ(Slot(w, 65 + k).x, Slot(w, 62 + k).x);
    EXPECT_EQ(Slot(w, 65 + k).y, Slot(w, 62 + k).y);
  }
}

TEST_F(InnerLipTest, OpenMouthPlacesTheSlotsOnTheOpening) {
  for (uint32_t format :
       {(uint32_t)GT_FORMAT_YUV420_PLANAR, (uint32_t)GT_FORMAT_UYVY, (uint32_t)GT_FORMAT_NV12}) {
    Face f(20, 10);
    Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
    f.draw(p, true);
    auto img = Pack(p, format);
    s.bind(img->image);
    ASSERT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &f.face, s.record(1)), 0);
    FbWorkFace w = WorkOf(f.face);
    ASSERT_EQ(FbAnalyzeMouth(&s.fb, &w, 1, 1024, 1024), 0);
    const int pairX[3] = {f.mx - 23, f.mx, f.mx + 23};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(Slot(w, 62 + k).x, pairX[k]);
      EXPECT_NEAR(Slot(w, 62 + k).y, f.openTop(), 1);
      EXPECT_EQ(Slot(w, 65 + k).x, pairX[k]);
      EXPECT_NEAR(Slot(w, 65 + k).y, f.openBottom(), 1);
    }
    s.freeContours();

    // A face already carrying an inner-lip point is left alone; so is one whose
    // landmarks failed the checks.
    FbWorkFace again = w;
    std::vector<SFB_POINT> copy(f.landmarks);
    for (int k = 62; k < 68; ++k) copy[k] = {0, 0};
    copy[66] = {5, 5};
    again.face.landmarks = copy.data();
    ASSERT_EQ(FbAnalyzeMouth(&s.fb, &again, 1, 1024, 1024), 0);
    for (int k = 62; k < 68; ++k) EXPECT_EQ(copy[k].x, k == 66 ? 5 : 0);
    copy[66] = {0, 0};
    again.landmarksUsable = 0;
    ASSERT_EQ(FbAnalyzeMouth(&s.fb, &again, 1, 1024, 1024), 0);
    for (int k = 62; k < 68; ++k) EXPECT_EQ(copy[k].x, 0);
  }
}

TEST_F(InnerLipTest, BoxesScaledFromTheWorkingImage) {
  // The work record's boxes at half the bound image's size, scale 2.
  Face f(20, 10);
  Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
  f.draw(p, true);
  auto img = Pack(p, GT_FORMAT_YUV420_PLANAR);
  s.bind(img->image);
  ASSERT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &f.face, s.record(1)), 0);
  FbWorkFace w = WorkOf(f.face);
  for (FbBox* b : {&w.face.box, &w.face.eye1, &w.face.eye2})
    *b = {b->x / 2, b->y / 2, b->w / 2, b->h / 2};
  ASSERT_EQ(FbAnalyzeMouth(&s.fb, &w, 1, 2048, 2048), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(Slot(w, 62 + k).y, f.openTop(), 1);
    EXPECT_NEAR(Slot(w, 65 + k).y, f.openBottom(), 1);
  }
}

TEST_F(InnerLipTest, LargeImageAtStepTwo) {
  Face f(600, 40, 2);
  Picture p(1600, 600, kSkinY, kSkinCb, kSkinCr);
  f.draw(p, true);
  auto img = Pack(p, GT_FORMAT_YUV420_PLANAR);
  s.bind(img->image);
  ASSERT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &f.face, s.record(1)), 0);
  FbWorkFace w = WorkOf(f.face);
  ASSERT_EQ(FbAnalyzeMouth(&s.fb, &w, 1, 1024, 1024), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(Slot(w, 62 + k).y, f.openTop(), 3);
    EXPECT_NEAR(Slot(w, 65 + k).y, f.openBottom(), 3);
  }
}

TEST_F(InnerLipTest, UprightCornersMakeCurvesOfTheRow) {
  // Corners above each other (a face lying on its side): the slots take their row
  // from the pair and their column from the curve.
  std::vector<SFB_POINT> lm(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
  lm[32] = {100, 50};
  lm[38] = {100, 120};
  lm[33] = {84, 62};
  lm[42] = {117, 64};
  lm[35] = {84, 85};
  lm[41] = {117, 85};
  lm[37] = {84, 108};
  lm[40] = {117, 106};
  FbWorkFace w{};
  w.face.landmarks = lm.data();
  w.face.slotCount = SFB_KEYPOINT_SLOTS;
  w.landmarksUsable = 1;
  ASSERT_EQ(FbAnalyzeMouth(&s.fb, &w, 1, 1024, 1024), 0);
  const int rows[3] = {63, 85, 107};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(lm[62 + k].y, rows[k]);
    EXPECT_EQ(lm[62 + k].x, 100);
    EXPECT_EQ(lm[65 + k].y, rows[k]);
    EXPECT_EQ(lm[65 + k].x, 100);
  }
}

TEST_F(InnerLipTest, SlantedCornersFallBackToTheFlatEndedCurve) {
  // Without an opening the two-knot curve rises from corner 32 and flattens into
  // corner 38: its points lie between the corners' rows, on or above the chord.
  std::vector<SFB_POINT> lm(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
  lm[32] = {100, 200};
  lm[38] = {160, 230};
  lm[33] = {112, 196};
  lm[42] = {112, 214};
  lm[35] = {130, 205};
  lm[41] = {130, 225};
  lm[37] = {148, 214};
  lm[40] = {148, 234};
  FbWorkFace w{};
  w.face.landmarks = lm.data();
  w.face.slotCount = SFB_KEYPOINT_SLOTS;
  w.landmarksUsable = 1;
  ASSERT_EQ(FbAnalyzeMouth(&s.fb, &w, 1, 1024, 1024), 0);
  int last = 200;
  for (int k = 0; k < 3; ++k) {
    const SFB_POINT u = lm[62 + k];
    EXPECT_EQ(u.x, lm[33 + 2 * k].x);
    EXPECT_GE(u.y, last);
    EXPECT_LE(u.y, 230);
    EXPECT_GE(u.y, 200 + (u.x - 100) / 2);  // not below the chord (rows grow downward)
    last = u.y;
    EXPECT_EQ(lm[65 + k].y, u.y);
  }
}

TEST_F(InnerLipTest, AllocationFailuresLoseNothing) {
  Face f(20, 10);
  Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
  f.draw(p, true);
  auto img = Pack(p, GT_FORMAT_YUV420_PLANAR);
  s.bind(img->image);
  ASSERT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &f.face, s.record(1)), 0);
  int fallbacks = 0;
  for (long k = 0; k < 12; ++k) {
    std::vector<SFB_POINT> lm(f.landmarks);
    FbWorkFace w[2] = {WorkOf(f.face), WorkOf(f.face)};
    w[0].face.landmarks = lm.data();
    std::vector<SFB_POINT> lm2(f.landmarks);
    w[1].face.landmarks = lm2.data();
    s.heap.allocations = 0;
    s.heap.failAt = k;
    const int32_t rc = FbAnalyzeMouth(&s.fb, w, 2, 1024, 1024);
    s.heap.failAt = -1;
    EXPECT_EQ(s.heap.liveBlocks(), 3u) << k;
    if (rc == SFB_ERR_NO_MEMORY) {
      // A spline that could not be set up: the call stopped there.
      EXPECT_EQ(lm2[64].x, 0) << k;
      continue;
    }
    ASSERT_EQ(rc, 0) << k;
    // The opening failed to be read: the slots still lie on a curve of the corners.
    for (int j = 62; j < 68; ++j) EXPECT_NE(lm[j].x, 0) << k;
    fallbacks += std::abs(lm[63].y - f.openTop()) > 1;
  }
  EXPECT_GT(fallbacks, 0);
}

// Faces whose mouth crop runs over each border of the image, in every layout, on a
// textured picture: every read stays inside the planes, every block is returned.
TEST_F(InnerLipTest, MouthsAtEveryBorder) {
  const int N = 200;
  for (int turn = 0; turn < 5; ++turn) {
    // Upright, its mouth crop over the bottom border; turned by quarter turns; and
    // one tilted face at the right border.
    auto T = [&](int x, int y) -> SFB_POINT {
      switch (turn) {
        case 1: return {N - 1 - y, x};
        case 2: return {N - 1 - x, N - 1 - y};
        case 3: return {y, N - 1 - x};
        default: return {x, y};
      }
    };
    auto TB = [&](FbBox b) -> FbBox {
      const SFB_POINT a = T(b.x, b.y), c = T(b.x + b.w - 1, b.y + b.h - 1);
      return {std::min(a.x, c.x), std::min(a.y, c.y), std::abs(c.x - a.x) + 1,
              std::abs(c.y - a.y) + 1};
    };
    FbFace face{};
    face.size = sizeof(FbFace);
    face.id = 1;
    face.box = TB({20, 60, 160, 140});
    face.eye1 = TB({45, 80, 30, 30});
    face.eye2 = TB({125, turn == 4 ? 95 : 80, 30, 30});
    if (turn == 4) {  // tilted: the mouth goes out on the left side and bottom
      face.box = {0, 60, 200, 140};
      face.eye1 = {5, 70, 30, 30};
      face.eye2 = {75, 110, 30, 30};
    }
    std::vector<SFB_POINT> lm(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
    const int mx = 100, my = 190;
    const int pts[][3] = {{32, -40, 0},  {38, 40, 0},   {33, -25, -12}, {35, 0, -12},
                          {37, 25, -12}, {42, -25, 12}, {41, 0, 12},    {40, 25, 12}};
    for (const auto& q : pts) lm[q[0]] = T(mx + q[1], std::min(N - 1, my + q[2]));
    face.landmarks = lm.data();
    face.slotCount = SFB_KEYPOINT_SLOTS;
    for (uint32_t format : kYuvFormats) {
      SCOPED_TRACE(::testing::Message() << "turn " << turn << " format " << std::hex << format);
      Picture p(N, N, kSkinY, kSkinCb, kSkinCr);
      p.noise(turn * 31 + format);
      auto img = Pack(p, format);
      s.bind(img->image);
      const int32_t rc = FbAnalyzeLipContours(&s.fb, &img->image, &face, s.record(1));
      EXPECT_TRUE(rc == 0 || rc == SFB_PARTIAL) << rc;
      std::vector<SFB_POINT> work(lm);
      FbWorkFace w = WorkOf(face);
      w.face.landmarks = work.data();
      EXPECT_EQ(FbAnalyzeMouth(&s.fb, &w, 1, 1024, 1024), 0);
      for (int k = 62; k < 68; ++k) EXPECT_TRUE(work[k].x != 0 || work[k].y != 0) << k;
      s.freeContours();
      EXPECT_EQ(s.heap.liveBlocks(), 0u);
    }
  }
}

}  // namespace
