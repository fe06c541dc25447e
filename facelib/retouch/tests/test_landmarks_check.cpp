// Landmark checks: the upright turn, the plausibility checks and the contour box.
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbLandmarks.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

// A level face whose landmarks pass every check.
struct Landmarks {
  SFB_POINT p[250] = {};
  FbFace face{};
  Landmarks() {
    const SFB_POINT eyes[12] = {{130, 100}, {120, 105}, {110, 105}, {100, 100}, {110, 95}, {120, 95},
                                {170, 100}, {180, 95},  {190, 95},  {200, 100}, {190, 105}, {180, 105}};
    for (int i = 0; i < 12; ++i) p[12 + i] = eyes[i];
    for (int i = 0; i < 12; ++i) p[i] = {100 + 9 * i, 80};
    for (int i = 24; i < 32; ++i) p[i] = {150, 110 + 5 * (i - 24)};
    for (int i = 32; i < 44; ++i) p[i] = {130 + 3 * (i - 32), 160 + (i % 3) * 5};
    for (int i = 44; i < 62; ++i) p[i] = {90 + 6 * (i - 44), 200};
    for (int i = 62; i < 68; ++i) p[i] = {140 + 4 * (i - 62), 166};
    face.size = sizeof(FbFace);
    face.box = {80, 60, 140, 160};
    face.eye1 = {105, 90, 20, 20};
    face.eye2 = {175, 90, 20, 20};
    face.landmarks = p;
    face.slotCount = 250;
  }
};

