// The per-face region analysis: records by id, the effect mask of each mode, the
// cheek boxes, the status rules, and the beautifier's per-face analysis operation
// (ids, order, NV21, faces at the borders).
#include "facelib/analysis/FbRegionAnalysis.h"
#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/tests/AnalysisImage.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t Bit(FbEffect e) { return 1u << e; }

// A skin-coloured face with darker eyes and lips on a 640 x 480 image.
void PaintFace(SynthImage& img) {
  img.Paint(220, 120, 200, 260, kSkin);
  img.Paint(268, 200, 28, 16, {60, 128, 128});
  img.Paint(344, 200, 28, 16, {60, 128, 128});
  img.Paint(290, 320, 60, 18, {110, 115, 175});
}
FbFace Face(int32_t id) { return MakeFace(id, {220, 120, 200, 260}, 282, 208, 358, 208, 36); }

// The beautifier frees the records (and their arrays) when it goes.
struct RegionRig : BeautifierFixture {
  RegionRig(GT_IMAGE* image, int records) {
    EXPECT_EQ(FbBindImages(fb, nullptr, nullptr, image, nullptr, nullptr), SFB_OK);
    fb->analyses = FbHeapAllocZeroed<FbFaceAnalysis>(fb->heap, (uint64_t)records);
    fb->analysisCount = records;
  }
  FbFaceAnalysis& Record(int k) { return fb->analyses[k]; }
};

TEST(FbCheekBoxes, BelowAndOutsideEachEyeClippedToTheImage) {
  // Eyes 76 apart on a level line: each cheek 0.6 d (46) below its eye and d / 4 (19)
  // outward.
  FbFace f = Face(1);
  int32_t cheek[2][4];
  ASSERT_EQ(FbCheekBoxes(&f, 640, 480, cheek), SFB_OK);
  const int32_t want[2][4] = {{245, 236, 36, 36}, {359, 236, 36, 36}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cheek[i][k], want[i][k]) << i << " " << k;
  // Turned by 90 degrees (second eye straight below the first): the offsets turn
  // with the eye line.
  f = MakeFace(1, {200, 100, 200, 300}, 300, 200, 300, 276, 36);
  ASSERT_EQ(FbCheekBoxes(&f, 640, 480, cheek), SFB_OK);
  EXPECT_NE(cheek[0][0], f.eye1.x);
  EXPECT_EQ(cheek[0][2], 36);
  // Near the bottom edge the boxes are cut at the image; a cheek wholly outside it
  // is no cheek.
  f = Face(1);
  ASSERT_EQ(FbCheekBoxes(&f, 640, 250, cheek), SFB_OK);
  EXPECT_EQ(cheek[0][1], 236);
  EXPECT_EQ(cheek[0][3], 250 - 236);
  EXPECT_EQ(FbCheekBoxes(&f, 640, 236, cheek), SFB_PARTIAL);
  f = MakeFace(1, {0, 0, 100, 100}, 10, 40, 40, 40, 10);
  ASSERT_EQ(FbCheekBoxes(&f, 640, 480, cheek), SFB_OK);
  EXPECT_GE(cheek[0][0], 0);
}

// Landmarks of an upright face with the eyes of Face(): eye contours in the order the
// checks want, the mouth (inside the expected mouth crop) between corners (290, 290)
// and (350, 290), upper lip at row 282, lower at 300, the lip line through (320, 291).
std::vector<SFB_POINT> UprightLandmarks() {
  std::vector<SFB_POINT> p(250, SFB_POINT{320, 260});
  const SFB_POINT eyes[12] = {{294, 208}, {286, 213}, {278, 213}, {270, 208}, {278, 203}, {286, 203},
                              {346, 208}, {354, 203}, {362, 203}, {370, 208}, {362, 213}, {354, 213}};
  for (int i = 0; i < 12; ++i) p[12 + i] = eyes[i];
  p[32] = {290, 290};
  p[38] = {350, 290};
  for (int i = 0; i < 5; ++i) p[33 + i] = {300 + 10 * i, 282};
  for (int i = 0; i < 5; ++i) p[39 + i] = {340 - 10 * i, 300};
  p[44] = {305, 290};
  p[45] = {320, 291};
  p[46] = {335, 290};
  for (int i = 62; i < 68; ++i) p[i] = {320, 291};
  return p;
}

