// Template meshes: the direction and curve samplers, the barycentric map, and the warp
// on small known meshes (corners, shared edges, degenerate triangles, clipping,
// formats, bad records).
#include "facelib/beautifier/FbMeshWarp.h"

#include "BeautifierFixture.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(PointAngle, DirectionsInImageAxes) {
  struct Case {
    SFB_POINT b;
    int32_t degrees;
  };
  const Case cases[] = {{{10, 0}, 0},    {{0, 10}, 90},    {{-10, 0}, 180},  {{0, -10}, -90},
                        {{10, 10}, 45},  {{-10, 10}, 135}, {{10, -10}, -45}, {{-10, -10}, -135},
                        {{100, 0}, 0},   {{0, 100}, 90}};
  for (const Case& c : cases) {
    int32_t d = 999;
    FbPointAngle({0, 0}, c.b, &d);
    EXPECT_EQ(d, c.degrees) << c.b.x << "," << c.b.y;
    // The direction depends only on the difference of the two points.
    FbPointAngle({-500, 700}, {c.b.x - 500, c.b.y + 700}, &d);
    EXPECT_EQ(d, c.degrees);
  }
}

TEST(PointAngle, FollowsTheTrueDirectionAllRound) {
  // The square root of the ratio is taken in whole 1/256 steps, which costs a few
  // degrees next to the axes; the quadrant and the sign are never wrong.
  for (int deg = -179; deg <= 180; ++deg) {
    const double r = deg * M_PI / 180.0;
    const SFB_POINT b{(int32_t)std::lround(1000 * std::cos(r)), (int32_t)std::lround(1000 * std::sin(r))};
    int32_t d = 999;
    FbPointAngle({0, 0}, b, &d);
    int diff = d - deg;
    if (diff > 180) diff -= 360;
    if (diff < -180) diff += 360;
    EXPECT_LE(std::abs(diff), 6) << deg;
  }
}

TEST(PointAngle, EqualAndFarPointsAreDefined) {
  int32_t d = 999;
  FbPointAngle({7, 7}, {7, 7}, &d);
  EXPECT_EQ(d, 0);
  FbPointAngle({INT32_MIN, 0}, {INT32_MAX, 0}, &d);
  EXPECT_EQ(d, 0);
  FbPointAngle({0, INT32_MAX}, {0, INT32_MIN}, &d);
  EXPECT_EQ(d, -90);
  FbPointAngle({0, 0}, {1, 1}, nullptr);  // no output: nothing to do, no crash
}

TEST(CatmullRom, EvenSamplesAlongALine) {
  BeautifierFixture f;
  const SFB_POINT ctl[4] = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  SFB_POINT out[3];
  FbCatmullRomPoints(f.fb, ctl, out, 3);
  EXPECT_EQ(out[0].x, 7);
  EXPECT_EQ(out[1].x, 15);
  EXPECT_EQ(out[2].x, 23);
  for (const SFB_POINT& p : out) EXPECT_EQ(p.y, 0);

  // The same line turned upright and shifted gives the turned samples.
  const SFB_POINT up[4] = {{5, 100}, {5, 110}, {5, 120}, {5, 130}};
  FbCatmullRomPoints(f.fb, up, out, 3);
  EXPECT_EQ(out[0].y, 107);
  EXPECT_EQ(out[1].y, 115);
  EXPECT_EQ(out[2].y, 123);
  for (const SFB_POINT& p : out) EXPECT_EQ(p.x, 5);
}

TEST(CatmullRom, LidCurveStaysBetweenItsEndsAndAboveTheChord) {
  BeautifierFixture f;
  // An upper lid: outer corner, two points above, inner corner.
  const SFB_POINT ctl[4] = {{0, 40}, {30, 10}, {70, 8}, {100, 40}};
  SFB_POINT out[6];
  FbCatmullRomPoints(f.fb, ctl, out, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_GT(out[i].x, 0);
    EXPECT_LT(out[i].x, 100);
    EXPECT_LT(out[i].y, 40);
    if (i > 0) {
      EXPECT_GT(out[i].x, out[i - 1].x);
    }
  }
}

