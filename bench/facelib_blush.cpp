// Blush on a 12-megapixel planar 4:2:0 image (4000 x 3000, working size 1024 x 768)
// with one face about 1170 image pixels wide: the whole section (skin map, cheek
// mask, feathering, one blended rectangle). The image is blended again on every
// iteration, which costs the same as blending a fresh copy.
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbBlush.h"
#include "facelib/beautifier/SfbEngine.h"
#include "tools/testsupport/PlaneImage.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using orcada::testsupport::PlaneImage;

void BM_Blush12Mp(benchmark::State& state) {
  const int W = 4000, H = 3000;
  // Skin inside the face box, a blue background around it.
  PlaneImage img(GT_FORMAT_YUV420_PLANAR, W, H, [&](int plane, size_t i) -> uint8_t {
    const int w = plane == 0 ? W : W / 2;
    const int s = plane == 0 ? 1 : 2;
    const int x = (int)(i % (size_t)w) * s, y = (int)(i / (size_t)w) * s;
    const bool skin = x >= 1600 && x < 2770 && y >= 780 && y < 2300;
    if (plane == 0) return skin ? (uint8_t)(140 + (x * 7 + y * 3) % 20) : 90;
    if (plane == 1) return skin ? (uint8_t)(108 + (x / 2 + y) % 4) : 175;
    return skin ? (uint8_t)(150 + (x + y / 2) % 4) : 110;
  });
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.blush = {sizeof(FbConfigBlush), 255, {230, 90, 120}};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(SfbDefaultHeap(), &c, &fb) != SFB_OK) {
    state.SkipWithError("no beautifier");
    return;
  }
  fb->bound = img.image;
  fb->boundWidth = W, fb->boundHeight = H;
  fb->workingWidth = 1024, fb->workingHeight = 768;
  FbWorkFace face{};
  face.face.size = sizeof(FbFace);
  face.face.id = 1;
  face.face.box = face.box = {410, 200, 300, 390};
  face.face.eye1 = {450, 300, 80, 80};
  face.face.eye2 = {590, 300, 80, 80};
  face.inUse = face.isFace = 1;
  FbFaceAnalysis a{};
  a.id = 1;
  a.cheeksPresent = 1;
  a.faceWidthCheeks = 1172;
  const int32_t cheeks[2][4] = {{1720, 1500, 240, 200}, {2180, 1500, 240, 200}};
  std::memcpy(a.cheek, cheeks, sizeof(cheeks));
  fb->work = &face, fb->workCount = 1;
  fb->analyses = &a, fb->analysisCount = 1;
  for (auto _ : state) {
    if (FbBlush(fb) != SFB_OK) {
      state.SkipWithError("blush did not apply");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
  fb->work = nullptr, fb->workCount = 0;
  fb->analyses = nullptr, fb->analysisCount = 0;
  fb->bound = GT_IMAGE{};
  FbDestroy(fb);
}
BENCHMARK(BM_Blush12Mp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
