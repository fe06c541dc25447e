// Lip contours: the mouth crop's geometry and the contours found in drawn mouths.
#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/tests/MouthFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace mouthtest;

// Checks the lip contour search at three levels: the geometry of the mouth crop, the search on an
// already cropped Cr plane, and the whole path from a packed image to a filled face record. Drawn
// mouths supply the truth, since the fixture knows the rows and columns where the lips and the
// opening were painted. Contours come back as one crop row per crop column, so the tests convert
// between crop and image positions before comparing. The record owns the three arrays until
// freeContours, and the heap's live block count is read around that call to show what is still
// held.
TEST(FbMouthSamplingStep, PowersOfTwoFromTheLongerSide) {
  const std::pair<int, int> cases[][1] = {{{500, 1}},  {{1024, 1}}, {{1025, 1}},
                                          {{1600, 2}}, {{2000, 2}}, {{3000, 2}},
                                          {{4000, 4}}, {{6000, 4}}, {{7000, 8}}};
  for (const auto& c : cases) {
    EXPECT_EQ(FbMouthSamplingStep(c[0].first, 10), c[0].second) << c[0].first;
    // The same length is tried as width and as height, so the step must depend on the longer side
    // alone.
    EXPECT_EQ(FbMouthSamplingStep(10, c[0].first), c[0].second) << c[0].first;
  }
}

TEST(FbMouthCropOf, GeometryAndRefusals) {
  Face f(20, 10);
  FbMouthCrop c{};
  ASSERT_EQ(FbMouthCropOf(&f.face, 300, 300, &c), 0);
  EXPECT_EQ(c.step, 1);
  EXPECT_EQ(c.degrees, 0);
  EXPECT_EQ(c.centre.x, f.mx);
  EXPECT_EQ(c.centre.y, f.my);
  EXPECT_EQ(c.size.w, 110);
  EXPECT_EQ(c.size.h, 70);
  EXPECT_EQ(c.cropCentre.x, f.mx);
  EXPECT_EQ(c.cropSize.w, 110);

  // A slight tilt counts as upright; a clear one turns the crop.
  FbFace tilted = f.face;
  tilted.eye2.y += 6;
  ASSERT_EQ(FbMouthCropOf(&tilted, 300, 300, &c), 0);
  EXPECT_EQ(c.degrees, 0);
  // The tilts add up: the second eye is now 36 rows lower than drawn, against 6 in the upright
  // case above.
  tilted.eye2.y += 30;
  ASSERT_EQ(FbMouthCropOf(&tilted, 300, 300, &c), 0);
  EXPECT_GT(c.degrees, 7);

  // Step 2: the crop in halved units, its centre and size rounded.
  ASSERT_EQ(FbMouthCropOf(&f.face, 1600, 300, &c), 0);
  EXPECT_EQ(c.step, 2);
  // 110 x 70 halves to 55 x 35, while the centre rounds up: an mx of 121 would give 61.
  EXPECT_EQ(c.cropSize.w, 55);
  EXPECT_EQ(c.cropSize.h, 35);
  EXPECT_EQ(c.cropCentre.x, (f.mx + 1) / 2);

  FbFace noEye = f.face;
  // An eye without width gives no usable position, which counts as a partial result and not as a
  // bad argument.
  noEye.eye2.w = 0;
  EXPECT_EQ(FbMouthCropOf(&noEye, 300, 300, &c), SFB_PARTIAL);
  EXPECT_EQ(FbMouthCropOf(&f.face, 150, 300, &c), SFB_ERR_BAD_ARGUMENT);  // box leaves the image
  EXPECT_EQ(FbMouthCropOf(nullptr, 300, 300, &c), SFB_ERR_BAD_ARGUMENT);
}

// Crop row and column of an image position.
struct CropFrame {
  // Image position of the crop's sample (0, 0), half of 110 x 70 up and left of the mouth centre.
  // Subtract x0 to get a crop column, add y0 to get an image row; this holds only for upright
  // crops at step 1.
  int x0, y0;
  explicit CropFrame(const Face& f) : x0(f.mx - 55), y0(f.my - 35) {}
};

