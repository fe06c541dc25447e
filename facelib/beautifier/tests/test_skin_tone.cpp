// The skin tone analysis: RGB conversion, histogram levels, the two brightening
// curves with their levels, the band statistics and the colour gains, and the
// designed tone curve tables.
#include "facelib/beautifier/FbSkinTone.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An image over its own bytes.
struct Owned {
  std::vector<uint8_t> bytes[3];
  GT_IMAGE image{};
};

Owned Rgb24(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Owned o;
  o.bytes[0].resize((size_t)w * h * 3);
  for (size_t i = 0; i < o.bytes[0].size(); i += 3) {
    o.bytes[0][i] = r;
    o.bytes[0][i + 1] = g;
    o.bytes[0][i + 2] = b;
  }
  o.image.format = GT_FORMAT_RGB24;
  o.image.width = w;
  o.image.height = h;
  o.image.plane[0] = {(uint32_t)w * 3, o.bytes[0].data()};
  return o;
}

void SetPixel(Owned* o, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = o->bytes[0].data() + ((size_t)y * o->image.width + x) * 3;
  p[0] = r, p[1] = g, p[2] = b;
}

Owned Yuv444(int w, int h, uint8_t y, uint8_t cb, uint8_t cr) {
  Owned o;
  const uint8_t v[3] = {y, cb, cr};
  for (int k = 0; k < 3; ++k) o.bytes[k].assign((size_t)w * h, v[k]);
  o.image.format = GT_FORMAT_YUV444_PLANAR;
  o.image.width = w;
  o.image.height = h;
  for (int k = 0; k < 3; ++k) o.image.plane[k] = {(uint32_t)w, o.bytes[k].data()};
  return o;
}

TEST(FbToneCurveTables, DesignedAnchorsAndShape) {
  const FbToneCurves& t = FbToneCurveTables;
  for (int m = 0; m <= 101; ++m) EXPECT_EQ(t.toneWeight[m], 768u) << m;
  const std::pair<int, uint32_t> weights[] = {{102, 771}, {103, 779}, {104, 788}, {125, 1012}};
  for (auto [m, v] : weights) EXPECT_EQ(t.toneWeight[m], v) << m;
  for (int m = 126; m < 264; ++m) EXPECT_EQ(t.toneWeight[m], 1024u) << m;
  const std::pair<int, int> lift[] = {{0, 0},    {1, 4},     {2, 7},     {16, 32}, {32, 54},
                                      {64, 90},  {128, 152}, {192, 206}, {255, 255}};
  const std::pair<int, int> levels[] = {{0, 0},    {1, 3},     {2, 5},     {16, 28}, {32, 48},
                                        {64, 84},  {128, 147}, {192, 203}, {255, 255}};
  for (auto [i, v] : lift) EXPECT_EQ(t.lift[i], v) << i;
  for (auto [i, v] : levels) EXPECT_EQ(t.levelsLift[i], v) << i;
  for (int i = 1; i < 256; ++i) {
    EXPECT_GE(t.toneWeight[i], t.toneWeight[i - 1]) << i;
    EXPECT_GE(t.lift[i], t.lift[i - 1]) << i;
    EXPECT_GE(t.levelsLift[i], t.levelsLift[i - 1]) << i;
    // Brightening, the levels curve the weaker of the two.
    EXPECT_GE(t.levelsLift[i], i) << i;
    EXPECT_GE(t.lift[i], t.levelsLift[i]) << i;
  }
  // Concave: the rise over each 32-level span never grows.
  for (int i = 32; i + 32 < 256; i += 32) {
    EXPECT_LE(t.lift[i + 32] - t.lift[i], t.lift[i] - t.lift[i - 32] + 1) << i;
    EXPECT_LE(t.levelsLift[i + 32] - t.levelsLift[i], t.levelsLift[i] - t.levelsLift[i - 32] + 1) << i;
  }
}

TEST(FbSkinTone, ReferenceColours) {
  const int32_t r[8] = {1270, 1311, 1311, 1270, 1198, 1075, 0, 0};
  const int32_t g[8] = {870, 870, 870, 870, 870, 922, 0, 0};
  const int32_t b[8] = {727, 717, 881, 860, 911, 922, 0, 0};
  EXPECT_EQ(std::memcmp(refR, r, sizeof r), 0);
  EXPECT_EQ(std::memcmp(refG, g, sizeof g), 0);
  EXPECT_EQ(std::memcmp(refB, b, sizeof b), 0);
  const std::pair<int, int> bands[] = {{0, 0}, {41, 0}, {42, 1}, {84, 1}, {85, 2}, {127, 2},
                                       {128, 3}, {170, 3}, {171, 4}, {213, 4}, {214, 5}, {255, 5}};
  for (auto [m, b2] : bands) EXPECT_EQ(FbSkinBand(m), b2) << m;
}

