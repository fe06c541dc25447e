// Dark-circle removal: the region under an eye, its clipping at the border, the lift
// of one region, and the section on synthetic faces with shadowed under-eyes.
#include "facelib/beautifier/FbDarkCircles.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

int Luma(const GT_IMAGE& im, int x, int y) {
  const FbSampleAt& s = FbFormatInfoOf(im.format)->luma;
  return im.plane[s.plane].data[(size_t)y * im.plane[s.plane].stride + (size_t)x * s.step + s.offset];
}

struct DarkCircles : BeautifierFixture {
  std::vector<FbWorkFace> work;
  void Face(FbBox face, FbBox eye1, FbBox eye2, int32_t roll = 0) {
    FbWorkFace w{};
    w.face.size = sizeof(FbFace);
    w.face.id = (int32_t)work.size() + 1;
    w.face.box = face;
    w.face.eye1 = eye1;
    w.face.eye2 = eye2;
    w.face.roll = roll;
    w.box = face;
    w.inUse = 1;
    work.push_back(w);
  }
  void Bind(GT_IMAGE* image, uint8_t strength) {
    fb->bound = *image;
    fb->boundWidth = image->width;
    fb->boundHeight = image->height;
    fb->workingWidth = image->width;
    fb->workingHeight = image->height;
    for (int k = 0; k < 6; ++k) fb->scale[k] = 1024;
    fb->config.strength[FB_EFFECT_DARK_CIRCLES] = strength;
  }
  int32_t Run(GT_IMAGE* image, uint8_t strength = 255) {
    Bind(image, strength);
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    const int32_t rc = FbRemoveDarkCircles(fb);
    fb->work = nullptr;
    fb->workCount = 0;
    fb->bound = GT_IMAGE{};
    return rc;
  }
};

TEST(FbDarkCircleRegion, PlacedBelowTheEyeAndTurnedWithIt) {
  BeautifierFixture b;
  struct Case {
    int32_t eye[4];
    int32_t angle;
    int32_t rect[4];
  };
  const Case cases[] = {
      // Level: 60 x 30, its centre 25 below the eye centre (120, 120).
      {{100, 100, 40, 40}, 0, {90, 130, 60, 30}},
      // Odd sides: W = 63 made 62, H = 32 - 8 = 24; dx = 0, dy = 20; x = 122 - 31
      // made even.
      {{101, 100, 42, 32}, 0, {90, 124, 62, 24}},
      // A quarter turn: the region lies beside the eye, its sides exchanged.
      {{100, 100, 40, 40}, 90, {80, 90, 30, 60}},
  };
  for (const Case& c : cases) {
    GT_IMAGE mask{};
    int32_t rect[4];
    FbDarkCircleRegion(b.fb->heap, c.eye, c.angle, &mask, rect);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rect[k], c.rect[k]) << c.angle << " " << k;
    ASSERT_EQ(mask.width, c.rect[2]);
    ASSERT_EQ(mask.height, c.rect[3]);
    EXPECT_EQ(mask.plane[0].stride, (uint32_t)mask.width);
    EXPECT_EQ(mask.plane[0].data[(mask.height / 2) * mask.width + mask.width / 2], 255);
    FbFreeImage(b.fb->heap, &mask);
  }
  // A turned region is a turned rectangle: corners outside it are 0.
  GT_IMAGE mask{};
  int32_t rect[4];
  const int32_t eye[4] = {100, 100, 40, 40};
  FbDarkCircleRegion(b.fb->heap, eye, 30, &mask, rect);
  ASSERT_GT(mask.width, 60);
  EXPECT_EQ(mask.width % 2, 0);
  EXPECT_EQ(mask.height % 2, 0);
  EXPECT_EQ(mask.plane[0].data[0], 0);
  EXPECT_EQ(rect[0] % 2, 0);
  FbFreeImage(b.fb->heap, &mask);
  // An eye too small for a region makes nothing.
  const int32_t tiny[4] = {10, 10, 1, 2};
  FbDarkCircleRegion(b.fb->heap, tiny, 0, &mask, rect);
  EXPECT_EQ(mask.plane[0].data, nullptr);
  EXPECT_EQ(rect[2], 0);
}

GT_IMAGE GreyFilled(std::vector<uint8_t>& px, int w, int h, uint8_t v) {
  px.assign((size_t)w * h, v);
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = w;
  g.height = h;
  g.plane[0].stride = (uint32_t)w;
  g.plane[0].data = px.data();
  return g;
}

