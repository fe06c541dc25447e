// The masked colour blend of the make-up effects.
#include "facelib/beautifier/FbColourBlend.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelRead.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Table = std::array<uint8_t, 256>;

// Tables are indexed by a sample's current value and give its target. Here the target equals the
// sample, so the distance to move is 0 whatever the mask says.
Table Identity() {
  Table t{};
  for (int i = 0; i < 256; ++i) t[i] = (uint8_t)i;
  return t;
}
// Sends each sample toward the same target v, which makes the expected result easy to compute.
Table Constant(uint8_t v) {
  Table t{};
  t.fill(v);
  return t;
}

// The layouts the blend accepts. The last test checks that others, such as NV21, are refused.
const uint32_t kFormats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR,
                             GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12,
                             GT_FORMAT_YUYV,          GT_FORMAT_UYVY};

// The two packed layouts follow different rectangle rules: columns are aligned to pairs, rows are
// kept as given, and a rectangle past the right edge is refused instead of cut.
bool Packed(uint32_t format) { return format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY; }
const char* Name(uint32_t format) { return FbFormatInfoOf(format)->name; }

using Pixel = std::array<uint8_t, 3>;

// An image of one format on the fixture's heap, with random samples or one colour.
struct Image {
  // The planes come from this fixture's heap and go back to it in the destructor, so the fixture
  // must be declared before the image and outlive it.
  BeautifierFixture& b;
  GT_IMAGE img{};
  Image(BeautifierFixture& fixture, uint32_t format, int w, int h) : b(fixture) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // allocation is reported with EXPECT.
    EXPECT_EQ(FbAllocImage(b.fb->heap, &img, w, h, format), SFB_OK);
  }
  ~Image() { FbFreeImage(b.fb->heap, &img); }
  // Fills whole strides first, row padding included, then draws the luma again within 0 to
  // lumaMax. The second pass is what enforces the limit, since the first one writes bytes of the
  // full range. Equal seeds give equal images.
  void Random(uint32_t seed, int lumaMax = 255) {
    std::mt19937 rng(seed);
    const FbFormatInfo* f = FbFormatInfoOf(img.format);
    for (uint32_t k = 0; k < f->planes; ++k)
      for (uint64_t i = 0; i < (uint64_t)img.plane[k].stride * FbPlaneRows(f, k, img.height); ++i)
        img.plane[k].data[i] = (uint8_t)rng();
    ForEachLuma([&](uint8_t* s) { *s = (uint8_t)(rng() % (lumaMax + 1)); });
  }
  // Walks full-resolution pixels, so a subsampled chroma sample is written several times, four
  // times in 4:2:0, with the same value.
  void Fill(uint8_t Y, uint8_t Cb, uint8_t Cr) {
    const FbFormatInfo* f = FbFormatInfoOf(img.format);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        *At(f->luma, x, y, 0, 0) = Y;
        *At(f->cb, x, y, f->xShift, f->yShift) = Cb;
        *At(f->cr, x, y, f->xShift, f->yShift) = Cr;
      }
  }
  template <class F>
  void ForEachLuma(F fn) {
    const FbFormatInfo* f = FbFormatInfoOf(img.format);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) fn(At(f->luma, x, y, 0, 0));
  }
  // xs and ys are the subsampling shifts, 0 for luma. For Cb in NV12, pixel (5, 3) lands on chroma
  // row 1, column 2, which is byte 4 of that row because Cb and Cr alternate.
  uint8_t* At(const FbSampleAt& s, int x, int y, int xs, int ys) {
    GT_PLANE& p = img.plane[s.plane];
    return p.data + (size_t)(y >> ys) * p.stride + (size_t)(x >> xs) * s.step + s.offset;
  }
  // Returns the pixels row by row, so (x, y) is at index y * width + x. Pixels that share a chroma
  // sample each carry its value, so one changed sample shows up in several entries.
  std::vector<Pixel> Pixels() const {
    FbPixelReader rd;
    EXPECT_TRUE(rd.Init(&img));
    std::vector<Pixel> out;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) out.push_back({rd.Y(x, y), rd.Cb(x, y), rd.Cr(x, y)});
    return out;
  }
};

