// Eye enhancement: its curves, the plan of one eye, the effect on synthetic eyes in
// every layout and the pipeline section's status.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbEyeEnhance.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbPixelRead.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(FbEyeEnhanceCurves, TabledValues) {
  struct Case {
    int curve, i, value;
  } cases[] = {
      {1, 0, 0},     {1, 21, 0},    {1, 22, 1},    {1, 123, 122}, {1, 128, 128}, {1, 133, 134},
      {1, 233, 254}, {1, 234, 255}, {1, 255, 255}, {2, 25, 0},    {2, 26, 1},    {2, 100, 93},
      {2, 101, 95},  {2, 229, 254}, {2, 230, 255}, {0, 0, 0},     {0, 3, 3},     {0, 4, 5},
      {0, 106, 118}, {0, 107, 120}, {0, 148, 161}, {0, 149, 161}, {0, 251, 252}, {0, 252, 252},
      {0, 255, 255},
  };
  // Curve 1 fits a gain of 1.2 about 128, rounded and clamped: 133 gives 128 + 5 * 1.2 = 134, and
  // 21 falls just below zero and becomes 0. Curve 2 stretches 25..230 over 0..255, so 101 gives 76
  // * 255 / 205 = 94.5, stored as 95. Curve 0 adds a lift that grows to 13 in the middle tones
  // (107 to 120) and is gone again at 252.
  for (const Case& c : cases) EXPECT_EQ(FbEyeEnhanceCurves[c.curve][c.i], c.value) << c.curve << " " << c.i;
  // The luma curve never falls: the lift changes by at most one from one entry to the next.
  for (int i = 1; i < 256; ++i) EXPECT_GE(FbEyeEnhanceCurves[0][i], FbEyeEnhanceCurves[0][i - 1]);
}

// A beautifier with only the sizes set, for the plan.
struct Sized : BeautifierFixture {
  Sized(int32_t wi, int32_t hi, int32_t ww, int32_t hw) {
    fb->boundWidth = wi, fb->boundHeight = hi, fb->workingWidth = ww, fb->workingHeight = hw;
  }
};

TEST(FbEyeEnhancePlanOf, WorkedExample) {
  // The image is 4000 / 1024 = 3.90625 times the working size. Box values are scaled and rounded:
  // 300 * 3.90625 = 1171.9 gives Y 1172, and 40 gives 156. The margin is a quarter of that, 39, on
  // each side: 1953 - 39 = 1914 and 156 + 78 = 234.
  Sized b(4000, 3000, 1024, 768);
  const int32_t box[4] = {500, 300, 40, 40};
  FbEyeEnhancePlan p;
  ASSERT_EQ(FbEyeEnhancePlanOf(b.fb, box, 128, &p), SFB_OK);
  EXPECT_EQ(p.X, 1953);
  EXPECT_EQ(p.Y, 1172);
  EXPECT_EQ(p.W, 156);
  EXPECT_EQ(p.H, 156);
  EXPECT_EQ(p.margin, 39);
  EXPECT_EQ(p.rect[0], 1914);
  EXPECT_EQ(p.rect[1], 1133);
  EXPECT_EQ(p.rect[2], 234);
  EXPECT_EQ(p.rect[3], 234);
  EXPECT_EQ(p.factor, 4);
  // The mask lives in the rectangle reduced by the factor: 1914 / 4 = 478.5 is stored as 479 and
  // 1133 / 4 as 283, while the size 234 / 4 = 58.5 becomes the even 58.
  EXPECT_EQ(p.maskX, 479);
  EXPECT_EQ(p.maskY, 283);
  EXPECT_EQ(p.maskW, 58);
  EXPECT_EQ(p.maskH, 58);
  EXPECT_EQ(p.inner[2], 40);
  EXPECT_EQ(p.inner[3], 40);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p.inset[k], 13) << k;
  EXPECT_EQ(p.featherWindow, 11u);
  EXPECT_EQ(p.patchWindow, 13u);
  EXPECT_EQ(p.boost, 188u);
}

