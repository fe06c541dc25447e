// The eye geometry and catch-light stages of the region analysis, on painted faces
// and with scripted comparison adapters.
#include "facelib/analysis/FbEyeAnalysis.h"
#include "facelib/analysis/FbEyeSearch.h"
#include "facelib/analysis/tests/EyeFixture.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace eyefix;
using orcada::testsupport::PlaneImage;

constexpr uint32_t kEyeBit = 1u << FB_EFFECT_EYE_ENLARGE;
constexpr uint32_t kCatchBit = 1u << FB_EFFECT_CATCHLIGHT;

// A face box at (60, 40), 200 x 200, with eye centres 100 apart on row 120 and square
// eye boxes of half the eye distance around them, as the engine makes them.
struct PaintedFace {
  FbFace face{};
  std::vector<Placed> eyes;
  PlaneImage image;
  PaintedFace(uint32_t format, double r1, double r2, Turn turn = Turn::None, int32_t roll = 0)
      : image(Build(format, r1, r2, turn)) {
    face.size = sizeof(FbFace);
    face.id = 1;
    face.box = {60, 40, 200, 200};
    face.roll = roll;
    face.eye1 = Box(0);
    face.eye2 = Box(1);
  }
  static FbBox BoxAt(int k, Turn turn) {
    if (turn == Turn::Cw || turn == Turn::Ccw) return FbBox{134, 64 + 100 * k, 50, 50};
    return FbBox{84 + 100 * k, 94, 50, 50};
  }
  FbBox Box(int k) const { return FbBox{eyes[k].ox, eyes[k].oy, eyes[k].side, eyes[k].side}; }
  PlaneImage Build(uint32_t format, double r1, double r2, Turn turn) {
    for (int k = 0; k < 2; ++k) {
      const FbBox b = BoxAt(k, turn);
      eyes.push_back(Placed{Eye{25, 25, k == 0 ? r1 : r2}, b.x, b.y, 50, turn});
    }
    return MakeScene(format, 320, 280, eyes);
  }
  // The painted iris centre of eye k, relative to the face box.
  void Centre(int k, double* x, double* y) const {
    ToImage(eyes[k], eyes[k].eye.cx, eyes[k].eye.cy, x, y);
    *x -= face.box.x;
    *y -= face.box.y;
  }
};

TEST(FbEyePairPlausible, RadiusAndDistanceTest) {
  struct Case {
    int32_t r1, r2;
    uint32_t d;
    bool ok;
  };
  const Case cases[] = {{10, 14, 84, true},   {10, 14, 83, false},  {10, 14, 167, true},
                        {10, 14, 168, false}, {10, 20, 120, false}, {10, 20, 200, false},
                        {12, 13, 100, true},  {0, 10, 100, false},  {10, 0, 100, false},
                        {-5, 5, 100, false},  {-10, 5, 30, false},  {7, 7, 49, true},
                        {7, 7, 48, false}};
  for (const Case& c : cases)
    EXPECT_EQ(FbEyePairPlausible(c.r1, c.r2, c.d), c.ok) << c.r1 << " " << c.r2 << " " << c.d;
}

