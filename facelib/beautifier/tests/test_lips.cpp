// Lip masks, lipstick, lip liner and lip sharpening on drawn mouths.
#include "facelib/beautifier/FbColourBlend.h"
#include "facelib/beautifier/FbLipMasks.h"
#include "facelib/beautifier/FbLipSharpen.h"
#include "facelib/beautifier/FbLipstick.h"
#include "facelib/beautifier/tests/LipFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelRead.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace liptest;
using Section = int32_t (*)(FbBeautifier*);

const uint8_t kOuterLip[12] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};

constexpr uint8_t kSet = 250;

uint8_t MaskAt(const GT_IMAGE& m, SFB_POINT p, int s = 1) {
  return m.plane[0].data[(size_t)(p.y / s) * m.plane[0].stride + p.x / s];
}

// The upright mouth of most tests: 60 wide, lips 14 above and 16 below the corners,
// an opening of 3 + 3 between them.
Mouth Upright(double inner = 3, int turns = 0) {
  Mouth m{100, 80, 30, 14, 16, inner, inner, turns};
  return m;
}

TEST(FbLipFrameOf, ScaleFromImageAndMouthSize) {
  struct Case {
    int32_t w, h, mouth;  // mouth: the width of points 32..38
    uint32_t scale;
  } cases[] = {
      {3000, 2000, 40, 2},  // 6,000,000 samples exceed 4,194,304 at p = 1
      {640, 480, 40, 1},   {640, 480, 99, 1},    {640, 480, 100, 2},
      {640, 480, 199, 2},  {640, 480, 200, 4},   {640, 480, 600, 4},  // the lip scale stops at 4
      {4096, 4096, 40, 2},  // 2048 x 2048 is exactly the limit
      {5000, 4000, 40, 4}, {9000, 9000, 300, 8},
  };
  for (const Case& c : cases) {
    std::vector<SFB_POINT> lm(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
    Mouth m{c.w / 2.0, c.h / 2.0, c.mouth / 2.0, 5, 5};
    m.Place(lm.data());
    FbLipFrame f;
    FbLipFrameOf(c.w, c.h, lm.data(), kOuterLip, 12, &f);
    EXPECT_EQ(f.scale, c.scale) << c.w << "x" << c.h << " mouth " << c.mouth;
    EXPECT_EQ(f.maskWidth, c.w / (int32_t)c.scale);
    EXPECT_EQ(f.maskHeight, c.h / (int32_t)c.scale);
    EXPECT_TRUE(f.byX);
    EXPECT_TRUE(f.normal);
  }
  // The soft region: box 70..130 x 66..96, w = 60, h = 30 grown by 12 and 6.
  std::vector<SFB_POINT> lm(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
  Upright().Place(lm.data());
  FbLipFrame f;
  FbLipFrameOf(200, 160, lm.data(), kOuterLip, 12, &f);
  EXPECT_EQ(std::vector<int32_t>(f.soft, f.soft + 4), (std::vector<int32_t>{58, 60, 84, 42}));
  // Orientation by quarter turns: x keys upright and upside down (reversed), y keys
  // on the sides (normal when corner 32 is the lower one).
  const bool byX[4] = {true, false, true, false}, normal[4] = {true, false, false, true};
  for (int t = 0; t < 4; ++t) {
    Upright(3, t).Place(lm.data());
    FbLipFrameOf(200, 160, lm.data(), kOuterLip, 12, &f);
    EXPECT_EQ(f.byX, byX[t]) << t;
    EXPECT_EQ(f.normal, normal[t]) << t;
  }
}

TEST(FbBuildLipMask, LipsSetOpeningAndSkinClearInEveryOrientation) {
  // Offsets from the upright centre: inside the upper and lower lip, in the opening,
  // and on the skin around the mouth.
  const std::array<int, 2> lips[] = {{0, -9}, {0, 9}, {-15, -8}, {18, 8}};
  const std::array<int, 2> opening[] = {{0, 0}, {0, -1}, {0, 1}, {-10, 0}};
  const std::array<int, 2> skin[] = {{0, -19}, {0, 22}, {-40, 0}, {40, 0}};
  for (int turns = 0; turns < 4; ++turns)
    for (bool open : {true, false}) {
      LipBeautifier b;
      auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 160, Skin);
      b.Bind(&im->image);
      const Mouth m = Upright(open ? 3 : 0, turns);
      const FbWorkFace& w = b.Face(m);
      GT_IMAGE mask;
      ASSERT_EQ(FbBuildLipMask(b.fb, &w, kOuterLip, 12, &mask), SFB_OK);
      EXPECT_EQ(mask.format, (uint32_t)GT_FORMAT_GRAY8);
      EXPECT_EQ(mask.width, 200);
      EXPECT_EQ(mask.height, 160);
      EXPECT_EQ(mask.plane[0].stride, 200u);
      const std::string what = "turns " + std::to_string(turns) + (open ? " open" : " closed");
      // Set samples come out of the softening at 253 or more (the box filter's
      // fixed-point mean), clear ones stay 0.
      for (auto o : lips)
        EXPECT_GE(MaskAt(mask, m.At(o[0], o[1])), kSet) << what << " lip " << o[1];
      for (auto o : opening) {
        const uint8_t v = MaskAt(mask, m.At(o[0], o[1]));
        if (open)
          EXPECT_EQ(v, 0) << what << " opening " << o[1];
        else
          EXPECT_GE(v, kSet) << what << " opening " << o[1];
      }
      for (auto o : skin) EXPECT_EQ(MaskAt(mask, m.At(o[0], o[1])), 0) << what << " skin " << o[0];
      FbFreeImage(b.fb->heap, &mask);
    }
}

TEST(FbBuildLipMask, RepeatedKeysAndSoftEdges) {
  // Points 33 and 34 on one column: the keys are made distinct, the mask still builds.
  LipBeautifier b;
  auto im = PaintYuv(GT_FORMAT_NV12, 200, 160, Skin);
  b.Bind(&im->image);
  FbWorkFace& w = b.Face(Upright());
  w.face.landmarks[34].x = w.face.landmarks[33].x;
  GT_IMAGE mask;
  ASSERT_EQ(FbBuildLipMask(b.fb, &w, kOuterLip, 12, &mask), SFB_OK);
  EXPECT_GE(MaskAt(mask, {100, 71}), kSet);
  // The edge is softened: some sample between clear and set along the centre column.
  bool soft = false;
  for (int y = 60; y < 100; ++y) soft |= MaskAt(mask, {100, y}) > 0 && MaskAt(mask, {100, y}) < 200;
  EXPECT_TRUE(soft);
  FbFreeImage(b.fb->heap, &mask);
}

TEST(FbBuildLipMask, RefusalsAndFailedAllocations) {
  LipBeautifier b;
  auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 160, Skin);
  b.Bind(&im->image);
  FbWorkFace& w = b.Face(Upright());
  const long before = b.h.allocations;
  EXPECT_EQ(FbBuildLipMask(b.fb, &w, kOuterLip, 12, nullptr), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE mask;
  const GT_IMAGE zero{};
  EXPECT_EQ(FbBuildLipMask(b.fb, &w, nullptr, 12, &mask), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbBuildLipMask(b.fb, &w, kOuterLip, 0, &mask), SFB_ERR_BAD_ARGUMENT);
  const uint8_t pastTheBlock[1] = {250};
  EXPECT_EQ(FbBuildLipMask(b.fb, &w, pastTheBlock, 1, &mask), SFB_ERR_BAD_ARGUMENT);
  FbWorkFace few = w;
  few.face.slotCount = 62;  // no inner-lip slots
  EXPECT_EQ(FbBuildLipMask(b.fb, &few, kOuterLip, 12, &mask), SFB_ERR_BAD_ARGUMENT);
  b.fb->boundWidth = 1;  // a mask of no width at s = 1 would be 1 wide: make it 0
  b.fb->boundWidth = 0;
  EXPECT_EQ(FbBuildLipMask(b.fb, &w, kOuterLip, 12, &mask), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&mask, &zero, sizeof mask), 0);
  EXPECT_EQ(b.h.allocations, before);  // nothing asked of the heap
  b.fb->boundWidth = 200;

  // Each allocation refused in turn: the plane (record cleared), a spline's work
  // array (the record keeps the zero mask), the box filter's.
  for (long k = 0;; ++k) {
    b.h.failAt = b.h.allocations + k;
    const int32_t rc = FbBuildLipMask(b.fb, &w, kOuterLip, 12, &mask);
    b.h.failAt = -1;
    if (k == 0) {
      EXPECT_EQ(std::memcmp(&mask, &zero, sizeof mask), 0);
    }
    if (rc == SFB_OK) {
      ASSERT_GE(k, 5);  // plane, four splines, the filter
      FbFreeImage(b.fb->heap, &mask);
      break;
    }
    EXPECT_EQ(rc, SFB_ERR_NO_MEMORY) << k;
    if (k > 0 && k <= 4) {
      ASSERT_NE(mask.plane[0].data, nullptr);
      for (int i = 0; i < mask.width * mask.height; ++i) ASSERT_EQ(mask.plane[0].data[i], 0);
    }
    FbFreeImage(b.fb->heap, &mask);
    ASSERT_LT(k, 20);
  }
}