TEST(FbEyeEnhancePlanOf, ReductionFactorMarginAndPatchWindow) {
  // Image-to-working ratio r: 1 -> 1, 3 -> 2 (a tie to the smaller), 6 -> 4, 7 -> 8.
  for (auto [r, f] : {std::pair{1, 1}, {2, 2}, {3, 2}, {5, 4}, {6, 4}, {7, 8}, {8, 8}}) {
    // Only the ratio between image and working size varies here; the factor is the power of two
    // closest to it.
    Sized b(200 * r, 150 * r, 200, 150);
    const int32_t box[4] = {80, 60, 20, 20};
    FbEyeEnhancePlan p;
    ASSERT_EQ(FbEyeEnhancePlanOf(b.fb, box, 100, &p), SFB_OK);
    EXPECT_EQ(p.factor, f) << r;
  }
  // Eye sizes m in image pixels (f = 1): the margin is at least 4; patch windows.
  for (auto [m, g, window] : {std::tuple{4, 4, 5u}, {12, 4, 5u}, {16, 4, 5u}, {20, 5, 5u},
                              {59, 15, 5u}, {60, 15, 5u}, {72, 18, 7u}, {120, 30, 11u}}) {
    Sized b(640, 480, 640, 480);
    const int32_t box[4] = {200, 200, m, m};
    FbEyeEnhancePlan p;
    ASSERT_EQ(FbEyeEnhancePlanOf(b.fb, box, 0, &p), SFB_OK);
    // The margin is a quarter of the eye size, rounded, but not below 4: 12 / 4 = 3 is raised to
    // 4, and 59 / 4 = 14.75 becomes 15.
    EXPECT_EQ(p.margin, g) << m;
    // The window fits a twelfth of the eye size, made odd and at least 5: 72 / 12 = 6 becomes 7
    // and 120 / 12 = 10 becomes 11. An odd window has a centre pixel.
    EXPECT_EQ(p.patchWindow, window) << m;
    EXPECT_EQ(p.rect[0], 200 - g);
    // The width is forced even: for m = 59 the sum 59 + 30 = 89 is cut to 88.
    EXPECT_EQ(p.rect[2], (m + 2 * g) & ~1);
  }
  // A box at the image corner clips the rectangle at 0 and at the far border.
  Sized b(640, 480, 640, 480);
  FbEyeEnhancePlan p;
  const int32_t corner[4] = {0, 0, 30, 30}, far[4] = {610, 450, 30, 30};
  ASSERT_EQ(FbEyeEnhancePlanOf(b.fb, corner, 0, &p), SFB_OK);
  EXPECT_EQ(p.rect[0], 0);
  EXPECT_EQ(p.rect[2], 46);  // W + 2g: clipping the corner does not shorten it
  ASSERT_EQ(FbEyeEnhancePlanOf(b.fb, far, 0, &p), SFB_OK);
  // At the far border the rectangle is shortened, unlike at the corner: it starts at 610 - 8 = 602
  // and keeps 38 of its 46 columns.
  EXPECT_EQ(p.rect[0] + p.rect[2], 640);
  EXPECT_EQ(p.rect[1] + p.rect[3], 480);
}

TEST(FbEyeEnhancePlanOf, BoxesOutsideTheWorkingImage) {
  Sized b(1280, 960, 640, 480);
  FbEyeEnhancePlan p;
  struct Case {
    FbBox box;
    int32_t rc;
  } cases[] = {
      {{610, 450, 30, 30}, SFB_OK},       // touching the right and bottom border
      {{611, 450, 30, 30}, SFB_PARTIAL},  // one pixel more
      {{610, 451, 30, 30}, SFB_PARTIAL},
      {{-1, 10, 30, 30}, SFB_PARTIAL},
      {{10, -1, 30, 30}, SFB_PARTIAL},
      {{10, 10, 0, 30}, SFB_PARTIAL},
      {{10, 10, 30, 0}, SFB_PARTIAL},
      {{10, 10, -30, 30}, SFB_PARTIAL},
      {{0x7FFFFFF0, 10, 30, 30}, SFB_PARTIAL},
  };
  for (const Case& c : cases) {
    // In the last case x + w does not fit in 32 bits. A bounds test using a wrapped negative sum
    // would accept the box, so the refusal also covers overflow.
    const int32_t box[4] = {c.box.x, c.box.y, c.box.w, c.box.h};
    EXPECT_EQ(FbEyeEnhancePlanOf(b.fb, box, 100, &p), c.rc) << c.box.x << "," << c.box.y;
    if (c.rc != SFB_OK) {
      // FbEnhanceEye has to give the same answer as the plan for a box that cannot be used,
      // reporting it as skipped and not as an error.
      EXPECT_EQ(FbEnhanceEye(b.fb, box), SFB_PARTIAL);
    }
  }
  EXPECT_EQ(FbEnhanceEye(b.fb, nullptr), SFB_PARTIAL);
}

