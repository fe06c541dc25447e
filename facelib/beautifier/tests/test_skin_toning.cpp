// Skin toning: the designed curves, the sizes, modes and windows of a call, the face
// rectangles of mode 1, the curves of each type, and the section on synthetic scenes
// (around the face only, all skin, without faces, refused sizes and layouts, every
// allocation refused, faces at the borders).
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbSkinToning.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using orcada::testsupport::PlaneImage;

const uint8_t* CurveNumber(int n) {
  const FbSkinToningTables& t = FbSkinToningCurves;
  const uint8_t* c[] = {t.c1, t.c2, t.c3, t.c4, t.c5, t.c6, t.c7, t.c8, t.c9, t.c10, t.c11, t.c12};
  return c[n - 1];
}

TEST(FbSkinToningCurves, GivenValuesAndShape) {
  const FbSkinToningTables& t = FbSkinToningCurves;
  const uint8_t w1[26] = {6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 9, 8, 8, 8, 8, 7, 7, 7, 6, 6};
  const uint8_t w2[26] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(t.w1[i], i < 26 ? w1[i] : 0) << i;
    EXPECT_EQ(t.w2[i], i < 26 ? w2[i] : 0) << i;
  }
  struct Design {
    int n;
    int samples[15];  // at 16, 32, ..., 240
    int rise, riseAt, fall, fallAt;
  } designs[] = {
      {1, {25, 58, 85, 111, 133, 152, 168, 181, 194, 206, 216, 226, 235, 243, 249}, 56, 93, 0, 0},
      {2, {20, 40, 59, 77, 94, 108, 120, 128, 136, 148, 162, 179, 197, 216, 236}, 14, 69, -14, 174},
      {3, {19, 39, 58, 75, 92, 107, 119, 128, 137, 149, 164, 181, 198, 217, 237}, 12, 65, -12, 169},
      {4, {15, 30, 46, 61, 77, 92, 108, 123, 139, 155, 171, 187, 204, 221, 238}, 0, 0, -5, 128},
      {5, {15, 30, 43, 56, 70, 85, 103, 128, 153, 171, 186, 200, 213, 226, 241}, 11, 152, -11, 85},
      {6, {15, 30, 42, 54, 68, 83, 100, 128, 156, 173, 188, 202, 214, 226, 241}, 13, 148, -13, 83},
      {7, {21, 39, 57, 73, 90, 106, 122, 137, 152, 168, 183, 198, 212, 227, 241}, 10, 65, 0, 0},
      {8, {8, 16, 25, 34, 43, 53, 64, 76, 88, 102, 118, 137, 160, 188, 221}, 0, 0, -58, 157},
      {9, {14, 29, 45, 60, 76, 92, 109, 128, 147, 164, 180, 196, 211, 227, 242}, 4, 160, -4, 56},
      {10, {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240}, 0, 0, 0, 0},
      {11, {26, 50, 74, 97, 119, 138, 152, 156, 184, 202, 215, 225, 234, 242, 250}, 42, 94, 0, 0},
      {12, {6, 14, 22, 31, 41, 54, 72, 111, 104, 118, 137, 159, 182, 206, 230}, 0, 0, -42, 94},
  };
  for (const Design& d : designs) {
    const uint8_t* c = CurveNumber(d.n);
    EXPECT_EQ(c[0], 0) << d.n;
    EXPECT_EQ(c[255], d.n == 12 ? 254 : 255) << d.n;
    for (int k = 0; k < 15; ++k) EXPECT_EQ(c[16 * (k + 1)], d.samples[k]) << d.n << " at " << 16 * (k + 1);
    int rise = 0, fall = 0;
    for (int i = 0; i < 256; ++i) {
      rise = std::max(rise, c[i] - i);
      fall = std::min(fall, c[i] - i);
      if (d.n != 12 && i > 0) { EXPECT_GE(c[i], c[i - 1]) << d.n << " falls at " << i; }
    }
    EXPECT_EQ(rise, d.rise) << d.n;
    EXPECT_EQ(fall, d.fall) << d.n;
    if (d.rise) { EXPECT_EQ(c[d.riseAt] - d.riseAt, d.rise) << d.n; }
    if (d.fall) { EXPECT_EQ(c[d.fallAt] - d.fallAt, d.fall) << d.n; }
  }
  // The given runs.
  const int c1Start[16] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 14, 16, 17, 18, 22, 24};
  const int c1End[8] = {252, 253, 253, 254, 254, 254, 255, 255};
  const int c2Mid[16] = {125, 125, 126, 126, 127, 127, 128, 128, 128, 128, 128, 129, 129, 130, 130, 131};
  const int c12Mid[16] = {86, 88, 90, 93, 96, 99, 104, 110, 111, 112, 108, 105, 104, 103, 102, 102};
  const int c12End[8] = {243, 244, 246, 248, 249, 251, 252, 254};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(t.c1[k], c1Start[k]) << k;
    EXPECT_EQ(t.c2[120 + k], c2Mid[k]) << k;
    EXPECT_EQ(t.c12[120 + k], c12Mid[k]) << k;
  }
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(t.c1[248 + k], c1End[k]) << k;
    EXPECT_EQ(t.c12[248 + k], c12End[k]) << k;
  }
}

