// The analysis record's rounding and status rules, and the skin mask and face
// contour on synthetic faces.
#include "facelib/analysis/FbSkinContour.h"
#include "facelib/analysis/tests/AnalysisImage.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbLandmarks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(FbFaceAnalysisRecord, RoundingRule) {
  struct Case {
    int64_t v;
    int s;
    int64_t want;
  };
  const Case cases[] = {{1536, 10, 2},  {1535, 10, 1},   {-1536, 10, -1}, {-1537, 10, -1},
                        {-1538, 10, -2}, {0, 10, 0},      {512, 10, 1},    {511, 10, 0},
                        {-512, 10, 0},   {-513, 10, 0},   {-514, 10, -1},  {32768, 16, 1},
                        {-32769, 16, 0}, {-32770, 16, -1}, {-32768, 16, 0}, {3, 1, 2},       {-3, 1, -1},     {65536 * 7, 16, 7}};
  for (const Case& c : cases) EXPECT_EQ(FbRoundShift(c.v, c.s), c.want) << c.v << " " << c.s;
  // Products of image coordinates and 16.16 factors do not overflow.
  EXPECT_EQ(FbRnd16((int64_t)40000 * 65536), 40000);
}

TEST(FbFaceAnalysisRecord, StatusFolding) {
  struct Case {
    int32_t r, s, want;
  };
  const Case cases[] = {{97, 97, 97}, {97, 0, 0},  {0, 97, 0},  {0, 0, 0},   {97, -3, -3},
                        {0, -4, -4},  {-4, 0, -4}, {-4, 97, -4}, {-4, -3, -4}};
  for (const Case& c : cases) EXPECT_EQ(FbFoldStatus(c.r, c.s), c.want) << c.r << " " << c.s;
}

TEST(FbFaceAnalysisRecord, LayoutAndFreeRecords) {
  EXPECT_EQ(sizeof(FbFaceAnalysis), 408u);
  EXPECT_EQ(offsetof(FbFaceAnalysis, contour) + offsetof(FbFaceContour, rightOffset), 280u);
  EXPECT_EQ(offsetof(FbFaceAnalysis, contour) + offsetof(FbFaceContour, computed), 336u);
  EXPECT_EQ(offsetof(FbFaceAnalysis, catchEye) + sizeof(FbEyeGeometry), 204u);
  EXPECT_EQ(offsetof(FbFaceAnalysis, eye) + offsetof(FbEyeGeometry, lowerEdge), 100u);
  FbFaceAnalysis a;
  std::memset(&a, 0, sizeof(a));
  EXPECT_TRUE(FbAnalysisIsFree(a));
  a.id = 3;  // taken, though it holds nothing yet
  EXPECT_FALSE(FbAnalysisIsFree(a));
  a.id = 0;
  a.effectMask = 1;
  EXPECT_FALSE(FbAnalysisIsFree(a));
}

// A bound image and one record per face id.
struct ContourRig : BeautifierFixture {
  explicit ContourRig(GT_IMAGE* image, std::initializer_list<int32_t> ids) {
    EXPECT_EQ(FbBindImages(fb, nullptr, nullptr, image, nullptr, nullptr), SFB_OK);
    fb->analyses = FbHeapAllocZeroed<FbFaceAnalysis>(fb->heap, ids.size());
    fb->analysisCount = (int32_t)ids.size();
    int k = 0;
    for (int32_t id : ids) fb->analyses[k++].id = (uint32_t)id;
  }
  ~ContourRig() {
    FbHeapFree(fb->heap, fb->analyses);
    fb->analyses = nullptr;
    fb->analysisCount = 0;
  }
  FbFaceAnalysis& Record(int k) { return fb->analyses[k]; }
};

// A wide face box (400 x 300) with eyes 76 pixels apart, on a 640 x 480 image (the
// mask is 320 x 240, exactly half).
FbFace WideFace() { return MakeFace(1, {120, 100, 400, 300}, 282, 208, 358, 208, 36); }

