// Blemish removal on synthetic faces: red dots on smooth and on textured skin, the
// strength range, the features it must leave alone, faces at the image borders in
// every layout, refused allocations and the per-face result rule.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBlemish.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "tools/testsupport/PlaneImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using orcada::testsupport::PlaneImage;

struct Ycc {
  uint8_t y, cb, cr;
};

constexpr Ycc kSkin{170, 110, 150};
constexpr Ycc kEye{40, 128, 128};
constexpr Ycc kBrow{70, 125, 135};
constexpr Ycc kLips{110, 120, 190};
constexpr Ycc kDot{160, 108, 168};

struct Disc {
  int cx, cy, r;
  bool in(int x, int y) const { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }
};

// A face drawn in full-resolution pixels: the colour of every pixel.
struct FaceDrawing {
  FaceDrawing(int width, int height) : w(width), h(height) {}
  int w, h;
  FbBox face{100, 100, 200, 200};
  FbBox eye1{140, 150, 40, 24}, eye2{220, 150, 40, 24};
  FbBox brow1{138, 128, 44, 8}, brow2{218, 128, 44, 8};
  FbBox lips{160, 250, 80, 24};
  std::vector<Disc> dots;
  int texture = 0;  // luma amplitude of 6 x 6 blocks of texture over the skin
  uint32_t seed = 3;

  static bool In(const FbBox& b, int x, int y) {
    return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
  }
  std::vector<Ycc> Paint() const {
    std::vector<Ycc> px((size_t)w * h);
    std::mt19937 rng(seed);
    std::vector<int> blocks((size_t)(w / 6 + 1) * (h / 6 + 1));
    for (int& b : blocks) b = texture ? (int)(rng() % (2 * texture + 1)) - texture : 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Ycc c = kSkin;
        const int noise = (int)(rng() % 5) - 2;  // luma grain of smooth skin
        // Light from the image's left: the luma falls by 70 levels across the image.
        const int shade = 35 - 70 * x / w;
        c.y = (uint8_t)std::clamp(c.y + shade + noise + blocks[(size_t)(y / 6) * (w / 6 + 1) + x / 6], 0, 255);
        for (const Disc& d : dots)
          if (d.in(x, y)) c = {(uint8_t)std::clamp(kDot.y + noise, 0, 255), kDot.cb, kDot.cr};
        if (In(eye1, x, y) || In(eye2, x, y)) c = kEye;
        if (In(brow1, x, y) || In(brow2, x, y)) c = kBrow;
        if (In(lips, x, y)) c = kLips;
        px[(size_t)y * w + x] = c;
      }
    return px;
  }
};

void AddDots(FaceDrawing& d, std::initializer_list<Disc> dots) {
  for (const Disc& x : dots) d.dots.push_back(x);
}

// The drawing in one of the layouts the effect takes; chroma from the block's first pixel.
PlaneImage Render(uint32_t format, const FaceDrawing& d) {
  const std::vector<Ycc> px = d.Paint();
  const int w = d.w;
  return PlaneImage(format, d.w, d.h, [&](int k, size_t i) -> uint8_t {
    auto at = [&](int x, int y, int c) {
      const Ycc& p = px[(size_t)y * w + x];
      return c == 0 ? p.y : c == 1 ? p.cb : p.cr;
    };
    switch (format) {
      case GT_FORMAT_YUV444_PLANAR: return at((int)(i % w), (int)(i / w), k);
      case GT_FORMAT_YUV422_PLANAR:
        return k == 0 ? at((int)(i % w), (int)(i / w), 0) : at((int)(i % (w / 2)) * 2, (int)(i / (w / 2)), k);
      case GT_FORMAT_YUV420_PLANAR:
        return k == 0 ? at((int)(i % w), (int)(i / w), 0)
                      : at((int)(i % (w / 2)) * 2, (int)(i / (w / 2)) * 2, k);
      case GT_FORMAT_NV12: {
        if (k == 0) return at((int)(i % w), (int)(i / w), 0);
        const int x = (int)(i % w) & ~1, y = (int)(i / w) * 2;
        return at(x, y, (i & 1) ? 2 : 1);
      }
      case GT_FORMAT_YUYV:
      case GT_FORMAT_UYVY: {
        const int row = (int)(i / (2 * w)), byte = (int)(i % (2 * w)), pair = byte / 4, b = byte % 4;
        const bool uyvy = format == GT_FORMAT_UYVY;
        const int lumaAt = uyvy ? 1 : 0;
        if (b % 2 == lumaAt) return at(pair * 2 + b / 2, row, 0);
        return at(pair * 2, row, (b / 2 == 0) ? 1 : 2);
      }
      default: return 0;
    }
  });
}

