// The skin colour correction (ProcessSimple) and the face tone measurement
// (MeasureFaces) on synthetic scenes: early exits, the identity case, the direction of
// the correction, the face that guides it, NV21 handling on every path, the grades
// and the outputs left alone on failure.
#include "facelib/beautifier/FbSkinTone.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A YUV 4:2:0 scene (planar, NV12 or NV21) over its own planes.
struct Scene {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;  // full-resolution samples, subsampled on packing
  std::vector<uint8_t> planes[3];
  GT_IMAGE image{};

  uint8_t& Y(int x, int yy) { return y[(size_t)yy * w + x]; }
  void Fill(int x0, int y0, int x1, int y1, uint8_t Yv, uint8_t Cb, uint8_t Cr) {
    for (int j = y0; j < y1; ++j)
      for (int i = x0; i < x1; ++i) {
        y[(size_t)j * w + i] = Yv;
        u[(size_t)j * w + i] = Cb;
        v[(size_t)j * w + i] = Cr;
      }
  }
  void Pack(uint32_t format) {
    image = GT_IMAGE{};
    image.format = format;
    image.width = w;
    image.height = h;
    const int cw = w / 2, ch = h / 2;
    planes[0] = y;
    image.plane[0] = {(uint32_t)w, planes[0].data()};
    if (format == GT_FORMAT_YUV420_PLANAR) {
      planes[1].assign((size_t)cw * ch, 0);
      planes[2].assign((size_t)cw * ch, 0);
      for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
          planes[1][(size_t)j * cw + i] = u[(size_t)(2 * j) * w + 2 * i];
          planes[2][(size_t)j * cw + i] = v[(size_t)(2 * j) * w + 2 * i];
        }
      image.plane[1] = {(uint32_t)cw, planes[1].data()};
      image.plane[2] = {(uint32_t)cw, planes[2].data()};
    } else {
      const bool nv21 = format == GT_FORMAT_NV21;
      planes[1].assign((size_t)w * ch, 0);
      for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
          planes[1][(size_t)j * w + 2 * i + (nv21 ? 1 : 0)] = u[(size_t)(2 * j) * w + 2 * i];
          planes[1][(size_t)j * w + 2 * i + (nv21 ? 0 : 1)] = v[(size_t)(2 * j) * w + 2 * i];
        }
      image.plane[1] = {(uint32_t)w, planes[1].data()};
    }
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all = planes[0];
    all.insert(all.end(), planes[1].begin(), planes[1].end());
    all.insert(all.end(), planes[2].begin(), planes[2].end());
    return all;
  }
};

constexpr FbBox kFace = {100, 40, 120, 150};
constexpr FbBox kSmallFace = {10, 170, 40, 50};

// A grey-blue background with a bluish, too pale face of shaded skin in it, and a
// second small patch of the same skin in the corner.
Scene MakeScene(uint32_t format) {
  Scene s;
  s.w = 320, s.h = 240;
  s.y.assign((size_t)s.w * s.h, 0);
  s.u = s.v = s.y;
  s.Fill(0, 0, s.w, s.h, 110, 140, 120);
  for (const FbBox& b : {kFace, kSmallFace})
    for (int j = b.y; j < b.y + b.h; ++j)
      for (int i = b.x; i < b.x + b.w; ++i) {
        const int shade = ((i - b.x) * 40) / b.w + ((j - b.y) * 20) / b.h;
        s.Fill(i, j, i + 1, j + 1, (uint8_t)(90 + shade), 124, 142);
      }
  s.Pack(format);
  return s;
}

FbFace Face(const FbBox& b, int id) {
  FbFace f{};
  f.size = sizeof(FbFace);
  f.id = id;
  f.box = b;
  return f;
}

int32_t Simple(FbBeautifier* fb, Scene* s, std::vector<FbFace> faces, uint32_t A, uint32_t B) {
  const uint32_t params[3] = {12, A, B};
  return FbProcessSimple(fb, &s->image, faces.data(), (int32_t)faces.size(), params);
}