TEST(FbLipContoursFromLandmarks, ContoursFollowTheOuterLipsAndTheLipLine) {
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 640, 480);
  PaintFace(img);
  RegionRig rig(&img.image, 1);
  std::vector<SFB_POINT> points = UprightLandmarks();
  FbFace face = Face(1);
  face.landmarks = points.data();
  face.slotCount = 250;
  FbFaceAnalysis& rec = rig.Record(0);
  ASSERT_EQ(FbLipContoursFromLandmarks(rig.fb, &img.image, &face, &rec), SFB_OK);
  FbMouthCrop crop;
  ASSERT_EQ(FbMouthCropOf(&face, 640, 480, &crop), SFB_OK);
  ASSERT_EQ(crop.step, 1);
  ASSERT_EQ(crop.degrees, 0);
  const auto col = [&](int x) { return x - crop.cropCentre.x + crop.cropSize.w / 2; };
  const auto row = [&](int y) { return y - crop.cropCentre.y + crop.cropSize.h / 2; };
  EXPECT_EQ(rec.lipsPresent, 1u);
  EXPECT_EQ(rec.pathLength, crop.cropSize.w);
  EXPECT_EQ(rec.openLeft, col(290));
  EXPECT_EQ(rec.openRight, col(350));
  EXPECT_EQ(rec.faceWidthAtStep, 200);
  ASSERT_GT(row(282), 0);
  ASSERT_LT(row(300), crop.cropSize.h - 1);
  EXPECT_EQ(rec.upperLip[col(320)], row(282));
  EXPECT_EQ(rec.lowerLip[col(320)], row(300));
  EXPECT_EQ(rec.lipGap[col(320)], row(291));
  EXPECT_EQ(rec.upperLip[col(295)], row(286));  // half-way from the corner to 33
  EXPECT_EQ(rec.lipGap[0], row(290));           // the corner's row beyond the corner
  // Landmarks that fail the checks give no lips.
  FbFaceAnalysis other{};
  std::vector<SFB_POINT> zeros(250, SFB_POINT{0, 0});
  face.landmarks = zeros.data();
  EXPECT_EQ(FbLipContoursFromLandmarks(rig.fb, &img.image, &face, &other), SFB_PARTIAL);
  face.landmarks = nullptr;
  EXPECT_EQ(FbLipContoursFromLandmarks(rig.fb, &img.image, &face, &other), SFB_PARTIAL);
  EXPECT_EQ(other.upperLip, nullptr);

  // In the region analysis they stand in for lips whose redness shows no line: a
  // face painted without red lips gets its lips from the landmarks.
  SynthImage pale(GT_FORMAT_YUV420_PLANAR, 640, 480);
  pale.Paint(220, 120, 200, 260, kSkin);
  RegionRig rig2(&pale.image, 2);
  FbFace faces[2] = {Face(1), Face(2)};
  faces[0].landmarks = points.data();
  faces[0].slotCount = 250;
  EXPECT_EQ(FbAnalyzeFaceRegions(rig2.fb, &pale.image, faces, 2, FB_REGIONS_ANALYZE), SFB_OK);
  EXPECT_EQ(rig2.Record(0).lipsPresent, 1u);
  EXPECT_NE(rig2.Record(0).effectMask & Bit(FB_EFFECT_TEETH_WHITENING), 0u);
  EXPECT_EQ(rig2.Record(1).lipsPresent, 0u);
}

