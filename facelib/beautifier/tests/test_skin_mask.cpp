// The skin map of one face: its skin rectangle, the colour model learnt there, the
// default model without a face, and the results that leave the map alone.
#include "facelib/beautifier/FbSkinMask.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbSkinColour.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using orcada::testsupport::PlaneImage;

// A beautifier whose analysis image and skin map are test images (never owned by it).
struct MaskFixture : BeautifierFixture {
  std::unique_ptr<PlaneImage> analysis;
  std::unique_ptr<PlaneImage> map;
  MaskFixture(std::unique_ptr<PlaneImage> image, int32_t ww, int32_t wh, int mw, int mh,
              uint8_t fill = 0) {
    analysis = std::move(image);
    fb->analysis = analysis->image;
    fb->analysisOwned = 0;
    fb->workingWidth = ww;
    fb->workingHeight = wh;
    map = std::make_unique<PlaneImage>(GT_FORMAT_GRAY8, mw, mh, [=](int, size_t) { return fill; });
    fb->scratch[0] = map->image;
  }
  ~MaskFixture() {
    fb->analysis = GT_IMAGE{};
    fb->scratch[0] = GT_IMAGE{};
  }
  uint8_t At(int x, int y) const { return map->planes[0][(size_t)y * map->image.width + x]; }
  std::vector<uint8_t> Map() const { return map->planes[0]; }
};

FbWorkFace FaceAt(FbBox box) {
  FbWorkFace w{};
  w.box = box;
  w.face.box = box;
  w.inUse = 1;
  w.isFace = 1;
  return w;
}

// A 64 x 48 analysis image (working size 128 x 96): skin in x 12..51, y 4..43 on a
// blue background, one 8 x 8 patch of the skin's chroma at a much brighter luma and
// one of a shifted chroma at the skin's luma. Colours are constant over 2 x 2 blocks,
// so every layout reads the same picture.
YuvColour SkinScene(int x, int y) {
  const int bx = x / 2, by = y / 2;
  if (x >= 56 && y >= 36) return {200, 110, 150};     // skin chroma, bright
  if (x >= 56 && y < 12) return {140, 130, 175};      // skin luma, other chroma
  if (x < 12 || x >= 52 || y < 4 || y >= 44) return {90, 180, 110};  // blue
  const int t = (bx * 7 + by * 3) % 8;
  return {(uint8_t)(115 + 10 * (t % 5)), (uint8_t)(108 + (t & 3)), (uint8_t)(149 + (t >> 1 & 3))};
}
constexpr FbBox kSkinFace{32, 16, 64, 64};  // analysis rectangle {20, 10, 22, 26}

TEST(FbSkinRectForFace, ScalesTrimsClipsAndEvens) {
  struct Case {
    const char* what;
    FbBox face;
    int32_t wa, ha, ww, wh;
    int32_t rect[4];
  } cases[] = {
      // 320 x 240 analysis of a 1024 x 768 working image: X 125, Y 63 (62.5 up),
      // Wf 63, Hf 75; 135 -> 134, 70, 43 -> 42, 61 -> 60.
      {"worked example", {400, 200, 200, 240}, 320, 240, 1024, 768, {134, 70, 42, 60}},
      // Scaled width 5: a sixth of it is 0, so the full width stays (then evened).
      {"narrow box keeps its width", {40, 40, 16, 40}, 320, 240, 1024, 768, {12, 14, 4, 10}},
      {"clipped at the right and bottom", {900, 600, 300, 300}, 320, 240, 1024, 768,
       {296, 196, 24, 42}},
      {"clipped at the left and top", {-60, -30, 200, 240}, 320, 240, 1024, 768,
       {0, 0, 42, 60}},
      {"no working size", {400, 200, 200, 240}, 320, 240, 0, 768, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    int32_t r[4];
    FbSkinRectForFace(c.face, c.wa, c.ha, c.ww, c.wh, r);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r[k], c.rect[k]) << c.what << " [" << k << "]";
  }
  // Off the image entirely: nothing is left.
  int32_t r[4];
  FbSkinRectForFace({2000, 100, 100, 100}, 320, 240, 1024, 768, r);
  EXPECT_LE(r[2], 0);
}

// The mean the statistics should find over a rectangle of the scene (every pixel of
// the rectangle passes the chroma gate).
void SceneMean(const int32_t rect[4], uint64_t mean[3]) {
  uint64_t s[3] = {0, 0, 0}, n = 0;
  for (int y = rect[1]; y < rect[1] + rect[3]; ++y)
    for (int x = rect[0]; x < rect[0] + rect[2]; ++x, ++n)
      for (int c = 0; c < 3; ++c) s[c] += SkinScene(x, y)[c];
  for (int c = 0; c < 3; ++c) mean[c] = s[c] / n;
}

