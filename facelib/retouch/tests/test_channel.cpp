// Channel extraction and path tracing.
#include "facelib/retouch/FbChannel.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/PlaneImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using orcada::testsupport::GreyView;

// Luma and the two chroma planes (or the one of chroma pairs) with ramps of their own.
struct Yuv : orcada::testsupport::PlaneImage {
  Yuv(uint32_t format, int w, int h)
      : PlaneImage(format, w, h, [](int k, size_t i) {
          return (uint8_t)(k == 0 ? i * 7 + i / 13 : k == 1 ? i * 3 + 1 : i * 5 + 2);
        }) {}
  const std::vector<uint8_t>& y = planes[0];
  const std::vector<uint8_t>& u = planes[1];
  const std::vector<uint8_t>& v = planes[2];
};

TEST(SfbExtractChannel, Formats) {
  std::vector<uint8_t> out;
  {
    Yuv s(GT_FORMAT_YUV420_PLANAR, 640, 480);
    GT_IMAGE d = GreyView(out, 320, 240);
    SfbExtractChannel(&s.image, 0, nullptr, &d);
    for (int j : {0, 1, 100, 239})
      for (int i : {0, 3, 319}) EXPECT_EQ(out[j * 320 + i], s.y[(2 * j) * 640 + 2 * i]);
    SfbExtractChannel(&s.image, 2, nullptr, &d);
    for (int j : {0, 1, 100, 239})
      for (int i : {0, 3, 319}) EXPECT_EQ(out[j * 320 + i], s.v[j * 320 + i]);
    // 101 columns into 50: step 2, the last column is never sampled.
    GT_IMAGE n = GreyView(out, 50, 10);
    const int32_t rect[4] = {10, 20, 101, 10};
    SfbExtractChannel(&s.image, 0, rect, &n);
    EXPECT_EQ(out[49], s.y[20 * 640 + 10 + 98]);
    EXPECT_EQ(out[9 * 50 + 1], s.y[29 * 640 + 12]);
  }
  {
    // Packed: the Cb of the pair of pixels 2 and 3 is byte 4 of the row.
    Yuv s(GT_FORMAT_UYVY, 16, 4);
    GT_IMAGE d = GreyView(out, 4, 2);
    const int32_t rect[4] = {3, 1, 8, 2};
    SfbExtractChannel(&s.image, 1, rect, &d);
    EXPECT_EQ(out[0], s.y[32 + 4]);
    EXPECT_EQ(out[1], s.y[32 + 8]);  // pixel 5: the pair of 4 and 5
    SfbExtractChannel(&s.image, 0, rect, &d);
    EXPECT_EQ(out[0], s.y[32 + 7]);
    Yuv t(GT_FORMAT_YUYV, 16, 4);
    SfbExtractChannel(&t.image, 2, rect, &d);
    EXPECT_EQ(out[0], t.y[32 + 4 + 3]);
  }
  {
    Yuv s(GT_FORMAT_NV21, 16, 8);
    GT_IMAGE d = GreyView(out, 4, 2);
    const int32_t rect[4] = {5, 2, 8, 4};
    SfbExtractChannel(&s.image, 1, rect, &d);  // NV21: Cb is the second byte of the pair
    EXPECT_EQ(out[0], s.u[1 * 16 + 4 + 1]);
    EXPECT_EQ(out[4 + 1], s.u[2 * 16 + 6 + 1]);
    s.image.format = GT_FORMAT_NV12;
    SfbExtractChannel(&s.image, 1, rect, &d);
    EXPECT_EQ(out[0], s.u[1 * 16 + 4]);
    Yuv q(GT_FORMAT_YUV422_PLANAR, 16, 8);
    SfbExtractChannel(&q.image, 1, rect, &d);
    EXPECT_EQ(out[0], q.u[2 * 8 + 2]);
    EXPECT_EQ(out[4 + 1], q.u[4 * 8 + 2 + 1]);
    Yuv p(GT_FORMAT_YUV444_PLANAR, 16, 8);
    SfbExtractChannel(&p.image, 2, rect, &d);
    EXPECT_EQ(out[4 + 1], p.v[4 * 16 + 7]);
  }
  {
    // A full-size copy of subsampled chroma: every pixel gets the sample that covers it
    // (a halved step of 0 would repeat the region's first sample along each row).
    Yuv s(GT_FORMAT_YUV420_PLANAR, 16, 8);
    GT_IMAGE d = GreyView(out, 7, 5);
    const int32_t rect[4] = {3, 1, 7, 5};
    SfbExtractChannel(&s.image, 2, rect, &d);
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[j * 7 + i], s.v[((1 + j) / 2) * 8 + (3 + i) / 2]) << i << "," << j;
    Yuv q(GT_FORMAT_YUV422_PLANAR, 16, 8);
    SfbExtractChannel(&q.image, 1, rect, &d);
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[j * 7 + i], q.u[(1 + j) * 8 + (3 + i) / 2]) << i << "," << j;
    // Step 3 (odd): columns 3, 6, 9 of luma lie over chroma columns 1, 3, 4.
    GT_IMAGE e = GreyView(out, 3, 1);
    const int32_t wide[4] = {3, 2, 9, 1};
    SfbExtractChannel(&s.image, 1, wide, &e);
    EXPECT_EQ(out[0], s.u[1 * 8 + 1]);
    EXPECT_EQ(out[1], s.u[1 * 8 + 3]);
    EXPECT_EQ(out[2], s.u[1 * 8 + 4]);
  }
  // A grey source is not an input: the destination stays as it was.
  std::vector<uint8_t> src;
  GT_IMAGE g = GreyView(src, 8, 8);
  GT_IMAGE d = GreyView(out, 4, 4);
  std::fill(out.begin(), out.end(), 77);
  SfbExtractChannel(&g, 0, nullptr, &d);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 77; }));
}

// Path tracing.

TEST(FbTracePaths, FlatMapsAndValleys) {
  std::vector<uint8_t> px;
  GT_IMAGE map = GreyView(px, 9, 6);
  std::fill(px.begin(), px.end(), 50);
  std::vector<int32_t> path(9, -1);
  // Flat: ties climb one row per column toward row 0 (min, max-high) or descend
  // toward the last row (max-low).
  FbTraceMinPath(&map, 4, 3, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{0, 0, 1, 2, 3, 2, 1, 0, 0}));
  FbTraceMaxPathHigh(&map, 4, 3, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{0, 0, 1, 2, 3, 2, 1, 0, 0}));
  FbTraceMaxPathLow(&map, 4, 3, 6, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{5, 5, 5, 4, 3, 4, 5, 5, 5}));
  // x1 = x0: only the leftward part and the trailing fill.
  FbTraceMaxPathLow(&map, 4, 1, 4, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{5, 4, 3, 2, 1, 1, 1, 1, 1}));
  // A dark valley on row 4 with one dip on row 5 at column 6; a ridge on row 1.
  for (int x = 0; x < 9; ++x) px[4 * 9 + x] = 10, px[1 * 9 + x] = 200;
  px[5 * 9 + 6] = 5;
  px[2 * 9 + 2] = 220;
  FbTraceMinPath(&map, 0, 4, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{4, 4, 4, 4, 4, 4, 5, 4, 4}));
  FbTraceMaxPathHigh(&map, 8, 1, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{1, 1, 2, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
