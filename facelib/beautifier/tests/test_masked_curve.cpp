// Masked tone curves: where each layout is toned, the interpolated weights, the full
// and empty masks, the rectangles of the planar and packed layouts, and the calls that
// are refused without touching the image or the curves.
#include "facelib/beautifier/FbMaskedCurve.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using orcada::testsupport::PlaneImage;

// A picture with every level somewhere: luma and chroma vary independently.
YuvColour Busy(int x, int y) {
  return {(uint8_t)((x * 7 + y * 13) & 255), (uint8_t)((x * 5 + y * 3 + 40) & 255),
          (uint8_t)((x * 11 + y * 2 + 90) & 255)};
}

// Curves that move most levels by a sizeable amount in both directions.
struct Curves {
  uint8_t y[256], cb[256], cr[256];
  Curves() {
    for (int i = 0; i < 256; ++i) {
      y[i] = (uint8_t)std::min(255, i + 60);
      cb[i] = (uint8_t)std::max(0, i - 45);
      cr[i] = (uint8_t)(i < 128 ? i + 30 : i - 30);
    }
  }
};

uint8_t& Sample(GT_IMAGE& im, const FbSampleAt& at, int sx, int sy) {
  return im.plane[at.plane].data[(size_t)sy * im.plane[at.plane].stride + (size_t)sx * at.step + at.offset];
}

std::vector<std::vector<uint8_t>> Planes(const PlaneImage& p) {
  return {p.planes[0], p.planes[1], p.planes[2]};
}

uint8_t Toned(int v, const uint8_t* curve, int w) {
  const int d = (int8_t)(uint8_t)(curve[v] - v);
  return (uint8_t)(v + ((d * w) >> 8));
}

// Under a mask of one value m every weight is m: each sample inside the toned pixel
// rectangle {x, y, w, h} moves to Toned(v, curve, m), a chroma sample when its
// co-sited luma pixel (even column, and for 4:2:0 even row) lies inside; everything
// else keeps its value.
void ExpectUniformTone(uint32_t format, const PlaneImage& before, GT_IMAGE& after,
                       const Curves& c, int m, const int rect[4]) {
  const FbFormatInfo* f = FbFormatInfoOf(format);
  GT_IMAGE& b = const_cast<GT_IMAGE&>(before.image);
  const auto inside = [&](int x, int y) {
    return x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] && y < rect[1] + rect[3];
  };
  int changedInside = 0;
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      const uint8_t v = Sample(b, f->luma, x, y);
      const uint8_t want = inside(x, y) ? Toned(v, c.y, m) : v;
      ASSERT_EQ(Sample(after, f->luma, x, y), want) << f->name << " luma " << x << "," << y;
      changedInside += want != v;
    }
  EXPECT_GT(changedInside, 0) << f->name;
  const int cw = after.width >> f->xShift, ch = after.height >> f->yShift;
  for (int sy = 0; sy < ch; ++sy)
    for (int sx = 0; sx < cw; ++sx) {
      const bool in = inside(sx << f->xShift, sy << f->yShift);
      for (int k = 0; k < 2; ++k) {
        const FbSampleAt& at = k == 0 ? f->cb : f->cr;
        const uint8_t* curve = k == 0 ? c.cb : c.cr;
        const uint8_t v = Sample(b, at, sx, sy);
        ASSERT_EQ(Sample(after, at, sx, sy), in ? Toned(v, curve, m) : v)
            << f->name << " chroma " << k << " " << sx << "," << sy;
      }
    }
}

