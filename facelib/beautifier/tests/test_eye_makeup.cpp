// Eyeliner and mascara: the stored lash templates, the lash meshes and eye frames, and
// both sections on a synthetic face (where they draw, which level they darken toward,
// what they report, faces at every border of the image).
#include "facelib/beautifier/FbEyeliner.h"
#include "facelib/beautifier/FbMascara.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/tests/YuvPaint.h"
#include "tools/fbtablegen/fbtablegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// ---- the stored templates ----

// Signed vertical distance of (x, y) from the lid polyline through the template's
// corner and lid anchors and the mesh's lid points (negative above).
double AboveLid(const std::vector<SFB_POINT>& lid, double x, double y) {
  for (size_t i = 1; i < lid.size(); ++i)
    if (x >= lid[i - 1].x && x <= lid[i].x) {
      const double t = lid[i].x == lid[i - 1].x ? 0 : (x - lid[i - 1].x) / (lid[i].x - lid[i - 1].x);
      return y - (lid[i - 1].y + t * (lid[i].y - lid[i - 1].y));
    }
  return NAN;
}

std::vector<SFB_POINT> LidLine(const FbTemplateMesh& m, bool upper) {
  std::vector<SFB_POINT> v = {m.points[15]};
  for (int k = 0; k < 6; ++k) v.push_back(m.points[(upper ? 100 : 106) + k]);
  v.push_back(m.points[12]);
  return v;
}

TEST(LashTemplates, EachDecodesAtItsSizeThroughItsGroup) {
  BeautifierFixture f;
  struct Group {
    const FbTemplate* const* entries;
    uint32_t size;
  };
  for (const Group& g : {Group{FbEyelinerTemplates, 6}, Group{FbMascaraTemplates, 12}})
    for (uint32_t i = 0; i < g.size; ++i) {
      GT_IMAGE first{}, second{};
      EXPECT_EQ(FbDecodeTemplate(f.fb, g.size, g.entries, i, &first, &second), SFB_OK) << i;
      EXPECT_EQ(first.plane[0].data, nullptr);  // coverage only: no plane 1
      ASSERT_NE(second.plane[0].data, nullptr);
      EXPECT_EQ(second.width, 415);
      EXPECT_EQ(second.height, 310);
      EXPECT_EQ(second.format, (uint32_t)GT_FORMAT_GRAY8);
      FbFreeImage(f.fb->heap, &second);
      EXPECT_EQ(FbDecodeTemplate(f.fb, g.size, g.entries, g.size, nullptr, &second),
                SFB_ERR_BAD_ARGUMENT);
    }
}

TEST(LashTemplates, DrawnOutsideTheEyeOpeningOnTheirLid) {
  BeautifierFixture f;
  for (uint32_t row = 17; row < 35; ++row) {
    const FbTemplate* group[1] = {&FbTemplateIndex[row]};
    FbTemplateMesh m{};
    ASSERT_EQ(FbMakeLashMesh(f.fb, &m, 1, group, 0, false), SFB_OK) << row;
    const std::vector<SFB_POINT> upper = LidLine(m, true), lower = LidLine(m, false);
    const uint8_t* px = m.image.plane[0].data;
    double above = 0, below = 0, total = 0, nearUpper = 0;
    int inside = 0;
    for (int y = 0; y < 310; ++y)
      for (int x = 0; x < 415; ++x) {
        const double v = px[y * 415 + x];
        if (v == 0) continue;
        total += v;
        const double du = AboveLid(upper, x + 0.5, y + 0.5), dl = AboveLid(lower, x + 0.5, y + 0.5);
        // The opening (with a 3-pixel margin for the soft edge) stays empty.
        if (!std::isnan(du) && du > 3 && dl < -3) ++inside;
        if (std::isnan(du) || du <= 3) above += v;
        if (!std::isnan(dl) && dl >= -3) below += v;
        if (!std::isnan(du) && std::fabs(du) < 30) nearUpper += v;
      }
    EXPECT_EQ(inside, 0) << row;
    ASSERT_GT(total, 0) << row;
    if (row < 23) {
      // Eyeliners: mostly on the upper lash line.
      EXPECT_GT(nearUpper / total, 0.6) << row;
    } else if (row < 29) {
      EXPECT_GT(above / total, 0.99) << row;  // top lashes
    } else {
      EXPECT_GT(below / total, 0.99) << row;  // bottom lashes
    }
    FbReleaseTemplateMesh(f.fb, &m);
  }
}

