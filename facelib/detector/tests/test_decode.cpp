// Decoding of the network's outputs and the merging of faces, on synthetic tensors.
#include "facelib/detector/FdBlazeFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using fd::KeyFace;

// Output tensors with every anchor silent, and a way to make one of them report.
struct Tensors {
  std::vector<float> scoresFine = std::vector<float>(fd::kAnchorsFine, -12.0f);
  std::vector<float> scoresCoarse = std::vector<float>(fd::kAnchorsCoarse, -12.0f);
  std::vector<float> boxesFine = std::vector<float>(fd::kAnchorsFine * fd::kRegressors, 0.0f);
  std::vector<float> boxesCoarse = std::vector<float>(fd::kAnchorsCoarse * fd::kRegressors, 0.0f);
  void Set(bool fine, int anchor, float logit, const float r[16]) {
    (fine ? scoresFine : scoresCoarse)[anchor] = logit;
    std::copy(r, r + 16, (fine ? boxesFine : boxesCoarse).begin() + anchor * fd::kRegressors);
  }
  fd::AnchorOutputs Outputs() const {
    return {scoresFine.data(), boxesFine.data(), scoresCoarse.data(), boxesCoarse.data()};
  }
};

// Box centre offset (3, -2), 40 x 40, eyes 10 left and right of the centre and 8
// up, nose at the centre, mouth 10 below, ears 18 to the sides.
const float kUpright[16] = {3, -2, 40, 40, -7, -10, 13, -10, 3, -2, 3, 8, -15, -4, 21, -4};

TEST(FdDecode, BoxAndKeyPointsFromTheAnchorGrids) {
  Tensors t;
  // Fine grid (256 input: cells of 16): anchor 2 x (5 x 16 + 7) + 1 sits at (120, 88).
  t.Set(true, 2 * (5 * 16 + 7) + 1, 3.0f, kUpright);
  // Coarse grid (cells of 32): anchor 6 x (3 x 8 + 2) + 4 sits at (80, 112).
  t.Set(false, 6 * (3 * 8 + 2) + 4, 0.0f, kUpright);
  // Below the threshold: not reported.
  t.Set(true, 0, -1.0f, kUpright);
  const std::vector<KeyFace> faces = fd::DecodeAnchors(t.Outputs(), 256, 0.5f);
  ASSERT_EQ(faces.size(), 2u);
  const KeyFace& a = faces[0];
  EXPECT_NEAR(a.score, 1 / (1 + std::exp(-3.0)), 1e-5);
  EXPECT_FLOAT_EQ(a.centre.x, 123);
  EXPECT_FLOAT_EQ(a.centre.y, 86);
  EXPECT_FLOAT_EQ(a.side, 40);
  EXPECT_FLOAT_EQ(a.pt[fd::kEye1].x, 113);
  EXPECT_FLOAT_EQ(a.pt[fd::kEye1].y, 78);
  EXPECT_FLOAT_EQ(a.pt[fd::kEye2].x, 133);
  EXPECT_FLOAT_EQ(a.pt[fd::kMouth].y, 96);
  EXPECT_FLOAT_EQ(a.pt[fd::kEar2].x, 141);
  const KeyFace& b = faces[1];
  EXPECT_FLOAT_EQ(b.score, 0.5f);
  EXPECT_FLOAT_EQ(b.centre.x, 83);
  EXPECT_FLOAT_EQ(b.centre.y, 110);
  // The front model's 128 input halves the cells.
  const std::vector<KeyFace> small = fd::DecodeAnchors(t.Outputs(), 128, 0.5f);
  ASSERT_EQ(small.size(), 2u);
  EXPECT_FLOAT_EQ(small[0].centre.x, 60 + 3);
  EXPECT_FLOAT_EQ(small[1].centre.y, 56 - 2);
  // Missing tensors report nothing rather than reading past them.
  fd::AnchorOutputs none{};
  EXPECT_TRUE(fd::DecodeAnchors(none, 256, 0.5f).empty());
}

// A face found upright in a copy turned counter-clockwise by `angle` lies in the
// image turned clockwise by it: the map back gives its roll and keeps the first
// eye the image-left eye of the upright face.
TEST(FdDecode, RollAndEyeOrderAtEachQuarterTurn) {
  Tensors t;
  t.Set(true, 2 * (8 * 16 + 8), 4.0f, kUpright);
  const KeyFace up = fd::DecodeAnchors(t.Outputs(), 256, 0.5f).at(0);
  const struct { int angle; int eye1Side; } cases[] = {{0, 0}, {90, 1}, {-90, 2}, {180, 3}, {30, 0}};
  for (const auto& c : cases) {
    const double r = c.angle * CV_PI / 180, cs = std::cos(r), sn = std::sin(r);
    // Back map of a search at angle: clockwise on screen about (128, 128).
    const cv::Matx23d back(cs, -sn, 128 - cs * 128 + sn * 128, sn, cs, 128 - sn * 128 - cs * 128);
    const KeyFace f = fd::MapFace(up, back);
    EXPECT_EQ(fd::RollOf(f), c.angle) << c.angle;
    EXPECT_NEAR(f.side, 40, 1e-3);
    const cv::Point2f e1 = f.pt[fd::kEye1], e2 = f.pt[fd::kEye2];
    switch (c.eye1Side) {
      case 0: EXPECT_LT(e1.x, e2.x) << c.angle; break;  // upright: left of the other
      case 1: EXPECT_LT(e1.y, e2.y); break;             // turned clockwise: above
      case 2: EXPECT_GT(e1.y, e2.y); break;             // counter-clockwise: below
      case 3: EXPECT_GT(e1.x, e2.x); break;             // upside down: right
    }
    // The mouth stays below the eyes in the face's own frame.
    const cv::Point2f down(-(float)std::sin(r), (float)std::cos(r));
    EXPECT_GT((f.pt[fd::kMouth] - (e1 + e2) * 0.5f).dot(down), 0) << c.angle;
  }
}

