// Catch-light on synthetic faces: two dark irises on skin, the analysis record as
// the catch-light stage leaves it, every bound layout; placement, what stays
// untouched, the skipped faces and the results.
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbCatchlight.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The centre and radius are in image pixels and up and low are absolute rows, not distances from
// the centre. Face() turns them into offsets from the face box.
struct Eye {
  int cx, cy, r, up, low;  // image pixels; lids as rows
};

// With the defaults the irises cover columns 118 to 142 and 178 to 202, so they never touch, and
// the lids sit 14 rows from the centre, two rows beyond the radius of 12. The lids therefore leave
// the whole iris open unless a test moves them.
struct Scene {
  int w = 320, h = 240;
  FbBox face{80, 40, 160, 180};
  Eye eyes[2] = {{130, 110, 12, 96, 124}, {190, 110, 12, 96, 124}};
  YuvColour At(int x, int y) const {
    for (const Eye& e : eyes)
      if ((x - e.cx) * (x - e.cx) + (y - e.cy) * (y - e.cy) <= e.r * e.r) return {60, 120, 132};
    return {150, 110, 150};
  }
};

// The box reaches 20 pixels from the centre, 8 more than the radius of 12 used here. Near the
// image border it can start at a negative coordinate, which is why the border test clips it
// afterwards.
FbBox EyeBox(const Eye& e) { return {e.cx - 20, e.cy - 20, 40, 40}; }

// Reads through the format's own luma position, so one comparison serves planar and packed
// layouts. In UYVY, for example, luma lies at every second byte starting from byte 1. Luma is
// never subsampled, so x and y need no shift.
int Luma(const GT_IMAGE& im, int x, int y) {
  const FbFormatInfo* f = FbFormatInfoOf(im.format);
  const FbSampleAt& s = f->luma;
  return im.plane[s.plane].data[(size_t)y * im.plane[s.plane].stride + (size_t)x * s.step + s.offset];
}

// The two vectors own the data that fb points to after Bind(). Add the faces first: a later
// push_back may move the storage and leave fb with stale pointers. The vectors are also destroyed
// before the base fixture, so the pointers must be taken out of fb before the test ends.
struct Catchlight : BeautifierFixture {
  std::vector<FbWorkFace> work;
  std::vector<FbFaceAnalysis> records;
  // A face with its catch-light record in a frame wref wide (face-relative, scaled).
  void Face(const Scene& s, int32_t wref = 0) {
    FbWorkFace w{};
    w.face.size = sizeof(FbFace);
    // Ids count from 1, and the record below gets the same one. That is the link between a working
    // face and its analysis; the "no record" case breaks it by changing the id.
    w.face.id = (int32_t)work.size() + 1;
    w.face.box = s.face;
    w.face.eye1 = EyeBox(s.eyes[0]);
    w.face.eye2 = EyeBox(s.eyes[1]);
    w.box = s.face;
    w.inUse = 1;
    work.push_back(w);
    FbFaceAnalysis a{};
    a.id = (uint32_t)w.face.id;
    a.catchValid = 1;
    a.catchAnalysed = 1;
    a.catchEyesFound = 1;
    a.faceWidthCatch = wref ? wref : s.face.w;
    // Maps a face-relative length to the analysis frame. With wref 80 and a face 160 wide, the
    // left iris centre at x = 130 gives 50, stored as 25, and the radius 12 becomes 6. With wref 0
    // the frame is as wide as the face and values pass unchanged.
    auto frame = [&](int v) { return (int32_t)std::lround((double)v * a.faceWidthCatch / s.face.w); };
    for (int k = 0; k < 2; ++k) {
      const Eye& e = s.eyes[k];
      FbEyeGeometry& g = a.catchEye[k];
      g.found = 1;
      g.centreX = frame(e.cx - s.face.x);
      g.centreY = frame(e.cy - s.face.y);
      g.radius = frame(e.r);
      g.upperEdge = frame(e.up - s.face.y);
      g.lowerEdge = frame(e.low - s.face.y);
    }
    records.push_back(a);
  }
  void Bind(GT_IMAGE* image, uint8_t strength, uint32_t mode) {
    // Copies the image description while the pixels stay shared, so the effect's writes show up in
    // the caller's image.
    fb->bound = *image;
    fb->boundWidth = image->width;
    fb->boundHeight = image->height;
    fb->workingWidth = image->width;
    fb->workingHeight = image->height;
    for (int k = 0; k < 6; ++k) fb->scale[k] = 1024;
    fb->adapters.blendCatchlight = FbBlendCatchlightPlanar;
    fb->config.strength[FB_EFFECT_CATCHLIGHT] = strength;
    fb->config.catchlightMode = mode;
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    fb->analyses = records.data();
    fb->analysisCount = (int32_t)records.size();
  }
  // Binds, applies the effect once, then detaches the vectors and the image from fb so that
  // nothing in it points at storage the test is about to release.
  int32_t Run(GT_IMAGE* image, uint8_t strength = 255, uint32_t mode = 1) {
    Bind(image, strength, mode);
    const int32_t rc = FbCatchlight(fb);
    fb->work = nullptr;
    fb->workCount = 0;
    fb->analyses = nullptr;
    fb->analysisCount = 0;
    fb->bound = GT_IMAGE{};
    return rc;
  }
};