TEST(LashTemplates, GeneratorDrawsEveryLashRowOnce) {
  std::vector<int> rows;
  for (const fbtablegen::TemplateImage& t : fbtablegen::LashTemplates()) {
    rows.push_back(t.row);
    EXPECT_EQ(t.width, 415u);
    EXPECT_EQ(t.height, 310u);
    EXPECT_TRUE(t.plane1.empty());
  }
  std::vector<int> want;
  for (int r = 17; r < 35; ++r) want.push_back(r);
  EXPECT_EQ(rows, want);
}

// ---- meshes and frames ----

TEST(LashMesh, TemplateSideOfBothEyes) {
  BeautifierFixture f;
  FbTemplateMesh a{}, b{};
  ASSERT_EQ(FbMakeMascaraMesh(f.fb, &a, 0), SFB_OK);
  ASSERT_EQ(FbMakeMascaraMeshMirrored(f.fb, &b, 99), SFB_OK);  // held to entry 11
  EXPECT_EQ(a.vertexCount, 31);
  EXPECT_EQ(a.triangleCount, 42);
  EXPECT_EQ(a.points[15].x, 71);
  EXPECT_EQ(b.points[21].x, 343);
  const int32_t s[6] = {59, 118, 177, 237, 296, 355};
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(a.points[113 + j].x, s[j]);
    EXPECT_EQ(a.points[122 + j].y, 309);
    EXPECT_EQ(b.points[163 + j].x, s[j]);
  }
  EXPECT_EQ(a.points[120].y, 155);
  EXPECT_EQ(b.points[170].x, 414);
  // The mirrored mesh is the stored one reflected: anchors, lid points and template.
  FbTemplateMesh c{};
  ASSERT_EQ(FbMakeMascaraMesh(f.fb, &c, 11), SFB_OK);
  const int mirrorOf[6] = {12, 17, 16, 15, 14, 13};  // 18..23 reflect 12, 17, 16, 15, 14, 13
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(b.points[18 + k].x, 414 - c.points[mirrorOf[k]].x, 1) << k;  // anchors as fixed, within a pixel
    EXPECT_EQ(b.points[18 + k].y, c.points[mirrorOf[k]].y) << k;
  }
  for (int k = 0; k < 6; ++k) {
    // Catmull-Rom points of mirrored controls are mirrored to within a pixel.
    EXPECT_NEAR(b.points[150 + k].x, 414 - c.points[105 - k].x, 1) << k;
    EXPECT_NEAR(b.points[150 + k].y, c.points[105 - k].y, 1) << k;
  }
  for (int y = 0; y < 310; y += 7)
    for (int x = 0; x < 415; x += 5)
      ASSERT_EQ(b.image.plane[0].data[y * 415 + x], c.image.plane[0].data[y * 415 + 414 - x]);
  // Every triangle of both meshes has area on the template side and names real vertices.
  for (const FbTemplateMesh* m : {&a, &b})
    for (int t = 0; t < 42; ++t) {
      SFB_POINT p[3];
      for (int k = 0; k < 3; ++k) {
        ASSERT_LT(m->triangles[3 * t + k], 31u);
        p[k] = m->points[m->vertices[m->triangles[3 * t + k]]];
      }
      const int64_t det = (int64_t)(p[1].x - p[0].x) * (p[2].y - p[0].y) - (int64_t)(p[2].x - p[0].x) * (p[1].y - p[0].y);
      EXPECT_NE(det, 0) << t;
    }
  FbReleaseTemplateMesh(f.fb, &a);
  FbReleaseTemplateMesh(f.fb, &b);
  FbReleaseTemplateMesh(f.fb, &c);
}