TEST(FbAnalyzeFaceRegions, EffectMaskOfTheAnalysisMode) {
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 640, 480);
  PaintFace(img);
  RegionRig rig(&img.image, 2);
  FbFace faces[2] = {Face(4), Face(9)};
  faces[1].box = {20, 20, 100, 120};
  faces[1].eye1 = faces[1].eye2 = FbBox{0, 0, 0, 0};
  EXPECT_EQ(FbAnalyzeFaceRegions(rig.fb, &img.image, faces, 2, FB_REGIONS_ANALYZE), SFB_OK);
  // Records found by id in face order.
  EXPECT_EQ(rig.Record(0).id, 4u);
  EXPECT_EQ(rig.Record(1).id, 9u);
  const uint32_t m = rig.Record(0).effectMask;
  const uint32_t always = kFbSkinEffectBits | kFbTwoEyeEffectBits | Bit(FB_EFFECT_BLUSH) |
                          Bit(FB_EFFECT_EYESHADOW) | Bit(FB_EFFECT_LIPSTICK);
  EXPECT_EQ(m & always, always);
  EXPECT_EQ(m & Bit(FB_EFFECT_MASCARA), 0u);  // no landmarks
  EXPECT_EQ(rig.Record(0).cheeksPresent, 1u);
  EXPECT_EQ(rig.Record(0).faceWidthCheeks, 200);
  EXPECT_EQ(rig.Record(0).lipstickPresent, 1u);
  EXPECT_EQ(rig.Record(0).faceWidthLipstick, 200);
  EXPECT_EQ(rig.Record(0).contour.computed, 1u);
  // Without eye boxes: the skin bits only.
  EXPECT_EQ(rig.Record(1).effectMask, kFbSkinEffectBits);
  EXPECT_EQ(rig.Record(1).cheeksPresent, 0u);

  // A second call recomputes nothing and gives the same masks (the catch-light bit
  // also where its stage ran without success).
  std::vector<FbFaceAnalysis> before(rig.fb->analyses, rig.fb->analyses + 2);
  EXPECT_EQ(FbAnalyzeFaceRegions(rig.fb, &img.image, faces, 2, FB_REGIONS_ANALYZE), SFB_OK);
  for (int k = 0; k < 2; ++k) {
    FbFaceAnalysis a = before[(size_t)k], b = rig.Record(k);
    if (a.catchAnalysed) a.effectMask |= Bit(FB_EFFECT_CATCHLIGHT);
    EXPECT_EQ(b.effectMask, a.effectMask) << k;
    a.effectMask = b.effectMask = 0;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << k;
  }
  // With mascara's landmarks the mark is set.
  SFB_POINT block[250] = {};
  faces[0].landmarks = block;
  faces[0].slotCount = 250;
  EXPECT_EQ(FbAnalyzeFaceRegions(rig.fb, &img.image, faces, 1, FB_REGIONS_ANALYZE), SFB_OK);
  EXPECT_NE(rig.Record(0).effectMask & Bit(FB_EFFECT_MASCARA), 0u);
  EXPECT_EQ(rig.Record(0).faceWidthMascara, 200);
}

TEST(FbAnalyzeFaceRegions, ApplyModeRunsOnlyWhatTheEffectsNeed) {
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 640, 480);
  PaintFace(img);
  struct Case {
    const char* what;
    std::vector<FbEffect> enabled;
    uint32_t mask;
    int32_t status;
  };
  const Case cases[] = {
      {"blush only", {FB_EFFECT_BLUSH}, Bit(FB_EFFECT_BLUSH), SFB_OK},
      {"eyeliner and smoothing", {FB_EFFECT_EYELINER, FB_EFFECT_SKIN_SMOOTHING},
       Bit(FB_EFFECT_EYELINER) | Bit(FB_EFFECT_SKIN_SMOOTHING), SFB_OK},
      {"nothing a face needs", {}, 0, SFB_PARTIAL},
  };
  for (const Case& c : cases) {
    RegionRig rig(&img.image, 1);
    for (FbEffect e : c.enabled) rig.fb->config.strength[e] = 100;
    const FbFace face = Face(1);
    EXPECT_EQ(FbAnalyzeFaceRegions(rig.fb, &img.image, &face, 1, FB_REGIONS_APPLY), c.status)
        << c.what;
    const FbFaceAnalysis& r = rig.Record(0);
    EXPECT_EQ(r.effectMask, c.mask) << c.what;
    EXPECT_EQ(r.lipsPresent | r.pathLength | r.eyesFound | r.contour.computed, 0u) << c.what;
  }
}

TEST(FbAnalyzeFaceRegions, ApplyModeKeepsTheWorkRecordsNumbers) {
  // The pipeline numbers the work records of faces without ids 0, 1, ...: their
  // records carry those numbers, so the effects find them.
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 640, 480);
  PaintFace(img);
  RegionRig rig(&img.image, 2);
  rig.fb->idsAssigned = 1;
  rig.fb->config.strength[FB_EFFECT_BLUSH] = 100;
  FbFace faces[2] = {Face(0), Face(1)};
  faces[1].box = {20, 20, 100, 120};
  faces[1].eye1 = faces[1].eye2 = FbBox{0, 0, 0, 0};
  EXPECT_EQ(FbAnalyzeFaceRegions(rig.fb, &img.image, faces, 2, FB_REGIONS_APPLY), SFB_OK);
  EXPECT_EQ(rig.Record(0).id, 0u);
  EXPECT_EQ(rig.Record(0).effectMask, Bit(FB_EFFECT_BLUSH));
  EXPECT_EQ(rig.Record(1).id, 1u);
  EXPECT_EQ(rig.Record(1).cheeksPresent, 0u);
  uint32_t value = 0;
  EXPECT_EQ(FbGetFaceValue(rig.fb, 0, &value), SFB_OK);
  EXPECT_EQ(value, Bit(FB_EFFECT_BLUSH));
}

