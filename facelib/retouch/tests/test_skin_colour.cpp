// Skin colour statistics, the skin likelihood map and the region sampler.
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelRead.h"
#include "facelib/retouch/FbSkinColour.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

YuvFunction Uniform(uint8_t y, uint8_t cb, uint8_t cr) {
  return [=](int, int) { return YuvColour{y, cb, cr}; };
}

TEST(FbSkinColourStats, ChromaGate) {
  // (Cb, Cr) on the edges of the blue and the near-neutral exclusions.
  struct Case {
    uint8_t cb, cr;
    bool used;
  } cases[] = {{169, 104, false}, {168, 104, true}, {169, 152, false}, {169, 153, true},
               {137, 137, false}, {138, 137, true}, {119, 119, false}, {118, 119, true},
               {128, 128, false}, {110, 150, true}};
  const int32_t rect[4] = {0, 0, 8, 8};
  for (const Case& c : cases)
    for (uint32_t format : kSkinFormats) {
      auto img = PaintYuv(format, 8, 8, Uniform(100, c.cb, c.cr));
      uint32_t mean[3] = {1, 1, 1};
      int32_t cov[9];
      std::fill(cov, cov + 9, 5);
      const int32_t rc = FbSkinColourStats(&img->image, rect, mean, cov);
      if (!c.used) {
        EXPECT_EQ(rc, SFB_PARTIAL) << +c.cb << "," << +c.cr;
        EXPECT_EQ(mean[0] | mean[1] | mean[2], 0u);
      } else {
        ASSERT_EQ(rc, SFB_OK) << +c.cb << "," << +c.cr;
        EXPECT_EQ(mean[0], 100u);
        EXPECT_EQ(mean[1], c.cb);
        EXPECT_EQ(mean[2], c.cr);
      }
      for (int k = 0; k < 9; ++k) EXPECT_EQ(cov[k], 0);
    }
}

TEST(FbSkinColourStats, MeanAndCovarianceOfTwoColoursInEveryLayout) {
  // Left half (100, 110, 150), right half (140, 100, 160), the bottom rows grey and
  // left out by the gate. Variances: (40/2)^2 = 400, 25, 25; covariances -100, 100, -25.
  const YuvFunction colour = [](int x, int y) {
    if (y >= 8) return YuvColour{200, 128, 128};
    return x < 8 ? YuvColour{100, 110, 150} : YuvColour{140, 100, 160};
  };
  const int32_t rect[4] = {0, 0, 16, 12};
  for (uint32_t format : kSkinFormats) {
    auto img = PaintYuv(format, 16, 12, colour);
    uint32_t mean[3];
    int32_t cov[9];
    ASSERT_EQ(FbSkinColourStats(&img->image, rect, mean, cov), SFB_OK) << format;
    EXPECT_EQ(mean[0], 120u);
    EXPECT_EQ(mean[1], 105u);
    EXPECT_EQ(mean[2], 155u);
    const int32_t expect[9] = {400, -100, 100, -100, 25, -25, 100, -25, 25};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(cov[k], expect[k]) << format << " entry " << k;
  }
}

TEST(FbSkinColourStats, BadInput) {
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 8, 8, Uniform(100, 110, 150));
  uint32_t mean[3];
  int32_t cov[9];
  const int32_t outside[4] = {4, 4, 8, 8};
  EXPECT_EQ(FbSkinColourStats(&img->image, outside, mean, cov), SFB_ERR_BAD_ARGUMENT);
  const int32_t empty[4] = {0, 0, 0, 4};
  EXPECT_EQ(FbSkinColourStats(&img->image, empty, mean, cov), SFB_PARTIAL);
  auto grey = PaintYuv(GT_FORMAT_GRAY8, 8, 8, Uniform(100, 110, 150));
  const int32_t all[4] = {0, 0, 8, 8};
  EXPECT_EQ(FbSkinColourStats(&grey->image, all, mean, cov), SFB_ERR_UNSUPPORTED);
  auto nv21 = PaintYuv(GT_FORMAT_NV21, 8, 8, Uniform(100, 110, 150));
  EXPECT_EQ(FbSkinColourStats(&nv21->image, all, mean, cov), SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(FbSkinColourStats(nullptr, all, mean, cov), SFB_ERR_BAD_ARGUMENT);
}

// A map of mw x mh in the beautifier's first scratch record, pre-filled.
struct Map {
  std::vector<uint8_t> px;
  Map(FbBeautifier* fb, int mw, int mh, uint8_t fill) : px((size_t)mw * mh, fill) {
    fb->scratch[0] = GT_IMAGE{GT_FORMAT_GRAY8, mw, mh, {{(uint32_t)mw, px.data()}}};
  }
};

// Axes: column 0 along Y only, column 1 zero, so the distance is 128 |Y - mean Y|.
constexpr int32_t kLumaAxis[9] = {128, 0, 0, 0, 0, 0, 0, 0, 0};
// Column 0 along Cb, column 1 along Cr: the distance ignores luma.
constexpr int32_t kChromaAxes[9] = {0, 0, 0, 128, 0, 0, 0, 128, 0};