// Landmarks of a face with both eyes 100 pixels wide, eye 12..17 on the image's left,
// turned by `roll` degrees about (cx, cy).
std::vector<SFB_POINT> FaceBlock(int cx, int cy, double roll = 0, double scale = 1) {
  std::vector<SFB_POINT> b(250, SFB_POINT{0, 0});
  const double pts[24][2] = {
      // brows 0..11
      {-190, -70}, {-160, -80}, {-130, -82}, {-100, -80}, {-70, -75}, {-45, -68},
      {45, -68},   {70, -75},   {100, -80},  {130, -82},  {160, -80}, {190, -70},
      // eye 12..17: inner 12, lower 13, 14, outer 15, upper 16, 17
      {-40, 0}, {-65, 16}, {-110, 16}, {-140, 0}, {-110, -20}, {-65, -21},
      // eye 18..23: inner 18, upper 19, 20, outer 21, lower 22, 23
      {40, 0}, {65, -21}, {110, -20}, {140, 0}, {110, 16}, {65, 16}};
  const double r = roll * M_PI / 180, c = std::cos(r), s = std::sin(r);
  for (int i = 0; i < 24; ++i) {
    const double x = pts[i][0] * scale, y = pts[i][1] * scale;
    b[i] = {(int32_t)std::lround(cx + c * x - s * y), (int32_t)std::lround(cy + s * x + c * y)};
  }
  return b;
}

TEST(EyeFrame, LevelEyesFrameAboveAndBelowTheCornerLine) {
  std::vector<SFB_POINT> b = FaceBlock(300, 200);
  FbEyeFramePoints(b.data());
  // Eye width 100: top edge 58 above, bottom 35 below, outer sides 23 beyond.
  EXPECT_EQ(b[112].x, 160 - 23);
  EXPECT_EQ(b[112].y, 200 - 58);
  EXPECT_EQ(b[119].x, 260);
  EXPECT_EQ(b[119].y, 142);
  EXPECT_EQ(b[120].y, 200);
  EXPECT_EQ(b[121].y, 235);
  EXPECT_EQ(b[128].x, 260);
  EXPECT_EQ(b[162].x, 340);
  EXPECT_EQ(b[169].x, 440 + 23);
  EXPECT_EQ(b[178].y, 235);
  for (int j = 1; j <= 6; ++j) {
    EXPECT_EQ(b[112 + j].y, 142);
    EXPECT_NEAR(b[112 + j].x, 137 + (260 - 137) * j / 7.0, 0.5 + 1e-9);
    EXPECT_EQ(b[171 + j].y, 235);
  }
  // A second run writes the same points.
  std::vector<SFB_POINT> again = b;
  FbEyeFramePoints(again.data());
  EXPECT_EQ(std::vector<int>(&again[100].x, &again[179].x), std::vector<int>(&b[100].x, &b[179].x));
}

TEST(EyeFrame, TurnsWithTheFirstEyeInFiveDegreeSteps) {
  for (double roll : {-40.0, -12.0, 20.0, 90.0}) {
    std::vector<SFB_POINT> b = FaceBlock(300, 300, roll);
    FbEyeFramePoints(b.data());
    int32_t eye = 0, top = 0, side = 0;
    FbPointAngle(b[15], b[12], &eye);
    FbPointAngle(b[112], b[119], &top);  // the top edge runs along the eye line
    FbPointAngle(b[121], b[112], &side);  // the outer side runs across it, upward
    const int step = (int)std::lround(eye / 5.0) * 5;
    EXPECT_NEAR(top, step, 3) << roll;
    int across = side - (step - 90);
    if (across < -180) across += 360;
    EXPECT_NEAR(across, 0, 3) << roll;
  }
}

// ---- the sections ----

struct LashFixture : BeautifierFixture {
  std::unique_ptr<orcada::testsupport::PlaneImage> image;
  std::vector<std::vector<SFB_POINT>> blocks;
  std::vector<FbWorkFace> work;