TEST(CatmullRom, WritesNothingWhenItCannot) {
  BeautifierFixture f;
  const SFB_POINT ctl[4] = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  SFB_POINT out[2] = {{-1, -1}, {-1, -1}};
  FbCatmullRomPoints(f.fb, ctl, out, 0);
  FbCatmullRomPoints(f.fb, ctl, out, -4);
  FbCatmullRomPoints(f.fb, nullptr, out, 2);
  f.h.failAt = f.h.allocations;  // the scratch
  FbCatmullRomPoints(f.fb, ctl, out, 2);
  f.h.failAt = -1;
  for (const SFB_POINT& p : out) {
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
  }
  // All four control points equal: every sample is that point.
  const SFB_POINT same[4] = {{4, 9}, {4, 9}, {4, 9}, {4, 9}};
  FbCatmullRomPoints(f.fb, same, out, 2);
  EXPECT_EQ(out[0].x, 4);
  EXPECT_EQ(out[1].y, 9);
}

TEST(BarycentricMap, VerticesMapToVerticesAndCentroidsToCentroids) {
  struct Tri {
    int32_t a[6];
    SFB_POINT b[3];
  };
  const Tri tris[] = {
      {{0, 0, 10, 0, 0, 10}, {{0, 0}, {20, 0}, {0, 20}}},
      {{5, 7, -30, 12, 14, -40}, {{100, 50}, {3, 9}, {414, 215}}},
      {{300, 200, 250, 260, 350, 255}, {{71, 192}, {161, 149}, {165, 213}}},
      // Far beyond any image: the wide arithmetic.
      {{2000000, -1500000, -3000000, 40, 7, 2100000000}, {{-30000, 4}, {30000, 9}, {5, -30000}}},
  };
  for (const Tri& t : tris) {
    const int32_t* a = t.a;
    for (int k = 0; k < 3; ++k) {
      int32_t x = 0, y = 0;
      FbBarycentricMap(a[0], a[1], a[2], a[3], a[4], a[5], t.b[0], t.b[1], t.b[2],
                       {a[2 * k], a[2 * k + 1]}, &x, &y);
      EXPECT_EQ(x, t.b[k].x * 65536);
      EXPECT_EQ(y, t.b[k].y * 65536);
    }
  }
  // The midpoint of an edge of A goes to the midpoint of the matching edge of B.
  int32_t x = 0, y = 0;
  FbBarycentricMap(0, 0, 10, 0, 0, 10, {0, 0}, {20, 0}, {0, 40}, {5, 0}, &x, &y);
  EXPECT_EQ(x, 10 * 65536);
  EXPECT_EQ(y, 0);
  FbBarycentricMap(0, 0, 10, 0, 0, 10, {0, 0}, {20, 0}, {0, 40}, {0, 5}, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 20 * 65536);
}

TEST(BarycentricMap, SameMapAtAnyScale) {
  // A triangle and a point inside it, and the same scaled by 4096: the maps agree to
  // the rounding of the 20-bit weights.
  const SFB_POINT b0{10, 20}, b1{300, 60}, b2{50, 250};
  int32_t x = 0, y = 0, X = 0, Y = 0;
  FbBarycentricMap(0, 0, 100, 10, 20, 90, b0, b1, b2, {37, 41}, &x, &y);
  FbBarycentricMap(0, 0, 409600, 40960, 81920, 368640, b0, b1, b2, {151552, 167936}, &X, &Y);
  EXPECT_NEAR(x, X, 2);
  EXPECT_NEAR(y, Y, 2);
  // The centroid maps to the centroid.
  FbBarycentricMap(0, 0, 90, 0, 0, 90, b0, b1, b2, {30, 30}, &x, &y);
  EXPECT_NEAR(x, 120 * 65536, 16);
  EXPECT_NEAR(y, 110 * 65536, 16);
}