TEST(FbLipColourTables, WorkedEntries) {
  struct Case {
    uint8_t strength, Y, C;
    int v;
    uint8_t wantY, wantC;
  } cases[] = {
      {255, 200, 100, 0, 91, 91},      // a = 3730, a_Y = 1865
      {255, 200, 100, 255, 229, 113},  // (200 1865 + 255 2231) >> 12, (100 3730 + 255 366) >> 12
      {128, 200, 100, 100, 122, 100},  // a = 1872, a_Y = 936
      {0, 200, 100, 37, 37, 37},       // no weight: identity
  };
  for (const Case& c : cases) {
    uint8_t t[3][256];
    const uint8_t ycc[3] = {c.Y, c.C, c.C};
    FbLipColourTables(c.strength, ycc, t);
    EXPECT_EQ(t[0][c.v], c.wantY) << (int)c.strength << " " << c.v;
    EXPECT_EQ(t[1][c.v], c.wantC) << (int)c.strength << " " << c.v;
    EXPECT_EQ(t[2][c.v], c.wantC) << (int)c.strength << " " << c.v;
  }
}

TEST(FbLipBlendRect, BoxGrownByAFifthAndHeldInside) {
  struct Case {
    int32_t width, height, x0, x1, y0, y1;
    int32_t want[4];
  } cases[] = {
      {640, 480, 100, 159, 200, 229, {88, 194, 84, 42}},
      {170, 480, 110, 169, 200, 229, {98, 194, 72, 42}},  // cut at the right edge
      {640, 235, 100, 159, 200, 234, {88, 192, 84, 42}},  // h = 35: 7 each side; 235 - 193 = 42
      {640, 480, 3, 62, 1, 30, {0, 0, 84, 42}},           // held at 0 on the top left
  };
  for (const Case& c : cases) {
    std::vector<SFB_POINT> lm(SFB_KEYPOINT_SLOTS, SFB_POINT{(c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2});
    lm[32] = {c.x0, c.y0};
    lm[38] = {c.x1, c.y1};
    int32_t r[4];
    FbLipBlendRect(c.width, c.height, lm.data(), r);
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.want, c.want + 4)) << c.x0;
  }
}

