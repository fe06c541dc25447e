// Eyeshadow: the colour tables, the image-side frame and lid points, the template
// meshes, and the section on a synthetic face: colour lands on the lids only.
#include "facelib/beautifier/FbEyeshadow.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Checks eyeshadow from its colour table up to the finished picture, using two drawn eyes on a
// painted skin pattern. EyePoints supplies the landmarks, Shadow turns them into work records, and
// Run attaches these and the image to the beautifier before calling FbEyeshadow. The picture tests
// paint the same pattern twice and compare the processed copy with the untouched one. LumaAt and
// Sample read luma through the format table, so one loop serves each layout in kSkinFormats. Faces
// must be added before Run, which sets their landmark pointers.
const FbSampleAt& LumaAt(uint32_t format) { return FbFormatInfoOf(format)->luma; }

// Rows advance by the stride and pixels by the step. With step 2 and offset 0, pixel 3 is byte 6
// of its row. Coordinates are not scaled or checked, so they must lie inside the sample's own
// plane.
int Sample(const GT_IMAGE& im, const FbSampleAt& s, int x, int y) {
  return im.plane[s.plane].data[(size_t)y * im.plane[s.plane].stride + (size_t)x * s.step + s.offset];
}

// Two eyes 50 pixels wide; the first (landmarks 12..17) on the image's left with its
// outer corner 15 at the left, the second (18..23) mirrored, inner corner 18 at the left.
struct EyePoints {
  std::vector<SFB_POINT> block = std::vector<SFB_POINT>(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
  // (ox, oy) is where the midpoint between the two inner corners lands, and the eyes turn about
  // it. At (175, 150) without a turn the points equal the table below. With y pointing down, a
  // positive angle turns clockwise: at 90 degrees outer corner 15 goes from 75 left of the
  // midpoint to 75 above it.
  EyePoints(int ox, int oy, double degrees = 0) {
    const SFB_POINT upright[12] = {{150, 150}, {138, 157}, {120, 158}, {100, 150}, {118, 138}, {136, 137},
                                   {200, 150}, {214, 137}, {232, 138}, {250, 150}, {230, 158}, {212, 157}};
    const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    for (int k = 0; k < 12; ++k) {
      const double x = upright[k].x - 175, y = upright[k].y - 150;
      block[(size_t)(12 + k)] = {ox + (int)std::lround(c * x - s * y), oy + (int)std::lround(s * x + c * y)};
    }
    // The rest of the face: somewhere plausible below and between the eyes.
    for (int k = 0; k < 62; ++k)
      if (k < 12 || k > 23) block[(size_t)k] = {ox - 40 + (k * 7) % 80, oy + 30 + (k * 5) % 60};
  }
};

struct Shadow : BeautifierFixture {
  std::vector<FbWorkFace> work;
  std::vector<std::vector<SFB_POINT>> blocks;
  // The boxes hang on the outer corner 15 and the inner corner 18. For eyes at (175, 150) the face
  // box is 60, 70, 230, 230, and the eye boxes span x 100 to 150 and 200 to 250. They stay upright
  // and keep their size when the eyes are turned.
  void Face(const EyePoints& p) {
    blocks.push_back(p.block);
    FbWorkFace w{};
    w.face.size = sizeof(FbFace);
    w.face.id = (int32_t)work.size() + 1;
    const SFB_POINT& o = p.block[15];
    w.face.box = {o.x - 40, o.y - 80, 230, 230};
    w.face.eye1 = {p.block[15].x, p.block[15].y - 25, 50, 50};
    w.face.eye2 = {p.block[18].x, p.block[18].y - 25, 50, 50};
    w.face.slotCount = SFB_KEYPOINT_SLOTS;
    w.box = w.face.box;
    w.inUse = 1;
    w.landmarksUsable = 1;
    work.push_back(w);
  }
  // Binds the image, runs the section in place and returns its result. The defaults are full
  // strength and type 1.
  int32_t Run(GT_IMAGE* image, uint8_t strength = 255, uint32_t type = 1) {
    fb->bound = *image;
    fb->boundWidth = image->width;
    fb->boundHeight = image->height;
    for (int k = 0; k < 6; ++k) fb->scale[k] = 1024;
    fb->config.strength[FB_EFFECT_EYESHADOW] = strength;
    fb->config.eyeshadowType = type;
    const uint8_t colours[3][3] = {{200, 150, 110}, {140, 160, 90}, {70, 140, 120}};
    std::memcpy(fb->config.eyeshadow, colours, sizeof colours);
    // work and blocks run in parallel, one block per record, so a test that empties blocks must
    // empty work too.
    for (size_t i = 0; i < work.size(); ++i) work[i].face.landmarks = blocks[i].data();
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    const int32_t rc = FbEyeshadow(fb);
    // The records belong to this struct and are destroyed before the base fixture, so the
    // beautifier must not keep pointing at them.
    fb->work = nullptr;
    fb->workCount = 0;
    fb->bound = GT_IMAGE{};
    return rc;
  }
};

// Luma runs from 150 to 169 and changes from pixel to pixel, so a misplaced write is likely to
// show; chroma is constant.
YuvColour Skin(int x, int y) { return {(uint8_t)(150 + (x * 3 + y * 5) % 20), 112, 150}; }

}  // namespace

