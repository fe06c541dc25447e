// Face slimming: the kernel and ease tables, the slimmer's shape list and hit tests,
// the grid the faces deform, the banded warp of every layout and the pipeline section.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbFaceSlim.h"
#include "facelib/beautifier/FbSlimWarp.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using orcada::testsupport::PlaneImage;

// ---- tables ----

TEST(FbSlimTables, KernelWeightsInterpolateLikeCatmullRom) {
  int32_t k[3][256];
  FbSlimKernelTables(k);
  EXPECT_EQ(k[0][0], 0);
  EXPECT_EQ(k[1][0], 0);
  EXPECT_EQ(k[2][0], 0);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> v(-4000, 4000);
  for (int f = 0; f < 256; ++f) {
    const double t = f / 256.0;
    // The weights as real numbers, 256 = 1.0 (the truncated squares and cubes cost a
    // few units).
    EXPECT_NEAR(k[2][f], 256 * (3 * t * t - 2 * t * t * t), 3.5) << f;
    EXPECT_NEAR(k[0][f], 128 * (t - 2 * t * t + t * t * t), 2.0) << f;
    EXPECT_NEAR(k[1][f], 128 * (t * t - t * t * t), 2.0) << f;
    for (int trial = 0; trial < 20; ++trial) {
      const int p0 = v(rng), p1 = v(rng), p2 = v(rng), p3 = v(rng);
      const double ref = 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                                (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
      EXPECT_NEAR(FbSlimCubic(k, p0, p1, p2, p3, (uint32_t)f), ref, 0.02 * 8000 + 1) << f;
    }
    // Constant samples stay constant; samples on a line stay on it.
    EXPECT_EQ(FbSlimCubic(k, 500, 500, 500, 500, (uint32_t)f), 500);
    EXPECT_NEAR(FbSlimCubic(k, 0, 256, 512, 768, (uint32_t)f), 256 + f, 4.0) << f;
  }
}

TEST(FbSlimTables, EaseCurvesAsStated) {
  const FbSlimEaseTables& t = FbSlimEaseCurves;
  // The profile bump: 0 at both ends, 1024 at entry 10 only, rising before and
  // falling after it, a quarter and a half at entries 3 and 5, a quarter at 15.
  EXPECT_EQ(t.profile[0], 0);
  EXPECT_EQ(t.profile[16], 0);
  EXPECT_EQ(t.profile[10], 1024);
  EXPECT_EQ(t.profile[3], 256);
  EXPECT_EQ(t.profile[5], 512);
  EXPECT_EQ(t.profile[15], 256);
  for (int i = 1; i <= 10; ++i) EXPECT_GT(t.profile[i], t.profile[i - 1]) << i;
  for (int i = 11; i <= 16; ++i) EXPECT_LT(t.profile[i], t.profile[i - 1]) << i;
  // The height ease rises strictly from 0 to 1024.
  EXPECT_EQ(t.height[0], 0);
  EXPECT_EQ(t.height[15], 1024);
  for (int i = 1; i < 16; ++i) EXPECT_GT(t.height[i], t.height[i - 1]) << i;
}

TEST(FbSlimProfile, BumpOverTheReach) {
  orcada::testsupport::CountingHeap h;
  struct Case {
    int32_t n, amplitude, height;  // height: the bump's top, min(amplitude, n * 1024 / 3)
  } cases[] = {
      {16, 1000, 1000},    // one key per entry
      {160, 3000, 3000},   // the bump peaks at 10/16 of the reach
      {3, 100000, 1024},   // held to n * 1024 / 3
      {1, 5000, 1024 / 3}, // a reach of one: the first key only
  };
  for (const Case& c : cases) {
    int32_t* p = FbSlimProfile(h.heap(), c.n, c.amplitude);
    ASSERT_NE(p, nullptr) << c.n;
    const int32_t* top = std::max_element(p, p + c.n);
    EXPECT_LE(*top, c.height) << c.n;
    EXPECT_EQ(p[0], 0) << c.n;
    if (c.n >= 16) {
      EXPECT_GE(*top, c.height * 99 / 100) << c.n;
      EXPECT_NEAR(top - p, c.n * 10 / 16, 1) << c.n;
      EXPECT_LE(p[c.n - 1], c.height / 4 + 1) << c.n;  // falling toward 0 at the reach's end
    }
    if (c.n == 16) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], (1000 * FbSlimEaseCurves.profile[i]) >> 10) << i;
    }
    FbHeapFree(h.heap(), p);
  }
  // No reach (a midline at the left edge gives 0 or less): no profile, no division.
  EXPECT_EQ(FbSlimProfile(h.heap(), 0, 1000), nullptr);
  EXPECT_EQ(FbSlimProfile(h.heap(), -3, 1000), nullptr);
  h.failAt = h.allocations;
  EXPECT_EQ(FbSlimProfile(h.heap(), 20, 1000), nullptr);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

// ---- grid size and the slimmer object ----

