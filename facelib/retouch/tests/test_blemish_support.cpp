// The stretch of a work map and the block blend that writes a repair into a plane.
#include "facelib/retouch/FbBlemishSupport.h"
#include "tools/testsupport/GreyImage.h"
#include "tools/testsupport/PlaneImage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using orcada::testsupport::GreyView;
using orcada::testsupport::PlaneImage;

TEST(FbStretchGrey, WorkedValues) {
  std::vector<uint8_t> px(101);
  // The values run from 10 to 110, so the range is 100 and the index i equals v - min.
  for (int i = 0; i <= 100; ++i) px[i] = (uint8_t)(10 + i);
  GT_IMAGE g = GreyView(px, 101, 1);
  FbStretchGrey(&g, 255);
  EXPECT_EQ(px[0], 0);
  // 50 * 255 / 100 is 127.5, which pins truncation; rounding to nearest would give 128.
  EXPECT_EQ(px[50], 127);
  EXPECT_EQ(px[100], 255);
  // A top below 255: (v - min) * top / (max - min), truncating.
  for (int i = 0; i <= 100; ++i) px[i] = (uint8_t)(10 + i);
  FbStretchGrey(&g, 7);
  EXPECT_EQ(px[0], 0);
  // 14 * 7 / 100 = 0.98 drops to 0 and 15 * 7 / 100 = 1.05 becomes 1, so these two neighbours mark
  // the first step of the output.
  EXPECT_EQ(px[14], 0);
  EXPECT_EQ(px[15], 1);
  EXPECT_EQ(px[100], 7);
  // Uniform: every byte 0.
  std::vector<uint8_t> flat(30, 77);
  GT_IMAGE f = GreyView(flat, 6, 5);
  // With max equal to min the formula would divide by zero, so this case has a result of its own.
  FbStretchGrey(&f, 255);
  EXPECT_EQ(flat, std::vector<uint8_t>(30, 0));
}

TEST(FbStretchGrey, StrideAndUnusableRecords) {
  // Padding bytes past the width are neither read for min / max nor written.
  std::vector<uint8_t> buf = {20, 40, 0, 255, 30, 60, 0, 255};
  // Two pixels and two padding bytes per row. The padding holds 0 and 255, so reading it would
  // change the range. The real range is 20 to 60: 40 gives 20 * 255 / 40 = 127 and 30 gives 63.
  GT_IMAGE g = GreyView(buf.data(), 2, 2, 4);
  FbStretchGrey(&g, 255);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 127, 0, 255, 63, 255, 0, 255}));
  std::vector<uint8_t> keep = {5, 9, 13, 17};
  const std::vector<uint8_t> before = keep;
  GT_IMAGE bad = GreyView(keep, 2, 2);
  // Each pass spoils one field of a fresh copy of the record; a stride of 1 is shorter than the
  // width of 2. The pixels must come through unchanged.
  for (int k = 0; k < 4; ++k) {
    GT_IMAGE b = bad;
    if (k == 0) b.width = 0;
    if (k == 1) b.format = 0;
    if (k == 2) b.plane[0].data = nullptr;
    if (k == 3) b.plane[0].stride = 1;
    FbStretchGrey(&b, 255);
    EXPECT_EQ(keep, before) << k;
  }
  // There is nothing to compare for a null record; the call just has to return.
  FbStretchGrey(nullptr, 255);
}

// The blend by its definition: convex bilinear weights per sample, no increments.
struct Walk {
  // hx and vy divide luma positions down to samples of the chosen plane: 1 and 1 for luma, 2 and 2
  // for 4:2:0 chroma.
  uint8_t channel;
  int hx, vy;
};