TEST(FbSkinToningPlanFor, ModesSizesAndWindows) {
  struct Case {
    const char* what;
    int32_t Ww, Hw, W, H;
    uint32_t F0, stored, type;
    FbSkinToningPlan want;
  } cases[] = {
      // Working 1024 x 768 over 4000 x 3000, face 300 x 360: 10240 / 360 = 28 keeps the
      // mode; map 500 x 375, F 175, blurs 14 and 10, mask 43 three times, margin 65.
      {"worked example, mode kept", 1024, 768, 4000, 3000, 360, 1, 1,
       {1, 500, 375, 360, 175, {14, 10}, 43, 3, 0, 65, 21}},
      // A 420-pixel face: 10240 / 420 = 24, mode 2; F 205, protection and blend 25.
      {"worked example, large face", 1024, 768, 4000, 3000, 420, 1, 1,
       {2, 500, 375, 420, 205, {17, 12}, 25, 2, 25, 0, 0}},
      {"colour type with a small face", 1024, 768, 4000, 3000, 360, 2, 5,
       {1, 500, 375, 360, 175, {14, 10}, 43, 3, 0, 65, 21}},
      {"colour type with a large face", 1024, 768, 4000, 3000, 420, 1, 5,
       {2, 500, 375, 420, 205, {17, 12}, 25, 2, 25, 0, 0}},
      // No face: F0 = 1024 / 5 = 204; the stored mode stays even for the colour type.
      {"no face", 1024, 768, 4000, 3000, 0, 2, 5,
       {2, 500, 375, 204, 99, {8, 6}, 12, 2, 13, 0, 0}},
      // The smallest image: a 1 x 1 map; small windows fall back to 3.
      {"8 x 8 image", 8, 8, 8, 8, 8, 1, 1, {2, 1, 1, 8, 1, {3, 0}, 3, 2, 3, 0, 0}},
      {"largest side", 1024, 8, 32767, 256, 300, 1, 1,
       {1, 4095, 32, 300, 1199, {99, 74}, 299, 3, 0, 449, 149}},
  };
  for (const Case& c : cases) {
    FbSkinToningPlan p{};
    ASSERT_EQ(FbSkinToningPlanFor(c.Ww, c.Hw, c.W, c.H, c.F0, c.stored, c.type, &p), SFB_OK) << c.what;
    EXPECT_EQ(p.mode, c.want.mode) << c.what;
    EXPECT_EQ(p.mw, c.want.mw) << c.what;
    EXPECT_EQ(p.mh, c.want.mh) << c.what;
    EXPECT_EQ(p.F0, c.want.F0) << c.what;
    EXPECT_EQ(p.F, c.want.F) << c.what;
    EXPECT_EQ(p.smoothWindow[0], c.want.smoothWindow[0]) << c.what;
    EXPECT_EQ(p.smoothWindow[1], c.want.smoothWindow[1]) << c.what;
    EXPECT_EQ(p.maskWindow, c.want.maskWindow) << c.what;
    EXPECT_EQ(p.maskPasses, c.want.maskPasses) << c.what;
    EXPECT_EQ(p.blendWindow, c.want.blendWindow) << c.what;
    EXPECT_EQ(p.margin, c.want.margin) << c.what;
    EXPECT_EQ(p.noFaceWindow, c.want.noFaceWindow) << c.what;
  }
  // Sizes the map cannot hold: a side below 8 gives no map, and the map's sizes are
  // kept in 16 bits, so sides of 32768 or more are refused.
  FbSkinToningPlan p{};
  p.mode = 77;
  EXPECT_EQ(FbSkinToningPlanFor(1024, 768, 7, 600, 100, 1, 1, &p), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSkinToningPlanFor(1024, 768, 32768, 600, 100, 1, 1, &p), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSkinToningPlanFor(1024, 768, 600, 40000, 100, 1, 1, &p), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSkinToningPlanFor(0, 768, 600, 600, 100, 1, 1, &p), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(p.mode, 77u);
}

TEST(FbSkinToningFaceRect, GrowthTurnProfileAndEvens) {
  struct Case {
    const char* what;
    FbBox box;
    int32_t roll, profile;
    uint32_t xs, ys;
    int32_t rect[4];
  } cases[] = {
      // A quarter of the height (5) above and below; under 12 wide: 3 more all round.
      {"11 wide gets 3 more", {50, 60, 11, 20}, 0, 0, 0, 0, {47, 52, 17, 36}},
      {"12 wide does not", {50, 60, 12, 20}, 0, 0, 0, 0, {50, 55, 12, 30}},
      {"4:2:0 evens origin and size", {50, 60, 11, 20}, 0, 0, 1, 1, {46, 52, 16, 36}},
      {"4:2:2 evens across only", {51, 61, 12, 21}, 0, 0, 1, 0, {50, 56, 12, 31}},
      // Turned a quarter: the growth goes to the sides, a quarter of the width (10).
      {"quarter turn", {50, 60, 40, 20}, 90, 0, 0, 0, {40, 60, 60, 20}},
      {"negative quarter turn", {50, 60, 40, 20}, -90, 0, 0, 0, {40, 60, 60, 20}},
      // A profile shifts the box an eighth of its width toward the side it faces.
      {"profile right", {50, 60, 40, 20}, 0, 90, 0, 0, {55, 55, 40, 30}},
      {"profile left", {50, 60, 40, 20}, 0, -45, 0, 0, {45, 55, 40, 30}},
      {"clipped at the far edges", {190, 190, 20, 20}, 0, 0, 0, 0, {190, 185, 10, 15}},
      // The origin is held at 0; the size is not shortened for it.
      {"held at the near edges", {0, 2, 20, 20}, 0, 0, 0, 0, {0, 0, 20, 30}},
  };
  for (const Case& c : cases) {
    int32_t r[4];
    FbSkinToningFaceRect(c.box, c.roll, c.profile, 1024, 1024, 200, 200, c.xs, c.ys, r);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r[k], c.rect[k]) << c.what << " " << k;
  }
}