TEST(BarycentricMap, DegenerateTriangles) {
  const SFB_POINT b0{10, 20}, b1{30, 60}, b2{50, 5};
  int32_t x = 0, y = 0;
  // All three vertices in one place: B0.
  FbBarycentricMap(4, 4, 4, 4, 4, 4, b0, b1, b2, {9, -3}, &x, &y);
  EXPECT_EQ(x, 10 * 65536);
  EXPECT_EQ(y, 20 * 65536);
  // On a diagonal line through vertices 0 and 1 the map runs from B0 toward B1.
  FbBarycentricMap(0, 0, 10, 10, 20, 20, b0, b1, b2, {5, 5}, &x, &y);
  EXPECT_EQ(x, 20 * 65536);
  EXPECT_EQ(y, 40 * 65536);
  // Vertex 1 on vertex 0: vertex 2 is the reference.
  FbBarycentricMap(0, 0, 0, 0, 10, 10, b0, b1, b2, {10, 10}, &x, &y);
  EXPECT_EQ(x, 50 * 65536);
  EXPECT_EQ(y, 5 * 65536);
  // A horizontal sliver: x runs along it, y (no extent) stays at B0.
  FbBarycentricMap(0, 3, 10, 3, 20, 3, b0, b1, b2, {10, 3}, &x, &y);
  EXPECT_EQ(x, 30 * 65536);
  EXPECT_EQ(y, 20 * 65536);
  // A vertical sliver: the other way round.
  FbBarycentricMap(3, 0, 3, 10, 3, 20, b0, b1, b2, {3, 10}, &x, &y);
  EXPECT_EQ(x, 10 * 65536);
  EXPECT_EQ(y, 60 * 65536);
}

TEST(MovePoint, AlongAndAcrossTheEyeLine) {
  struct Case {
    int32_t degrees;  // eye line direction
    SFB_POINT moved;  // (100, 100) moved by (10, 4)
  };
  // Level line: along = +x, across = +y. Line pointing down (90): along = +y,
  // across = -x. Line pointing left (180): along = -x, across = -y.
  const Case cases[] = {{0, {110, 104}}, {90, {96, 110}}, {180, {90, 96}}, {-90, {104, 90}}};
  for (const Case& c : cases) {
    const int32_t k = FbRotationIndex(c.degrees);
    const SFB_POINT p = FbMovePoint({100, 100}, FbCos5Table[k], FbSin5Table[k], 10, 4);
    EXPECT_EQ(p.x, c.moved.x) << c.degrees;
    EXPECT_EQ(p.y, c.moved.y) << c.degrees;
  }
  EXPECT_EQ(FbRoundAway16(32768), 1);
  EXPECT_EQ(FbRoundAway16(-32768), -1);
  EXPECT_EQ(FbRoundAway16(-32767), 0);
  EXPECT_EQ(FbRoundAway16(98303), 1);
}

// A mesh over a grey test template, with the face block beside it.
struct KnownMesh {
  BeautifierFixture f;
  FbTemplateMesh mesh{};
  std::vector<uint8_t> templ;
  std::vector<SFB_POINT> facePoints = std::vector<SFB_POINT>(kFbMeshSlots, SFB_POINT{0, 0});
  FbFace face{};
  std::vector<uint8_t> verts;
  std::vector<uint32_t> tris;

  KnownMesh(int32_t tw, int32_t th, uint8_t (*value)(int32_t, int32_t)) : templ((size_t)tw * th) {
    for (int32_t j = 0; j < th; ++j)
      for (int32_t i = 0; i < tw; ++i) templ[(size_t)j * tw + i] = value(i, j);
    mesh.image.format = GT_FORMAT_GRAY8;
    mesh.image.width = tw;
    mesh.image.height = th;
    mesh.image.plane[0] = {(uint32_t)tw, templ.data()};
    mesh.points = FbHeapAllocZeroed<SFB_POINT>(f.fb->heap, kFbMeshSlots);
    face.size = sizeof(FbFace);
    face.landmarks = facePoints.data();
    face.slotCount = kFbMeshSlots;
  }
  ~KnownMesh() {
    FbHeapFree(f.fb->heap, mesh.points);
  }
  // Vertex slot 100 + i at template point t and image point p.
  void Vertex(SFB_POINT t, SFB_POINT p) {
    const uint8_t slot = (uint8_t)(100 + verts.size());
    verts.push_back(slot);
    mesh.points[slot] = t;
    facePoints[slot] = p;
  }
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    tris.insert(tris.end(), {a, b, c});
  }
  void Warp(GT_IMAGE* image, uint32_t level, uint32_t weight) {
    mesh.vertices = verts.data();
    mesh.vertexCount = (uint8_t)verts.size();
    mesh.triangles = tris.data();
    mesh.triangleCount = (uint8_t)(tris.size() / 3);
    FbWarpTemplateMesh(f.fb, image, &mesh, &face, level, weight);
  }
};

