// The box filter and the summed-area table.
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "tools/testsupport/GreyImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using orcada::testsupport::GreyView;

// The filtered value of (c, r) by the clipped-window rule, summed directly.
uint8_t Reference(const std::vector<uint8_t>& src, int w, int h, int c, int r, uint32_t n) {
  // An even n acts as n + 1: n = 4 and n = 5 both give half 2 and win 5. The signed type lets r -
  // half go below 0 before it is clamped.
  const int64_t half = n >> 1, win = 2 * half + 1;
  const int64_t top = std::max<int64_t>(0, r - half), bottom = std::min<int64_t>(h - 1, r + half);
  const int64_t left = std::max<int64_t>(0, c - half), right = std::min<int64_t>(w - 1, c + half);
  uint32_t s = 0;
  for (int64_t y = top; y <= bottom; ++y)
    for (int64_t x = left; x <= right; ++x) s += src[y * w + x];
  const int64_t rows = bottom - top + 1, cols = right - left + 1;
  // Where the window loses columns, the sum is divided exactly by the pixels that remain. This
  // test comes first, so a corner pixel takes this branch too.
  if (c < half || c > w - 1 - half) return (uint8_t)(s / (rows * cols));
  // With only rows lost, the reciprocal is rounded down, so the result can fall one short but
  // cannot pass 255.
  if (rows < win) return (uint8_t)(((uint64_t)s * ((1u << 20) / (rows * win))) >> 20);
  // The full window uses 2^20 / win^2 rounded to nearest. Rounding up can overshoot: a white
  // window of 647 has R = 3 and would give 305, hence the clamp to 255.
  const uint32_t R = (uint32_t)((((1u << 21) / (win * win)) + 1) >> 1);
  return (uint8_t)std::min<uint64_t>(((uint64_t)s * R) >> 20, 255);
}

TEST(FbBoxFilter, WorkedValues) {
  BeautifierFixture b;
  std::vector<uint8_t> px;
  GT_IMAGE img = GreyView(px, 20, 12);
  std::fill(px.begin(), px.end(), 200);
  ASSERT_EQ(FbBoxFilter(b.fb, &img, nullptr, 5, 1), SFB_OK);
  // A flat 200 loses one level wherever the reciprocal is used: 5000 * 41943 >> 20 = 199. Columns
  // 0, 1, 18 and 19 divide exactly and keep 200.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(px[y * 20 + x], (x < 2 || x > 17) ? 200 : 199) << x << "," << y;
  std::fill(px.begin(), px.end(), 200);
  ASSERT_EQ(FbBoxFilter(b.fb, &img, nullptr, 7, 1), SFB_OK);
  // For window 7 the reciprocal rounds up to 21400, and 9800 * 21400 >> 20 stays 200.
  EXPECT_EQ(px[6 * 20 + 10], 200);
  // A white column 0 on black, window 3.
  std::fill(px.begin(), px.end(), 0);
  for (int y = 0; y < 12; ++y) px[y * 20] = 255;
  ASSERT_EQ(FbBoxFilter(b.fb, &img, nullptr, 3, 1), SFB_OK);
  // Column 0 averages two columns, 765 / 6 = 127. Column 1 has the full window, 765 * 116508 >> 20
  // = 84. Column 2 no longer reaches the white column.
  EXPECT_EQ(px[5 * 20 + 0], 127);
  EXPECT_EQ(px[5 * 20 + 1], 84);
  EXPECT_EQ(px[5 * 20 + 2], 0);
}