TEST(FbApplyToneCurves, EveryLayoutTonesItsRectangle) {
  // 100 x 90 image, mask 12 x 11. Region {2, 3, 7, 5} of the mask: sxi = 8533,
  // syi = 8378; Xi 17 (16.67), Yi 25 (24.5 up), Wr 58 (58.3), Hr 41 (40.9).
  const int region[4] = {2, 3, 7, 5};
  struct Case {
    uint32_t format;
    int rect[4];  // pixels toned
  } cases[] = {
      // Planar and NV12: x 16, y 24, right min(76 & ~7, 96) = 72, bottom 64.
      {GT_FORMAT_YUV444_PLANAR, {16, 24, 56, 40}},
      {GT_FORMAT_YUV422_PLANAR, {16, 24, 56, 40}},
      {GT_FORMAT_YUV420_PLANAR, {16, 24, 56, 40}},
      {GT_FORMAT_NV12, {16, 24, 56, 40}},
      // Packed: from (16, 25), 58 >> 3 = 7 block columns and 41 >> 3 = 5 rows of 8.
      {GT_FORMAT_YUYV, {16, 25, 56, 40}},
      {GT_FORMAT_UYVY, {16, 25, 56, 40}},
  };
  const Curves c;
  std::vector<uint8_t> mask(12 * 11, 200);
  for (const Case& k : cases) {
    auto before = PaintYuv(k.format, 100, 90, Busy);
    auto img = PaintYuv(k.format, 100, 90, Busy);
    ASSERT_EQ(FbApplyToneCurves(&img->image, region, c.y, c.cb, c.cr, mask.data(), 12, 11), SFB_OK)
        << FbFormatInfoOf(k.format)->name;
    ExpectUniformTone(k.format, *before, img->image, c, 200, k.rect);
  }
}

TEST(FbApplyToneCurves, EmptyAndFullMasks) {
  const int region[4] = {0, 0, 8, 8};
  const Curves c;
  for (uint32_t format : kSkinFormats) {
    auto img = PaintYuv(format, 64, 64, Busy);
    const auto original = Planes(*img);
    std::vector<uint8_t> none(64, 0), full(64, 255);
    ASSERT_EQ(FbApplyToneCurves(&img->image, region, c.y, c.cb, c.cr, none.data(), 8, 8), SFB_OK);
    EXPECT_EQ(Planes(*img), original) << FbFormatInfoOf(format)->name;
    ASSERT_EQ(FbApplyToneCurves(&img->image, region, c.y, c.cb, c.cr, full.data(), 8, 8), SFB_OK);
    // v + (curve[v] - v) 255 / 256, rounded down: 255 of a rise of 60 is 59, of a fall
    // of 45 is -45.
    auto want = PaintYuv(format, 64, 64, Busy);
    const int all[4] = {0, 0, 64, 64};
    ExpectUniformTone(format, *want, img->image, c, 255, all);
  }
}

// The weight of pixel (x, y) of a block from its four samples, as the exact bilinear
// value rounded down.
int Bilinear(int A, int B, int C, int D, int x, int y, int s) {
  const int num = A * (s - x) * (s - y) + B * x * (s - y) + C * (s - x) * y + D * x * y;
  return num / (s * s);
}

TEST(FbToneMaskedPlane, WeightsInterpolateBetweenMaskSamples) {
  // Luma 128 everywhere and a curve that lifts 128 by 127: the result shows the weight
  // of every pixel. Mask 8 x 8 of scattered values over a 64 x 64 image, rectangle
  // {8, 16, 40, 32}: 5 x 4 blocks from mask sample (1, 2).
  auto img = PaintYuv(GT_FORMAT_YUV444_PLANAR, 64, 64, [](int, int) { return YuvColour{128, 128, 128}; });
  std::vector<uint8_t> mask(64);
  for (int k = 0; k < 64; ++k) mask[(size_t)k] = (uint8_t)((k * 97 + 31) % 256);
  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = (uint8_t)i;
  curve[128] = 255;
  const int rect[4] = {8, 16, 40, 32};
  ASSERT_EQ(FbToneMaskedPlane(0, &img->image, rect, curve, mask.data(), 8), SFB_OK);
  const auto m = [&](int c, int r) { return (int)mask[(size_t)r * 8 + c]; };
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int got = img->planes[0][(size_t)y * 64 + x];
      const bool in = x >= 8 && x < 48 && y >= 16 && y < 48;
      if (!in) {
        ASSERT_EQ(got, 128) << x << "," << y;
        continue;
      }
      const int i = (x - 8) / 8, j = (y - 16) / 8;
      const int col = 1 + i, colB = i == 4 ? col : col + 1;  // last column holds
      const int row = 2 + (j == 3 ? 2 : j), rowC = row + 1;   // last row repeats the one above
      const int w = Bilinear(m(col, row), m(colB, row), m(col, rowC), m(colB, rowC), x % 8, y % 8, 8);
      ASSERT_EQ(got, 128 + ((127 * w) >> 8)) << x << "," << y;
    }
}