TEST(FbAnalyzeFaceContour, OffsetsFollowTheSkinBetweenTheirLimits) {
  struct Case {
    const char* what;
    int skinX, skinW;  // image columns of the skin
    int32_t left, right;
  };
  // Mask eye distance 38: limits 1.5 d = 57 and 2.2 d = 83 mask pixels; offsets are
  // half-way between the clamped edge and 1.5 d, scaled by 2 to the image.
  const Case cases[] = {
      {"skin beyond 2.2 eye distances", 120, 400, -140, 140},  // ((17 + 43) / 2 - 100) * 2
      {"skin within 1.5 eye distances", 240, 160, -114, 114},  // 1.5 d, the inner limit
      // Skin edges 75 and 74 mask pixels from the midline: ((25 + 43) / 2 - 100) * 2
      // and ((174 + 157) / 2 - 100) * 2.
      {"skin between the limits", 170, 300, -132, 130},
  };
  for (const Case& c : cases) {
    SynthImage img(GT_FORMAT_YUV444_PLANAR, 640, 480);
    img.Paint(c.skinX, 100, c.skinW, 300, kSkin);
    ContourRig rig(&img.image, {1});
    const FbFace face = WideFace();
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1), SFB_OK) << c.what;
    const FbFaceContour& k = rig.Record(0).contour;
    EXPECT_EQ(k.leftOffset, c.left) << c.what;
    EXPECT_EQ(k.rightOffset, c.right) << c.what;
    EXPECT_EQ(k.valid, 1u);
    EXPECT_EQ(k.computed, 1u);
    EXPECT_EQ(rig.Record(0).effectMask, 1u << FB_EFFECT_FACE_SLIM) << c.what;
  }
}

TEST(FbAnalyzeFaceContour, RotatedWidenedBox) {
  SynthImage img(GT_FORMAT_YUV444_PLANAR, 640, 480);
  img.Paint(120, 100, 400, 300, kSkin);
  ContourRig rig(&img.image, {1});
  const FbFace face = WideFace();
  ASSERT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1), SFB_OK);
  const FbFaceContour& k = rig.Record(0).contour;
  EXPECT_EQ(k.refWidth, 400);
  EXPECT_EQ(k.refHeight, 300);
  EXPECT_EQ(k.centreX, 320);
  EXPECT_EQ(k.centreY, 250);
  // d = 76: A = (5 d - h) / 3 = 26 above and below, B = 4 d - w = -96 (the box
  // narrows by 48 on each side).
  const int32_t want[4][2] = {{168, 74}, {471, 74}, {471, 425}, {168, 425}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(k.corner[i][0], want[i][0]) << i;
    EXPECT_EQ(k.corner[i][1], want[i][1]) << i;
  }
  EXPECT_EQ(rig.Record(0).contour.valid, 1u);
  int32_t box[4];
  FbFaceContourBox(rig.fb, 0, 0, &face, box);
  EXPECT_EQ(box[0], 168);
  EXPECT_EQ(box[2], 471 - 168 + 1);

  // The same face turned by 30 degrees (second eye lower right): the box turns with
  // the eye line, so its top edge runs along the eyes.
  SynthImage tilted(GT_FORMAT_YUV444_PLANAR, 640, 480);
  tilted.Paint(100, 60, 440, 380, kSkin);
  ContourRig rig2(&tilted.image, {1});
  const double a = 30 * M_PI / 180;
  const int dx = (int)std::lround(38 * std::cos(a)), dy = (int)std::lround(38 * std::sin(a));
  const FbFace turned = MakeFace(1, {160, 100, 320, 300}, 320 - dx, 230 - dy, 320 + dx, 230 + dy, 36);
  ASSERT_EQ(FbAnalyzeFaceContour(rig2.fb, &tilted.image, &turned, 1), SFB_OK);
  const FbFaceContour& t = rig2.Record(0).contour;
  const double top = std::atan2(t.corner[1][1] - t.corner[0][1], t.corner[1][0] - t.corner[0][0]);
  EXPECT_NEAR(top * 180 / M_PI, 30, 3);
  const double side = std::atan2(t.corner[3][1] - t.corner[0][1], t.corner[3][0] - t.corner[0][0]);
  EXPECT_NEAR(side * 180 / M_PI, 120, 3);
}