GT_IMAGE Gray(std::vector<uint8_t>& buf, int32_t w, int32_t h) {
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = w;
  g.height = h;
  g.plane[0] = {(uint32_t)w, buf.data()};
  return g;
}

uint8_t Flat128(int32_t, int32_t) { return 128; }
uint8_t Ramp(int32_t i, int32_t j) { return (uint8_t)(i * 4 + j * 2); }

// Template square (0,0)-(20,20) onto the image square (10,10)-(50,50) as two triangles.
void TwoTriangleSquare(KnownMesh& m) {
  m.Vertex({0, 0}, {10, 10});
  m.Vertex({20, 0}, {50, 10});
  m.Vertex({20, 20}, {50, 50});
  m.Vertex({0, 20}, {10, 50});
  m.Triangle(0, 1, 2);
  m.Triangle(0, 2, 3);
}

TEST(MeshWarp, CornersMapExactlyAndInsideFollowsTheTemplate) {
  KnownMesh m(32, 32, Ramp);
  TwoTriangleSquare(m);
  std::vector<uint8_t> buf(64 * 64, 0);
  GT_IMAGE img = Gray(buf, 64, 64);
  m.Warp(&img, 255, 256);
  auto painted = [](int v) { return (v * 255) >> 8; };  // level 255, weight 256, from 0
  const struct {
    int32_t x, y, ti, tj;
  } corners[] = {{10, 10, 0, 0}, {50, 10, 20, 0}, {50, 50, 20, 20}, {10, 50, 0, 20}};
  for (const auto& c : corners)
    EXPECT_EQ(buf[(size_t)c.y * 64 + c.x], painted(Ramp(c.ti, c.tj))) << c.x << "," << c.y;
  // Midpoints of the image square land on whole template pixels too.
  EXPECT_EQ(buf[30 * 64 + 30], painted(Ramp(10, 10)));
  EXPECT_EQ(buf[10 * 64 + 30], painted(Ramp(10, 0)));
  // Nothing outside the square.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (x < 10 || x > 50 || y < 10 || y > 50) {
        ASSERT_EQ(buf[(size_t)y * 64 + x], 0) << x << "," << y;
      }
}

TEST(MeshWarp, SharedEdgesDrawEachPixelOnce) {
  // Four triangles fanned around the centre of a square; a double draw of the flat
  // template would give 191 instead of 127.
  KnownMesh m(40, 40, Flat128);
  m.Vertex({0, 0}, {5, 5});
  m.Vertex({30, 0}, {45, 8});
  m.Vertex({30, 30}, {42, 40});
  m.Vertex({0, 30}, {7, 44});
  m.Vertex({15, 15}, {23, 21});
  for (uint32_t k = 0; k < 4; ++k) m.Triangle(k, (k + 1) % 4, 4);
  std::vector<uint8_t> buf(50 * 50, 0);
  GT_IMAGE img = Gray(buf, 50, 50);
  m.Warp(&img, 255, 256);
  int drawn = 0;
  for (uint8_t v : buf) {
    ASSERT_TRUE(v == 0 || v == 127) << int(v);
    drawn += v == 127;
  }
  // Every row between the top and the bottom vertex is one unbroken run.
  for (int y = 8; y <= 40; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < 50; ++x)
      if (buf[(size_t)y * 50 + x]) {
        if (first < 0) first = x;
        last = x;
      }
    ASSERT_GE(first, 0) << y;
    for (int x = first; x <= last; ++x) ASSERT_EQ(buf[(size_t)y * 50 + x], 127) << x << "," << y;
  }
  EXPECT_GT(drawn, 1000);
}

