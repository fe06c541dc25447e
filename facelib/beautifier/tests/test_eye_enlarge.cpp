// Eye enlargement: its tables, the window of an eye, the warp of every layout and the
// pipeline section's results.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbEyeEnlarge.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbPixelRead.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(FbEyeEnlargeCurves, GivenRowsAndTheCircleRelation) {
  const FbEyeEnlargeTables& t = FbEyeEnlargeCurves;
  struct Row {
    int i;
    uint32_t K;
    int64_t A, B, C;
  } rows[] = {
      {0, 40960, 3999293, 2829967, -2825871}, {10, 44892, 207585, 148824, -144728},
      {63, 65495, 42557, 32084, -27987},      {127, 88678, 26255, 20496, -16400},
      {200, 110756, 20193, 16167, -12070},    {254, 122716, 16998, 13894, -9797},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(t.K[r.i], r.K) << r.i;
    EXPECT_EQ(t.A[r.i], r.A) << r.i;
    EXPECT_EQ(t.B[r.i], r.B) << r.i;
    EXPECT_EQ(t.C[r.i], r.C) << r.i;
  }
  EXPECT_EQ(t.K[255], 122880u);
  for (int i = 0; i < 256; ++i) {
    if (i > 0) {
      EXPECT_GT(t.K[i], t.K[i - 1]) << i;
    }
    // The arc passes within a few units through (0, 0) and (4096, 4096).
    EXPECT_LE(std::llabs(t.C[i] - (4096 - t.B[i])), 1) << i;
    EXPECT_NEAR((double)t.A[i], std::hypot((double)t.B[i], (double)t.C[i]), 20.0) << i;
    if (i < 255) {
      EXPECT_EQ(t.B[i], t.B[i - i % 5]) << i;  // constant over groups of five
      EXPECT_EQ(t.A[i], t.A[i - i % 5]) << i;
    }
    if (i % 5 == 0 && i > 0) {
      EXPECT_LT(t.B[i], t.B[i - 1]) << i;  // stronger, rounder arc
    }
  }
  EXPECT_NE(t.B[255], t.B[254]);
}

// An eye record with the fields the warp reads (6, 7, 8: centre x, y, radius).
struct EyeRec {
  int32_t f[11] = {};
  EyeRec(int32_t x, int32_t y, int32_t r) { f[6] = x, f[7] = y, f[8] = r; }
};

TEST(FbEyeWindowOf, RadiiAndSnappedCentres) {
  struct Case {
    int32_t x, y, r;
    uint32_t s;
    int32_t R, cx, cy;
  } cases[] = {
      {101, 51, 20, 1, 20, 100, 50},    // about the eye radius at s = 1
      {102, 52, 20, 128, 44, 100, 52},  // 20 * 88678 / 20480 = 86.6
      {103, 53, 20, 255, 60, 104, 52},  // about three radii at the top
      {100, 50, 21, 1, 22, 100, 50},    // made even
      {100, 50, 0, 200, 0, 100, 50},
      // r K beyond 32 bits: 40000 * 122716 = 4,908,640,000.
      {100, 50, 40000, 255, 119840, 100, 50},
  };
  for (const Case& c : cases) {
    const EyeRec e(c.x, c.y, c.r);
    FbEyeWindow w;
    ASSERT_EQ(FbEyeWindowOf(e.f, c.s, &w), SFB_OK);
    EXPECT_EQ(w.R, c.R) << c.r << " " << c.s;
    EXPECT_EQ(w.cx, c.cx) << c.x;
    EXPECT_EQ(w.cy, c.cy) << c.y;
    EXPECT_EQ(w.b, FbEyeEnlargeCurves.B[c.s - 1] * c.R);
  }
  FbEyeWindow w;
  const EyeRec e(100, 50, 10);
  EXPECT_EQ(FbEyeWindowOf(e.f, 0, &w), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbEyeWindowOf(e.f, 256, &w), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbEyeWindowOf(nullptr, 10, &w), SFB_ERR_BAD_ARGUMENT);
}

// A dark disc of radius r on light ground, with a gentle gradient so that a moved
// sample shows.
YuvColour EyeAt(int x, int y, int cx, int cy, int r) {
  const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  if (d2 <= r * r) return {40, 120, 140};
  return {(uint8_t)(150 + (x + y) % 40), (uint8_t)(100 + x % 20), (uint8_t)(150 + y % 20)};
}

