/*
 * Exercises image allocation, copying, cropping, mask growth and rotated sampling against small
 * patterned images whose expected bytes can be worked out by hand. Memory comes from a
 * CountingHeap, which counts allocations, can fail a chosen one and reports the blocks still live,
 * so the tests can also check cleanup and what a failed call leaves in its outputs. The
 * RotatedExtraction fixture shares one heap and one 4:2:0 image among the sampling tests and
 * checks for leftover blocks after each of them.
 */
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using orcada::testsupport::CountingHeap;

const GT_IMAGE kZero{};

// Compares the whole record, so a leftover pointer, stride or format counts as not cleared.
bool IsZero(const GT_IMAGE& img) { return std::memcmp(&img, &kZero, sizeof(img)) == 0; }

// Fills every plane with a pattern that tells the planes, rows and columns apart.
void Pattern(GT_IMAGE& img) {
  for (uint32_t k = 0; k < FbPlaneCount(img.format); ++k) {
    // In format family 3 the planes after the first have half the rows; writing img.height rows
    // there would run past their end. Columns are counted in stride bytes, which also covers
    // interleaved and packed planes.
    const uint32_t rows = (k > 0 && GT_FORMAT_FAMILY(img.format) == 3) ? img.height / 2 : img.height;
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < img.plane[k].stride; ++c)
        img.plane[k].data[r * img.plane[k].stride + c] = (uint8_t)(k * 80 + r * 7 + c * 3);
  }
}