void ExpectDrawnLips(const FbFaceAnalysis& r, const Face& f, bool open, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(r.lipsPresent, 1u);
  ASSERT_EQ(r.pathLength, 110);
  // The loop below indexes all three arrays, so a missing one has to end the helper here.
  ASSERT_TRUE(r.upperLip && r.lowerLip && r.lipGap);
  const CropFrame cf(f);
  // The opening runs over the lips' width, not over the skin beside them.
  EXPECT_GE(r.openLeft, f.mx - 36 - cf.x0);
  // In crop columns, with the centre at 55, openLeft must lie in 19 to 35 and openRight in 75 to
  // 91.
  EXPECT_LE(r.openLeft, f.mx - 20 - cf.x0);
  EXPECT_LE(r.openRight, f.mx + 36 - cf.x0);
  EXPECT_GE(r.openRight, f.mx + 20 - cf.x0);
  // These are crop columns 37 to 73, inside even the narrowest opening accepted above, so each
  // compared column belongs to the mouth.
  for (int x = f.mx - 18; x <= f.mx + 18; ++x) {
    const int c = x - cf.x0;
    const int gap = r.lipGap[c] + cf.y0, up = r.upperLip[c] + cf.y0, low = r.lowerLip[c] + cf.y0;
    if (open) {
      EXPECT_GE(gap, f.openTop()) << "column " << x;
      EXPECT_LE(gap, f.openBottom()) << "column " << x;
    } else {
      EXPECT_NEAR(gap, f.my, 1) << "column " << x;
    }
    // The ridges lie in the lips' red, above and below the gap.
    EXPECT_GE(up, f.my - 16) << "column " << x;
    // The comparison is strict, so the upper ridge can never share a row with the gap; the lower
    // ridge is held to the same below.
    EXPECT_LT(up, open ? f.openTop() : f.my) << "column " << x;
    EXPECT_GT(low, open ? f.openBottom() : f.my) << "column " << x;
    EXPECT_LE(low, f.my + 17) << "column " << x;
  }
}

TEST(FbAnalyzeLipContours, DrawnMouthInEveryLayout) {
  for (bool open : {true, false}) {
    Face f(20, 10);
    Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
    f.draw(p, open);
    for (uint32_t format : kYuvFormats) {
      // A new shell for each layout starts with an empty record and heap, so one format's contours
      // cannot pass for another's.
      Shell s;
      auto img = Pack(p, format);
      FbFaceAnalysis* r = s.record(1);
      EXPECT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &f.face, r), 0) << std::hex << format;
      EXPECT_EQ(r->faceWidthAtStep, 200);
      ExpectDrawnLips(*r, f, open, open ? "open" : "closed");
      // The contours outlive the analysis and must be freed first; a block still live afterwards
      // would be a leaked work buffer.
      s.freeContours();
      EXPECT_EQ(s.heap.liveBlocks(), 0u);
    }
  }
}

TEST(FbAnalyzeLipContours, LargeImageUsesTheStep) {
  // 1600 pixels wide: step 2, a face twice the size gives the same crop.
  Face f(600, 40, 2);
  Picture p(1600, 600, kSkinY, kSkinCb, kSkinCr);
  f.draw(p, true);
  Shell s;
  auto img = Pack(p, GT_FORMAT_YUV420_PLANAR);
  FbFaceAnalysis* r = s.record(1);
  ASSERT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &f.face, r), 0);
  EXPECT_EQ(r->pathLength, 110);
  EXPECT_EQ(r->faceWidthAtStep, 200);
  // Half the crop height is 35 rows at step 2, hence 70 image rows; the division and
  // multiplication make the top row even.
  const int y0 = (f.my - 70) / 2 * 2;  // crop top in image rows, near enough
  for (int c = 45; c <= 65; ++c) {
    // One crop row spans two image rows, so the slack of 2 allows an error of a single crop row.
    EXPECT_GE(r->lipGap[c] * 2 + y0, f.openTop() - 2) << c;
    EXPECT_LE(r->lipGap[c] * 2 + y0, f.openBottom() + 2) << c;
  }
  s.freeContours();
}