TEST(FbToneMaskedPlane, AStepBetweenNeighboursRisesInEqualSteps) {
  // Mask samples 0 | 255 side by side: across the first block the weight climbs by
  // 255 / 8 a pixel, then holds 255 in the last block column.
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 16, 16, [](int, int) { return YuvColour{0, 128, 128}; });
  const uint8_t mask[4] = {0, 255, 0, 255};
  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = (uint8_t)std::min(255, i + 127);
  const int rect[4] = {0, 0, 16, 16};
  ASSERT_EQ(FbToneMaskedPlane(0, &img->image, rect, curve, mask, 2), SFB_OK);
  for (int x = 0; x < 16; ++x) {
    const int w = x < 8 ? 255 * x / 8 : 255;
    EXPECT_EQ(img->planes[0][(size_t)3 * 16 + x], (127 * w) >> 8) << x;
  }
}

TEST(FbApplyToneCurves, PlanarEdgesAndOddPackedStarts) {
  const Curves c;
  // A 100 x 90 planar image under its whole 12 x 11 mask: columns 96..99 and rows
  // 88..89 are never toned.
  {
    auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 100, 90, Busy);
    auto before = PaintYuv(GT_FORMAT_YUV420_PLANAR, 100, 90, Busy);
    std::vector<uint8_t> mask(12 * 11, 255);
    const int region[4] = {0, 0, 12, 11};
    ASSERT_EQ(FbApplyToneCurves(&img->image, region, c.y, c.cb, c.cr, mask.data(), 12, 11), SFB_OK);
    const int toned[4] = {0, 0, 96, 88};
    ExpectUniformTone(GT_FORMAT_YUV420_PLANAR, *before, img->image, c, 255, toned);
  }
  // YUYV and UYVY with a region that starts at an odd pixel: a 6-wide mask over 100
  // pixels gives sxi 17066 and Xi 17, so the walk starts at the pair boundary 16 and
  // tones that pair's chroma too.
  for (uint32_t format : {GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    auto img = PaintYuv(format, 100, 48, Busy);
    auto before = PaintYuv(format, 100, 48, Busy);
    std::vector<uint8_t> mask(6 * 6, 255);
    const int region[4] = {1, 1, 2, 2};
    // s = 100 / 6 = 16, L = 4: Xi 17, Yi 8, Wr 33, Hr 16: 2 x 1 blocks of 16 from (16, 8).
    ASSERT_EQ(FbApplyToneCurves(&img->image, region, c.y, c.cb, c.cr, mask.data(), 6, 6), SFB_OK);
    const int toned[4] = {16, 8, 32, 16};
    ExpectUniformTone(format, *before, img->image, c, 255, toned);
  }
}

TEST(FbApplyToneCurves, RefusedCallsChangeNothing) {
  const Curves c;
  Curves copy;
  std::vector<uint8_t> mask(12 * 12, 255);
  const int region[4] = {0, 0, 12, 12};
  struct Case {
    const char* what;
    uint32_t format;
    int width;
    const int* region;
    uint32_t mw, mh;
    int32_t rc;
  };
  const int narrow[4] = {0, 0, 0, 12};  // aligned width 0
  const int past[4] = {4, 0, 9, 12};    // leaves the mask
  const Case cases[] = {
      {"grey image", GT_FORMAT_GRAY8, 96, region, 12, 12, SFB_ERR_UNSUPPORTED},
      {"mask width 0", GT_FORMAT_YUV420_PLANAR, 96, region, 0, 12, SFB_ERR_BAD_ARGUMENT},
      {"aligned width 0", GT_FORMAT_YUV420_PLANAR, 96, narrow, 12, 12, SFB_ERR_BAD_ARGUMENT},
      {"region past the mask", GT_FORMAT_YUV444_PLANAR, 96, past, 12, 12, SFB_ERR_BAD_ARGUMENT},
      // NV12 whose width is not eight mask columns: refused before the luma is toned.
      {"NV12 at 9 pixels a mask sample", GT_FORMAT_NV12, 108, region, 12, 12, SFB_ERR_BAD_ARGUMENT},
      {"packed region past the mask", GT_FORMAT_YUYV, 96, past, 12, 12, SFB_ERR_BAD_ARGUMENT},
  };
  for (const Case& k : cases) {
    auto img = PaintYuv(k.format, k.width, 96, Busy);
    const auto original = Planes(*img);
    EXPECT_EQ(FbApplyToneCurves(&img->image, k.region, c.y, c.cb, c.cr, mask.data(), k.mw, k.mh), k.rc)
        << k.what;
    EXPECT_EQ(Planes(*img), original) << k.what;
  }
  // A chroma plane missing: nothing is toned, not even the luma.
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 96, 96, Busy);
  const auto original = Planes(*img);
  img->image.plane[2].data = nullptr;
  EXPECT_EQ(FbApplyToneCurves(&img->image, region, c.y, c.cb, c.cr, mask.data(), 12, 12),
            SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Planes(*img), original);
  EXPECT_EQ(FbApplyToneCurves(nullptr, region, c.y, c.cb, c.cr, mask.data(), 12, 12), SFB_ERR_BAD_ARGUMENT);
  // The curves are read, never turned into their deltas in place.
  EXPECT_EQ(std::memcmp(&c, &copy, sizeof c), 0);
}

