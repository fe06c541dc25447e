// The blurred luma patch and the masked curve blend.
#include "facelib/beautifier/FbLumaPatch.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelRead.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

using Curve = std::array<uint8_t, 256>;

// With no boost, or at the unit gain 255, this curve gives a difference of 0 for each sample, so
// whatever mask and patch are used the blend leaves the value alone.
Curve Identity() {
  Curve c{};
  for (int i = 0; i < 256; ++i) c[i] = (uint8_t)i;
  return c;
}
// A flat curve makes the blend's target independent of the sample, so the expected value reduces
// to o + (((v - o) * m) >> 8).
Curve Constant(uint8_t v) {
  Curve c{};
  c.fill(v);
  return c;
}

// An image of the format with every plane byte random.
struct YuvImage {
  // Held by reference because the planes come from this fixture's heap. The fixture has to be
  // declared before the image in a test, so that the image is destroyed, and its planes freed,
  // first.
  BeautifierFixture& b;
  GT_IMAGE img{};
  YuvImage(BeautifierFixture& fixture, uint32_t format, int w, int h, uint32_t seed)
      : b(fixture) {
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor. A failed allocation is therefore reported without stopping here.
    EXPECT_EQ(FbAllocImage(b.fb->heap, &img, w, h, format), SFB_OK);
    std::mt19937 rng(seed);
    const FbFormatInfo* f = FbFormatInfoOf(format);
    // Rows are filled to their full stride, padding included. The generator is seeded per image,
    // so a run is repeatable.
    for (uint32_t k = 0; k < f->planes; ++k)
      for (uint64_t i = 0; i < (uint64_t)img.plane[k].stride * FbPlaneRows(f, k, h); ++i)
        img.plane[k].data[i] = (uint8_t)rng();
  }
  ~YuvImage() { FbFreeImage(b.fb->heap, &img); }
  // Gives one {Y, Cb, Cr} triple per luma pixel in row order, so pixel (x, y) is entry y * width +
  // x. Subsampled chroma is repeated for the pixels that share it. Reading through FbPixelReader
  // lets planar, semi-planar and packed images be compared by the same code.
  std::vector<std::array<uint8_t, 3>> Pixels() const {
    FbPixelReader rd;
    EXPECT_TRUE(rd.Init(&img));
    std::vector<std::array<uint8_t, 3>> out;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) out.push_back({rd.Y(x, y), rd.Cb(x, y), rd.Cr(x, y)});
    return out;
  }
};

// A grey patch of w x h filled with v.
struct Patch {
  // Owns the bytes that img.plane[0].data points at. A copied Patch would still point into the
  // original's vector, so the tests build it in place and pass its address.
  std::vector<uint8_t> px;
  GT_IMAGE img{};
  Patch(int w, int h, uint8_t v) : px((size_t)w * h, v) {
    img.format = GT_FORMAT_GRAY8;
    img.width = w;
    img.height = h;
    img.plane[0].stride = (uint32_t)w;
    img.plane[0].data = px.data();
  }
};

// The layouts FbBlendCurvesMasked accepts in these tests. GT_FORMAT_GRAY8 and
// GT_FORMAT_YUV444_PACKED are left out because RefusedArgumentsLeaveTheImageAlone expects them to
// be unsupported.
const uint32_t kBlendFormats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR,
                                  GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUYV,
                                  GT_FORMAT_UYVY};