// The dark run through the centre row, to the right of cx.
int DarkRun(const GT_IMAGE& im, int cx, int cy) {
  FbPixelReader rd;
  EXPECT_TRUE(rd.Init(&im));
  int n = 0;
  while (cx + n < im.width && rd.Y(cx + n, cy) < 100) ++n;
  return n;
}

int32_t Enlarge(FbHeap* heap, GT_IMAGE* im, const int32_t* eye, uint32_t s) {
  switch (im->format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: return FbEnlargeEyePacked(heap, im, eye, s);
    case GT_FORMAT_NV12: return FbEnlargeEyeSemiPlanar(heap, im, eye, s);
    default: return FbEnlargeEyePlanar(heap, im, eye, s);
  }
}

TEST(FbEnlargeEye, GrowsTheEyeAndKeepsEverythingOutsideTheWindow) {
  const int W = 200, H = 160, ex = 100, ey = 80, r = 16;
  for (uint32_t format : kSkinFormats) {
    for (uint32_t s : {128u, 255u}) {
      BeautifierFixture b;
      auto before = PaintYuv(format, W, H, [&](int x, int y) { return EyeAt(x, y, ex, ey, r); });
      auto img = PaintYuv(format, W, H, [&](int x, int y) { return EyeAt(x, y, ex, ey, r); });
      const EyeRec e(ex, ey, r);
      FbEyeWindow w;
      ASSERT_EQ(FbEyeWindowOf(e.f, s, &w), SFB_OK);
      const char* name = FbFormatInfoOf(format)->name;
      const size_t live = b.h.liveBlocks();
      ASSERT_EQ(Enlarge(b.fb->heap, &img->image, e.f, s), SFB_OK) << name;
      EXPECT_EQ(b.h.liveBlocks(), live);
      const int run0 = DarkRun(before->image, w.cx, w.cy), run1 = DarkRun(img->image, w.cx, w.cy);
      EXPECT_GT(run1, run0 + (s == 255 ? 3 : 1)) << name << " s " << s;
      FbPixelReader a, c;
      ASSERT_TRUE(a.Init(&before->image));
      ASSERT_TRUE(c.Init(&img->image));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int dx = x - w.cx, dy = y - w.cy;
          const bool inDisc = dx * dx + dy * dy <= w.R * w.R && std::abs(dy) < w.R;
          if (!inDisc) {
            EXPECT_EQ(a.Y(x, y), c.Y(x, y)) << name << " " << x << "," << y;
          }
          // Chroma is rewritten only inside the window's square (pairs and blocks).
          const bool inSquare = std::abs(dx) <= w.R + 1 && std::abs(dy) <= w.R + 1;
          if (!inSquare) {
            EXPECT_EQ(a.Cb(x, y), c.Cb(x, y)) << name << " " << x << "," << y;
            EXPECT_EQ(a.Cr(x, y), c.Cr(x, y)) << name << " " << x << "," << y;
          }
        }
    }
  }
}

TEST(FbEnlargeEye, FlatImageStaysFlatAndZeroRadius) {
  for (uint32_t format : kSkinFormats) {
    BeautifierFixture b;
    auto img = PaintYuv(format, 120, 100, [](int, int) { return YuvColour{90, 110, 160}; });
    const std::vector<uint8_t> p0 = img->planes[0], p1 = img->planes[1];
    const EyeRec e(60, 50, 12), zero(60, 50, 0);
    EXPECT_EQ(Enlarge(b.fb->heap, &img->image, e.f, 255), SFB_OK);
    EXPECT_EQ(img->planes[0], p0);
    EXPECT_EQ(img->planes[1], p1);
    // A radius of 0: nothing to warp, except that NV12 refuses a window below 2.
    EXPECT_EQ(Enlarge(b.fb->heap, &img->image, zero.f, 255),
              format == GT_FORMAT_NV12 ? SFB_ERR_BAD_ARGUMENT : SFB_OK);
    EXPECT_EQ(img->planes[0], p0);
  }
}

