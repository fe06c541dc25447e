// Landmark fitting time per face: detector creation, one face added with its box
// and eye centres (from the labels, each photograph's first face), the fitting
// run on a grey copy of at most 1280 pixels, the points read, the detector
// destroyed. One core.
#include "facelib/landmarks/FfdDetector.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <memory>
#include <string>

namespace td = orcada::testdata;

namespace {

// Prepares one grey, shrunken face case per held-out photograph that has labelled faces, then
// times the fitter on it. main does the loading and scaling before any benchmark runs, so none of
// that is measured. The registered benchmark shares ownership of its Case, which keeps the pixels
// alive after the loop in main has moved on.
struct Case {
  cv::Mat grey;
  FfdFaceInput face{};
};

void Fit(benchmark::State& state, std::shared_ptr<Case> c) {
  orcada::testsupport::MallocHeap heap;
  GT_IMAGE img = orcada::testsupport::GreyView(c->grey);
  uint32_t fitted = 0;
  for (auto _ : state) {
    FfdConfig cfg{12, 0, 0};
    FfdDetector* d = nullptr;
    FfdLibGet()->Create(heap.heap(), &cfg, &d);
    d->ops->AddFace(d, &c->face);
    d->ops->Run(d, &img);
    int32_t* pts = nullptr;
    benchmark::DoNotOptimize(d->ops->GetPoints(d, 0, &pts, nullptr));
    // The state lives in the detector, so it is read before Destroy; the counter shows the last
    // iteration's value.
    fitted = d->queued->first->state;
    d->ops->Destroy(d);
  }
  state.counters["state"] = fitted;
  // Only the horizontal distance between the eyes, in pixels of the shrunken copy.
  state.counters["eyeDistance"] = c->face.eye2X - c->face.eye1X;
}
}  // namespace

int main(int argc, char** argv) {
  const td::LabelSet set = td::loadLabels();
  for (const td::PhotoLabels& ph : set.photos) {
    if (ph.split != td::Split::HeldOut || ph.faces.empty()) continue;
    auto c = std::make_shared<Case>();
    cv::Mat bgr = td::loadPhoto(ph.file), grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // Never enlarges: a longer side of 4000 gives 0.32, while one of 640 would give 2 and is held
    // at 1.
    const double f = std::min(1.0, 1280.0 / std::max(grey.cols, grey.rows));
    cv::resize(grey, c->grey, cv::Size(), f, f, cv::INTER_AREA);
    const td::FaceLabel& l = ph.faces[0];
    // Labels are in pixels of the full photograph, so they take the same factor as the image, with
    // fractions cut off.
    c->face.size = 60;
    c->face.x = int(l.box[0] * f);
    c->face.y = int(l.box[1] * f);
    c->face.w = int(l.box[2] * f);
    c->face.h = int(l.box[3] * f);
    c->face.eye1X = int(l.pupils[0].x * f);
    c->face.eye1Y = int(l.pupils[0].y * f);
    c->face.eye2X = int(l.pupils[1].x * f);
    c->face.eye2Y = int(l.pupils[1].y * f);
    c->face.id = 1;
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    std::string name = ph.file.substr(ph.file.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(("Fit/" + name).c_str(), Fit, c)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