TEST(FbAllocImage, PlaneGeometryByFormat) {
  CountingHeap h;
  // Strides are in bytes for a width of 10: packed YUYV takes 2 bytes a pixel, hence 20, and NV12
  // chroma holds 5 pairs of 2 bytes, hence 10.
  const struct { uint32_t format; uint32_t planes; uint32_t stride[3]; } cases[] = {
      {GT_FORMAT_YUV444_PACKED, 1, {30}},  {GT_FORMAT_YUV444_PLANAR, 3, {10, 10, 10}},
      {GT_FORMAT_YUYV, 1, {20}},           {GT_FORMAT_YUV422_SEMIPLANAR, 2, {10, 20}},
      {GT_FORMAT_YUV422_PLANAR, 3, {10, 5, 5}}, {GT_FORMAT_NV12, 2, {10, 10}},
      {GT_FORMAT_YUV420_PLANAR, 3, {10, 5, 5}}, {GT_FORMAT_GRAY8, 1, {10}},
      {GT_FORMAT_RGB24, 1, {30}},          {0x50000009u, 1, {30}},
      {GT_FORMAT_RGB32, 1, {40}},          {0x5000000Cu, 1, {40}},
  };
  for (const auto& c : cases) {
    // The record starts uninitialised, so the null pointers expected in the unused plane slots
    // have to be written by the allocator.
    GT_IMAGE img;
    ASSERT_EQ(FbAllocImage(h.heap(), &img, 10, 6, c.format), SFB_OK) << std::hex << c.format;
    EXPECT_EQ(img.format, c.format);
    EXPECT_EQ(img.width, 10);
    EXPECT_EQ(img.height, 6);
    for (uint32_t k = 0; k < 4; ++k) {
      if (k < c.planes) {
        EXPECT_EQ(img.plane[k].stride, c.stride[k]) << std::hex << c.format << " plane " << k;
        EXPECT_NE(img.plane[k].data, nullptr);
      } else {
        EXPECT_EQ(img.plane[k].data, nullptr);
      }
    }
    FbFreeImage(h.heap(), &img);
  }
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbAllocImage, RefusalsLeaveTheRecordOrNothing) {
  CountingHeap h;
  GT_IMAGE img;
  // A recognisable fill shows whether a refused call wrote even one byte of the record.
  std::memset(&img, 0x5A, sizeof(img));
  const GT_IMAGE before = img;
  // 70000 x 70000 is 4,900,000,000 bytes, which would wrap to 605,032,704 in 32 bits; 0x60000000 x
  // 3 would wrap to 0x20000000.
  const struct { uint32_t w, h, format; } refused[] = {
      {10, 10, 0x50000002u}, {10, 10, 0x5000000Du}, {10, 10, 0x30000001u}, {0, 10, GT_FORMAT_GRAY8},
      {10, 0, GT_FORMAT_GRAY8}, {10, 10, 0},
      // Planes whose byte count does not fit in 32 bits are refused, never allocated short.
      {70000, 70000, GT_FORMAT_GRAY8}, {0x60000000u, 1, GT_FORMAT_RGB24},
      {0xFFFFFFFFu, 2, GT_FORMAT_YUYV},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(FbAllocImage(h.heap(), &img, c.w, c.h, c.format), SFB_ERR_BAD_ARGUMENT)
        << c.w << "x" << c.h << " " << std::hex << c.format;
    EXPECT_EQ(std::memcmp(&img, &before, sizeof(img)), 0);
  }
  // Refusals are decided before the heap is touched.
  EXPECT_EQ(h.allocations, 0);
  // A 1-pixel-wide 4:2:0 image has empty chroma planes: the allocator refuses 0
  // bytes, so the call fails with everything released and the record cleared.
  EXPECT_EQ(FbAllocImage(h.heap(), &img, 1, 8, GT_FORMAT_YUV420_PLANAR), SFB_ERR_NO_MEMORY);
  EXPECT_TRUE(IsZero(img));
  // A failure at any plane releases the planes made before it.
  for (long fail = 0; fail < 3; ++fail) {
    // Restarting the count makes the failing index equal the plane number: 0 for luma, 1 and 2 for
    // chroma.
    h.allocations = 0;
    h.failAt = fail;
    EXPECT_EQ(FbAllocImage(h.heap(), &img, 16, 16, GT_FORMAT_YUV420_PLANAR), SFB_ERR_NO_MEMORY);
    EXPECT_TRUE(IsZero(img));
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
}

TEST(FbCopyImage, SamePixelsAndFreshPlanes) {
  CountingHeap h;
  GT_IMAGE src, dst;
  ASSERT_EQ(FbAllocImage(h.heap(), &src, 12, 8, GT_FORMAT_YUV420_PLANAR), SFB_OK);
  Pattern(src);
  ASSERT_EQ(FbCopyImage(h.heap(), &src, &dst), SFB_OK);
  for (int k = 0; k < 3; ++k) {
    // The copy must own separate buffers, since both images are freed on their own below.
    EXPECT_NE(dst.plane[k].data, src.plane[k].data);
    // The 12 x 8 image has 8 luma rows of 12 bytes and 4 rows of 6 bytes in each chroma plane.
    const uint32_t rows = k ? 4 : 8;
    EXPECT_EQ(std::memcmp(dst.plane[k].data, src.plane[k].data, rows * src.plane[k].stride), 0);
  }
  FbFreeImage(h.heap(), &src);
  FbFreeImage(h.heap(), &dst);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbCropImage, EvenedRectanglesAndRefusals) {
  CountingHeap h;
  GT_IMAGE yuv, yuyv, nv21;
  ASSERT_EQ(FbAllocImage(h.heap(), &yuv, 20, 20, GT_FORMAT_YUV420_PLANAR), SFB_OK);
  ASSERT_EQ(FbAllocImage(h.heap(), &yuyv, 20, 20, GT_FORMAT_YUYV), SFB_OK);
  ASSERT_EQ(FbAllocImage(h.heap(), &nv21, 20, 20, GT_FORMAT_NV21), SFB_OK);
  Pattern(yuv);
  Pattern(yuyv);
  // The rectangle is x, y, width, height, all odd on purpose. For 4:2:0 each value drops to the
  // even number below, giving (2, 4) and 6 x 8, because one chroma sample serves a 2 x 2 block.
  const int32_t rect[4] = {3, 5, 7, 9};
  GT_IMAGE out;
  ASSERT_EQ(FbCropImage(h.heap(), rect, &yuv, &out), SFB_OK);
  EXPECT_EQ(out.width, 6);
  EXPECT_EQ(out.height, 8);
  // The crop starts at (2, 4): luma, and chroma at (1, 2).
  EXPECT_EQ(out.plane[0].data[0], yuv.plane[0].data[4 * 20 + 2]);
  // Output pixel (5, 1) comes from source pixel (2 + 5, 4 + 1).
  EXPECT_EQ(out.plane[0].data[1 * out.plane[0].stride + 5], yuv.plane[0].data[5 * 20 + 7]);
  EXPECT_EQ(out.plane[1].data[0], yuv.plane[1].data[2 * 10 + 1]);
  EXPECT_EQ(out.plane[2].data[out.plane[2].stride + 2], yuv.plane[2].data[3 * 10 + 3]);
  FbFreeImage(h.heap(), &out);
  ASSERT_EQ(FbCropImage(h.heap(), rect, &yuyv, &out), SFB_OK);
  EXPECT_EQ(out.width, 6);
  // YUYV shares chroma only between horizontal neighbours, so x and width are evened while row 5
  // and height 9 stay. The first byte is then at row 5, column 2, at 2 bytes a pixel.
  EXPECT_EQ(out.height, 9);
  EXPECT_EQ(out.plane[0].data[0], yuyv.plane[0].data[5 * 40 + 4]);
  FbFreeImage(h.heap(), &out);

  std::memset(&out, 0x33, sizeof(out));
  const GT_IMAGE untouched = out;
  // A width of 1 evens down to 0, leaving nothing to crop in either format.
  const int32_t narrow[4] = {4, 4, 1, 6};
  EXPECT_EQ(FbCropImage(h.heap(), narrow, &yuv, &out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbCropImage(h.heap(), narrow, &yuyv, &out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbCropImage(h.heap(), rect, &nv21, &out), SFB_ERR_UNSUPPORTED);
  // In turn: a negative x, a width one over the image's 20, a right edge at 22, and an empty
  // width.
  const int32_t outside[][4] = {{-1, 0, 4, 4}, {0, 0, 21, 4}, {18, 0, 4, 4}, {0, 0, 0, 4}};
  for (const auto& r : outside) EXPECT_EQ(FbCropImage(h.heap(), r, &yuv, &out), SFB_ERR_BAD_ARGUMENT);
  // This copy shares its plane pointers with yuv, so it must not be freed; the loop below releases
  // only the three originals.
  GT_IMAGE noPlanes = yuv;
  for (auto& p : noPlanes.plane) p.stride = 0;
  EXPECT_EQ(FbCropImage(h.heap(), rect, &noPlanes, &out), SFB_ERR_BAD_ARGUMENT);
  // One comparison covers all the refusals above, since none of them may write to the output
  // record.
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof(out)), 0);
  for (GT_IMAGE* img : {&yuv, &yuyv, &nv21}) FbFreeImage(h.heap(), img);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbDilateMaskValue, GrowsAndShrinksBySquares) {
  CountingHeap h;
  std::vector<uint8_t> m(5 * 4, 0);
  m[0] = 254;
  // Source and destination are the same buffer. Pixels set during the pass must not seed further
  // growth, otherwise the 254 would run on beyond the 2 x 2 block expected at the corner.
  ASSERT_EQ(FbDilateMaskValue(h.heap(), m.data(), 5, 4, m.data(), 1, 254, 0), SFB_OK);
  const std::vector<uint8_t> corner = {254, 254, 0, 0, 0, 254, 254, 0, 0, 0,
                                       0,   0,   0, 0, 0, 0,   0,   0, 0, 0};
  EXPECT_EQ(m, corner);
  // Shrinking: value 0 spreads over the 254 region.
  std::vector<uint8_t> full(7 * 7, 254);
  full[3 * 7 + 3] = 0;
  // The 9 is neither of the two mask values, so a pixel that was never written shows up.
  std::vector<uint8_t> out(full.size(), 9);
  ASSERT_EQ(FbDilateMaskValue(h.heap(), full.data(), 7, 7, out.data(), 2, 0, 254), SFB_OK);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(out[y * 7 + x], (std::abs(x - 3) <= 2 && std::abs(y - 3) <= 2) ? 0 : 254);
  // Makes the very next allocation fail. A radius of 1 would have left a 3 x 3 hole instead of the
  // 5 x 5 one, so any write to the output is noticed.
  h.failAt = h.allocations;
  std::vector<uint8_t> keep = out;
  EXPECT_EQ(FbDilateMaskValue(h.heap(), full.data(), 7, 7, out.data(), 1, 0, 254),
            SFB_ERR_NO_MEMORY);
  EXPECT_EQ(out, keep);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

// Luma is x + 4 * y, at most 39 + 116 = 155, so it never wraps in a byte. The first chroma plane
// varies only by column and the second only by row, so a wrong chroma index shows which axis is
// off.
class RotatedExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FbAllocImage(h.heap(), &img, 40, 30, GT_FORMAT_YUV420_PLANAR), SFB_OK);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) img.plane[0].data[y * 40 + x] = (uint8_t)(x + 4 * y);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 20; ++x) {
        img.plane[1].data[y * 20 + x] = (uint8_t)(100 + x);
        img.plane[2].data[y * 20 + x] = (uint8_t)(200 + y);
      }
  }
  void TearDown() override {
    // The image has to go first, so that any block still live was left behind by the test itself.
    FbFreeImage(h.heap(), &img);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  // Samples from the fixture's image unless another is passed. The region is allocated on the heap
  // and owned by the caller, so it is copied to a vector and released here, which keeps the leak
  // check in TearDown meaningful.
  std::vector<uint8_t> Extract(uint8_t channel, FbPoint c, FbSize s, int degrees, int step = 1,
                               const GT_IMAGE* from = nullptr) {
    uint8_t* out = nullptr;
    EXPECT_EQ(FbExtractRotatedRegion(channel, h.heap(), from ? from : &img, &c, &s, degrees, step, &out),
              SFB_OK);
    std::vector<uint8_t> v(out, out + s.w * s.h);
    FbHeapFree(h.heap(), out);
    return v;
  }
  CountingHeap h;
  GT_IMAGE img;
};