TEST(FbBlendCurvesMasked, WorkedBoostExample) {
  // k = 209, Y = 150, B = 100: L = 164, and under mask 255 the sample becomes 163.
  BeautifierFixture b;
  for (uint32_t format : kBlendFormats) {
    YuvImage im(b, format, 8, 6, 1);
    // In the packed layouts plane 0 also carries chroma, so this clears chroma there too. The
    // snapshot has to come after it, or the chroma comparison at the end would see the clearing as
    // a change.
    for (int y = 0; y < 6; ++y)
      std::fill_n(im.img.plane[0].data + (size_t)y * im.img.plane[0].stride,
                  FbMinRowBytes(FbFormatInfoOf(format), 0, 8), 0);
    const auto before = im.Pixels();
    // Luma 150 everywhere: set through the format's luma description.
    const FbSampleAt at = FbFormatInfoOf(format)->luma;
    // Steps over luma samples only, so interleaved chroma keeps the value held in the snapshot.
    // The snapshot's luma is now stale and is not compared.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x)
        im.img.plane[at.plane].data[(size_t)y * im.img.plane[at.plane].stride + x * at.step +
                                    at.offset] = 150;
    const Curve id = Identity();
    const uint8_t mask = 255;
    Patch patch(8, 6, 100);
    const int32_t rect[4] = {0, 0, 8, 6};
    // The identity curve returns the boosted level 164, and the sample moves by ((164 - 150) *
    // 255) >> 8 = 3570 >> 8 = 13, giving 163. Even a full mask of 255 stops one short of a rise,
    // because the shift divides by 256.
    ASSERT_EQ(FbBlendCurvesMasked(&im.img, &patch.img, rect, id.data(), id.data(), id.data(),
                                  &mask, 1, 1, 209),
              SFB_OK)
        << FbFormatInfoOf(format)->name;
    const auto after = im.Pixels();
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i][0], 163) << FbFormatInfoOf(format)->name << " " << i;
      // Identity chroma curves move nothing.
      EXPECT_EQ(after[i][1], before[i][1]);
      EXPECT_EQ(after[i][2], before[i][2]);
    }
  }
}

// At boost 255 the boosted level equals the sample whatever the patch holds, so the identity curve
// leaves a difference of 0. Random patch and mask values show that neither leaks into the result.
// The 5 x 3 mask does not divide the 12 x 8 rectangle evenly, which also exercises uneven
// stretching.
TEST(FbBlendCurvesMasked, IdentityAtUnitGainChangesNothing) {
  BeautifierFixture b;
  const Curve id = Identity();
  std::vector<uint8_t> mask(5 * 3);
  std::mt19937 rng(4);
  for (auto& m : mask) m = (uint8_t)rng();
  for (uint32_t format : kBlendFormats) {
    YuvImage im(b, format, 20, 14, 2);
    const auto before = im.Pixels();
    Patch patch(12, 8, 0);
    for (auto& v : patch.px) v = (uint8_t)rng();
    const int32_t rect[4] = {4, 2, 12, 8};
    ASSERT_EQ(FbBlendCurvesMasked(&im.img, &patch.img, rect, id.data(), id.data(), id.data(),
                                  mask.data(), 5, 3, 255),
              SFB_OK);
    EXPECT_EQ(im.Pixels(), before) << FbFormatInfoOf(format)->name;
  }
}

TEST(FbBlendCurvesMasked, WritesExactlyTheRegionOfEachLayout) {
  // Odd rectangle {3, 5, 7, 5}: the planar layouts walk from (2, 4) over 6 x 4 luma
  // samples; the packed pairs from column 2 over 6 columns on rows 5..9.
  BeautifierFixture b;
  Curve invert{};
  for (int i = 0; i < 256; ++i) invert[i] = (uint8_t)(255 - i);
  const Curve high = Constant(255), low = Constant(0);
  const uint8_t mask = 255;  // (255 - Y - Y) * 255 >> 8 lands one short of the inversion
  for (uint32_t format : kBlendFormats) {
    YuvImage im(b, format, 16, 14, 3);
    const auto before = im.Pixels();
    const int32_t rect[4] = {3, 5, 7, 5};
    // Boost 0 needs no patch, so a null one is accepted and the curves are indexed by the sample
    // itself. Three different curves make a swap of Y, Cb and Cr show up.
    ASSERT_EQ(FbBlendCurvesMasked(&im.img, nullptr, rect, invert.data(), high.data(), low.data(),
                                  &mask, 1, 1, 0),
              SFB_OK);
    const bool packed = format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY;
    // Planar layouts and NV12 round the top row and the height down to even numbers, 5 to 4 and 5
    // to 4, giving rows 4 to 7. Packed layouts have no vertical subsampling and keep rows 5 to 9.
    // Columns are rounded to pairs in both, 3 to 2 and 7 to 6.
    const int y0 = packed ? 5 : 4, y1 = packed ? 10 : 8;
    const auto after = im.Pixels();
    const char* name = FbFormatInfoOf(format)->name;
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 16; ++x) {
        const auto& o = before[y * 16 + x];
        const auto& n = after[y * 16 + x];
        if (x >= 2 && x < 8 && y >= y0 && y < y1) {
          const int Y = o[0], Cb = o[1], Cr = o[2];
          // The right shift rounds towards minus infinity, so a rise loses one level and a fall is
          // complete. Y = 0 gives 0 + (65025 >> 8) = 254, while Y = 255 gives 255 + (-65025 >> 8)
          // = 0.
          EXPECT_EQ(n[0], Y + (((255 - 2 * Y) * 255) >> 8)) << name << " " << x << "," << y;
          EXPECT_EQ(n[1], Cb + (((255 - Cb) * 255) >> 8)) << name << " " << x << "," << y;
          EXPECT_EQ(n[2], Cr + (((0 - Cr) * 255) >> 8)) << name << " " << x << "," << y;
        } else {
          EXPECT_EQ(n, o) << name << " outside at " << x << "," << y;
        }
      }
  }
}