TEST(FbBoxFilter, WindowsPassesAndRectangles) {
  BeautifierFixture b;
  std::mt19937 rng(11);
  std::vector<uint8_t> orig(24 * 17);
  for (auto& v : orig) v = (uint8_t)rng();
  // Each run filters a fresh copy of orig, so results can be compared with one another.
  auto run = [&](const int32_t* rect, uint32_t n, int passes, int32_t* rc) {
    std::vector<uint8_t> px = orig;
    GT_IMAGE img = GreyView(px, 24, 17);
    *rc = FbBoxFilter(b.fb, &img, rect, n, passes);
    return px;
  };
  int32_t rc;
  for (uint32_t n : {0u, 1u}) {
    EXPECT_EQ(run(nullptr, n, 3, &rc), orig);
    EXPECT_EQ(rc, SFB_OK);
  }
  const long before = b.h.allocations;
  EXPECT_EQ(run(nullptr, 9, 0, &rc), orig);
  EXPECT_EQ(b.h.allocations, before);  // passes 0: nothing allocated
  EXPECT_EQ(run(nullptr, 2, 1, &rc), run(nullptr, 3, 1, &rc));
  EXPECT_EQ(run(nullptr, 4, 2, &rc), run(nullptr, 5, 2, &rc));
  const int32_t whole[4] = {0, 0, 24, 17};
  EXPECT_EQ(run(whole, 5, 2, &rc), run(nullptr, 5, 2, &rc));
  // A rectangle in the middle: outside untouched, inside as a whole-image pass.
  const int32_t mid[4] = {6, 4, 9, 7};
  // Equality along the rectangle's border shows that windows read pixels outside it and are
  // clipped by the image alone.
  const std::vector<uint8_t> part = run(mid, 5, 1, &rc), full = run(nullptr, 5, 1, &rc);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool in = x >= 6 && x < 15 && y >= 4 && y < 11;
      EXPECT_EQ(part[y * 24 + x], in ? full[y * 24 + x] : orig[y * 24 + x]) << x << "," << y;
    }
  // Ending one past the image: refused, nothing written.
  const int32_t past[4] = {4, 0, 21, 5};
  // The right edge would be 4 + 21 = 25 in an image of 24 columns.
  EXPECT_EQ(run(past, 5, 1, &rc), orig);
  EXPECT_EQ(rc, SFB_ERR_BAD_ARGUMENT);
  // No band: -3 with the first pass kept.
  std::vector<uint8_t> px = orig;
  GT_IMAGE img = GreyView(px, 24, 17);
  // The next allocation succeeds and the one after it fails, which lets pass 1 finish and stops
  // pass 2.
  b.h.failAt = b.h.allocations + 1;
  EXPECT_EQ(FbBoxFilter(b.fb, &img, nullptr, 5, 2), SFB_ERR_NO_MEMORY);
  // Failure is switched off before run below, which needs allocations of its own.
  b.h.failAt = -1;
  EXPECT_EQ(px, run(nullptr, 5, 1, &rc));
}

// Every pixel follows the clipped-window rule, also for rectangles that start
// before the image and windows larger than it; pixels outside the rectangle (or the
// image) are never written.
TEST(FbBoxFilter, MatchesTheClippedWindowEverywhere) {
  BeautifierFixture b;
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = 1 + rng() % 40, h = 1 + rng() % 30;
    std::vector<uint8_t> src((size_t)w * h);
    for (auto& v : src) v = (uint8_t)rng();
    // Every seventh trial takes a window far larger than any image here; the others range from 0
    // to just over twice the longer side.
    const uint32_t n = trial % 7 == 0 ? 1000000 : rng() % (2 * std::max(w, h) + 4);
    int32_t rect[4] = {(int32_t)(rng() % (w + 8)) - 8, (int32_t)(rng() % (h + 8)) - 8, 0, 0};
    // The right edge lands between max(x, 0) and w, so the rectangle is never refused but may be
    // empty. With w = 10 and x = -3 the width is 3 to 13.
    rect[2] = (int32_t)(rng() % (w - std::max(rect[0], 0) + 1)) + std::max(-rect[0], 0);
    rect[3] = (int32_t)(rng() % (h - std::max(rect[1], 0) + 1)) + std::max(-rect[1], 0);
    const bool useRect = trial % 3 != 0;
    // A guard band around the plane shows any write outside it.
    std::vector<uint8_t> buf(src.size() + 64, 0x5A);
    std::copy(src.begin(), src.end(), buf.begin() + 32);
    GT_IMAGE img = GreyView(buf.data() + 32, w, h);
    ASSERT_EQ(FbBoxFilter(b.fb, &img, useRect ? rect : nullptr, n, 1), SFB_OK) << trial;
    // Checks the 32 guard bytes on both sides, from the outer ends inward.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(buf[i] == 0x5A && buf[buf.size() - 1 - i] == 0x5A);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = !useRect || (x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] &&
                                     y < rect[1] + rect[3]);
        // Expected values come from src, which the filter never touches, since buf is overwritten
        // in place.
        const uint8_t want = !in || n <= 1 ? src[y * w + x] : Reference(src, w, h, x, y, n);
        ASSERT_EQ(buf[32 + y * w + x], want) << "trial " << trial << " at " << x << "," << y;
      }
  }
}

TEST(FbIntegralImage, TwoByTwo) {
  // The rectangle picks 1, 2 over 3, 4; the surrounding 9s would spoil the sums if they were read.
  // The table is 3 x 3, with a zero row and column in front, and ends in the total 10.
  const uint8_t plane[3 * 4] = {9, 9, 9, 9, 9, 1, 2, 9, 9, 3, 4, 9};
  const int32_t rect[4] = {1, 1, 2, 2};
  uint32_t out[9];
  FbIntegralImage(4, plane, rect, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 9), (std::vector<uint32_t>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
}

}  // namespace
