// De-flash on synthetic faces: skin with planted shine spots, eyes and a mouth that
// hold bright highlights of their own, faces at the borders, every bound layout.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbDeflash.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelRead.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Disc {
  int x, y, r;
};

// A synthetic portrait: a skin ellipse over a face box, lightly textured, on a
// blue-green background; shine discs on the skin; dark eyes and red lips, each with a
// bright highlight of skin colour (which de-flash must leave alone).
struct Portrait {
  int w = 640, h = 480;
  FbBox face{180, 110, 280, 270};
  FbBox eye1{250, 190, 40, 40}, eye2{350, 190, 40, 40};
  FbBox mouth{264, 290, 110, 60};  // the box placed from the eyes
  std::vector<Disc> spots{{226, 280, 14}, {414, 280, 14}, {320, 140, 14}};
  uint8_t skinY = 140;
  int texture = 5;  // luma noise amplitude
  bool eyes = true;

  static int Noise(int x, int y, int amplitude) {
    if (amplitude == 0) return 0;
    const uint32_t hsh = ((uint32_t)x * 73856093u) ^ ((uint32_t)y * 19349663u);
    return (int)((hsh >> 7) % (uint32_t)(2 * amplitude + 1)) - amplitude;
  }
  static bool In(const Disc& d, int x, int y) {
    return (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r;
  }
  static bool InBox(const FbBox& b, int x, int y) {
    return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
  }
  YuvColour At(int x, int y) const {
    const double cx = face.x + face.w / 2.0, cy = face.y + face.h / 2.0;
    const double ex = (x - cx) / (face.w * 0.62), ey = (y - cy) / (face.h * 0.62);
    if (ex * ex + ey * ey > 1) return {70, 150, 100};
    if (eyes) {
      for (const FbBox& e : {eye1, eye2}) {
        const Disc iris{e.x + 19, e.y + 19, 12}, glint{e.x + 19, e.y + 19, 4};
        if (In(glint, x, y)) return {236, 112, 146};
        if (In(iris, x, y)) return {40, 120, 135};
      }
      const Disc lipGlint{320, 320, 6};
      if (In(lipGlint, x, y)) return {236, 112, 146};
      if (x >= 275 && x < 365 && y >= 305 && y < 335) return {105, 112, 178};
    }
    for (const Disc& d : spots)
      if (In(d, x, y)) return {236, 112, 146};
    return {(uint8_t)(skinY + Noise(x, y, texture)), (uint8_t)(108 + Noise(y, x, 2)),
            (uint8_t)(152 + Noise(x + 7, y, 2))};
  }
  FbFace Face() const {
    FbFace f{};
    f.size = sizeof(FbFace);
    f.id = 1;
    f.box = face;
    if (eyes) f.eye1 = eye1, f.eye2 = eye2;
    return f;
  }
};

struct Outcome {
  int32_t apply = 0, deflash = 0;
};

// Applies de-flash alone at a strength, through the beautifier's apply entry.
Outcome Apply(BeautifierFixture& b, GT_IMAGE& image, std::vector<FbFace> faces, uint32_t strength) {
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 3;
  c.deflash = {8, (uint8_t)strength, {}};
  EXPECT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
  FbStatus* status = nullptr;
  Outcome r;
  r.apply = FbApply(b.fb, nullptr, nullptr, &image, faces.data(), (int32_t)faces.size(), &status,
                    nullptr, nullptr);
  r.deflash = status ? FbStatusGet(status, 1u << FB_EFFECT_DEFLASH) : -100;
  if (status) FbStatusDestroy(status);
  return r;
}

double DistanceToSpots(const Portrait& p, int x, int y) {
  double best = 1e9;
  for (const Disc& d : p.spots) best = std::min(best, std::hypot(x - d.x, y - d.y) - d.r);
  return best;
}

struct Change {
  int raised = 0, lowered = 0;
  double farthest = 0;       // distance of a lowered pixel from the nearest spot edge
  int protectedChanged = 0;  // samples of the eye and mouth boxes that changed (any plane)
  double spotBefore = 0, spotAfter = 0;
  int spotPixels = 0, maxDrop = 0;
};

Change Compare(const Portrait& p, const GT_IMAGE& before, const GT_IMAGE& after) {
  FbPixelReader a, b;
  EXPECT_TRUE(a.Init(&before));
  EXPECT_TRUE(b.Init(&after));
  Change c;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int y0 = a.Y(x, y), y1 = b.Y(x, y);
      const bool prot = Portrait::InBox(p.eye1, x, y) || Portrait::InBox(p.eye2, x, y) ||
                        Portrait::InBox(p.mouth, x, y);
      if (prot && (y0 != y1 || a.Cb(x, y) != b.Cb(x, y) || a.Cr(x, y) != b.Cr(x, y)))
        ++c.protectedChanged;
      if (y1 > y0) ++c.raised;
      if (y1 < y0) {
        ++c.lowered;
        c.farthest = std::max(c.farthest, DistanceToSpots(p, x, y));
        c.maxDrop = std::max(c.maxDrop, y0 - y1);
      }
      for (const Disc& d : p.spots)
        if (Portrait::In(d, x, y)) {
          c.spotBefore += y0;
          c.spotAfter += y1;
          ++c.spotPixels;
        }
    }
  if (c.spotPixels) c.spotBefore /= c.spotPixels, c.spotAfter /= c.spotPixels;
  return c;
}

