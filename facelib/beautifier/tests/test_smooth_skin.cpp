// Skin smoothing end to end on a synthetic face: noisy skin is smoothed while a sharp
// edge, the eyes and the mouth keep their texture and chroma stays; the region
// records it appends, the bind state, modes, refusals, cancellation and memory.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbSmoothSkin.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbSmoothKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

int Noise(int x, int y) {
  return (int)((((uint32_t)x * 73856093u) ^ ((uint32_t)y * 19349663u)) % 25) - 12;
}

struct Rect {
  int x, y, w, h;
  bool has(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A YUV 4:2:0 picture: a bluish background, a skin-coloured face with noise on its
// luma, a sharp vertical step on one cheek, two textured dark eyes and a red mouth;
// optionally a skin-coloured "arm" apart from the face.
struct Picture {
  std::vector<uint8_t> y, u, v;
  GT_IMAGE image{};
  static constexpr Rect face{220, 100, 200, 260}, eye1{262, 180, 40, 24}, eye2{338, 180, 40, 24},
      mouth{285, 296, 70, 28}, cheek{236, 236, 44, 40}, arm{40, 300, 120, 150};
  static constexpr int edgeX = 330, edgeY0 = 236, edgeY1 = 280;
  // small: only a 40 x 40 patch of skin instead of the face.
  explicit Picture(bool withArm = false, bool skinBackground = false, bool small = false)
      : y((size_t)kW * kH), u((size_t)kW * kH / 4), v((size_t)kW * kH / 4) {
    const Rect f = small ? Rect{300, 200, 40, 40} : face;
    auto inFace = [f](int x, int yy) {
      const double dx = (x - (f.x + f.w / 2.0)) / (f.w / 2.0);
      const double dy = (yy - (f.y + f.h / 2.0)) / (f.h / 2.0);
      return dx * dx + dy * dy <= 1.0;
    };
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) {
        int Y = 90, cb = 150, cr = 110;
        const bool skin = inFace(c, r) || (withArm && arm.has(c, r)) || skinBackground;
        if (skin) {
          Y = 160 + Noise(c, r), cb = 110, cr = 150;
          if (c >= edgeX && r >= edgeY0 && r < edgeY1 && inFace(c, r)) Y += 40;
        }
        if (small) {
          y[(size_t)r * kW + c] = (uint8_t)Y;
          if ((r & 1) == 0 && (c & 1) == 0) {
            u[(size_t)(r / 2) * (kW / 2) + c / 2] = (uint8_t)cb;
            v[(size_t)(r / 2) * (kW / 2) + c / 2] = (uint8_t)cr;
          }
          continue;
        }
        if (eye1.has(c, r) || eye2.has(c, r)) Y = (c / 3) % 2 ? 30 : 200, cb = 128, cr = 128;
        if (mouth.has(c, r)) Y = (r / 3) % 2 ? 70 : 140, cb = 115, cr = 175;
        y[(size_t)r * kW + c] = (uint8_t)Y;
        if ((r & 1) == 0 && (c & 1) == 0) {
          u[(size_t)(r / 2) * (kW / 2) + c / 2] = (uint8_t)cb;
          v[(size_t)(r / 2) * (kW / 2) + c / 2] = (uint8_t)cr;
        }
      }
    image.format = GT_FORMAT_YUV420_PLANAR;
    image.width = kW, image.height = kH;
    image.plane[0] = {(uint32_t)kW, y.data()};
    image.plane[1] = {(uint32_t)kW / 2, u.data()};
    image.plane[2] = {(uint32_t)kW / 2, v.data()};
  }
  double Variance(const Rect& r) const {
    double s = 0, q = 0;
    for (int yy = r.y; yy < r.y + r.h; ++yy)
      for (int x = r.x; x < r.x + r.w; ++x) {
        const double p = y[(size_t)yy * kW + x];
        s += p, q += p * p;
      }
    const double n = (double)r.w * r.h;
    return q / n - (s / n) * (s / n);
  }
  // Mean luma step across the edge between columns edgeX - 1 - d and edgeX + d.
  double Step(int d) const {
    double s = 0;
    for (int r = edgeY0 + 6; r < edgeY1 - 6; ++r)
      s += (double)y[(size_t)r * kW + edgeX + d] - y[(size_t)r * kW + edgeX - 1 - d];
    return s / (edgeY1 - edgeY0 - 12);
  }
};

FbFace FaceRecord() {
  FbFace f{};
  f.size = sizeof(FbFace);
  f.id = 1;
  f.box = {Picture::face.x, Picture::face.y, Picture::face.w, Picture::face.h};
  f.eye1 = {Picture::eye1.x, Picture::eye1.y - 8, Picture::eye1.w, Picture::eye1.h + 16};
  f.eye2 = {Picture::eye2.x, Picture::eye2.y - 8, Picture::eye2.w, Picture::eye2.h + 16};
  return f;
}

// What the smoothing section left in the work records.
std::vector<FbWorkFace> gRecords;
uint32_t gBindState;
int32_t Capture(FbBeautifier* fb) {
  const int32_t rc = FbSmoothSkin(fb);
  gRecords.assign(fb->work, fb->work + fb->workCount);
  gBindState = fb->bindState;
  return rc;
}

struct Smoother : BeautifierFixture {
  FbSection sections[FB_EFFECT_COUNT];
  explicit Smoother(uint8_t strength = 150, uint32_t type = 2, uint32_t mode = 1, uint32_t flags = 2,
                    uint32_t level = 3)
      : BeautifierFixture(flags) {
    FbConfig c{};
    c.size = sizeof(FbConfig);
    c.flags = flags;
    c.level = level;
    c.smoothing = {sizeof(FbConfigSmoothing), strength, {}, type, mode};
    EXPECT_EQ(FbSetConfig(fb, &c), SFB_OK);
    std::memcpy(sections, FbPipelineSections, sizeof sections);
    for (FbSection& s : sections)
      if (s.effect == FB_EFFECT_SKIN_SMOOTHING) s.run = Capture;
  }
  // The effect's status.
  int32_t Apply(Picture* p, std::vector<FbFace> faces, FbProgress progress = nullptr) {
    gRecords.clear();
    gBindState = 99;
    FbStatus* status = nullptr;
    FbApplyWith(fb, nullptr, nullptr, &p->image, faces.empty() ? nullptr : faces.data(),
                (int32_t)faces.size(), &status, progress, nullptr, sections, FbPipelineRegionHooks);
    const int32_t rc = status ? status->status[FB_EFFECT_SKIN_SMOOTHING] : -100;
    if (status) FbStatusDestroy(status);
    return rc;
  }
};

TEST(FbSmoothSkin, SkinSmoothedEdgesAndFeaturesKept) {
  for (uint32_t type : {1u, 2u, 3u}) {
    Picture p;
    const Picture before;
    Smoother s(150, type, 1);
    ASSERT_EQ(s.Apply(&p, {FaceRecord()}), SFB_OK) << type;
    const double skin0 = before.Variance(Picture::cheek), skin1 = p.Variance(Picture::cheek);
    // Type 2 pulls the most; type 1 spares tones away from the block value, type 3
    // has a lower gain.
    EXPECT_LT(skin1 * (type == 2 ? 3 : 1.5), skin0) << "type " << type << ": " << skin0 << " -> " << skin1;
    std::printf("type %u: skin variance %.1f -> %.1f, step %.1f -> %.1f (1 px), %.1f -> %.1f (5 px)\n",
                type, skin0, skin1, before.Step(0), p.Step(0), before.Step(5), p.Step(5));
    EXPECT_GT(p.Step(5), 0.85 * before.Step(5)) << type;
    EXPECT_GT(p.Step(0), 0.5 * before.Step(0)) << type;
    for (const Rect& r : {Picture::eye1, Picture::eye2, Picture::mouth})
      EXPECT_GT(p.Variance(r), 0.8 * before.Variance(r)) << type << " " << r.x;
    EXPECT_EQ(p.u, before.u);
    EXPECT_EQ(p.v, before.v);
    // Outside the face (the background) nothing moves.
    for (int r = 0; r < 60; ++r)
      for (int c = 0; c < kW; ++c) ASSERT_EQ(p.y[(size_t)r * kW + c], before.y[(size_t)r * kW + c]);
  }
}

// The same picture packed (YUYV, UYVY) and semi-planar (NV12): the skin is smoothed
// the same way and no chroma byte changes.
TEST(FbSmoothSkin, OtherLayouts) {
  const Picture planar;
  for (uint32_t format : {(uint32_t)GT_FORMAT_YUYV, (uint32_t)GT_FORMAT_UYVY, (uint32_t)GT_FORMAT_NV12}) {
    const bool packed = format != GT_FORMAT_NV12;
    std::vector<uint8_t> p0((size_t)kW * kH * 2), p1;
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) {
        const uint8_t Y = planar.y[(size_t)r * kW + c];
        const uint8_t cb = planar.u[(size_t)(r / 2) * (kW / 2) + c / 2];
        const uint8_t cr = planar.v[(size_t)(r / 2) * (kW / 2) + c / 2];
        if (packed) {
          uint8_t* px = &p0[(size_t)r * kW * 2 + (size_t)(c & ~1) * 2];
          const bool u = format == GT_FORMAT_UYVY;
          px[(c & 1) * 2 + (u ? 1 : 0)] = Y;
          px[u ? 0 : 1] = cb;
          px[u ? 2 : 3] = cr;
        } else {
          p0[(size_t)r * kW + c] = Y;
        }
      }
    GT_IMAGE im{};
    im.format = format;
    im.width = kW, im.height = kH;
    if (packed) {
      im.plane[0] = {(uint32_t)kW * 2, p0.data()};
    } else {
      p0.resize((size_t)kW * kH);
      p1.resize((size_t)kW * kH / 2);
      for (int r = 0; r < kH / 2; ++r)
        for (int c = 0; c < kW / 2; ++c) {
          p1[(size_t)r * kW + 2 * c] = planar.u[(size_t)r * (kW / 2) + c];
          p1[(size_t)r * kW + 2 * c + 1] = planar.v[(size_t)r * (kW / 2) + c];
        }
      im.plane[0] = {(uint32_t)kW, p0.data()};
      im.plane[1] = {(uint32_t)kW, p1.data()};
    }
    const std::vector<uint8_t> b0 = p0, b1 = p1;
    Smoother s(150, 2, 1);
    gRecords.clear();
    FbFace face = FaceRecord();
    FbStatus* status = nullptr;
    FbApplyWith(s.fb, nullptr, nullptr, &im, &face, 1, &status, nullptr, nullptr, s.sections,
                FbPipelineRegionHooks);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status[FB_EFFECT_SKIN_SMOOTHING], SFB_OK) << format;
    FbStatusDestroy(status);
    auto Luma = [&](const std::vector<uint8_t>& v, int x, int y) -> double {
      if (!packed) return v[(size_t)y * kW + x];
      return v[(size_t)y * kW * 2 + (size_t)x * 2 + (format == GT_FORMAT_UYVY ? 1 : 0)];
    };
    double s0 = 0, q0 = 0, s1 = 0, q1 = 0;
    const Rect& c = Picture::cheek;
    for (int y = c.y; y < c.y + c.h; ++y)
      for (int x = c.x; x < c.x + c.w; ++x) {
        const double a = Luma(b0, x, y), b = Luma(p0, x, y);
        s0 += a, q0 += a * a, s1 += b, q1 += b * b;
      }
    const double n = (double)c.w * c.h;
    EXPECT_LT(3 * (q1 / n - s1 * s1 / n / n), q0 / n - s0 * s0 / n / n) << format;
    // Chroma: every byte that is not luma is as it was.
    if (packed) {
      for (size_t i = 0; i < p0.size(); ++i)
        if ((i % 2 == 1) == (format == GT_FORMAT_YUYV)) {
          ASSERT_EQ(p0[i], b0[i]) << format << " " << i;
        }
    } else {
      EXPECT_EQ(p1, b1);
    }
  }
}

