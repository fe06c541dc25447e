// Age and gender classification time per face: synthetic faces at three eye
// distances, and the labelled faces of a few photographs on the grey copy of at
// most 640 pixels that the face engine classifies.
#include "facelib/landmarks/FcClassifier.h"
#include "facelib/landmarks/tests/FcTestImages.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

orcada::testsupport::MallocHeap gHeap;

// One classifier is created and configured before the loop and destroyed after it, so the measured
// time holds just the face-list copy and the Classify call.
void Classify(benchmark::State& state, const GT_IMAGE& image, const std::vector<FcFaceInput>& faces) {
  const FcLibrary* lib = FcLibGet();
  FcClassifier* c = nullptr;
  if (lib->ops->Create(lib, gHeap.heap(), &c) != 0) {
    state.SkipWithError("no classifier");
    return;
  }
  const FcConfig cfg = {12, 100, 1};
  c->ops->Configure(c, &cfg);
  for (auto _ : state) {
    // Without a fresh copy, every iteration would start from the eyes the one before had already
    // moved.
    std::vector<FcFaceInput> f = faces;  // the eyes are refined in place
    benchmark::DoNotOptimize(c->ops->Classify(c, 3, f.data(), (uint32_t)f.size(), &image));
  }
  state.counters["faces"] = (double)faces.size();
  // The rate multiplies the faces by the iterations and divides by the time, and the inversion
  // turns that into seconds per face: 4 faces over 100 iterations in 2 s give 200 faces per
  // second, shown as 0.005 s.
  state.counters["per_face"] = benchmark::Counter(
      (double)faces.size(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  c->ops->Destroy(c);
}

void BM_SyntheticFace(benchmark::State& state) {
  const int d = (int)state.range(0);
  const int side = 6 * d;
  GreyImage g(side, side);
  // The eyes lie symmetrically about the vertical centre line. For d = 20 the image is 120 pixels
  // square, the eyes are at (50, 40) and (70, 40), and the face box is 40, 30, 40, 50.
  const int ex = side / 2 - d / 2, ey = side / 3;
  DrawFace(g, ex, ey, ex + d);
  std::vector<FcFaceInput> f = {FaceAt(ex - d / 2, ey - d / 2, 2 * d, 2 * d + d / 2, ex, ey, ex + d, ey, 1)};
  Classify(state, g.image, f);
}
BENCHMARK(BM_SyntheticFace)->Arg(20)->Arg(60)->Arg(150);

void BM_Photo(benchmark::State& state, std::string file) {
  namespace td = orcada::testdata;
  const td::LabelSet set = td::loadLabels();
  for (const td::PhotoLabels& p : set.photos) {
    if (p.file != file) continue;
    cv::Mat bgr = td::loadPhoto(p.file), grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // A 4000 x 3000 photograph gets s = 0.16 and becomes 640 x 480; the cap at 1 leaves smaller
    // ones at their own size. The labels below must use the same factor.
    const double s = std::min(1.0, 640.0 / std::max(grey.cols, grey.rows));
    if (s < 1) cv::resize(grey, grey, cv::Size(), s, s, cv::INTER_AREA);
    const GT_IMAGE g = orcada::testsupport::GreyView(grey);
    std::vector<FcFaceInput> faces;
    for (const td::FaceLabel& f : p.faces) {
      // Adding a half before the truncating cast rounds coordinates of zero or more to the nearest
      // pixel: 104 at s = 0.16 is 16.64 and becomes 17.
      auto r = [&](double v) { return (int32_t)(v * s + 0.5); };
      faces.push_back(FaceAt(r(f.box[0]), r(f.box[1]), r(f.box[2]), r(f.box[3]), r(f.pupils[0].x),
                             r(f.pupils[0].y), r(f.pupils[1].x), r(f.pupils[1].y),
                             (uint32_t)faces.size() + 1));
    }
    Classify(state, g, faces);
    return;
  }
  // Reached only when no label entry carries the file name, since a match returns above.
  state.SkipWithError("photograph not labelled");
}
BENCHMARK_CAPTURE(BM_Photo, sample1, std::string("original/face-api/sample1.jpg"));
BENCHMARK_CAPTURE(BM_Photo, bar55, std::string("original/kphotoalbum/bar55.jpg"));
BENCHMARK_CAPTURE(BM_Photo, grace_hopper, std::string("original/matplotlib/grace_hopper.jpg"));

}  // namespace

BENCHMARK_MAIN();