// Mean channel over grey ratios (x 1024) of the pixels of a box.
void Ratios(const Scene& s, const FbBox& b, double out[3]) {
  double sum[3] = {0, 0, 0}, m = 0;
  Scene copy = s;
  for (int j = b.y; j < b.y + b.h; ++j)
    for (int i = b.x; i < b.x + b.w; ++i) {
      const int cx = i / 2, cy = j / 2, cw = s.w / 2;
      int32_t rgb[3];
      FbYccToRgb(s.planes[0][(size_t)j * s.w + i], s.planes[1][(size_t)cy * cw + cx],
                 s.planes[2][(size_t)cy * cw + cx], rgb);
      for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
      m += (rgb[0] + rgb[1] + rgb[2]) / 3.0;
    }
  for (int k = 0; k < 3; ++k) out[k] = sum[k] * 1024 / m;
}

TEST(FbProcessSimple, EarlyExitsAndRefusals) {
  BeautifierFixture f;
  Scene s = MakeScene(GT_FORMAT_YUV420_PLANAR);
  const std::vector<uint8_t> before = s.Bytes();
  // A = B = 0 returns 97 before any face check and without marking the call.
  EXPECT_EQ(Simple(f.fb, &s, {Face(kFace, 1), Face(kFace, 1)}, 0, 0), SFB_PARTIAL);
  EXPECT_EQ(f.fb->usage & FB_USAGE_PROCESS_SIMPLE, 0u);
  // Duplicate ids once any id is non-zero (0 included); a face outside the image.
  EXPECT_EQ(Simple(f.fb, &s, {Face(kFace, 1), Face(kSmallFace, 1)}, 100, 100), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Simple(f.fb, &s, {Face(kFace, 0), Face(kSmallFace, 2), Face(kSmallFace, 0)}, 100, 100),
            SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Simple(f.fb, &s, {Face({300, 200, 40, 50}, 1)}, 100, 100), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(f.fb->usage & FB_USAGE_PROCESS_SIMPLE, FB_USAGE_PROCESS_SIMPLE);
  // Faces that all have zero area: nothing to do.
  EXPECT_EQ(Simple(f.fb, &s, {Face({10, 10, 0, 20}, 0), Face({30, 30, 20, 0}, 0)}, 100, 100),
            SFB_PARTIAL);
  EXPECT_EQ(f.fb->idsAssigned, 1u);
  // Missing arguments.
  const uint32_t params[3] = {12, 100, 100};
  FbFace one = Face(kFace, 1);
  EXPECT_EQ(FbProcessSimple(f.fb, &s.image, &one, 0, params), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbProcessSimple(f.fb, &s.image, nullptr, 1, params), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbProcessSimple(f.fb, &s.image, &one, 1, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbProcessSimple(nullptr, &s.image, &one, 1, params), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE empty{};
  EXPECT_EQ(FbProcessSimple(f.fb, &empty, &one, 1, params), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(s.Bytes(), before);
}

TEST(FbProcessSimple, WeakestColourStrengthOnlyRoundsThroughTheConversions) {
  BeautifierFixture f;
  Scene s = MakeScene(GT_FORMAT_YUV420_PLANAR);
  const std::vector<uint8_t> before = s.Bytes();
  // B = 1 halves to 0: identity curves, no colour step.
  ASSERT_EQ(Simple(f.fb, &s, {Face(kFace, 1)}, 0, 1), SFB_OK);
  const std::vector<uint8_t> after = s.Bytes();
  int worst = 0;
  for (size_t i = 0; i < before.size(); ++i) worst = std::max(worst, std::abs(after[i] - before[i]));
  EXPECT_LE(worst, 2);
}

TEST(FbProcessSimple, ColourMovesTowardTheReferenceMostlyOnTheFace) {
  BeautifierFixture f;
  Scene s = MakeScene(GT_FORMAT_YUV420_PLANAR);
  const Scene before = s;
  ASSERT_EQ(Simple(f.fb, &s, {Face(kFace, 1)}, 0, 255), SFB_OK);
  const FbBox centre = {kFace.x + 30, kFace.y + 40, 60, 70};
  double r0[3], r1[3];
  Ratios(before, centre, r0);
  Ratios(s, centre, r1);
  // The face's mean brightness lies in band 2 (85..127).
  const double ref[3] = {(double)refR[2], (double)refG[2], (double)refB[2]};
  double d0 = 0, d1 = 0;
  for (int k = 0; k < 3; ++k) {
    d0 += std::abs(r0[k] - ref[k]);
    d1 += std::abs(r1[k] - ref[k]);
  }
  EXPECT_LT(d1, d0 * 0.8) << d0 << " -> " << d1;
  EXPECT_GT(r1[0], r0[0]);  // redder
  // The luma is kept.
  double y0 = 0, y1 = 0;
  for (int j = centre.y; j < centre.y + centre.h; ++j)
    for (int i = centre.x; i < centre.x + centre.w; ++i)
      y0 += before.planes[0][(size_t)j * s.w + i], y1 += s.planes[0][(size_t)j * s.w + i];
  EXPECT_NEAR(y1 / y0, 1.0, 0.02);
}

TEST(FbProcessSimple, PatchAndMaskComeFromTheLargestFace) {
  // The small face comes first in one list, last in another and is absent from the
  // third: the largest face guides the correction in all three, byte for byte.
  std::vector<std::vector<FbFace>> lists = {
      {Face(kSmallFace, 1), Face(kFace, 2)}, {Face(kFace, 2), Face(kSmallFace, 1)}, {Face(kFace, 2)}};
  std::vector<std::vector<uint8_t>> results;
  for (const auto& list : lists) {
    BeautifierFixture f;
    Scene s = MakeScene(GT_FORMAT_YUV420_PLANAR);
    ASSERT_EQ(Simple(f.fb, &s, list, 200, 200), SFB_OK);
    results.push_back(s.Bytes());
  }
  EXPECT_NE(results[0], MakeScene(GT_FORMAT_YUV420_PLANAR).Bytes());
  EXPECT_EQ(results[0], results[2]);
  EXPECT_EQ(results[1], results[2]);
}

TEST(FbProcessSimple, Nv21IsCorrectedLikeNv12AndRestoredOnEveryFailure) {
  Scene nv12 = MakeScene(GT_FORMAT_NV12);
  {
    BeautifierFixture f;
    ASSERT_EQ(Simple(f.fb, &nv12, {Face(kFace, 1)}, 180, 220), SFB_OK);
  }
  BeautifierFixture f;
  const size_t own = f.h.liveBlocks();  // the beautifier's own blocks
  const std::vector<uint8_t> original = MakeScene(GT_FORMAT_NV21).Bytes();
  for (long k = 0;; ++k) {
    Scene s = MakeScene(GT_FORMAT_NV21);
    f.h.failAt = f.h.allocations + k;
    const int32_t rc = Simple(f.fb, &s, {Face(kFace, 1)}, 180, 220);
    f.h.failAt = -1;
    EXPECT_EQ(f.h.liveBlocks(), own);
    EXPECT_EQ(s.image.format, (uint32_t)GT_FORMAT_NV21);
    if (rc == SFB_OK) {
      // The same pixels as NV12 with each chroma pair the other way round.
      ASSERT_EQ(s.planes[0], nv12.planes[0]);
      for (size_t i = 0; i + 1 < s.planes[1].size(); i += 2) {
        ASSERT_EQ(s.planes[1][i], nv12.planes[1][i + 1]);
        ASSERT_EQ(s.planes[1][i + 1], nv12.planes[1][i]);
      }
      break;
    }
    EXPECT_EQ(rc, SFB_ERR_NO_MEMORY) << k;
    ASSERT_EQ(s.Bytes(), original) << "allocation " << k;
  }
  // A refusal after binding (duplicate ids come before it; a face centre too thin to
  // scale comes after) also leaves the image as it was.
  Scene s = MakeScene(GT_FORMAT_NV21);
  EXPECT_EQ(Simple(f.fb, &s, {Face({100, 40, 2, 150}, 1)}, 100, 100), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(s.Bytes(), original);
}

TEST(FbSimpleMask, ScaleAndSize) {
  const std::pair<int, int> scales[] = {{320, 1}, {640, 1}, {1279, 2}, {1600, 2}, {1920, 2},
                                        {2240, 4}, {4000, 4}, {4480, 8}, {4481, 8}};
  // 1920 and 4000 (R = 3 and 6) lie halfway between two powers of two: the lower.
  for (auto [side, f] : scales) EXPECT_EQ(FbSimpleMaskScale(side, side / 2), f) << side;
  GT_IMAGE img{GT_FORMAT_YUV420_PLANAR, 1922, 1082, {}};
  int32_t w, h;
  FbSimpleMaskSize(&img, 2, &w, &h);
  EXPECT_EQ(w, 962);  // 961 evened up
  EXPECT_EQ(h, 542);
  img.format = GT_FORMAT_YUYV;
  FbSimpleMaskSize(&img, 2, &w, &h);
  EXPECT_EQ(w, 962);
  EXPECT_EQ(h, 541);
}

// ---- face tone measurement ----

// A bright grey scene whose face centre and surroundings hold black and white blocks:
// levels 1 and 254, median 190.
Scene MakeBrightScene(uint32_t format) {
  Scene s;
  s.w = 320, s.h = 240;
  s.y.assign((size_t)s.w * s.h, 0);
  s.u = s.v = s.y;
  s.Fill(0, 0, s.w, s.h, 190, 128, 128);
  for (int j = 0; j + 8 <= s.h; j += 32)
    for (int i = 0; i + 16 <= s.w; i += 32) {
      s.Fill(i, j, i + 8, j + 8, 0, 128, 128);
      s.Fill(i + 8, j, i + 16, j + 8, 255, 128, 128);
    }
  s.Pack(format);
  return s;
}

TEST(FbToneGrade, GradesOnIdentityCurves) {
  uint8_t identity[256], flat[256];
  for (int i = 0; i < 256; ++i) identity[i] = (uint8_t)i, flat[i] = 255;
  struct Case {
    const uint8_t* face;
    uint8_t iLow, high, fLow, fHigh, grade;
  };
  const Case cases[] = {
      {identity, 1, 254, 1, 254, 5},      // L = 508, t = 4, v = 10
      {identity, 0, 230, 0, 230, 5},      // L = 485, t = 3
      {identity, 100, 200, 100, 200, 4},  // L = 355: no t
      {identity, 60, 230, 60, 230, 4},    // L = 425
      {flat, 100, 200, 100, 200, 1},      // no t, V far above 4500: no v
      {flat, 1, 254, 1, 254, 2},          // t only
  };
  for (const Case& c : cases)
    EXPECT_EQ(FbToneGrade(identity, c.face, c.iLow, c.high, c.fLow, c.fHigh), c.grade)
        << (int)c.iLow << " " << (int)c.high;
}

TEST(FbColourGrade, DistanceOfTheGainsFromOne) {
  const std::pair<int, int> cases[] = {{0, 5}, {20, 5}, {31, 5}, {40, 4}, {60, 3}, {70, 2}, {79, 2}, {80, 1}, {100, 1}};
  for (auto [d, grade] : cases) {
    std::vector<uint32_t> g(256, 1024);
    for (int x = 50; x <= 219; ++x) g[x] = (uint32_t)(1024 + ((x & 1) ? d : -d));
    EXPECT_EQ(FbColourGrade(g.data(), g.data(), g.data()), grade) << d;
  }
}

TEST(FbMeasureFaces, BrightWideFaceGetsTheBestToneGrade) {
  BeautifierFixture f;
  Scene s = MakeBrightScene(GT_FORMAT_YUV420_PLANAR);
  const std::vector<uint8_t> before = s.Bytes();
  FbFace face = Face(kFace, 1);
  uint8_t tone = 0, colour = 0;
  ASSERT_EQ(FbMeasureFaces(f.fb, &s.image, &face, 1, &tone, &colour), SFB_OK);
  EXPECT_EQ(tone, 5);
  EXPECT_LT(colour, 5);  // grey is far from skin
  EXPECT_EQ(s.Bytes(), before);
  EXPECT_EQ(f.fb->usage & FB_USAGE_MEASURE_FACES, FB_USAGE_MEASURE_FACES);
  // The dim, bluish face of the correction scene needs lifting and colour.
  Scene dim = MakeScene(GT_FORMAT_YUV420_PLANAR);
  uint8_t dimTone = 0, dimColour = 0;
  ASSERT_EQ(FbMeasureFaces(f.fb, &dim.image, &face, 1, &dimTone, &dimColour), SFB_OK);
  EXPECT_LT(dimTone, tone);
  EXPECT_GE(dimTone, 1);
  EXPECT_GE(dimColour, 1);
  EXPECT_LE(dimColour, 5);
}

TEST(FbMeasureFaces, OutputsOnlyOnSuccessImageRestoredOnEveryPath) {
  BeautifierFixture f;
  const size_t own = f.h.liveBlocks();  // the beautifier's own blocks
  const std::vector<uint8_t> original = MakeBrightScene(GT_FORMAT_NV21).Bytes();
  FbFace face = Face(kFace, 1);
  for (long k = 0;; ++k) {
    Scene s = MakeBrightScene(GT_FORMAT_NV21);
    uint8_t tone = 0xEE, colour = 0xEE;
    f.h.failAt = f.h.allocations + k;
    const int32_t rc = FbMeasureFaces(f.fb, &s.image, &face, 1, &tone, &colour);
    f.h.failAt = -1;
    EXPECT_EQ(f.h.liveBlocks(), own);
    ASSERT_EQ(s.Bytes(), original) << k;
    if (rc == SFB_OK) {
      EXPECT_EQ(tone, 5);
      break;
    }
    EXPECT_EQ(rc, SFB_ERR_NO_MEMORY);
    EXPECT_EQ(tone, 0xEE);
    EXPECT_EQ(colour, 0xEE);
  }
  // Zero area: 97, bytes untouched; duplicate ids: -4.
  Scene s = MakeBrightScene(GT_FORMAT_NV21);
  uint8_t tone = 0xEE, colour = 0xEE;
  FbFace none = Face({10, 10, 0, 0}, 1);
  EXPECT_EQ(FbMeasureFaces(f.fb, &s.image, &none, 1, &tone, &colour), SFB_PARTIAL);
  FbFace two[2] = {Face(kFace, 3), Face(kSmallFace, 3)};
  EXPECT_EQ(FbMeasureFaces(f.fb, &s.image, two, 2, &tone, &colour), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(tone, 0xEE);
  EXPECT_EQ(colour, 0xEE);
  EXPECT_EQ(s.Bytes(), original);
}

TEST(SfbMeasureFaces, EngineWritesTheGradesOnlyOnSuccess) {
  orcada::testsupport::CountingHeap h;
  _SFB_ENGINE* e = nullptr;
  ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
  Scene s = MakeBrightScene(GT_FORMAT_YUV420_PLANAR);
  SFB_FACE face{};
  face.id = 1;
  face.x = kFace.x, face.y = kFace.y, face.w = kFace.w, face.h = kFace.h;
  uint32_t first = 0xDEAD, second = 0xDEAD;
  SFB_FACE flat = face;
  flat.w = 0;
  EXPECT_EQ(SfbMeasureFaces(e, &s.image, &flat, 1, &first, &second), SFB_PARTIAL);
  EXPECT_EQ(first, 0xDEADu);
  EXPECT_EQ(second, 0xDEADu);
  ASSERT_EQ(SfbMeasureFaces(e, &s.image, &face, 1, &first, &second), SFB_OK);
  EXPECT_EQ(first, 5u);
  EXPECT_GE(second, 1u);
  EXPECT_LE(second, 5u);
  EXPECT_EQ(e->usage & (1u << 7), 1u << 7);
  // The correction through the engine, and its refusals.
  const uint32_t params[2] = {128, 128};
  Scene c = MakeScene(GT_FORMAT_YUV420_PLANAR);
  EXPECT_EQ(SfbProcessSimple(e, &c.image, &face, 1, params), SFB_OK);
  EXPECT_EQ(e->usage & (1u << 2), 1u << 2);
  EXPECT_NE(c.Bytes(), MakeScene(GT_FORMAT_YUV420_PLANAR).Bytes());
  GT_IMAGE tiny = c.image;
  tiny.width = 63;
  EXPECT_EQ(SfbProcessSimple(e, &tiny, &face, 1, params), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(SfbMeasureFaces(e, &tiny, &face, 1, &first, &second), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(SfbProcessSimple(e, &c.image, &face, -1, params), SFB_ERR_BAD_ARGUMENT);
  SfbDestroy(e);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

}  // namespace