TEST(FbSkinLikelihoodMap, UniformImageLeavesTheMap) {
  BeautifierFixture b;
  for (uint32_t format : kSkinFormats) {
    auto img = PaintYuv(format, 8, 8, Uniform(120, 110, 150));
    Map map(b.fb, 8, 8, 7);
    const int32_t mean[3] = {120, 110, 150};
    EXPECT_EQ(FbSkinLikelihoodMap(b.fb, &img->image, mean, kChromaAxes, 0), SFB_PARTIAL);
    for (uint8_t v : map.px) EXPECT_EQ(v, 7);
  }
  b.fb->scratch[0] = GT_IMAGE{};
}

TEST(FbSkinLikelihoodMap, DarkPixelFallOffFollowsTheMeanLuma) {
  // Every pixel at the skin chroma (d = 0) but the last block, which is far (dmax).
  // A dark pixel's weight falls off below yLow: Y 30 against yLow 60 gives L = 512,
  // index 32, weight 2.
  struct Case {
    int32_t meanY;
    uint8_t y;
    uint8_t expect;
  } cases[] = {{80, 59, 0}, {80, 60, 255}, {79, 59, 255}, {79, 39, 0}, {80, 30, 2},
               {120, 79, 0}, {120, 80, 255}, {119, 79, 255}};
  BeautifierFixture b;
  for (const Case& c : cases)
    for (uint32_t format : kSkinFormats) {
      auto img = PaintYuv(format, 8, 8, [&](int x, int y) {
        if (x >= 6 && y >= 6) return YuvColour{c.y, 60, 200};
        return YuvColour{c.y, 110, 150};
      });
      Map map(b.fb, 8, 8, 0);
      const int32_t mean[3] = {c.meanY, 110, 150};
      ASSERT_EQ(FbSkinLikelihoodMap(b.fb, &img->image, mean, kChromaAxes, 0), SFB_OK);
      if (c.expect == 0) {
        // Y below yLow gives a weight below 255; the exact values are checked at 30.
        EXPECT_LT(map.px[0], 255) << c.meanY << " " << +c.y;
      } else {
        EXPECT_EQ(map.px[0], c.expect) << c.meanY << " " << +c.y << " format " << format;
      }
      EXPECT_EQ(map.px[7 * 8 + 7], 0) << "the farthest pixel keeps its value";
    }
  b.fb->scratch[0] = GT_IMAGE{};
}

TEST(FbSkinLikelihoodMap, ChromaRegionsAndSaturationSets) {
  // Distance along luma only: pixels at the mean luma score 4096 (index 255, weight
  // 255), then halved in the outer region and quartered outside both.
  struct Case {
    uint8_t cb, cr;
    int64_t sat12;
    uint8_t expect;
  } cases[] = {
      {110, 150, 0, 255},                  // inner, pale set
      {70, 156, 0, 127},                   // outer only, pale set
      {200, 60, 0, 63},                    // neither
      {70, 166, 1999 * 4096, 63},          // pale set: outside both
      {70, 166, 1999 * 4096 + 2048, 255},  // 1999.5 rounds to 2000: saturated set, inner
  };
  BeautifierFixture b;
  for (const Case& c : cases) {
    auto img = PaintYuv(GT_FORMAT_YUV444_PLANAR, 4, 4, [&](int x, int) {
      return x == 3 ? YuvColour{20, c.cb, c.cr} : YuvColour{120, c.cb, c.cr};
    });
    Map map(b.fb, 4, 4, 0);
    const int32_t mean[3] = {120, 110, 150};
    ASSERT_EQ(FbSkinLikelihoodMap(b.fb, &img->image, mean, kLumaAxis, c.sat12), SFB_OK);
    EXPECT_EQ(map.px[0], c.expect) << +c.cb << "," << +c.cr << " sat12 " << c.sat12;
    EXPECT_EQ(map.px[3], 0);
  }
  b.fb->scratch[0] = GT_IMAGE{};
}

TEST(FbSkinLikelihoodMap, SamplesTheImageAtTheMapSize) {
  // Luma rises by 8 per column and 64 per row (0..248 over 8 x 4 pixels, no pixel
  // dark against yLow 40); a 4 x 2 map reads every second column and row.
  BeautifierFixture b;
  auto img = PaintYuv(GT_FORMAT_YUV444_PLANAR, 8, 4, [](int x, int y) {
    return YuvColour{(uint8_t)(40 + 8 * x + 48 * y), 110, 150};
  });
  Map map(b.fb, 4, 2, 0);
  const int32_t mean[3] = {40, 110, 150};
  ASSERT_EQ(FbSkinLikelihoodMap(b.fb, &img->image, mean, kLumaAxis, 0), SFB_OK);
  // dmax = 128 * (40 + 56 + 144 - 40) = 128 * 200 over the whole image.
  for (int my = 0; my < 2; ++my)
    for (int mx = 0; mx < 4; ++mx) {
      const int32_t d = 128 * (8 * 2 * mx + 48 * 2 * my);
      const int64_t L = 4096 - ((int64_t)d * 4096) / (128 * 200);
      const int64_t idx = ((L * 255 >> 11) + 1) >> 1;
      EXPECT_EQ(map.px[(size_t)my * 4 + mx], FbSkinStepTable[(size_t)idx]) << mx << "," << my;
    }
  b.fb->scratch[0] = GT_IMAGE{};
}