TEST(FbBuildLipLinerMask, BandsInsideTheOuterContour) {
  // Lip height 29 (66 to 95 at the middle): t = 2 lines next to each contour, runs of 2.
  for (int turns : {0, 1}) {
    LipBeautifier b;
    auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 160, Skin);
    b.Bind(&im->image);
    const Mouth m = Upright(3, turns);
    const FbWorkFace& w = b.Face(m);
    GT_IMAGE mask;
    ASSERT_EQ(FbBuildLipLinerMask(b.fb, &w, &mask), SFB_OK);
    // At the outer contour (y = 66 and 96 upright): marked; in the lip's middle,
    // in the opening and on the skin: clear.
    for (int dy : {-14, -13, 14, 15}) EXPECT_GT(MaskAt(mask, m.At(0, dy)), 0) << turns << " " << dy;
    for (int dy : {-20, -6, 0, 7, 20})
      EXPECT_EQ(MaskAt(mask, m.At(0, dy)), 0) << turns << " " << dy;
    FbFreeImage(b.fb->heap, &mask);
  }
  // Outer contours less than 2 apart: no liner at all.
  LipBeautifier b;
  auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 160, Skin);
  b.Bind(&im->image);
  const FbWorkFace& thin = b.Face(Mouth{100, 80, 30, 0.4, 0.4});
  GT_IMAGE mask;
  ASSERT_EQ(FbBuildLipLinerMask(b.fb, &thin, &mask), SFB_OK);
  for (int i = 0; i < mask.width * mask.height; ++i) ASSERT_EQ(mask.plane[0].data[i], 0) << i;
  FbFreeImage(b.fb->heap, &mask);
  FbWorkFace few = thin;
  few.face.slotCount = 40;
  EXPECT_EQ(FbBuildLipLinerMask(b.fb, &few, &mask), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbBuildLipLinerMask(b.fb, &thin, nullptr), SFB_ERR_BAD_ARGUMENT);
}