// The per-sample rule for a known mask value m.
int Moved(int v, int target, int Y, int m) {
  // The weight grows with luma and is capped from Y = 205 upward. Even with a full mask it is (255
  // * 255) >> 8 = 254, so a sample can stop just short of its target.
  const int w = (std::min(Y + 50, 255) * m) >> 8;
  const int p = (target - v) * w;
  // Rounds down for negative moves too, where plain division would round toward zero. For p =
  // -1000 the result is -(1255 / 256) = -4, so 100 becomes 96.
  return v + (p >= 0 ? p / 256 : -((-p + 255) / 256));
}

TEST(FbBlendColourMasked, WorkedSamplesInEveryLayout) {
  // One colour everywhere, a uniform mask at full resolution, constant tables.
  struct Case {
    // C is the start value of both Cb and Cr, and tC is the target of both.
    uint8_t Y, C, m, tY, tC;
    uint8_t wantY, wantC;
  } cases[] = {
      {220, 128, 255, 20, 28, 21, 28},   // Y >= 205: 254 / 256 of the way, rounded down
      {0, 128, 255, 255, 255, 48, 152},  // dark: w = (50 * 255) >> 8 = 49
      {100, 100, 219, 90, 90, 95, 95},   // w = 128: 100 + ((-10 * 128) >> 8)
      {100, 100, 171, 90, 90, 96, 96},   // w = 100: 100 + floor(-1000 / 256)
      {180, 60, 0, 0, 255, 180, 60},     // mask 0 leaves the pixel
  };
  BeautifierFixture b;
  for (uint32_t format : kFormats)
    for (const Case& c : cases) {
      Image im(b, format, 16, 8);
      im.Fill(c.Y, c.C, c.C);
      // The mask is as wide as the image, so each pixel has its own mask sample and no
      // interpolation takes part.
      std::vector<uint8_t> mask(16 * 8, c.m);
      const Table tY = Constant(c.tY), tC = Constant(c.tC);
      const int32_t rect[4] = {0, 0, 16, 8};
      ASSERT_EQ(
          FbBlendColourMasked(&im.img, rect, tY.data(), tC.data(), tC.data(), mask.data(), 16),
          SFB_OK);
      for (const Pixel& p : im.Pixels()) {
        ASSERT_EQ(p[0], c.wantY) << Name(format) << " Y " << (int)c.Y << " m " << (int)c.m;
        // The chroma weight comes from the luma before it was blended. In the dark case Y = 0
        // gives weight 49 and chroma 128 + (127 * 49) / 256 = 152; the blended luma 48 would give
        // weight 97 and chroma 176.
        ASSERT_EQ(p[1], c.wantC) << Name(format);
        ASSERT_EQ(p[2], c.wantC) << Name(format);
      }
    }
}

TEST(FbBlendColourMasked, IdentityTablesOrAnEmptyMaskChangeNothing) {
  BeautifierFixture b;
  std::mt19937 rng(3);
  const Table id = Identity(), white = Constant(255), black = Constant(0);
  for (uint32_t format : kFormats)
    for (uint32_t scale : {1u, 4u}) {
      Image im(b, format, 32, 24);
      im.Random(format + scale);
      const auto before = im.Pixels();
      // Scale 4 gives a mask of 8 x 6 samples for the 32 x 24 image, so the interpolating path is
      // covered as well as the one-to-one path.
      std::vector<uint8_t> mask((32 / scale) * (24 / scale));
      for (auto& m : mask) m = (uint8_t)rng();
      const int32_t rect[4] = {0, 0, 32, 24};
      ASSERT_EQ(FbBlendColourMasked(&im.img, rect, id.data(), id.data(), id.data(), mask.data(),
                                    32 / scale),
                SFB_OK);
      EXPECT_EQ(im.Pixels(), before) << Name(format) << " identity, scale " << scale;
      // The tables now pull hard toward black and white, so only the zero mask can keep the pixels
      // as they were.
      std::fill(mask.begin(), mask.end(), 0);
      ASSERT_EQ(FbBlendColourMasked(&im.img, rect, white.data(), black.data(), white.data(),
                                    mask.data(), 32 / scale),
                SFB_OK);
      EXPECT_EQ(im.Pixels(), before) << Name(format) << " empty mask, scale " << scale;
    }
}