TEST(FbYuvToRgb, FullRangeConversionOfEachLayout) {
  struct Case {
    uint8_t y, cb, cr, r, g, b;
  };
  // Grey stays grey; the extremes clip; a skin tone.
  const Case cases[] = {{128, 128, 128, 128, 128, 128}, {0, 0, 0, 0, 135, 0},
                        {255, 255, 255, 255, 120, 255}, {150, 110, 160, 194, 133, 118}};
  for (const Case& c : cases) {
    Owned src = Yuv444(2, 2, c.y, c.cb, c.cr);
    Owned dst = Rgb24(2, 2, 7, 7, 7);
    ASSERT_EQ(FbYuvToRgb(&src.image, &dst.image), SFB_OK);
    EXPECT_EQ(dst.bytes[0][0], c.r) << (int)c.y;
    EXPECT_EQ(dst.bytes[0][1], c.g) << (int)c.y;
    EXPECT_EQ(dst.bytes[0][2], c.b) << (int)c.y;
  }
  // A YUYV pair shares its chroma; RGB32 keeps its fourth byte.
  std::vector<uint8_t> yuyv = {100, 160, 200, 128};
  GT_IMAGE pair{GT_FORMAT_YUYV, 2, 1, {{4, yuyv.data()}}};
  std::vector<uint8_t> rgba(8, 0x55);
  GT_IMAGE out{GT_FORMAT_RGB32, 2, 1, {{8, rgba.data()}}};
  ASSERT_EQ(FbYuvToRgb(&pair, &out), SFB_OK);
  EXPECT_EQ(rgba[0], 100);
  EXPECT_EQ(rgba[2], 100 + ((32 * 116130) >> 16));
  EXPECT_EQ(rgba[4], 200);
  EXPECT_EQ(rgba[6], 255);  // 200 + 56, limited
  EXPECT_EQ(rgba[3], 0x55);
  EXPECT_EQ(rgba[7], 0x55);
  // Grey sources give R = G = B.
  std::vector<uint8_t> grey = {9, 250};
  GT_IMAGE g{GT_FORMAT_GRAY8, 2, 1, {{2, grey.data()}}};
  Owned dst = Rgb24(2, 1, 0, 0, 0);
  ASSERT_EQ(FbYuvToRgb(&g, &dst.image), SFB_OK);
  EXPECT_EQ(dst.bytes[0], (std::vector<uint8_t>{9, 9, 9, 250, 250, 250}));
  // Refused: a size mismatch, an RGB source, a YUV destination, nulls.
  Owned src = Yuv444(2, 2, 1, 2, 3);
  Owned small = Rgb24(1, 2, 0, 0, 0);
  EXPECT_EQ(FbYuvToRgb(&src.image, &small.image), SFB_ERR_BAD_ARGUMENT);
  Owned rgb = Rgb24(2, 2, 0, 0, 0);
  EXPECT_EQ(FbYuvToRgb(&rgb.image, &rgb.image), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbYuvToRgb(&src.image, &src.image), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbYuvToRgb(nullptr, &rgb.image), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbYuvToRgb(&src.image, nullptr), SFB_ERR_BAD_ARGUMENT);
}

