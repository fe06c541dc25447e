// Landmark detector: the trained rectangle classifiers on the held-out labelled
// faces (never seen by the trainer). Points pushed off their labels are pulled
// back by the refinement, and the level fit runs it.
#include "facelib/landmarks/FfdDetector.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"
#include "tools/testdata/TestData.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace td = orcada::testdata;

namespace {

using orcada::testsupport::CountingHeap;
using orcada::testsupport::GreyView;

struct HeldOutFace {
  cv::Mat grey;
  std::vector<FfdPoint> points;  // 62 labels, 1/1024 pixel
};

std::vector<HeldOutFace> HeldOutFaces() {
  std::vector<HeldOutFace> out;
  for (const td::PhotoLabels& ph : td::loadLabels().photos) {
    if (ph.split != td::Split::HeldOut) continue;
    cv::Mat grey;
    cv::cvtColor(td::loadPhoto(ph.file), grey, cv::COLOR_BGR2GRAY);
    for (const td::FaceLabel& f : ph.faces) {
      HeldOutFace h{grey, {}};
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