TEST(FbDeflash, LowersShineOnlyAroundTheSpotsInEveryLayout) {
  const Portrait p;
  for (uint32_t format : kSkinFormats) {
    auto before = PaintYuv(format, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
    auto img = PaintYuv(format, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
    BeautifierFixture b;
    const Outcome r = Apply(b, img->image, {p.Face()}, 200);
    EXPECT_EQ(r.deflash, SFB_OK) << format;
    EXPECT_EQ(r.apply, SFB_OK) << format;
    const Change c = Compare(p, before->image, img->image);
    EXPECT_EQ(c.raised, 0) << format;
    EXPECT_EQ(c.protectedChanged, 0) << format;
    EXPECT_GT(c.lowered, 0) << format;
    EXPECT_LT(c.farthest, 48) << format;
    EXPECT_LT(c.spotAfter, c.spotBefore - 25) << format;
    std::printf("format %08x: spots %.1f -> %.1f, lowered %d, farthest %.1f, max drop %d\n", format,
                c.spotBefore, c.spotAfter, c.lowered, c.farthest, c.maxDrop);
  }
}

TEST(FbDeflash, Strengths1And255) {
  const Portrait p;
  auto before = PaintYuv(GT_FORMAT_YUV420_PLANAR, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
  Change at[2];
  const uint32_t strengths[2] = {1, 255};
  for (int k = 0; k < 2; ++k) {
    auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
    BeautifierFixture b;
    EXPECT_EQ(Apply(b, img->image, {p.Face()}, strengths[k]).deflash, SFB_OK);
    at[k] = Compare(p, before->image, img->image);
    EXPECT_EQ(at[k].raised, 0);
    EXPECT_EQ(at[k].protectedChanged, 0);
  }
  // Strength 1: weights of 0 or 1 (the feathering blur rounds a lone 1 down to 0), a
  // pull of at most 1/256 of the way: two levels.
  EXPECT_LE(at[0].maxDrop, 2);
  // Strength 255: a solid spot is pulled about three quarters of the way (191/255)
  // toward its blurred, compressed target.
  EXPECT_LT(at[1].spotAfter, at[1].spotBefore - 35);
  EXPECT_GT(at[1].maxDrop, 45);
  std::printf("strength 1: lowered %d, max drop %d; strength 255: spots %.1f -> %.1f, max drop %d\n",
              at[0].lowered, at[0].maxDrop, at[1].spotBefore, at[1].spotAfter, at[1].maxDrop);
}

TEST(FbDeflash, NothingToRepair) {
  // No eye boxes: 97, nothing changes. Uniform skin without shine: 0, nothing changes.
  struct Case {
    bool eyes;
    bool spots;
    int32_t expect;
  } cases[] = {{false, true, SFB_PARTIAL}, {true, false, SFB_OK}};
  for (const Case& c : cases) {
    Portrait p;
    p.eyes = c.eyes;
    p.texture = 0;
    if (!c.spots) p.spots.clear();
    auto before = PaintYuv(GT_FORMAT_NV12, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
    auto img = PaintYuv(GT_FORMAT_NV12, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
    BeautifierFixture b;
    EXPECT_EQ(Apply(b, img->image, {p.Face()}, 255).deflash, c.expect) << c.eyes;
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(img->planes[k] == before->planes[k]) << "plane " << k << " eyes " << c.eyes;
  }
}

TEST(FbDeflash, FacesAtTheBorders) {
  // Faces in the corners of an image whose size is no multiple of 4 or 8; the skin
  // covers the whole image and the spots lie close to the edges (the sanitizer build
  // sees any access outside the planes).
  for (uint32_t format : kSkinFormats) {
    Portrait p;
    p.w = 642, p.h = 482;
    p.face = {0, 0, 200, 220};
    const auto skin = [&](int x, int y) -> YuvColour {
      if (Portrait::In({6, 6, 10}, x, y) || Portrait::In({p.w - 8, p.h - 8, 10}, x, y) ||
          Portrait::In({100, 150, 12}, x, y) || Portrait::In({540, 330, 12}, x, y))
        return {236, 112, 146};
      return {(uint8_t)(140 + Portrait::Noise(x, y, 5)), 108, 152};
    };
    auto before = PaintYuv(format, p.w, p.h, skin);
    auto img = PaintYuv(format, p.w, p.h, skin);
    FbFace a{}, c{};
    a.size = c.size = sizeof(FbFace);
    a.id = 1, c.id = 2;
    a.box = {0, 0, 200, 220};
    a.eye1 = {40, 60, 30, 30}, a.eye2 = {120, 60, 30, 30};
    c.box = {442, 262, 200, 220};
    c.eye1 = {480, 320, 30, 30}, c.eye2 = {570, 320, 30, 30};
    BeautifierFixture b;
    const Outcome r = Apply(b, img->image, {a, c}, 255);
    EXPECT_EQ(r.deflash, SFB_OK) << format;
    FbPixelReader rb, ra;
    ASSERT_TRUE(rb.Init(&before->image));
    ASSERT_TRUE(ra.Init(&img->image));
    int lowered = 0;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        ASSERT_LE(ra.Y(x, y), rb.Y(x, y)) << format << " at " << x << "," << y;
        lowered += ra.Y(x, y) < rb.Y(x, y);
      }
    EXPECT_GT(lowered, 0) << format;
  }
}

// The work records as de-flash left them (the pipeline releases its own).
std::vector<FbWorkFace> gRecords;
int32_t DeflashAndKeepRecords(FbBeautifier* fb) {
  const int32_t rc = FbDeflash(fb);
  gRecords.assign(fb->work, fb->work + fb->workCount);
  return rc;
}

std::vector<FbWorkFace> Records(GT_IMAGE& image, std::vector<FbFace> faces) {
  std::vector<FbSection> sections(FbPipelineSections, FbPipelineSections + FB_EFFECT_COUNT);
  for (FbSection& s : sections)
    if (s.effect == FB_EFFECT_DEFLASH) s.run = DeflashAndKeepRecords;
  BeautifierFixture b;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 3;
  c.deflash = {8, 200, {}};
  EXPECT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
  gRecords.clear();
  FbApplyWith(b.fb, nullptr, nullptr, &image, faces.data(), (int32_t)faces.size(), nullptr, nullptr,
              nullptr, sections.data(), FbPipelineRegionHooks);
  std::vector<FbWorkFace> out = gRecords;
  for (FbWorkFace& w : out) w.face.landmarks = nullptr;  // released with the pipeline
  return out;
}

TEST(FbDeflash, LumaFloorFollowsTheMeanSkinLuma) {
  // Skin in stripes of two lumas, 8 pixels wide (the mask samples every 8th pixel).
  // A dark face (mean below 55) takes samples above 20, others only above 60; the mean
  // skin luma of the record tells which samples were taken.
  struct Case {
    uint8_t dark, light;
    bool bothTaken;
  } cases[] = {{25, 45, true}, {50, 150, false}, {58, 100, false}};
  for (const Case& k : cases) {
    Portrait p;
    p.eyes = false;
    p.spots.clear();
    auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, p.w, p.h, [&](int x, int y) {
      const YuvColour c = p.At(x, y);
      if (c[0] == 70) return c;  // background
      return YuvColour{((x / 8) & 1) ? k.light : k.dark, 108, 152};
    });
    FbFace f = p.Face();
    f.eye1 = p.eye1, f.eye2 = p.eye2;
    const auto records = Records(img->image, {f});
    ASSERT_EQ(records.size(), 1u);
    if (k.bothTaken) {
      EXPECT_GT(records[0].meanSkinY, k.dark + 5) << +k.dark << "/" << +k.light;
      EXPECT_LT(records[0].meanSkinY, k.light - 5) << +k.dark << "/" << +k.light;
    } else {
      EXPECT_EQ(records[0].meanSkinY, k.light) << +k.dark << "/" << +k.light;
    }
    EXPECT_EQ(records[0].meanSkinCb, 108);
    EXPECT_EQ(records[0].meanSkinCr, 152);
  }
}

TEST(FbDeflash, EachFaceHasItsOwnRadius) {
  // Two faces side by side: one with wide shine (hot above 2 % of its skin, radius a
  // sixteenth of its side), one with a single small spot (a thirty-second).
  const int W = 1000, H = 500;
  const FbBox boxA{80, 120, 320, 320}, boxB{600, 120, 320, 320};
  const auto colour = [&](int x, int y) -> YuvColour {
    if (Portrait::In({240, 230, 40}, x, y) || Portrait::In({240, 370, 30}, x, y) ||
        Portrait::In({760, 230, 5}, x, y))
      return {236, 112, 146};
    const bool skin = Portrait::InBox({boxA.x - 30, boxA.y - 30, boxA.w + 60, boxA.h + 60}, x, y) ||
                      Portrait::InBox({boxB.x - 30, boxB.y - 30, boxB.w + 60, boxB.h + 60}, x, y);
    if (!skin) return {70, 150, 100};
    return {(uint8_t)(140 + Portrait::Noise(x, y, 3)), 108, 152};
  };
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, W, H, colour);
  FbFace a{}, b{};
  a.size = b.size = sizeof(FbFace);
  a.id = 1, b.id = 2;
  a.box = boxA, b.box = boxB;
  a.eye1 = {140, 180, 40, 40}, a.eye2 = {300, 180, 40, 40};
  b.eye1 = {660, 180, 40, 40}, b.eye2 = {820, 180, 40, 40};
  const auto records = Records(img->image, {a, b});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].spotFlag, 1u);
  EXPECT_EQ(records[1].spotFlag, 1u);
  EXPECT_EQ(records[0].radius, 320 / 16);
  EXPECT_EQ(records[1].radius, 320 / 32);
  EXPECT_GT(records[0].highlightLevel, records[1].highlightLevel);
}