// Pixels of an image, for before/after comparisons.
std::vector<std::array<uint8_t, 3>> Pixels(const GT_IMAGE& img) {
  FbPixelReader rd;
  EXPECT_TRUE(rd.Init(&img));
  std::vector<std::array<uint8_t, 3>> out;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) out.push_back({rd.Y(x, y), rd.Cb(x, y), rd.Cr(x, y)});
  return out;
}

// True when some sample of the mask within `reach` samples of the pixel's own is set.
bool NearMask(const GT_IMAGE& mask, int s, int x, int y, int reach) {
  for (int my = y / s - reach; my <= y / s + reach; ++my)
    for (int mx = x / s - reach; mx <= x / s + reach; ++mx)
      if (mx >= 0 && my >= 0 && mx < mask.width && my < mask.height &&
          mask.plane[0].data[(size_t)my * mask.plane[0].stride + mx])
        return true;
  return false;
}

struct Effect {
  const char* name;
  FbEffect effect;
  Section run;
  int reach;  // mask samples a change may lie from a set one
};
const Effect kEffects[] = {
    {"lipstick", FB_EFFECT_LIPSTICK, FbApplyLipstick, 1},
    {"lip liner", FB_EFFECT_LIP_LINER, FbApplyLipLiner, 1},
    // The mask is cropped at even mask pixels and stretched over the rectangle.
    {"lip sharpening", FB_EFFECT_LIP_SHARPEN, FbSharpenLips, 2},
};

void Configure(FbBeautifier* fb, FbEffect e, uint8_t strength) {
  fb->config.strength[e] = strength;
  const uint8_t red[3] = {80, 100, 190};
  std::memcpy(fb->config.lipstick, red, 3);
  const uint8_t dark[3] = {50, 120, 170};
  std::memcpy(fb->config.lipLiner, dark, 3);
  fb->config.lipSharpenType = 3;  // a 3-pixel blur for the 84-pixel mouth rectangle
}

// The mask an effect draws through, made the same way the effect makes it.
GT_IMAGE EffectMask(LipBeautifier& b, FbEffect e, const FbWorkFace& w) {
  GT_IMAGE mask;
  if (e == FB_EFFECT_LIP_LINER)
    EXPECT_EQ(FbBuildLipLinerMask(b.fb, &w, &mask), SFB_OK);
  else
    EXPECT_EQ(FbBuildLipMask(b.fb, &w, kOuterLip, 12, &mask), SFB_OK);
  return mask;
}