struct Built {
  uint8_t y[256], cb[256], cr[256];
  int32_t rc;
  Built(uint32_t type, uint32_t s, uint32_t meanY, uint32_t sat, uint8_t cbT = 128, uint8_t crT = 128) {
    rc = FbSkinToningBuildCurves(type, s, (uint64_t)meanY << 12, (uint64_t)sat << 12, cbT, crT, y, cb, cr);
  }
  bool operator==(const Built& o) const {
    return !std::memcmp(y, o.y, 256) && !std::memcmp(cb, o.cb, 256) && !std::memcmp(cr, o.cr, 256);
  }
};

bool IsIdentity(const uint8_t* c) {
  for (int i = 0; i < 256; ++i)
    if (c[i] != i) return false;
  return true;
}
int LargestChange(const uint8_t* c) {
  int m = 0;
  for (int i = 0; i < 256; ++i) m = std::max(m, std::abs(c[i] - i));
  return m;
}

TEST(FbSkinToningBuildCurves, TypesAndTheirLimits) {
  // Lightening saturates its weight at 225 (16 x 255).
  EXPECT_TRUE(Built(1, 225, 130, 500) == Built(1, 255, 130, 500));
  EXPECT_FALSE(Built(1, 200, 130, 500) == Built(1, 225, 130, 500));
  // Its luma lift follows W1 by mean luma: 10 at 110..159, 6 below 80.
  EXPECT_GT(LargestChange(Built(1, 255, 120, 500).y), LargestChange(Built(1, 255, 60, 500).y));
  // Full weight on C1 at W1 = 10: the luma curve is C1 within a level.
  const Built full(1, 255, 120, 500);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(full.y[i], FbSkinToningCurves.c1[i], 1) << i;

  // The second type reaches past C2 and C3 from strength 214 on and stays in range.
  const Built strong(2, 255, 130, 500);
  EXPECT_GT(LargestChange(strong.cb), 14);
  EXPECT_LE(LargestChange(strong.cb), 17);
  EXPECT_EQ(strong.cb[0], 0);
  EXPECT_EQ(strong.cb[255], 255);
  EXPECT_LE(LargestChange(Built(2, 213, 130, 500).cb), 14);

  // Darkening: saturation 600 keeps C6 for Cr, 601 takes C9 and leaves Cb alone.
  const Built at600(4, 255, 130, 600), at601(4, 255, 130, 601);
  EXPECT_FALSE(IsIdentity(at600.cb));
  EXPECT_TRUE(IsIdentity(at601.cb));
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(at601.cr[i], FbSkinToningCurves.c9[i], 1) << i;
  // At 600 the Cr weight is e = 200 (a fifth): a fifth of C6's -13 at 83.
  EXPECT_EQ(at600.cr[83] - 83, -3);
  // k = 399 spreads Cb with C6 (-13 at 83), k = 400 with C9 (-4 there).
  EXPECT_LE(Built(4, 255, 130, 399).cb[83] - 83, -7);
  EXPECT_GE(Built(4, 255, 130, 400).cb[83] - 83, -3);
  // Below 200 the saturation counts as 200.
  EXPECT_TRUE(Built(4, 255, 130, 10) == Built(4, 255, 130, 200));

  // The colour type: luma untouched; a neutral colour leaves chroma alone at any
  // strength.
  for (uint32_t s : {1u, 128u, 255u}) {
    const Built neutral(5, s, 130, 500, 128, 128);
    EXPECT_TRUE(IsIdentity(neutral.y) && IsIdentity(neutral.cb) && IsIdentity(neutral.cr)) << s;
  }
  // A saturated colour pulls toward its Cb, Cr but never outside the C12..C11 band.
  const Built colour(5, 255, 130, 500, 90, 170);
  EXPECT_TRUE(IsIdentity(colour.y));
  for (int i = 0; i < 256; ++i) {
    EXPECT_GE(colour.cb[i], FbSkinToningCurves.c12[i]) << i;
    EXPECT_LE(colour.cb[i], FbSkinToningCurves.c11[i]) << i;
    if (i > 90) { EXPECT_LE(colour.cb[i], i) << i; }
    if (i < 170) { EXPECT_GE(colour.cr[i], i) << i; }
  }
  EXPECT_LT(colour.cb[128], 128);
  EXPECT_GT(colour.cr[128], 128);

  uint8_t y[256], cb[256], cr[256];
  std::memset(y, 7, sizeof y);
  for (uint32_t bad : {0u, 6u})
    EXPECT_EQ(FbSkinToningBuildCurves(bad, 100, 130 << 12, 500 << 12, 128, 128, y, cb, cr),
              SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(y[0], 7);
}

// ---- the section ----

constexpr YuvColour kSkin{140, 112, 150};
constexpr YuvColour kBlue{90, 180, 110};

// 256 x 192: a skin face at x 64..127, y 48..127 with a little texture, a skin patch
// (a hand) far to the right at x 200..239, y 136..175, blue elsewhere.
YuvColour Scene(int x, int y) {
  const bool face = x >= 64 && x < 128 && y >= 48 && y < 128;
  const bool hand = x >= 200 && x < 240 && y >= 136 && y < 176;
  if (!face && !hand) return kBlue;
  const int t = ((x / 2) * 5 + (y / 2) * 3) % 7;
  return {(uint8_t)(kSkin[0] - 6 + 2 * t), (uint8_t)(kSkin[1] + (t & 1)), (uint8_t)(kSkin[2] - (t & 1))};
}

double MeanLuma(const GT_IMAGE& im, int x0, int y0, int x1, int y1) {
  const FbSampleAt& s = FbFormatInfoOf(im.format)->luma;
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      sum += im.plane[s.plane].data[(size_t)y * im.plane[s.plane].stride + (size_t)x * s.step + s.offset];
  return sum / ((x1 - x0) * (y1 - y0));
}

std::vector<std::vector<uint8_t>> Planes(const PlaneImage& p) {
  return {p.planes[0], p.planes[1], p.planes[2]};
}

struct Toning : BeautifierFixture {
  std::vector<FbWorkFace> work;
  explicit Toning(uint32_t flags = 0) : BeautifierFixture(flags) {}
  void Configure(uint8_t strength, uint32_t type, uint32_t mode, uint32_t flags = 0,
                 const uint8_t rgb[3] = nullptr) {
    FbConfig c{};
    c.size = sizeof(FbConfig);
    c.flags = flags;
    c.toning.size = sizeof(FbConfigToning);
    c.toning.strength = strength;
    c.toning.type = type;
    c.toning.mode = mode;
    if (rgb) std::memcpy(c.toning.rgb, rgb, 3);
    ASSERT_EQ(FbSetConfig(fb, &c), SFB_OK);
  }
  void Face(FbBox box, int32_t roll = 0, int32_t profile = 0, uint32_t isFace = 1) {
    FbWorkFace w{};
    w.face.size = sizeof(FbFace);
    w.face.id = (int32_t)work.size() + 1;
    w.face.box = box;
    w.face.roll = roll;
    w.face.profileAngle = profile;
    w.box = box;
    w.inUse = 1;
    w.isFace = isFace;
    work.push_back(w);
  }
  // Binds the image (working and analysis sizes as the apply entry makes them) and
  // runs the section on the work records.
  int32_t Run(GT_IMAGE* image) {
    EXPECT_EQ(FbBindImages(fb, nullptr, nullptr, image, nullptr, nullptr), SFB_OK);
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    const int32_t rc = FbSkinToning(fb);
    fb->work = nullptr;
    fb->workCount = 0;
    EXPECT_EQ(fb->analysis.plane[0].data, nullptr);
    EXPECT_EQ(fb->scratch[0].plane[0].data, nullptr);
    fb->bound = GT_IMAGE{};
    return rc;
  }
};

constexpr FbBox kFace{64, 48, 64, 80};

TEST(FbSkinToning, ModeOneTonesAroundTheFaceOnly) {
  for (uint32_t format : kSkinFormats) {
    const char* name = FbFormatInfoOf(format)->name;
    Toning t;
    t.Configure(200, FB_TONING_LIGHTEN, 1);
    t.Face(kFace);
    auto img = PaintYuv(format, 256, 192, Scene);
    auto before = PaintYuv(format, 256, 192, Scene);
    ASSERT_EQ(t.Run(&img->image), SFB_OK) << name;
    // The face's middle is lighter by several levels.
    const double lift = MeanLuma(img->image, 80, 64, 112, 112) - MeanLuma(before->image, 80, 64, 112, 112);
    EXPECT_GT(lift, 6.0) << name;
    // The region is the faces' box grown by 3 map pixels: x 16..175 of the image. The
    // hand and everything outside the region are as they were.
    EXPECT_EQ(MeanLuma(img->image, 200, 136, 240, 176), MeanLuma(before->image, 200, 136, 240, 176)) << name;
    EXPECT_EQ(MeanLuma(img->image, 176, 0, 256, 192), MeanLuma(before->image, 176, 0, 256, 192)) << name;
    EXPECT_EQ(MeanLuma(img->image, 0, 0, 16, 192), MeanLuma(before->image, 0, 0, 16, 192)) << name;
    // The section leaves the stored mode alone.
    EXPECT_EQ(t.fb->config.toningMode, 1u);
  }
}

TEST(FbSkinToning, ModeTwoTonesAllSkin) {
  Toning t;
  t.Configure(200, FB_TONING_LIGHTEN, 2);
  t.Face(kFace);
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 256, 192, Scene);
  auto before = PaintYuv(GT_FORMAT_YUV420_PLANAR, 256, 192, Scene);
  ASSERT_EQ(t.Run(&img->image), SFB_OK);
  EXPECT_GT(MeanLuma(img->image, 80, 64, 112, 112) - MeanLuma(before->image, 80, 64, 112, 112), 4.0);
  EXPECT_GT(MeanLuma(img->image, 208, 144, 232, 168) - MeanLuma(before->image, 208, 144, 232, 168), 4.0);
  // Blue well away from any skin keeps its luma.
  EXPECT_NEAR(MeanLuma(img->image, 0, 0, 32, 32), MeanLuma(before->image, 0, 0, 32, 32), 0.5);
}