// Computes the expected plane block by block, each block covering s x s samples with its weight
// and value taken from four corners. It writes into the copy it is given, so the caller must take
// that copy before running the real blend.
void ReferenceBlend(std::vector<uint8_t>& plane, int planeStride, const Walk& k,
                    const GT_IMAGE& values, const GT_IMAGE& weights, const int32_t pos[2],
                    const int32_t rect[4], const int32_t area[4], const uint8_t* table, int s) {
  // L becomes log2 of s, which has to be a power of two: s = 4 gives 2 and s = 1 gives 0.
  int L = 0;
  while ((2 << L) <= s) ++L;
  const int nbx = area[2] / k.hx, nby = area[3] / k.vy;
  // Values are indexed from the corner of rect and weights from the corner of area, so this offset
  // is added in V but not in W.
  const int offx = (area[0] - rect[0]) / k.hx, offy = (area[1] - rect[1]) / k.vy;
  auto W = [&](int c, int r) { return (int64_t)weights.plane[0].data[r * weights.plane[0].stride + c]; };
  auto V = [&](int c, int r) {
    return (int64_t)values.plane[0].data[(r + offy) * values.plane[0].stride + c + offx];
  };
  // The last block row is never written; it serves as the lower corners of the row above it.
  for (int j = 0; j + 1 < nby; ++j)
    for (int i = 0; i < nbx; ++i) {
      // The last column has no right neighbour and repeats its own corners, so it stays constant
      // from left to right.
      const bool last = i + 1 == nbx;
      // The weight map has one entry per luma block, so its indices are scaled by hx and vy; the
      // value map is already at the plane's own resolution.
      const int64_t A = W(i * k.hx, j * k.vy), C = W(i * k.hx, (j + 1) * k.vy);
      const int64_t B = last ? A : W((i + 1) * k.hx, j * k.vy);
      const int64_t D = last ? C : W((i + 1) * k.hx, (j + 1) * k.vy);
      const int64_t a = V(i, j), c = V(i, j + 1), b = last ? a : V(i + 1, j), d = last ? c : V(i + 1, j + 1);
      for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
          // The four factors add up to s * s, which the shift by 2 * L divides out again. For s =
          // 4, x = 1, y = 0 this is (12 * A + 4 * B) >> 4.
          const int64_t fw = ((s - x) * (s - y) * A + x * (s - y) * B + (s - x) * y * C + x * y * D) >> (2 * L);
          const int64_t fv = ((s - x) * (s - y) * a + x * (s - y) * b + (s - x) * y * c + x * y * d) >> (2 * L);
          if (fw <= 0) continue;
          uint8_t& p = plane[(size_t)(pos[1] / k.vy + j * s + y) * planeStride + pos[0] / k.hx + i * s + x];
          // Weights count in 1/256, so even a weight of 255 keeps a small share of the old sample.
          // The interpolated value goes through the table before it is blended.
          p = (uint8_t)((table[fv] * fw + p * (256 - fw)) >> 8);
        }
    }
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
  // The seed is fixed by the caller, so a failing case can be repeated with the same bytes.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = (uint8_t)d(rng);
  return v;
}

TEST(FbBlendTableMaskedPlane, MatchesTheBilinearDefinition) {
  uint8_t table[256];
  // A falling table, from 255 down to 128, makes a blend that skipped the lookup give different
  // samples.
  for (int i = 0; i < 256; ++i) table[i] = (uint8_t)(255 - i / 2);
  struct Case {
    uint32_t format;
    uint8_t channel;
    int hx, vy, s;
  };
  const Case cases[] = {
      {GT_FORMAT_YUV444_PLANAR, 0, 1, 1, 4}, {GT_FORMAT_YUV444_PLANAR, 2, 1, 1, 2},
      {GT_FORMAT_YUV422_PLANAR, 1, 2, 1, 4}, {GT_FORMAT_YUV420_PLANAR, 0, 1, 1, 1},
      {GT_FORMAT_YUV420_PLANAR, 1, 2, 2, 2}, {GT_FORMAT_YUV420_PLANAR, 2, 2, 2, 4},
      {GT_FORMAT_NV12, 0, 1, 1, 8},
  };
  // With s = 8 the blocks start at (32, 16) and span 64 x 48 pixels, so they end exactly at the
  // right and bottom edges of this size.
  const int w = 96, h = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " ch " << (int)c.channel
                                    << " s " << c.s);
    PlaneImage img(c.format, w, h, [](int k, size_t i) { return (uint8_t)((i * 7 + k * 31) & 255); });
    const int32_t pos[2] = {4 * c.s, 2 * c.s};
    // Rect and area have the same corner, so the offset between them is 0 although the corner
    // itself is not.
    const int32_t rect[4] = {1, 1, 8, 6}, area[4] = {1, 1, 8, 6};
    const int nbx = area[2] / c.hx, nby = area[3] / c.vy;
    std::vector<uint8_t> wpx = RandomBytes((size_t)area[2] * area[3], 5 + c.s);
    // Scattered zero weights put blocks with some empty corners among the random ones.
    for (size_t i = 0; i < wpx.size(); i += 5) wpx[i] = 0;
    std::vector<uint8_t> vpx = RandomBytes((size_t)nbx * nby, 9 + c.channel);
    GT_IMAGE weights = GreyView(wpx, area[2], area[3]);
    GT_IMAGE values = GreyView(vpx, nbx, nby);
    // For the planar layouts the channel number is also the plane index; NV12 appears here with
    // luma alone.
    const int k = c.format == GT_FORMAT_NV12 ? 0 : c.channel;
    std::vector<uint8_t> expect = img.planes[k];
    ReferenceBlend(expect, (int)img.image.plane[k].stride, {c.channel, c.hx, c.vy}, values,
                   weights, pos, rect, area, table, c.s);
    // Without this check, a blend that did nothing would pass whenever the reference changed
    // nothing either.
    ASSERT_NE(expect, img.planes[k]);
    const std::vector<uint8_t> other = img.planes[k == 0 ? 1 : 0];
    ASSERT_EQ(FbBlendTableMaskedPlane(c.channel, &img.image, &values, &weights, pos, rect, area,
                                      table, (uint32_t)c.s),
              SFB_OK);
    EXPECT_EQ(img.planes[k], expect);
    EXPECT_EQ(img.planes[k == 0 ? 1 : 0], other);  // only the chosen plane is written
  }
}