TEST(FbSlimGrid, DensityFromTheSmallestFace) {
  BeautifierFixture b;
  std::vector<FbWorkFace> work(2);
  b.fb->work = work.data();
  b.fb->workingWidth = 640;
  b.fb->workingHeight = 480;
  struct Case {
    FbBox a, b;
    uint32_t aInUse, bInUse, G;
  } cases[] = {
      {{0, 0, 200, 300}, {0, 0, 300, 300}, 1, 1, 40},  // 480 * 17 / 200 = 40
      {{0, 0, 600, 480}, {0, 0, 500, 400}, 1, 1, 20},  // 480 * 17 / 400 = 20
      {{0, 0, 900, 900}, {0, 0, 0, 0}, 1, 0, 20},      // t = 9 is raised to 20
      {{0, 0, 10, 12}, {0, 0, 0, 0}, 1, 0, 50},        // a tiny face: t = 816, held to 50
      {{0, 0, 0, 40}, {0, 0, 0, 0}, 1, 0, 50},         // a side of 0
      {{0, 0, 10, 10}, {0, 0, 20, 20}, 0, 0, 20},      // no face in use
  };
  for (const Case& c : cases) {
    work[0] = FbWorkFace{};
    work[1] = FbWorkFace{};
    work[0].face.box = c.a, work[0].inUse = c.aInUse, work[0].isFace = 1;
    work[1].face.box = c.b, work[1].inUse = c.bInUse, work[1].isFace = 1;
    b.fb->workCount = 2;
    EXPECT_EQ(FbSlimGridDensity(b.fb), c.G) << c.a.w << " " << c.b.w;
  }
  b.fb->work = nullptr;
  b.fb->workCount = 0;
  struct Size {
    uint32_t W, H, G, gx, gy;
  } sizes[] = {{640, 480, 40, 40, 30}, {480, 640, 40, 30, 40}, {500, 500, 20, 20, 20},
               {4000, 300, 50, 50, 3}, {1, 1, 20, 20, 20}};
  for (const Size& s : sizes) {
    uint32_t gx = 0, gy = 0;
    FbSlimGridSize(s.W, s.H, s.G, &gx, &gy);
    EXPECT_EQ(gx, s.gx) << s.W << "x" << s.H;
    EXPECT_EQ(gy, s.gy) << s.W << "x" << s.H;
  }
}