TEST(FbSkinToning, ModeRulesOfOneCallAreNotStored) {
  const uint8_t orange[3] = {230, 150, 90};
  struct Case {
    const char* what;
    uint32_t type, stored;
    FbBox face;
    uint32_t extraRegion;  // a large appended skin region (not a face)
    bool handToned;
  } cases[] = {
      {"colour type, small face: mode 1", FB_TONING_COLOUR, 2, kFace, 0, false},
      {"large face: mode 2 whatever the setting", FB_TONING_LIGHTEN, 1, {40, 20, 120, 120}, 0, true},
      {"large face, colour type: mode 2", FB_TONING_COLOUR, 1, {40, 20, 120, 120}, 0, true},
      {"an appended skin region is no face", FB_TONING_LIGHTEN, 1, kFace, 1, false},
  };
  for (const Case& c : cases) {
    Toning t;
    t.Configure(255, c.type, c.stored, 0, orange);
    t.Face(c.face);
    if (c.extraRegion) t.Face({0, 0, 250, 190}, 0, 0, 0);
    auto img = PaintYuv(GT_FORMAT_YUV444_PLANAR, 256, 192, Scene);
    auto before = PaintYuv(GT_FORMAT_YUV444_PLANAR, 256, 192, Scene);
    ASSERT_EQ(t.Run(&img->image), SFB_OK) << c.what;
    const bool handChanged = Planes(*img) != Planes(*before) &&
                             [&] {
                               for (int k = 0; k < 3; ++k)
                                 for (int y = 136; y < 176; ++y)
                                   for (int x = 200; x < 240; ++x)
                                     if (img->planes[k][(size_t)y * 256 + x] != before->planes[k][(size_t)y * 256 + x])
                                       return true;
                               return false;
                             }();
    EXPECT_EQ(handChanged, c.handToned) << c.what;
    EXPECT_EQ(t.fb->config.toningMode, c.stored) << c.what;
  }
}