// Synthetic eyes: a dark textured iris with a pupil on light skin-coloured ground.
struct Eyes {
  int w = 320, h = 240;
  FbBox eye1{90, 90, 40, 40}, eye2{190, 90, 40, 40};
  // Compares squared distances, so the test stays in integers and the rim itself belongs to the
  // disc.
  static bool InDisc(int x, int y, int cx, int cy, int r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  }
  // The pupil is tested before the iris because its disc lies inside the larger one. The iris
  // alternates luma 80 and 110 in 2 x 2 blocks and has constant chroma, so halved chroma planes
  // can hold the pattern exactly.
  YuvColour At(int x, int y) const {
    for (const FbBox& e : {eye1, eye2}) {
      const int cx = e.x + 20, cy = e.y + 20;
      if (InDisc(x, y, cx, cy, 5)) return {30, 128, 128};
      if (InDisc(x, y, cx, cy, 14))
        return {(uint8_t)(80 + ((x / 2 + y / 2) % 2) * 30), 140, 120};  // striped iris
    }
    return {170, 110, 150};
  }
};

struct Stats {
  double mean = 0, sd = 0;
};
// Measures luma over a ring between radii 6 and 13, one pixel clear of the pupil (5) and of the
// iris rim (14). Without that gap the strong edges would swamp the texture. The deviation is the
// root of the mean square minus the squared mean; for the painted pattern it is about 15 around a
// mean near 95.
Stats IrisStats(const GT_IMAGE& im, int cx, int cy) {
  FbPixelReader rd;
  EXPECT_TRUE(rd.Init(&im));
  double s = 0, s2 = 0;
  int n = 0;
  for (int y = cy - 13; y <= cy + 13; ++y)
    for (int x = cx - 13; x <= cx + 13; ++x)
      if (Eyes::InDisc(x, y, cx, cy, 13) && !Eyes::InDisc(x, y, cx, cy, 6)) {
        const double v = rd.Y(x, y);
        s += v, s2 += v * v, ++n;
      }
  Stats st;
  st.mean = s / n;
  st.sd = std::sqrt(s2 / n - st.mean * st.mean);
  return st;
}

// A beautifier with a painted picture bound to it. The effect works in place, so tests read the
// result from img; the picture has to stay alive as long as the beautifier uses it.
struct Bound {
  BeautifierFixture b;
  std::unique_ptr<orcada::testsupport::PlaneImage> img;
  Bound(uint32_t format, const Eyes& e, uint8_t strength) {
    img = PaintYuv(format, e.w, e.h, [&](int x, int y) { return e.At(x, y); });
    EXPECT_EQ(FbBindImages(b.fb, nullptr, nullptr, &img->image, nullptr, nullptr), SFB_OK);
    // The strength is written straight into the configuration, which lets the eye functions be
    // called without going through FbSetConfig and FbApply.
    b.fb->config.strength[FB_EFFECT_EYE_ENHANCE] = strength;
  }
};

