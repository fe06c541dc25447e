/*
 * Checks the resampler by filling small images with known bytes, scaling them and comparing the
 * output with the source bytes it should have picked. Sampling takes one source byte per output
 * byte without blending, so expected values are exact. Whole-image scaling is tried on planar,
 * grey, packed, RGB and semi-planar formats, and rectangle scaling on views with and without an
 * origin. Each result goes into a record that is freed before the next call reuses it, and most
 * tests end by requiring that the counting heap holds no live blocks.
 */
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbResample.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using orcada::testsupport::CountingHeap;

TEST(FbResampleImage, HalvesA420ImageByPointSampling) {
  CountingHeap h;
  GT_IMAGE src, dst;
  ASSERT_EQ(FbAllocImage(h.heap(), &src, 640, 480, GT_FORMAT_YUV420_PLANAR), SFB_OK);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) src.plane[0].data[y * 640 + x] = (uint8_t)(x * 3 + y * 5);
  // The two chroma planes get different patterns, so a swap of planes 1 and 2 would show up in the
  // comparisons below.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      src.plane[1].data[y * 320 + x] = (uint8_t)(x + 2 * y);
      src.plane[2].data[y * 320 + x] = (uint8_t)(x * 7 + y);
    }
  // The step is source over destination in 16.16 fixed point: 640 / 320 = 2.0, and 2 * 65536 =
  // 131072.
  EXPECT_EQ(FbResampleStep(640, 320), 131072u);
  ASSERT_EQ(FbResampleImage(h.heap(), &src, 320, 240, &dst), SFB_OK);
  ASSERT_EQ(dst.width, 320);
  ASSERT_EQ(dst.height, 240);
  for (int j = 0; j < 240; j += 7)
    for (int i = 0; i < 320; i += 5) {
      ASSERT_EQ(dst.plane[0].data[j * 320 + i], src.plane[0].data[2 * j * 640 + 2 * i]);
      // The chroma planes of the 320 x 240 result are only 160 x 120, so the larger luma indices
      // must not be used on them.
      if (j < 120 && i < 160) {
        ASSERT_EQ(dst.plane[1].data[j * 160 + i], src.plane[1].data[2 * j * 320 + 2 * i]);
        ASSERT_EQ(dst.plane[2].data[j * 160 + i], src.plane[2].data[2 * j * 320 + 2 * i]);
      }
    }
  FbFreeImage(h.heap(), &dst);
  // Requested width equal to the source width: an exact copy at the source's
  // size, whatever height was asked.
  ASSERT_EQ(FbResampleImage(h.heap(), &src, 640, 100, &dst), SFB_OK);
  EXPECT_EQ(dst.height, 480);
  EXPECT_EQ(std::memcmp(dst.plane[0].data, src.plane[0].data, 640 * 480), 0);
  FbFreeImage(h.heap(), &dst);
  FbFreeImage(h.heap(), &src);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbResampleImage, ColumnsOfAGreyRamp) {
  CountingHeap h;
  GT_IMAGE src, dst;
  ASSERT_EQ(FbAllocImage(h.heap(), &src, 300, 2, GT_FORMAT_GRAY8), SFB_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 300; ++x) src.plane[0].data[y * 300 + x] = (uint8_t)x;
  // 300 / 200 = 1.5, and 1.5 * 65536 = 98304.
  EXPECT_EQ(FbResampleStep(300, 200), 98304u);
  ASSERT_EQ(FbResampleImage(h.heap(), &src, 200, 2, &dst), SFB_OK);
  // Output column i reads source column floor(1.5 * i): column 3 gives 4.5, hence 4, and column 7
  // gives 10.5, hence 10. The ramp wraps at 256, but these columns stay far below that.
  const uint8_t expected[] = {0, 1, 3, 4, 6, 7, 9, 10};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dst.plane[0].data[i], expected[i]);
  FbFreeImage(h.heap(), &dst);
  FbFreeImage(h.heap(), &src);
}