TEST(FbBlendColourMasked, WalksTheAlignedRegionAndKeepsTheCallersRectangle) {
  // Planar: x = 10, w = 20 becomes columns 8..23; y = 3, h = 10 rows 0..7 (the end
  // (3 + 10 + 1) & ~7 = 8 is rounded down). Packed: the odd x = 3, w = 7 become
  // columns 2..7, on rows 3..12 as given.
  BeautifierFixture b;
  const Table white = Constant(255), black = Constant(0);
  for (uint32_t format : kFormats) {
    Image im(b, format, 40, 24);
    // The limit of 200 matters because a sample close to the target may not move at all: 254
    // toward 255 gives (1 * 254) / 256 = 0. At 200 the move is still (55 * 249) / 256 = 53.
    im.Random(7, 200);  // every luma sample moves visibly toward 255
    const auto before = im.Pixels();
    std::vector<uint8_t> mask(40 * 24, 255);
    int32_t rect[4] = {10, 3, 20, 10};
    if (Packed(format)) rect[0] = 3, rect[2] = 7;
    const int32_t asGiven[4] = {rect[0], rect[1], rect[2], rect[3]};
    ASSERT_EQ(FbBlendColourMasked(&im.img, rect, white.data(), black.data(), white.data(),
                                  mask.data(), 40),
              SFB_OK);
    // The alignment has to work on a copy, because the caller's rectangle must come back
    // unchanged.
    EXPECT_EQ(std::memcmp(rect, asGiven, sizeof rect), 0) << Name(format);
    // The ends x1 and y1 are exclusive. For the planar layouts the right end 10 + 20 = 30 is
    // rounded down to 24.
    const int x0 = Packed(format) ? 2 : 8, x1 = Packed(format) ? 8 : 24;
    const int y0 = Packed(format) ? 3 : 0, y1 = Packed(format) ? 13 : 8;
    const auto after = im.Pixels();
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
        // Compares both ways: each luma sample inside must change and none outside may.
        EXPECT_EQ(after[y * 40 + x][0] != before[y * 40 + x][0], inside)
            << Name(format) << " at " << x << "," << y;
        // Chroma is compared outside only. Inside, a random sample may already equal its target
        // and rightly stay where it is.
        if (!inside) {
          EXPECT_EQ(after[y * 40 + x], before[y * 40 + x]) << Name(format);
        }
      }
  }
}

TEST(FbBlendColourMasked, APartOfTheRegionNarrowerThanABlockStays) {
  // Ratio 16: s = 16. Columns 8..15 hold no whole block; 0..15 hold one.
  BeautifierFixture b;
  const Table white = Constant(255), id = Identity();
  Image im(b, GT_FORMAT_YUV420_PLANAR, 64, 64);
  im.Random(9, 200);
  const auto before = im.Pixels();
  std::vector<uint8_t> mask(4 * 4, 255);
  // Both rectangles touch the first block column, but the narrow one starts in the middle of it
  // and has only 8 of the 16 columns a block needs.
  const int32_t narrow[4] = {8, 0, 8, 64}, block[4] = {0, 0, 16, 16};
  EXPECT_EQ(
      FbBlendColourMasked(&im.img, narrow, white.data(), id.data(), id.data(), mask.data(), 4),
      SFB_OK);
  EXPECT_EQ(im.Pixels(), before);
  EXPECT_EQ(FbBlendColourMasked(&im.img, block, white.data(), id.data(), id.data(), mask.data(), 4),
            SFB_OK);
  const auto after = im.Pixels();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      EXPECT_EQ(after[y * 64 + x][0] != before[y * 64 + x][0], x < 16 && y < 16) << x << "," << y;
  // The extent the blend walks says the same.
  int32_t region[4], maskRect[4];
  // A region too narrow for one block is a success with width 0, not an error, and the mask
  // rectangle is empty with it.
  ASSERT_EQ(FbColourBlendExtent(&im.img, narrow, 4, region, maskRect), SFB_OK);
  EXPECT_EQ(region[2], 0);
  EXPECT_EQ(maskRect[2], 0);
  ASSERT_EQ(FbColourBlendExtent(&im.img, block, 4, region, maskRect), SFB_OK);
  EXPECT_EQ(std::vector<int32_t>(region, region + 4), (std::vector<int32_t>{0, 0, 16, 16}));
  // Its own sample and the right and lower neighbours.
  EXPECT_EQ(std::vector<int32_t>(maskRect, maskRect + 4), (std::vector<int32_t>{0, 0, 2, 2}));
  const int32_t whole[4] = {0, 0, 64, 64};
  ASSERT_EQ(FbColourBlendExtent(&im.img, whole, 4, region, maskRect), SFB_OK);
  // Four blocks would want a fifth mask sample as neighbour, but the mask ends at four, so the
  // extent is clipped to the mask.
  EXPECT_EQ(std::vector<int32_t>(maskRect, maskRect + 4), (std::vector<int32_t>{0, 0, 4, 4}));
  // A mask wider than the image, 65 samples for 64 columns, has no whole ratio of at least 1 and
  // is refused.
  EXPECT_EQ(FbColourBlendExtent(&im.img, whole, 65, region, maskRect), SFB_ERR_BAD_ARGUMENT);
}