KeyFace Face(float x, float y, float side, float score, float roll = 0) {
  KeyFace f;
  f.score = score;
  f.centre = {x, y};
  f.side = side;
  const float c = std::cos(roll * (float)CV_PI / 180), s = std::sin(roll * (float)CV_PI / 180);
  const float off[6][2] = {{-0.25f, -0.2f}, {0.25f, -0.2f}, {0, 0}, {0, 0.25f}, {-0.45f, -0.1f},
                           {0.45f, -0.1f}};
  for (int k = 0; k < 6; ++k) {
    const float u = off[k][0] * side, v = off[k][1] * side;
    f.pt[k] = {x + c * u - s * v, y + s * u + c * v};
  }
  return f;
}

TEST(FdMerge, DuplicatesAcrossAnglesBecomeOneWeightedFace) {
  std::vector<KeyFace> all = {Face(100, 100, 40, 0.6f), Face(200, 50, 30, 0.7f),
                              Face(104, 102, 44, 0.9f, 20), Face(98, 100, 40, 0.55f, 180)};
  all[0].angle = 0;
  all[2].angle = 30;
  all[3].angle = 180;
  const std::vector<KeyFace> m = fd::MergeFaces(all, 0.3f);
  ASSERT_EQ(m.size(), 2u);
  // Strongest first; the group keeps the strongest's score and search angle.
  EXPECT_FLOAT_EQ(m[0].score, 0.9f);
  EXPECT_EQ(m[0].angle, 30);
  const float w = 0.6f + 0.9f + 0.55f;
  EXPECT_NEAR(m[0].centre.x, (0.6f * 100 + 0.9f * 104 + 0.55f * 98) / w, 1e-3);
  EXPECT_NEAR(m[0].side, (0.6f * 40 + 0.9f * 44 + 0.55f * 40) / w, 1e-3);
  // The upside-down duplicate names its eyes the other way round: it joins the
  // box but not the key points.
  const float wp = 0.6f + 0.9f;
  EXPECT_NEAR(m[0].pt[fd::kEye1].x, (0.6f * all[0].pt[0].x + 0.9f * all[2].pt[0].x) / wp, 1e-3);
  EXPECT_LT(m[0].pt[fd::kEye1].x, m[0].pt[fd::kEye2].x);
  EXPECT_FLOAT_EQ(m[1].centre.x, 200);
  // A box inside another for most of its area is the same face, even when the
  // union is much larger (a loose box from a turned copy).
  EXPECT_EQ(fd::MergeFaces({Face(100, 100, 24, 0.9f), Face(101, 104, 44, 0.7f)}, 0.3f).size(), 1u);
  // Boxes that only touch stay apart.
  EXPECT_EQ(fd::MergeFaces({Face(0, 0, 10, 0.9f), Face(10, 0, 10, 0.8f)}, 0.3f).size(), 2u);
  EXPECT_TRUE(fd::MergeFaces({}, 0.3f).empty());
}

TEST(FdKeyPoints, ProfileFlagAndDegenerateFaces) {
  KeyFace f = Face(100, 100, 40, 0.9f);
  float nose = 1;
  EXPECT_EQ(fd::ProfileOf(f, &nose), 0);
  EXPECT_NEAR(nose, 0, 1e-4);
  f.pt[fd::kNose] = f.pt[fd::kEye1] - cv::Point2f(6, 0);  // past the image-left eye
  EXPECT_EQ(fd::ProfileOf(f, &nose), 90);
  EXPECT_LT(nose, -0.5f);
  f.pt[fd::kNose] = f.pt[fd::kEye2] + cv::Point2f(6, 0);
  EXPECT_EQ(fd::ProfileOf(f), -90);
  // The same turned upside down keeps its sign: the offset runs along the eye line.
  KeyFace g = Face(100, 100, 40, 0.9f, 180);
  g.pt[fd::kNose] = g.pt[fd::kEye1] + (g.pt[fd::kEye1] - g.pt[fd::kEye2]) * 0.2f;
  EXPECT_EQ(fd::ProfileOf(g), 90);

  EXPECT_FALSE(fd::Degenerate(Face(100, 100, 40, 0.9f)));
  EXPECT_TRUE(fd::Degenerate(Face(100, 100, 0.5f, 0.9f)));
  KeyFace same = Face(100, 100, 40, 0.9f);
  same.pt[fd::kEye2] = same.pt[fd::kEye1] + cv::Point2f(0.5f, 0);
  EXPECT_TRUE(fd::Degenerate(same));
  KeyFace nan = Face(100, 100, 40, 0.9f);
  nan.pt[fd::kMouth].x = std::nanf("");
  EXPECT_TRUE(fd::Degenerate(nan));
}

}  // namespace