TEST(FbAnalyzeEyeGeometry, KeepsAnAgreeingPairFaceRelative) {
  BeautifierFixture b;
  const PaintedFace pf(GT_FORMAT_YUV420_PLANAR, 9, 9);
  FbFaceAnalysis rec{};
  rec.id = 1;
  ASSERT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_OK);
  EXPECT_EQ(rec.eyesFound, 1u);
  EXPECT_EQ(rec.eyesValid, 1u);
  EXPECT_EQ(rec.faceWidthEyes, 200);
  EXPECT_EQ(rec.effectMask, kEyeBit);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const FbEyeGeometry& e = rec.eye[k];
    double cx, cy;
    pf.Centre(k, &cx, &cy);
    EXPECT_NEAR(e.centreX, cx, 1.5);
    EXPECT_NEAR(e.centreY, cy, 1.5);
    EXPECT_NEAR(e.radius, 9, 1);
    EXPECT_NEAR(e.upperEdge, cy - 0.95 * 9, 3);
    EXPECT_NEAR(e.lowerEdge, cy + 0.95 * 9, 3);
    EXPECT_EQ(e.found, 1u);
    EXPECT_EQ(e.reserved, -40);  // the analysis word, moved like a row
    // The searched region, face-relative, inside the eye box.
    const FbBox eb = k == 0 ? pf.face.eye1 : pf.face.eye2;
    EXPECT_EQ(e.box[0], eb.x - 60);
    EXPECT_GE(e.box[1], eb.y - 40);
    EXPECT_EQ(e.box[2], eb.w);
  }
  // Found once: a second call only marks the face.
  FbFaceAnalysis again = rec;
  again.effectMask = 0;
  EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &again), SFB_OK);
  EXPECT_EQ(again.effectMask, kEyeBit);
  again.effectMask = rec.effectMask;
  EXPECT_EQ(std::memcmp(&again, &rec, sizeof rec), 0);
}

TEST(FbAnalyzeEyeGeometry, TurnedFaceLidsAreColumns) {
  BeautifierFixture b;
  const PaintedFace pf(GT_FORMAT_YUV420_PLANAR, 9, 9, Turn::Cw, 90);
  FbFaceAnalysis rec{};
  ASSERT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_OK);
  for (int k = 0; k < 2; ++k) {
    double cx, cy;
    pf.Centre(k, &cx, &cy);
    EXPECT_NEAR(rec.eye[k].centreX, cx, 1.5);
    EXPECT_NEAR(rec.eye[k].centreY, cy, 1.5);
    // The eye's top lies to the right: the upper lid is the larger column.
    EXPECT_NEAR(rec.eye[k].upperEdge, cx + 0.95 * 9, 3.5);
    EXPECT_NEAR(rec.eye[k].lowerEdge, cx - 0.95 * 9, 3.5);
  }
}

TEST(FbAnalyzeEyeGeometry, EyeBoxesFollowTheChromaGrid) {
  // Odd eye boxes: 4:2:0 evens x, y, w and h, 4:2:2 x and w only. Upside down, the
  // searched region starts at the box's corner and keeps its width.
  struct Case {
    uint32_t format;
    int32_t x, y, w;
  };
  const Case cases[] = {{GT_FORMAT_YUV420_PLANAR, 84, 94, 50},
                        {GT_FORMAT_YUV422_PLANAR, 84, 95, 50},
                        {GT_FORMAT_YUV444_PLANAR, 85, 95, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    BeautifierFixture b;
    PaintedFace pf(c.format, 9, 9, Turn::Flip, 180);
    pf.face.eye1 = {85, 95, 51, 51};
    pf.face.eye2 = {185, 95, 51, 51};
    FbFaceAnalysis rec{};
    ASSERT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_OK);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(rec.eye[k].box[0] + 60, c.x + 100 * k);
      EXPECT_EQ(rec.eye[k].box[1] + 40, c.y);
      EXPECT_EQ(rec.eye[k].box[2], c.w);
    }
  }
}