TEST(FbToneMaskedPlane, ChecksBeforeWriting) {
  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = (uint8_t)(255 - i);
  uint8_t keep[256];
  std::memcpy(keep, curve, sizeof keep);
  std::vector<uint8_t> mask(8 * 8, 255);
  const int ok[4] = {0, 0, 64, 64};
  struct Case {
    const char* what;
    uint32_t format;
    uint8_t channel;
    int rect[4];
    int32_t rc;
  };
  const Case cases[] = {
      {"x negative", GT_FORMAT_YUV420_PLANAR, 0, {-8, 0, 16, 16}, SFB_ERR_BAD_ARGUMENT},
      {"height 0", GT_FORMAT_YUV420_PLANAR, 0, {0, 0, 16, 0}, SFB_ERR_BAD_ARGUMENT},
      {"past the right edge", GT_FORMAT_YUV420_PLANAR, 0, {56, 0, 16, 16}, SFB_ERR_BAD_ARGUMENT},
      {"past the bottom", GT_FORMAT_YUV420_PLANAR, 1, {0, 0, 16, 65}, SFB_ERR_BAD_ARGUMENT},
      {"packed layout", GT_FORMAT_YUYV, 0, {0, 0, 16, 16}, SFB_ERR_UNSUPPORTED},
      {"NV12 chroma", GT_FORMAT_NV12, 1, {0, 0, 16, 16}, SFB_ERR_UNSUPPORTED},
      {"channel 3", GT_FORMAT_YUV444_PLANAR, 3, {0, 0, 16, 16}, SFB_ERR_FAILED},
  };
  for (const Case& k : cases) {
    auto img = PaintYuv(k.format, 64, 64, Busy);
    const auto original = Planes(*img);
    EXPECT_EQ(FbToneMaskedPlane(k.channel, &img->image, k.rect, curve, mask.data(), 8), k.rc) << k.what;
    EXPECT_EQ(Planes(*img), original) << k.what;
  }
  auto img = PaintYuv(GT_FORMAT_YUV422_PLANAR, 64, 64, Busy);
  img->image.plane[2] = GT_PLANE{};
  EXPECT_EQ(FbToneMaskedPlane(2, &img->image, ok, curve, mask.data(), 8), SFB_ERR_FAILED);
  EXPECT_EQ(FbToneMaskedPlane(1, nullptr, ok, curve, mask.data(), 8), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbToneMaskedPlane(1, &img->image, ok, curve, nullptr, 8), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbToneMaskedPlane(1, &img->image, ok, curve, mask.data(), 0), SFB_ERR_BAD_ARGUMENT);
  // Blocks that would read past the mask's width: 88 / 10 = 8 gives blocks of 8, and
  // the full width needs 11 mask columns of the 10.
  auto wide = PaintYuv(GT_FORMAT_YUV444_PLANAR, 88, 64, Busy);
  const auto wideBefore = Planes(*wide);
  std::vector<uint8_t> narrowMask(10 * 8, 255);
  const int all[4] = {0, 0, 88, 64};
  EXPECT_EQ(FbToneMaskedPlane(0, &wide->image, all, curve, narrowMask.data(), 10), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Planes(*wide), wideBefore);
  const int fits[4] = {0, 0, 80, 64};
  EXPECT_EQ(FbToneMaskedPlane(0, &wide->image, fits, curve, narrowMask.data(), 10), SFB_OK);
  EXPECT_NE(Planes(*wide), wideBefore);
  EXPECT_EQ(std::memcmp(curve, keep, sizeof keep), 0);
}

}  // namespace