  void Paint(uint32_t format, int w, int h, const YuvFunction& colour) {
    image = PaintYuv(format, w, h, colour);
  }
  void Face(const std::vector<SFB_POINT>& block) {
    blocks.push_back(block);
    FbWorkFace wf{};
    wf.face.size = sizeof(FbFace);
    wf.face.id = (int32_t)work.size() + 1;
    wf.face.box = {block[0].x, block[1].y - 40, block[11].x - block[0].x, 300};
    wf.face.eye1 = {block[15].x, block[16].y - 10, block[12].x - block[15].x, 60};
    wf.face.eye2 = {block[18].x, block[19].y - 10, block[21].x - block[18].x, 60};
    wf.face.slotCount = 250;
    wf.inUse = 1;
    wf.landmarksUsable = 1;
    wf.isFace = 1;
    work.push_back(wf);
  }
  int32_t Run(FbEffect effect, uint8_t strength, uint8_t type = 1, uint8_t bottom = 1) {
    GT_IMAGE& im = image->image;
    fb->bound = im;
    fb->boundWidth = im.width;
    fb->boundHeight = im.height;
    fb->config.strength[effect] = strength;
    fb->config.eyelinerType = type;
    fb->config.mascaraTop = type;
    fb->config.mascaraBottom = bottom;
    for (size_t i = 0; i < work.size(); ++i) work[i].face.landmarks = blocks[i].data();
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    const int32_t rc = effect == FB_EFFECT_EYELINER ? FbEyeliner(fb) : FbMascara(fb);
    fb->work = nullptr;
    fb->workCount = 0;
    fb->bound = GT_IMAGE{};
    return rc;
  }
  uint8_t& Y(int x, int y) {
    GT_IMAGE& im = image->image;
    const FbSampleAt& s = FbFormatInfoOf(im.format)->luma;
    return im.plane[s.plane].data[(size_t)y * im.plane[s.plane].stride + (size_t)x * s.step + s.offset];
  }
  std::vector<uint8_t> Luma() {
    std::vector<uint8_t> v;
    for (int y = 0; y < image->image.height; ++y)
      for (int x = 0; x < image->image.width; ++x) v.push_back(Y(x, y));
    return v;
  }
  std::vector<uint8_t> Chroma() {
    GT_IMAGE& im = image->image;
    const FbFormatInfo* f = FbFormatInfoOf(im.format);
    std::vector<uint8_t> v;
    for (const FbSampleAt* s : {&f->cb, &f->cr})
      for (int y = 0; y < (im.height >> f->yShift); ++y)
        for (int x = 0; x < (im.width >> f->xShift); ++x)
          v.push_back(im.plane[s->plane].data[(size_t)y * im.plane[s->plane].stride + (size_t)x * s->step + s->offset]);
    return v;
  }
  // The boxes of face i's two meshes (its block as the section left it).
  std::vector<std::array<int32_t, 4>> Boxes(size_t i) {
    FbFace face = work[i].face;
    face.landmarks = blocks[i].data();
    std::vector<std::array<int32_t, 4>> out;
    for (const uint8_t* verts : {FbLashMeshVertices, FbLashMeshVerticesMirrored}) {
      FbTemplateMesh m{};
      m.vertices = const_cast<uint8_t*>(verts);
      m.vertexCount = 31;
      std::array<int32_t, 4> box{};
      if (FbMeshImageBox(&m, &face, image->image.width, image->image.height, box.data())) out.push_back(box);
    }
    return out;
  }
};

YuvColour Skin(int, int) { return {170, 110, 150}; }

// A face with dark pupils in light eyes on skin, brows above.
YuvColour Portrait(int x, int y) {
  for (int cx : {210, 390}) {
    const double dx = x - cx, dy = y - 200;
    if (dx * dx + dy * dy < 13 * 13) return {35, 128, 128};
    if (std::fabs(dx) < 60 && std::fabs(dy) < 18 - std::fabs(dx) * 0.25) return {225, 128, 128};
  }
  if (y > 120 && y < 134 && std::fabs(std::fabs(x - 300.0) - 115) < 75) return {90, 120, 140};
  return Skin(x, y);
}