TEST(MeshWarp, DegenerateTrianglesAreSkipped) {
  auto run = [](bool withSliver, std::vector<uint8_t>& buf) {
    KnownMesh m(32, 32, Ramp);
    TwoTriangleSquare(m);
    // Three points on one line across the square (no area).
    m.Vertex({0, 0}, {12, 12});
    m.Vertex({20, 20}, {30, 30});
    m.Vertex({5, 25}, {48, 48});
    if (withSliver) m.Triangle(4, 5, 6);
    GT_IMAGE img = Gray(buf, 64, 64);
    m.Warp(&img, 255, 256);
  };
  std::vector<uint8_t> plain(64 * 64, 0), sliver(64 * 64, 0);
  run(false, plain);
  run(true, sliver);
  EXPECT_EQ(plain, sliver);

  // A mesh of only a sliver draws nothing.
  KnownMesh m(32, 32, Flat128);
  m.Vertex({0, 0}, {10, 20});
  m.Vertex({10, 0}, {30, 20});
  m.Vertex({20, 0}, {50, 20});
  m.Triangle(0, 1, 2);
  std::vector<uint8_t> buf(64 * 64, 0);
  GT_IMAGE img = Gray(buf, 64, 64);
  m.Warp(&img, 255, 256);
  EXPECT_EQ(buf, std::vector<uint8_t>(64 * 64, 0));
}

TEST(MeshWarp, BlendTowardTheLevel) {
  struct Case {
    uint8_t start;
    uint32_t level, weight;
    uint8_t expected;  // template value 255
  };
  const Case cases[] = {
      {0, 255, 256, 254},    // full coverage paints to within 1/256
      {200, 40, 255, 41},    // a = 254: within 1/256 of the way to the level
      {200, 40, 1, 200},     // strength 1: a = 0
      {200, 40, 0, 200},     // weight 0 changes nothing
      {90, 90, 256, 90},     // already at the level
      {10, 900, 9999, 254},  // level and weight beyond their ranges are held to 255, 256
  };
  for (const Case& c : cases) {
    KnownMesh m(32, 32, [](int32_t, int32_t) -> uint8_t { return 255; });
    TwoTriangleSquare(m);
    std::vector<uint8_t> buf(64 * 64, c.start);
    GT_IMAGE img = Gray(buf, 64, 64);
    m.Warp(&img, c.level, c.weight);
    EXPECT_EQ(buf[30 * 64 + 30], c.expected) << int(c.start) << " " << c.level << " " << c.weight;
    EXPECT_EQ(buf[2 * 64 + 2], c.start);
  }
}

TEST(MeshWarp, ClipsToTheImage) {
  struct Case {
    const char* name;
    int32_t dx, dy;  // shift of the image-side square (10,10)-(50,50)
    bool drawsSomething;
  };
  const Case cases[] = {{"above the image", 0, -70, false},   {"below the image", 0, 60, false},
                        {"left of the image", -70, 0, false}, {"right of the image", 60, 0, false},
                        {"over the top-left", -30, -30, true}, {"over the bottom-right", 30, 30, true}};
  for (const Case& c : cases) {
    KnownMesh m(32, 32, Flat128);
    m.Vertex({0, 0}, {10 + c.dx, 10 + c.dy});
    m.Vertex({20, 0}, {50 + c.dx, 10 + c.dy});
    m.Vertex({20, 20}, {50 + c.dx, 50 + c.dy});
    m.Vertex({0, 20}, {10 + c.dx, 50 + c.dy});
    m.Triangle(0, 1, 2);
    m.Triangle(0, 2, 3);
    std::vector<uint8_t> buf(64 * 64, 0);
    GT_IMAGE img = Gray(buf, 64, 64);
    m.Warp(&img, 255, 256);
    int drawn = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool inside = x >= 10 + c.dx && x <= 50 + c.dx && y >= 10 + c.dy && y <= 50 + c.dy;
        if (!inside) {
          ASSERT_EQ(buf[(size_t)y * 64 + x], 0) << c.name << " " << x << "," << y;
        }
        drawn += buf[(size_t)y * 64 + x] != 0;
      }
    EXPECT_EQ(drawn > 0, c.drawsSomething) << c.name;
  }
}