TEST(FbSmoothSkin, StrengthOrdersTheEffect) {
  double last = 1e9;
  for (uint8_t strength : {40, 150, 255}) {
    Picture p;
    Smoother s(strength, 2, 1);
    ASSERT_EQ(s.Apply(&p, {FaceRecord()}), SFB_OK);
    const double v = p.Variance(Picture::cheek);
    EXPECT_LT(v, last) << int(strength);
    last = v;
  }
}

TEST(FbSmoothSkin, RegionRecords) {
  Picture p;
  Smoother s(150, 2, 1);
  ASSERT_EQ(s.Apply(&p, {FaceRecord()}), SFB_OK);
  ASSERT_GE(gRecords.size(), 2u);
  const FbWorkFace& face = gRecords[0];
  EXPECT_EQ(face.isFace, 1u);
  EXPECT_EQ(face.recordSize, 520u);
  EXPECT_EQ(gBindState, 1u);
  // The face's analysis box (half the working size here) was enlarged in place.
  EXPECT_EQ(face.analysisBox.y, std::max(0, 50 - 130 / 2));
  EXPECT_EQ(face.analysisBox.h, std::min(2 * 130, 240 - 1 - face.analysisBox.y));
  EXPECT_EQ(face.analysisBox.x, 110 - 100 / 4);
  EXPECT_EQ(face.analysisBox.w, 100 + 50);
  EXPECT_GT(face.mouthBox.w, 0);  // placed from the eyes
  const FbWorkFace& region = gRecords[1];
  EXPECT_EQ(region.isFace, 0u);
  EXPECT_EQ(region.inUse, 0u);
  EXPECT_EQ(region.recordSize, 520u);
  EXPECT_EQ(region.smoothFlag, 1u);
  EXPECT_EQ(region.smoothed, 1u);
  EXPECT_EQ(region.sizeClass, 2u);  // 200 x 260 of 640 x 480: over a 25th, under a quarter
  // The working box is the analysis box scaled (x 2), and the face's eyes and mouth
  // came with it.
  EXPECT_EQ(region.face.box.x, 2 * region.analysisBox.x);
  EXPECT_EQ(region.face.box.w, 2 * region.analysisBox.w);
  EXPECT_NEAR(region.analysisBox.x, 110, 6);
  EXPECT_NEAR(region.analysisBox.w, 100, 10);
  EXPECT_EQ(std::memcmp(&region.face.eye1, &face.face.eye1, sizeof(FbBox)), 0);
  EXPECT_EQ(std::memcmp(&region.mouthBox, &face.mouthBox, sizeof(FbBox)), 0);
}