TEST(FbBlendTableMaskedPlane, WorkedBlocks) {
  uint8_t table[256];
  // A constant table makes the result depend on the weights alone, whatever the value map holds.
  for (int i = 0; i < 256; ++i) table[i] = 200;
  // One block row of two 4 x 4 blocks (plus the row below that only feeds it):
  // weights 0 at the left corners, 255 at the right ones.
  PlaneImage img(GT_FORMAT_YUV444_PLANAR, 8, 8, [](int, size_t) { return (uint8_t)40; });
  std::vector<uint8_t> wpx = {0, 255, 0, 255}, vpx = {200, 200, 200, 200};
  GT_IMAGE weights = GreyView(wpx, 2, 2), values = GreyView(vpx, 2, 2);
  const int32_t pos[2] = {0, 0}, r[4] = {0, 0, 2, 2};
  ASSERT_EQ(FbBlendTableMaskedPlane(0, &img.image, &values, &weights, pos, r, r, table, 4), SFB_OK);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* row = &img.planes[0][y * 8];
    EXPECT_EQ(row[0], 40) << y;  // weight 0: unchanged
    // The weights 63, 127 and 191 give 79, 119 and 159.
    for (int x = 1; x < 4; ++x) {
      // w = 255 x / 4: (200 w + 40 (256 - w)) >> 8, rising toward the right.
      const int w = 255 * x / 4;
      EXPECT_EQ(row[x], (200 * w + 40 * (256 - w)) >> 8) << x << "," << y;
      EXPECT_GT(row[x], row[x - 1]);
    }
    // The second block is the last one, so its weight stays at 255 and the samples become 51040 >>
    // 8 = 199.
    for (int x = 4; x < 8; ++x) EXPECT_EQ(row[x], (200 * 255 + 40) >> 8);  // last block: B = A
  }
  for (int i = 32; i < 64; ++i) EXPECT_EQ(img.planes[0][i], 40);  // the last block row
  // All weights 0: nothing changes.
  PlaneImage still(GT_FORMAT_YUV420_PLANAR, 16, 16, [](int k, size_t i) { return (uint8_t)(i + k); });
  const std::vector<uint8_t> before[3] = {still.planes[0], still.planes[1], still.planes[2]};
  // The table still returns 200 for the value 9, so a block written despite its zero weight would
  // show.
  std::vector<uint8_t> zero(16, 0), vals(16, 9);
  GT_IMAGE zw = GreyView(zero, 4, 4), zv = GreyView(vals, 4, 4);
  const int32_t r4[4] = {0, 0, 4, 4};
  for (uint8_t ch = 0; ch < 3; ++ch)
    EXPECT_EQ(FbBlendTableMaskedPlane(ch, &still.image, &zv, &zw, pos, r4, r4, table, 4), SFB_OK);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(still.planes[k], before[k]);
  // Areas of a single block row (for 4:2:0 chroma: two luma block rows) have no row
  // below to interpolate toward and change nothing.
  std::vector<uint8_t> full(16, 255);
  // Full weights this time, so that unchanged planes can come only from the missing lower row. For
  // 4:2:0 chroma, an area two rows high halves to one.
  GT_IMAGE fw = GreyView(full, 4, 4);
  const int32_t row1[4] = {0, 0, 4, 1}, row2[4] = {0, 0, 4, 2};
  EXPECT_EQ(FbBlendTableMaskedPlane(0, &still.image, &zv, &fw, pos, row1, row1, table, 4), SFB_OK);
  EXPECT_EQ(FbBlendTableMaskedPlane(1, &still.image, &zv, &fw, pos, row2, row2, table, 4), SFB_OK);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(still.planes[k], before[k]);
}