TEST(FbSlimCreate, GridStartAndRefusals) {
  orcada::testsupport::CountingHeap h;
  FbFaceSlimmer* s = nullptr;
  ASSERT_EQ(FbSlimCreate(h.heap(), 640, 480, 40, 30, &s), SFB_OK);
  EXPECT_EQ(s->table, &FbSlimTable);
  EXPECT_EQ(s->tableLog2, 8u);
  EXPECT_EQ(s->order, 1u);
  EXPECT_EQ(s->nextId, 1);
  EXPECT_EQ(s->built, 0u);
  const uint32_t sx = FbSlimCellWidth(s), sy = FbSlimCellHeight(s);
  EXPECT_EQ(sx, (640u * 256 - 256) / 37);
  EXPECT_EQ(sy, (480u * 256 - 256) / 27);
  // Points 1 .. gx - 2 span the image's columns 0 .. W - 1; one ring lies outside.
  EXPECT_EQ(s->gridX[1], 0);
  EXPECT_EQ(s->gridX[0], -(int32_t)sx);
  EXPECT_LE(s->gridX[38], 639 * 256);
  EXPECT_GT(s->gridX[38], 639 * 256 - (int32_t)sx);
  EXPECT_EQ(s->gridY[40 * 29 + 5], 28 * (int32_t)sy);
  EXPECT_EQ(s->rx, (1u << 28) / sx);
  s->table->Destroy(s);
  EXPECT_EQ(h.liveBlocks(), 0u);

  // Grids with fewer than four points a side divide by zero: refused.
  for (auto [gx, gy] : {std::pair{3u, 30u}, std::pair{40u, 3u}, std::pair{0u, 0u}})
    EXPECT_EQ(FbSlimCreate(h.heap(), 640, 480, gx, gy, &s), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSlimCreate(h.heap(), 1, 480, 4, 30, &s), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSlimCreate(nullptr, 640, 480, 40, 30, &s), SFB_ERR_BAD_ARGUMENT);
  // Each allocation refused in turn: -3, nothing left behind.
  for (long k = 0; k < 3; ++k) {
    h.failAt = h.allocations + k;
    EXPECT_EQ(FbSlimCreate(h.heap(), 640, 480, 40, 30, &s), SFB_ERR_NO_MEMORY) << k;
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  h.failAt = -1;
}

std::vector<int32_t> Ids(const FbFaceSlimmer* s) {
  std::vector<int32_t> out;
  const FbSlimShape* prev = nullptr;
  for (const FbSlimShape* p = s->shapes; p; p = p->next) {
    EXPECT_EQ(p->prev, prev);
    prev = p;
    out.push_back(p->id);
  }
  return out;
}

TEST(FbSlimShapes, ListOperations) {
  orcada::testsupport::CountingHeap h;
  FbFaceSlimmer* s = nullptr;
  ASSERT_EQ(FbSlimCreate(h.heap(), 200, 200, 20, 20, &s), SFB_OK);
  const FbSlimOps& t = *s->table;
  uint32_t d[8] = {3, 100, 90, 40, 0, 0, 30, (uint32_t)-45};
  int32_t id = 0;
  // An empty list has no first and no last shape.
  EXPECT_EQ(t.SetShape(s, kFbSlimLastShape, d), SFB_PARTIAL);
  EXPECT_EQ(t.TakeShape(s, kFbSlimFirstShape, nullptr), SFB_PARTIAL);
  for (int k = 0; k < 3; ++k) {
    d[1] = 100 + k;
    s->built = 1;
    ASSERT_EQ(t.AddShape(s, d, &id), SFB_OK);
    EXPECT_EQ(id, k + 1);
    EXPECT_EQ(s->built, 0u);
  }
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{1, 2, 3}));
  const FbSlimShape& first = *s->shapes;
  EXPECT_EQ(first.ratio, 30 * 256 / 40);
  EXPECT_EQ(first.radius2, 1600u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(first.extents[k], 40u * 256);
    EXPECT_EQ(first.quadrant[k], 1600u);
  }
  EXPECT_EQ(first.further, -45);

  // Set keeps the id and the links; -2 is the last shape.
  uint32_t e[8] = {1, 7, 8, 0, 1, 2, 5, 6};
  EXPECT_EQ(t.SetShape(s, kFbSlimLastShape, e), SFB_OK);
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(s->shapes->next->next->centreX, 7);
  EXPECT_EQ(s->shapes->next->next->ratio, 0);  // radius 0
  EXPECT_EQ(t.SetShape(s, 9, e), SFB_PARTIAL);
  // Take the first (-1): the others stay in order; its description is handed back.
  uint32_t out[8] = {};
  EXPECT_EQ(t.TakeShape(s, kFbSlimFirstShape, out), SFB_OK);
  EXPECT_EQ(out[1], 100u);
  EXPECT_EQ(out[7], (uint32_t)-45);
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(t.TakeShape(s, 3, nullptr), SFB_OK);
  EXPECT_EQ(t.TakeShape(s, 3, nullptr), SFB_PARTIAL);
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{2}));
  EXPECT_EQ(t.AddShape(s, d, nullptr), SFB_OK);  // ids are never given twice
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{2, 4}));
  // Bad arguments and memory.
  EXPECT_EQ(t.AddShape(nullptr, d, &id), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t.AddShape(s, nullptr, &id), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t.SetShape(s, 2, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t.TakeShape(nullptr, 2, nullptr), SFB_ERR_BAD_ARGUMENT);
  h.failAt = h.allocations;
  EXPECT_EQ(t.AddShape(s, d, &id), SFB_ERR_NO_MEMORY);
  h.failAt = -1;
  EXPECT_EQ(Ids(s), (std::vector<int32_t>{2, 4}));
  t.ClearShapes(s);
  EXPECT_EQ(s->shapes, nullptr);
  t.AddShape(s, d, nullptr);
  t.Destroy(s);  // releases the remaining shape too
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbSlimShapes, MarkingAndHits) {
  orcada::testsupport::CountingHeap h;
  FbFaceSlimmer* s = nullptr;
  ASSERT_EQ(FbSlimCreate(h.heap(), 400, 400, 20, 20, &s), SFB_OK);
  s->builtWidth = s->builtHeight = 400;
  const uint32_t sx = FbSlimCellWidth(s), sy = FbSlimCellHeight(s);
  // Kind 1 pushed up and to the right: its top and right extents grow by a cell.
  const uint32_t up[8] = {1, 100, 100, 20, 15, (uint32_t)-15, 0, 0};
  // A circle (kind 3) at (300, 300).
  const uint32_t circle[8] = {3, 300, 300, 30, 0, 0, 0, 0};
  ASSERT_EQ(FbSlimAddShape(s, up, nullptr), SFB_OK);
  ASSERT_EQ(FbSlimAddShape(s, circle, nullptr), SFB_OK);
  FbSlimMarkShapes(s);
  const FbSlimShape& k1 = *s->shapes;
  EXPECT_EQ(k1.extents[0], 20u * 256);
  EXPECT_EQ(k1.extents[1], 20u * 256 + sx);
  EXPECT_EQ(k1.extents[2], 20u * 256 + sy);
  EXPECT_EQ(k1.extents[3], 20u * 256);
  EXPECT_EQ(k1.quadrant[1], (uint32_t)(((uint64_t)k1.extents[2] * k1.extents[1]) >> 8));
  EXPECT_EQ(s->shapes->next->extents[2], 30u * 256);  // other kinds stay circles
  struct Hit {
    int32_t x0, x1, y;
    bool hit;
  } rows[] = {
      {0, 399, 100, true},    {0, 79, 100, false},   {81, 90, 100, true},  // left edge at 80
      {100, 100, 119, true},  {100, 100, 121, false},                       // bottom: 20 px
      {300, 300, 270, true},  {300, 300, 269, false},
      {331, 399, 300, false}, {329, 331, 300, true},
  };
  for (const Hit& r : rows) EXPECT_EQ(FbSlimShapeHit(s, r.x0, r.x1, r.y), r.hit) << r.x0 << "," << r.y;
  // The right extent reaches a cell further than the radius.
  const int32_t reach = 100 + (int32_t)((20u * 256 + sx) / 256);
  EXPECT_TRUE(FbSlimShapeHit(s, reach - 1, reach - 1, 100));
  EXPECT_FALSE(FbSlimShapeHit(s, reach + 1, reach + 1, 100));
  const int32_t above = 100 - (int32_t)((20u * 256 + sy) / 256);  // the top extent too
  EXPECT_TRUE(FbSlimShapeHit(s, 100, 100, above + 1));
  EXPECT_FALSE(FbSlimShapeHit(s, 100, 100, above - 1));
  EXPECT_TRUE(FbSlimShapeHitColumn(s, 300, 0, 399));
  EXPECT_FALSE(FbSlimShapeHitColumn(s, 331, 0, 399));
  EXPECT_FALSE(FbSlimShapeHitColumn(s, 200, 0, 399));
  FbSlimDestroy(s);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

// ---- a bound image with faces made by hand ----

// A face of the scene in bound-image pixels, with its contour quadrilateral and the
// skin edges either side of the eye midline.
struct SceneFace {
  FbBox box;
  FbBox eye1, eye2;
  int32_t roll;
  int32_t left, right;      // contour offsets from the midline
  int32_t corner[4][2];
};

SceneFace Upright(int32_t x, int32_t y, int32_t w, int32_t h) {
  SceneFace f{};
  f.box = {x, y, w, h};
  const int32_t ex = w / 4, ey = h / 3;
  f.eye1 = {x + ex - 15, y + ey - 15, 30, 30};
  f.eye2 = {x + w - ex - 15, y + ey - 15, 30, 30};
  f.left = -(w * 11) / 20;
  f.right = (w * 11) / 20;
  const int32_t X0 = x - w / 5, X1 = x + w + w / 5, Y0 = y - h / 6, Y1 = y + h + h / 6;
  const int32_t c[4][2] = {{X0, Y0}, {X1, Y0}, {X1, Y1}, {X0, Y1}};
  std::memcpy(f.corner, c, sizeof(c));
  return f;
}

// Luma of fine vertical stripes over a gradient, chroma of coarse patterns: any
// sideways move shows.
YuvColour Texture(int x, int y) {
  return YuvColour{(uint8_t)(40 + (x * 7) % 150 + (y % 50)), (uint8_t)(60 + (x / 3) % 120),
                   (uint8_t)(200 - (x / 5 + y / 7) % 100)};
}

struct Scene {
  BeautifierFixture b;
  std::unique_ptr<PlaneImage> img, standIn;
  std::vector<FbWorkFace> work;
  std::vector<FbFaceAnalysis> records;
  std::vector<SceneFace> faces;

  Scene(uint32_t format, int W, int H, const std::vector<SceneFace>& f, uint8_t strength,
        const YuvFunction& texture = Texture)
      : faces(f) {
    img = PaintYuv(format, W, H, texture);
    // A layout the beautifier does not bind (grey) is bound through a stand-in of the
    // same size; the section then sees the real record.
    if (FbFormatTakes(format, FB_FORMAT_BIND)) {
      EXPECT_EQ(FbBindImages(b.fb, nullptr, &img->image, &img->image, nullptr, nullptr), SFB_OK);
    } else {
      standIn = PaintYuv(GT_FORMAT_YUV420_PLANAR, W, H, Texture);
      EXPECT_EQ(FbBindImages(b.fb, nullptr, &standIn->image, &standIn->image, nullptr, nullptr), SFB_OK);
    }
    b.fb->bound = img->image;
    b.fb->config.strength[FB_EFFECT_FACE_SLIM] = strength;
    work.resize(faces.size());
    records.resize(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
      const SceneFace& s = faces[i];
      FbWorkFace& w = work[i];
      w = FbWorkFace{};
      w.inUse = 1;
      w.isFace = 1;
      w.face.id = (int32_t)i;
      w.face.box = s.box;
      w.face.eye1 = s.eye1;
      w.face.eye2 = s.eye2;
      w.face.roll = s.roll;
      FbFaceAnalysis& r = records[i];
      r = FbFaceAnalysis{};
      r.id = (uint32_t)i;
      FbFaceContour& c = r.contour;
      c.leftOffset = s.left;
      c.rightOffset = s.right;
      c.refWidth = s.box.w;
      c.refHeight = s.box.h;
      c.centreX = s.box.x + s.box.w / 2;
      c.centreY = s.box.y + s.box.h / 2;
      std::memcpy(c.corner, s.corner, sizeof(c.corner));
      c.valid = c.computed = 1;
    }
    Attach();
  }
  void Attach() {
    b.fb->work = work.data();
    b.fb->workCount = (int32_t)work.size();
    b.fb->analyses = records.data();
    b.fb->analysisCount = (int32_t)records.size();
  }
  ~Scene() {
    b.fb->work = nullptr;
    b.fb->workCount = 0;
    b.fb->analyses = nullptr;
    b.fb->analysisCount = 0;
  }
  std::vector<std::vector<uint8_t>> Planes() const {
    return {img->planes[0], img->planes[1], img->planes[2]};
  }
  // The luma of pixel (x, y) through the format table.
  uint8_t Luma(int x, int y) const {
    const FbFormatInfo* f = FbFormatInfoOf(img->image.format);
    const GT_PLANE& p = img->image.plane[f->luma.plane];
    return p.data[(size_t)y * p.stride + (size_t)x * f->luma.step + f->luma.offset];
  }
};

FbFaceSlimmer* SlimmerFor(Scene& sc) {
  uint32_t gx, gy;
  FbSlimGridSize((uint32_t)sc.img->image.width, (uint32_t)sc.img->image.height,
                 FbSlimGridDensity(sc.b.fb), &gx, &gy);
  FbFaceSlimmer* s = nullptr;
  EXPECT_EQ(FbSlimCreate(sc.b.fb->heap, (uint32_t)sc.img->image.width,
                         (uint32_t)sc.img->image.height, gx, gy, &s),
            SFB_OK);
  return s;
}

bool InsideQuad(const int32_t P[4][2], int64_t px, int64_t py) {
  const auto X = [&](int i) { return (int64_t)P[i][0]; };
  const auto Y = [&](int i) { return (int64_t)P[i][1]; };
  return (Y(1) - Y(0)) * (px - X(0)) < (X(1) - X(0)) * (py - Y(0)) &&
         (X(3) - X(0)) * (py - Y(0)) < (Y(3) - Y(0)) * (px - X(0)) &&
         (Y(3) - Y(2)) * (px - X(2)) < (py - Y(2)) * (X(3) - X(2)) &&
         (Y(2) - Y(1)) * (px - X(1)) < (py - Y(1)) * (X(2) - X(1));
}

struct GridMoves {
  int moved = 0, movedLeft = 0, movedRight = 0;
  int32_t maxLeft = 0, maxRight = 0;  // 1/256 pixel, away from the midline
  int32_t maxVertical = 0;
  bool outsideMoved = false;
};

// Compares the built grid with its starting positions (the ring left out).
GridMoves Moves(FbFaceSlimmer* s, const SceneFace& f) {
  std::vector<int32_t> x(s->gridX, s->gridX + s->gx * s->gy), y(s->gridY, s->gridY + s->gx * s->gy);
  FbSlimResetGrid(s);
  GridMoves m;
  const int32_t mid = (f.eye1.x + f.eye1.w / 2 + f.eye2.x + f.eye2.w / 2) / 2;
  const int32_t eyeLine = f.eye1.y + f.eye1.h / 2;
  for (uint32_t j = 1; j + 1 < s->gy; ++j)
    for (uint32_t i = 1; i + 1 < s->gx; ++i) {
      const size_t k = j * s->gx + i;
      if (x[k] == s->gridX[k] && y[k] == s->gridY[k]) continue;
      ++m.moved;
      const int64_t px = (s->gridX[k] + 128) >> 8, py = (s->gridY[k] + 128) >> 8;
      if (py <= eyeLine || !InsideQuad(f.corner, px, py)) m.outsideMoved = true;
      const int32_t dx = x[k] - s->gridX[k];
      m.maxVertical = std::max(m.maxVertical, std::abs(y[k] - s->gridY[k]));
      if (px < mid) m.movedLeft++, m.maxLeft = std::max(m.maxLeft, -dx);
      else if (px > mid) m.movedRight++, m.maxRight = std::max(m.maxRight, dx);
    }
  std::copy(x.begin(), x.end(), s->gridX);
  std::copy(y.begin(), y.end(), s->gridY);
  return m;
}

TEST(FbSlimBuildWarp, MovesOnlyPointsBelowTheEyeLineInsideTheContour) {
  const SceneFace f = Upright(100, 60, 200, 240);
  int32_t last = 0;
  for (uint8_t strength : {32, 128, 255}) {
    Scene sc(GT_FORMAT_YUV420_PLANAR, 400, 400, {f}, strength);
    FbFaceSlimmer* s = SlimmerFor(sc);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(FbSlimBuildWarp(sc.b.fb, s, 400, 400), SFB_OK);
    EXPECT_EQ(s->built, 1u);
    EXPECT_EQ(sc.b.fb->slimMargin, 0u);  // no roll: no sine, no margin
    const GridMoves m = Moves(s, f);
    EXPECT_FALSE(m.outsideMoved) << (int)strength;
    EXPECT_GT(m.movedLeft, 10);
    EXPECT_GT(m.movedRight, 10);
    // Sources move away from the midline, the jaw inward; the same on both sides of
    // this symmetric face, more with more strength.
    EXPECT_GT(m.maxLeft, 256) << (int)strength;
    EXPECT_NEAR(m.maxLeft, m.maxRight, 256 + 128);
    EXPECT_GT(m.maxLeft, last);
    last = m.maxLeft;
    // Without roll points only snap to whole rows.
    EXPECT_LE(m.maxVertical, 128);
    // Above the eye line (and the cell that holds it) every pixel's source is its own
    // position, up to the grid's 1/256-cell fractions.
    const int32_t cellRows = (int32_t)(FbSlimCellHeight(s) >> 8) + 1;
    int32_t worst = 0;
    for (int32_t y = 0; y < f.eye1.y + f.eye1.h / 2 - cellRows; ++y)
      for (int32_t x = 0; x < 400; ++x) {
        int32_t sx, sy;
        FbSlimGridSource(s, x, y, &sx, &sy);
        worst = std::max({worst, std::abs(sx - 256 * x), std::abs(sy - 256 * y)});
      }
    EXPECT_LE(worst, (int32_t)(FbSlimCellWidth(s) >> 8) + 2);  // under 1/16 pixel
    FbSlimDestroy(s);
  }
  // At 255 the pull reaches about 0.155 eye distances (here 100 pixels).
  EXPECT_GT(last, 12 * 256);
  EXPECT_LT(last, 17 * 256);
}

TEST(FbSlimBuildWarp, RollGivesAMarginAndTheShorterReachIsScaled) {
  // Turned by 20 degrees about the face centre: a margin of rows, even.
  SceneFace turned = Upright(100, 60, 200, 240);
  const int32_t cx = 200, cy = 180;
  const double a = 20 * M_PI / 180;
  const auto turn = [&](FbBox& e) {
    const double u = e.x + e.w / 2 - cx, v = e.y + e.h / 2 - cy;
    e.x = (int32_t)std::lround(cx + u * std::cos(a) - v * std::sin(a)) - e.w / 2;
    e.y = (int32_t)std::lround(cy + u * std::sin(a) + v * std::cos(a)) - e.h / 2;
  };
  turn(turned.eye1);
  turn(turned.eye2);
  turned.roll = 20;
  {
    Scene sc(GT_FORMAT_YUV420_PLANAR, 400, 400, {turned}, 255);
    FbFaceSlimmer* s = SlimmerFor(sc);
    ASSERT_EQ(FbSlimBuildWarp(sc.b.fb, s, 400, 400), SFB_OK);
    EXPECT_GT(sc.b.fb->slimMargin, 0u);
    EXPECT_EQ(sc.b.fb->slimMargin % 2, 0u);
    const GridMoves m = Moves(s, Upright(100, 60, 200, 240));
    EXPECT_GT(m.moved, 20);
    EXPECT_GT(m.maxVertical, 256);  // the pull follows the turned face
    FbSlimDestroy(s);
  }
  // The skin reaches less far to the left: that side's pull is scaled down.
  SceneFace lop = Upright(100, 60, 200, 240);
  lop.left = -60;
  lop.right = 160;
  Scene sc(GT_FORMAT_YUV420_PLANAR, 400, 400, {lop}, 255);
  FbFaceSlimmer* s = SlimmerFor(sc);
  ASSERT_EQ(FbSlimBuildWarp(sc.b.fb, s, 400, 400), SFB_OK);
  const GridMoves m = Moves(s, lop);
  EXPECT_FALSE(m.outsideMoved);
  EXPECT_GT(m.maxLeft, 0);
  EXPECT_LT(m.maxLeft * 3, m.maxRight * 2);
  FbSlimDestroy(s);
}

TEST(FbSlimBuildWarp, FacesThatAreSkipped) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> spoil;
  } cases[] = {
      {"no analysis record", [](Scene& s) { s.records[0].id = 7; }},
      {"contour not measured", [](Scene& s) { s.records[0].contour.valid = 0; }},
      {"no first eye", [](Scene& s) { s.work[0].face.eye1 = {0, 0, 0, 0}; }},
      {"face box of one pixel", [](Scene& s) { s.work[0].face.box.w = 1; }},
      {"not in use", [](Scene& s) { s.work[0].inUse = 0; }},
      {"an appended skin region", [](Scene& s) { s.work[0].isFace = 0; }},
      {"eyes at one point", [](Scene& s) { s.work[0].face.eye2 = s.work[0].face.eye1; }},
  };
  for (const Case& c : cases) {
    Scene sc(GT_FORMAT_YUV420_PLANAR, 400, 400, {Upright(100, 60, 200, 240)}, 255);
    c.spoil(sc);
    FbFaceSlimmer* s = SlimmerFor(sc);
    ASSERT_EQ(FbSlimBuildWarp(sc.b.fb, s, 400, 400), SFB_OK) << c.what;
    EXPECT_EQ(Moves(s, sc.faces[0]).moved, 0) << c.what;
    FbSlimDestroy(s);
  }
  // A face whose eye midline lies at the left edge has no reach there: skipped, no
  // division by a reach of 0.
  SceneFace edge = Upright(0, 60, 200, 240);
  edge.eye1 = {0, 125, 2, 30};
  edge.eye2 = {0, 125, 2, 30};
  edge.eye2.x = 1;
  Scene sc(GT_FORMAT_YUV420_PLANAR, 400, 400, {edge}, 255);
  FbFaceSlimmer* s = SlimmerFor(sc);
  EXPECT_EQ(FbSlimBuildWarp(sc.b.fb, s, 400, 400), SFB_OK);
  EXPECT_EQ(Moves(s, edge).moved, 0);
  FbSlimDestroy(s);
}