TEST(FbAnalyzeEyeGeometry, RejectsDisagreeingAndMissingEyes) {
  BeautifierFixture b;
  {
    // Radii 9 and 18: 1000 * 9 / 135 = 66, no pair.
    const PaintedFace pf(GT_FORMAT_YUV420_PLANAR, 9, 18);
    FbFaceAnalysis rec{};
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_PARTIAL);
    EXPECT_EQ(rec.eyesFound, 1u);
    EXPECT_EQ(rec.eyesValid, 0u);
    EXPECT_EQ(rec.faceWidthEyes, 200);
    EXPECT_EQ(rec.effectMask & kEyeBit, 0u);
    EXPECT_EQ(rec.eye[0].box[0], 84);  // left in image pixels
  }
  {
    // The second eye box shows nothing but black: no eye, and the record says so.
    PaintedFace pf(GT_FORMAT_YUV420_PLANAR, 9, 9);
    uint8_t* y = pf.image.planes[0].data();
    for (int r = 94; r < 144; ++r) std::memset(y + r * 320 + 184, 0, 50);
    FbFaceAnalysis rec{};
    rec.eyesFound = 1;  // stale: cleared before the searches
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_PARTIAL);
    EXPECT_EQ(rec.eyesFound, 0u);
    EXPECT_EQ(rec.eyesValid, 0u);
  }
  const PaintedFace pf(GT_FORMAT_YUV420_PLANAR, 9, 9);
  {
    FbFace f = pf.face;
    f.eye2.w = 0;
    FbFaceAnalysis rec{};
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &f, &rec), SFB_PARTIAL);
    f = pf.face;
    f.eye1.x = 300;  // leaves the image
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &f, &rec), SFB_ERR_BAD_ARGUMENT);
    GT_IMAGE none = pf.image.image;
    none.plane[0].data = none.plane[1].data = none.plane[2].data = nullptr;
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &none, &pf.face, &rec), SFB_ERR_BAD_ARGUMENT);
    GT_IMAGE grey = pf.image.image;
    grey.format = GT_FORMAT_GRAY8;
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &grey, &pf.face, &rec), SFB_ERR_UNSUPPORTED);
    EXPECT_EQ(FbAnalyzeEyeGeometry(nullptr, &pf.image.image, &pf.face, &rec), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, nullptr, &pf.face, &rec), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, nullptr, &rec), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, nullptr), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(rec.eyesValid, 0u);
  }
  // Out of memory in either search: -3, nothing kept.
  const long base = b.h.allocations;
  long needed = 0;
  {
    FbFaceAnalysis rec{};
    ASSERT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_OK);
    needed = b.h.allocations - base;
  }
  for (long k = 0; k < needed; ++k) {
    b.h.failAt = b.h.allocations + k;
    FbFaceAnalysis rec{};
    EXPECT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_ERR_NO_MEMORY) << k;
    EXPECT_EQ(rec.eyesValid, 0u);
  }
  b.h.failAt = -1;
}

// Scripted comparison adapters: the first similarity asked is `init`, the later ones
// (the grid search) come from `grid`; every call is recorded.
struct Script {
  int32_t init = 0;
  int32_t bright = 2;
  std::function<int32_t(const int32_t* cand)> grid = [](const int32_t*) { return 0; };
  std::vector<std::array<int32_t, 8>> calls;
};
Script* g_script = nullptr;

int32_t ScriptedSimilarity(FbBeautifier*, const GT_IMAGE*, const int32_t a[4], const int32_t b[4]) {
  g_script->calls.push_back({a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]});
  return g_script->calls.size() == 1 ? g_script->init : g_script->grid(b);
}
int32_t ScriptedBrightness(FbBeautifier*, const GT_IMAGE*, const int32_t*, const int32_t*) {
  return g_script->bright;
}

// A face whose eyes are valid: centres (50, 80) and (150, 80) face-relative, radius 9,
// searched boxes 50 wide around them, in a frame `ref` pixels wide.
struct CatchCase {
  BeautifierFixture b;
  PaintedFace pf{GT_FORMAT_YUV420_PLANAR, 9, 9};
  FbFaceAnalysis rec{};
  Script script;
  explicit CatchCase(int32_t ref = 200) {
    rec.id = 1;
    rec.eyesFound = 1;
    rec.eyesValid = 1;
    rec.faceWidthEyes = ref;
    for (int k = 0; k < 2; ++k) {
      FbEyeGeometry& e = rec.eye[k];
      const int32_t s = ref;  // face-relative values scale with the frame
      e.box[0] = (25 + 100 * k) * s / 200, e.box[1] = 55 * s / 200;
      e.box[2] = 50 * s / 200, e.box[3] = 50 * s / 200;
      e.found = 1;
      e.reserved = -40 * s / 200;
      e.centreX = (50 + 100 * k) * s / 200, e.centreY = 80 * s / 200;
      e.radius = 9 * s / 200;
      e.upperEdge = 72 * s / 200, e.lowerEdge = 88 * s / 200;
    }
    b.fb->adapters.mirrorSimilarity = ScriptedSimilarity;
    b.fb->adapters.compareBrightness = ScriptedBrightness;
    g_script = &script;
  }
  ~CatchCase() { g_script = nullptr; }
  int32_t run() { return FbAnalyzeCatchlights(b.fb, &pf.image.image, &pf.face, &rec); }
};

