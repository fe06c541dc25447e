// Landmark fitting against dlib's 68-point shape predictor, on the same faces in
// the same run: every labelled face of the test photographs, each photograph as a
// grey copy of at most 1280 pixels. Ours: a detector created, the face added with
// its box and eye centres (from the labels), the fitting run, the points read, the
// detector destroyed. dlib: the predictor (its model read once, before timing) on
// the face's box. One core. The counter s_per_face is the time per face.
//
// All/*: the 58 faces. Scale/*: the held-out faces in copies of the grey image
// scaled 0.5, 1, 2 and 4 times (faces from about 10 to 800 pixels between the
// eyes), for how each fitter's time grows with the face's size.
//
// bench_landmarks_vs_dlib [MODEL] [benchmark flags]; MODEL defaults to the
// predictor Debian's libdlib-data installs.
#include "facelib/landmarks/FfdDetector.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"
#include "tools/testdata/TestData.h"

#include <benchmark/benchmark.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace td = orcada::testdata;

namespace {

struct Face {
  FfdFaceInput input{};
  dlib::rectangle box;
};

struct Photo {
  cv::Mat grey;
  dlib::array2d<unsigned char> pixels;  // the same grey copy for dlib
  std::vector<Face> faces;
};

struct Photos {
  std::vector<Photo> photos;
  size_t faces = 0;
};

void CopyForDlib(const cv::Mat& grey, dlib::array2d<unsigned char>* out) {
  out->set_size(grey.rows, grey.cols);
  for (int r = 0; r < grey.rows; ++r) std::memcpy(&(*out)[r][0], grey.ptr(r), size_t(grey.cols));
}

// The photographs (held-out only when asked) as grey copies of at most 1280
// pixels, scaled by `scale` after that, with their labelled faces.
std::shared_ptr<Photos> LoadPhotos(bool heldOutOnly, double scale) {
  auto out = std::make_shared<Photos>();
  for (const td::PhotoLabels& ph : td::loadLabels().photos) {
    if (ph.faces.empty() || (heldOutOnly && ph.split != td::Split::HeldOut)) continue;
    cv::Mat bgr = td::loadPhoto(ph.file), grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const double f = std::min(1.0, 1280.0 / std::max(grey.cols, grey.rows)) * scale;
    Photo p;
    cv::resize(grey, p.grey, cv::Size(), f, f, f < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    CopyForDlib(p.grey, &p.pixels);
    for (const td::FaceLabel& l : ph.faces) {
      Face face;
      FfdFaceInput& in = face.input;
      in.size = 60;
      in.x = int(l.box[0] * f);
      in.y = int(l.box[1] * f);
      in.w = int(l.box[2] * f);
      in.h = int(l.box[3] * f);
      in.eye1X = int(l.pupils[0].x * f);
      in.eye1Y = int(l.pupils[0].y * f);
      in.eye2X = int(l.pupils[1].x * f);
      in.eye2Y = int(l.pupils[1].y * f);
      in.id = 1;
      face.box = dlib::rectangle(in.x, in.y, in.x + in.w - 1, in.y + in.h - 1);
      p.faces.push_back(face);
      ++out->faces;
    }
    out->photos.push_back(std::move(p));
  }
  return out;
}

std::string gModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
std::unique_ptr<dlib::shape_predictor> gPredictor;

void Report(benchmark::State& state, const Photos& ph, double eyes) {
  state.counters["faces"] = double(ph.faces);
  state.counters["s_per_face"] = benchmark::Counter(
      double(ph.faces), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["eyeDistance"] = eyes;
}

double MeanEyeDistance(const Photos& ph) {
  double s = 0;
  for (const Photo& p : ph.photos)
    for (const Face& f : p.faces) s += std::hypot(f.input.eye2X - f.input.eye1X, f.input.eye2Y - f.input.eye1Y);
  return ph.faces ? s / double(ph.faces) : 0;
}

void Ours(benchmark::State& state, const Photos& ph) {
  orcada::testsupport::MallocHeap heap;
  std::vector<GT_IMAGE> images;
  for (const Photo& p : ph.photos) images.push_back(orcada::testsupport::GreyView(p.grey));
  uint32_t fitted = 0;
  for (auto _ : state) {
    fitted = 0;
    for (size_t i = 0; i < ph.photos.size(); ++i) {
      for (const Face& f : ph.photos[i].faces) {
        FfdConfig cfg{12, 0, 0};
        FfdDetector* d = nullptr;
        FfdLibGet()->Create(heap.heap(), &cfg, &d);
        d->ops->AddFace(d, &f.input);
        d->ops->Run(d, &images[i]);
        int32_t* pts = nullptr;
        benchmark::DoNotOptimize(d->ops->GetPoints(d, 0, &pts, nullptr));
        benchmark::DoNotOptimize(pts);
        fitted += d->queued->first->state == 1;
        d->ops->Destroy(d);
      }
    }
  }
  Report(state, ph, MeanEyeDistance(ph));
  state.counters["allLevels"] = fitted;  // faces fitted through level 4
}

void Dlib(benchmark::State& state, const Photos& ph) {
  for (auto _ : state) {
    for (const Photo& p : ph.photos) {
      for (const Face& f : p.faces) {
        dlib::full_object_detection shape = (*gPredictor)(p.pixels, f.box);
        benchmark::DoNotOptimize(shape.part(0));
      }
    }
  }
  Report(state, ph, MeanEyeDistance(ph));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    gModel = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  gPredictor = std::make_unique<dlib::shape_predictor>();
  try {
    dlib::deserialize(gModel) >> *gPredictor;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot read the shape predictor %s: %s\n", gModel.c_str(), e.what());
    return 1;
  }
  if (gPredictor->num_parts() != 68) {
    std::fprintf(stderr, "%s is not a 68-point predictor\n", gModel.c_str());
    return 1;
  }
  const std::shared_ptr<Photos> all = LoadPhotos(false, 1.0);
  benchmark::RegisterBenchmark("All/ours", [all](benchmark::State& s) { Ours(s, *all); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("All/dlib", [all](benchmark::State& s) { Dlib(s, *all); })
      ->Unit(benchmark::kMillisecond);
  for (const double scale : {0.5, 1.0, 2.0, 4.0}) {
    char name[32];
    // the scaled copies are made by the first benchmark of a scale and dropped
    // by the next scale's
    for (const bool ours : {true, false}) {
      std::snprintf(name, sizeof name, "Scale/%g/%s", scale, ours ? "ours" : "dlib");
      benchmark::RegisterBenchmark(name, [scale, ours](benchmark::State& s) {
        static std::shared_ptr<Photos> held;
        static double heldScale = 0;
        if (heldScale != scale) {
          held.reset();
          held = LoadPhotos(true, scale);
          heldScale = scale;
        }
        if (ours) Ours(s, *held);
        else Dlib(s, *held);
      })->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
