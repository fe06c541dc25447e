/*
 * Exercises the outer layer of the engine: its heaps, creation and destruction, the operation
 * table, the reduced copy made for detection, and the conversion of detector results into faces
 * for the caller. An image is first shrunk to the detection copy; the faces found there are scaled
 * back to image coordinates and inserted into a list ordered by area. Operations are reached
 * through SfbEngineTable and take the engine as their first argument. Where a CountingHeap is
 * used, a chosen allocation can be made to fail, and a live count of zero after the last release
 * shows that nothing leaked.
 */
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/detector/FdDetector.h"
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;
using orcada::testsupport::GreyView;

TEST(SfbDefaultHeap, BlockSizesAndRefusals) {
  // The expected sizes fit a request rounded up to a multiple of four plus 16 bytes: 1 becomes 4 +
  // 16 = 20, 5 becomes 8 + 16 = 24, and 100 becomes 116. Zero is the result for a refused request,
  // including a request of zero bytes.
  EXPECT_EQ(SfbDefaultHeapBlockSize(0), 0u);
  EXPECT_EQ(SfbDefaultHeapBlockSize(1), 20u);
  EXPECT_EQ(SfbDefaultHeapBlockSize(4), 20u);
  EXPECT_EQ(SfbDefaultHeapBlockSize(5), 24u);
  EXPECT_EQ(SfbDefaultHeapBlockSize(100), 116u);
  // A size whose header would wrap the 32-bit count is refused, not served short.
  EXPECT_EQ(SfbDefaultHeapBlockSize(0xFFFFFFF0u), 0u);
  // 0xFFFFFFF0 + 16 is exactly 2^32, and this larger value already wraps while being rounded up to
  // four, so both steps of the sum need the overflow check.
  EXPECT_EQ(SfbDefaultHeapBlockSize(0xFFFFFFFFu), 0u);
  FbHeap* heap = SfbDefaultHeap();
  EXPECT_EQ(heap->ops->alloc(heap, 0), nullptr);
  EXPECT_EQ(heap->ops->alloc(heap, 0xFFFFFFFFu), nullptr);
  void* p = heap->ops->alloc(heap, 1);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 20);
  heap->ops->free(heap, p);
  heap->ops->free(heap, nullptr);
  heap->ops->destroy(heap);
}