TEST(FbSmoothSkin, BindStateCases) {
  {  // skin everywhere: more than 5.5 times the face's area
    Picture p(false, true);
    Smoother s(150, 2, 2);
    s.Apply(&p, {FaceRecord()});
    EXPECT_EQ(gBindState, 2u);
  }
  {  // a small face and little skin
    Picture p(false, false, true);
    Smoother s(150, 2, 1);
    FbFace f = FaceRecord();
    f.box = {298, 198, 44, 44};  // 22 x 22 at analysis size: under 500 pixels
    f.eye1 = f.eye2 = FbBox{0, 0, 0, 0};
    s.Apply(&p, {f});
    EXPECT_EQ(gBindState, 0u);
  }
}

TEST(FbSmoothSkin, ModeOneLeavesSkinAwayFromFacesModeTwoSmoothsIt) {
  const Picture before(true);
  Picture one(true), two(true);
  Smoother s1(150, 2, 1), s2(150, 2, 2);
  ASSERT_EQ(s1.Apply(&one, {FaceRecord()}), SFB_OK);
  ASSERT_EQ(s2.Apply(&two, {FaceRecord()}), SFB_OK);
  const Rect armPatch{60, 330, 60, 60};
  EXPECT_EQ(one.Variance(armPatch), before.Variance(armPatch));
  EXPECT_LT(two.Variance(armPatch) * 3, before.Variance(armPatch));
  EXPECT_LT(one.Variance(Picture::cheek) * 3, before.Variance(Picture::cheek));
  EXPECT_LT(two.Variance(Picture::cheek) * 3, before.Variance(Picture::cheek));
}

