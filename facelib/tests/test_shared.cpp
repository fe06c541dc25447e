// Links the shared library the way the front ends do: the only function it
// imports is SfbEngineCreate; everything else goes through the engine's table.
#include "facelib/facora.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Libfacora, FrontDoorThroughTheTable) {
  _SFB_ENGINE* engine = nullptr;
  ASSERT_EQ(SfbEngineCreate(&engine), SFB_OK);
  const SfbEngineOps* t = SfbEngineTable(engine);
  std::vector<uint8_t> y(128 * 96, 200), u(64 * 48, 128), v(64 * 48, 128);
  GT_IMAGE img{};
  img.format = GT_FORMAT_YUV420_PLANAR;
  img.width = 128;
  img.height = 96;
  img.plane[0] = {128, y.data()};
  img.plane[1] = {64, u.data()};
  img.plane[2] = {64, v.data()};
  SFB_FACE* faces = nullptr;
  int32_t n = 0;
  EXPECT_EQ(t->DetectFaces(engine, &img, &faces, &n), SFB_PARTIAL);
  EXPECT_EQ(faces, nullptr);
  EXPECT_EQ(n, 0);
  t->FreeFaceList(engine, faces, n);
  t->Destroy(engine);
}