TEST(FbAnalyzeFaceContour, OnlySkinUnderTheEyesCounts) {
  const FbFace face = WideFace();
  {
    // No skin at all: the column sums find no edge and the offsets take the outer
    // limit.
    SynthImage img(GT_FORMAT_YUV444_PLANAR, 640, 480);
    ContourRig rig(&img.image, {1});
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1), SFB_OK);
    EXPECT_EQ(rig.Record(0).contour.leftOffset, -140);
    EXPECT_EQ(rig.Record(0).contour.rightOffset, 140);
  }
  {
    // The face's narrow skin and, apart from it, a bar of skin further left that
    // does not reach the eyes: the bar is not the face's and does not widen it.
    SynthImage img(GT_FORMAT_YUV444_PLANAR, 640, 480);
    img.Paint(240, 100, 160, 300, kSkin);
    img.Paint(130, 100, 40, 300, kSkin);
    ContourRig rig(&img.image, {1});
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1), SFB_OK);
    EXPECT_EQ(rig.Record(0).contour.leftOffset, -114);
  }
  // A patch of skin at the eye midpoint alone: 24 x 24 image pixels (144 mask
  // pixels) is above the area threshold (75 for a 320 x 240 analysis size) and
  // stops the contour at the inner limit; 16 x 16 (64) is dropped.
  for (const auto& [side, want] : {std::pair{24, -114}, std::pair{16, -140}}) {
    SynthImage img(GT_FORMAT_YUV444_PLANAR, 640, 480);
    img.Paint(320 - side / 2, 208 - side / 2, side, side, kSkin);
    ContourRig rig(&img.image, {1});
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1), SFB_OK);
    EXPECT_EQ(rig.Record(0).contour.leftOffset, want) << side;
  }
}

TEST(FbAnalyzeFaceContour, RecordsAndStatus) {
  SynthImage img(GT_FORMAT_YUV444_PLANAR, 640, 480);
  img.Paint(120, 100, 400, 300, kSkin);
  const FbFace face = WideFace();
  {
    // A contour once valid is not measured again; 97 for the face then.
    ContourRig rig(&img.image, {1});
    rig.Record(0).contour.valid = 1;
    rig.Record(0).contour.refWidth = 10;
    rig.Record(0).contour.refHeight = 10;
    rig.Record(0).contour.corner[1][0] = 3;
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1), SFB_PARTIAL);
    EXPECT_EQ(rig.Record(0).contour.refWidth, 10);
    EXPECT_EQ(rig.Record(0).contour.valid, 1u);
  }
  {
    // No eye boxes: 97, nothing stored. A face outside the image: -4, which a later
    // face's success does not hide.
    ContourRig rig(&img.image, {1, 2});
    FbFace noEyes = face;
    noEyes.eye1 = noEyes.eye2 = FbBox{0, 0, 0, 0};
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &noEyes, 1), SFB_PARTIAL);
    EXPECT_EQ(rig.Record(0).contour.computed, 0u);
    FbFace pair[2] = {face, face};
    pair[0].box = {0, 0, 50, 50};  // its eyes lie outside its box
    pair[1].id = 2;
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, pair, 2), SFB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(rig.Record(0).contour.valid, 0u);
    EXPECT_EQ(rig.Record(1).contour.valid, 1u);
  }
  {
    // No faces: 97. A face without a record is left alone.
    ContourRig rig(&img.image, {7});
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, nullptr, 0), SFB_PARTIAL);
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1), SFB_PARTIAL);
    EXPECT_EQ(rig.Record(0).contour.computed, 0u);
  }
  {
    // A grey image has no chroma to find skin in.
    std::vector<uint8_t> grey(640 * 480, 100);
    GT_IMAGE g{};
    g.format = GT_FORMAT_GRAY8;
    g.width = 640;
    g.height = 480;
    g.plane[0] = {640, grey.data()};
    ContourRig rig(&img.image, {1});
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &g, &face, 1), SFB_ERR_UNSUPPORTED);
    EXPECT_EQ(rig.Record(0).contour.computed, 0u);
  }
}