// An entry is (i * (4096 - k) + target * k) >> 12. Strength 128 with target 200 gives 100 at entry
// 0 and 227 at entry 255, while the entry equal to the target stays put. At strength 255 the whole
// table is the target.
TEST(FbEyeshadowTable, MovesTowardTheTargetByTheStrength) {
  uint8_t t[256];
  FbEyeshadowTable(255, 90, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 90);
  FbEyeshadowTable(128, 200, t);  // k = 2056
  EXPECT_EQ(t[0], (200 * 2056) >> 12);
  EXPECT_EQ(t[255], (255 * 2040 + 200 * 2056) >> 12);
  EXPECT_EQ(t[200], 200);
  FbEyeshadowTable(1, 0, t);  // k = 16
  EXPECT_EQ(t[255], (255 * 4080) >> 12);
}

TEST(FbEyeshadowFacePoints, FramesFromTheEyeWidthAndTheFirstEyesAngle) {
  BeautifierFixture b;
  EyePoints p(175, 150);
  FbEyeshadowFacePoints(b.fb, p.block.data());
  const auto& s = p.block;
  // d = 50: a = -31, e = 12, b = -44, f = 22 (truncated), no turn.
  EXPECT_EQ(s[106].x, 100 - 31);
  EXPECT_EQ(s[106].y, 150 - 44);
  EXPECT_EQ(s[110].x, 150 + 12);
  EXPECT_EQ(s[111].x, 69);
  EXPECT_EQ(s[111].y, 150);
  EXPECT_EQ(s[112].y, 150 + 22);
  EXPECT_EQ(s[116].x, 162);
  EXPECT_EQ(s[116].y, 172);
  EXPECT_EQ(s[107].x, (3 * 69 + 162 + 2) / 4);  // 92.25 -> 92
  EXPECT_EQ(s[108].x, (69 + 162 + 1) / 2);      // 115.5 -> 116
  // The second eye: outward is to the right.
  EXPECT_EQ(s[156].x, 200 - 12);
  EXPECT_EQ(s[160].x, 250 + 31);
  EXPECT_EQ(s[161].y, 150);
  EXPECT_EQ(s[166].y, 172);
  // Lid points lie between the corners, the upper above and the lower below the line.
  for (int k : {100, 101, 102, 150, 151, 152}) EXPECT_LT(s[(size_t)k].y, 150) << k;
  for (int k : {103, 104, 105, 153, 154, 155}) EXPECT_GT(s[(size_t)k].y, 150) << k;
  for (int k : {100, 101, 102, 103, 104, 105}) EXPECT_TRUE(s[(size_t)k].x > 100 && s[(size_t)k].x < 150);
  for (int k : {150, 151, 152, 153, 154, 155}) EXPECT_TRUE(s[(size_t)k].x > 200 && s[(size_t)k].x < 250);

  // A face turned by 20 degrees turns both frames by the first eye's corner line,
  // rounded to 5 degrees.
  EyePoints t(175, 150, 20);
  // After rounding to whole pixels, corners 15 and 12 lie 47 across and 17 down from each other.
  // That is 19.9 degrees, which rounds to 20.
  FbEyeshadowFacePoints(b.fb, t.block.data());
  for (int base : {106, 156}) {
    // The frame's slots base and base + 4 are the two ends of its top edge, so the line between
    // them shows the turn.
    const auto& a = t.block[(size_t)base];
    const auto& c = t.block[(size_t)base + 4];
    const double turn = std::atan2(c.y - a.y, c.x - a.x) * 180 / 3.14159265358979;
    EXPECT_NEAR(turn, 20, 2.5) << base;
  }
}