TEST(FbSkinToning, WithoutFaces) {
  // The flag set: the default skin model and a fifth of the working image as face size.
  {
    Toning t;
    t.Configure(200, FB_TONING_LIGHTEN, 2, 1);
    auto img = PaintYuv(GT_FORMAT_NV12, 256, 192, Scene);
    auto before = PaintYuv(GT_FORMAT_NV12, 256, 192, Scene);
    FbStatus* status = nullptr;
    EXPECT_EQ(FbApply(t.fb, nullptr, nullptr, &img->image, nullptr, 0, &status, nullptr, nullptr), SFB_OK);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status[FB_EFFECT_SKIN_TONING], SFB_OK);
    FbStatusDestroy(status);
    EXPECT_GT(MeanLuma(img->image, 80, 64, 112, 112) - MeanLuma(before->image, 80, 64, 112, 112), 3.0);
    EXPECT_GT(MeanLuma(img->image, 208, 144, 232, 168) - MeanLuma(before->image, 208, 144, 232, 168), 3.0);
  }
  // Mode 1 without faces tones the whole map too.
  {
    Toning t(1);
    t.Configure(200, FB_TONING_LIGHTEN, 1, 1);
    auto img = PaintYuv(GT_FORMAT_YUYV, 256, 192, Scene);
    auto before = PaintYuv(GT_FORMAT_YUYV, 256, 192, Scene);
    ASSERT_EQ(t.Run(&img->image), SFB_OK);
    EXPECT_GT(MeanLuma(img->image, 208, 144, 232, 168) - MeanLuma(before->image, 208, 144, 232, 168), 3.0);
  }
  // The flag clear: 97 and nothing changes.
  {
    Toning t;
    t.Configure(200, FB_TONING_LIGHTEN, 2, 0);
    auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 256, 192, Scene);
    const auto original = Planes(*img);
    EXPECT_EQ(t.Run(&img->image), SFB_PARTIAL);
    EXPECT_EQ(Planes(*img), original);
  }
}