// ---- the repair stage driven directly ----

// A bound 4:2:0 image with hand-made work records and spot map.
struct RepairBench {
  BeautifierFixture b;
  std::unique_ptr<orcada::testsupport::PlaneImage> img;
  explicit RepairBench(int w = 640, int h = 480) {
    img = PaintYuv(GT_FORMAT_YUV420_PLANAR, w, h, [](int, int) { return YuvColour{200, 110, 150}; });
    EXPECT_EQ(FbBindImages(b.fb, nullptr, nullptr, &img->image, nullptr, nullptr), SFB_OK);
    b.fb->config.strength[FB_EFFECT_DEFLASH] = 255;
    b.fb->work = FbHeapAllocZeroed<FbWorkFace>(b.fb->heap, 4);
    GT_IMAGE& spot = b.fb->scratch[1];
    EXPECT_EQ(FbAllocImage(b.fb->heap, &spot, (uint32_t)(w + 3) / 4, (uint32_t)(h + 3) / 4,
                           GT_FORMAT_GRAY8),
              SFB_OK);
    std::memset(spot.plane[0].data, 0, (size_t)spot.width * spot.height);
  }
  FbWorkFace& Add(FbBox box, uint8_t radius, int32_t highlight) {
    FbWorkFace& w = b.fb->work[b.fb->workCount++];
    w.inUse = 1;
    w.face.size = sizeof(FbFace);
    w.face.box = w.box = box;
    w.spotFlag = 1;
    w.radius = radius;
    w.highlightLevel = highlight;
    w.meanSkinCb = 110, w.meanSkinCr = 150;
    return w;
  }
  void Spot(int qx, int qy, int qw, int qh) {
    GT_IMAGE& s = b.fb->scratch[1];
    for (int y = qy; y < qy + qh; ++y) std::memset(s.plane[0].data + (size_t)y * s.width + qx, 255, (size_t)qw);
  }
  ~RepairBench() {
    FbFreeImage(b.fb->heap, &b.fb->scratch[1]);
    b.fb->scratch[1] = GT_IMAGE{};
  }
};