TEST(FbEnlargeEye, RefusedWindowsFormatsAndMemory) {
  BeautifierFixture b;
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 120, 100,
                      [](int x, int y) { return EyeAt(x, y, 60, 50, 10); });
  const std::vector<uint8_t> p0 = img->planes[0];
  // r = 10 at s = 255: R = 30, centre (60, 50): inside; past the right edge, above the
  // top, touching the bottom (cy + R = height): refused.
  const EyeRec fits(60, 50, 10), right(92, 50, 10), top(60, 28, 10), bottom(60, 70, 10);
  for (const EyeRec* e : {&right, &top, &bottom})
    EXPECT_EQ(FbEnlargeEyePlanar(b.fb->heap, &img->image, e->f, 255), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(img->planes[0], p0);
  EXPECT_EQ(FbEnlargeEyePacked(b.fb->heap, &img->image, fits.f, 255), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbEnlargeEyeSemiPlanar(b.fb->heap, &img->image, fits.f, 255), SFB_ERR_BAD_ARGUMENT);
  int32_t* cx = nullptr;
  int32_t* cy = nullptr;
  EXPECT_EQ(FbEyeWarpKernel(3, b.fb->heap, &img->image, fits.f, 255, &cx, &cy),
            SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(img->planes[0], p0);
  // Every allocation refused in turn, in each layout family.
  for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
    auto im = PaintYuv(format, 120, 100, [](int x, int y) { return EyeAt(x, y, 60, 50, 10); });
    const size_t live = b.h.liveBlocks();
    for (long k = 0;; ++k) {
      b.h.failAt = b.h.allocations + k;
      const int32_t rc = Enlarge(b.fb->heap, &im->image, fits.f, 255);
      b.h.failAt = -1;
      EXPECT_EQ(b.h.liveBlocks(), live);
      if (rc == SFB_OK) break;
      EXPECT_EQ(rc, SFB_ERR_NO_MEMORY);
      ASSERT_LT(k, 20);
    }
  }
}

TEST(FbEnlargeEye, WindowsAtTheImageEdgesOfOddSizes) {
  // 121 x 101 pixels, r = 10 at s = 255 (R = 30): the nearest window to the top-left
  // corner (cx = 32, cy = 30) and to the bottom-right (cx = 88, cy = 68); the planes end
  // where the image does, so a read past them shows under the sanitizers. A window
  // whose last row is the odd last row is taken only where chroma is not shared.
  for (uint32_t format : kSkinFormats) {
    BeautifierFixture b;
    auto img = PaintYuv(format, 121, 101, [](int x, int y) { return EyeAt(x, y, 60, 50, 30); });
    for (const EyeRec& e : {EyeRec(31, 30, 10), EyeRec(87, 68, 10)})
      EXPECT_EQ(Enlarge(b.fb->heap, &img->image, e.f, 255), SFB_OK) << FbFormatInfoOf(format)->name;
    const EyeRec lastRow(87, 70, 10);
    const bool shared = FbFormatInfoOf(format)->yShift != 0;
    EXPECT_EQ(Enlarge(b.fb->heap, &img->image, lastRow.f, 255),
              shared ? SFB_ERR_BAD_ARGUMENT : SFB_OK)
        << FbFormatInfoOf(format)->name;
  }
}