TEST(FbSkinLikelihoodMap, BadInput) {
  BeautifierFixture b;
  auto img = PaintYuv(GT_FORMAT_NV12, 8, 8, Uniform(120, 110, 150));
  const int32_t mean[3] = {120, 110, 150};
  EXPECT_EQ(FbSkinLikelihoodMap(b.fb, &img->image, mean, kChromaAxes, 0), SFB_ERR_BAD_ARGUMENT)
      << "no map set up";
  auto grey = PaintYuv(GT_FORMAT_GRAY8, 8, 8, Uniform(120, 0, 0));
  Map map(b.fb, 4, 4, 0);
  EXPECT_EQ(FbSkinLikelihoodMap(b.fb, &grey->image, mean, kChromaAxes, 0), SFB_ERR_UNSUPPORTED);
  b.fb->scratch[0] = GT_IMAGE{};
}

TEST(FbSkinStepTable, RisesToFullWeight) {
  EXPECT_EQ(FbSkinStepTable[0], 1);
  EXPECT_EQ(FbSkinStepTable[245], 254);
  EXPECT_EQ(FbSkinStepTable[246], 255);
  for (int i = 1; i < 256; ++i) EXPECT_GE(FbSkinStepTable[i], FbSkinStepTable[i - 1]) << i;
}

TEST(FbScaleRegion, EveryLayoutSamplesTheSameColours) {
  // Colours constant over 2 x 2 blocks; the even rectangle (2, 2, 8, 4) halved into 4 x 2
  // reads the block colours of pixels (2 + 2i, 2 + 2j) in every layout.
  const YuvFunction colour = [](int x, int y) {
    return YuvColour{(uint8_t)(10 * (x / 2) + 100 * (y / 2)), (uint8_t)(50 + x / 2),
                     (uint8_t)(150 + y / 2)};
  };
  const int32_t rect[4] = {2, 2, 8, 4};
  for (uint32_t format : kSkinFormats) {
    auto src = PaintYuv(format, 12, 8, colour);
    auto dst = PaintYuv(format, 4, 2, Uniform(0, 0, 0));
    const FbImageView view{src->image, 0, 0};
    ASSERT_EQ(FbScaleRegion(&view, rect, &dst->image), SFB_OK) << format;
    FbPixelReader rd;
    ASSERT_TRUE(rd.Init(&dst->image));
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 4; ++i) {
        const YuvColour want = colour(2 + 2 * i, 2 + 2 * j);
        EXPECT_EQ(rd.Y(i, j), want[0]) << format << " " << i << "," << j;
        // Chroma is shared by pixel pairs (and row pairs in 4:2:0): compare where the
        // destination keeps a sample of its own.
        EXPECT_EQ(rd.Cb(i & ~1, j & ~1), colour(2 + 2 * (i & ~1), 2 + 2 * (j & ~1))[1]) << format;
      }
  }
}

TEST(FbScaleRegion, ViewOriginAndRefusals) {
  auto src = PaintYuv(GT_FORMAT_YUV444_PLANAR, 8, 8,
                      [](int x, int y) { return YuvColour{(uint8_t)(8 * y + x), 1, 2}; });
  auto dst = PaintYuv(GT_FORMAT_YUV444_PLANAR, 2, 2, Uniform(0, 0, 0));
  // The view's first pixel lies at (100, 50) of the outer image.
  const FbImageView view{src->image, 100, 50};
  const int32_t rect[4] = {102, 51, 4, 4};
  ASSERT_EQ(FbScaleRegion(&view, rect, &dst->image), SFB_OK);
  EXPECT_EQ(dst->planes[0][0], 8 * 1 + 2);
  EXPECT_EQ(dst->planes[0][1], 8 * 1 + 4);
  EXPECT_EQ(dst->planes[0][2], 8 * 3 + 2);
  const int32_t outside[4] = {98, 51, 4, 4};
  EXPECT_EQ(FbScaleRegion(&view, outside, &dst->image), SFB_ERR_BAD_ARGUMENT);
  const int32_t tooFar[4] = {104, 54, 8, 4};
  EXPECT_EQ(FbScaleRegion(&view, tooFar, &dst->image), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE rgb = src->image;
  rgb.format = GT_FORMAT_RGB24;
  const FbImageView rgbView{rgb, 100, 50};
  EXPECT_EQ(FbScaleRegion(&rgbView, rect, &dst->image), SFB_ERR_UNSUPPORTED);
}

}  // namespace