TEST(FbDeflashRepair, EarlierRegionErrorIsKept) {
  // The first region's quarter box has no width (a 2-pixel face): -4. The second face
  // would be repaired without fault, but its success does not turn the result into 0.
  RepairBench r;
  r.Add({20, 20, 2, 2}, 4, 150);
  r.Add({300, 150, 200, 220}, 12, 150);
  r.Spot(90, 60, 10, 10);
  EXPECT_EQ(FbDeflashRepair(r.b.fb), SFB_ERR_BAD_ARGUMENT);
  // The other order repairs the big face first, then meets the error.
  RepairBench s;
  s.Add({300, 150, 200, 220}, 12, 150);
  s.Add({20, 20, 2, 2}, 4, 150);
  s.Spot(90, 60, 10, 10);
  EXPECT_EQ(FbDeflashRepair(s.b.fb), SFB_ERR_BAD_ARGUMENT);
}

TEST(FbDeflashRepair, OverlappingFacesAreOneRegion) {
  RepairBench r;
  r.Add({100, 100, 200, 220}, 12, 150);
  r.Add({250, 120, 120, 140}, 6, 230);
  FbBox q[4];
  ASSERT_EQ(FbDeflashRegions(r.b.fb, q, 4), 1);
  // The larger face's region survives and takes in the smaller one's.
  RepairBench s;
  s.Add({100, 100, 200, 220}, 12, 150);
  s.Add({450, 120, 120, 140}, 6, 230);
  ASSERT_EQ(FbDeflashRegions(s.b.fb, q, 4), 2);
  EXPECT_LT(q[0].x + q[0].w, q[1].x);
}

