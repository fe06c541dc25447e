// The whole face Process of a 12-megapixel photograph (face-api sample6 widened to 4000
// pixels, four faces found and analysed by the engine): every effect on, one Process
// call per face as the correction pipeline makes them, beside a copy of the same YUV
// 4:2:0 buffer as the reference. One iteration is one call per face (counter faces).
#include "facelib/beautifier/tests/AllEffects.h"
#include "tools/testdata/TestData.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <memory>

namespace {

namespace td = orcada::testdata;

alleffects::Scene* TheScene() {
  static std::unique_ptr<alleffects::Scene> s = [] {
    const std::filesystem::path file = td::photoCache() / "original/face-api/sample6.jpg";
    if (!std::filesystem::exists(file)) return std::unique_ptr<alleffects::Scene>();
    const cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR);
    if (bgr.empty()) return std::unique_ptr<alleffects::Scene>();
    return std::make_unique<alleffects::Scene>(bgr, 4000);
  }();
  return s && s->rc == SFB_OK && s->count > 0 ? s.get() : nullptr;
}

void BM_ProcessEveryEffect12MP(benchmark::State& state) {
  alleffects::Scene* s = TheScene();
  if (!s) {
    state.SkipWithError("no test photographs or no faces (run scripts/setup)");
    return;
  }
  const Yuv420Photo original = s->photo;
  for (auto _ : state) {
    state.PauseTiming();
    s->photo.y = original.y, s->photo.u = original.u, s->photo.v = original.v;
    state.ResumeTiming();
    benchmark::DoNotOptimize(s->ProcessEveryEffect((uint8_t)state.range(0)));
  }
  state.counters["faces"] = s->count;
  s->photo.y = original.y, s->photo.u = original.u, s->photo.v = original.v;
}
BENCHMARK(BM_ProcessEveryEffect12MP)->Arg(128)->Arg(255)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyYuv12MP(benchmark::State& state) {
  alleffects::Scene* s = TheScene();
  if (!s) {
    state.SkipWithError("no test photographs (run scripts/setup)");
    return;
  }
  Yuv420Photo out = s->photo;
  for (auto _ : state) {
    std::memcpy(out.y.data(), s->photo.y.data(), s->photo.y.size());
    std::memcpy(out.u.data(), s->photo.u.data(), s->photo.u.size());
    std::memcpy(out.v.data(), s->photo.v.data(), s->photo.v.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyYuv12MP)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