TEST(FbLandmarks, UprightTurnsAboutTheBoxCentre) {
  CountingHeap h;
  Landmarks L;
  SFB_POINT* up = nullptr;
  // Second eye 70 pixels right of the first: angle 0, nothing moves.
  ASSERT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_OK);
  for (int i = 0; i < 62; ++i) EXPECT_TRUE(up[i].x == L.p[i].x && up[i].y == L.p[i].y) << i;
  h.heap()->ops->free(h.heap(), up);
  // Second eye straight below the first: 90 degrees, so a point 10 right of the
  // centre (150, 140) goes to 10 above it.
  L.face.eye2 = {105, 150, 20, 20};
  L.p[0] = {160, 140};
  ASSERT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_OK);
  EXPECT_EQ(up[0].x, 150);
  EXPECT_EQ(up[0].y, 130);
  h.heap()->ops->free(h.heap(), up);
  // Without eye boxes the roll is the angle.
  L.face.eye1 = L.face.eye2 = FbBox{0, 0, 0, 0};
  L.face.roll = 90;
  ASSERT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_OK);
  EXPECT_EQ(up[0].x, 150);
  EXPECT_EQ(up[0].y, 130);
  h.heap()->ops->free(h.heap(), up);
  // Refusals.
  L.face.slotCount = 0;
  EXPECT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_ERR_BAD_ARGUMENT);
  L.face.slotCount = 61;
  EXPECT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_ERR_BAD_ARGUMENT);
  L.face.slotCount = 250;
  h.failAt = h.allocations;
  EXPECT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbLandmarks, Checks) {
  Landmarks good;
  EXPECT_EQ(FbCheckLandmarksInImage(good.p, 300, 300), 1);
  EXPECT_EQ(FbCheckEyeLandmarkOrder(good.p), 1);
  EXPECT_EQ(FbCheckMouthBelowEyes(good.p), 1);
  struct Case {
    const char* what;
    void (*change)(SFB_POINT*);
    int inImage, order, mouth;
  };
  const Case cases[] = {
      {"lip point at x = width", [](SFB_POINT* p) { p[35].x = 300; }, 0, 1, 1},
      {"inner lip point below the image", [](SFB_POINT* p) { p[64].y = 300; }, 0, 1, 1},
      {"x13 = x14", [](SFB_POINT* p) { p[13].x = p[14].x; }, 1, 0, 1},
      {"upper lid below lower lid", [](SFB_POINT* p) { p[19].y = 106; }, 1, 0, 1},
      {"eyes overlap", [](SFB_POINT* p) { p[19].x = 125; p[18].x = 124; }, 1, 0, 1},
      {"lip point level with an eye point", [](SFB_POINT* p) { p[40].y = 105; }, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Landmarks L;
    c.change(L.p);
    EXPECT_EQ(FbCheckLandmarksInImage(L.p, 300, 300), c.inImage) << c.what;
    EXPECT_EQ(FbCheckEyeLandmarkOrder(L.p), c.order) << c.what;
    EXPECT_EQ(FbCheckMouthBelowEyes(L.p), c.mouth) << c.what;
  }
  // A fit of all zeros counts as no fit; one point with both coordinates set is a fit.
  SFB_POINT z[68] = {};
  for (int i = 62; i < 68; ++i) z[i] = {5, 5};
  EXPECT_EQ(FbCheckLandmarksInImage(z, 100, 100), 0);
  z[5] = {3, 0};
  EXPECT_EQ(FbCheckLandmarksInImage(z, 100, 100), 0);
  z[5] = {3, 7};
  EXPECT_EQ(FbCheckLandmarksInImage(z, 100, 100), 1);
  EXPECT_EQ(FbCheckLandmarksInImage(nullptr, 100, 100), 0);
  // Eye points above row 0 and a lip point at row 0.
  SFB_POINT m[62] = {};
  for (int i = 12; i < 24; ++i) m[i] = {i, -5};
  for (int i = 32; i < 44; ++i) m[i] = {i, 3};
  EXPECT_EQ(FbCheckMouthBelowEyes(m), 1);
  m[33].y = 0;
  EXPECT_EQ(FbCheckMouthBelowEyes(m), 0);
}

TEST(FbLandmarks, ContourBox) {
  BeautifierFixture b;
  FbFaceAnalysis record{};
  record.id = 7;
  FbFaceContour& g = record.contour;
  g.refWidth = 100;
  g.refHeight = 100;
  g.centreX = 50;
  g.centreY = 50;
  const int corners[4][2] = {{13, 40}, {30, 41}, {20, 90}, {25, 60}};
  for (int i = 0; i < 4; ++i) g.corner[i][0] = corners[i][0], g.corner[i][1] = corners[i][1];
  g.valid = 1;
  b.fb->analyses = &record;
  b.fb->analysisCount = 1;
  b.fb->boundWidth = 200;
  b.fb->boundHeight = 80;
  FbFace face{};
  face.id = 7;
  face.box = {0, 0, 100, 100};  // same box: no rescaling
  int32_t out[4];
  FbFaceContourBox(b.fb, 0, 0, &face, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{13, 40, 18, 40}));  // clipped at row 79
  FbFaceContourBox(b.fb, 1024, 0, &face, out);  // 4-pixel steps: 13..30 -> 12..32
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[2], 21);
  // Twice the box: corners move away from the new centre (100, 100) twice as far.
  face.box = {0, 0, 200, 200};
  FbFaceContourBox(b.fb, 0, 0, &face, out);
  EXPECT_EQ(out[0], 26);
  EXPECT_EQ(out[1], 80);
  EXPECT_EQ(out[3], 79 - 80 + 1);  // the contour lies wholly below the bound image
  face.id = 8;
  FbFaceContourBox(b.fb, 0, 0, &face, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{0, 0, 0, 0}));
  // Scaling by hand: halves round away from zero.
  FbFaceContour dst{};
  dst.refWidth = 150;
  dst.refHeight = 50;
  dst.centreX = 10;
  dst.centreY = 10;
  g.leftOffset = 3;
  g.rightOffset = -3;
  FbScaleFaceGeometry(&g, &dst);
  EXPECT_EQ(dst.leftOffset, 5);    // 4.5 -> 5
  EXPECT_EQ(dst.rightOffset, -2);  // -1.5 -> -2
  EXPECT_EQ(dst.corner[0][0], 10 + (13 - 50) * 3 / 2 - 1);  // -55.5 -> -56
  EXPECT_EQ(dst.valid, 1u);
  b.fb->analyses = nullptr;
  b.fb->analysisCount = 0;
}

}  // namespace