TEST(FbDeflashRepair, WritesStayInsideTheRegionsAndLumaNeverRises) {
  // A solid spot: at strength 255 its centre moves about three quarters of the way
  // to the target; nothing outside the region's box changes.
  RepairBench r;
  r.Add({200, 120, 240, 260}, 15, 150);
  r.Spot(70, 60, 20, 20);
  std::vector<uint8_t> before = r.img->planes[0];
  ASSERT_EQ(FbDeflashRepair(r.b.fb), SFB_OK);
  FbBox q[1];
  ASSERT_EQ(FbDeflashRegions(r.b.fb, q, 1), 1);
  int changed = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint8_t a = before[(size_t)y * 640 + x], b = r.img->planes[0][(size_t)y * 640 + x];
      ASSERT_LE(b, a);
      if (a != b) {
        ++changed;
        ASSERT_TRUE(x >= 4 * q[0].x && x < 4 * (q[0].x + q[0].w) && y >= 4 * q[0].y &&
                    y < 4 * (q[0].y + q[0].h))
            << x << "," << y;
      }
    }
  EXPECT_GT(changed, 0);
  // The flat image is its own blurred target (curve A maps 200 to about 164).
  const uint8_t centre = r.img->planes[0][(size_t)(4 * 70 + 40) * 640 + 4 * 80];
  EXPECT_LT(centre, 200);
  EXPECT_GT(centre, 150);
}