TEST(FbSmoothSkin, WithoutFaces) {
  // Flags bit 0: the plain colour mask makes the regions; mode 1 smooths them.
  const Picture before(true);
  Picture p(true);
  Smoother s(150, 2, 1, 3);
  ASSERT_EQ(s.Apply(&p, {}), SFB_OK);
  ASSERT_FALSE(gRecords.empty());
  for (const FbWorkFace& r : gRecords) EXPECT_EQ(r.isFace, 0u);
  EXPECT_LT(p.Variance({60, 330, 60, 60}) * 3, before.Variance({60, 330, 60, 60}));
}

TEST(FbSmoothSkin, TypesAndLevelsOutOfRange) {
  const struct {
    uint32_t type, level;
  } cases[] = {{0, 3}, {4, 3}, {2, 0}, {2, 4}, {1, 7}};
  for (const auto& c : cases) {
    Picture p;
    const Picture before;
    Smoother s(150, 2, 1);
    s.fb->config.smoothType = c.type;
    s.fb->config.level = c.level;
    EXPECT_EQ(s.Apply(&p, {FaceRecord()}), SFB_ERR_BAD_ARGUMENT) << c.type << " " << c.level;
    EXPECT_EQ(p.y, before.y);
    EXPECT_EQ(p.u, before.u);
  }
}