TEST(FbAnalyzeLipContours, Refusals) {
  Face f(20, 10);
  Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
  f.draw(p, true);
  auto img = Pack(p, GT_FORMAT_YUV444_PLANAR);
  Shell s;
  FbFaceAnalysis* r = s.record(1);
  // The copy shares the packed planes and differs only in its header, so img stays valid for the
  // later cases.
  GT_IMAGE rgb = img->image;
  rgb.format = GT_FORMAT_RGB24;
  EXPECT_EQ(FbAnalyzeLipContours(&s.fb, &rgb, &f.face, r), SFB_ERR_UNSUPPORTED);
  GT_IMAGE grey = img->image;
  grey.format = GT_FORMAT_GRAY8;
  EXPECT_EQ(FbAnalyzeLipContours(&s.fb, &grey, &f.face, r), SFB_ERR_UNSUPPORTED);
  GT_IMAGE noData = img->image;
  noData.plane[0].data = noData.plane[1].data = noData.plane[2].data = nullptr;
  EXPECT_EQ(FbAnalyzeLipContours(&s.fb, &noData, &f.face, r), SFB_PARTIAL);
  FbFace noEye = f.face;
  noEye.eye1.h = 0;
  EXPECT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &noEye, r), SFB_PARTIAL);
  FbFace outside = f.face;
  // A box 200 wide starting at 100 ends at 300, beyond the 240 columns of the picture.
  outside.box.x = 100;
  EXPECT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &outside, r), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbAnalyzeLipContours(&s.fb, &img->image, &f.face, nullptr), SFB_ERR_BAD_ARGUMENT);
  // Nothing was written by any refusal.
  FbFaceAnalysis zero{};
  zero.id = 1;
  // Comparing the bytes covers the pointers and counts together; only the id set by record(1) may
  // differ from zero.
  EXPECT_EQ(std::memcmp(r, &zero, sizeof zero), 0);
  EXPECT_EQ(s.heap.liveBlocks(), 0u);
}

// The Cr crop of a drawn mouth, as the lip analysis reads it.
std::vector<uint8_t> CropOf(const Picture& p, const Face& f) {
  // Uses the 110 x 70 window around the mouth centre without bounds checks, so the centre needs 55
  // columns and 35 rows of picture on either side.
  std::vector<uint8_t> cr(110 * 70);
  for (int r = 0; r < 70; ++r)
    for (int c = 0; c < 110; ++c)
      cr[r * 110 + c] = p.cr[(size_t)(f.my - 35 + r) * p.w + f.mx - 55 + c];
  return cr;
}

TEST(FbLipContoursFromCrop, FlatCropFindsNoLips) {
  Shell s;
  FbFaceAnalysis* r = s.record(7);
  const std::vector<uint8_t> flat(80 * 50, 150);
  EXPECT_EQ(FbLipContoursFromCrop(s.fb.heap, flat.data(), 80, 50, r), SFB_PARTIAL);
  EXPECT_EQ(r->upperLip, nullptr);
  EXPECT_EQ(r->lipsPresent, 0u);
  EXPECT_EQ(s.heap.liveBlocks(), 0u);
  EXPECT_EQ(FbLipContoursFromCrop(s.fb.heap, flat.data(), 0, 50, r), SFB_ERR_BAD_ARGUMENT);
}