TEST(FbSkinMaskForFace, LearnsTheFaceSkinAndIgnoresItsBrightness) {
  MaskFixture f(PaintYuv(GT_FORMAT_YUV444_PLANAR, 64, 48, SkinScene), 128, 96, 32, 24);
  FbWorkFace face = FaceAt(kSkinFace);
  uint64_t y12 = 1, s12 = 1;
  ASSERT_EQ(FbSkinMaskForFace(f.fb, &face, &y12, &s12), SFB_OK);

  int32_t rect[4];
  FbSkinRectForFace(kSkinFace, 64, 48, 128, 96, rect);
  uint64_t mean[3];
  SceneMean(rect, mean);
  EXPECT_EQ(y12, mean[0] << 12);
  const int64_t cb = (int64_t)mean[1] - 128, cr = (int64_t)mean[2] - 128;
  EXPECT_EQ(s12, (uint64_t)(cb * cb + cr * cr) << 12);

  // The map is at half the analysis size: map pixel (x, y) samples (2x, 2y).
  int skinLow = 255, blueHigh = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      const YuvColour c = SkinScene(2 * x, 2 * y);
      if (c[1] == 180) blueHigh = std::max<int>(blueHigh, f.At(x, y));
      else if (c[0] < 200 && c[1] < 115 && x < 26) skinLow = std::min<int>(skinLow, f.At(x, y));
    }
  EXPECT_GE(skinLow, 150);
  EXPECT_LE(blueHigh, 10);
  // Brightness lies along the major axis and does not count: the bright patch of skin
  // chroma scores like the skin, the patch of another chroma at skin luma does not.
  const int bright = f.At(29, 21), otherChroma = f.At(29, 2);
  EXPECT_GE(bright, skinLow - 10);
  EXPECT_LT(otherChroma, skinLow / 2);
}

TEST(FbSkinMaskForFace, EveryLayoutGivesTheSameMapAndModel) {
  std::vector<uint8_t> first;
  uint64_t firstY = 0, firstS = 0;
  for (uint32_t format : kSkinFormats) {
    MaskFixture f(PaintYuv(format, 64, 48, SkinScene), 128, 96, 32, 24);
    FbWorkFace face = FaceAt(kSkinFace);
    uint64_t y12 = 0, s12 = 0;
    ASSERT_EQ(FbSkinMaskForFace(f.fb, &face, &y12, &s12), SFB_OK) << format;
    if (first.empty()) {
      first = f.Map();
      firstY = y12, firstS = s12;
      continue;
    }
    EXPECT_EQ(f.Map(), first) << format;
    EXPECT_EQ(y12, firstY) << format;
    EXPECT_EQ(s12, firstS) << format;
  }
}

TEST(FbSkinMaskForFace, NeutralMeanChromaGivesZeroSaturation) {
  // Two skin-gated chromas whose mean is (128, 128): the model's saturation is 0.
  const YuvFunction scene = [](int x, int y) {
    if (x < 8 || y < 8) return YuvColour{60, 200, 100};
    return ((x / 2 + y / 2) & 1) ? YuvColour{120, 100, 110} : YuvColour{140, 156, 146};
  };
  MaskFixture f(PaintYuv(GT_FORMAT_YUV420_PLANAR, 48, 48, scene), 48, 48, 48, 48);
  FbWorkFace face = FaceAt({8, 8, 40, 40});
  uint64_t y12 = 1, s12 = 1;
  ASSERT_EQ(FbSkinMaskForFace(f.fb, &face, &y12, &s12), SFB_OK);
  EXPECT_EQ(s12, 0u);
  EXPECT_EQ(y12, 130u << 12);
}

TEST(FbSkinMaskForFace, WithoutAFaceUsesTheDefaultModel) {
  const YuvFunction scene = [](int x, int y) {
    if (x < 16) return YuvColour{130, 114, 147};  // the default skin colour
    return YuvColour{(uint8_t)(60 + 4 * y), (uint8_t)(100 + x), 120};
  };
  MaskFixture f(PaintYuv(GT_FORMAT_NV12, 40, 32, scene), 0, 0, 40, 32);
  uint64_t y12 = 0, s12 = 0;
  ASSERT_EQ(FbSkinMaskForFace(f.fb, nullptr, &y12, &s12), SFB_OK);
  EXPECT_EQ(y12, 130u << 12);
  EXPECT_EQ(s12, 557u << 12);
  // Distance 0 from the model, inside its inner chroma region: full weight.
  for (int y = 0; y < 32; ++y) EXPECT_EQ(f.At(3, y), 255) << y;

  // The same map as the likelihood map of the default model itself.
  MaskFixture g(PaintYuv(GT_FORMAT_NV12, 40, 32, scene), 0, 0, 40, 32);
  const FbDefaultSkinModel& d = kFbDefaultSkinModel;
  ASSERT_EQ(FbSkinLikelihoodMap(g.fb, &g.fb->analysis, d.mean.data(), d.axes.data(),
                                (int64_t)d.sat12),
            SFB_OK);
  EXPECT_EQ(f.Map(), g.Map());
  // Its two minor axes are the columns (-96, 64, 3) and (0, 6, 127); the major axis is
  // pure luma.
  const auto& a = d.axes;
  EXPECT_EQ((std::array<int32_t, 3>{a[0], a[3], a[6]}), (std::array<int32_t, 3>{-96, 64, 3}));
  EXPECT_EQ((std::array<int32_t, 3>{a[1], a[4], a[7]}), (std::array<int32_t, 3>{0, 6, 127}));
  EXPECT_EQ((std::array<int32_t, 3>{a[2], a[5], a[8]}), (std::array<int32_t, 3>{127, 0, 0}));
}