// The mask is sampled without interpolation, so the quadrants meet at hard edges. From luma 0
// towards 255 the four values 0, 64, 128 and 255 give 0, 63, 127 and 254.
TEST(FbBlendCurvesMasked, MaskStretchedOverTheRectangle) {
  BeautifierFixture b;
  const Curve white = Constant(255), id = Identity();
  YuvImage im(b, GT_FORMAT_YUV444_PLANAR, 12, 12, 5);
  uint8_t* Y = im.img.plane[0].data;
  // Fills 12 x 12 samples in one run, and the indexing below uses 12 as the row length, so the
  // test relies on a stride equal to the width.
  std::fill_n(Y, 144, 0);
  // A 2 x 2 mask over an 8 x 8 rectangle: each value owns a 4 x 4 quadrant.
  const uint8_t mask[4] = {0, 64, 128, 255};
  const int32_t rect[4] = {2, 2, 8, 8};
  ASSERT_EQ(FbBlendCurvesMasked(&im.img, nullptr, rect, white.data(), id.data(), id.data(), mask,
                                2, 2, 0),
            SFB_OK);
  for (int y = 2; y < 10; ++y)
    for (int x = 2; x < 10; ++x) {
      const int m = mask[((y - 2) / 4) * 2 + (x - 2) / 4];
      EXPECT_EQ(Y[y * 12 + x], (255 * m) >> 8) << x << "," << y;
    }
  // Opposite corners outside the rectangle stay at 0, which catches a walk that starts too early
  // or runs too far.
  EXPECT_EQ(Y[0], 0);
  EXPECT_EQ(Y[11 * 12 + 11], 0);
}

TEST(FbBlendCurvesMasked, BoostClampsBeforeTheCurveAndShiftsRoundDown) {
  // k = 128 gives a gain of 128: Y = 200 over B = 100 clamps to 255, Y = 50 to 0.
  BeautifierFixture b;
  const Curve id = Identity();
  YuvImage im(b, GT_FORMAT_YUV444_PLANAR, 4, 2, 6);
  uint8_t* Y = im.img.plane[0].data;
  // Patch value 100 is the local mean for all four samples. The boosted level for 200 would be 100
  // + 100 * 128 = 12900, far outside a 256-entry curve, so it has to be clamped before the lookup.
  Y[0] = 200, Y[1] = 50, Y[2] = 100, Y[3] = 101;
  Patch patch(4, 2, 100);
  const uint8_t mask = 255;
  const int32_t rect[4] = {0, 0, 4, 2};  // planar regions take whole row pairs
  ASSERT_EQ(FbBlendCurvesMasked(&im.img, &patch.img, rect, id.data(), id.data(), id.data(), &mask,
                                1, 1, 128),
            SFB_OK);
  EXPECT_EQ(Y[0], 200 + ((55 * 255) >> 8));  // 254
  EXPECT_EQ(Y[1], 0);                        // 50 + floor(-50 * 255 / 256) = 0
  EXPECT_EQ(Y[2], 100);                      // at the local mean nothing moves
  // The boosted level 228 is 127 above the sample, and 127 * 255 >> 8 is 126, so the result is
  // 227.
  EXPECT_EQ(Y[3], 101 + ((127 * 255) >> 8)); // 101 - 100 = 1, times 128 = 228
}

