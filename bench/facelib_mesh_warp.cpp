// The lash mesh warp: one 415 x 310 mascara template drawn onto an eye whose corners
// lie `eye width` pixels apart, on a 1200 x 800 grey plane; pixels drawn per second.
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbMascara.h"
#include "facelib/beautifier/SfbEngine.h"
#include "tools/testsupport/GreyImage.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_LashWarp(benchmark::State& state) {
  const int w = 1200, h = 800, eye = (int)state.range(0);
  std::vector<uint8_t> px((size_t)w * h, 180);
  GT_IMAGE img = orcada::testsupport::GreyView(px, w, h);
  FbConfig c{};
  c.size = sizeof(FbConfig);
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(SfbDefaultHeap(), &c, &fb) != SFB_OK) {
    state.SkipWithError("no beautifier");
    return;
  }
  FbTemplateMesh mesh{};
  if (FbMakeMascaraMesh(fb, &mesh, 4) != SFB_OK) {
    state.SkipWithError("no mesh");
    FbDestroy(fb);
    return;
  }
  // An eye of the given width centred in the plane: corners, lids, frame.
  std::vector<SFB_POINT> block(250, SFB_POINT{0, 0});
  const int cx = w / 2, cy = h / 2, half = eye / 2;
  block[15] = {cx - half, cy};
  block[12] = {cx + half, cy};
  block[16] = {cx - half / 3, cy - eye / 5};
  block[17] = {cx + half / 3, cy - eye / 5};
  block[14] = {cx - half / 3, cy + eye / 6};
  block[13] = {cx + half / 3, cy + eye / 6};
  block[18] = {cx + half + 10, cy};
  block[21] = {cx + half + 10 + eye, cy};
  FbEyeFramePoints(block.data());
  FbLashLidPoints(fb, block.data());
  FbFace face{};
  face.size = sizeof(FbFace);
  face.landmarks = block.data();
  face.slotCount = 250;
  int32_t box[4] = {};
  FbMeshImageBox(&mesh, &face, w, h, box);
  for (auto _ : state) {
    FbWarpTemplateMesh(fb, &img, &mesh, &face, 40, 200);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)box[2] * box[3]);
  FbReleaseTemplateMesh(fb, &mesh);
  FbDestroy(fb);
}
BENCHMARK(BM_LashWarp)->Arg(40)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