TEST(FbClipRegionToImage, CutsMaskAndTemplateInProportion) {
  DarkCircles d;
  auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 100, [](int, int) { return YuvColour{100, 128, 128}; });
  d.Bind(&im->image, 255);
  std::vector<uint8_t> mpx, tpx;
  GT_IMAGE m0 = GreyFilled(mpx, 60, 30, 255), t0 = GreyFilled(tpx, 120, 60, 0);
  for (int y = 0; y < 60; ++y) tpx[(size_t)y * 120 + 5] = (uint8_t)y;  // marks template rows
  GT_IMAGE mask{}, tmpl{};
  ASSERT_EQ(FbCopyImage(d.fb->heap, &m0, &mask), SFB_OK);
  ASSERT_EQ(FbCopyImage(d.fb->heap, &t0, &tmpl), SFB_OK);
  // Wholly inside: nothing changes.
  int32_t inside[4] = {10, 10, 60, 30};
  FbClipRegionToImage(d.fb, inside, &mask, &tmpl);
  EXPECT_EQ(inside[2], 60);
  EXPECT_EQ(tmpl.height, 60);
  // Out of the bottom by 10 rows: 20 rows stay, the template keeps its top 40.
  int32_t rect[4] = {20, 80, 60, 30};
  FbClipRegionToImage(d.fb, rect, &mask, &tmpl);
  EXPECT_EQ(rect[0], 20);
  EXPECT_EQ(rect[1], 80);
  EXPECT_EQ(rect[2], 60);
  EXPECT_EQ(rect[3], 20);
  EXPECT_EQ(mask.height, 20);
  EXPECT_EQ(tmpl.width, 120);
  EXPECT_EQ(tmpl.height, 40);
  EXPECT_EQ(tmpl.plane[0].data[39 * tmpl.plane[0].stride + 5], 39);
  // No overlap with the image: everything stays.
  int32_t away[4] = {300, 10, 20, 20};
  FbClipRegionToImage(d.fb, away, &mask, &tmpl);
  EXPECT_EQ(away[0], 300);
  EXPECT_EQ(mask.height, 20);
  FbFreeImage(d.fb->heap, &mask);
  FbFreeImage(d.fb->heap, &tmpl);
  d.fb->bound = GT_IMAGE{};
}

TEST(FbLiftDarkCircle, TargetCurveAndBlend) {
  struct Case {
    uint8_t field, templ;
    int want;  // luma of the field afterwards
  };
  // Field 100: T = 117, c[100] = 87 + 42 * 30 / 59 = 108. Full weight ends one level
  // below the target; a template sample of 0 still drops the luma by one level.
  // Field 1: T = 1, the curve is the identity: nothing to lift.
  const Case cases[] = {{100, 255, 107}, {100, 0, 99}, {1, 255, 1}, {0, 255, 0}};
  for (const Case& c : cases) {
    DarkCircles d;
    auto im = PaintYuv(GT_FORMAT_YUV444_PLANAR, 64, 48, [&](int x, int y) {
      return YuvColour{x == 30 && y == 20 ? (uint8_t)250 : c.field, 128, 128};
    });
    d.Bind(&im->image, 255);
    std::vector<uint8_t> mpx, tpx;
    const GT_IMAGE mask = GreyFilled(mpx, 40, 30, 255), tmpl = GreyFilled(tpx, 1, 1, c.templ);
    const int32_t rect[4] = {10, 8, 40, 30};
    EXPECT_TRUE(FbLiftDarkCircle(d.fb, rect, &mask, &tmpl));
    EXPECT_EQ(Luma(im->image, 12, 10), c.want) << (int)c.field;
    EXPECT_EQ(Luma(im->image, 30, 20), 250);  // brighter than its target: stays
    EXPECT_EQ(Luma(im->image, 9, 10), c.field);  // just left of it
    EXPECT_EQ(Luma(im->image, 50, 37), c.field);  // just outside the rectangle
    // A mask without a set sample, or a region past the edge: nothing written.
    std::vector<uint8_t> zpx;
    const GT_IMAGE none = GreyFilled(zpx, 40, 30, 0);
    const std::vector<uint8_t> kept = im->planes[0];
    EXPECT_FALSE(FbLiftDarkCircle(d.fb, rect, &none, &tmpl));
    const int32_t past[4] = {40, 8, 40, 30};
    EXPECT_FALSE(FbLiftDarkCircle(d.fb, past, &mask, &tmpl));
    EXPECT_TRUE(im->planes[0] == kept);
    d.fb->bound = GT_IMAGE{};
  }
}

// A face whose under-eyes are shadowed: skin 160, a darker crescent under each eye.
struct Shadowed {
  int w = 320, h = 240;
  FbBox face{80, 40, 160, 180};
  FbBox eye1{110, 90, 40, 40}, eye2{170, 90, 40, 40};
  YuvColour At(int x, int y) const {
    for (const FbBox& e : {eye1, eye2}) {
      const double u = (x - (e.x + 20)) / 28.0, v = (y - (e.y + 48)) / 9.0;
      if (u * u + v * v <= 1) return {110, 118, 140};
      if (std::abs(x - (e.x + 20)) < 12 && std::abs(y - (e.y + 20)) < 8) return {50, 128, 128};
    }
    return {160, 110, 150};
  }
};

double MeanLuma(const GT_IMAGE& im, int x0, int y0, int x1, int y1) {
  double s = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) s += Luma(im, x, y);
  return s / ((x1 - x0) * (y1 - y0));
}