TEST(FbAnalyzeCatchlights, MirrorSearchDecisions) {
  // The grid search's best score sits at the candidate whose corner is (dx, dy) from
  // the first one; every other candidate scores 0.
  struct Case {
    int32_t init, best, bright;
    int32_t status;
    bool moved;
  };
  const Case cases[] = {
      {300, 700, 2, SFB_OK, true},        // better by 400, best >= 677: moved
      {300, 600, 2, SFB_OK, false},       // usable, kept
      {300, 400, 2, SFB_PARTIAL, false},  // best below 410
      {100, 900, 2, SFB_PARTIAL, false},  // the eyes did not match at first
      {500, 400, 2, SFB_OK, false},       // no improvement, a good first match
      {100, 50, 2, SFB_PARTIAL, false},   // no improvement, a poor first match
      {500, 700, 2, SFB_OK, false},       // improvement 200 < 206: kept
      {300, 700, 1, SFB_OK, true},        // the second eye is the bright one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.init << " -> " << c.best << " bright " << c.bright);
    CatchCase t;
    t.script.init = c.init;
    t.script.bright = c.bright;
    const FbEyeGeometry eyes[2] = {t.rec.eye[0], t.rec.eye[1]};
    const int E = c.bright == 2 ? 0 : 1, D = 1 - E;
    // In image pixels: centres (110, 120) and (210, 120); s = 18, h = 9.
    const int32_t ex = 60 + eyes[E].centreX, ey = 40 + eyes[E].centreY;
    const int32_t x0 = ex - 18, y0 = ey - 18, g = 19 / 10;
    const int32_t bestX = x0 + 7 * g, bestY = y0 + 4 * g;
    t.script.grid = [&](const int32_t* cand) {
      return cand[0] == bestX && cand[1] == bestY ? c.best : 0;
    };
    EXPECT_EQ(t.run(), c.status);
    EXPECT_EQ(t.rec.catchAnalysed, 1u);
    EXPECT_EQ(t.rec.catchValid, c.status == SFB_OK ? 1u : 0u);
    EXPECT_EQ(t.rec.effectMask, c.status == SFB_OK ? kCatchBit : 0u);
    EXPECT_EQ(t.rec.faceWidthCatch, 200);
    EXPECT_EQ(t.rec.catchEyesFound, 1u);
    // First call: the two eyes' squares of side s | 1 around their centres.
    ASSERT_GE(t.script.calls.size(), 2u);
    const auto& first = t.script.calls[0];
    EXPECT_EQ(first[0], 110 - 9);
    EXPECT_EQ(first[1], 120 - 9);
    EXPECT_EQ(first[2], 19);
    EXPECT_EQ(first[4], 210 - 9);
    // The grid: the dark eye's square of side s + 1 against candidates from (x0, y0) in
    // steps of g over a 19 x 19 window.
    const auto& second = t.script.calls[1];
    EXPECT_EQ(second[0], 60 + eyes[D].centreX - 9);
    EXPECT_EQ(second[1], 40 + eyes[D].centreY - 9);
    EXPECT_EQ(second[2], 19);
    EXPECT_EQ(second[4], x0);
    EXPECT_EQ(second[5], y0);
    EXPECT_EQ(second[6], 19);
    EXPECT_EQ(t.script.calls.size(), 1u + 19 * 19);
    // The bright eye's centre moves to the best square's centre, face-relative.
    const FbEyeGeometry& ce = t.rec.catchEye[E];
    const int32_t mx = c.moved ? bestX + 9 - 60 : eyes[E].centreX;
    const int32_t my = c.moved ? bestY + 9 - 40 : eyes[E].centreY;
    EXPECT_EQ(ce.centreX, mx);
    EXPECT_EQ(ce.centreY, my);
    EXPECT_EQ(t.rec.catchEye[D].centreX, eyes[D].centreX);
    // Square iris boxes of side 2r + 1 around the (possibly moved) centres.
    for (int k = 0; k < 2; ++k) {
      const FbEyeGeometry& q = t.rec.catchEye[k];
      EXPECT_EQ(q.box[0], q.centreX - 9);
      EXPECT_EQ(q.box[1], q.centreY - 9);
      EXPECT_EQ(q.box[2], 19);
      EXPECT_EQ(q.box[3], 19);
      EXPECT_EQ(q.radius, 9);
      EXPECT_EQ(q.upperEdge, eyes[k].upperEdge);
      EXPECT_EQ(q.found, 1u);
    }
    // Done once: a second call only marks the face.
    t.rec.effectMask = 0;
    const size_t calls = t.script.calls.size();
    EXPECT_EQ(t.run(), SFB_OK);
    EXPECT_EQ(t.rec.effectMask, kCatchBit);
    EXPECT_EQ(t.script.calls.size(), calls);
  }
}