TEST(LipEffects, ChangeOnlyInsideTheirMaskInEveryLayout) {
  const uint32_t formats[] = {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12,
                              GT_FORMAT_YUYV,          GT_FORMAT_UYVY,
                              GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUV444_PLANAR};
  for (const Effect& e : kEffects)
    for (uint32_t format : formats) {
      LipBeautifier b;
      Configure(b.fb, e.effect, 255);
      auto im = PaintYuv(format, 200, 160, Skin);
      const Mouth m = Upright();
      const FbWorkFace& w = b.Face(m);
      const auto before = Pixels(im->image);
      ASSERT_EQ(b.Run(e.run, &im->image), SFB_OK) << e.name << " " << FbFormatInfoOf(format)->name;
      b.Bind(&im->image);
      GT_IMAGE mask = EffectMask(b, e.effect, w);
      const auto after = Pixels(im->image);
      int changed = 0;
      for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) {
          if (after[y * 200 + x] == before[y * 200 + x]) continue;
          ++changed;
          ASSERT_TRUE(NearMask(mask, 1, x, y, e.reach))
              << e.name << " " << FbFormatInfoOf(format)->name << " changed " << x << "," << y;
          if (e.effect == FB_EFFECT_LIP_SHARPEN) {
            ASSERT_EQ(after[y * 200 + x][1], before[y * 200 + x][1]);  // colour untouched
            ASSERT_EQ(after[y * 200 + x][2], before[y * 200 + x][2]);
          }
        }
      EXPECT_GT(changed, 200) << e.name << " " << FbFormatInfoOf(format)->name;
      FbFreeImage(b.fb->heap, &mask);
      b.fb->bound = GT_IMAGE{};
    }
}

TEST(LipEffects, LipstickMovesTheLipsTowardItsColour) {
  LipBeautifier b;
  Configure(b.fb, FB_EFFECT_LIPSTICK, 200);
  auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 160, Skin);
  const Mouth m = Upright();
  b.Face(m);
  const auto before = Pixels(im->image);
  ASSERT_EQ(b.Run(FbApplyLipstick, &im->image), SFB_OK);
  const auto after = Pixels(im->image);
  // Inside the upper and lower lip every channel moved toward the colour, chroma
  // further than luma.
  for (auto o : {std::array<int, 2>{0, -9}, {0, 9}, {-15, -7}}) {
    const SFB_POINT p = m.At(o[0], o[1]);
    const auto& a = before[p.y * 200 + p.x];
    const auto& z = after[p.y * 200 + p.x];
    const uint8_t* colour = b.fb->config.lipstick;
    for (int c = 0; c < 3; ++c)
      EXPECT_LT(std::abs(z[c] - colour[c]), std::abs(a[c] - colour[c])) << c << " at " << o[1];
    const double moveY = double(a[0] - z[0]) / (a[0] - colour[0]);
    const double moveCr = double(z[2] - a[2]) / (colour[2] - a[2]);
    EXPECT_GT(moveCr, moveY);
  }
}

TEST(LipEffects, LipSharpeningRaisesLumaContrastInsideTheLips) {
  LipBeautifier b;
  Configure(b.fb, FB_EFFECT_LIP_SHARPEN, 255);
  auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 160, Skin);
  const Mouth m = Upright();
  b.Face(m);
  const auto before = Pixels(im->image);
  // Type 1 blurs the 84-pixel rectangle with a window of 84 / 96 = 0: nothing to raise.
  b.fb->config.lipSharpenType = 1;
  EXPECT_EQ(b.Run(FbSharpenLips, &im->image), SFB_PARTIAL);
  EXPECT_EQ(Pixels(im->image), before);
  b.fb->config.lipSharpenType = 7;  // used as 3, and stays 7
  ASSERT_EQ(b.Run(FbSharpenLips, &im->image), SFB_OK);
  EXPECT_EQ(b.fb->config.lipSharpenType, 7);
  const auto after = Pixels(im->image);
  auto spread = [&](const std::vector<std::array<uint8_t, 3>>& px) {
    int lo = 255, hi = 0;
    for (int x = 90; x < 110; ++x)
      for (int y = 70; y < 74; ++y)
        lo = std::min<int>(lo, px[y * 200 + x][0]), hi = std::max<int>(hi, px[y * 200 + x][0]);
    return hi - lo;
  };
  EXPECT_GT(spread(after), spread(before));
}