// The rectangle is x, y, width, height with exclusive ends: {118, 98, 24, 24} holds columns 118 to
// 141 and rows 98 to 121.
bool Inside(const int32_t r[4], int x, int y) {
  return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
}

constexpr uint32_t kFormats[] = {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUV444_PLANAR,
                                 GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUYV, GT_FORMAT_UYVY};

TEST(FbCatchlight, LightInsideEachIrisAndNothingElseChanges) {
  const Scene s;
  for (uint32_t format : kFormats) {
    for (uint32_t mode = 1; mode <= 5; ++mode) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " mode " << mode);
      auto before = PaintYuv(format, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
      auto im = PaintYuv(format, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
      Catchlight c;
      c.Face(s, 80);  // an analysis frame half the face box
      // Equal radii 12 well inside: 24 x 24 rectangles around the centres.
      c.Bind(&im->image, 255, mode);
      int32_t r1[4], r2[4];
      // Needs the state set by Bind(). The record holds centre 25 and radius 6 in the half-size
      // frame, so 118 = 80 + 2 * 25 - 2 * 6 also proves the scaling back to image pixels.
      ASSERT_TRUE(FbCatchlightRects(c.fb, c.work[0], r1, r2));
      EXPECT_EQ(r1[0], 118);
      EXPECT_EQ(r1[1], 98);
      EXPECT_EQ(r1[2], 24);
      EXPECT_EQ(r1[3], 24);
      EXPECT_EQ(r2[0], 178);
      ASSERT_EQ(c.Run(&im->image, 255, mode), SFB_OK);
      for (int e = 0; e < 2; ++e) {
        const Eye& eye = s.eyes[e];
        int lifted = 0;
        double sx = 0, sy = 0, sw = 0;
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x) {
            const int d = Luma(im->image, x, y) - Luma(before->image, x, y);
            ASSERT_GE(d, 0);
            // The centres are 60 columns apart, so a window of 30 to each side assigns the light
            // to its eye. Column 160 belongs to both windows but lies outside both rectangles.
            if (d == 0 || std::abs(x - eye.cx) > 30) continue;
            ++lifted;
            sx += d * x, sy += d * y, sw += d;
          }
        EXPECT_GT(lifted, 6) << e;
        // The light's weight lies inside the iris circle.
        const double mx = sx / sw - eye.cx, my = sy / sw - eye.cy;
        // The centroid is weighted by the lift. If nothing was lifted, sw is 0, the quotient is
        // NaN and this comparison fails as well.
        EXPECT_LT(mx * mx + my * my, (double)eye.r * eye.r) << e;
      }
      // Outside the two rectangles nothing changes, in any plane.
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
          if (!Inside(r1, x, y) && !Inside(r2, x, y)) {
            ASSERT_EQ(Luma(im->image, x, y), Luma(before->image, x, y)) << x << "," << y;
          }
      for (int p = 1; p < 3; ++p) EXPECT_TRUE(im->planes[p] == before->planes[p]);
    }
  }
}

