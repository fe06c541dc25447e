// The lip effects' pixel work on a 4000 x 3000 YUV 4:2:0 photograph with a mouth 600
// pixels wide: the lip mask (built at a quarter of the size), the masked colour blend
// of lipstick over the mouth rectangle, and the whole lipstick section.
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbColourBlend.h"
#include "facelib/beautifier/FbLipMasks.h"
#include "facelib/beautifier/FbLipstick.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbImage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Times three stages of the lipstick work on a flat-coloured picture with one made-up face. A
// Scene sets up the beautifier, image, landmarks and face by hand, and every benchmark makes its
// own and stops if its ok flag is false. The mask and blend benchmarks call the lip functions
// directly, while the section benchmark first puts the strength, colour and face list into the
// beautifier, the only argument of FbApplyLipstick.
constexpr int kW = 4000, kH = 3000;

struct Scene {
  FbBeautifier* fb = nullptr;
  GT_IMAGE image{};
  std::vector<SFB_POINT> landmarks = std::vector<SFB_POINT>(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
  FbWorkFace face{};
  bool ok = false;

  Scene() {
    FbConfig c{};
    c.size = sizeof(FbConfig);
    if (FbBeautifierCreate(SfbDefaultHeap(), &c, &fb) != SFB_OK) return;
    if (FbAllocImage(fb->heap, &image, kW, kH, GT_FORMAT_YUV420_PLANAR) != SFB_OK) return;
    std::memset(image.plane[0].data, 150, (size_t)image.plane[0].stride * kH);
    std::memset(image.plane[1].data, 110, (size_t)image.plane[1].stride * (kH / 2));
    std::memset(image.plane[2].data, 160, (size_t)image.plane[2].stride * (kH / 2));
    // A mouth 600 wide, lips 120 above and 140 below the corners, opening 30 + 30.
    const double cx = 2000, cy = 2000, half = 300;
    // Maps u, from -1 to 1 across the mouth, onto an elliptical arc that is h pixels from the
    // corner line at its middle. Negative h lies above: at(0, -120) is (2000, 1880), while u = -1
    // gives the corner (1700, 2000) for any h.
    auto at = [&](double u, double h) {
      return SFB_POINT{(int32_t)std::lround(cx + u * half),
                       (int32_t)std::lround(cy + h * std::sqrt(1 - u * u))};
    };
    landmarks[32] = at(-1, 0);
    landmarks[38] = at(1, 0);
    // The upper edge runs left to right and the lower edge right to left, so slots 32 to 43 go
    // round the lips as one outline. For i = 0, u is -2/3 and slot 33 becomes (1800, 1911).
    for (int i = 0; i < 5; ++i) {
      const double u = -1 + (i + 1) / 3.0;
      landmarks[33 + i] = at(u, -120);
      landmarks[39 + i] = at(-u, 140);
    }
    const double us[3] = {-2 / 3.0, 0, 2 / 3.0};
    // Unlike the outer outline, both inner edges run left to right.
    for (int i = 0; i < 3; ++i) {
      landmarks[62 + i] = at(us[i], -30);
      landmarks[65 + i] = at(us[i], 30);
    }
    face.face.size = sizeof(FbFace);
    face.face.landmarks = landmarks.data();
    face.face.slotCount = SFB_KEYPOINT_SLOTS;
    face.face.eye1 = {1700, 1200, 200, 200};
    face.face.eye2 = {2100, 1200, 200, 200};
    face.inUse = face.landmarksUsable = 1;
    fb->bound = image;
    fb->boundWidth = kW;
    fb->boundHeight = kH;
    fb->workingWidth = kW;
    fb->workingHeight = kH;
    ok = true;
  }
  ~Scene() {
    if (!fb) return;
    // bound shares its planes with image, and work may point at this Scene's face, so both are
    // cleared before FbDestroy. The image is freed first because that needs fb->heap.
    fb->bound = GT_IMAGE{};
    fb->work = nullptr;
    fb->workCount = 0;
    FbFreeImage(fb->heap, &image);
    FbDestroy(fb);
  }
};

const uint8_t kList[12] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};

void BM_LipMask(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no scene");
  for (auto _ : state) {
    GT_IMAGE mask;
    benchmark::DoNotOptimize(FbBuildLipMask(s.fb, &s.face, kList, 12, &mask));
    // A mask is built in every pass, so freeing it is part of the measured time.
    FbFreeImage(s.fb->heap, &mask);
  }
}
BENCHMARK(BM_LipMask)->Unit(benchmark::kMillisecond);

void BM_ColourBlend(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no scene");
  GT_IMAGE mask;
  if (FbBuildLipMask(s.fb, &s.face, kList, 12, &mask) != SFB_OK) return state.SkipWithError("no mask");
  uint8_t tables[3][256];
  const uint8_t colour[3] = {80, 100, 190};
  FbLipColourTables(128, colour, tables);
  int32_t rect[4];
  FbLipBlendRect(kW, kH, s.landmarks.data(), rect);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FbBlendColourMasked(&s.image, rect, tables[0], tables[1], tables[2],
                                                 mask.plane[0].data, (uint32_t)mask.width));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)rect[2] * rect[3]);
  FbFreeImage(s.fb->heap, &mask);
}
BENCHMARK(BM_ColourBlend)->Unit(benchmark::kMillisecond);

void BM_LipstickSection(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no scene");
  s.fb->config.strength[FB_EFFECT_LIPSTICK] = 128;
  const uint8_t colour[3] = {80, 100, 190};
  std::memcpy(s.fb->config.lipstick, colour, 3);
  s.fb->work = &s.face;
  s.fb->workCount = 1;
  for (auto _ : state) benchmark::DoNotOptimize(FbApplyLipstick(s.fb));
}
BENCHMARK(BM_LipstickSection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