TEST(FbSlimBuildWarp, MemoryShortLeavesTheStartingGrid) {
  // Two faces: the second one's profiles fail; the first one's moves are undone.
  Scene sc(GT_FORMAT_YUV420_PLANAR, 640, 400,
           {Upright(40, 60, 200, 240), Upright(380, 60, 200, 240)}, 255);
  FbFaceSlimmer* s = SlimmerFor(sc);
  const long before = sc.b.h.allocations;
  ASSERT_EQ(FbSlimBuildWarp(sc.b.fb, s, 640, 400), SFB_OK);
  const long perBuild = sc.b.h.allocations - before;
  EXPECT_EQ(perBuild, 6);  // two profiles and the ease of each face
  for (long k = 0; k < perBuild; ++k) {
    sc.b.h.failAt = sc.b.h.allocations + k;
    EXPECT_EQ(FbSlimBuildWarp(sc.b.fb, s, 640, 400), SFB_ERR_NO_MEMORY) << k;
    EXPECT_EQ(s->built, 0u);
    EXPECT_EQ(sc.b.fb->slimMargin, 0u);
    EXPECT_EQ(Moves(s, sc.faces[0]).moved, 0) << k;
  }
  sc.b.h.failAt = -1;
  FbSlimDestroy(s);
}

// ---- the warp and the section ----