TEST(EyeMakeupSections, ChangeLumaOnlyInsideTheMeshBoxesAndOffTheEyeball) {
  struct Case {
    FbEffect effect;
    uint8_t type, bottom;
  };
  std::vector<Case> cases;
  for (uint8_t t = 1; t <= 6; ++t) cases.push_back({FB_EFFECT_EYELINER, t, 1});
  for (uint8_t t = 1; t <= 6; ++t) cases.push_back({FB_EFFECT_MASCARA, t, (uint8_t)(7 - t)});
  for (const Case& c : cases) {
    LashFixture f;
    f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, Portrait);
    f.Face(FaceBlock(300, 200));
    const std::vector<uint8_t> y0 = f.Luma(), c0 = f.Chroma();
    ASSERT_EQ(f.Run(c.effect, 255, c.type, c.bottom), SFB_OK);
    const std::vector<uint8_t> y1 = f.Luma();
    EXPECT_EQ(f.Chroma(), c0);
    const auto boxes = f.Boxes(0);
    ASSERT_EQ(boxes.size(), 2u);
    int changed = 0, darker = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 600; ++x) {
        const size_t i = (size_t)y * 600 + x;
        if (y0[i] == y1[i]) continue;
        ++changed;
        darker += y1[i] < y0[i];
        bool in = false;
        for (const auto& b : boxes) in |= x >= b[0] && x < b[0] + b[2] && y >= b[1] && y < b[1] + b[3];
        ASSERT_TRUE(in) << c.effect << " type " << int(c.type) << " at " << x << "," << y;
        // Not on the eyeball (well inside the lids) nor on the brows.
        const bool eyeball = std::fabs(std::fabs(x - 300.0) - 90) < 35 && std::fabs(y - 199.0) < 9;
        ASSERT_FALSE(eyeball) << c.effect << " type " << int(c.type) << " at " << x << "," << y;
        ASSERT_GT(y, 134) << c.effect << " type " << int(c.type) << " at " << x;
      }
    EXPECT_GT(changed, 150) << c.effect << " type " << int(c.type);
    EXPECT_GT(darker, changed * 9 / 10) << c.effect << " type " << int(c.type);
  }
}

TEST(EyeMakeupSections, LevelsComeFromTheEyesFrames) {
  // Uniform 200 around the first eye: its 4 % shadow level is 201, the eyeliner's
  // level 100, and full coverage at strength 255 ends at 100. Around the second eye
  // the skin is 60: the eyeliner lightens it toward the first eye's level.
  LashFixture f;
  f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, [](int x, int) { return YuvColour{(uint8_t)(x < 300 ? 200 : 60), 128, 128}; });
  f.Face(FaceBlock(300, 200));
  ASSERT_EQ(f.Run(FB_EFFECT_EYELINER, 255, 6), SFB_OK);
  int lo = 255, hi = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      if (x < 300) lo = std::min<int>(lo, f.Y(x, y));
      else hi = std::max<int>(hi, f.Y(x, y));
    }
  EXPECT_EQ(lo, 100);
  EXPECT_GT(hi, 90);
  EXPECT_LE(hi, 100);

  // Mascara: each eye its own 1 % level, not halved. A dark band (luma 40 and 90)
  // covers more than 1 % of each eye's frame.
  LashFixture m;
  m.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, [](int x, int y) {
    const bool band = y >= 224 && y < 234;  // inside both top frames, below the lids
    return YuvColour{(uint8_t)(band ? (x < 300 ? 40 : 90) : 200), 128, 128};
  });
  m.Face(FaceBlock(300, 200));
  const std::vector<uint8_t> before = m.Luma();
  ASSERT_EQ(m.Run(FB_EFFECT_MASCARA, 255, 5, 5), SFB_OK);
  int lo1 = 255, lo2 = 255;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x)
      if (before[(size_t)y * 600 + x] == 200) (x < 300 ? lo1 : lo2) = std::min<int>(x < 300 ? lo1 : lo2, m.Y(x, y));
  // Levels 41 and 91: the darkest lash pixels end just above them.
  EXPECT_GE(lo1, 41);
  EXPECT_LE(lo1, 50);
  EXPECT_GE(lo2, 91);
  EXPECT_LE(lo2, 100);
}

TEST(EyeMakeupSections, StrengthScalesTheDarkening) {
  double sum[3] = {};
  const uint8_t strengths[3] = {1, 128, 255};
  for (int k = 0; k < 3; ++k) {
    LashFixture f;
    f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, Portrait);
    f.Face(FaceBlock(300, 200));
    const std::vector<uint8_t> y0 = f.Luma();
    ASSERT_EQ(f.Run(FB_EFFECT_EYELINER, strengths[k], 2), SFB_OK);
    const std::vector<uint8_t> y1 = f.Luma();
    for (size_t i = 0; i < y0.size(); ++i) sum[k] += std::abs(y0[i] - y1[i]);
  }
  EXPECT_LT(sum[0], sum[1] / 50);  // strength 1 changes almost nothing
  EXPECT_GT(sum[2], sum[1] * 1.5);
}