TEST(FbBlendColourMasked, InterpolatesInsideABlock) {
  // s = 4; block (0, 0) has corners m00 = 0, m01 = 128, m10 = 64, m11 = 255:
  // m = (512 x + 256 r + 63 x r) >> 4.
  struct Case {
    // x and r are the column and row inside the block, m the interpolated mask value. For (1, 1)
    // it is (512 + 256 + 63) >> 4 = 51; the shift by 4 divides by the 4 x 4 weights.
    int x, r, m;
  } cases[] = {{0, 0, 0}, {1, 0, 32}, {3, 0, 96}, {0, 1, 16}, {1, 1, 51}, {2, 3, 135}, {3, 3, 179}};
  BeautifierFixture b;
  for (uint32_t format : kFormats) {
    Image im(b, format, 16, 16);
    // Luma 205 puts the brightness factor at its cap of 255, so differences between the pixels
    // come from the mask alone.
    im.Fill(205, 128, 128);
    std::vector<uint8_t> mask(4 * 4, 0);
    // The mask is 4 samples wide, so index 1 is the right neighbour of the first sample, 4 the one
    // below and 5 the diagonal one.
    mask[1] = 128, mask[4] = 64, mask[5] = 255;
    const Table black = Constant(0), id = Identity();
    const int32_t rect[4] = {0, 0, 16, 16};
    ASSERT_EQ(
        FbBlendColourMasked(&im.img, rect, black.data(), id.data(), id.data(), mask.data(), 4),
        SFB_OK);
    const auto after = im.Pixels();
    for (const Case& c : cases)
      EXPECT_EQ(after[c.r * 16 + c.x][0], Moved(205, 0, 205, c.m))
          << Name(format) << " at " << c.x << "," << c.r;
  }
}

TEST(FbBlendColourMasked, BlocksOnTheMasksLastColumnAndRowRepeatTheEdge) {
  // A 16 x 16 image with a mask of exactly 4 x 4 samples (s = 4): the blocks of the
  // last column and row find no neighbour there and take their own sample, so the
  // corner block is flat. Column 3 of the mask is 180 + 10 r, row 3 is 60 c + 30.
  BeautifierFixture b;
  for (uint32_t format : kFormats) {
    Image im(b, format, 16, 16);
    im.Fill(205, 128, 128);
    std::vector<uint8_t> mask(4 * 4);
    // The values differ between rows and columns, so a wrong neighbour shows. Reading past the end
    // of row 0 would pick up the first sample of row 1, which is 10, where 180 is expected.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) mask[r * 4 + c] = (uint8_t)(60 * c + 10 * r);
    const Table black = Constant(0), id = Identity();
    const int32_t rect[4] = {0, 0, 16, 16};
    ASSERT_EQ(
        FbBlendColourMasked(&im.img, rect, black.data(), id.data(), id.data(), mask.data(), 4),
        SFB_OK);
    const auto after = im.Pixels();
    // The corner block has no neighbour to the right or below, so all its 16 pixels use its own
    // value, 60 * 3 + 10 * 3 = 210.
    for (int y = 12; y < 16; ++y)
      for (int x = 12; x < 16; ++x)
        EXPECT_EQ(after[y * 16 + x][0], Moved(205, 0, 205, 210)) << Name(format) << x << "," << y;
    // Block (3, 0): its right neighbour repeats, its lower one is 190.
    for (int r = 0; r < 4; ++r)
      EXPECT_EQ(after[r * 16 + 15][0], Moved(205, 0, 205, (180 * 4 + r * 10) >> 2)) << Name(format);
  }
  // A width that the mask's ratio does not divide: 10 x 6 YUYV over 4 x 3 samples
  // (ratio 2) walks five block columns; the fifth repeats mask column 3.
  Image im(b, GT_FORMAT_YUYV, 10, 6);
  im.Fill(205, 128, 128);
  std::vector<uint8_t> mask(4 * 3);
  // Each mask row is 40, 90, 140, 190, so the vertical neighbour makes no difference and checking
  // image row 0 is enough.
  for (int i = 0; i < 12; ++i) mask[i] = (uint8_t)(40 + 50 * (i % 4));
  const Table black = Constant(0), id = Identity();
  const int32_t rect[4] = {0, 0, 10, 6};
  ASSERT_EQ(FbBlendColourMasked(&im.img, rect, black.data(), id.data(), id.data(), mask.data(), 4),
            SFB_OK);
  const auto after = im.Pixels();
  // Columns 6 and 7 belong to the fourth block, whose right neighbour repeats, and 8 and 9 to the
  // fifth, which has no mask column of its own. All four therefore see 190.
  for (int x : {6, 7, 8, 9}) EXPECT_EQ(after[x][0], Moved(205, 0, 205, 190)) << x;
}