TEST(FbResampleImage, PackedAndRgbKeepTheirByteOrder) {
  CountingHeap h;
  GT_IMAGE src, dst;
  ASSERT_EQ(FbAllocImage(h.heap(), &src, 8, 2, GT_FORMAT_YUYV), SFB_OK);
  for (int y = 0; y < 2; ++y)
    for (int p = 0; p < 4; ++p) {
      uint8_t* q = src.plane[0].data + y * 16 + 4 * p;
      q[0] = (uint8_t)(2 * p);      // Y of pixel 2p
      q[1] = (uint8_t)(100 + p);    // Cb of pair p
      q[2] = (uint8_t)(2 * p + 1);  // Y of pixel 2p + 1
      q[3] = (uint8_t)(200 + p);    // Cr of pair p
    }
  ASSERT_EQ(FbResampleImage(h.heap(), &src, 4, 1, &dst), SFB_OK);
  // Luma comes from pixels 0, 2, 4 and 6, while chroma comes from whole pairs 0 and 2, hence 100,
  // 200 and then 102, 202.
  const uint8_t yuyv[] = {0, 100, 2, 200, 4, 102, 6, 202};
  EXPECT_EQ(std::memcmp(dst.plane[0].data, yuyv, 8), 0);
  FbFreeImage(h.heap(), &dst);
  src.format = GT_FORMAT_UYVY;  // the same bytes read as Cb Y0 Cr Y1
  ASSERT_EQ(FbResampleImage(h.heap(), &src, 4, 1, &dst), SFB_OK);
  // Now the luma bytes are q[1] and q[3]. Even pixels are the first of their pair, so luma is 100
  // to 103 and the 200s drop out; pairs 0 and 2 supply chroma 0, 1 and 4, 5.
  const uint8_t uyvy[] = {0, 100, 1, 101, 4, 102, 5, 103};
  EXPECT_EQ(std::memcmp(dst.plane[0].data, uyvy, 8), 0);
  FbFreeImage(h.heap(), &dst);
  FbFreeImage(h.heap(), &src);

  ASSERT_EQ(FbAllocImage(h.heap(), &src, 4, 1, GT_FORMAT_RGB32), SFB_OK);
  for (int i = 0; i < 16; ++i) src.plane[0].data[i] = (uint8_t)i;
  ASSERT_EQ(FbResampleImage(h.heap(), &src, 2, 1, &dst), SFB_OK);
  // Pixels 0 and 2 are kept as whole groups of four bytes.
  const uint8_t rgb[] = {0, 1, 2, 3, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(dst.plane[0].data, rgb, 8), 0);
  FbFreeImage(h.heap(), &dst);
  FbFreeImage(h.heap(), &src);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbScaleRegion, RectangleOfAView) {
  CountingHeap h;
  GT_IMAGE src, dst;
  ASSERT_EQ(FbAllocImage(h.heap(), &src, 8, 8, GT_FORMAT_YUV420_PLANAR), SFB_OK);
  for (int i = 0; i < 64; ++i) src.plane[0].data[i] = (uint8_t)i;
  for (int i = 0; i < 16; ++i) src.plane[1].data[i] = src.plane[2].data[i] = (uint8_t)(100 + i);
  ASSERT_EQ(FbAllocImage(h.heap(), &dst, 2, 2, GT_FORMAT_YUV420_PLANAR), SFB_OK);
  const FbImageView view{src, 0, 0};
  const FbBox rect{1, 1, 4, 4};
  FbScaleRegionPlanar(&view, &rect, &dst);
  // A 4 x 4 rectangle into 2 x 2 pixels steps by 2 from (1, 1), so the samples lie at columns and
  // rows 1 and 3.
  EXPECT_EQ(dst.plane[0].data[0], 1 * 8 + 1);
  EXPECT_EQ(dst.plane[0].data[1], 1 * 8 + 3);
  EXPECT_EQ(dst.plane[0].data[2], 3 * 8 + 1);
  EXPECT_EQ(dst.plane[0].data[3], 3 * 8 + 3);
  EXPECT_EQ(dst.plane[1].data[0], 100);  // chroma (floor(0.5), floor(0.5))
  FbFreeImage(h.heap(), &dst);

  // A view whose planes start at (2, 2) of the larger image.
  FbImageView inner{src, 2, 2};
  ASSERT_EQ(FbAllocImage(h.heap(), &dst, 2, 2, GT_FORMAT_GRAY8), SFB_OK);
  const FbBox r2{4, 4, 2, 2};
  FbScaleRegionPlanar(&inner, &r2, &dst);
  // The rectangle is in outer coordinates: (4, 4) less the view origin (2, 2) is pixel (2, 2) of
  // the planes.
  EXPECT_EQ(dst.plane[0].data[0], 2 * 8 + 2);
  FbFreeImage(h.heap(), &dst);

  // Semi-planar chroma pairs keep their order.
  GT_IMAGE nv;
  ASSERT_EQ(FbAllocImage(h.heap(), &nv, 8, 4, GT_FORMAT_NV21), SFB_OK);
  for (int i = 0; i < 16; ++i) nv.plane[1].data[i] = (uint8_t)i;
  ASSERT_EQ(FbResampleImage(h.heap(), &nv, 4, 2, &dst), SFB_OK);
  // Pairs 0 and 2 of the first chroma row are taken, each with its two bytes in source order.
  const uint8_t pairs[] = {0, 1, 4, 5};
  EXPECT_EQ(std::memcmp(dst.plane[1].data, pairs, 4), 0);
  FbFreeImage(h.heap(), &dst);
  FbFreeImage(h.heap(), &nv);
  FbFreeImage(h.heap(), &src);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

}  // namespace