TEST(FbAnalyzeFaceRegions, FirstErrorIsReported) {
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 640, 480);
  PaintFace(img);
  RegionRig rig(&img.image, 2);
  FbFace faces[2] = {Face(1), Face(2)};
  faces[0].eye2 = {600, 20, 20, 20};  // an eye box that misses its face box
  EXPECT_EQ(FbAnalyzeFaceRegions(rig.fb, &img.image, faces, 2, FB_REGIONS_ANALYZE),
            SFB_ERR_BAD_ARGUMENT);
  // The good face is analysed all the same.
  EXPECT_NE(rig.Record(1).effectMask & Bit(FB_EFFECT_BLUSH), 0u);
  EXPECT_EQ(rig.Record(0).cheeksPresent, 0u);
  // No free record: the face is skipped without a status of its own.
  FbFace third = Face(3);
  EXPECT_EQ(FbAnalyzeFaceRegions(rig.fb, &img.image, &third, 1, FB_REGIONS_ANALYZE), SFB_PARTIAL);
}

// ---- the per-face analysis operation ----

TEST(FbAnalyzeFaces, IdsOrderAndRecords) {
  SynthImage img(GT_FORMAT_YUV420_PLANAR, 640, 480);
  PaintFace(img);
  {
    BeautifierFixture b;
    FbFace faces[3] = {Face(0), Face(0), Face(5)};
    EXPECT_EQ(FbAnalyzeFaces(b.fb, &img.image, faces, 3, nullptr), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(b.fb->analyses, nullptr);
    faces[2].box.x = 500;  // leaves the image
    faces[0].id = 1, faces[1].id = 2;
    EXPECT_EQ(FbAnalyzeFaces(b.fb, &img.image, faces, 3, nullptr), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FbAnalyzeFaces(b.fb, &img.image, faces, 0, nullptr), SFB_ERR_BAD_ARGUMENT);
  }
  {
    // All ids 0: records 1, 2, ... in face order, found again on the next call.
    BeautifierFixture b;
    FbFace faces[2] = {Face(0), Face(0)};
    faces[1].box = {20, 20, 100, 120};
    faces[1].eye1 = faces[1].eye2 = FbBox{0, 0, 0, 0};
    uint32_t order[2] = {};
    EXPECT_EQ(FbAnalyzeFaces(b.fb, &img.image, faces, 2, order), SFB_OK);
    ASSERT_EQ(b.fb->analysisCount, 2);
    EXPECT_EQ(b.fb->analyses[0].id, 1u);
    EXPECT_EQ(b.fb->analyses[1].id, 2u);
    EXPECT_EQ(b.fb->analyses[0].contour.computed, 1u);  // found by its assigned id
    EXPECT_EQ(order[0], 1u);
    EXPECT_EQ(order[1], 2u);
    EXPECT_EQ(FbAnalyzeFaces(b.fb, &img.image, faces, 2, nullptr), SFB_OK);
    EXPECT_EQ(b.fb->analysisCount, 2);
    uint32_t value = 0;
    EXPECT_EQ(FbGetFaceValue(b.fb, 2, &value), SFB_OK);
    EXPECT_EQ(value, kFbSkinEffectBits);
  }
  {
    // Order: faces with two eye boxes first, larger first; new ids grow the array
    // and keep the records there.
    BeautifierFixture b;
    FbFace faces[3] = {MakeFace(7, {20, 20, 100, 100}, 50, 60, 90, 60, 20), Face(3),
                       MakeFace(8, {450, 40, 150, 150}, 500, 100, 550, 100, 24)};
    faces[2].eye1 = faces[2].eye2 = FbBox{0, 0, 0, 0};
    uint32_t order[3] = {};
    EXPECT_EQ(FbAnalyzeFaces(b.fb, &img.image, faces, 3, order), SFB_OK);
    EXPECT_EQ(order[0], 3u);
    EXPECT_EQ(order[1], 7u);
    EXPECT_EQ(order[2], 8u);
    const FbFace more[2] = {Face(3), MakeFace(11, {20, 300, 120, 120}, 60, 340, 100, 340, 20)};
    FbFace copy[2] = {more[0], more[1]};
    EXPECT_EQ(FbAnalyzeFaces(b.fb, &img.image, copy, 2, nullptr), SFB_OK);
    ASSERT_EQ(b.fb->analysisCount, 4);
    EXPECT_EQ(b.fb->analyses[3].id, 11u);
    EXPECT_EQ(b.fb->analyses[0].id, 7u);
  }
}

TEST(FbAnalyzeFaces, Nv21IsReadFromACopy) {
  // The caller's NV21 record and pixels stay as they were, and the analysis equals
  // that of the same picture in NV12.
  SynthImage nv21(GT_FORMAT_NV21, 640, 480), nv12(GT_FORMAT_NV12, 640, 480);
  PaintFace(nv21);
  PaintFace(nv12);
  const GT_IMAGE record = nv21.image;
  const std::vector<uint8_t> pixels = nv21.Bytes();
  BeautifierFixture a, b;
  FbFace fa = Face(1), fb = Face(1);
  EXPECT_EQ(FbAnalyzeFaces(a.fb, &nv21.image, &fa, 1, nullptr), SFB_OK);
  EXPECT_EQ(std::memcmp(&record, &nv21.image, sizeof(record)), 0);
  EXPECT_EQ(nv21.Bytes(), pixels);
  EXPECT_EQ(FbAnalyzeFaces(b.fb, &nv12.image, &fb, 1, nullptr), SFB_OK);
  FbFaceAnalysis ra = a.fb->analyses[0], rb = b.fb->analyses[0];
  EXPECT_EQ(ra.effectMask, rb.effectMask);
  EXPECT_EQ(std::memcmp(ra.cheek, rb.cheek, sizeof(ra.cheek)), 0);
  EXPECT_EQ(std::memcmp(&ra.contour, &rb.contour, sizeof(ra.contour)), 0);
  EXPECT_EQ(std::memcmp(ra.eye, rb.eye, sizeof(ra.eye)), 0);
  EXPECT_EQ(ra.lipsPresent, rb.lipsPresent);
}

TEST(FbAnalyzeFaces, FacesAtEveryBorder) {
  // Faces touching each border and corner, in each layout and at odd sizes, run
  // through every stage: statuses only, nothing read outside the planes (the
  // sanitizer build checks) and nothing leaked.
  const uint32_t formats[] = {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV21, GT_FORMAT_YUV422_PLANAR,
                              GT_FORMAT_YUV444_PLANAR};
  const int sizes[][2] = {{64, 64}, {641, 479}, {300, 517}};
  for (uint32_t format : formats)
    for (const auto& s : sizes) {
      const int W = s[0], H = s[1];
      SynthImage img(format, W, H, kSkin);
      const int fw = std::min(W, H) / 2;
      const int pos[][2] = {{0, 0}, {W - fw, 0}, {0, H - fw}, {W - fw, H - fw}, {0, (H - fw) / 2}};
      for (const auto& p : pos)
        for (int tilt : {0, 1, -1}) {
          const int e = std::max(fw / 4, 2);
          // Eye centres at the very edge of the face box.
          FbFace face = MakeFace(1, {p[0], p[1], fw, fw}, p[0] + 1, p[1] + fw / 3 - tilt * e,
                                 p[0] + fw - 2, p[1] + fw / 3 + tilt * e, e);
          face.eye1.x = std::max(face.eye1.x, 0);
          face.eye1.y = std::max(face.eye1.y, 0);
          face.eye2.w = std::min(face.eye2.w, W - face.eye2.x);
          BeautifierFixture b;
          uint32_t order = 0;
          const int32_t rc = FbAnalyzeFaces(b.fb, &img.image, &face, 1, &order);
          EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL || rc == SFB_ERR_BAD_ARGUMENT)
              << format << " " << W << "x" << H << " " << rc;
          if (b.fb->analyses) {
            const FbFaceAnalysis& r = b.fb->analyses[0];
            if (r.cheeksPresent)
              for (const auto& c : r.cheek) {
                EXPECT_GE(c[0], 0);
                EXPECT_GE(c[1], 0);
                EXPECT_LE(c[0] + c[2], W);
                EXPECT_LE(c[1] + c[3], H);
              }
          }
        }
    }
}

}  // namespace