// Pixel (x, y) of channel c of a rendered image.
uint8_t Sample(const PlaneImage& im, int c, int x, int y) {
  const GT_IMAGE& g = im.image;
  switch (g.format) {
    case GT_FORMAT_YUV444_PLANAR: return g.plane[c].data[(size_t)y * g.plane[c].stride + x];
    case GT_FORMAT_YUV422_PLANAR:
      return c == 0 ? g.plane[0].data[(size_t)y * g.plane[0].stride + x]
                    : g.plane[c].data[(size_t)y * g.plane[c].stride + x / 2];
    case GT_FORMAT_YUV420_PLANAR:
      return c == 0 ? g.plane[0].data[(size_t)y * g.plane[0].stride + x]
                    : g.plane[c].data[(size_t)(y / 2) * g.plane[c].stride + x / 2];
    case GT_FORMAT_NV12:
      return c == 0 ? g.plane[0].data[(size_t)y * g.plane[0].stride + x]
                    : g.plane[1].data[(size_t)(y / 2) * g.plane[1].stride + (x & ~1) + c - 1];
    default: {
      const uint8_t* row = g.plane[0].data + (size_t)y * g.plane[0].stride + (size_t)(x / 2) * 4;
      const bool uyvy = g.format == GT_FORMAT_UYVY;
      if (c == 0) return row[(x & 1) * 2 + (uyvy ? 1 : 0)];
      return row[(c == 1 ? 0 : 2) + (uyvy ? 0 : 1)];
    }
  }
}

// The beautifier set up as the apply pipeline leaves it for the sections: the bound
// image at working size (factors 1024) and one work record per face.
struct Blemish : BeautifierFixture {
  std::vector<FbWorkFace> work;
  void Face(const FaceDrawing& d, int32_t roll = 0, int32_t profile = 0, bool eyes = true) {
    FbWorkFace w{};
    w.face.size = sizeof(FbFace);
    w.face.id = (int32_t)work.size() + 1;
    w.face.box = d.face;
    w.face.roll = roll;
    w.face.profileAngle = profile;
    if (eyes) w.face.eye1 = d.eye1, w.face.eye2 = d.eye2;
    w.box = d.face;
    w.inUse = 1;
    work.push_back(w);
  }
  int32_t Run(GT_IMAGE* image, uint8_t strength) {
    fb->bound = *image;
    fb->boundWidth = image->width;
    fb->boundHeight = image->height;
    fb->workingWidth = image->width;
    fb->workingHeight = image->height;
    fb->config.strength[FB_EFFECT_BLEMISH] = strength;
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    const int32_t rc = FbRemoveBlemishes(fb);
    fb->work = nullptr;
    fb->workCount = 0;
    fb->bound = GT_IMAGE{};
    return rc;
  }
};

// Mean of channel c over a disc and over the ring from r + 3 to r + 8 around it.
double Contrast(const PlaneImage& im, int c, const Disc& d) {
  double in = 0, out = 0;
  int nin = 0, nout = 0;
  for (int y = d.cy - d.r - 8; y <= d.cy + d.r + 8; ++y)
    for (int x = d.cx - d.r - 8; x <= d.cx + d.r + 8; ++x) {
      const double r = std::sqrt((double)(x - d.cx) * (x - d.cx) + (double)(y - d.cy) * (y - d.cy));
      if (r <= d.r) in += Sample(im, c, x, y), ++nin;
      else if (r >= d.r + 3 && r <= d.r + 8) out += Sample(im, c, x, y), ++nout;
    }
  return in / nin - out / nout;
}

// Every pixel of the boxes unchanged in all three channels.
void ExpectUntouched(const PlaneImage& before, const PlaneImage& after, std::initializer_list<FbBox> boxes) {
  for (const FbBox& b : boxes)
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(Sample(after, c, x, y), Sample(before, c, x, y)) << x << "," << y << " ch " << c;
}