TEST_F(RotatedExtraction, SmallAnglesGiveAPlainSampledCrop) {
  // Angles up to 2 degrees round to rotation step 0, so they must match the unrotated crop
  // exactly. A 5 x 3 region centred on (20, 15) starts at (20 - 2, 15 - 1) = (18, 14).
  for (int degrees : {0, 1, 2}) {
    const auto v = Extract(0, {20, 15}, {5, 3}, degrees);
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 5; ++i) EXPECT_EQ(v[r * 5 + i], (18 + i) + 4 * (14 + r)) << degrees;
    EXPECT_EQ(v[1 * 5 + 2], 20 + 4 * 15);  // pixel (w/2, h/2) lies on the centre
  }
  // A step of 2 samples every other pixel around centre (10, 7) in step units.
  const auto s = Extract(0, {10, 7}, {3, 1}, 0, 2);
  // The centre is scaled by the step to (20, 14), so the row adds 4 * 14 = 56 and the columns are
  // 18, 20 and 22.
  EXPECT_EQ(s, (std::vector<uint8_t>{18 + 56, 20 + 56, 22 + 56}));
  // Chroma of 4:2:0 reads the pixel's chroma sample.
  const auto cb = Extract(1, {21, 15}, {1, 1}, 0);
  const auto cr = Extract(2, {21, 15}, {1, 1}, 0);
  // Pixel (21, 15) halves to chroma column 10 and row 7.
  EXPECT_EQ(cb[0], 100 + 10);
  EXPECT_EQ(cr[0], 200 + 7);
}