TEST(FbSkinToning, RefusedSizesAndLayouts) {
  struct Case {
    const char* what;
    uint32_t format;
    int w, h;
    int32_t rc;
  } cases[] = {
      {"7 pixels wide", GT_FORMAT_YUV444_PLANAR, 7, 64, SFB_ERR_BAD_ARGUMENT},
      {"8 x 8: a 1 x 1 map", GT_FORMAT_YUV444_PLANAR, 8, 8, SFB_OK},
      {"32768 wide", GT_FORMAT_YUV420_PLANAR, 32768, 256, SFB_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    Toning t(1);
    t.Configure(200, FB_TONING_LIGHTEN, 2, 1);
    auto img = PaintYuv(c.format, c.w, c.h, Scene);
    const auto original = Planes(*img);
    EXPECT_EQ(t.Run(&img->image), c.rc) << c.what;
    if (c.rc != SFB_OK) { EXPECT_EQ(Planes(*img), original) << c.what; }
  }
  // A layout the section does not take: 97, nothing read or written.
  Toning t(1);
  t.Configure(200, FB_TONING_LIGHTEN, 2, 1);
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 64, 64, Scene);
  ASSERT_EQ(FbBindImages(t.fb, nullptr, nullptr, &img->image, nullptr, nullptr), SFB_OK);
  t.fb->bound.format = GT_FORMAT_YUV444_PACKED;
  EXPECT_EQ(FbSkinToning(t.fb), SFB_PARTIAL);
  t.fb->bound = GT_IMAGE{};
}

