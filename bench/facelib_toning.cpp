// Skin toning of a 12-megapixel (4000 x 3000) YUV 4:2:0 image: the whole section with
// one face in each mode and without faces, and the curve application alone under a
// full mask.
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbMaskedCurve.h"
#include "facelib/beautifier/FbSkinToning.h"
#include "facelib/beautifier/SfbEngine.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times skin toning on a generated picture, once through the whole section and once through the
// curve step alone. Both benchmarks keep a static Picture, filled on first use outside the timed
// loop and not restored between iterations. The section benchmark binds that picture to a
// beautifier and hands it a face list built by hand, while the curve benchmark needs no
// beautifier.
constexpr int kW = 4000, kH = 3000;

// Skin in a face-sized ellipse and a band below it, blue elsewhere.
struct Picture {
  std::vector<uint8_t> y, u, v;
  GT_IMAGE image{};
  Picture() : y((size_t)kW * kH), u((size_t)kW * kH / 4), v((size_t)kW * kH / 4) {
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) {
        // The ellipse is centred on (2000, 1300) with half axes of 600 and 800 pixels.
        const double dx = (c - 2000) / 600.0, dy = (r - 1300) / 800.0;
        const bool skin = dx * dx + dy * dy < 1 || (r > 2400 && c > 1400 && c < 2600);
        // Skin luma varies from 130 to 149: column 2000 of row 1300 gives 130, and the next column
        // 137.
        y[(size_t)r * kW + c] = (uint8_t)(skin ? 130 + (c * 7 + r * 3) % 20 : 90);
        // One chroma sample serves a 2 x 2 block of luma and is set from the block's top left
        // pixel.
        if ((r & 1) == 0 && (c & 1) == 0) {
          u[(size_t)(r / 2) * (kW / 2) + c / 2] = skin ? 112 : 180;
          v[(size_t)(r / 2) * (kW / 2) + c / 2] = skin ? 150 : 110;
        }
      }
    image.format = GT_FORMAT_YUV420_PLANAR;
    image.width = kW;
    image.height = kH;
    image.plane[0] = {(uint32_t)kW, y.data()};
    image.plane[1] = {(uint32_t)kW / 2, u.data()};
    image.plane[2] = {(uint32_t)kW / 2, v.data()};
  }
};

void BM_ToningSection(benchmark::State& state) {
  static Picture pic;
  const uint32_t mode = (uint32_t)state.range(0);
  const bool face = state.range(1) != 0;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 1;
  c.toning = {sizeof(FbConfigToning), 150, {}, FB_TONING_LIGHTEN, mode, {0, 0, 0}, 0};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(SfbDefaultHeap(), &c, &fb) != SFB_OK ||
      FbBindImages(fb, nullptr, nullptr, &pic.image, nullptr, nullptr) != SFB_OK) {
    state.SkipWithError("no beautifier");
    return;
  }
  FbWorkFace w{};
  // A face of 300 x 400 working pixels (1024 x 768): mode 1 keeps mode 1.
  w.face.box = {360, 130, 300, 400};
  w.box = w.face.box;
  w.inUse = 1;
  w.isFace = 1;
  fb->work = face ? &w : nullptr;
  fb->workCount = face ? 1 : 0;
  for (auto _ : state) benchmark::DoNotOptimize(FbSkinToning(fb));
  // The face is a local and the planes belong to the static picture, so the beautifier drops both
  // before it is destroyed.
  fb->work = nullptr;
  fb->workCount = 0;
  fb->bound = GT_IMAGE{};
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
  FbDestroy(fb);
}
// The arguments are the mode and whether there is a face.
BENCHMARK(BM_ToningSection)->Args({1, 1})->Args({2, 1})->Args({2, 0})->Unit(benchmark::kMillisecond);

void BM_ApplyToneCurves(benchmark::State& state) {
  static Picture pic;
  const uint32_t mw = kW >> 3, mh = kH >> 3;
  std::vector<uint8_t> mask((size_t)mw * mh, 255);
  uint8_t curve[256];
  // Brightens the middle and keeps the ends: 0 and 255 stay put, 128 becomes 128 + 31 = 159, and
  // no value passes 255.
  for (int i = 0; i < 256; ++i) curve[i] = (uint8_t)(i + (i * (255 - i)) / 512);
  // The region is in mask cells, 500 x 375 here, and covers the whole mask.
  const int32_t region[4] = {0, 0, (int32_t)mw, (int32_t)mh};
  for (auto _ : state) {
    benchmark::DoNotOptimize(FbApplyToneCurves(&pic.image, region, curve, curve, curve, mask.data(), mw, mh));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
}
BENCHMARK(BM_ApplyToneCurves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