TEST(FbLipContoursFromCrop, ReplacesContoursAndRefusesEachAllocation) {
  Face f(20, 10);
  Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
  f.draw(p, true);
  const std::vector<uint8_t> cr = CropOf(p, f);
  Shell s;
  FbFaceAnalysis* r = s.record(1);
  ASSERT_EQ(FbLipContoursFromCrop(s.fb.heap, cr.data(), 110, 70, r), 0);
  EXPECT_EQ(s.heap.liveBlocks(), 3u);
  // A shallow copy: its array pointers go stale with the second run, so only the plain column
  // numbers are compared later.
  const FbFaceAnalysis first = *r;
  // A second run replaces the three arrays: the old ones go back to the heap.
  ASSERT_EQ(FbLipContoursFromCrop(s.fb.heap, cr.data(), 110, 70, r), 0);
  EXPECT_EQ(s.heap.liveBlocks(), 3u);
  EXPECT_EQ(r->openLeft, first.openLeft);
  EXPECT_EQ(r->openRight, first.openRight);
  for (long k = 0; k < 12; ++k) {
    // The count restarts in each round, which makes k the index of the allocation refused within
    // this one call.
    s.heap.allocations = 0;
    s.heap.failAt = k;
    const FbFaceAnalysis before = *r;
    const int32_t rc = FbLipContoursFromCrop(s.fb.heap, cr.data(), 110, 70, r);
    s.heap.failAt = -1;
    if (rc == SFB_ERR_NO_MEMORY) {
      // A failed run must leave the old contours in place, so they may be released only once
      // nothing more can fail.
      EXPECT_EQ(std::memcmp(r, &before, sizeof before), 0) << "failing allocation " << k;
      EXPECT_EQ(s.heap.liveBlocks(), 3u) << "failing allocation " << k;
    } else {
      EXPECT_EQ(rc, 0);
      // Success is accepted only from k = 8 on, so each of the first eight allocations has to
      // report its failure.
      EXPECT_GE(k, 8) << "every allocation comes first";
    }
  }
  s.freeContours();
}

TEST(FbLipContoursFromCrop, SmallAndOddCropsStayInside) {
  // Crops down to one sample: under 5 rows unsmoothed, under 9 rows without the
  // derivative, under 20 rows the 3-row window.
  uint32_t seed = 12345;
  for (int w : {1, 2, 3, 4, 7, 20}) {
    for (int h : {1, 2, 4, 5, 8, 9, 19, 20, 31}) {
      std::vector<uint8_t> cr((size_t)w * h);
      for (int pass = 0; pass < 3; ++pass) {
        for (auto& v : cr) {
          // Unsigned arithmetic wraps, so the fixed seed gives the same samples on every run.
          seed = seed * 1664525u + 1013904223u;
          // Pass 0 spans the full byte range; the later passes stay within 150 to 189, which keeps
          // the band of 130 darker than all its surroundings.
          v = pass == 0 ? (uint8_t)(seed >> 24) : (uint8_t)(150 + ((seed >> 24) % 40));
        }
        if (pass == 2)  // a darker band across the middle row
          for (int c = 0; c < w; ++c) cr[(size_t)(h / 2) * w + c] = 130;
        Shell s;
        FbFaceAnalysis* r = s.record(1);
        const int32_t rc = FbLipContoursFromCrop(s.fb.heap, cr.data(), w, h, r);
        // Noise may or may not look like lips, so both outcomes pass; what matters is that any
        // contours found stay within the crop.
        EXPECT_TRUE(rc == 0 || rc == SFB_PARTIAL) << w << "x" << h << " " << rc;
        if (r->upperLip) {
          EXPECT_EQ(r->pathLength, w);
          for (int c = 0; c < w; ++c)
            for (const int32_t* a : {r->upperLip, r->lowerLip, r->lipGap}) {
              EXPECT_GE(a[c], 0);
              EXPECT_LT(a[c], h);
            }
          EXPECT_GE(r->openLeft, 0);
          EXPECT_LT(r->openRight, w > 1 ? w : 1);
        }
        // Also runs when no contours were stored, so the count must reach zero after either
        // outcome.
        s.freeContours();
        EXPECT_EQ(s.heap.liveBlocks(), 0u);
      }
    }
  }
}

}  // namespace