TEST(FbBlendTableMaskedPlane, ChromaTakesEverySecondWeight) {
  // 4:2:0 Cb: blocks of 2 x 2 chroma samples; weight columns and rows 0, 2, 4 are
  // read, the odd ones never (they are 255 here and would change the result).
  uint8_t table[256];
  // The identity table lets the value 228 reach the blend as it is.
  for (int i = 0; i < 256; ++i) table[i] = (uint8_t)i;
  PlaneImage img(GT_FORMAT_YUV420_PLANAR, 16, 16, [](int, size_t) { return (uint8_t)100; });
  std::vector<uint8_t> wpx(6 * 6, 0), vpx(9, 228);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) wpx[y * 6 + x] = (x % 2 || y % 2) ? 255 : 128;
  GT_IMAGE weights = GreyView(wpx, 6, 6), values = GreyView(vpx, 3, 3);
  // Luma position (2, 2) is chroma sample (1, 1), and 6 x 6 luma blocks become 3 x 3 chroma
  // blocks, the last row of which only feeds the one above.
  const int32_t pos[2] = {2, 2}, r[4] = {0, 0, 6, 6};
  const std::vector<uint8_t> y0 = img.planes[0], cr = img.planes[2];
  ASSERT_EQ(FbBlendTableMaskedPlane(1, &img.image, &values, &weights, pos, r, r, table, 2), SFB_OK);
  // Chroma samples (1..6, 1..4) change: 3 blocks across, 2 block rows, from sample (1, 1).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in = x >= 1 && x < 7 && y >= 1 && y < 5;
      // The expected sample is 164; had a corner weight of 255 been used throughout, it would be
      // 227.
      EXPECT_EQ(img.planes[1][y * 8 + x], in ? (228 * 128 + 100 * 128) >> 8 : 100) << x << "," << y;
    }
  EXPECT_EQ(img.planes[0], y0);
  EXPECT_EQ(img.planes[2], cr);
}