TEST(FbBlendCurvesMasked, RefusedArgumentsLeaveTheImageAlone) {
  BeautifierFixture b;
  const Curve id = Identity(), white = Constant(255);
  const uint8_t mask = 255;
  YuvImage im(b, GT_FORMAT_YUV420_PLANAR, 16, 16, 7);
  const auto before = im.Pixels();
  Patch small(4, 4, 0);
  // On the 16-pixel width, past ends at column 10 + 8 = 18. The other two refused rectangles have
  // a negative left edge and a zero width.
  const int32_t inside[4] = {2, 2, 8, 8}, past[4] = {10, 2, 8, 8}, negative[4] = {-2, 0, 4, 4},
                empty[4] = {2, 2, 0, 4};
  struct Case {
    const int32_t* rect;
    const uint8_t *cy, *cb, *cr, *mask;
    uint32_t mw, mh, boost;
    const GT_IMAGE* patch;
  } cases[] = {
      {past, white.data(), id.data(), id.data(), &mask, 1, 1, 0, nullptr},
      {negative, white.data(), id.data(), id.data(), &mask, 1, 1, 0, nullptr},
      {empty, white.data(), id.data(), id.data(), &mask, 1, 1, 0, nullptr},
      {inside, nullptr, id.data(), id.data(), &mask, 1, 1, 0, nullptr},
      {inside, white.data(), id.data(), nullptr, &mask, 1, 1, 0, nullptr},
      {inside, white.data(), id.data(), id.data(), nullptr, 1, 1, 0, nullptr},
      {inside, white.data(), id.data(), id.data(), &mask, 0, 1, 0, nullptr},
      {inside, white.data(), id.data(), id.data(), &mask, 1, 1, 200, nullptr},  // no patch
      {inside, white.data(), id.data(), id.data(), &mask, 1, 1, 200, &small.img},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FbBlendCurvesMasked(&im.img, c.patch, c.rect, c.cy, c.cb, c.cr, c.mask, c.mw, c.mh,
                                  c.boost),
              SFB_ERR_BAD_ARGUMENT);
    // With cr null the remaining arguments form a valid plane call, which would succeed and tone
    // the luma, spoiling the comparison with the snapshot below.
    if (c.cr) {  // the plane form takes one curve
      EXPECT_EQ(FbBlendCurvesPlane(0, &im.img, c.patch, c.rect, c.cy, c.mask, c.mw, c.mh,
                                   c.boost),
                SFB_ERR_BAD_ARGUMENT);
    }
  }
  EXPECT_EQ(FbBlendCurvesMasked(nullptr, nullptr, inside, id.data(), id.data(), id.data(), &mask,
                                1, 1, 0),
            SFB_ERR_BAD_ARGUMENT);
  // Plane numbers run from 0 to 2, for Y, Cb and Cr.
  EXPECT_EQ(FbBlendCurvesPlane(3, &im.img, nullptr, inside, id.data(), &mask, 1, 1, 0),
            SFB_ERR_BAD_ARGUMENT);
  // Compared once after the whole series of refusals, before any accepted call. It also shows that
  // a missing Cr curve is noticed before luma is written.
  EXPECT_EQ(im.Pixels(), before);

  // Formats the blend does not take.
  YuvImage grey(b, GT_FORMAT_GRAY8, 16, 16, 8), packed(b, GT_FORMAT_YUV444_PACKED, 16, 16, 9),
      nv12(b, GT_FORMAT_NV12, 16, 16, 10);
  EXPECT_EQ(FbBlendCurvesMasked(&grey.img, nullptr, inside, white.data(), id.data(), id.data(),
                                &mask, 1, 1, 0),
            SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(FbBlendCurvesMasked(&packed.img, nullptr, inside, white.data(), id.data(), id.data(),
                                &mask, 1, 1, 0),
            SFB_ERR_UNSUPPORTED);
  // NV12 interleaves Cb and Cr in one plane, so the single-plane form refuses its chroma but takes
  // its luma, as the next call shows.
  EXPECT_EQ(FbBlendCurvesPlane(1, &nv12.img, nullptr, inside, white.data(), &mask, 1, 1, 0),
            SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(FbBlendCurvesPlane(0, &nv12.img, nullptr, inside, white.data(), &mask, 1, 1, 0),
            SFB_OK);
}

TEST(FbBlendCurvesPlane, ChromaPlanesOneSamplePerBlock) {
  // YUV420: rectangle {2, 2, 6, 4} covers chroma samples (1..3, 1..2); the mask's
  // value is read at the block's first luma position.
  BeautifierFixture b;
  YuvImage im(b, GT_FORMAT_YUV420_PLANAR, 12, 10, 11);
  std::vector<uint8_t> cb(im.img.plane[1].data, im.img.plane[1].data + im.img.plane[1].stride * 5);
  const Curve white = Constant(255);
  // 6 x 4 mask: the block starting at (c, r) reads mask[r * 6 + c].
  std::vector<uint8_t> mask(24);
  // The largest value is 23 * 10 = 230, so no entry wraps and each mask position can be told
  // apart.
  for (int i = 0; i < 24; ++i) mask[i] = (uint8_t)(i * 10);
  const int32_t rect[4] = {2, 2, 6, 4};
  ASSERT_EQ(FbBlendCurvesPlane(1, &im.img, nullptr, rect, white.data(), mask.data(), 6, 4, 0),
            SFB_OK);
  const uint32_t s = im.img.plane[1].stride;
  for (int cy = 0; cy < 5; ++cy)
    for (int cx = 0; cx < 6; ++cx) {
      const int o = cb[cy * s + cx];
      int want = o;
      if (cx >= 1 && cx < 4 && cy >= 1 && cy < 3) {
        // Chroma steps two mask columns and two mask rows at a time. Sample (2, 2) reads mask[1 *
        // 2 * 6 + 1 * 2] = mask[14] = 140. Sample (1, 1) reads mask[0] = 0 and so keeps its value.
        const int m = mask[(cy - 1) * 2 * 6 + (cx - 1) * 2];
        want = o + (((255 - o) * m) >> 8);
      }
      EXPECT_EQ(im.img.plane[1].data[cy * s + cx], want) << cx << "," << cy;
    }
}

TEST(FbBlurredLumaPatch, CopiesTheLumaOfEveryReadableLayout) {
  // Window 1 leaves the copy as it is, so the patch is the rectangle's luma.
  BeautifierFixture b;
  const uint32_t formats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR,
                              GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12,
                              GT_FORMAT_YUYV,          GT_FORMAT_UYVY,
                              GT_FORMAT_YUV444_PACKED};
  for (uint32_t format : formats) {
    YuvImage im(b, format, 18, 12, 12);
    // Copies the descriptor only, so bound shares the planes that im owns. It is cleared before im
    // goes out of scope, otherwise it would point at freed memory.
    b.fb->bound = im.img;
    // The odd left edge 3 is deliberate coverage: reading luma is not rounded to pixel pairs as
    // the blend's region is, so the patch keeps the exact rectangle even in YUYV and UYVY.
    const int32_t rect[4] = {3, 2, 10, 7};
    GT_IMAGE out;
    ASSERT_EQ(FbBlurredLumaPatch(b.fb, rect, 1, &out), SFB_OK) << FbFormatInfoOf(format)->name;
    EXPECT_EQ(out.format, (uint32_t)GT_FORMAT_GRAY8);
    EXPECT_EQ(out.width, 10);
    EXPECT_EQ(out.height, 7);
    EXPECT_EQ(out.plane[0].stride, 10u);
    const uint32_t stride = im.img.plane[0].stride;
    const int step = format == GT_FORMAT_YUV444_PACKED ? 3 : FbFormatInfoOf(format)->luma.step;
    // Worked out by hand instead of taken from the format table, so a wrong luma offset there
    // would be caught. UYVY stores chroma first, the other layouts here start with luma.
    const int offset = format == GT_FORMAT_UYVY ? 1 : 0;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 10; ++c)
        EXPECT_EQ(out.plane[0].data[r * 10 + c],
                  im.img.plane[0].data[(2 + r) * stride + (3 + c) * step + offset])
            << FbFormatInfoOf(format)->name << " " << c << "," << r;
    FbFreeImage(b.fb->heap, &out);
    b.fb->bound = GT_IMAGE{};
  }
}