TEST(FbAnalyzeCatchlights, UndecidedBrightnessAndMissingAdapters) {
  for (const int32_t init : {100, 500}) {
    CatchCase t;
    t.script.init = init;
    t.script.bright = 0;
    EXPECT_EQ(t.run(), init < 205 ? SFB_PARTIAL : SFB_OK);
    EXPECT_EQ(t.script.calls.size(), 1u);  // no grid search
    EXPECT_EQ(t.rec.catchAnalysed, 1u);
  }
  CatchCase t;
  t.b.fb->adapters.mirrorSimilarity = nullptr;
  EXPECT_EQ(t.run(), SFB_PARTIAL);
  EXPECT_EQ(t.rec.catchAnalysed, 1u);
  EXPECT_EQ(t.rec.catchValid, 0u);
  EXPECT_EQ(t.rec.catchEye[0].box[2], 19);  // the boxes are written all the same
}

TEST(FbAnalyzeCatchlights, ChecksBeforeTheSearch) {
  {
    // Eyes not valid: nothing happens.
    CatchCase t;
    t.rec.eyesValid = 0;
    EXPECT_EQ(t.run(), SFB_PARTIAL);
    EXPECT_EQ(t.rec.catchAnalysed, 0u);
    EXPECT_EQ(t.rec.catchEye[0].found, 0u);
  }
  {
    // Geometry outside the image, an empty eye box: left for a later call.
    CatchCase t;
    t.pf.face.eye2.x = 400;
    EXPECT_EQ(t.run(), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(t.rec.catchAnalysed, 0u);
    t.pf.face.eye2 = {184, 94, 0, 50};
    EXPECT_EQ(t.run(), SFB_PARTIAL);
    EXPECT_EQ(t.rec.catchAnalysed, 0u);
    EXPECT_TRUE(t.script.calls.empty());
  }
  {
    // A record without a reference width cannot be read: nothing is divided by it.
    CatchCase t;
    t.rec.faceWidthEyes = 0;
    EXPECT_EQ(t.run(), SFB_PARTIAL);
    EXPECT_EQ(t.rec.catchAnalysed, 0u);
    t.rec.faceWidthEyes = -200;
    EXPECT_EQ(t.run(), SFB_PARTIAL);
    EXPECT_TRUE(t.script.calls.empty());
  }
  EXPECT_EQ(FbAnalyzeCatchlights(nullptr, nullptr, nullptr, nullptr), SFB_ERR_BAD_ARGUMENT);
}

TEST(FbAnalyzeCatchlights, EyeTooCloseToTheBorder) {
  // The first eye's comparison square leaves the image: 97, yet the face counts as
  // analysed and its square boxes are written.
  CatchCase t;
  t.pf.face.box = {0, 40, 200, 200};
  t.pf.face.eye1 = {0, 94, 20, 50};
  t.rec.eye[0].centreX = 5;
  t.rec.eye[0].box[0] = 0;
  t.script.init = 900;
  EXPECT_EQ(t.run(), SFB_PARTIAL);
  EXPECT_TRUE(t.script.calls.empty());
  EXPECT_EQ(t.rec.catchAnalysed, 1u);
  EXPECT_EQ(t.rec.catchValid, 0u);
  EXPECT_EQ(t.rec.catchEye[0].box[0], 0);  // clipped at the face box
  EXPECT_EQ(t.rec.catchEye[0].box[2], 19);
  EXPECT_EQ(t.rec.catchEye[0].centreX, 5);
}

TEST(FbAnalyzeCatchlights, CentreOutsideTheFaceGetsNoBox) {
  // The second eye's centre lies right of the face box: its square would have no
  // width, so the eye is marked not found and its box is empty, never negative.
  CatchCase t;
  t.rec.eye[1].centreX = 215;
  t.script.init = 100;
  t.run();
  EXPECT_EQ(t.rec.catchAnalysed, 1u);
  EXPECT_EQ(t.rec.catchEye[1].found, 0u);
  EXPECT_EQ(t.rec.catchEye[1].box[0], 206);
  EXPECT_EQ(t.rec.catchEye[1].box[2], 0);
  EXPECT_EQ(t.rec.catchEye[1].box[3], 19);
  EXPECT_EQ(t.rec.catchEye[0].found, 1u);
  // Near the edge, inside: a narrower box.
  CatchCase u;
  u.rec.eye[1].centreX = 195;
  u.run();
  EXPECT_EQ(u.rec.catchEye[1].found, 1u);
  EXPECT_EQ(u.rec.catchEye[1].box[2], 200 - 186);
}

TEST(FbAnalyzeCatchlights, ReadsTheRecordInItsOwnFrame) {
  // Geometry measured on a face 100 pixels wide, used on the same face at 200: the
  // comparisons happen at image scale and the results go back in the record's frame.
  CatchCase t(100);
  t.script.init = 500;
  t.script.grid = [](const int32_t*) { return 0; };
  EXPECT_EQ(t.run(), SFB_OK);
  ASSERT_FALSE(t.script.calls.empty());
  EXPECT_EQ(t.script.calls[0][0], 110 - 8);  // centre 25 -> 110, radii 4 -> 8: h = 8
  EXPECT_EQ(t.script.calls[0][2], 17);
  EXPECT_EQ(t.rec.faceWidthCatch, 100);
  EXPECT_EQ(t.rec.catchEye[0].centreX, 25);
  EXPECT_EQ(t.rec.catchEye[0].centreY, 40);
  EXPECT_EQ(t.rec.catchEye[0].radius, 4);
  EXPECT_EQ(t.rec.catchEye[0].box[2], 9);
}

TEST(FbAnalyzeEyes, PaintedFaceEndToEnd) {
  // Both stages with the beautifier's own adapters on a painted face whose eyes carry
  // catch-lights: the eyes match, nothing moves far and both highlights are found.
  BeautifierFixture b;
  const PaintedFace pf(GT_FORMAT_YUV420_PLANAR, 9, 9);
  b.fb->adapters.mirrorSimilarity = FbMirrorSimilarityPlanar;
  b.fb->adapters.compareBrightness = FbCompareBrightnessPlanar;
  FbFaceAnalysis rec{};
  rec.id = 1;
  ASSERT_EQ(FbAnalyzeEyeGeometry(b.fb, &pf.image.image, &pf.face, &rec), SFB_OK);
  ASSERT_EQ(FbAnalyzeCatchlights(b.fb, &pf.image.image, &pf.face, &rec), SFB_OK);
  EXPECT_EQ(rec.effectMask, kEyeBit | kCatchBit);
  EXPECT_EQ(rec.catchValid, 1u);
  for (int k = 0; k < 2; ++k) {
    double cx, cy;
    pf.Centre(k, &cx, &cy);
    EXPECT_NEAR(rec.catchEye[k].centreX, cx, 3);
    EXPECT_NEAR(rec.catchEye[k].centreY, cy, 3);
    // The painted highlight: a 5 x 5 square 0.35 radii right of and above the centre.
    EXPECT_NEAR(rec.highlight[2 * k], cx + 0.35 * 9, 1.5);
    EXPECT_NEAR(rec.highlight[2 * k + 1], cy - 0.35 * 9, 1.5);
  }
}

TEST(FbAnalyzeEyes, FacesAtEveryImageBorder) {
  // Faces pushed against each side and corner of a small image: every stage answers
  // cleanly and stays inside the image (the sanitizers watch).
  const int W = 140, H = 110;
  for (int corner = 0; corner < 6; ++corner) {
    SCOPED_TRACE(corner);
    const int ex = corner % 2 == 0 ? 0 : W - 50;  // eye boxes 50 wide, 50 apart
    const int ey = corner / 2 == 0 ? 0 : corner / 2 == 1 ? H - 50 : 30;
    const int x1 = corner % 2 == 0 ? ex : ex - 50, x2 = x1 + 50;
    std::vector<Placed> eyes = {Placed{Eye{25, 25, 9}, x1, ey, 50, Turn::None},
                                Placed{Eye{25, 25, 9}, x2, ey, 50, Turn::None}};
    eyes[0].eye.cx = corner % 2 == 0 ? 6 : 25;  // eyes cut by the border too
    eyes[1].eye.cx = corner % 2 == 0 ? 25 : 44;
    const PlaneImage img = MakeScene(GT_FORMAT_YUV420_PLANAR, W, H, eyes);
    BeautifierFixture b;
    b.fb->adapters.mirrorSimilarity = FbMirrorSimilarityPlanar;
    b.fb->adapters.compareBrightness = FbCompareBrightnessPlanar;
    FbFace face{};
    face.size = sizeof face;
    face.box = {x1, std::max(0, ey - 10), 100, std::min(H, 100)};
    if (face.box.y + face.box.h > H) face.box.y = H - face.box.h;
    face.eye1 = {x1, ey, 50, 50};
    face.eye2 = {x2, ey, 50, 50};
    FbFaceAnalysis rec{};
    const int32_t rc = FbAnalyzeEyeGeometry(b.fb, &img.image, &face, &rec);
    EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << rc;
    // Whatever the search said, a catch-light pass over a valid record stays inside.
    if (rc != SFB_OK) {
      rec.eyesValid = 1;
      rec.faceWidthEyes = 100;
      for (int k = 0; k < 2; ++k) {
        rec.eye[k].centreX = k == 0 ? 2 : 98;
        rec.eye[k].centreY = 3;
        rec.eye[k].radius = 9;
        rec.eye[k].box[2] = rec.eye[k].box[3] = 50;
      }
    }
    const int32_t rc2 = FbAnalyzeCatchlights(b.fb, &img.image, &face, &rec);
    EXPECT_TRUE(rc2 == SFB_OK || rc2 == SFB_PARTIAL) << rc2;
    EXPECT_EQ(rec.catchAnalysed, 1u);
    for (const FbEyeGeometry& e : rec.catchEye) {
      EXPECT_GE(e.box[0], 0);
      EXPECT_GE(e.box[2], 0);
      EXPECT_LE(e.box[0] + e.box[2], face.box.w);
      EXPECT_LE(e.box[1] + e.box[3], face.box.h);
    }
  }
}

}  // namespace