TEST(FbBlendTableMaskedPlane, RefusesBadArgumentsBeforeWriting) {
  // A table of zeros with weights of 255 turns any sample that is written to 0, so a write before
  // a refusal would show in the final comparison.
  uint8_t table[256] = {};
  PlaneImage img(GT_FORMAT_YUV420_PLANAR, 32, 32, [](int k, size_t i) { return (uint8_t)(i * 3 + k); });
  std::vector<uint8_t> wpx(64, 255), vpx(64, 0);
  GT_IMAGE weights = GreyView(wpx, 8, 8), values = GreyView(vpx, 8, 8);
  const int32_t pos[2] = {0, 0}, r8[4] = {0, 0, 8, 8};
  const std::vector<uint8_t> before[3] = {img.planes[0], img.planes[1], img.planes[2]};
  // Fixes the table and passes on the rest, so that a case can spoil one argument and keep the
  // others valid.
  auto blend = [&](uint8_t ch, GT_IMAGE* im, const GT_IMAGE* v, const GT_IMAGE* w, const int32_t* p,
                   const int32_t* rect, const int32_t* area, uint32_t s) {
    return FbBlendTableMaskedPlane(ch, im, v, w, p, rect, area, table, s);
  };
  // Wraps the four numbers because a plain array cannot be an element of the braced list in the
  // loop. The last two boxes start at 1 and span 32 blocks, ending one past the image size of 32.
  struct Box {
    int32_t v[4];
  };
  // Block rectangles refused against the image size, as they are given.
  for (const Box& b : {Box{{-1, 0, 4, 4}}, Box{{0, -1, 4, 4}}, Box{{0, 0, 0, 4}}, Box{{0, 0, 4, 0}},
                       Box{{1, 0, 32, 4}}, Box{{0, 1, 4, 32}}})
    EXPECT_EQ(blend(0, &img.image, &values, &weights, pos, b.v, b.v, 4), SFB_ERR_BAD_ARGUMENT)
        << b.v[0] << "," << b.v[1] << "," << b.v[2] << "," << b.v[3];
  // A rectangle that fits the width in blocks but whose pixels leave the image.
  const int32_t p1[2] = {4, 0};
  // 4 + 8 * 4 = 36 pixels, beyond the width of 32.
  EXPECT_EQ(blend(0, &img.image, &values, &weights, p1, r8, r8, 4), SFB_ERR_BAD_ARGUMENT);
  const int32_t pneg[2] = {-4, 0};
  // With s = 2 the right edge would be 12, well inside, so the negative start alone has to cause
  // the refusal.
  EXPECT_EQ(blend(0, &img.image, &values, &weights, pneg, r8, r8, 2), SFB_ERR_BAD_ARGUMENT);
  const int32_t r9[4] = {0, 0, 9, 4};
  EXPECT_EQ(blend(0, &img.image, &values, &weights, pos, r9, r9, 4), SFB_ERR_BAD_ARGUMENT);
  // An area outside its rectangle; weights or values smaller than the walk reads.
  const int32_t r4[4] = {0, 0, 4, 4}, a5[4] = {1, 0, 4, 4};
  // The area covers columns 1 to 4 of a rectangle whose columns are 0 to 3.
  EXPECT_EQ(blend(0, &img.image, &values, &weights, pos, r4, a5, 2), SFB_ERR_BAD_ARGUMENT);
  // The view has the same bytes as the full map but claims 7 columns, so the refusal must come
  // from the record's size.
  GT_IMAGE small = GreyView(wpx.data(), 7, 8);
  EXPECT_EQ(blend(0, &img.image, &values, &small, pos, r8, r8, 4), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(blend(0, &img.image, &small, &weights, pos, r8, r8, 4), SFB_ERR_BAD_ARGUMENT);
  // Null arguments, block size 0, channel 3, unusable records.
  EXPECT_EQ(blend(0, nullptr, &values, &weights, pos, r8, r8, 4), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(blend(0, &img.image, &values, &weights, pos, nullptr, r8, 4), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(blend(0, &img.image, &values, &weights, pos, r8, r8, 0), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(blend(3, &img.image, &values, &weights, pos, r8, r8, 4), SFB_ERR_BAD_ARGUMENT);
  // The copy keeps img usable. The missing Cr plane is refused although only luma is asked for.
  GT_IMAGE noPlane = img.image;
  noPlane.plane[2].data = nullptr;
  EXPECT_EQ(blend(0, &noPlane, &values, &weights, pos, r8, r8, 4), SFB_ERR_BAD_ARGUMENT);
  GT_IMAGE noFormat = img.image;
  noFormat.format = 0;
  EXPECT_EQ(blend(0, &noFormat, &values, &weights, pos, r8, r8, 4), SFB_ERR_BAD_ARGUMENT);
  // One comparison covers all the refusals above, since they share this image.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(img.planes[k], before[k]);

  // Layouts: NV12 chroma and the packed and grey formats are not blended here.
  PlaneImage nv(GT_FORMAT_NV12, 32, 32, [](int, size_t) { return (uint8_t)1; });
  EXPECT_EQ(blend(1, &nv.image, &values, &weights, pos, r8, r8, 4), SFB_ERR_UNSUPPORTED);
  // The same image is accepted for luma, so support depends on the channel as well as the format.
  EXPECT_EQ(blend(0, &nv.image, &values, &weights, pos, r8, r8, 4), SFB_OK);
  // Luma is requested from valid images here, so the format alone decides; NV21 is refused even
  // for the channel that NV12 allows.
  for (uint32_t f : {GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_GRAY8, GT_FORMAT_NV21}) {
    PlaneImage o(f, 32, 32, [](int, size_t) { return (uint8_t)1; });
    EXPECT_EQ(blend(0, &o.image, &values, &weights, pos, r8, r8, 4), SFB_ERR_UNSUPPORTED) << std::hex << f;
  }
}

}  // namespace