TEST(FbRemoveBlemishes, RedDotOnSmoothSkinIsRemoved) {
  FaceDrawing d{400, 400};
  const Disc dot{150, 220, 2};
  AddDots(d, {dot});
  for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_YUV444_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    const PlaneImage before = Render(format, d);
    PlaneImage im = Render(format, d);
    Blemish b;
    b.Face(d);
    ASSERT_EQ(b.Run(&im.image, 255), SFB_OK);
    const double cr0 = Contrast(before, 2, dot), cr1 = Contrast(im, 2, dot);
    const double y0 = Contrast(before, 0, dot), y1 = Contrast(im, 0, dot);
    EXPECT_GT(cr0, 10.0);
    // The dot takes the blurred surroundings (which still hold a little of it) through
    // the gain curves, which lift Cr by about 2 %: more than half of its redness goes.
    EXPECT_LT(std::abs(cr1), cr0 / 2) << "Cr contrast " << cr0 << " -> " << cr1;
    EXPECT_LT(std::abs(y1), std::abs(y0) / 2) << "Y contrast " << y0 << " -> " << y1;
    // Eyes and brows keep every sample, and so do the lips inside their rim. The
    // lips' colour lies along the skin model's major axis here, so the skin map takes
    // them; along the rim, where they are redder than the mean around them and the
    // texture measure still counts as smooth, the weight is not 0 (most on the lower
    // and right rim, where the reduced texture map lies half a sample off) and the
    // rim softens, by far less than the lips' contrast with the skin.
    ExpectUntouched(before, im, {d.eye1, d.eye2, d.brow1, d.brow2});
    const FbBox& l = d.lips;
    ExpectUntouched(before, im, {FbBox{l.x + 8, l.y + 8, l.w - 16, l.h - 16}});
    for (int y = l.y; y < l.y + l.h; ++y)
      for (int x = l.x; x < l.x + l.w; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_LE(std::abs(Sample(im, c, x, y) - Sample(before, c, x, y)), 20) << x << "," << y;
    // Far from the face nothing changes.
    ExpectUntouched(before, im, {FbBox{0, 0, 400, 20}, FbBox{0, 380, 400, 20}});
  }
}

TEST(FbRemoveBlemishes, RedDotOnTexturedSkinStays) {
  FaceDrawing d{400, 400};
  AddDots(d, {Disc{150, 220, 3}});
  d.texture = 45;
  const PlaneImage before = Render(GT_FORMAT_YUV420_PLANAR, d);
  PlaneImage im = Render(GT_FORMAT_YUV420_PLANAR, d);
  Blemish b;
  b.Face(d);
  // Nothing is flat enough to seed a spot: the weight map stretches to 0.
  EXPECT_EQ(b.Run(&im.image, 255), SFB_OK);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(im.planes[k], before.planes[k]) << k;
}

TEST(FbRemoveBlemishes, StrengthOneMovesAtMostOneLevel) {
  FaceDrawing d{400, 400};
  AddDots(d, {Disc{150, 220, 3}, Disc{250, 215, 2}});
  const PlaneImage before = Render(GT_FORMAT_YUV420_PLANAR, d);
  PlaneImage im = Render(GT_FORMAT_YUV420_PLANAR, d);
  Blemish b;
  b.Face(d);
  ASSERT_EQ(b.Run(&im.image, 1), SFB_OK);
  int changed = 0;
  for (int k = 0; k < 3; ++k)
    for (size_t i = 0; i < im.planes[k].size(); ++i) {
      const int diff = std::abs(im.planes[k][i] - before.planes[k][i]);
      ASSERT_LE(diff, 1) << k << " " << i;
      changed += diff;
    }
  EXPECT_GT(changed, 0);
  // Strength 255 moves the centre of a dot most of the way (to 255/256 of the
  // brightened blurred surroundings).
  PlaneImage full = Render(GT_FORMAT_YUV420_PLANAR, d);
  ASSERT_EQ(b.Run(&full.image, 255), SFB_OK);
  EXPECT_LT(Sample(full, 2, 150, 220), kDot.cr - 5);
  EXPECT_LT(Sample(full, 2, 150, 220), Sample(im, 2, 150, 220));
}