TEST(EyeMakeupSections, TypesPickTheirTemplates) {
  auto run = [](FbEffect e, uint8_t type, uint8_t bottom) {
    LashFixture f;
    f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, Portrait);
    f.Face(FaceBlock(300, 200));
    EXPECT_EQ(f.Run(e, 200, type, bottom), SFB_OK);
    return f.Luma();
  };
  // Eyeliner types beyond 1..6 take the nearest end; each type draws differently.
  EXPECT_EQ(run(FB_EFFECT_EYELINER, 0, 1), run(FB_EFFECT_EYELINER, 1, 1));
  EXPECT_EQ(run(FB_EFFECT_EYELINER, 9, 1), run(FB_EFFECT_EYELINER, 6, 1));
  EXPECT_NE(run(FB_EFFECT_EYELINER, 1, 1), run(FB_EFFECT_EYELINER, 2, 1));
  // Mascara: the top and bottom types choose independently; a bottom type past 6 is
  // held to the last template.
  EXPECT_NE(run(FB_EFFECT_MASCARA, 3, 2), run(FB_EFFECT_MASCARA, 3, 3));
  EXPECT_NE(run(FB_EFFECT_MASCARA, 3, 2), run(FB_EFFECT_MASCARA, 4, 2));
  EXPECT_EQ(run(FB_EFFECT_MASCARA, 3, 9), run(FB_EFFECT_MASCARA, 3, 6));
}

// A heap that has nothing to give.
void* NoAlloc(FbHeap*, uint32_t) { return nullptr; }
void NoFree(FbHeap*, void*) {}
void NoDestroy(FbHeap*) {}
const FbHeapOps kEmptyOps = {NoDestroy, NoAlloc, NoFree};

TEST(EyeMakeupSections, Statuses) {
  struct Case {
    const char* name;
    void (*setup)(LashFixture& f);
    uint8_t strength;
    int32_t status;
  };
  const Case cases[] = {
      {"strength 0", [](LashFixture& f) { f.Face(FaceBlock(300, 200)); }, 0, SFB_STATUS_NOT_REQUESTED},
      {"no faces", [](LashFixture&) {}, 200, SFB_PARTIAL},
      {"record not in use", [](LashFixture& f) { f.Face(FaceBlock(300, 200)); f.work[0].inUse = 0; }, 200, SFB_PARTIAL},
      {"landmarks not usable", [](LashFixture& f) { f.Face(FaceBlock(300, 200)); f.work[0].landmarksUsable = 0; }, 200, SFB_PARTIAL},
      {"empty eye box", [](LashFixture& f) { f.Face(FaceBlock(300, 200)); f.work[0].face.eye2.h = 0; }, 200, SFB_PARTIAL},
      {"short landmark block", [](LashFixture& f) { f.Face(FaceBlock(300, 200)); f.work[0].face.slotCount = 62; }, 200, SFB_PARTIAL},
      {"one usable face of two", [](LashFixture& f) { f.Face(FaceBlock(300, 200)); f.Face(FaceBlock(300, 200)); f.work[0].inUse = 0; }, 200, SFB_OK},
  };
  for (FbEffect e : {FB_EFFECT_EYELINER, FB_EFFECT_MASCARA})
    for (const Case& c : cases) {
      LashFixture f;
      f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, Portrait);
      c.setup(f);
      const std::vector<uint8_t> y0 = f.Luma();
      EXPECT_EQ(f.Run(e, c.strength), c.status) << c.name << " effect " << e;
      if (c.status != SFB_OK) {
        EXPECT_EQ(f.Luma(), y0) << c.name;
      }
    }
}