TEST(FbBlurredLumaPatch, BlursWithFourBoxPasses) {
  BeautifierFixture b;
  YuvImage im(b, GT_FORMAT_YUV444_PLANAR, 32, 24, 13);
  b.fb->bound = im.img;
  const int32_t rect[4] = {4, 6, 20, 14};
  GT_IMAGE out;
  ASSERT_EQ(FbBlurredLumaPatch(b.fb, rect, 5, &out), SFB_OK);
  std::vector<uint8_t> want(20 * 14);
  // The reference crops first and blurs afterwards. A match therefore shows that pixels outside
  // the rectangle do not bleed into the patch's edges.
  for (int r = 0; r < 14; ++r)
    for (int c = 0; c < 20; ++c) want[r * 20 + c] = im.img.plane[0].data[(6 + r) * 32 + 4 + c];
  GT_IMAGE ref{};
  ref.format = GT_FORMAT_GRAY8;
  ref.width = 20, ref.height = 14;
  ref.plane[0] = {20, want.data()};
  // Filters want in place, with window 5 and 4 passes, because ref is only a descriptor over that
  // vector.
  ASSERT_EQ(FbBoxFilter(b.fb, &ref, nullptr, 5, 4), SFB_OK);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), out.plane[0].data));
  FbFreeImage(b.fb->heap, &out);
  b.fb->bound = GT_IMAGE{};
}