TEST(FbDeflashRepair, StrengthScalesTheWeights) {
  // After the repair the spot map holds the weights: inside a solid spot the strength
  // table's top, 191 at strength 255 and 96 at 128 (less the box filter's rounding),
  // and never more than 1 at strength 1.
  struct Case {
    uint8_t strength;
    int lo, hi;
  } cases[] = {{255, 189, 191}, {128, 94, 96}, {1, 0, 1}};
  for (const Case& c : cases) {
    RepairBench r;
    r.b.fb->config.strength[FB_EFFECT_DEFLASH] = c.strength;
    r.Add({200, 120, 240, 260}, 15, 150);
    r.Spot(70, 60, 20, 20);
    ASSERT_EQ(FbDeflashRepair(r.b.fb), SFB_OK);
    const GT_IMAGE& w = r.b.fb->scratch[1];
    int top = 0;
    for (int i = 0; i < w.width * w.height; ++i) top = std::max<int>(top, w.plane[0].data[i]);
    EXPECT_GE(top, c.lo) << +c.strength;
    EXPECT_LE(top, c.hi) << +c.strength;
    EXPECT_GE(w.plane[0].data[(size_t)70 * w.width + 80], c.lo) << +c.strength;
  }
}

TEST(FbDeflash, EveryRefusedAllocationLeavesTheImageAndNoBlock) {
  // Each allocation of one apply refused in turn: the effect reports out of memory
  // with the image untouched, or (the feathering maps) goes on without them.
  const Portrait p;
  auto before = PaintYuv(GT_FORMAT_YUV420_PLANAR, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
  int outOfMemory = 0;
  for (long k = 0;; ++k) {
    auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, p.w, p.h, [&](int x, int y) { return p.At(x, y); });
    BeautifierFixture b;
    b.h.failAt = -1;
    FbConfig c{};
    c.size = sizeof(FbConfig);
    c.flags = 3;
    c.deflash = {8, 200, {}};
    ASSERT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
    b.h.failAt = b.h.allocations + k;
    FbFace f = p.Face();
    FbStatus* status = nullptr;
    const int32_t rc = FbApply(b.fb, nullptr, nullptr, &img->image, &f, 1, &status, nullptr, nullptr);
    const int32_t d = status ? FbStatusGet(status, 1u << FB_EFFECT_DEFLASH) : rc;
    if (status) FbStatusDestroy(status);
    const bool failed = b.h.allocations > b.h.failAt;
    if (!failed) {
      EXPECT_EQ(d, SFB_OK);
      break;
    }
    if (d == SFB_ERR_NO_MEMORY || rc == SFB_ERR_NO_MEMORY) {
      ++outOfMemory;
      for (int q = 0; q < 3; ++q) EXPECT_EQ(img->planes[q], before->planes[q]) << "allocation " << k;
    } else {
      EXPECT_EQ(d, SFB_OK) << "allocation " << k;
    }
    ASSERT_LT(k, 400);
  }
  EXPECT_GT(outOfMemory, 5);
}

}  // namespace