TEST(FbSmoothSkin, LevelsOneAndTwo) {
  for (uint32_t level : {1u, 2u}) {
    Picture p;
    const Picture before;
    Smoother s(150, 1, 1, 2, level);
    ASSERT_EQ(s.Apply(&p, {FaceRecord()}), SFB_OK) << level;
    EXPECT_LT(p.Variance(Picture::cheek) * 2, before.Variance(Picture::cheek)) << level;
  }
}

int32_t gPhase1;
int32_t gStopAt;
int32_t StopAt(void*, int32_t phase, int32_t) {
  if (phase != 1) return 0;
  return ++gPhase1 == gStopAt ? 1 : 0;
}

TEST(FbSmoothSkin, Cancellation) {
  // The first report (10, after the mask) and one during the blend both stop it.
  for (int32_t stop : {1, 400}) {
    Picture p;
    const Picture before;
    Smoother s(150, 2, 1);
    gPhase1 = 0, gStopAt = stop;
    EXPECT_EQ(s.Apply(&p, {FaceRecord()}, StopAt), SFB_CANCELLED) << stop;
    if (stop == 1) {
      EXPECT_EQ(p.y, before.y);
    }
  }
}

TEST(FbSmoothSkin, OutOfMemoryAnywhereLeavesNothing) {
  // Every allocation in turn fails; each run ends cleanly (the fixture checks leaks).
  bool succeeded = false;
  for (long k = 0; k < 400 && !succeeded; ++k) {
    Picture p;
    Smoother s(150, 2, 1);
    s.h.failAt = s.h.allocations + k;
    const int32_t rc = s.Apply(&p, {FaceRecord()});
    ASSERT_TRUE(rc == SFB_OK || rc == SFB_ERR_NO_MEMORY || rc == -100 || rc == 96) << k << " " << rc;
    succeeded = rc == SFB_OK;
    s.h.failAt = -1;
  }
  EXPECT_TRUE(succeeded);
}

TEST(FbSmoothSkin, GainsAndLimits) {
  EXPECT_EQ(FbIntSqrt(1152 * FbSmoothingTable[255]), 1536u);
  EXPECT_EQ(FbIntSqrt(384 * FbSmoothingTable[255]), 886u);
  const int sig[][2] = {{0, 0}, {16, 4}, {255, 16}, {256, 17}, {1023, 31}, {1024, 35}, {5999, 83}, {6000, 78}};
  for (const auto& c : sig) EXPECT_EQ(FbSmoothSigma(c[0]), c[1]) << c[0];
  // Limits: L clamped to 60..200, Dm = round((5 * (table >> 1) + 640) / 128).
  FbSmoothBuildClipTables(10, 255);  // L = 60, Dm = 45
  EXPECT_EQ(FbSmoothClipHigh[0], 60 - 45);
  EXPECT_EQ(FbSmoothClipLow[255], (157 * 90 + 64) / 128 - 45);
  EXPECT_EQ(FbSmoothClipHigh[255], (157 * 102 + 64) / 128 - 45);
  FbSmoothBuildClipTables(250, 0);  // L = 200, Dm = 5
  EXPECT_EQ(FbSmoothClipHigh[100], (150 * 102 + 64) / 128 - 5);
}

TEST(FbSmoothingTable, GivenEntriesAndShape) {
  const uint32_t given[][2] = {{0, 0}, {64, 129}, {128, 516}, {192, 1161}, {255, 2048}};
  for (const auto& g : given) EXPECT_EQ(FbSmoothingTable[g[0]], g[1]) << g[0];
  for (int s = 1; s < 256; ++s) {
    EXPECT_GE(FbSmoothingTable[(size_t)s], FbSmoothingTable[(size_t)s - 1]) << s;
    EXPECT_NEAR((double)FbSmoothingTable[(size_t)s], 2048.0 * (s / 255.0) * (s / 255.0), 2.0) << s;
  }
}

}  // namespace