TEST(FbAnalyzeFaceContour, CollisionsBetweenFaces) {
  SynthImage img(GT_FORMAT_YUV444_PLANAR, 640, 480);
  img.Paint(0, 0, 640, 480, kSkin);
  {
    // Two faces far apart keep their contours.
    ContourRig rig(&img.image, {1, 2});
    const FbFace faces[2] = {MakeFace(1, {20, 100, 200, 240}, 90, 180, 150, 180, 30),
                             MakeFace(2, {420, 100, 200, 240}, 490, 180, 550, 180, 30)};
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, faces, 2), SFB_OK);
    EXPECT_EQ(rig.Record(0).contour.valid, 1u);
    EXPECT_EQ(rig.Record(1).contour.valid, 1u);
    EXPECT_EQ(rig.Record(1).effectMask, 1u << FB_EFFECT_FACE_SLIM);
  }
  {
    // A small face beside a larger one whose contour box runs into the larger
    // face's: the small one loses its contour (and bit 6), the larger keeps its.
    ContourRig rig(&img.image, {1, 2});
    const FbFace faces[2] = {MakeFace(1, {60, 80, 300, 340}, 160, 200, 260, 200, 50),
                             MakeFace(2, {420, 200, 100, 120}, 450, 240, 490, 240, 20)};
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, faces, 2), SFB_OK);
    EXPECT_EQ(rig.Record(0).contour.valid, 1u);
    EXPECT_EQ(rig.Record(0).effectMask, 1u << FB_EFFECT_FACE_SLIM);
    EXPECT_EQ(rig.Record(1).contour.valid, 0u);
    EXPECT_EQ(rig.Record(1).contour.computed, 1u);
    EXPECT_EQ(rig.Record(1).effectMask & (1u << FB_EFFECT_FACE_SLIM), 0u);
  }
  {
    // A face box inside another face's widened box takes the contour from both:
    // the larger contour would cover the small face.
    ContourRig rig(&img.image, {1, 2});
    const FbFace faces[2] = {MakeFace(1, {60, 80, 300, 340}, 160, 200, 260, 200, 50),
                             MakeFace(2, {380, 200, 100, 120}, 410, 240, 450, 240, 20)};
    EXPECT_EQ(FbAnalyzeFaceContour(rig.fb, &img.image, faces, 2), SFB_OK);
    EXPECT_EQ(rig.Record(0).contour.valid, 0u);
    EXPECT_EQ(rig.Record(1).contour.valid, 0u);
  }
}

TEST(FbAnalyzeFaceContour, FacesAtEveryBorderStayInside) {
  // Faces touching each border and corner, upright and turned, in every layout the
  // contour reads and at odd sizes: nothing is read outside the planes (the
  // sanitizer build checks) and every face gets a status of its own.
  const uint32_t formats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR,
                              GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12};
  const int sizes[][2] = {{64, 64}, {641, 479}, {333, 500}};
  for (uint32_t format : formats)
    for (const auto& s : sizes) {
      const int W = s[0], H = s[1];
      SynthImage img(format, W, H, kSkin);
      const int fw = std::min(W, H) / 2;
      const int pos[][2] = {{0, 0}, {W - fw, 0}, {0, H - fw}, {W - fw, H - fw}, {(W - fw) / 2, 0}};
      for (const auto& p : pos)
        for (int tilt : {0, 1}) {
          const int e = fw / 4;
          const FbFace face = MakeFace(1, {p[0], p[1], fw, fw}, p[0] + fw / 2 - e,
                                       p[1] + fw / 3 - tilt * e / 2, p[0] + fw / 2 + e,
                                       p[1] + fw / 3 + tilt * e / 2, std::max(2, e));
          ContourRig rig(&img.image, {1});
          const int32_t rc = FbAnalyzeFaceContour(rig.fb, &img.image, &face, 1);
          EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << format << " " << W << " " << rc;
          if (rc == SFB_OK) {
            int32_t box[4];
            FbFaceContourBox(rig.fb, 0, 0, &face, box);
            EXPECT_GE(box[0], 0);
            EXPECT_LE(box[0] + box[2], W);
            EXPECT_LE(box[1] + box[3], H);
          }
        }
    }
}

}  // namespace