TEST(FbRemoveBlemishes, FacesAtTheBordersInEveryLayout) {
  // Faces cut by each edge and corner, in odd and even image sizes; the sanitizers
  // see any read or write outside the planes (each plane is its own exact block).
  const uint32_t formats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUV420_PLANAR,
                              GT_FORMAT_NV12,          GT_FORMAT_YUYV,          GT_FORMAT_UYVY};
  const FbBox faces[] = {{0, 0, 120, 120}, {180, 0, 120, 120}, {0, 100, 120, 110}, {182, 90, 118, 120},
                         {1, 1, 299, 209}, {100, 60, 90, 90}, {297, 207, 3, 3}, {0, 0, 1, 1},
                         {150, 100, 5, 7}};
  for (uint32_t format : formats)
    for (int w : {300, 302})
      for (const FbBox& f : faces) {
        SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << w << " face " << f.x
                                        << "," << f.y << "," << f.w << "," << f.h);
        FaceDrawing d{w, 210};
        d.face = f;
        d.eye1 = {f.x + f.w / 5, f.y + f.h / 3, 16, 16};
        d.eye2 = {f.x + f.w * 3 / 5, f.y + f.h / 3, 16, 16};
        d.brow1 = d.brow2 = d.lips = FbBox{0, 0, 0, 0};
        AddDots(d, {Disc{f.x + f.w / 2, f.y + f.h * 2 / 3, 2}, Disc{2, 2, 2}, Disc{w - 3, 207, 2}});
        PlaneImage im = Render(format, d);
        Blemish b;
        b.Face(d, 30, 45);
        b.Face(d, -100, -90, false);
        const int32_t rc = b.Run(&im.image, 200);
        // Faces too small for a reduced image of their own give -4; none may fail otherwise.
        if (f.w >= 16) EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << rc;
        else EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL || rc == SFB_ERR_BAD_ARGUMENT) << rc;
      }
}

TEST(FbRemoveBlemishes, RefusedAllocationsLeaveTheImageAndNoBlocks) {
  FaceDrawing d{400, 400};
  AddDots(d, {Disc{150, 220, 3}});
  const PlaneImage before = Render(GT_FORMAT_NV12, d);
  long total = 0;
  {
    Blemish b;
    b.Face(d);
    PlaneImage im = Render(GT_FORMAT_NV12, d);
    const long start = b.h.allocations;
    ASSERT_EQ(b.Run(&im.image, 255), SFB_OK);
    total = b.h.allocations - start;
  }
  ASSERT_GT(total, 5);
  for (long k = 0; k < total; ++k) {
    Blemish b;
    b.Face(d);
    PlaneImage im = Render(GT_FORMAT_NV12, d);
    b.h.failAt = b.h.allocations + k;
    EXPECT_EQ(b.Run(&im.image, 255), SFB_ERR_NO_MEMORY) << k;
    for (int p = 0; p < 2; ++p) EXPECT_EQ(im.planes[p], before.planes[p]) << k;
    for (const GT_IMAGE& s : b.fb->scratch) EXPECT_EQ(s.plane[0].data, nullptr);
  }
}