TEST(FbEnhanceEye, RaisesIrisContrastAndStaysInsideItsRectangle) {
  const Eyes e;
  for (uint32_t format : kSkinFormats) {
    Bound bd(format, e, 200);
    // The picture is painted a second time as the reference, since the bound one is overwritten.
    const auto before = PaintYuv(format, e.w, e.h, [&](int x, int y) { return e.At(x, y); });
    const int32_t box[4] = {e.eye1.x, e.eye1.y, e.eye1.w, e.eye1.h};
    FbEyeEnhancePlan p;
    ASSERT_EQ(FbEyeEnhancePlanOf(bd.b.fb, box, 200, &p), SFB_OK);
    ASSERT_EQ(FbEnhanceEye(bd.b.fb, box), SFB_OK) << FbFormatInfoOf(format)->name;
    const Stats s0 = IrisStats(before->image, 110, 110), s1 = IrisStats(bd.img->image, 110, 110);
    EXPECT_GT(s1.sd, s0.sd * 1.1) << FbFormatInfoOf(format)->name;
    EXPECT_GT(s1.mean, s0.mean) << FbFormatInfoOf(format)->name;
    // Every sample of every plane outside E (evened to the walked region) is as it was.
    FbPixelReader a, c;
    ASSERT_TRUE(a.Init(&before->image));
    ASSERT_TRUE(c.Init(&bd.img->image));
    // Subsampled layouts share one chroma sample between neighbouring pixels, so an odd start has
    // to be moved down to the even pixel before it. Here the eye at 90 with margin 10 starts at
    // 80, which is even already.
    const int x0 = p.rect[0] & ~1, y0 = p.rect[1] & ~1;
    int changed = 0;
    for (int y = 0; y < e.h; ++y)
      for (int x = 0; x < e.w; ++x) {
        const bool inside = x >= x0 && x < x0 + p.rect[2] && y >= y0 && y < y0 + p.rect[3];
        const bool same = a.Y(x, y) == c.Y(x, y) && a.Cb(x, y) == c.Cb(x, y) && a.Cr(x, y) == c.Cr(x, y);
        if (!inside) EXPECT_TRUE(same) << FbFormatInfoOf(format)->name << " " << x << "," << y;
        else changed += !same;
      }
    // The rectangle covers 60 x 60 pixels, so at least a ninth of them must change. This keeps the
    // outside check from passing on an effect that does nothing.
    EXPECT_GT(changed, 400);
    // The second eye is untouched.
    const Stats o0 = IrisStats(before->image, 210, 110), o1 = IrisStats(bd.img->image, 210, 110);
    // Exact equality of the doubles is sound here, because identical samples added in the same
    // order give identical sums.
    EXPECT_EQ(o0.mean, o1.mean);
  }
}

TEST(FbEnhanceEye, CornerBoxesAndEveryAllocationRefused) {
  Eyes e;
  // The boxes lie flush with opposite corners of the 320 x 240 picture, so the margin is clipped
  // at the near borders for one and at the far borders for the other.
  e.eye1 = {0, 0, 40, 40};
  e.eye2 = {280, 200, 40, 40};
  Bound bd(GT_FORMAT_NV12, e, 255);
  for (const FbBox& eye : {e.eye1, e.eye2}) {
    const int32_t box[4] = {eye.x, eye.y, eye.w, eye.h};
    const std::vector<uint8_t> y0 = bd.img->planes[0], c0 = bd.img->planes[1];
    for (long k = 0;; ++k) {
      // Round k refuses the allocation that comes k places after those already made. The loop ends
      // at the first round in which the effect needs no more than k allocations and succeeds.
      bd.b.h.failAt = bd.b.h.allocations + k;
      const size_t live = bd.b.h.liveBlocks();
      const int32_t rc = FbEnhanceEye(bd.b.fb, box);
      bd.b.h.failAt = -1;
      EXPECT_EQ(bd.b.h.liveBlocks(), live);
      if (rc == SFB_OK) break;
      EXPECT_EQ(rc, SFB_ERR_NO_MEMORY) << k;
      // A failed run must leave both planes as they were, so all memory has to be obtained before
      // the first sample is written.
      EXPECT_EQ(bd.img->planes[0], y0);
      EXPECT_EQ(bd.img->planes[1], c0);
      // Bounds the loop in case the effect never succeeds.
      ASSERT_LT(k, 20);
    }
    EXPECT_NE(bd.img->planes[0], y0);
  }
}

TEST(FbEnhanceEye, ErrorsOfTheServicesArePassedOn) {
  const Eyes e;
  Bound bd(GT_FORMAT_YUV444_PLANAR, e, 100);
  std::vector<uint8_t> grey((size_t)e.w * e.h, 90);
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = e.w, g.height = e.h;
  g.plane[0] = {(uint32_t)e.w, grey.data()};
  // Only the image descriptor is replaced; the sizes used by the plan stay valid. The box is
  // therefore accepted, and the error has to come from reading the pixels.
  bd.b.fb->bound = g;  // a layout the luma patch cannot read
  const int32_t box[4] = {90, 90, 40, 40};
  EXPECT_EQ(FbEnhanceEye(bd.b.fb, box), SFB_ERR_UNSUPPORTED);
  EXPECT_TRUE(std::all_of(grey.begin(), grey.end(), [](uint8_t v) { return v == 90; }));
}