TEST(FbBlendColourMasked, ChromaFollowsTheLumaSampleThatLeadsIt) {
  // Full-resolution masks that differ between the two columns (or rows) of a chroma
  // block: the chroma moves by the weight of the even column and, in 4:2:0, the even
  // row; 4:2:2 has chroma on every row, 4:4:4 on every pixel.
  struct Case {
    uint32_t format;
    bool byRow;         // the mask alternates by row instead of column
    uint8_t even, odd;  // mask values
  } cases[] = {
      {GT_FORMAT_YUV422_PLANAR, false, 255, 0}, {GT_FORMAT_YUV422_PLANAR, false, 0, 255},
      {GT_FORMAT_YUV422_PLANAR, true, 0, 255},  {GT_FORMAT_YUYV, false, 255, 0},
      {GT_FORMAT_UYVY, false, 0, 255},          {GT_FORMAT_NV12, false, 0, 255},
      {GT_FORMAT_NV12, true, 0, 255},           {GT_FORMAT_YUV420_PLANAR, true, 255, 0},
      {GT_FORMAT_YUV420_PLANAR, true, 0, 255},  {GT_FORMAT_YUV444_PLANAR, false, 0, 255},
  };
  BeautifierFixture b;
  for (const Case& c : cases) {
    Image im(b, c.format, 8, 8);
    // With luma 150 a full mask gives weight (200 * 255) >> 8 = 199, so luma moves from 150 to 227
    // and chroma from 100 to 177. A zero mask leaves both, so the two mask values are easy to tell
    // apart.
    im.Fill(150, 100, 100);
    std::vector<uint8_t> mask(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) mask[y * 8 + x] = ((c.byRow ? y : x) & 1) ? c.odd : c.even;
    const Table tY = Constant(250), tC = Constant(200);
    const int32_t rect[4] = {0, 0, 8, 8};
    ASSERT_EQ(FbBlendColourMasked(&im.img, rect, tY.data(), tC.data(), tC.data(), mask.data(), 8),
              SFB_OK);
    const FbFormatInfo* f = FbFormatInfoOf(c.format);
    const auto after = im.Pixels();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const Pixel& p = after[y * 8 + x];
        // Shifting down and up again rounds to the first pixel of the chroma block. In NV12 pixel
        // (5, 3) follows the mask at (4, 2); in 4:2:2 the row shift is 0, so it follows (4, 3).
        const int lead =
            mask[((y >> f->yShift) << f->yShift) * 8 + ((x >> f->xShift) << f->xShift)];
        EXPECT_EQ(p[0], Moved(150, 250, 150, mask[y * 8 + x]))
            << Name(c.format) << " " << x << "," << y;
        // The weight uses the original luma 150, not the value the luma has just been moved to.
        EXPECT_EQ(p[1], Moved(100, 200, 150, lead)) << Name(c.format) << " " << x << "," << y;
        EXPECT_EQ(p[2], Moved(100, 200, 150, lead)) << Name(c.format) << " " << x << "," << y;
      }
  }
}

