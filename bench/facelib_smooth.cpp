// Skin smoothing of a 12-megapixel photograph with four faces (the four-face test
// photograph upscaled to 4000 pixels wide, its labelled faces scaled with it), one
// FbApply with skin smoothing only per iteration (binding, mask, regions, filter,
// blend), beside a copy of the same YUV 4:2:0 buffer as the reference.
#include "bench/FourFaceScene.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

using namespace smoothphotos;

using fourfaces::Scene;
using fourfaces::TheScene;

void BM_SmoothSkin12MP(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no test photographs (run scripts/setup)");
    return;
  }
  const std::vector<uint8_t> y0 = s.photo.y;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(s.photo.y.data(), y0.data(), y0.size());
    state.ResumeTiming();
    const SmoothRun r = Smooth(&s.photo, s.faces, 150, (uint32_t)state.range(0), (uint32_t)state.range(1));
    if (r.effect != SFB_OK) {
      state.SkipWithError("smoothing did not apply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)s.photo.width * s.photo.height);
  std::memcpy(s.photo.y.data(), y0.data(), y0.size());
}
// type, mode
BENCHMARK(BM_SmoothSkin12MP)->Args({2, 1})->Args({1, 1})->Args({3, 1})->Args({2, 2})->Unit(benchmark::kMillisecond);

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