TEST(FbCatchlight, LidsTrimTheLight) {
  // Lids close to the centre keep the light off the rows they cover: the lift far
  // above and below the iris centre falls well below that of wide-open lids.
  auto lift = [](int up, int low) {
    Scene s;
    // Turns distances from the centre into lid rows: lift(3, 3) with the centre at 110 puts the
    // lids at 107 and 113.
    for (Eye& e : s.eyes) e.up = e.cy - up, e.low = e.cy + low;
    auto before = PaintYuv(GT_FORMAT_YUV444_PLANAR, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    auto im = PaintYuv(GT_FORMAT_YUV444_PLANAR, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    Catchlight c;
    // The one-to-one analysis frame keeps the lid distance of 3 rows free of rounding.
    c.Face(s);
    EXPECT_EQ(c.Run(&im->image, 255, 2), SFB_OK);
    // The lift is split by row: the seven rows around the centre go to the first sum, the rest to
    // the second. Both eyes share one centre row, so the first eye's row serves for both.
    long centre = 0, away = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const int d = Luma(im->image, x, y) - Luma(before->image, x, y);
        (std::abs(y - s.eyes[0].cy) <= 3 ? centre : away) += d;
      }
    return std::make_pair(centre, away);
  };
  const auto open = lift(14, 14), narrow = lift(3, 3);
  EXPECT_GT(open.second, 0);
  EXPECT_LT(narrow.second * 2, open.second);
  EXPECT_GT(narrow.first * 3, open.first);  // the open rows keep most of their light
}

TEST(FbCatchlight, SkippedFacesAndResults) {
  struct Case {
    const char* what;
    // Applied after Bind(), so it can damage the records, the working faces or the adapter. It
    // must not resize the vectors, because fb already points into them.
    std::function<void(Catchlight&)> spoil;
    uint32_t mode;
    int32_t rc;
  };
  // A face that is passed over gives SFB_PARTIAL, while a bad mode, a light that shrinks to
  // nothing or a face box reaching past the image gives SFB_ERR_BAD_ARGUMENT. Radius 0 and radius
  // 1 fall on different sides of that line.
  const Case cases[] = {
      {"eye not found", [](Catchlight& c) { c.records[0].catchEye[1].found = 0; }, 1, SFB_PARTIAL},
      {"not valid", [](Catchlight& c) { c.records[0].catchValid = 2; }, 1, SFB_PARTIAL},
      {"no record", [](Catchlight& c) { c.records[0].id = 77; }, 1, SFB_PARTIAL},
      {"reference width 0", [](Catchlight& c) { c.records[0].faceWidthCatch = 0; }, 1, SFB_PARTIAL},
      {"zero radius",
       [](Catchlight& c) { c.records[0].catchEye[0].radius = c.records[0].catchEye[1].radius = 0; }, 1,
       SFB_PARTIAL},
      {"light scaled to nothing",
       [](Catchlight& c) { c.records[0].catchEye[0].radius = c.records[0].catchEye[1].radius = 1; }, 1,
       SFB_ERR_BAD_ARGUMENT},
      {"face not in use", [](Catchlight& c) { c.work[0].inUse = 0; }, 1, SFB_PARTIAL},
      {"empty eye box", [](Catchlight& c) { c.work[0].face.eye2.w = 0; }, 1, SFB_PARTIAL},
      {"no adapter", [](Catchlight& c) { c.fb->adapters.blendCatchlight = nullptr; }, 1, SFB_PARTIAL},
      {"mode 6", [](Catchlight&) {}, 6, SFB_ERR_BAD_ARGUMENT},
      {"mode 0", [](Catchlight&) {}, 0, SFB_ERR_BAD_ARGUMENT},
      {"face outside", [](Catchlight& c) { c.work[0].face.box.x = 300; }, 1, SFB_ERR_BAD_ARGUMENT},
  };
  const Scene s;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto before = PaintYuv(GT_FORMAT_YUV420_PLANAR, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
    Catchlight c;
    c.Face(s);
    c.Bind(&im->image, 200, k.mode);
    k.spoil(c);
    // Called directly because Run() would bind again and put back the adapter that one case
    // removes.
    EXPECT_EQ(FbCatchlight(c.fb), k.rc);
    c.fb->work = nullptr;
    c.fb->workCount = 0;
    c.fb->analyses = nullptr;
    c.fb->analysisCount = 0;
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(im->planes[p] == before->planes[p]);
  }
  // Strength 0 is "not requested"; no faces is 97.
  auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
  Catchlight c;
  c.Face(s);
  EXPECT_EQ(c.Run(&im->image, 0), SFB_STATUS_NOT_REQUESTED);
  // The records stay in place, so the result comes from the missing working faces alone.
  c.work.clear();
  EXPECT_EQ(c.Run(&im->image, 100), SFB_PARTIAL);
}

TEST(FbCatchlight, FacesAtTheBorderStayInsideTheImage) {
  // Irises cut by every edge of the image; the sanitizer build checks every access.
  struct Case {
    int cx1, cy1, cx2, cy2;
    FbBox face;
  };
  // With radius 12, a centre at x = 4 reaches column -8, one at 315 reaches 327 of 320 columns,
  // and rows 3 and 237 reach -9 and 249. In the left and right cases the other iris lies fully
  // inside.
  const Case cases[] = {{4, 120, 64, 120, {0, 60, 100, 160}},
                        {255, 120, 315, 120, {220, 60, 100, 160}},
                        {100, 3, 160, 3, {60, 0, 140, 120}},
                        {100, 237, 160, 237, {60, 120, 140, 120}}};
  for (const Case& k : cases) {
    for (uint32_t format : kFormats) {
      SCOPED_TRACE(testing::Message() << k.cx1 << "," << k.cy1 << " " << std::hex << format);
      Scene s;
      s.face = k.face;
      s.eyes[0] = {k.cx1, k.cy1, 12, k.cy1 - 12, k.cy1 + 12};
      s.eyes[1] = {k.cx2, k.cy2, 12, k.cy2 - 12, k.cy2 + 12};
      auto im = PaintYuv(format, s.w, s.h, [&](int x, int y) { return s.At(x, y); });
      Catchlight c;
      c.Face(s);
      // The eye boxes are clipped to the face box, as detection leaves them.
      for (FbBox* b : {&c.work[0].face.eye1, &c.work[0].face.eye2}) {
        // Intersects the eye box with the face box. In the first case the left eye box spans
        // columns -16 to 24 and becomes x = 0 with width 24.
        const int x0 = std::max(b->x, k.face.x), y0 = std::max(b->y, k.face.y);
        const int x1 = std::min(b->x + b->w, k.face.x + k.face.w);
        const int y1 = std::min(b->y + b->h, k.face.y + k.face.h);
        *b = {x0, y0, x1 - x0, y1 - y0};
      }
      // An iris cut by the border may be lit or passed over, so both results are accepted; an
      // error code is not.
      const int32_t rc = c.Run(&im->image, 255, 3);
      EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << rc;
    }
  }
}

}  // namespace