TEST(SfbEngine, CreateAndDestroyOnACountingHeap) {
  CountingHeap h;
  // A non-null junk value goes in, so the later check for null proves that the failed call cleared
  // the output and did not merely leave it alone.
  _SFB_ENGINE* e = reinterpret_cast<_SFB_ENGINE*>(&h);
  EXPECT_EQ(SfbEngineCreate2(h.heap(), nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(SfbEngineCreate2(nullptr, &e), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
  EXPECT_EQ(e->heap, h.heap());
  // The heap came from the caller, so the engine does not own it. That is why Destroy must return
  // every block yet leave the heap's destroyed count at zero.
  EXPECT_EQ(e->ownsHeap, 0u);
  EXPECT_EQ(e->rotation, 0);
  EXPECT_EQ(e->initialConfig.size, 200u);
  EXPECT_EQ(e->initialConfig.flags, 3u);
  EXPECT_EQ(e->beautifier->config.level, 3u);
  EXPECT_EQ(e->beautifier->config.enabled, 0u);
  SfbEngineTable(e)->Destroy(e);
  EXPECT_EQ(h.liveBlocks(), 0u);
  EXPECT_EQ(h.destroyed, 0);
  // Every allocation of the creation may fail: the error comes back, nothing stays.
  for (long fail = 0; fail < 3; ++fail) {
    // The counter restarts on each round so that failAt names the first, second and third
    // allocation of this creation. A creation that made fewer than three would succeed on the last
    // round and fail the test.
    h.allocations = 0;
    h.failAt = fail;
    e = reinterpret_cast<_SFB_ENGINE*>(&h);
    EXPECT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_ERR_NO_MEMORY) << fail;
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  EXPECT_EQ(h.destroyed, 0);
}

TEST(SfbEngine, DefaultHeapEnginesAreIndependentAndLeakNothing) {
  EXPECT_EQ(SfbEngineCreate(nullptr), SFB_ERR_BAD_ARGUMENT);
  // The default heap is shared by the whole process, so the test compares against a starting count
  // instead of expecting zero.
  const int64_t before = SfbDefaultHeapLiveBlocks();
  _SFB_ENGINE *a = nullptr, *b = nullptr;
  ASSERT_EQ(SfbEngineCreate(&a), SFB_OK);
  ASSERT_EQ(SfbEngineCreate(&b), SFB_OK);
  // Both engines point at the same heap although each is marked as owning it. Destroying one must
  // therefore leave the heap usable for the other, which the calls on b then confirm.
  EXPECT_EQ(a->heap, b->heap);
  EXPECT_EQ(a->ownsHeap, 1u);
  EXPECT_GT(SfbDefaultHeapLiveBlocks(), before);
  SfbEngineTable(a)->Destroy(a);
  // The other engine still works, detection included.
  EXPECT_EQ(SfbEngineTable(b)->SetRotation(b, 90), SFB_OK);
  // An even grey picture holds no face, so detection runs through and answers SFB_PARTIAL. No list
  // is handed out, and so there is none to free before the leak check.
  std::vector<uint8_t> grey(80 * 80, 120);
  GT_IMAGE img = GreyView(grey.data(), 80, 80);
  SFB_FACE* faces = nullptr;
  int32_t n = 0;
  EXPECT_EQ(SfbEngineTable(b)->DetectFaces(b, &img, &faces, &n), SFB_PARTIAL);
  SfbEngineTable(b)->Destroy(b);
  EXPECT_EQ(SfbDefaultHeapLiveBlocks(), before);
}

TEST(SfbEngine, TableSlotsRotationAndFaceLists) {
  CountingHeap h;
  _SFB_ENGINE* e = nullptr;
  ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
  const SfbEngineOps* t = SfbEngineTable(e);
  // Every slot is built.
  const std::vector<int> notBuilt = {};
  // With an empty exception list the expected value is true for each of the eleven slots. A slot
  // number added to that list would be expected to report false.
  for (int slot = 0; slot < 11; ++slot)
    EXPECT_EQ(SfbSlotBuilt(slot),
              std::find(notBuilt.begin(), notBuilt.end(), slot) == notBuilt.end())
        << slot;
  GT_IMAGE img{};
  SFB_FACE face{};
  SFB_FACE* list = nullptr;
  int32_t n = 0;
  _SFB_ENGINE_CFG cfg{};
  uint32_t a = 0, b = 0, size = 0;
  const uint32_t params[2] = {0, 0};
  // An empty image is refused by the correction and the measurement.
  EXPECT_EQ(t->ProcessSimple(e, &img, &face, 1, params), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->MeasureFaces(e, &img, &face, 1, &a, &b), SFB_ERR_BAD_ARGUMENT);
  // The built ones answer for themselves: an empty image, a face without point
  // blocks, a blob too short.
  EXPECT_EQ(t->Process(e, &img, &face, 1, &cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->GetFaceConfig(e, &img, &face, 1, &cfg), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->AnalyzeFaces(e, &img, &face, 1), SFB_ERR_BAD_ARGUMENT);
  // A null buffer turns the export into a size query: it succeeds and reports the bytes needed,
  // 128 for a single face without point blocks.
  EXPECT_EQ(t->ExportState(e, 0, &face, 1, nullptr, &size), SFB_OK);
  EXPECT_EQ(size, 16u + 88u + 8u + 16u);
  EXPECT_EQ(t->ImportState(e, &cfg, 4, 0, &list, &n), SFB_ERR_BAD_SIZE);

  EXPECT_EQ(t->SetRotation(nullptr, 0), SFB_ERR_BAD_ARGUMENT);
  // The accepted range is open at the bottom and closed at the top: -180 is refused while 180 and
  // -179 pass, so a half turn has just one spelling. A refused value leaves the stored rotation as
  // it was.
  EXPECT_EQ(t->SetRotation(e, -180), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(e->rotation, 0);
  EXPECT_EQ(t->SetRotation(e, 181), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->SetRotation(e, 180), SFB_OK);
  EXPECT_EQ(e->rotation, 180);
  EXPECT_EQ(t->SetRotation(e, -179), SFB_OK);
  EXPECT_NE(e->usage & (1u << 6), 0u);

  // A face list with point blocks on one face only.
  auto* faces = static_cast<SFB_FACE*>(h.heap()->ops->alloc(h.heap(), 2 * sizeof(SFB_FACE)));
  // Zeroing matters because the release looks at the point block pointers of each face; faces[0]
  // keeps null ones and stands for a face without blocks.
  std::memset(faces, 0, 2 * sizeof(SFB_FACE));
  // The blocks come from the engine's own heap because FreeFaceList gives them back there,
  // together with the array itself. Nothing here frees them again.
  faces[1].landmarks = static_cast<SFB_POINT*>(h.heap()->ops->alloc(h.heap(), 2008));
  faces[1].keyPoints = static_cast<SFB_POINT*>(h.heap()->ops->alloc(h.heap(), 2000));
  faces[1].slotCount = 250;
  t->FreeFaceList(e, faces, 2);
  EXPECT_NE(e->usage & 1u, 0u);
  // A null list is accepted even with a count of 3, so the count must not be trusted before the
  // pointer is checked.
  t->FreeFaceList(e, nullptr, 3);
  t->FreeFaceList(nullptr, nullptr, 0);
  auto* empty = h.heap()->ops->alloc(h.heap(), sizeof(SFB_FACE));
  t->FreeFaceList(e, static_cast<SFB_FACE*>(empty), 0);  // only the array
  t->Destroy(e);
  t->Destroy(nullptr);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(SfbScaleImageCopy, SizesOfTheDetectionCopy) {
  CountingHeap h;
  // The long side is brought to n and the short side follows. For 330 x 1000 it is 330 * 320 /
  // 1000 = 105.6: grey takes 105, while 4:2:0 gets the even 106 that its halved chroma needs. For
  // 1000 x 333 it is 106.56, cut to 106.
  const struct { int32_t w, h; uint32_t format, n; int32_t cw, ch; } cases[] = {
      {330, 1000, GT_FORMAT_YUV420_PLANAR, 320, 106, 320},
      {330, 1000, GT_FORMAT_GRAY8, 320, 105, 320},
      {1000, 333, GT_FORMAT_YUV420_PLANAR, 320, 320, 106},
      {640, 480, GT_FORMAT_YUV420_PLANAR, 320, 320, 240},
      {300, 200, GT_FORMAT_YUV420_PLANAR, 320, 300, 200},  // already small: a copy
      {1001, 1001, GT_FORMAT_YUYV, 320, 320, 320},
  };
  for (const auto& c : cases) {
    GT_IMAGE src, out;
    ASSERT_EQ(FbAllocImage(h.heap(), &src, c.w, c.h, c.format), SFB_OK);
    ASSERT_EQ(SfbScaleImageCopy(h.heap(), &src, c.n, &out), SFB_OK);
    EXPECT_EQ(out.width, c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.ch) << c.w << "x" << c.h;
    EXPECT_EQ(out.format, c.format);
    FbFreeImage(h.heap(), &out);
    FbFreeImage(h.heap(), &src);
  }
  GT_IMAGE src, out;
  ASSERT_EQ(FbAllocImage(h.heap(), &src, 100, 100, GT_FORMAT_GRAY8), SFB_OK);
  EXPECT_EQ(SfbScaleImageCopy(h.heap(), &src, 0, &out), SFB_ERR_BAD_ARGUMENT);
  // A shallow copy: only the descriptor changes, and src still owns the samples and is the one to
  // be freed.
  GT_IMAGE none = src;
  none.plane[0].data = nullptr;
  EXPECT_EQ(SfbScaleImageCopy(h.heap(), &none, 320, &out), SFB_ERR_BAD_ARGUMENT);
  FbFreeImage(h.heap(), &src);
  // A usable image whose chroma plane is missing is refused, not read.
  for (int32_t side : {200, 1000}) {
    // Side 200 takes the plain copy path and side 1000 the scaling path, since the limit is 320;
    // both have to check the chroma planes.
    ASSERT_EQ(FbAllocImage(h.heap(), &src, side, side, GT_FORMAT_YUV420_PLANAR), SFB_OK);
    GT_IMAGE partial = src;
    partial.plane[2].data = nullptr;
    EXPECT_EQ(SfbScaleImageCopy(h.heap(), &partial, 320, &out), SFB_ERR_BAD_ARGUMENT) << side;
    const int32_t rect[4] = {0, 0, 8, 8};
    EXPECT_EQ(FbCropImage(h.heap(), rect, &partial, &out), SFB_ERR_BAD_ARGUMENT);
    FbFreeImage(h.heap(), &src);
  }
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(SfbDetectFaces, FacesFromTheDetectorScaledToTheImage) {
  // The factor is in 1/1024 units, so 2048 doubles and 1536 multiplies by 1.5. 7 * 1000 / 1024 =
  // 6.84 shows rounding to nearest where truncation would give 6.
  EXPECT_EQ(SfbScaleCoordinate(10, 2048), 20);
  EXPECT_EQ(SfbScaleCoordinate(-3, 1536), -5);  // -4.5: halves away from zero
  EXPECT_EQ(SfbScaleCoordinate(3, 1536), 5);
  EXPECT_EQ(SfbScaleCoordinate(7, 1000), 7);
  FdFace d{};
  const int32_t box[4] = {10, 20, 31, 41};
  std::memcpy(d.box, box, sizeof(box));
  d.roll = 30;
  d.profileAngle = -90;
  const int32_t e1[4] = {14, 28, 6, 6}, e2[4] = {28, 28, 7, 5};
  std::memcpy(d.eye1, e1, sizeof(e1));
  std::memcpy(d.eye2, e2, sizeof(e2));
  SFB_FACE f;
  // Eye centres are formed in copy pixels with an integer half and scaled afterwards. For the 7 x
  // 5 eye, 7 / 2 = 3 and 5 / 2 = 2; scaling first would give 63 and 61 in place of 62 and 60.
  SfbFaceFromDetector(&d, 3, 2048, &f);  // 640 x 480 detected on 320 x 240
  EXPECT_EQ(f.id, 3);
  EXPECT_EQ(f.x, 20);
  EXPECT_EQ(f.y, 40);
  EXPECT_EQ(f.w, 62);
  EXPECT_EQ(f.h, 82);
  EXPECT_EQ(f.roll, 30);
  EXPECT_EQ(f.profileAngle, -90);
  EXPECT_EQ(f.eye1X, 34);  // (14 + 3) * 2
  EXPECT_EQ(f.eye1Y, 62);
  EXPECT_EQ(f.eye2X, 62);  // (28 + 3) * 2
  EXPECT_EQ(f.eye2Y, 60);  // (28 + 2) * 2
  EXPECT_EQ(f.keyPoints, nullptr);
  EXPECT_EQ(f.slotCount, 0);
  // No mouth box: estimated from the eyes in copy pixels, then scaled.
  FbBox fb{10, 20, 31, 41}, b1{14, 28, 6, 6}, b2{28, 28, 7, 5};
  FbPoint c;
  FbSize s;
  FbEstimateMouth(&fb, &b1, &b2, 30, &c, &s);
  EXPECT_EQ(f.mouthX, SfbScaleCoordinate(c.x, 2048));
  EXPECT_EQ(f.mouthY, SfbScaleCoordinate(c.y, 2048));
  // A mouth box of 1 x 0 counts as given.
  const int32_t m[4] = {20, 44, 1, 0};
  std::memcpy(d.mouth, m, sizeof(m));
  SfbFaceFromDetector(&d, 1, 2048, &f);
  EXPECT_EQ(f.mouthX, 40);
  EXPECT_EQ(f.mouthY, 88);
}

TEST(SfbDetectFaces, LargestFirstAndEqualAreasInDetectionOrder) {
  const int32_t sides[][2] = {{30, 30}, {50, 50}, {30, 30}, {10, 90}, {60, 60}};
  SFB_FACE faces[5];
  for (int k = 0; k < 5; ++k) {
    SFB_FACE f{};
    f.id = k + 1;
    f.w = sides[k][0];
    f.h = sides[k][1];
    // The first k entries are already in order, and each call extends that prefix by one. The
    // array must have room for entry k, as smaller faces move back to make space.
    SfbInsertByArea(faces, k, &f);
  }
  // The 10 x 90 face ties with the 30 x 30 ones, which shows that only the area counts and not the
  // shape. Ties keep the order of insertion: 1, 3, 4.
  const int32_t ids[] = {5, 2, 1, 3, 4};  // areas 3600, 2500, 900, 900, 900
  for (int k = 0; k < 5; ++k) EXPECT_EQ(faces[k].id, ids[k]) << k;
}

TEST(SfbDetectFaces, ArgumentsAndAnImageWithoutFaces) {
  CountingHeap h;
  _SFB_ENGINE* e = nullptr;
  ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
  const SfbEngineOps* t = SfbEngineTable(e);
  GT_IMAGE tiny, img;
  // One side of 63 is enough for refusal although the other is 200; each side has to reach 64.
  ASSERT_EQ(FbAllocImage(h.heap(), &tiny, 63, 200, GT_FORMAT_GRAY8), SFB_OK);
  ASSERT_EQ(FbAllocImage(h.heap(), &img, 64, 64, GT_FORMAT_YUV420_PLANAR), SFB_OK);
  std::memset(img.plane[0].data, 90, 64 * 64);
  std::memset(img.plane[1].data, 128, 32 * 32);
  std::memset(img.plane[2].data, 128, 32 * 32);
  // Marker values in both outputs make any write by a refused or empty detection visible.
  SFB_FACE* faces = reinterpret_cast<SFB_FACE*>(&h);
  int32_t n = 12345;
  EXPECT_EQ(t->DetectFaces(e, &tiny, &faces, &n), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE noPlanes = img;
  for (auto& p : noPlanes.plane) p.data = nullptr;
  EXPECT_EQ(t->DetectFaces(e, &noPlanes, &faces, &n), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE negative = img;
  negative.width = -640;
  EXPECT_EQ(t->DetectFaces(e, &negative, &faces, &n), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->DetectFaces(e, &img, nullptr, &n), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->DetectFaces(e, &img, &faces, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(t->DetectFaces(nullptr, &img, &faces, &n), SFB_ERR_BAD_ARGUMENT);
  // A 64 x 64 image is accepted; an even grey one has no face: 97, outputs untouched.
  EXPECT_EQ(t->DetectFaces(e, &img, &faces, &n), SFB_PARTIAL);
  EXPECT_EQ(faces, reinterpret_cast<SFB_FACE*>(&h));
  EXPECT_EQ(n, 12345);
  EXPECT_NE(e->usage & 2u, 0u);
  // Running out of memory for the detection copy or the detector releases all.
  for (long fail = 0; fail < 2; ++fail) {
    // The allocation counter keeps running from the earlier calls, so the failing index is set
    // relative to its present value.
    h.failAt = h.allocations + fail;
    EXPECT_EQ(t->DetectFaces(e, &img, &faces, &n), SFB_ERR_NO_MEMORY) << fail;
    EXPECT_EQ(n, 12345);
  }
  h.failAt = -1;
  FbFreeImage(h.heap(), &tiny);
  FbFreeImage(h.heap(), &img);
  t->Destroy(e);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(SfbDetector, ErrorMapAndFormatCodes) {
  const struct { int32_t r, code; } map[] = {{0, 0}, {-1, -1}, {-2, -2}, {-3, -3}, {-4, -4},
                                             {-5, 97}, {-6, -6}, {-7, -1}, {1, -1}, {97, -1}};
  // Codes 0 to -4 and -6 pass unchanged, -5 becomes 97, and anything else falls back to -1. Even
  // an incoming 97 is mapped to -1, as it is no code of the detector.
  for (const auto& m : map) EXPECT_EQ(SfbDetectorErrorMap(m.r), m.code) << m.r;
  const struct { uint32_t format, code; } codes[] = {
      {GT_FORMAT_GRAY8, 1}, {GT_FORMAT_YUYV, 2}, {GT_FORMAT_UYVY, 4}, {GT_FORMAT_RGB32, 5},
      {GT_FORMAT_RGB24, 6}, {GT_FORMAT_YUV422_PLANAR, 8}, {GT_FORMAT_YUV420_PLANAR, 9},
      {GT_FORMAT_NV12, 15}, {GT_FORMAT_NV21, 17}, {GT_FORMAT_YUV444_PLANAR, 0}, {0x50000009u, 0}};
  // Zero means that the detector has no code for the format, as for planar 4:4:4 and for an
  // unknown value.
  for (const auto& c : codes) EXPECT_EQ(SfbDetectorFormatCode(c.format), c.code) << std::hex << c.format;
}

}  // namespace
