// Teeth whitening's blend: cost per luma pixel of a mouth-sized rectangle (a 600 x 300
// padded mouth of a large photograph) through the nearest rule (step 1) and the cell
// rule (steps 2 and 4), planar 4:2:0 and NV12.
#include "facelib/beautifier/FbTeethWhitening.h"
#include "tools/testsupport/PlaneImage.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void BM_TeethBlend(benchmark::State& state) {
  const int p = (int)state.range(0);
  const uint32_t format = state.range(1) ? GT_FORMAT_NV12 : GT_FORMAT_YUV420_PLANAR;
  const int w = 600, h = 300;
  std::mt19937 rng(1);
  orcada::testsupport::PlaneImage im(format, 2048, 1536,
                                     [&](int, size_t) { return (uint8_t)rng(); });
  const int mw = w / p, mh = h / p;
  std::vector<uint8_t> mask((size_t)mw * mh);
  for (auto& v : mask) v = (uint8_t)rng();
  uint8_t curves[3][256];
  FbTeethMixCurves(128, curves);
  const int32_t rect[4] = {800, 600, mw * p, mh * p};
  for (auto _ : state) {
    benchmark::DoNotOptimize(FbTeethBlendImage(&im.image, rect, curves, mask.data(), (uint32_t)mw,
                                               (uint32_t)mh, p >= 2));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)rect[2] * rect[3]);
}
BENCHMARK(BM_TeethBlend)->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