TEST(MeshWarp, ChangesOnlyLumaOfEachFormat) {
  struct Case {
    uint32_t format;
    int32_t step, offset;  // luma byte of pixel x in a row of plane 0
    uint32_t rowBytes;
  };
  const Case cases[] = {{GT_FORMAT_YUV420_PLANAR, 1, 0, 64}, {GT_FORMAT_NV12, 1, 0, 64},
                        {GT_FORMAT_NV21, 1, 0, 64},          {GT_FORMAT_YUV444_PLANAR, 1, 0, 64},
                        {GT_FORMAT_YUYV, 2, 0, 128},         {GT_FORMAT_UYVY, 2, 1, 128}};
  for (const Case& c : cases) {
    KnownMesh m(32, 32, Flat128);
    TwoTriangleSquare(m);
    std::vector<uint8_t> y(c.rowBytes * 64, 0), chroma(64 * 64, 77);
    GT_IMAGE img{};
    img.format = c.format;
    img.width = img.height = 64;
    img.plane[0] = {c.rowBytes, y.data()};
    img.plane[1] = {64, chroma.data()};
    img.plane[2] = {64, chroma.data()};
    m.Warp(&img, 255, 256);
    EXPECT_EQ(y[30 * c.rowBytes + 30 * c.step + c.offset], 127) << std::hex << c.format;
    if (c.step == 2) {
      EXPECT_EQ(y[30 * c.rowBytes + 30 * c.step + 1 - c.offset], 0);
    }
    EXPECT_EQ(chroma, std::vector<uint8_t>(64 * 64, 77));
  }
}

TEST(MeshWarp, BadRecordsLeaveTheImageAlone) {
  struct Case {
    const char* name;
    void (*spoil)(KnownMesh& m, GT_IMAGE& img);
  };
  const Case cases[] = {
      {"RGB image", [](KnownMesh&, GT_IMAGE& img) { img.format = GT_FORMAT_RGB24; }},
      {"no pixels", [](KnownMesh&, GT_IMAGE& img) { img.plane[0].data = nullptr; }},
      {"triangle naming a missing vertex", [](KnownMesh& m, GT_IMAGE&) { m.tris[4] = 9; }},
      {"slot past the face block", [](KnownMesh& m, GT_IMAGE&) { m.face.slotCount = 101; }},
      {"no face block", [](KnownMesh& m, GT_IMAGE&) { m.face.landmarks = nullptr; }},
      {"vertex far outside", [](KnownMesh& m, GT_IMAGE&) { m.facePoints[101].x = INT32_MAX; }},
      {"template without pixels", [](KnownMesh& m, GT_IMAGE&) { m.mesh.image.plane[0].data = nullptr; }},
      {"span list allocation", [](KnownMesh& m, GT_IMAGE&) { m.f.h.failAt = m.f.h.allocations; }},
  };
  for (const Case& c : cases) {
    KnownMesh m(32, 32, Flat128);
    TwoTriangleSquare(m);
    std::vector<uint8_t> buf(64 * 64, 3);
    GT_IMAGE img = Gray(buf, 64, 64);
    c.spoil(m, img);
    m.Warp(&img, 255, 256);
    m.f.h.failAt = -1;
    EXPECT_EQ(buf, std::vector<uint8_t>(64 * 64, 3)) << c.name;
  }
  KnownMesh m(32, 32, Flat128);
  std::vector<uint8_t> buf(64 * 64, 3);
  GT_IMAGE img = Gray(buf, 64, 64);
  m.Warp(&img, 255, 256);  // no vertices, no triangles
  FbWarpTemplateMesh(m.f.fb, &img, nullptr, &m.face, 255, 256);
  FbWarpTemplateMesh(m.f.fb, nullptr, &m.mesh, &m.face, 255, 256);
  EXPECT_EQ(buf, std::vector<uint8_t>(64 * 64, 3));
}