TEST(FbMakeEyeshadowMesh, EveryTemplateAndItsMirror) {
  BeautifierFixture b;
  for (uint32_t k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    FbTemplateMesh m{}, mm{};
    FbMakeEyeshadowMesh(b.fb, k, &m);
    FbMakeEyeshadowMeshMirrored(b.fb, k, &mm);
    for (const FbTemplateMesh* x : {&m, &mm}) {
      ASSERT_EQ(x->image.width, 150);
      ASSERT_EQ(x->image.height, 102);
      EXPECT_EQ(x->vertexCount, 19);
      EXPECT_EQ(x->triangleCount, 25);
    }
    // The mirror's rows are the template's rows reversed.
    for (int y = 0; y < 102; y += 7)
      for (int x = 0; x < 150; x += 3)
        ASSERT_EQ(m.image.plane[0].data[y * m.image.plane[0].stride + x],
                  mm.image.plane[0].data[y * mm.image.plane[0].stride + 149 - x]);
    EXPECT_EQ(m.points[15].x, 52);
    EXPECT_EQ(m.points[12].x, 131);
    EXPECT_EQ(mm.points[18].x, 19);
    EXPECT_EQ(mm.points[161].x, 149);
    EXPECT_EQ(m.points[110].x, 149);
    EXPECT_EQ(m.points[108].x, 75);
    // Some coverage, none inside the eye opening between the lids.
    uint64_t sum = 0;
    for (int y = 0; y < 102; ++y)
      for (int x = 0; x < 150; ++x) sum += m.image.plane[0].data[y * m.image.plane[0].stride + x];
    // Asks for a mean coverage above 5 per pixel, so an empty template cannot pass.
    EXPECT_GT(sum, 150u * 102u * 5u);
    for (int x = 70; x <= 112; ++x) EXPECT_EQ(m.image.plane[0].data[66 * m.image.plane[0].stride + x], 0) << x;
    FbReleaseTemplateMesh(b.fb, &m);
    FbReleaseTemplateMesh(b.fb, &mm);
  }
  FbTemplateMesh bad{};
  FbMakeEyeshadowMesh(b.fb, 12, &bad);  // past the group: stays empty
  EXPECT_EQ(bad.vertexCount, 0);
  FbReleaseTemplateMesh(b.fb, &bad);
}