// What changed between two copies of the planes: whether anything did, and whether
// any luma outside the rectangle did.
bool LumaChangedOutside(const Scene& sc, const std::vector<uint8_t>& before, int x0, int y0, int x1,
                        int y1) {
  const FbFormatInfo* f = FbFormatInfoOf(sc.img->image.format);
  const GT_PLANE& p = sc.img->image.plane[0];
  for (int y = 0; y < sc.img->image.height; ++y)
    for (int x = 0; x < sc.img->image.width; ++x) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      const size_t i = (size_t)y * p.stride + (size_t)x * f->luma.step + f->luma.offset;
      if (before[i] != sc.img->planes[0][i]) return true;
    }
  return false;
}

constexpr uint32_t kWarpFormats[] = {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUV422_PLANAR,
                                     GT_FORMAT_YUYV, GT_FORMAT_UYVY};

TEST(FbFaceSlim, EveryLayoutSlimsTheLowerFaceOnly) {
  const SceneFace f = Upright(100, 60, 200, 240);
  const int eyeLine = f.eye1.y + f.eye1.h / 2;
  const int cell = 400 / 17 + 2;  // more than a grid cell (34 points on 400 pixels)
  for (uint32_t format : kWarpFormats) {
    Scene sc(format, 400, 400, {f}, 255);
    const auto before = sc.Planes();
    const size_t live = sc.b.h.liveBlocks();
    EXPECT_EQ(FbFaceSlim(sc.b.fb), SFB_OK) << FbFormatInfoOf(format)->name;
    EXPECT_EQ(sc.b.h.liveBlocks(), live);
    EXPECT_NE(sc.Planes(), before);
    // Outside the contour's box (aligned to grid cells) nothing is rewritten.
    EXPECT_FALSE(LumaChangedOutside(sc, before[0], f.corner[0][0] - cell, f.corner[0][1] - cell,
                                    f.corner[1][0] + cell, f.corner[2][1] + cell))
        << FbFormatInfoOf(format)->name;
    // On a smooth image the rows above the eye line (by more than the cell that holds
    // it) come back within one level: they are resampled in place, not moved.
    const auto smooth = [](int x, int y) {
      return YuvColour{(uint8_t)(20 + x / 2), (uint8_t)(60 + y / 4), (uint8_t)(100 + x / 4)};
    };
    Scene flat(format, 400, 400, {f}, 255, smooth);
    ASSERT_EQ(FbFaceSlim(flat.b.fb), SFB_OK);
    int worstAbove = 0, worstBelow = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) {
        const int d = std::abs((int)flat.Luma(x, y) - (int)smooth(x, y)[0]);
        int& worst = y < eyeLine - cell ? worstAbove : worstBelow;
        worst = std::max(worst, d);
      }
    EXPECT_LE(worstAbove, 1) << FbFormatInfoOf(format)->name;
    EXPECT_GE(worstBelow, 5) << FbFormatInfoOf(format)->name;  // the jaw moved by pixels
  }
  // Through the layouts with the same luma rule on every row the luma is the same.
  Scene a(GT_FORMAT_YUV422_PLANAR, 400, 400, {f}, 255);
  Scene b(GT_FORMAT_YUV420_PLANAR, 400, 400, {f}, 255);
  ASSERT_EQ(FbFaceSlim(a.b.fb), SFB_OK);
  ASSERT_EQ(FbFaceSlim(b.b.fb), SFB_OK);
  int differ = 0;
  for (int y = 0; y < 400; y += 2)
    for (int x = 0; x < 400; ++x) differ += a.Luma(x, y) != b.Luma(x, y);
  EXPECT_EQ(differ, 0);
}

