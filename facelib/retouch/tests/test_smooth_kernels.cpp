// The skin-smoothing row kernels: the pull and its rounding, the two weights, flat and
// bilinear blocks, the thresholds of the members, packed pixels and their chroma.
#include "facelib/retouch/FbSmoothKernels.h"

#include "facelib/facora.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A planar band: rows of w pixels filled with p; one row of n blocks (mask, reference)
// plus the next block row S = n bytes further.
struct Band {
  int w, h;
  std::vector<uint8_t> image;
  Band(int w_, int h_, uint8_t p) : w(w_), h(h_), image((size_t)w_ * h_, p) {}
  uint8_t at(int x, int y) const { return image[(size_t)y * w + x]; }
};

void SetClips(uint8_t lo, uint8_t hi) {
  std::memset(FbSmoothClipLow, lo, 256);
  std::memset(FbSmoothClipHigh, hi, 256);
}

TEST(FbSmoothKernels, RoundingAndReciprocals) {
  const int cases[][2] = {{0, 0}, {63, 0}, {64, 1}, {191, 1}, {192, 2}, {-63, 0}, {-64, -1},
                          {-192, -2}, {-380, -3}, {1110, 9}};
  for (const auto& c : cases) EXPECT_EQ(FbRound7(c[0]), c[1]) << c[0];
  const uint32_t first[20] = {1024, 512, 341, 256, 204, 170, 146, 128, 113, 102,
                              93,   85,  78,  73,  68,  64,  60,  56,  53,  51};
  for (int k = 0; k < 20; ++k) EXPECT_EQ(FbReciprocalTable[(size_t)k], first[k]) << k;
  // Continued by the same rule for wider blocks.
  for (int k = 20; k < kFbReciprocalCount; ++k)
    EXPECT_EQ(FbReciprocalTable[(size_t)k], 1024u / (k + 1)) << k;
}

TEST(FbSmoothKernels, FlatTypeB) {
  const struct {
    uint8_t m, p, r, want;
  } cases[] = {{128, 100, 140, 140}, {64, 100, 140, 120}, {0, 100, 140, 100}, {32, 200, 100, 175}};
  for (const auto& c : cases) {
    Band b(3, 2, c.p);
    const uint8_t mask[1] = {c.m}, ref[1] = {c.r};
    const uint32_t widths[1] = {3};
    FbSmoothBlendPlanarB(mask, ref, b.image.data(), 0, 1, 2, widths, 3, 1, 0);
    for (uint8_t v : b.image) EXPECT_EQ(v, c.want) << int(c.m) << " " << int(c.p);
  }
}

TEST(FbSmoothKernels, FlatTypeAWeights) {
  // r = 140, lo = 120, hi = 130; m = 100 unless said.
  const struct {
    const char* what;
    uint8_t m, p;
    int32_t T;
    uint8_t want;
  } cases[] = {
      {"designed case: below lo, default weight 2", 40, 100, 150, 101},
      {"below lo: min(m - 38, 38)", 100, 100, 150, 112},
      {"between lo and hi: m - 26", 100, 125, 150, 134},
      {"at hi and below T: m - 13", 100, 135, 150, 138},
      {"at hi and T: m", 100, 135, 100, 139},
      {"above the reference: default", 100, 150, 150, 147},
      {"weight 0 or less leaves it", 38, 100, 150, 100},
      {"mask 0 leaves it", 0, 125, 150, 125},
  };
  SetClips(120, 130);
  for (const auto& c : cases) {
    Band b(2, 2, c.p);
    const uint8_t mask[1] = {c.m}, ref[1] = {140};
    const uint32_t widths[1] = {2};
    FbSmoothBlendPlanarA(mask, ref, b.image.data(), 0, 1, 2, widths, 2, 1, c.T);
    for (uint8_t v : b.image) EXPECT_EQ(v, c.want) << c.what;
  }
}

TEST(FbSmoothKernels, SeparateKernelInterpolatesAndWritesTheReference) {
  // Two blocks of 4 x 2: reference 100 -> 200 across, the same on the next block row.
  const uint8_t mask[4] = {128, 128, 128, 128}, ref[4] = {100, 200, 100, 200};
  const uint32_t widths[2] = {4, 4};
  Band b(8, 2, 30);
  FbSmoothPlanarB3(mask, ref, b.image.data(), 0, 2, 2, widths, 8, 2, 0);
  // Weight 128 >= 125: the pixel becomes the interpolated reference, 100 + x * 100 * 204 / 1024;
  // the last block is flat and pulled all the way to its own reference.
  const uint8_t want[8] = {100, 119, 139, 159, 200, 200, 200, 200};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(b.at(x, y), want[x]) << x << "," << y;

  // A weak interpolated mask pulls part of the way; the mask rises toward the next block.
  const uint8_t weak[4] = {50, 110, 50, 110}, flat[4] = {140, 140, 140, 140};
  Band c(8, 1, 100);
  FbSmoothPlanarB3(weak, flat, c.image.data(), 0, 2, 1, widths, 8, 2, 0);
  for (int x = 1; x < 4; ++x) EXPECT_GE(c.at(x, 0), c.at(x - 1, 0)) << x;
  EXPECT_EQ(c.at(0, 0), 100 + FbRound7(50 * 40));
}