TEST(FbBlendColourMasked, RefusedCallsLeaveTheImageAlone) {
  BeautifierFixture b;
  const Table white = Constant(255), id = Identity();
  std::vector<uint8_t> mask(16 * 16, 255);
  const int32_t whole[4] = {0, 0, 16, 16};
  for (uint32_t format : kFormats) {
    Image im(b, format, 16, 16);
    im.Random(21);
    const auto before = im.Pixels();
    const bool packed = Packed(format);
    // The last rectangle, columns 4 to 19 of a 16-pixel image, is kept out of the table because
    // its result depends on the layout.
    const int32_t negative[4] = {-8, 0, 16, 16}, empty[4] = {0, 0, 0, 16},
                  pastRight[4] = {4, 0, 16, 16}, upside[4] = {0, 8, 16, -4};
    struct Case {
      const int32_t* rect;
      const uint8_t *ty, *tb, *tr, *mask;
      uint32_t maskWidth;
      int32_t want;
    } cases[] = {
        {nullptr, white.data(), id.data(), id.data(), mask.data(), 16, SFB_ERR_BAD_ARGUMENT},
        {whole, nullptr, id.data(), id.data(), mask.data(), 16, SFB_ERR_BAD_ARGUMENT},
        {whole, white.data(), nullptr, id.data(), mask.data(), 16, SFB_ERR_BAD_ARGUMENT},
        {whole, white.data(), id.data(), nullptr, mask.data(), 16, SFB_ERR_BAD_ARGUMENT},
        {whole, white.data(), id.data(), id.data(), nullptr, 16, SFB_ERR_BAD_ARGUMENT},
        {whole, white.data(), id.data(), id.data(), mask.data(), 0, SFB_ERR_BAD_ARGUMENT},
        {whole, white.data(), id.data(), id.data(), mask.data(), 17, SFB_ERR_BAD_ARGUMENT},
        {negative, white.data(), id.data(), id.data(), mask.data(), 16, SFB_ERR_BAD_ARGUMENT},
        {empty, white.data(), id.data(), id.data(), mask.data(), 16, SFB_ERR_BAD_ARGUMENT},
        {upside, white.data(), id.data(), id.data(), mask.data(), 16, SFB_ERR_BAD_ARGUMENT},
    };
    // Each entry spoils one argument and leaves the others valid, so a refusal can be traced to
    // that argument. The width 17 is one more than the image is wide.
    for (const Case& c : cases) {
      EXPECT_EQ(FbBlendColourMasked(&im.img, c.rect, c.ty, c.tb, c.tr, c.mask, c.maskWidth), c.want)
          << Name(format) << " case " << (&c - cases);
    }
    EXPECT_EQ(im.Pixels(), before) << Name(format);
    // A missing chroma plane.
    GT_IMAGE noChroma = im.img;
    // Packed layouts keep their chroma in plane 0 and have no second plane to remove. The pointer
    // is cleared in a copy of the description, so the image can still free its own plane.
    if (FbFormatInfoOf(format)->planes > 1) {
      noChroma.plane[1].data = nullptr;
      EXPECT_EQ(FbBlendColourMasked(&noChroma, whole, white.data(), id.data(), id.data(),
                                    mask.data(), 16),
                SFB_ERR_BAD_ARGUMENT)
          << Name(format);
    }
    // This must be the last comparison: the next call succeeds for the planar layouts and changes
    // the pixels.
    EXPECT_EQ(im.Pixels(), before) << Name(format);
    // A rectangle past the right edge is cut by the planar alignment, refused by the
    // packed check.
    EXPECT_EQ(FbBlendColourMasked(&im.img, pastRight, white.data(), id.data(), id.data(),
                                  mask.data(), 16),
              packed ? SFB_ERR_BAD_ARGUMENT : SFB_OK)
        << Name(format);
  }
  EXPECT_EQ(
      FbBlendColourMasked(nullptr, whole, white.data(), id.data(), id.data(), mask.data(), 16),
      SFB_ERR_BAD_ARGUMENT);
  // An all-zero image counts as a bad argument, not as an unsupported layout.
  GT_IMAGE blank{};
  EXPECT_EQ(FbBlendColourMasked(&blank, whole, white.data(), id.data(), id.data(), mask.data(), 16),
            SFB_ERR_BAD_ARGUMENT);
  // Layouts the blend does not take, NV21 among them.
  for (uint32_t format :
       {GT_FORMAT_NV21, GT_FORMAT_GRAY8, GT_FORMAT_YUV444_PACKED, GT_FORMAT_RGB24}) {
    // The image is properly allocated and the other arguments are valid, so the layout is the one
    // reason left for the refusal.
    Image im(b, format, 16, 16);
    EXPECT_EQ(
        FbBlendColourMasked(&im.img, whole, white.data(), id.data(), id.data(), mask.data(), 16),
        SFB_ERR_UNSUPPORTED)
        << Name(format);
  }
}

}  // namespace