TEST(FbRemoveBlemishes, ResultsOverFaces) {
  FaceDrawing d{400, 400};
  AddDots(d, {Disc{150, 220, 3}});
  // Not applied: strength 0, no work records, an unusable image.
  {
    Blemish b;
    PlaneImage im = Render(GT_FORMAT_YUV420_PLANAR, d);
    EXPECT_EQ(b.Run(&im.image, 255), SFB_PARTIAL);
    b.Face(d);
    EXPECT_EQ(b.Run(&im.image, 0), SFB_PARTIAL);
    GT_IMAGE empty = im.image;
    empty.plane[0].data = empty.plane[1].data = empty.plane[2].data = nullptr;
    EXPECT_EQ(b.Run(&empty, 255), SFB_PARTIAL);
    b.work[0].inUse = 0;
    EXPECT_EQ(b.Run(&im.image, 255), SFB_PARTIAL);
  }
  // A layout the effect does not repair is every face's error.
  {
    Blemish b;
    b.Face(d);
    PlaneImage grey(GT_FORMAT_GRAY8, 400, 400, [](int, size_t) { return (uint8_t)100; });
    EXPECT_EQ(b.Run(&grey.image, 255), SFB_ERR_UNSUPPORTED);
  }
  // An error on the first face stays when the second succeeds; a face that finds
  // nothing keeps an earlier success.
  {
    Blemish b;
    b.Face(d);
    b.Face(d);
    PlaneImage im = Render(GT_FORMAT_YUV420_PLANAR, d);
    b.h.failAt = b.h.allocations + 2;  // inside the first face
    EXPECT_EQ(b.Run(&im.image, 255), SFB_ERR_NO_MEMORY);
    EXPECT_LT(Sample(im, 2, 150, 220), kDot.cr - 5);  // the second face was still repaired
  }
  {
    // The second face lies on neutral grey: no skin statistics, 97 for that face.
    Blemish b;
    b.Face(d);
    FbWorkFace g = b.work[0];
    g.face.box = {0, 300, 60, 60};
    g.face.eye1 = g.face.eye2 = FbBox{0, 0, 0, 0};
    b.work.push_back(g);
    PlaneImage im = Render(GT_FORMAT_YUV420_PLANAR, d);
    for (int y = 280; y < 400; ++y)
      for (int x = 0; x < 100; ++x) {
        im.planes[0][(size_t)y * 400 + x] = 128;
        im.planes[1][(size_t)(y / 2) * 200 + x / 2] = 128;
        im.planes[2][(size_t)(y / 2) * 200 + x / 2] = 128;
      }
    EXPECT_EQ(b.Run(&im.image, 255), SFB_OK);
    std::swap(b.work[0], b.work[1]);
    PlaneImage again = Render(GT_FORMAT_YUV420_PLANAR, d);
    EXPECT_EQ(b.Run(&again.image, 255), SFB_OK);  // 97 first, then 0
  }
}

TEST(FbRemoveBlemishes, RunsAsEffectSixteenOfTheApply) {
  FaceDrawing d{400, 400};
  const Disc dot{150, 220, 2};
  AddDots(d, {dot});
  const PlaneImage before = Render(GT_FORMAT_YUV420_PLANAR, d);
  PlaneImage im = Render(GT_FORMAT_YUV420_PLANAR, d);
  BeautifierFixture b(3);
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 3;
  c.blemish = {sizeof(FbConfigStrength), 255, {0, 0, 0}};
  ASSERT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
  FbFace face{};
  face.size = sizeof(FbFace);
  face.id = 1;
  face.box = d.face;
  face.eye1 = d.eye1;
  face.eye2 = {d.eye2.x, d.eye2.y, 40, 24};
  FbStatus* status = nullptr;
  ASSERT_EQ(FbApply(b.fb, nullptr, nullptr, &im.image, &face, 1, &status, nullptr, nullptr), SFB_OK);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status[FB_EFFECT_BLEMISH], SFB_OK);
  EXPECT_EQ(status->status[FB_EFFECT_SKIN_SMOOTHING], SFB_STATUS_NOT_REQUESTED);
  status->table->Destroy(status);
  EXPECT_LT(std::abs(Contrast(im, 2, dot)), Contrast(before, 2, dot) / 2);
}

TEST(FbRemoveBlemishes, CurvesFollowTheirGains) {
  // Rows the curves are known by.
  const std::pair<int, int> luma[] = {{26, 27}, {64, 65}, {128, 131}, {192, 196}, {249, 254}, {250, 255}, {255, 255}};
  const std::pair<int, int> blue[] = {{64, 65}, {95, 97}, {128, 130}, {192, 195}, {250, 254}, {251, 255}, {255, 255}};
  const std::pair<int, int> red[] = {{21, 22}, {63, 65}, {128, 131}, {248, 254}, {249, 255}, {255, 255}};
  for (auto [i, v] : luma) EXPECT_EQ(FbBlemishCurves[0][i], v) << i;
  for (auto [i, v] : blue) EXPECT_EQ(FbBlemishCurves[1][i], v) << i;
  for (auto [i, v] : red) EXPECT_EQ(FbBlemishCurves[2][i], v) << i;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(FbBlemishCurves[2][i], std::min(255, (int)std::lround(1.024 * i))) << i;
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(FbBlemishCurves[c][i], i);
      if (i) {
        EXPECT_GE(FbBlemishCurves[c][i], FbBlemishCurves[c][i - 1]);
      }
    }
  }
}

}  // namespace