TEST(FbLipSharpen, WindowAndBoost) {
  struct Case {
    uint32_t type, w, h, window;
  } cases[] = {{1, 120, 60, 1}, {2, 120, 60, 2}, {3, 120, 60, 3}, {0, 120, 60, 1},
               {7, 120, 60, 3}, {2, 60, 144, 3}, {1, 90, 40, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(FbLipSharpenWindow(c.type, c.w, c.h), c.window) << c.type << " " << c.w;
  EXPECT_EQ(FbLipSharpenBoost(0), 209u);
  EXPECT_EQ(FbLipSharpenBoost(128), 179u);
  EXPECT_EQ(FbLipSharpenBoost(255), 149u);
}

// How a face of the status tests is made.
enum class FaceKind { Good, NoEyes, Unusable, FewSlots, Flat };

void AddFace(LipBeautifier& b, FaceKind k) {
  FbWorkFace& w = b.Face(Upright(), k != FaceKind::NoEyes);
  if (k == FaceKind::Unusable) w.landmarksUsable = 0;
  if (k == FaceKind::FewSlots) w.face.slotCount = 40;  // the masks need slots 32..43
  if (k == FaceKind::Flat)                             // every lip point on one spot: an empty mask
    for (int i = 32; i < 68; ++i) w.face.landmarks[i] = {100, 80};
}

TEST(LipEffects, StatusOverTheFaces) {
  using K = FaceKind;
  struct Case {
    std::vector<K> faces;
    int32_t lipstick, liner, sharpen;
  } cases[] = {
      {{}, SFB_PARTIAL, SFB_PARTIAL, SFB_PARTIAL},
      {{K::Good}, SFB_OK, SFB_OK, SFB_OK},
      {{K::Unusable}, SFB_PARTIAL, SFB_PARTIAL, SFB_PARTIAL},  // no face passed the test
      {{K::NoEyes}, SFB_PARTIAL, SFB_OK, SFB_PARTIAL},         // the liner needs no eyes
      {{K::Flat}, SFB_PARTIAL, SFB_PARTIAL, SFB_PARTIAL},      // nothing was changed
      {{K::Good, K::Unusable}, SFB_OK, SFB_OK, SFB_OK},
      {{K::Good, K::Flat}, SFB_OK, SFB_OK, SFB_OK},
      {{K::FewSlots, K::Good}, SFB_OK, SFB_OK, SFB_OK},  // a later success replaces an error
      {{K::Good, K::FewSlots}, SFB_ERR_BAD_ARGUMENT, SFB_ERR_BAD_ARGUMENT, SFB_ERR_BAD_ARGUMENT},
      {{K::FewSlots, K::Flat}, SFB_PARTIAL, SFB_PARTIAL, SFB_PARTIAL},
  };
  for (const Case& c : cases)
    for (const Effect& e : kEffects) {
      LipBeautifier b;
      Configure(b.fb, e.effect, 200);
      for (K k : c.faces) AddFace(b, k);
      auto im = PaintYuv(GT_FORMAT_NV12, 200, 160, Skin);
      const int32_t want = e.effect == FB_EFFECT_LIPSTICK    ? c.lipstick
                           : e.effect == FB_EFFECT_LIP_LINER ? c.liner
                                                             : c.sharpen;
      EXPECT_EQ(b.Run(e.run, &im->image), want) << e.name << " with " << c.faces.size() << " faces";
      // Strength 0: not requested, whatever the faces.
      b.fb->config.strength[e.effect] = 0;
      EXPECT_EQ(b.Run(e.run, &im->image), SFB_STATUS_NOT_REQUESTED) << e.name;
    }
}

TEST(LipEffects, RefusedAllocationsLoseNothing) {
  // Every allocation of a run refused in turn: the section ends with -3 (its tables
  // or point list) or the face reports -3; no block stays behind, and a refusal before
  // the blend leaves the image as it was.
  for (const Effect& e : kEffects) {
    LipBeautifier b;
    Configure(b.fb, e.effect, 255);
    b.Face(Upright());
    auto im = PaintYuv(GT_FORMAT_YUV420_PLANAR, 200, 160, Skin);
    const auto before = Pixels(im->image);
    for (long k = 0;; ++k) {
      const size_t live = b.h.liveBlocks();
      b.h.failAt = b.h.allocations + k;
      const int32_t rc = b.Run(e.run, &im->image);
      b.h.failAt = -1;
      EXPECT_EQ(b.h.liveBlocks(), live) << e.name << " " << k;
      if (rc == SFB_OK) break;
      EXPECT_EQ(rc, SFB_ERR_NO_MEMORY) << e.name << " " << k;
      EXPECT_EQ(Pixels(im->image), before) << e.name << " " << k;
      ASSERT_LT(k, 30);
    }
  }
}

TEST(LipEffects, MouthOnTheRightAndBottomBorder) {
  // An odd-sized image with a wide mouth (s = 2) whose corner lies on the last column
  // (x keys) or, turned, on the last row (y keys): the curve keys reach the mask's
  // width or height, the liner's runs its edge. Every effect stays inside the image
  // and its masks (the sanitizer build checks every access); a line or run past the
  // mask's right edge would wrap into column 0 of the next row, which stays clear.
  struct Case {
    Mouth m;
    int corner, cornerAt, lowest, lowestAt;  // slot and coordinate on the border
  } cases[] = {
      // Upper lip 60 high: the liner is 3 samples thick, so its runs reach past the
      // last column.
      {{250, 186, 50, 60, 14, 3, 3, 0}, 38, 300, 41, 200},
      {{150, 150, 50, 16, 14, 3, 3, 1}, 38, 200, -1, 0},
  };
  for (const Case& c : cases)
    for (const Effect& e : kEffects) {
      LipBeautifier b;
      Configure(b.fb, e.effect, 255);
      auto im = PaintYuv(GT_FORMAT_YUV444_PLANAR, 301, 201, Skin);
      FbWorkFace& w = b.Face(c.m);
      // The mouth cut by the border: point 37 on the last column too, so that the
      // corner's key is raised past the mask's last column.
      if (!c.m.quarterTurns) w.face.landmarks[37].x = 300;
      const std::string what = std::string(e.name) + (c.m.quarterTurns ? " turned" : " level");
      ASSERT_EQ(c.m.quarterTurns ? w.face.landmarks[c.corner].y : w.face.landmarks[c.corner].x,
                c.cornerAt);
      if (c.lowest >= 0) {
        ASSERT_EQ(w.face.landmarks[c.lowest].y, c.lowestAt);
      }
      const auto before = Pixels(im->image);
      ASSERT_EQ(b.Run(e.run, &im->image), SFB_OK) << what;
      b.Bind(&im->image);
      GT_IMAGE mask = EffectMask(b, e.effect, w);
      EXPECT_EQ(mask.width, 150);
      EXPECT_EQ(mask.height, 100);
      for (int y = 0; y < mask.height; ++y) ASSERT_EQ(mask.plane[0].data[(size_t)y * mask.width], 0) << what;
      const auto after = Pixels(im->image);
      int changed = 0;
      for (int y = 0; y < 201; ++y)
        for (int x = 0; x < 301; ++x)
          if (after[y * 301 + x] != before[y * 301 + x]) {
            ++changed;
            ASSERT_TRUE(NearMask(mask, 2, x, y, e.reach)) << what << " " << x << "," << y;
          }
      EXPECT_GT(changed, 100) << what;
      FbFreeImage(b.fb->heap, &mask);
      b.fb->bound = GT_IMAGE{};
    }
}

}  // namespace
