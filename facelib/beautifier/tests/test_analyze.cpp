// The engine's face analysis (slot 4): point blocks, landmarks, age and gender, and
// the beautifier's region analysis, on synthetic faces and on a photograph.
#include "facelib/analysis/FbRegionAnalysis.h"
#include "facelib/analysis/tests/AnalysisImage.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;
namespace td = orcada::testdata;

struct Engine : EngineFixture {
  // A face list of the engine's own memory, as DetectFaces hands it out.
  SFB_FACE* List(const std::vector<SFB_FACE>& faces) {
    auto* list = static_cast<SFB_FACE*>(FbHeapAlloc(h.heap(), (uint32_t)(faces.size() * sizeof(SFB_FACE))));
    std::copy(faces.begin(), faces.end(), list);
    return list;
  }
};

SFB_FACE EngineFace(int32_t id, int x, int y, int w, int h, int ex1, int ey1, int ex2, int ey2) {
  SFB_FACE f{};
  f.id = id;
  f.x = x, f.y = y, f.w = w, f.h = h;
  f.eye1X = ex1, f.eye1Y = ey1, f.eye2X = ex2, f.eye2Y = ey2;
  return f;
}

void PaintFace(SynthImage& img, int x, int y, int w, int h) {
  img.Paint(x, y, w, h, kSkin);
  img.Paint(x + w / 4, y + h / 3, w / 6, h / 12, {60, 128, 128});
  img.Paint(x + w * 7 / 12, y + h / 3, w / 6, h / 12, {60, 128, 128});
  img.Paint(x + w * 3 / 8, y + h * 3 / 4, w / 4, h / 14, {110, 115, 175});
}

