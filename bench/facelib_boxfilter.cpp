// The face library's box filter: cost per pixel for window sizes the effects use,
// on a 1024 x 768 grey plane (the largest working image), one pass.
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "tools/testsupport/GreyImage.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void BM_BoxFilter(benchmark::State& state) {
  const int w = 1024, h = 768;
  const uint32_t window = (uint32_t)state.range(0);
  std::vector<uint8_t> px((size_t)w * h);
  std::mt19937 rng(1);
  for (auto& v : px) v = (uint8_t)rng();
  GT_IMAGE img = orcada::testsupport::GreyView(px, w, h);
  FbConfig c{};
  c.size = sizeof(FbConfig);
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(SfbDefaultHeap(), &c, &fb) != SFB_OK) {
    state.SkipWithError("no beautifier");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(FbBoxFilter(fb, &img, nullptr, window, 1));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
  FbDestroy(fb);
}
BENCHMARK(BM_BoxFilter)->Arg(3)->Arg(9)->Arg(31)->Arg(101)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