TEST(FbFaceSlim, SectionResultsAndUntouchedImages) {
  const SceneFace f = Upright(100, 60, 200, 240);
  struct Case {
    const char* what;
    uint32_t format;
    int W, H;
    std::function<void(Scene&)> change;
    int32_t status;
  } cases[] = {
      {"planar 4:4:4 is not warped", GT_FORMAT_YUV444_PLANAR, 400, 400, nullptr, SFB_PARTIAL},
      {"grey is not warped", GT_FORMAT_GRAY8, 400, 400, nullptr, SFB_PARTIAL},
      {"no work records", GT_FORMAT_YUV420_PLANAR, 400, 400,
       [](Scene& s) { s.b.fb->workCount = 0; }, SFB_PARTIAL},
      {"no contour", GT_FORMAT_YUV420_PLANAR, 400, 400,
       [](Scene& s) { s.records[0].contour.valid = 0; }, SFB_PARTIAL},
      {"no second eye", GT_FORMAT_NV12, 400, 400,
       [](Scene& s) { s.work[0].face.eye2.h = 0; }, SFB_PARTIAL},
      {"a skin region appended by smoothing", GT_FORMAT_YUV420_PLANAR, 400, 400,
       [](Scene& s) { s.work[0].isFace = 0, s.work[0].inUse = 0; }, SFB_PARTIAL},
      // 1000 x 180: 50 points along, 180 * 50 / 1000 = 9 down; 1000 x 70: 3 down.
      {"an elongated image", GT_FORMAT_YUV420_PLANAR, 1000, 70, nullptr, SFB_PARTIAL},
  };
  for (const Case& c : cases) {
    const SceneFace face = c.H < 300 ? Upright(100, 5, 60, 60) : f;
    Scene sc(c.format, c.W, c.H, {face}, 255);
    if (c.change) c.change(sc);
    const auto before = sc.Planes();
    const size_t live = sc.b.h.liveBlocks();
    EXPECT_EQ(FbFaceSlim(sc.b.fb), c.status) << c.what;
    EXPECT_EQ(sc.Planes(), before) << c.what;
    EXPECT_EQ(sc.b.h.liveBlocks(), live) << c.what;
  }
  // An appended skin region beside a face changes nothing of the face's result.
  Scene one(GT_FORMAT_YUV420_PLANAR, 400, 400, {f}, 200);
  Scene two(GT_FORMAT_YUV420_PLANAR, 400, 400, {f, f}, 200);
  FbWorkFace& region = two.work[1];
  region.inUse = 0;
  region.isFace = 0;
  region.face.id = 0;  // the id of the face before it, as appended regions have
  region.face.box = {0, 0, 400, 400};
  ASSERT_EQ(FbFaceSlim(one.b.fb), SFB_OK);
  ASSERT_EQ(FbFaceSlim(two.b.fb), SFB_OK);
  EXPECT_EQ(one.Planes(), two.Planes());
}

