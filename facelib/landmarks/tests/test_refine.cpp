// Landmark detector on the held-out labelled faces (never seen by the trainer):
// the trained rectangle classifiers pull points pushed off their labels back, the
// level fit runs them, and the whole fit started as the face engine starts it
// follows the contour of turned faces and keeps the shape of a lost small face.
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbGeometry.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"
#include "tools/testdata/TestData.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace td = orcada::testdata;

namespace {

using orcada::testsupport::CountingHeap;
using orcada::testsupport::GreyView;

struct HeldOutFace {
  cv::Mat grey;
  std::vector<FfdPoint> points;  // 62 labels, 1/1024 pixel
  td::Point pupils[2];
  double box[4];
};

std::vector<HeldOutFace> HeldOutFaces() {
  std::vector<HeldOutFace> out;
  for (const td::PhotoLabels& ph : td::loadLabels().photos) {
    if (ph.split != td::Split::HeldOut) continue;
    cv::Mat grey;
    cv::cvtColor(td::loadPhoto(ph.file), grey, cv::COLOR_BGR2GRAY);
    for (const td::FaceLabel& f : ph.faces) {
      HeldOutFace h{grey, {}, {f.pupils[0], f.pupils[1]}, {f.box[0], f.box[1], f.box[2], f.box[3]}};
      for (const td::Point& p : f.points)
        h.points.push_back({int32_t(std::lround(p.x * 1024)), int32_t(std::lround(p.y * 1024))});
      out.push_back(h);
    }
  }
  return out;
}

double Dist(const FfdPoint& a, const FfdPoint& b) {
  return std::hypot(double(a.x - b.x), double(a.y - b.y)) / 1024;
}

// A face record whose work state holds the labels.
struct LabelRecord {
  FfdFaceRecord rec{};
  FfdFitState fit{};
  LabelRecord(CountingHeap& heap, const HeldOutFace& h) {
    rec.fit = &fit;
    rec.heap = heap.heap();
    for (int i = 0; i < 62; ++i) fit.points[i] = h.points[i];
  }
};

// Level-2 frame of a face placed at its labels: frame pixels and aligned labels.
bool LabelFrame(CountingHeap& heap, const HeldOutFace& h, const FfdModelLevel& l,
                std::vector<uint8_t>* frame, FfdPoint* pts) {
  LabelRecord r(heap, h);
  GT_IMAGE img = GreyView(h.grey);
  frame->assign(size_t(l.frame) * l.frame, 0);
  FfdFrame f;
  FfdSimilarity s;
  return FfdMakeFrame(heap.heap(), &img, &r.rec, &l, frame->data(), pts, &f, &s) == 0;
}

}  // namespace