TEST(FbBlurredLumaPatch, FailuresLeaveNothingBehind) {
  BeautifierFixture b;
  YuvImage im(b, GT_FORMAT_NV12, 16, 16, 14);
  b.fb->bound = im.img;
  GT_IMAGE out;
  const long before = b.h.allocations;
  const int32_t zeroW[4] = {0, 0, 0, 4}, past[4] = {10, 0, 8, 4}, ok[4] = {2, 2, 8, 8};
  EXPECT_EQ(FbBlurredLumaPatch(b.fb, zeroW, 5, &out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(b.h.allocations, before);  // nothing asked of the heap
  EXPECT_EQ(FbBlurredLumaPatch(b.fb, past, 5, &out), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbBlurredLumaPatch(b.fb, ok, 5, nullptr), SFB_ERR_BAD_ARGUMENT);
  const GT_IMAGE zero{};
  // Every allocation of a call refused in turn: the patch, then the box filter's.
  for (long k = 0;; ++k) {
    // k = 0 refuses the next allocation, k = 1 the one after it, and so on. The loop moves one
    // allocation deeper each round until the call gets through.
    b.h.failAt = b.h.allocations + k;
    const size_t live = b.h.liveBlocks();
    const int32_t rc = FbBlurredLumaPatch(b.fb, ok, 5, &out);
    // Disarmed straight after the call, so the refusal cannot hit later allocations.
    b.h.failAt = -1;
    if (rc == SFB_OK) {
      // Success at k = 0 would mean no allocation was refused and the failure path went untested.
      ASSERT_GE(k, 1);
      FbFreeImage(b.fb->heap, &out);
      break;
    }
    EXPECT_EQ(rc, SFB_ERR_NO_MEMORY);
    // On failure the output descriptor is all zero, so a caller holds no pointer to a released
    // patch. The live block count below shows that the patch itself was given back when a later
    // allocation failed.
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    EXPECT_EQ(b.h.liveBlocks(), live);
    // Stops an endless loop if the call keeps failing.
    ASSERT_LT(k, 20);
  }
  // A bound format it cannot read.
  YuvImage grey(b, GT_FORMAT_GRAY8, 16, 16, 15);
  b.fb->bound = grey.img;
  EXPECT_EQ(FbBlurredLumaPatch(b.fb, ok, 5, &out), SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
  b.fb->bound = GT_IMAGE{};
}

}  // namespace