TEST(FbFaceSlim, EveryRefusedAllocationLeavesTheImageUntouched) {
  for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_YUYV}) {
    Scene sc(format, 400, 400, {Upright(100, 60, 200, 240)}, 255);
    const auto before = sc.Planes();
    const long start = sc.b.h.allocations;
    ASSERT_EQ(FbFaceSlim(sc.b.fb), SFB_OK);
    const long total = sc.b.h.allocations - start;
    const auto after = sc.Planes();
    ASSERT_GE(total, 8);  // object, two grids, a shape, three profile arrays, the band
    for (long k = 0; k < total; ++k) {
      Scene again(format, 400, 400, {Upright(100, 60, 200, 240)}, 255);
      const size_t live = again.b.h.liveBlocks();
      again.b.h.failAt = again.b.h.allocations + k;
      const int32_t r = FbFaceSlim(again.b.fb);
      again.b.h.failAt = -1;
      // The slimmer itself: -1; the shape: the face does not count (97); later: -3.
      EXPECT_TRUE(r == SFB_ERR_FAILED || r == SFB_PARTIAL || r == SFB_ERR_NO_MEMORY) << k << " " << r;
      EXPECT_EQ(again.Planes(), before) << k;
      EXPECT_EQ(again.b.h.liveBlocks(), live) << k;
    }
    Scene last(format, 400, 400, {Upright(100, 60, 200, 240)}, 255);
    ASSERT_EQ(FbFaceSlim(last.b.fb), SFB_OK);
    EXPECT_EQ(last.Planes(), after);
  }
}

TEST(FbFaceSlim, FacesAtTheBordersOfOddImages) {
  // Faces cut by every side, in images of odd sizes; the sanitizer build watches the
  // band copies and the chroma of the last odd row and column.
  const int W = 401, H = 333;
  const std::vector<SceneFace> faces = {Upright(0, 0, 150, 160), Upright(250, 0, 151, 150),
                                        Upright(0, 180, 140, 153), Upright(262, 190, 139, 143),
                                        Upright(130, 100, 140, 180)};
  for (uint32_t format : kWarpFormats) {
    for (const SceneFace& f : faces) {
      Scene sc(format, W, H, {f}, 255);
      const auto before = sc.Planes();
      const int32_t r = FbFaceSlim(sc.b.fb);
      EXPECT_TRUE(r == SFB_OK || r == SFB_PARTIAL) << FbFormatInfoOf(format)->name << " " << r;
      if (r == SFB_PARTIAL) {
        EXPECT_EQ(sc.Planes(), before);
      }
    }
    Scene all(format, W, H, faces, 255);
    EXPECT_EQ(FbFaceSlim(all.b.fb), SFB_OK) << FbFormatInfoOf(format)->name;
  }
}