TEST(FbSkinToning, EveryAllocationRefusedLosesNothing) {
  for (uint32_t mode : {1u, 2u}) {
    for (long k = 0;; ++k) {
      Toning t;
      t.Configure(200, FB_TONING_LIGHTEN, mode);
      t.Face(kFace);
      auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 256, 192, Scene);
      const auto original = Planes(*img);
      const size_t live = t.h.liveBlocks();
      t.h.failAt = t.h.allocations + k;
      const int32_t rc = t.Run(&img->image);
      EXPECT_EQ(t.h.liveBlocks(), live) << mode << " " << k;
      if (rc == SFB_OK) {
        EXPECT_GT(k, 2);  // the analysis copy, the map and the work mask at least
        break;
      }
      EXPECT_EQ(rc, SFB_ERR_NO_MEMORY) << mode << " " << k;
      EXPECT_EQ(Planes(*img), original) << mode << " " << k;
      ASSERT_LT(k, 100);
    }
  }
}

TEST(FbSkinToning, FacesAtTheBorders) {
  struct Face {
    FbBox box;
    int32_t roll, profile;
  } faces[] = {
      {{0, 0, 60, 70}, -30, -90},
      {{196, 112, 60, 80}, 45, 45},
      {{0, 130, 50, 62}, 175, 90},
      {{230, 0, 26, 40}, -175, -45},
  };
  for (uint32_t format : kSkinFormats)
    for (uint32_t mode : {1u, 2u})
      for (uint32_t type = 1; type <= 5; ++type) {
        Toning t(2);
        const uint8_t rgb[3] = {200, 120, 140};
        t.Configure(255, type, mode, 2, rgb);
        for (const Face& f : faces) t.Face(f.box, f.roll, f.profile);
        auto img = PaintYuv(format, 256, 192, Scene);
        EXPECT_EQ(t.Run(&img->image), SFB_OK) << FbFormatInfoOf(format)->name << " " << mode << " " << type;
      }
}

}  // namespace