TEST(MeshImageBox, BoundsOfTheImageSideInsideTheImage) {
  KnownMesh m(32, 32, Flat128);
  TwoTriangleSquare(m);
  m.mesh.vertices = m.verts.data();
  m.mesh.vertexCount = (uint8_t)m.verts.size();
  int32_t box[4] = {};
  ASSERT_TRUE(FbMeshImageBox(&m.mesh, &m.face, 64, 64, box));
  EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{10, 10, 41, 41}));
  // Reaching the last column and row: the box ends on them, not one past.
  ASSERT_TRUE(FbMeshImageBox(&m.mesh, &m.face, 51, 40, box));
  EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{10, 10, 41, 30}));
  EXPECT_FALSE(FbMeshImageBox(&m.mesh, &m.face, 8, 64, box));  // wholly right of the image
  m.face.slotCount = 100;
  EXPECT_FALSE(FbMeshImageBox(&m.mesh, &m.face, 64, 64, box));
}

TEST(TemplateMesh, BuildMirrorAndRelease) {
  BeautifierFixture f;
  const uint8_t verts[3] = {100, 101, 102};
  const uint32_t tris[3] = {0, 1, 2};
  FbTemplateMesh plain{}, mirrored{};
  ASSERT_EQ(FbBuildTemplateMesh(f.fb, &plain, 5, FbCatchlightTemplates, 3, false, verts, 3, tris, 1),
            SFB_OK);
  ASSERT_EQ(FbBuildTemplateMesh(f.fb, &mirrored, 5, FbCatchlightTemplates, 3, true, verts, 3, tris, 1),
            SFB_OK);
  const int32_t W = plain.image.width, H = plain.image.height;
  ASSERT_EQ(W, 66);
  ASSERT_EQ(H, 97);
  EXPECT_EQ(plain.vertexCount, 3);
  EXPECT_EQ(plain.triangleCount, 1);
  EXPECT_EQ(plain.vertices[2], 102);
  EXPECT_EQ(plain.points[178].x, 0);  // the point block starts cleared
  bool differs = false;
  for (int r = 0; r < H; ++r)
    for (int x = 0; x < W; ++x) {
      const uint8_t a = plain.image.plane[0].data[r * plain.image.plane[0].stride + x];
      const uint8_t b = mirrored.image.plane[0].data[r * mirrored.image.plane[0].stride + W - 1 - x];
      ASSERT_EQ(a, b);
      differs |= a != plain.image.plane[0].data[r * plain.image.plane[0].stride + W - 1 - x];
    }
  EXPECT_TRUE(differs);  // the stored light is not symmetric, so mirroring shows
  FbReleaseTemplateMesh(f.fb, &plain);
  FbReleaseTemplateMesh(f.fb, &mirrored);
  EXPECT_EQ(plain.points, nullptr);
  FbReleaseTemplateMesh(f.fb, &plain);  // cleared: safe
}

TEST(TemplateMesh, FailedBuildsLeaveAnEmptyRecord) {
  BeautifierFixture f;
  const uint8_t verts[3] = {100, 101, 102};
  const uint32_t tris[3] = {0, 1, 2};
  FbTemplateMesh m{};
  EXPECT_EQ(FbBuildTemplateMesh(f.fb, &m, 5, FbCatchlightTemplates, 5, false, verts, 3, tris, 1),
            SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(m.vertexCount, 0);
  EXPECT_EQ(FbBuildTemplateMesh(f.fb, &m, 5, FbCatchlightTemplates, 0, false, verts, 0, tris, 1),
            SFB_ERR_BAD_ARGUMENT);
  // Each allocation of the build in turn fails; none leaks, each leaves the record empty.
  for (long k = 0;; ++k) {
    f.h.failAt = f.h.allocations + k;
    const int32_t rc =
        FbBuildTemplateMesh(f.fb, &m, 5, FbCatchlightTemplates, 1, false, verts, 3, tris, 1);
    f.h.failAt = -1;
    if (rc == SFB_OK) {
      FbReleaseTemplateMesh(f.fb, &m);
      EXPECT_GT(k, 2);
      break;
    }
    EXPECT_EQ(rc, SFB_ERR_NO_MEMORY) << k;
    EXPECT_EQ(m.vertexCount, 0);
    EXPECT_EQ(m.image.plane[0].data, nullptr);
    EXPECT_EQ(m.points, nullptr);
  }
}

}  // namespace