TEST(FbSlimApply, BandsProgressAndArguments) {
  SceneFace turned = Upright(100, 60, 200, 240);
  turned.eye2.y += 30;  // about 17 degrees
  turned.roll = 17;
  for (uint32_t format : kWarpFormats) {
    for (const SceneFace& f : {Upright(100, 60, 200, 240), turned}) {
      // Any split into bands gives the image of one band.
      Scene whole(format, 400, 400, {f}, 255), banded(format, 400, 400, {f}, 255);
      FbFaceSlimmer* s1 = SlimmerFor(whole);
      FbFaceSlimmer* s2 = SlimmerFor(banded);
      ASSERT_EQ(FbSlimApply(whole.b.fb, s1, &whole.b.fb->bound, &whole.b.fb->bound, nullptr, nullptr), SFB_OK);
      ASSERT_EQ(FbSlimApplyBanded(banded.b.fb, s2, &banded.b.fb->bound, &banded.b.fb->bound, nullptr,
                                  nullptr, 10),
                SFB_OK);
      EXPECT_EQ(whole.Planes(), banded.Planes()) << FbFormatInfoOf(format)->name << " roll " << f.roll;
      FbSlimDestroy(s1);
      FbSlimDestroy(s2);
    }
  }
  // The callback: before each band, after each row and after the band.
  struct Calls {
    std::vector<std::pair<int32_t, int32_t>> log;
    int32_t stopAt = -1;  // index of the call that answers 1
  };
  const auto callback = [](void* u, int32_t phase, int32_t value) -> int32_t {
    auto* c = static_cast<Calls*>(u);
    c->log.push_back({phase, value});
    return (int32_t)c->log.size() - 1 == c->stopAt ? 1 : 0;
  };
  {
    Scene sc(GT_FORMAT_YUV420_PLANAR, 400, 400, {Upright(100, 60, 200, 240)}, 255);
    FbFaceSlimmer* s = SlimmerFor(sc);
    Calls c;
    ASSERT_EQ(FbSlimApplyBanded(sc.b.fb, s, &sc.b.fb->bound, &sc.b.fb->bound, callback, &c, 100), SFB_OK);
    ASSERT_GE(c.log.size(), 4u);
    EXPECT_EQ(c.log[0], (std::pair<int32_t, int32_t>{0, 100}));
    EXPECT_EQ(c.log[1], (std::pair<int32_t, int32_t>{2, 0}));
    EXPECT_EQ(c.log[101], (std::pair<int32_t, int32_t>{2, 100}));
    EXPECT_EQ(c.log[102].first, 0);
    FbSlimDestroy(s);
    // Stopping before every band leaves the image as it was.
    Scene st(GT_FORMAT_YUV420_PLANAR, 400, 400, {Upright(100, 60, 200, 240)}, 255);
    const auto before = st.Planes();
    FbFaceSlimmer* s2 = SlimmerFor(st);
    const auto no = [](void*, int32_t phase, int32_t) -> int32_t { return phase == 0 ? 1 : 0; };
    EXPECT_EQ(FbSlimApply(st.b.fb, s2, &st.b.fb->bound, &st.b.fb->bound, no, nullptr), SFB_OK);
    EXPECT_EQ(st.Planes(), before);
    // Arguments and layouts.
    GT_IMAGE other = st.b.fb->bound;
    EXPECT_EQ(FbSlimApply(st.b.fb, nullptr, &other, &other, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbSlimApply(st.b.fb, s2, nullptr, &other, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbSlimApply(st.b.fb, s2, &other, nullptr, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbSlimApplyBanded(st.b.fb, s2, &other, &other, nullptr, nullptr, 11), SFB_ERR_BAD_ARGUMENT);
    other.format = GT_FORMAT_YUV444_PLANAR;
    EXPECT_EQ(FbSlimApply(st.b.fb, s2, &other, &other, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(st.Planes(), before);
    FbSlimDestroy(s2);
  }
}

TEST(FbSlimMapPoint, RectanglesThroughTheDeformation) {
  const SceneFace f = Upright(100, 60, 200, 240);
  Scene sc(GT_FORMAT_YUV420_PLANAR, 400, 400, {f}, 255);
  FbFaceSlimmer* s = SlimmerFor(sc);
  const uint32_t d[8] = {3, 200, 180, 170, 0, 0, 0, (uint32_t)-45};
  ASSERT_EQ(FbSlimAddShape(s, d, nullptr), SFB_OK);
  const uint32_t size[2] = {400, 400};
  int32_t out[4] = {};
  // Far from the shape the rectangle stays as it is.
  const int32_t corner[4] = {0, 0, 10, 10};
  ASSERT_EQ(s->table->MapPoint(sc.b.fb, s, size, corner, out), SFB_OK);
  EXPECT_EQ(s->built, 1u);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(corner, corner + 4));
  // Across the jaw the sources lie further out than the rectangle's sides.
  for (uint32_t order : {1u, 2u}) {
    s->order = order;
    const int32_t jaw[4] = {130, 240, 140, 40};
    ASSERT_EQ(FbSlimMapPoint(sc.b.fb, s, size, jaw, out), SFB_OK);
    EXPECT_LT(out[0], jaw[0]) << order;
    EXPECT_GT(out[0] + out[2], jaw[0] + jaw[2]) << order;
    EXPECT_GE(out[0], 0);
    EXPECT_LE(out[0] + out[2], 400);
  }
  // Clipped to the size; bad arguments refused.
  const int32_t wide[4] = {-50, 390, 600, 30};
  ASSERT_EQ(FbSlimMapPoint(sc.b.fb, s, size, wide, out), SFB_OK);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[0] + out[2], 400);
  EXPECT_EQ(out[1] + out[3], 400);
  const int32_t empty[4] = {10, 10, 0, 5};
  EXPECT_EQ(FbSlimMapPoint(sc.b.fb, s, size, empty, out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbSlimMapPoint(sc.b.fb, nullptr, size, corner, out), SFB_ERR_BAD_ARGUMENT);
  FbSlimDestroy(s);
}

}  // namespace