TEST_F(RotatedExtraction, QuarterTurnAndOutsideValue) {
  // degrees 90 (k = 54: cos 0, sin -1): output column i walks down the image.
  const auto v = Extract(0, {20, 15}, {3, 1}, 90);
  // Column 20 stays fixed while the row runs from 14 to 16.
  EXPECT_EQ(v, (std::vector<uint8_t>{20 + 4 * 14, 20 + 4 * 15, 20 + 4 * 16}));
  // The half turn mirrors both axes.
  const auto u = Extract(0, {20, 15}, {3, 1}, 180);
  // Offsets -1, 0, 1 are negated, so the columns run 21, 20, 19 along row 15.
  EXPECT_EQ(u, (std::vector<uint8_t>{21 + 60, 20 + 60, 19 + 60}));
  // Far outside the image every sample keeps the outside value.
  for (uint8_t b : Extract(0, {5000, -5000}, {4, 4}, 30)) EXPECT_EQ(b, 128);
  // Left edge: columns left of the image are outside.
  const auto edge = Extract(0, {0, 0}, {3, 1}, 0);
  // Width 3 around column 0 starts at column -1, so only the first sample is outside.
  EXPECT_EQ(edge, (std::vector<uint8_t>{128, 0, 1}));
}

TEST_F(RotatedExtraction, PackedLumaAndChromaAndRefusals) {
  GT_IMAGE packed;
  ASSERT_EQ(FbAllocImage(h.heap(), &packed, 4, 2, GT_FORMAT_YUYV), SFB_OK);
  // Pixels Y = 10 + x; pair chroma Cb = 50 + pair, Cr = 60 + pair.
  for (int y = 0; y < 2; ++y)
    for (int p = 0; p < 2; ++p) {
      // Each pair of pixels takes 4 bytes in the order Y, Cb, Y, Cr, and a row of 4 pixels is 8
      // bytes.
      uint8_t* q = packed.plane[0].data + y * 8 + 4 * p;
      q[0] = (uint8_t)(10 + 2 * p);
      q[1] = (uint8_t)(50 + p);
      q[2] = (uint8_t)(11 + 2 * p);
      q[3] = (uint8_t)(60 + p);
    }
  // The last pixel of a row counts as outside (B >= stride - 3).
  EXPECT_EQ(Extract(0, {1, 0}, {4, 1}, 0, 1, &packed), (std::vector<uint8_t>{128, 10, 11, 12}));
  // Pixel 2 starts at byte 4 and is read; pixel 3 starts at byte 6, which is not below 8 - 3 = 5,
  // so it gets 128.
  EXPECT_EQ(Extract(0, {2, 0}, {4, 1}, 0, 1, &packed), (std::vector<uint8_t>{10, 11, 12, 128}));
  // Pixels 0 and 1 share the first pair's chroma, hence the repeated 50.
  EXPECT_EQ(Extract(1, {2, 0}, {4, 1}, 0, 1, &packed), (std::vector<uint8_t>{50, 50, 51, 128}));
  EXPECT_EQ(Extract(2, {2, 0}, {4, 1}, 0, 1, &packed), (std::vector<uint8_t>{60, 60, 61, 128}));
  uint8_t* out = reinterpret_cast<uint8_t*>(&packed);
  FbPoint c{0, 0};
  FbSize s{2, 2};
  EXPECT_EQ(FbExtractRotatedRegion(3, h.heap(), &packed, &c, &s, 0, 1, &out), SFB_ERR_UNSUPPORTED);
  // Only the format differs; the planes still belong to packed, which is freed once at the end.
  GT_IMAGE grey = packed;
  grey.format = GT_FORMAT_GRAY8;
  EXPECT_EQ(FbExtractRotatedRegion(0, h.heap(), &grey, &c, &s, 0, 1, &out), SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(FbExtractRotatedRegion(0, h.heap(), &img, &c, &s, 0, 1, nullptr), SFB_ERR_BAD_ARGUMENT);
  const FbSize negative{-2, 3};
  EXPECT_EQ(FbExtractRotatedRegion(0, h.heap(), &img, &c, &negative, 0, 1, &out),
            SFB_ERR_BAD_ARGUMENT);
  h.failAt = h.allocations;
  // Any recognisable non-null address will do: it is only compared, to show that a failed
  // allocation leaves the caller's pointer alone.
  uint8_t* kept = reinterpret_cast<uint8_t*>(&grey);
  out = kept;
  EXPECT_EQ(FbExtractRotatedRegionPlanar(0, h.heap(), &img, &c, &s, 0, 1, &out), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(out, kept);
  FbFreeImage(h.heap(), &packed);
}

TEST_F(RotatedExtraction, OddWidthImagesStayInsideTheirChroma) {
  // An image made here with an odd width has width / 2 chroma columns; sampling
  // its last luma column must not read past the chroma plane.
  GT_IMAGE odd;
  ASSERT_EQ(FbAllocImage(h.heap(), &odd, 7, 5, GT_FORMAT_YUV420_PLANAR), SFB_OK);
  // At 7 x 5 each chroma plane is 3 columns by 2 rows, 6 bytes in all.
  std::memset(odd.plane[1].data, 77, 3 * 2);
  // Pixel (6, 4) halves to chroma (3, 2), one past the plane on both axes. With the whole plane
  // set to 77, the result proves that the sample came from inside it and is not the outside value
  // 128.
  const auto v = Extract(1, {6, 4}, {1, 1}, 0, 1, &odd);
  EXPECT_EQ(v[0], 77);
  FbFreeImage(h.heap(), &odd);
}

}  // namespace