TEST(SfbAnalyzeFaces, RefusesBadArguments) {
  Engine en;
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 320, 240);
  SynthImage tiny(GT_FORMAT_YUV420_PLANAR, 63, 240);
  SFB_FACE face = EngineFace(1, 100, 60, 120, 140, 130, 110, 190, 110);
  EXPECT_EQ(en.t->AnalyzeFaces(nullptr, &img.image, &face, 1), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(en.t->AnalyzeFaces(en.e, nullptr, &face, 1), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(en.t->AnalyzeFaces(en.e, &img.image, nullptr, 1), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(en.t->AnalyzeFaces(en.e, &img.image, &face, 0), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(en.t->AnalyzeFaces(en.e, &tiny.image, &face, 1), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(face.landmarks, nullptr);
  // An image record without planes: the point blocks made for it are freed again.
  GT_IMAGE empty = img.image;
  empty.plane[0].data = nullptr;
  EXPECT_EQ(en.t->AnalyzeFaces(en.e, &empty, &face, 1), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(face.landmarks, nullptr);
  EXPECT_EQ(face.keyPoints, nullptr);
  EXPECT_EQ(face.slotCount, 0);
}

TEST(SfbAnalyzeFaces, SyntheticFacesThroughTheEngine) {
  Engine en;
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 640, 480);
  PaintFace(img, 200, 100, 240, 300);
  // The second face's eyes coincide: it gets no point blocks but is analysed.
  SFB_FACE* faces = en.List({EngineFace(1, 200, 100, 240, 300, 270, 210, 370, 210),
                             EngineFace(2, 20, 20, 120, 120, 60, 60, 60, 60)});
  const int32_t rc = en.t->AnalyzeFaces(en.e, &img.image, faces, 2);
  EXPECT_EQ(rc, SFB_OK);
  const SFB_FACE& f = faces[0];
  ASSERT_NE(f.landmarks, nullptr);
  ASSERT_NE(f.keyPoints, nullptr);
  EXPECT_EQ(f.slotCount, 250);
  int placed = 0;
  for (int i = 0; i < 62; ++i) placed += f.landmarks[i].x != 0 || f.landmarks[i].y != 0;
  EXPECT_EQ(placed, 62);
  for (int s : {12, 23, 32, 43, 62, 67}) {
    EXPECT_EQ(f.keyPoints[s].x, f.landmarks[s].x) << s;
    EXPECT_EQ(f.keyPoints[s].y, f.landmarks[s].y) << s;
  }
  EXPECT_EQ(f.keyPoints[0].x, 0);  // only the eye and lip slots are kept
  // The landmarks lie on the face.
  for (int i = 0; i < 62; ++i) {
    EXPECT_GE(f.landmarks[i].x, 150) << i;
    EXPECT_LE(f.landmarks[i].x, 490) << i;
  }
  // The analysis values are the records' effect masks.
  for (int k = 0; k < 2; ++k) {
    uint32_t value = 0;
    EXPECT_EQ(FbGetFaceValue(en.e->beautifier, (uint32_t)faces[k].id, &value), SFB_OK);
    EXPECT_EQ(faces[k].analysisValue, value) << k;
    EXPECT_EQ(value & kFbSkinEffectBits, kFbSkinEffectBits) << k;
  }
  EXPECT_EQ(faces[0].analysisValue & kFbTwoEyeEffectBits, kFbTwoEyeEffectBits);
  EXPECT_EQ(faces[1].landmarks, nullptr);
  EXPECT_EQ(faces[1].slotCount, 0);
  EXPECT_NE(en.e->usage & (1u << 3), 0u);
  en.t->FreeFaceList(en.e, faces, 2);
}

TEST(SfbAnalyzeFaces, MoreFacesThanTheClassifierTakes) {
  // 101 faces: the classifier gets the 100 largest; the smallest (listed first)
  // keeps age and gender 0, and the analysis as a whole still succeeds.
  Engine en;
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 1408, 1056);
  std::vector<SFB_FACE> list;
  for (int k = 0; k < 101; ++k) {
    const int col = k % 11, row = k / 11;
    const int side = k == 0 ? 80 : 96;
    const int x = col * 128 + 8, y = row * 104 + 4;
    PaintFace(img, x, y, side, side);
    list.push_back(EngineFace(k + 1, x, y, side, side, x + side * 3 / 10, y + side * 3 / 8,
                              x + side * 7 / 10, y + side * 3 / 8));
  }
  SFB_FACE* faces = en.List(list);
  const int32_t rc = en.t->AnalyzeFaces(en.e, &img.image, faces, 101);
  EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << rc;
  ASSERT_NE(faces[0].landmarks, nullptr);
  EXPECT_EQ(faces[0].landmarks[250].x, 0);
  EXPECT_EQ(faces[0].landmarks[250].y, 0);
  for (int k = 0; k < 101; ++k)
    EXPECT_EQ(faces[k].analysisValue & kFbSkinEffectBits, kFbSkinEffectBits) << k;
  EXPECT_EQ(en.e->beautifier->analysisCount, 101);
  en.t->FreeFaceList(en.e, faces, 101);
}

TEST(SfbAnalyzeFaces, Photograph) {
  const auto file = td::photoCache() / "original/skimage/astronaut.png";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " missing (run scripts/setup)";
  Yuv420Photo photo;
  ASSERT_TRUE(LoadYuv420(file.string(), &photo));
  Engine en;
  SFB_FACE* faces = nullptr;
  int32_t n = 0;
  ASSERT_EQ(en.t->DetectFaces(en.e, &photo.image, &faces, &n), SFB_OK);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(en.t->AnalyzeFaces(en.e, &photo.image, faces, n), SFB_OK);
  const SFB_FACE& f = faces[0];
  ASSERT_NE(f.landmarks, nullptr);
  // The fit stays on the face, the eyes above the mouth.
  for (int i = 0; i < 62; ++i) {
    EXPECT_GE(f.landmarks[i].x, f.x - f.w / 4) << i;
    EXPECT_LE(f.landmarks[i].x, f.x + f.w * 5 / 4) << i;
  }
  EXPECT_LT(f.landmarks[12].y, f.landmarks[32].y);
  // Every part of the analysis found this face: eyes, lips, cheeks, contour, and
  // the inner-lip points of the mouth analysis.
  const uint32_t want = kFbSkinEffectBits | kFbTwoEyeEffectBits | (1u << FB_EFFECT_TEETH_WHITENING) |
                        (1u << FB_EFFECT_EYE_ENLARGE) | (1u << FB_EFFECT_FACE_SLIM) |
                        (1u << FB_EFFECT_BLUSH) | (1u << FB_EFFECT_MASCARA) |
                        (1u << FB_EFFECT_EYESHADOW) | (1u << FB_EFFECT_LIPSTICK);
  EXPECT_EQ(f.analysisValue & want, want) << std::hex << f.analysisValue;
  for (int s = 62; s <= 67; ++s) {
    EXPECT_NE(f.keyPoints[s].y, 0) << s;
    EXPECT_GT(f.keyPoints[s].y, f.landmarks[12].y) << s;
  }
  // Age and gender classes are one of their values.
  const SFB_POINT ag = f.landmarks[f.slotCount];
  EXPECT_TRUE(ag.x == 0 || ag.x == 1 || ag.x == 2 || ag.x == 4) << ag.x;
  EXPECT_TRUE(ag.y == 0 || ag.y == 8 || ag.y == 16) << ag.y;
  en.t->FreeFaceList(en.e, faces, n);
}

}  // namespace