TEST(FbSmoothKernels, MembersThresholds) {
  // Block 0 has mask m, reference 100; block 1 reference 200. Flat handling keeps block
  // 0 at 100 (weight 128 type B), bilinear handling raises its right-hand pixels.
  const uint32_t widths[2] = {4, 4};
  auto Right = [&](FbSmoothKernel k, uint8_t m) {
    const uint8_t mask[4] = {m, m, m, m}, ref[4] = {100, 200, 100, 200};
    Band b(8, 1, 100);
    k(mask, ref, b.image.data(), 0, 2, 1, widths, 8, 2, 0);
    return b.at(3, 0);
  };
  struct Member {
    const char* name;
    FbSmoothKernel k;
    uint8_t flatAt, bilinearAt;
  };
  const Member members[] = {{"B1", FbSmoothPlanarB1, 64, 65}, {"B2", FbSmoothPlanarB2, 45, 46},
                            {"B3", FbSmoothPlanarB3, 45, 46}, {"A1", FbSmoothPlanarA1, 64, 65},
                            {"A2", FbSmoothPlanarA2, 45, 46}, {"A3", FbSmoothPlanarA3, 45, 46}};
  SetClips(0, 0);
  for (const Member& m : members) {
    EXPECT_EQ(Right(m.k, m.flatAt), 100) << m.name;
    EXPECT_GT(Right(m.k, m.bilinearAt), 100) << m.name;
  }
  // The block-blend callbacks never interpolate.
  EXPECT_EQ(Right(FbSmoothBlendPlanarB, 128), 100);
  SetClips(0, 0);
  EXPECT_EQ(Right(FbSmoothBlendPlanarA, 128), 100);

  // A band of one block is flat whatever its mask; mask 0 changes nothing anywhere.
  const uint8_t one[2] = {128, 128}, oneRef[2] = {140, 140};
  const uint32_t w1[1] = {3};
  Band b(3, 1, 100);
  FbSmoothPlanarB3(one, oneRef, b.image.data(), 0, 1, 1, w1, 3, 1, 0);
  for (uint8_t v : b.image) EXPECT_EQ(v, 140);
  for (const FbSmoothKernelSet& set : FbSmoothKernelTable)
    for (FbSmoothKernel k : {set.kernel[0], set.kernel[1], set.kernel[2], set.blend}) {
      const uint8_t zero[4] = {}, r[4] = {200, 10, 200, 10};
      std::vector<uint8_t> img(16 * 2, 77);
      k(zero, r, img.data(), 0, 2, 2, widths, 16, 2, 100);
      for (uint8_t v : img) EXPECT_EQ(v, 77);
    }
}

TEST(FbSmoothKernels, WideBlocksStayInsideTheTable) {
  // A block of 30 pixels, wider than the classic 20-entry table: the reference still
  // climbs steadily toward the next block.
  const uint8_t mask[4] = {128, 128, 128, 128}, ref[4] = {100, 200, 100, 200};
  const uint32_t widths[2] = {30, 2};
  Band b(32, 25, 0);
  FbSmoothPlanarB3(mask, ref, b.image.data(), 0, 2, 25, widths, 32, 2, 0);
  for (int x = 1; x < 30; ++x) EXPECT_GE(b.at(x, 24), b.at(x - 1, 24));
  EXPECT_EQ(b.at(0, 0), 100);
  EXPECT_GT(b.at(29, 0), 185);
  EXPECT_LE(b.at(29, 0), 200);
}

TEST(FbSmoothKernels, PackedPixelsLeaveChroma) {
  // YUYV: luma at bytes 0 and 2 of each pair, chroma at 1 and 3; UYVY luma at 1 and 3
  // (the caller points at the first luma byte).
  for (bool uyvy : {false, true}) {
    std::vector<uint8_t> row(16);
    for (int i = 0; i < 8; ++i) {
      row[(size_t)2 * i + (uyvy ? 1 : 0)] = 100;
      row[(size_t)2 * i + (uyvy ? 0 : 1)] = (uint8_t)(60 + i);
    }
    const std::vector<uint8_t> before = row;
    const uint8_t mask[2] = {128, 128}, ref[2] = {140, 140};
    const uint32_t widths[1] = {8};
    FbSmoothPackedB3(mask, ref, row.data() + (uyvy ? 1 : 0), 0, 1, 1, widths, 16, 1, 0);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(row[(size_t)2 * i + (uyvy ? 1 : 0)], 140) << i;
      EXPECT_EQ(row[(size_t)2 * i + (uyvy ? 0 : 1)], before[(size_t)2 * i + (uyvy ? 0 : 1)]) << i;
    }
  }
}

}  // namespace