TEST(FbEyeshadow, ColourOnTheLidsOnly) {
  for (uint32_t format : kSkinFormats) {
    for (uint32_t type : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " type " << type);
      auto before = PaintYuv(format, 400, 300, Skin);
      auto im = PaintYuv(format, 400, 300, Skin);
      Shadow d;
      EyePoints p(175, 150);
      d.Face(p);
      ASSERT_EQ(d.Run(&im->image, 255, type), SFB_OK);
      // The frames are worked out again on a copy of the landmarks, because the call writes its
      // points into the block it is given.
      std::vector<SFB_POINT> pts = p.block;
      FbEyeshadowFacePoints(d.fb, pts.data());
      const FbSampleAt& L = LumaAt(format);
      int changedAbove = 0;
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
          const int a = Sample(before->image, L, x, y), b = Sample(im->image, L, x, y);
          // Nothing outside the two frames (their corners, slots 106..116 and 156..166).
          const bool inFrame1 = x >= pts[106].x - 1 && x <= pts[110].x + 2 && y >= pts[106].y - 1 && y <= pts[112].y + 2;
          // The margins allow one pixel to the left and above, two to the right and below. The
          // first frame thus covers x 68 to 164 and y 105 to 174.
          const bool inFrame2 = x >= pts[156].x - 1 && x <= pts[160].x + 2 && y >= pts[156].y - 1 && y <= pts[162].y + 2;
          if (!inFrame1 && !inFrame2) {
            ASSERT_EQ(a, b) << x << "," << y;
          }
          if (a != b && y < 148) ++changedAbove;
        }
      // Without this count, a section that changed nothing would pass the checks on untouched
      // pixels.
      EXPECT_GT(changedAbove, 150);
      // The eye openings (inside the lids, two pixels in) keep their luma.
      for (int x = 110; x <= 140; ++x) EXPECT_EQ(Sample(im->image, L, x, 150), Sample(before->image, L, x, 150)) << x;
      for (int x = 210; x <= 240; ++x) EXPECT_EQ(Sample(im->image, L, x, 150), Sample(before->image, L, x, 150)) << x;
    }
  }
}

TEST(FbEyeshadow, TypesAreClampedOnACopyAndNothingDoneIs97) {
  auto paint = [] { return PaintYuv(GT_FORMAT_YUV420_PLANAR, 400, 300, Skin); };
  auto run = [&](uint32_t type, std::unique_ptr<orcada::testsupport::PlaneImage>* out) {
    *out = paint();
    Shadow d;
    d.Face(EyePoints(175, 150));
    const int32_t rc = d.Run(&(*out)->image, 200, type);
    EXPECT_EQ(d.fb->config.eyeshadowType, type);  // the configuration keeps its value
    return rc;
  };
  std::unique_ptr<orcada::testsupport::PlaneImage> a, b;
  EXPECT_EQ(run(0, &a), SFB_OK);
  EXPECT_EQ(run(1, &b), SFB_OK);
  // Type 0 must give the same planes as type 1, chroma included; below, type 7 must match type 4.
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(a->planes[p] == b->planes[p]);
  EXPECT_EQ(run(7, &a), SFB_OK);
  EXPECT_EQ(run(4, &b), SFB_OK);
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(a->planes[p] == b->planes[p]);

  struct Case {
    const char* what;
    std::function<void(Shadow&)> spoil;
  };
  // Each case breaks one condition on an otherwise valid face. The first clears both lists to keep
  // them in step.
  const Case cases[] = {
      {"no work records", [](Shadow& d) { d.work.clear(); d.blocks.clear(); }},
      {"an empty eye box", [](Shadow& d) { d.work[0].face.eye2.h = 0; }},
      {"landmarks not usable", [](Shadow& d) { d.work[0].landmarksUsable = 0; }},
      {"face set aside", [](Shadow& d) { d.work[0].inUse = 0; }},
      {"no slots", [](Shadow& d) { d.work[0].face.slotCount = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = paint();
    auto im = paint();
    Shadow d;
    d.Face(EyePoints(175, 150));
    // The damage is done after the face is added and before Run, which hands the records over.
    c.spoil(d);
    EXPECT_EQ(d.Run(&im->image), SFB_PARTIAL);
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(im->planes[p] == before->planes[p]);
  }
}

TEST(FbEyeshadow, EyesAtEveryBorder) {
  // Faces cut by each border and tilted; the sanitizer build checks every access.
  const struct {
    int x, y;
    double turn;
  } cases[] = {{20, 150, 0}, {380, 150, 0}, {200, 8, 0}, {200, 296, 0}, {10, 10, 30}, {395, 295, -25}, {200, 150, 90}};
  for (const auto& c : cases)
    for (uint32_t format : kSkinFormats) {
      SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << std::hex << format);
      auto im = PaintYuv(format, 400, 300, Skin);
      Shadow d;
      // At x = 20 the first outer corner falls at 20 - 75 = -55, outside the image; a turn of 90
      // degrees puts one eye above the other.
      d.Face(EyePoints(c.x, c.y, c.turn));
      const int32_t rc = d.Run(&im->image);
      EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << rc;
    }
}