TEST(FfdRefine, LevelTwoClassifiersPullDisplacedKeyPointsBack) {
  const std::vector<HeldOutFace> faces = HeldOutFaces();
  ASSERT_FALSE(faces.empty());
  FfdModelLevel l;
  ASSERT_EQ(FfdFillLevel(2, &l), 0);
  CountingHeap heap;
  const int N = l.frame;
  std::vector<uint32_t> ii(size_t(N) * N);
  static const int kEyeKeys[16] = {12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16, 17, 19, 20, 22, 23};
  static const int kMouthKeys[12] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};
  struct KeySet {
    const char* name;
    const FfdKeyClassifier* keys;
    const int* points;
    int count;
  } sets[2] = {{"eyes", l.eyeKeys, kEyeKeys, 16}, {"mouth", l.mouthKeys, kMouthKeys, 12}};
  static const int kOff[4][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}};
  for (const KeySet& ks : sets) {
    SCOPED_TRACE(ks.name);
    ASSERT_NE(ks.keys, nullptr);
    double before = 0, after = 0;
    int n = 0, moved = 0;
    for (const HeldOutFace& h : faces) {
      std::vector<uint8_t> frame;
      FfdPoint pts[62];
      if (!LabelFrame(heap, h, l, &frame, pts)) continue;
      FfdIntegralImage(frame.data(), N, ii.data());
      for (int k = 0; k < ks.count; ++k) {
        const FfdKeyClassifier* c = &ks.keys[k];
        const FfdPoint truth = pts[ks.points[k]];
        for (const auto& o : kOff) {
          FfdPoint p{truth.x + o[0] * 1024, truth.y + o[1] * 1024};
          const FfdPoint start = p;
          FfdRefinePoint(ii.data(), &p, FfdRound(p.x, 10) - 4 - c->window[0],
                         FfdRound(p.y, 10) - 4 - c->window[1], c, N);
          before += Dist(start, truth);
          after += Dist(p, truth);
          moved += p.x != start.x || p.y != start.y;
          ++n;
        }
      }
    }
    ASSERT_GT(n, 0);
    EXPECT_GT(moved, n / 2);
    // on average the points end nearer their labels
    EXPECT_LT(after / n, 0.85 * before / n) << "before " << before / n << " after " << after / n;
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FfdRefine, LevelFitRunsTheRefinement) {
  const std::vector<HeldOutFace> faces = HeldOutFaces();
  ASSERT_FALSE(faces.empty());
  FfdModelLevel lv[4];
  FfdModelLevel* levels[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(FfdFillLevel(i + 1, &lv[i]), 0);
    levels[i] = &lv[i];
  }
  CountingHeap heap;
  int differ = 0, fitted = 0;
  for (const HeldOutFace& h : faces) {
    FfdPoint out[2][62];
    bool ok = true;
    for (int run = 0; run < 2; ++run) {
      FfdModelLevel l2 = lv[1];
      if (run == 1) l2.mouthKeys = l2.eyeKeys = nullptr;
      FfdModelLevel* use[4] = {levels[0], &l2, levels[2], levels[3]};
      LabelRecord r(heap, h);
      GT_IMAGE img = GreyView(h.grey);
      ok = ok && FfdFitLevel(&img, &r.rec, use, 2, 0, 0) == 0;
      for (int i = 0; i < 62; ++i) out[run][i] = r.fit.points[i];
    }
    if (!ok) continue;
    ++fitted;
    bool d = false;
    for (int i = 0; i < 62; ++i) d = d || out[0][i].x != out[1][i].x || out[0][i].y != out[1][i].y;
    differ += d;
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
  ASSERT_GT(fitted, 0);
  EXPECT_EQ(differ, fitted);
}

namespace {

// Mean distance of the points first..last to their labels, in pixels.
double GroupError(const int32_t* pts, const HeldOutFace& h, int first, int last) {
  double sum = 0;
  for (int i = first; i <= last; ++i)
    sum += std::hypot(pts[2 * i] - h.points[size_t(i)].x / 1024.0,
                      pts[2 * i + 1] - h.points[size_t(i)].y / 1024.0);
  return sum / (last - first + 1);
}

cv::Point2d LabelCentroid(const HeldOutFace& h, int first) {
  cv::Point2d c(0, 0);
  for (int i = first; i < first + 6; ++i)
    c += cv::Point2d(h.points[size_t(i)].x, h.points[size_t(i)].y) / (6 * 1024.0);
  return c;
}

}  // namespace

TEST(FfdRunOnPhotos, TurnedFacesKeepTheirContour) {
  // The engine's start: box, the two eye centres (here the labelled pupils) and
  // the mouth it estimates from the eyes. The contour of faces turned by 0.15 eye
  // distances or more (nose tip against the eye midpoint) is measured apart: a
  // contour that kept the frontal mean's place lies in the background on one side
  // and inside the cheek on the other.
  const std::vector<HeldOutFace> faces = HeldOutFaces();
  ASSERT_GE(faces.size(), 10u);
  CountingHeap heap;
  double all = 0, contour = 0, turnedContour = 0;
  int turned = 0;
  for (const HeldOutFace& h : faces) {
    FfdConfig c{12, 0, 0};
    FfdDetector* d = nullptr;
    ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
    FfdFaceInput in{};
    in.size = 60;
    in.id = 1;
    in.x = int32_t(h.box[0]);
    in.y = int32_t(h.box[1]);
    in.w = int32_t(h.box[2]);
    in.h = int32_t(h.box[3]);
    in.eye1X = int32_t(std::lround(h.pupils[0].x));
    in.eye1Y = int32_t(std::lround(h.pupils[0].y));
    in.eye2X = int32_t(std::lround(h.pupils[1].x));
    in.eye2Y = int32_t(std::lround(h.pupils[1].y));
    const FbBox face{in.x, in.y, in.w, in.h};
    const FbBox e1{in.eye1X - 5, in.eye1Y - 5, 11, 11}, e2{in.eye2X - 5, in.eye2Y - 5, 11, 11};
    FbPoint mouth{0, 0};
    FbSize size{0, 0};
    FbEstimateMouth(&face, &e1, &e2, 0, &mouth, &size);
    in.mouthX = mouth.x;
    in.mouthY = mouth.y;
    ASSERT_EQ(FfdAddFace(d, &in), 0);
    GT_IMAGE img = GreyView(h.grey);
    ASSERT_EQ(FfdRun(d, &img), 0);
    int32_t* pts = nullptr;
    ASSERT_GE(FfdGetPoints(d, 0, &pts, nullptr), 0);
    const cv::Point2d l1 = LabelCentroid(h, 12), l2 = LabelCentroid(h, 18);
    const double ed = cv::norm(l2 - l1);
    const cv::Point2d tip(h.points[26].x / 1024.0, h.points[26].y / 1024.0);
    const double turn = (tip - (l1 + l2) / 2).dot((l2 - l1) / ed) / ed;
    const double ce = GroupError(pts, h, 47, 61) / ed;
    all += GroupError(pts, h, 0, 61) / ed;
    contour += ce;
    if (std::abs(turn) >= 0.15) {
      turnedContour += ce;
      turned++;
    }
    FfdDestroy(d);
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
  const double n = double(faces.size());
  ASSERT_GE(turned, 4);
  // measured 0.069, 0.096 and 0.095 eye distances (0.088, 0.167 and 0.346 with the
  // tables trained from starts around the labels only)
  EXPECT_LT(all / n, 0.08);
  EXPECT_LT(contour / n, 0.12);
  EXPECT_LT(turnedContour / turned, 0.14) << turned << " turned faces";
}

TEST(FfdRunOnPhotos, SmallFaceFromTheBoxKeepsItsShape) {
  // Given only a box, the fit derives the eyes and places the shape again from
  // them; eyes under 22 pixels apart lose the face (102), which still comes back
  // with the shape of its last pass around the box, never with zero points. The
  // held-out faces scaled to 16, 18 and 20 pixels between the eyes, each given a box a
  // third wider than its labels' (placed from it, the shape expects wider eyes).
  const std::vector<HeldOutFace> faces = HeldOutFaces();
  ASSERT_FALSE(faces.empty());
  CountingHeap heap;
  int lostAfterSecondPlacement = 0;
  for (const HeldOutFace& h : faces)
    for (const double eyes : {16.0, 18.0, 20.0}) {
      const cv::Point2d l1 = LabelCentroid(h, 12), l2 = LabelCentroid(h, 18);
      const double s = eyes / cv::norm(l2 - l1);
      cv::Mat small;
      cv::resize(h.grey, small, cv::Size(), s, s, cv::INTER_AREA);
      FfdConfig c{12, 0, 0};
      FfdDetector* d = nullptr;
      ASSERT_EQ(FfdCreate(heap.heap(), &c, &d), 0);
      FfdFaceInput in{};
      in.size = 60;
      in.id = 1;
      const double side = std::max(h.box[2], h.box[3]) * s * 4 / 3;
      in.x = int32_t((h.box[0] + h.box[2] / 2) * s - side / 2);
      in.y = int32_t((h.box[1] + h.box[3] / 2) * s - side / 2);
      in.w = in.h = int32_t(side);
      ASSERT_EQ(FfdAddFace(d, &in), 0);
      GT_IMAGE img = GreyView(small);
      ASSERT_EQ(FfdRun(d, &img), 0);
      int32_t* pts = nullptr;
      uint32_t n = 0;
      const int32_t rc = FfdGetPoints(d, 0, &pts, &n);
      ASSERT_TRUE(rc == 0 || rc == 102) << rc;
      ASSERT_EQ(n, 62u);
      if (rc == 102 && d->queued->first->input.eye1X != 0) lostAfterSecondPlacement++;
      SCOPED_TRACE(eyes);
      // the points lie around the box (at most half a side outside it) and span half of it
      const int32_t x0 = in.x, y0 = in.y, w = in.w;
      int32_t minX = pts[0], maxX = pts[0], minY = pts[1], maxY = pts[1];
      for (int k = 0; k < 62; ++k) {
        EXPECT_GE(pts[2 * k], x0 - w / 2) << "point " << k;
        EXPECT_LE(pts[2 * k], x0 + w + w / 2) << "point " << k;
        EXPECT_GE(pts[2 * k + 1], y0 - w / 2) << "point " << k;
        EXPECT_LE(pts[2 * k + 1], y0 + w + w / 2) << "point " << k;
        minX = std::min(minX, pts[2 * k]);
        maxX = std::max(maxX, pts[2 * k]);
        minY = std::min(minY, pts[2 * k + 1]);
        maxY = std::max(maxY, pts[2 * k + 1]);
      }
      EXPECT_GT(maxX - minX, w / 2);
      EXPECT_GT(maxY - minY, w / 2);
      EXPECT_LT(pts[2 * 15], pts[2 * 21]);  // eye 1 on the image left
      FfdDestroy(d);
    }
  EXPECT_EQ(heap.liveBlocks(), 0u);
  // the scales reaches the loss after the second placement on some faces
  EXPECT_GT(lostAfterSecondPlacement, 0);
}