// A beautifier bound to an image of synthetic eyes with work and analysis records
// made by hand: the eye geometry face-relative in units of the face-box width d.
struct Scene {
  BeautifierFixture b;
  std::unique_ptr<orcada::testsupport::PlaneImage> img;
  std::vector<FbWorkFace> work;
  std::vector<FbFaceAnalysis> records;
  std::vector<FbBox> faces;
  Scene(const std::vector<FbBox>& faceBoxes, uint32_t s) : faces(faceBoxes) {
    img = PaintYuv(GT_FORMAT_YUV444_PLANAR, 400, 200, [&](int x, int y) {
      for (const FbBox& f : faces)
        for (int k = 0; k < 2; ++k) {
          const int cx = f.x + (k ? 3 * f.w / 4 : f.w / 4), cy = f.y + f.h / 3;
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 64) return YuvColour{40, 120, 140};
        }
      return EyeAt(x, y, -100, -100, 0);
    });
    EXPECT_EQ(FbBindImages(b.fb, nullptr, &img->image, &img->image, nullptr, nullptr), SFB_OK);
    b.fb->config.strength[FB_EFFECT_EYE_ENLARGE] = (uint8_t)s;
    work.resize(faces.size());
    records.resize(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
      const FbBox& f = faces[i];
      FbWorkFace& w = work[i];
      w = FbWorkFace{};
      w.inUse = 1;
      w.face.id = (int32_t)i + 1;
      w.face.box = f;
      w.face.eye1 = {f.x + f.w / 4 - 12, f.y + f.h / 3 - 12, 24, 24};
      w.face.eye2 = {f.x + 3 * f.w / 4 - 12, f.y + f.h / 3 - 12, 24, 24};
      FbFaceAnalysis& r = records[i];
      r = FbFaceAnalysis{};
      r.id = (uint32_t)i + 1;
      r.eyesFound = 1;
      r.eyesValid = 1;
      r.faceWidthEyes = 2 * f.w;  // the analysis ran at twice the size
      for (int k = 0; k < 2; ++k) {
        r.eye[k].found = 1;
        r.eye[k].centreX = 2 * (k ? 3 * f.w / 4 : f.w / 4);
        r.eye[k].centreY = 2 * (f.h / 3);
        r.eye[k].radius = 16;
      }
    }
    b.fb->work = work.data();
    b.fb->workCount = (int32_t)work.size();
    b.fb->analyses = records.data();
    b.fb->analysisCount = (int32_t)records.size();
  }
  ~Scene() {
    b.fb->work = nullptr;
    b.fb->workCount = 0;
    b.fb->analyses = nullptr;
    b.fb->analysisCount = 0;
  }
  bool Changed(const FbBox& f, const std::vector<uint8_t>& before) const {
    for (int y = f.y; y < f.y + f.h; ++y)
      for (int x = f.x; x < f.x + f.w; ++x)
        if (img->planes[0][(size_t)y * 400 + x] != before[(size_t)y * 400 + x]) return true;
    return false;
  }
};

TEST(FbEnlargeEyes, SectionResults) {
  // Two faces fit; at s = 255 (r = 8, R = 24) the third face's eye windows (centre row
  // 20) reach past the top.
  const std::vector<FbBox> boxes = {{20, 60, 100, 100}, {150, 60, 100, 100}, {280, 0, 100, 60}};
  {
    Scene sc({boxes[0], boxes[1]}, 255);
    const std::vector<uint8_t> y0 = sc.img->planes[0];
    const size_t live = sc.b.h.liveBlocks();
    EXPECT_EQ(FbEnlargeEyes(sc.b.fb), SFB_OK);
    EXPECT_TRUE(sc.Changed(boxes[0], y0));
    EXPECT_TRUE(sc.Changed(boxes[1], y0));
    EXPECT_EQ(sc.b.h.liveBlocks(), live);
  }
  {
    // The border face is skipped alone: the faces after it are still enlarged.
    Scene sc({boxes[2], boxes[0], boxes[1]}, 255);
    const std::vector<uint8_t> y0 = sc.img->planes[0];
    EXPECT_EQ(FbEnlargeEyes(sc.b.fb), SFB_NOT_APPLIED);
    EXPECT_FALSE(sc.Changed(boxes[2], y0));
    EXPECT_TRUE(sc.Changed(boxes[0], y0));
    EXPECT_TRUE(sc.Changed(boxes[1], y0));
  }
  {
    // Skipped faces: no record, eyes not analysed, an eye not found, d of 0, not in use.
    Scene sc({boxes[0], boxes[1], boxes[0], boxes[1], boxes[0]}, 200);
    sc.records[0].id = 77;
    sc.records[1].eyesValid = 0;
    sc.records[2].eye[1].found = 0;
    sc.records[3].faceWidthEyes = 0;
    sc.work[4].inUse = 0;
    const std::vector<uint8_t> y0 = sc.img->planes[0];
    EXPECT_EQ(FbEnlargeEyes(sc.b.fb), SFB_PARTIAL);
    EXPECT_EQ(sc.img->planes[0], y0);
    // One good face among them is a success.
    sc.records[3].faceWidthEyes = 2 * boxes[1].w;
    EXPECT_EQ(FbEnlargeEyes(sc.b.fb), SFB_OK);
  }
  {
    // A face outside the image ends the section; an empty eye box skips the face.
    Scene sc({boxes[0], boxes[1]}, 200);
    sc.work[0].face.eye2 = {0, 0, 0, 0};
    sc.work[1].face.box = {390, 60, 100, 100};
    EXPECT_EQ(FbEnlargeEyes(sc.b.fb), SFB_ERR_BAD_ARGUMENT);
  }
  {
    Scene sc({}, 200);
    EXPECT_EQ(FbEnlargeEyes(sc.b.fb), SFB_PARTIAL);
  }
}

}  // namespace