TEST(FbEnhanceEyes, AnyEnhancedEyeIsASuccess) {
  const Eyes e;
  Bound bd(GT_FORMAT_YUV420_PLANAR, e, 128);
  FbBeautifier* fb = bd.b.fb;
  std::vector<FbWorkFace> work(3);
  auto record = [](FbBox e1, FbBox e2, uint32_t inUse) {
    FbWorkFace w{};
    w.face.eye1 = e1, w.face.eye2 = e2, w.inUse = inUse;
    return w;
  };
  const FbBox outside{300, 220, 40, 40};  // leaves the working image: 97
  fb->work = work.data();

  // No records at all, then only skipped faces: 97.
  fb->workCount = 0;
  EXPECT_EQ(FbEnhanceEyes(fb), SFB_PARTIAL);
  // The second eye has no width, which skips the whole face: the first eye is usable, yet the luma
  // plane must stay unchanged. The other record is skipped because it is not in use.
  work[0] = record(e.eye1, FbBox{0, 0, 0, 40}, 1);
  work[1] = record(e.eye1, e.eye2, 0);
  fb->workCount = 2;
  const std::vector<uint8_t> y0 = bd.img->planes[0];
  EXPECT_EQ(FbEnhanceEyes(fb), SFB_PARTIAL);
  EXPECT_EQ(bd.img->planes[0], y0);

  // The last eye refused after earlier eyes were enhanced: still a success.
  work[0] = record(e.eye1, e.eye2, 1);
  // The first eye of this face was already enhanced through the record before it; the refused
  // second eye comes last, so a result taken from the last eye alone would wrongly be 97.
  work[1] = record(e.eye1, outside, 1);
  EXPECT_EQ(FbEnhanceEyes(fb), SFB_OK);
  EXPECT_NE(bd.img->planes[0], y0);

  // Every eye refused: 97.
  work[0] = record(outside, outside, 1);
  fb->workCount = 1;
  EXPECT_EQ(FbEnhanceEyes(fb), SFB_PARTIAL);

  // An error ends the section: the later face is not touched.
  std::vector<uint8_t> grey((size_t)e.w * e.h, 90);
  const GT_IMAGE kept = fb->bound;
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = e.w, g.height = e.h;
  g.plane[0] = {(uint32_t)e.w, grey.data()};
  fb->bound = g;
  work[0] = record(e.eye1, e.eye2, 1);
  fb->workCount = 1;
  // A real error is passed on as it is, unlike a refused box, which only counts as an eye not
  // enhanced.
  EXPECT_EQ(FbEnhanceEyes(fb), SFB_ERR_UNSUPPORTED);
  fb->bound = kept;
  // The records belong to the local vector, which is destroyed before the beautifier because it
  // was declared later. Clearing the pointer keeps the teardown from meeting a dangling one.
  fb->work = nullptr;
  fb->workCount = 0;
}

TEST(FbEnhanceEyes, ThroughTheApplyEntry) {
  const Eyes e;
  // Strength 0 has to be reported as not requested and leave the picture alone; 160 has to run the
  // effect and report success.
  for (uint8_t strength : {0, 160}) {
    BeautifierFixture b;
    auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, e.w, e.h, [&](int x, int y) { return e.At(x, y); });
    const std::vector<uint8_t> y0 = img->planes[0];
    FbConfig c{};
    c.size = sizeof(FbConfig);
    c.flags = 3;
    c.eyeEnhance = {8, strength, {}};
    ASSERT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
    FbFace f{};
    f.size = sizeof(FbFace);
    f.id = 1;
    // The face box spans 70..250 by 50..230 and so contains both eyes.
    f.box = {70, 50, 180, 180};
    f.eye1 = e.eye1, f.eye2 = e.eye2;
    FbStatus* status = nullptr;
    FbApply(b.fb, nullptr, nullptr, &img->image, &f, 1, &status, nullptr, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(FbStatusGet(status, 1u << FB_EFFECT_EYE_ENHANCE),
              strength ? SFB_OK : SFB_STATUS_NOT_REQUESTED);
    FbStatusDestroy(status);
    EXPECT_EQ(img->planes[0] != y0, strength != 0);
    if (strength) {
      // Looks at the second eye, to show that the section reaches both eyes of a face and keeps
      // the iris texture, which starts near 15.
      EXPECT_GT(IrisStats(img->image, 210, 110).sd, 12.0);
    }
  }
}

}  // namespace