TEST(FbRemoveDarkCircles, UnderEyesBrightenAndNothingElseChanges) {
  const Shadowed s;
  for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUV444_PLANAR,
                          GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    auto before = PaintYuv(format, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    auto im = PaintYuv(format, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    DarkCircles d;
    d.Face(s.face, s.eye1, s.eye2);
    ASSERT_EQ(d.Run(&im->image, 255), SFB_OK);
    for (const FbBox& e : {s.eye1, s.eye2}) {
      // The crescent rises; the eye above the region does not change.
      const double b0 = MeanLuma(before->image, e.x + 4, e.y + 44, e.x + 36, e.y + 52);
      const double b1 = MeanLuma(im->image, e.x + 4, e.y + 44, e.x + 36, e.y + 52);
      EXPECT_GT(b1, b0 + 10);
      for (int y = e.y; y < e.y + e.h - e.h / 4; ++y)
        for (int x = e.x; x < e.x + e.w; ++x)
          ASSERT_EQ(Luma(im->image, x, y), Luma(before->image, x, y)) << x << "," << y;
    }
    // Outside the two regions (60 x 30 under each eye) nothing changes; chroma never.
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        bool in = false;
        for (const FbBox& e : {s.eye1, s.eye2})
          in |= x >= e.x - 10 && x < e.x + 50 && y >= e.y + 30 && y < e.y + 60;
        if (!in) {
          ASSERT_EQ(Luma(im->image, x, y), Luma(before->image, x, y)) << x << "," << y;
        }
      }
    const FbFormatInfo* f = FbFormatInfoOf(format);
    if (f->cb.plane != 0) {
      for (int p = 1; p < 3; ++p) EXPECT_TRUE(im->planes[p] == before->planes[p]);
    }
  }
}

TEST(FbRemoveDarkCircles, SkippedFacesAndResults) {
  const Shadowed s;
  struct Case {
    const char* what;
    std::function<void(DarkCircles&)> spoil;
    int32_t rc;
  };
  const Case cases[] = {
      {"no work records", [](DarkCircles& d) { d.work.clear(); }, SFB_PARTIAL},
      {"one eye box of width 0", [](DarkCircles& d) { d.work[0].face.eye2.w = 0; }, SFB_PARTIAL},
      {"face the pipeline set aside", [](DarkCircles& d) { d.work[0].inUse = 0; }, SFB_PARTIAL},
      {"eyes too small for a region",
       [](DarkCircles& d) { d.work[0].face.eye1.w = d.work[0].face.eye2.w = 1; }, SFB_PARTIAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = PaintYuv(GT_FORMAT_YUV420_PLANAR, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    DarkCircles d;
    d.Face(s.face, s.eye1, s.eye2);
    c.spoil(d);
    EXPECT_EQ(d.Run(&im->image), c.rc);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(im->planes[p] == before->planes[p]);
  }
}

TEST(FbRemoveDarkCircles, RegionsPastTheBorderAreClipped) {
  // Eyes at the bottom, the sides and tilted; the sanitizer build checks every access.
  struct Case {
    FbBox face, eye1, eye2;
    int32_t roll;
  };
  const Case cases[] = {
      {{60, 120, 200, 120}, {100, 196, 40, 40}, {180, 196, 40, 40}, 0},
      {{0, 40, 160, 180}, {0, 90, 40, 40}, {60, 90, 40, 40}, 0},
      {{160, 40, 160, 180}, {220, 90, 40, 40}, {280, 90, 40, 40}, 0},
      {{60, 100, 200, 140}, {100, 180, 40, 40}, {170, 200, 40, 40}, 15},
  };
  for (const Case& c : cases) {
    for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_NV12}) {
      auto im = PaintYuv(format, 320, 240, [](int x, int y) {
        return YuvColour{(uint8_t)(90 + (x * 7 + y * 3) % 40), 118, 140};
      });
      DarkCircles d;
      d.Face(c.face, c.eye1, c.eye2, c.roll);
      const int32_t rc = d.Run(&im->image);
      EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << rc;
    }
  }
  // The bottom case is corrected in its visible part.
  const Case& c = cases[0];
  auto before = PaintYuv(GT_FORMAT_YUV444_PLANAR, 320, 240, [](int, int y) {
    return YuvColour{(uint8_t)(y > 225 ? 100 : 160), 118, 140};
  });
  auto im = PaintYuv(GT_FORMAT_YUV444_PLANAR, 320, 240, [](int, int y) {
    return YuvColour{(uint8_t)(y > 225 ? 100 : 160), 118, 140};
  });
  DarkCircles d;
  d.Face(c.face, c.eye1, c.eye2);
  EXPECT_EQ(d.Run(&im->image), SFB_OK);
  EXPECT_GT(MeanLuma(im->image, 104, 228, 136, 240), MeanLuma(before->image, 104, 228, 136, 240));
}

}  // namespace