TEST(FbSkinMaskForFace, FailuresLeaveTheMapAndOutputsAlone) {
  const YuvFunction grey = [](int x, int) {
    return x < 32 ? YuvColour{120, 128, 128} : YuvColour{90, 110, 150};
  };
  const YuvFunction uniform = [](int, int) { return YuvColour{130, 114, 147}; };
  struct Case {
    const char* what;
    uint32_t format;
    YuvFunction scene;
    bool withFace;
    FbBox box;
    int32_t result;
  } cases[] = {
      {"grey face", GT_FORMAT_YUV420_PLANAR, grey, true, {0, 0, 64, 48}, SFB_PARTIAL},
      {"face off the image", GT_FORMAT_YUV420_PLANAR, SkinScene, true, {200, 10, 40, 40},
       SFB_PARTIAL},
      {"face too small for a rectangle", GT_FORMAT_YUV420_PLANAR, SkinScene, true,
       {40, 40, 1, 1}, SFB_PARTIAL},
      {"uniform image, face", GT_FORMAT_YUYV, uniform, true, kSkinFace, SFB_PARTIAL},
      {"uniform image, no face", GT_FORMAT_UYVY, uniform, false, {}, SFB_PARTIAL},
      {"grey analysis image, face", GT_FORMAT_GRAY8, SkinScene, true, kSkinFace,
       SFB_ERR_UNSUPPORTED},
      {"grey analysis image, no face", GT_FORMAT_GRAY8, SkinScene, false, {},
       SFB_ERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    MaskFixture f(PaintYuv(c.format, 64, 48, c.scene), 128, 96, 32, 24, 7);
    FbWorkFace face = FaceAt(c.box);
    uint64_t y12 = 11, s12 = 13;
    EXPECT_EQ(FbSkinMaskForFace(f.fb, c.withFace ? &face : nullptr, &y12, &s12), c.result)
        << c.what;
    EXPECT_EQ(f.Map(), std::vector<uint8_t>(32 * 24, 7)) << c.what;
    EXPECT_EQ(y12, 11u) << c.what;
    EXPECT_EQ(s12, 13u) << c.what;
  }
}

TEST(FbSkinMaskForFace, RefusesMissingRecords) {
  FbWorkFace face = FaceAt(kSkinFace);
  uint64_t y12 = 0, s12 = 0;
  EXPECT_EQ(FbSkinMaskForFace(nullptr, &face, &y12, &s12), SFB_ERR_BAD_ARGUMENT);
  {
    BeautifierFixture b;  // no analysis image
    b.fb->workingWidth = 128, b.fb->workingHeight = 96;
    EXPECT_EQ(FbSkinMaskForFace(b.fb, &face, &y12, &s12), SFB_ERR_BAD_ARGUMENT);
  }
  {
    MaskFixture f(PaintYuv(GT_FORMAT_YUV420_PLANAR, 64, 48, SkinScene), 128, 96, 32, 24);
    f.fb->scratch[0] = GT_IMAGE{};  // no skin map
    EXPECT_EQ(FbSkinMaskForFace(f.fb, &face, &y12, &s12), SFB_ERR_BAD_ARGUMENT);
  }
  {
    MaskFixture f(PaintYuv(GT_FORMAT_YUV420_PLANAR, 64, 48, SkinScene), 0, 96, 32, 24, 7);
    EXPECT_EQ(FbSkinMaskForFace(f.fb, &face, &y12, &s12), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(f.Map(), std::vector<uint8_t>(32 * 24, 7));
  }
  {
    // Outputs are optional.
    MaskFixture f(PaintYuv(GT_FORMAT_YUV420_PLANAR, 64, 48, SkinScene), 128, 96, 32, 24);
    EXPECT_EQ(FbSkinMaskForFace(f.fb, &face, nullptr, nullptr), SFB_OK);
  }
}

}  // namespace