TEST(FbHistogramLevels, LevelsTopAndMedian) {
  orcada::testsupport::CountingHeap h;
  uint8_t low = 1, high = 1, median = 1;
  std::vector<uint8_t> zeros(100, 0);
  ASSERT_EQ(FbHistogramLevels(h.heap(), zeros.data(), 100, 307, &low, &high, &median), SFB_OK);
  EXPECT_EQ(high, 230);  // only 0 present
  EXPECT_EQ(low, 1);
  EXPECT_EQ(median, 1);
  // 0..255 once each, four times over: a share of 1% is passed at 3 values below.
  std::vector<uint8_t> ramp;
  for (int k = 0; k < 4; ++k)
    for (int v = 0; v < 256; ++v) ramp.push_back((uint8_t)v);
  ASSERT_EQ(FbHistogramLevels(h.heap(), ramp.data(), 1024, 1024, &low, &high, &median), SFB_OK);
  EXPECT_EQ(high, 254);  // reaching 255
  EXPECT_EQ(low, 3);     // 12 values below 3: 12 * 102400 > 1024 * 1024
  EXPECT_EQ(median, 129);
  // A top below 205 gives 230; above it, halfway to 255.
  std::vector<uint8_t> mid = {10, 200};
  ASSERT_EQ(FbHistogramLevels(h.heap(), mid.data(), 2, 0, &low, &high, nullptr), SFB_OK);
  EXPECT_EQ(high, 230);
  EXPECT_EQ(low, 11);
  mid[1] = 221;
  ASSERT_EQ(FbHistogramLevels(h.heap(), mid.data(), 2, 0, &low, &high, nullptr), SFB_OK);
  EXPECT_EQ(high, 237);
  // Refusals leave the outputs alone; a refused histogram is an out-of-memory.
  low = high = 77;
  EXPECT_EQ(FbHistogramLevels(h.heap(), mid.data(), 2, 102401, &low, &high, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbHistogramLevels(h.heap(), mid.data(), 0, 10, &low, &high, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbHistogramLevels(h.heap(), nullptr, 2, 10, &low, &high, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbHistogramLevels(h.heap(), mid.data(), 2, 10, nullptr, &high, nullptr), SFB_ERR_BAD_ARGUMENT);
  h.failAt = h.allocations;
  EXPECT_EQ(FbHistogramLevels(h.heap(), mid.data(), 2, 10, &low, &high, nullptr), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(low, 77);
  EXPECT_EQ(high, 77);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

struct Curves {
  uint8_t *ic = nullptr, *fc = nullptr;
  uint8_t iLow = 0, high = 0, fLow = 0, fHigh = 0;
  uint32_t lift = 9, reserved = 9;
};

int32_t ToneCurves(FbHeap* heap, const Owned& image, const Owned& face, Curves* c) {
  return FbSkinToneCurves(heap, &image.image, &face.image, &c->ic, &c->fc, &c->iLow, &c->high,
                          &c->fLow, &c->fHigh, &c->lift, &c->reserved);
}

TEST(FbSkinToneCurves, BrightFacesKeepTheIdentityDarkFacesAreLifted) {
  orcada::testsupport::CountingHeap h;
  // A bright face: identity curves; levels from the histograms.
  Owned image = Rgb24(20, 20, 140, 140, 140);
  for (int x = 0; x < 10; ++x) SetPixel(&image, x, 0, 0, 0, 0);
  SetPixel(&image, 10, 0, 255, 255, 255);
  Owned face = Rgb24(10, 10, 180, 150, 130);
  Curves c;
  ASSERT_EQ(ToneCurves(h.heap(), image, face, &c), SFB_OK);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(c.ic[i], i);
    ASSERT_EQ(c.fc[i], i);
  }
  EXPECT_EQ(c.iLow, 1);    // 30 of 1200 bytes at 0 is more than 0.3%
  EXPECT_EQ(c.high, 254);  // the image reaches 255
  // The face's black level (131) is pulled to 15 above the image's; its white level
  // (230) is within 25 of the top.
  EXPECT_EQ(c.fLow, 16);
  EXPECT_EQ(c.fHigh, 230);
  EXPECT_EQ(c.lift, 0u);
  EXPECT_EQ(c.reserved, 0u);
  FbHeapFree(h.heap(), c.ic);
  FbHeapFree(h.heap(), c.fc);

  // A dark face (median up to 101): the face curve blends the lift curve at half
  // weight, the image's at a third. The face's white level is at least the lifted
  // 230, so it is never more than 25 below the top: no lift flag.
  Owned dark = Rgb24(10, 10, 60, 50, 40);
  Curves d;
  ASSERT_EQ(ToneCurves(h.heap(), image, dark, &d), SFB_OK);
  const uint8_t* L = FbToneCurveTables.lift;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(d.fc[i], (L[i] * 2048 + i * 2048) >> 12) << i;
    ASSERT_EQ(d.ic[i], (L[i] * 1365 + i * (4096 - 1365)) >> 12) << i;
  }
  EXPECT_EQ(d.high, 254);
  EXPECT_EQ(d.fHigh, d.fc[230]);  // the face's top (60) gives the white level 230
  EXPECT_EQ(d.lift, 0u);
  EXPECT_EQ(d.fLow, d.iLow + 15);  // far above the image's black level
  FbHeapFree(h.heap(), d.ic);
  FbHeapFree(h.heap(), d.fc);

  // Refusals and every allocation refused in turn: nothing leaks, nothing written.
  Owned empty;
  EXPECT_EQ(ToneCurves(h.heap(), empty, face, &c), SFB_ERR_BAD_ARGUMENT);
  for (long k = 0;; ++k) {
    h.failAt = h.allocations + k;
    Curves f;
    const int32_t rc = ToneCurves(h.heap(), image, face, &f);
    if (rc == SFB_OK) {
      FbHeapFree(h.heap(), f.ic);
      FbHeapFree(h.heap(), f.fc);
      break;
    }
    EXPECT_EQ(rc, SFB_ERR_NO_MEMORY);
    EXPECT_EQ(f.ic, nullptr);
    EXPECT_EQ(f.lift, 9u);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  h.failAt = -1;
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbLevelsCurve, StretchAndLift) {
  orcada::testsupport::CountingHeap h;
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = (uint8_t)i;
  uint8_t* out = nullptr;
  ASSERT_EQ(FbLevelsCurve(h.heap(), identity, 16, 240, 0, &out), SFB_OK);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[15], 0);
  EXPECT_EQ(out[16], 1);    // R1024(1 * 261120 / 224) = R1024(1165) = 1
  EXPECT_EQ(out[128], 129);  // R1024(113 * 261120 / 224) = R1024(131725)
  EXPECT_EQ(out[239], 255);
  EXPECT_EQ(out[240], 255);
  for (int i = 1; i < 256; ++i) EXPECT_GE(out[i], out[i - 1]);
  FbHeapFree(h.heap(), out);
  // 0..255 stretches to itself but for the first step.
  ASSERT_EQ(FbLevelsCurve(h.heap(), identity, 0, 255, 0, &out), SFB_OK);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[254], 255);
  EXPECT_EQ(out[100], 101);
  FbHeapFree(h.heap(), out);
  // A white level at or below the black level gives a step, never a division by 0.
  ASSERT_EQ(FbLevelsCurve(h.heap(), identity, 100, 100, 0, &out), SFB_OK);
  EXPECT_EQ(out[99], 0);
  EXPECT_EQ(out[100], 255);
  FbHeapFree(h.heap(), out);
  // With the lift flag the levels and the curve go through the levels lift curve: at
  // levels 0 and 255 that is S[U[i]], with S as above.
  ASSERT_EQ(FbLevelsCurve(h.heap(), identity, 0, 255, 1, &out), SFB_OK);
  EXPECT_EQ(out[128], 148);  // U[128] = 147, stretched by one step
  EXPECT_EQ(out[64], 85);
  FbHeapFree(h.heap(), out);
  h.failAt = h.allocations;
  out = nullptr;
  EXPECT_EQ(FbLevelsCurve(h.heap(), identity, 0, 255, 0, &out), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbSkinBandStats, RatiosPerBandAndThinBands) {
  BeautifierFixture f;
  int32_t *R, *G, *B;
  uint8_t mr = 1, mg = 1;
  // All strongly coloured: nothing counted, the references everywhere, means 0.
  Owned red = Rgb24(8, 8, 255, 0, 0);
  ASSERT_EQ(FbSkinBandStats(f.fb, &red.image, &R, &G, &B, &mr, &mg), SFB_OK);
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(R[b], refR[b]);
    EXPECT_EQ(G[b], refG[b]);
    EXPECT_EQ(B[b], refB[b]);
  }
  EXPECT_EQ(mr, 0);
  EXPECT_EQ(mg, 0);
  FbHeapFree(f.h.heap(), R), FbHeapFree(f.h.heap(), G), FbHeapFree(f.h.heap(), B);
  // A skin colour in band 3 (mean 150) with a single pixel in band 0, which is too
  // thin to count and takes the reference.
  Owned skin = Rgb24(16, 16, 190, 140, 120);
  SetPixel(&skin, 0, 0, 20, 20, 20);
  ASSERT_EQ(FbSkinBandStats(f.fb, &skin.image, &R, &G, &B, &mr, &mg), SFB_OK);
  EXPECT_EQ(R[3], 190 * 1024 / 150);
  EXPECT_EQ(G[3], 140 * 1024 / 150);
  EXPECT_EQ(B[3], 120 * 1024 / 150);
  EXPECT_EQ(R[0], refR[0]);
  EXPECT_EQ(B[5], refB[5]);
  EXPECT_EQ(mr, 190 * 255 / 256);  // 255 counted pixels of 190 and one of 20 in a thin band
  EXPECT_EQ(mg, 139);
  FbHeapFree(f.h.heap(), R), FbHeapFree(f.h.heap(), G), FbHeapFree(f.h.heap(), B);
  Owned rgba = Rgb24(2, 2, 1, 1, 1);
  rgba.image.format = GT_FORMAT_RGB32;
  EXPECT_EQ(FbSkinBandStats(f.fb, &rgba.image, &R, &G, &B, &mr, &mg), SFB_ERR_UNSUPPORTED);
}

TEST(FbSkinGainCurves, LimitsGainsAndInterpolation) {
  orcada::testsupport::CountingHeap h;
  uint32_t *gR, *gG, *gB;
  // The references give 1 everywhere, but for blue in bands 0 and 1: the reference
  // steps from 717 to 881 there, more than the band-to-band limit lets through, so the
  // band-1 ratio is raised to 727 and band 0 follows.
  int32_t R[6], G[6], B[6];
  std::memcpy(R, refR, sizeof R), std::memcpy(G, refG, sizeof G), std::memcpy(B, refB, sizeof B);
  ASSERT_EQ(FbSkinGainCurves(h.heap(), R, G, B, &gR, &gG, &gB), SFB_OK);
  for (int x = 0; x < 256; ++x) {
    ASSERT_EQ(gR[x], 1024u);
    ASSERT_EQ(gG[x], 1024u);
    if (x >= 107) {
      ASSERT_EQ(gB[x], 1024u);
    }
  }
  EXPECT_EQ(B[1], 727);
  EXPECT_EQ(gB[64], 717u * 1024 / 727);
  EXPECT_EQ(gB[21], 1024u);
  FbHeapFree(h.heap(), gR), FbHeapFree(h.heap(), gG), FbHeapFree(h.heap(), gB);
  // A jump of more than 154 between bands is limited, upward from band 2 and
  // downward from band 2; gains interpolate between the band centres.
  int32_t r2[6] = {1024, 1024, 1024, 1500, 1024, 0};
  std::memcpy(G, refG, sizeof G), std::memcpy(B, refB, sizeof B);
  ASSERT_EQ(FbSkinGainCurves(h.heap(), r2, G, B, &gR, &gG, &gB), SFB_OK);
  EXPECT_EQ(r2[3], 1178);
  EXPECT_EQ(r2[4], 1024);
  EXPECT_EQ(r2[5], 870);
  EXPECT_EQ(gR[150], (uint32_t)(1270 * 1024 / 1178));
  EXPECT_EQ(gR[0], (uint32_t)(1270));
  EXPECT_EQ(gR[21], 1270u);
  EXPECT_EQ(gR[64], 1311u);
  const int32_t g4 = 1198, g5 = 1075 * 1024 / 870;
  EXPECT_EQ(gR[235], (uint32_t)g5);
  EXPECT_EQ(gR[255], (uint32_t)g5);
  EXPECT_EQ(gR[214], (uint32_t)(g4 + (214 - 193) * (g5 - g4) / 42));
  FbHeapFree(h.heap(), gR), FbHeapFree(h.heap(), gG), FbHeapFree(h.heap(), gB);
  h.failAt = h.allocations + 1;
  EXPECT_EQ(FbSkinGainCurves(h.heap(), R, G, B, &gR, &gG, &gB), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbSkinColourGains, GainsTowardTheReferenceEasedAtTheEnds) {
  BeautifierFixture f;
  uint32_t *gR, *gG, *gB, k = 0;
  // A greenish-blue face of mean brightness 150: red must rise, blue and green fall.
  Owned face = Rgb24(20, 20, 140, 160, 150);
  ASSERT_EQ(FbSkinColourGains(f.fb, &face.image, &gR, &gG, &gB, &k), SFB_OK);
  EXPECT_EQ(k, 1024u);
  EXPECT_GT(gR[150], 1100u);
  EXPECT_LT(gG[150], 1000u);
  EXPECT_LT(gB[150], 1000u);
  for (uint32_t* g : {gR, gG, gB}) {
    EXPECT_EQ(g[0], 1024u);
    for (int x = 230; x < 256; ++x) EXPECT_EQ(g[x], 1024u);
    FbHeapFree(f.h.heap(), g);
  }
  // The face was corrected in place toward the reference, its luma kept.
  const uint8_t* p = face.bytes[0].data();
  EXPECT_GT(p[0], 140);
  EXPECT_LT(p[1], 160);
  // Every allocation refused in turn: an error and nothing left over.
  for (long n = 0;; ++n) {
    Owned again = Rgb24(20, 20, 140, 160, 150);
    f.h.failAt = f.h.allocations + n;
    const int32_t rc = FbSkinColourGains(f.fb, &again.image, &gR, &gG, &gB, &k);
    if (rc == SFB_OK) {
      FbHeapFree(f.h.heap(), gR), FbHeapFree(f.h.heap(), gG), FbHeapFree(f.h.heap(), gB);
      break;
    }
    EXPECT_EQ(rc, SFB_ERR_NO_MEMORY);
  }
  f.h.failAt = -1;
}

}  // namespace