TEST(EyeMakeupSections, NothingDrawnWithoutMemoryReports97) {
  for (FbEffect e : {FB_EFFECT_EYELINER, FB_EFFECT_MASCARA}) {
    LashFixture f;
    f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, Portrait);
    f.Face(FaceBlock(300, 200));
    const std::vector<uint8_t> y0 = f.Luma();
    FbHeap empty{&kEmptyOps};
    FbHeap* own = f.fb->heap;
    f.fb->heap = &empty;
    EXPECT_EQ(f.Run(e, 255, 3, 3), SFB_PARTIAL) << e;
    f.fb->heap = own;
    EXPECT_EQ(f.Luma(), y0);
  }
  // Each single allocation failing in turn: no leak, and a status of 0 or 97.
  for (FbEffect e : {FB_EFFECT_EYELINER, FB_EFFECT_MASCARA})
    for (long k = 0; k < 400; ++k) {
      LashFixture f;
      f.Paint(GT_FORMAT_YUV420_PLANAR, 300, 200, Portrait);
      f.Face(FaceBlock(150, 100, 0, 0.5));
      f.h.failAt = f.h.allocations + k;
      const int32_t rc = f.Run(e, 255, 2, 2);
      const bool failed = f.h.failAt >= 0 && f.h.allocations > f.h.failAt;
      f.h.failAt = -1;
      ASSERT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << e << " " << k;
      if (!failed) break;  // every allocation of the section has had its turn
    }
}

TEST(EyeMakeupSections, EyesAtEveryBorder) {
  struct Case {
    const char* name;
    int cx, cy;
    double roll;
  };
  // Eye frames reaching past each edge and corner, the last column and row exactly,
  // a tilted face off the corner, and a face mostly outside.
  const Case cases[] = {{"left", 120, 200, 0},     {"right", 480, 200, 0},     {"top", 300, 40, 0},
                        {"bottom", 300, 380, 0},   {"top-left", 100, 30, 0},   {"bottom-right", 500, 385, 0},
                        {"last column", 137, 200, 0}, {"tilted corner", 560, 20, 35},
                        {"mostly outside", -100, -20, -20}, {"upside down", 300, 200, 180}};
  for (FbEffect e : {FB_EFFECT_EYELINER, FB_EFFECT_MASCARA})
    for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_YUYV, GT_FORMAT_NV21})
      for (const Case& c : cases) {
        LashFixture f;
        f.Paint(format, 600, 400, Portrait);
        f.Face(FaceBlock(c.cx, c.cy, c.roll));
        const std::vector<uint8_t> c0 = f.Chroma();
        const int32_t rc = f.Run(e, 255, 6, 6);
        EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << c.name;
        EXPECT_EQ(f.Chroma(), c0) << c.name;
      }
  // The first eye's frame running past the last column: its box is held inside the
  // image, so the level is still measured (a box one past the image would leave it
  // unmeasured, at the darkest fallback).
  LashFixture f;
  f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, [](int, int) { return YuvColour{200, 128, 128}; });
  std::vector<SFB_POINT> b = FaceBlock(300, 200);
  for (SFB_POINT& p : b) p.x += 620 - 260;  // inner corner 12 past the last column
  f.Face(b);
  ASSERT_EQ(f.Run(FB_EFFECT_EYELINER, 255, 6), SFB_OK);
  int lo = 255;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) lo = std::min<int>(lo, f.Y(x, y));
  EXPECT_EQ(lo, 100);
}

TEST(EyeMakeupSections, SecondRunRewritesTheSameSlots) {
  LashFixture f;
  f.Paint(GT_FORMAT_YUV420_PLANAR, 600, 400, Portrait);
  f.Face(FaceBlock(300, 200, 8));
  ASSERT_EQ(f.Run(FB_EFFECT_MASCARA, 100, 2, 2), SFB_OK);
  const std::vector<SFB_POINT> first = f.blocks[0];
  ASSERT_EQ(f.Run(FB_EFFECT_EYELINER, 100, 2), SFB_OK);
  for (int s = 100; s < 179; ++s) {
    EXPECT_EQ(f.blocks[0][s].x, first[s].x) << s;
    EXPECT_EQ(f.blocks[0][s].y, first[s].y) << s;
  }
  for (int s = 0; s < 24; ++s) EXPECT_EQ(f.blocks[0][s].x, FaceBlock(300, 200, 8)[s].x);
}

}  // namespace
