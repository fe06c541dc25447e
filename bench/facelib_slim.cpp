// Face slimming of a 12-megapixel photograph (the four-face test photograph upscaled to
// 4000 pixels wide, its labelled faces scaled with it): one FbApply with face slimming
// at strength 255 per face, as the engine's Process calls it (binding, the region
// analysis of the contour, the grid and the banded warp), beside a copy of the same
// YUV 4:2:0 buffer as the reference.
#include "bench/FourFaceScene.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

using namespace smoothphotos;

using fourfaces::Scene;
using fourfaces::TheScene;

// One apply with face slimming on face i; its status.
int32_t SlimFace(Yuv420Photo* p, const td::FaceLabel& l, int id) {
  orcada::testsupport::MallocHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.slim = {8, 255, {}};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(heap.heap(), &c, &fb) != SFB_OK) return -100;
  FbFace face = FaceOf(l, id, p->width, p->height);
  FbStatus* status = nullptr;
  FbApply(fb, nullptr, nullptr, &p->image, &face, 1, &status, nullptr, nullptr);
  const int32_t r = status ? status->status[FB_EFFECT_FACE_SLIM] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  return r;
}

void BM_SlimFace12MP(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no test photographs (run scripts/setup)");
    return;
  }
  const Yuv420Photo original = s.photo;
  int slimmed = 0, applies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.photo.y = original.y;
    s.photo.u = original.u;
    s.photo.v = original.v;
    s.photo.image.plane[0].data = s.photo.y.data();
    s.photo.image.plane[1].data = s.photo.u.data();
    s.photo.image.plane[2].data = s.photo.v.data();
    state.ResumeTiming();
    for (size_t i = 0; i < s.faces.size(); ++i) {
      slimmed += SlimFace(&s.photo, s.faces[i], (int)i + 1) == SFB_OK;
      ++applies;
    }
  }
  state.counters["faces"] = (double)s.faces.size();
  state.counters["slimmed_share"] = applies ? (double)slimmed / applies : 0.0;
  state.counters["s_per_face"] = benchmark::Counter(
      (double)s.faces.size(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * (int64_t)s.faces.size());
}
BENCHMARK(BM_SlimFace12MP)->Unit(benchmark::kMillisecond);

// The reference: copying the 12-megapixel YUV 4:2:0 buffer once.
void BM_CopyYuv12MP(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no test photographs (run scripts/setup)");
    return;
  }
  Yuv420Photo out = s.photo;
  for (auto _ : state) {
    std::memcpy(out.y.data(), s.photo.y.data(), s.photo.y.size());
    std::memcpy(out.u.data(), s.photo.u.data(), s.photo.u.size());
    std::memcpy(out.v.data(), s.photo.v.data(), s.photo.v.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)s.photo.width * s.photo.height);
}
BENCHMARK(BM_CopyYuv12MP)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
