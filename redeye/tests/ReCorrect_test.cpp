// Correction: only the red of red pupil pixels changes, the catch-light and everything
// outside the regions stay, a second pass changes nothing, and regions found once are
// corrected on copies of other sizes.
#include "redeye/redeye.h"
#include "redeye/tests/SyntheticFace.h"
#include "redeye/tests/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace redeye_test;

// Inside any region's scaled box (with a margin): the pixels that may change.
cv::Mat changeable(const RegionList& list, int width, int height, int margin) {
  cv::Mat m = cv::Mat::zeros(height, width, CV_8U);
  for (const RE_REGION* r : list.regions()) m(scaledBox(*r, width, height, margin)).setTo(255);
  return m;
}

// Checks every byte of `after` against `before`: outside `allowed` nothing may differ,
// inside only the red sample, and only downwards; padding never.
void expectOnlyRedLowered(const Image& before, const Image& after, const cv::Mat& allowed) {
  const Format& f = before.format;
  int changed = 0;
  for (int y = 0; y < before.height; ++y) {
    const uint8_t* b = before.bytes.data() + static_cast<size_t>(y) * before.rowBytes;
    const uint8_t* a = after.bytes.data() + static_cast<size_t>(y) * after.rowBytes;
    for (int k = before.width * f.samples * f.sampleBytes; k < before.rowBytes; ++k)
      ASSERT_EQ(a[k], b[k]) << "padding of row " << y;
    for (int x = 0; x < before.width; ++x) {
      for (int c = 0; c < f.samples; ++c) {
        const double vb = before.at(x, y, c), va = after.at(x, y, c);
        if (va == vb) continue;
        ASSERT_EQ(c, 0) << "sample " << c << " changed at " << x << "," << y;
        ASSERT_TRUE(allowed.at<uint8_t>(y, x)) << "pixel outside the regions changed at " << x << "," << y;
        ASSERT_LT(va, vb);
        ++changed;
      }
    }
  }
  EXPECT_GT(changed, 0);
}

// Red no longer stands above green and blue at points of the pupil away from the
// catch-light; the catch-light keeps its value.
void expectPupilsCorrected(const Image& before, const Image& after, const Portrait& portrait, double scale) {
  const FaceLayout l = layoutOf(portrait);
  const double tolerance = 1.5 / 255.0;
  for (int i = 0; i < 2; ++i) {
    const cv::Point2d e = l.eye[i] * scale;
    const double r = l.pupilRadius * scale;
    // Points on the side away from the catch-light (which sits up and right).
    for (double t : {0.0, 0.3, 0.6}) {
      for (cv::Point2d d : {cv::Point2d(-t, 0), cv::Point2d(0, t), cv::Point2d(-t * 0.7, t * 0.7)}) {
        const int x = cvRound(e.x + d.x * r), y = cvRound(e.y + d.y * r);
        SCOPED_TRACE(cv::format("eye %d at %d,%d", i, x, y));
        ASSERT_GT(before.at(x, y, 0), std::max(before.at(x, y, 1), before.at(x, y, 2)) + 0.2);
        EXPECT_LE(after.at(x, y, 0), std::max(after.at(x, y, 1), after.at(x, y, 2)) + tolerance);
      }
    }
    const cv::Point2d cl = l.catchLight[i] * scale;
    const int cx = cvRound(cl.x), cy = cvRound(cl.y);
    // The catch-light is a bright spot blurred into the red around it: it may lose
    // the pink it took from there, but stays as bright as its green and blue.
    EXPECT_GT(before.at(cx, cy, 1), 0.8) << "the drawn catch-light is bright";
    EXPECT_GE(after.at(cx, cy, 0),
              std::min(before.at(cx, cy, 0), std::max(after.at(cx, cy, 1), after.at(cx, cy, 2))) - tolerance);
    EXPECT_GT(after.at(cx, cy, 0), 0.8);
  }
}

TEST(ReCorrect, LowersOnlyTheRedOfThePupilsInEveryFormat) {
  Portrait portrait;
  const cv::Mat rgb = drawFace(portrait);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const Image before = makeImage(rgb, f);
    const Image analysis = makeImage(shrink(rgb, 480), f);
    RegionList list;
    ASSERT_EQ(detect(analysis, before, list), RE_OK);
    ASSERT_EQ(list.regions().size(), 2u);
    Image after = before;
    ASSERT_EQ(correct(after, list), RE_OK);
    expectOnlyRedLowered(before, after, changeable(list, before.width, before.height, 2));
    expectPupilsCorrected(before, after, portrait, 1.0);
    // The lips and the shirt are as red as before.
    const FaceLayout l = layoutOf(portrait);
    for (const cv::Rect& part : {l.lips, l.shirt})
      for (int y = part.y; y < part.y + part.height; y += 3)
        for (int x = part.x; x < part.x + part.width; x += 3)
          ASSERT_EQ(after.at(x, y, 0), before.at(x, y, 0));
    // Correcting again changes nothing.
    Image twice = after;
    ASSERT_EQ(correct(twice, list), RE_OK);
    EXPECT_EQ(twice.bytes, after.bytes);
    // And a new detection finds no red pupil left.
    RegionList again;
    ASSERT_EQ(detect(makeImage(shrink(after.rgb8(), 480), f), after, again), RE_OK);
    EXPECT_TRUE(again.empty()) << again.regions().size() << " regions after correction";
  }
}

// The pupil's edge is soft: some pixels lose part of their red and keep the rest.
TEST(ReCorrect, HasASoftEdge) {
  Portrait portrait;
  const cv::Mat rgb = drawFace(portrait);
  const Image before = makeImage(rgb, kFormats[0]);
  RegionList list;
  ASSERT_EQ(detect(makeImage(shrink(rgb, 480), kFormats[0]), before, list), RE_OK);
  Image after = before;
  ASSERT_EQ(correct(after, list), RE_OK);
  int partial = 0, full = 0;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      const double r0 = before.at(x, y, 0), r1 = after.at(x, y, 0);
      const double gb = std::max(after.at(x, y, 1), after.at(x, y, 2));
      if (r1 >= r0) continue;
      if (r1 > gb + 2.0 / 255.0) ++partial;
      else ++full;
    }
  EXPECT_GT(full, 0);
  EXPECT_GT(partial, 0);
}

// Detecting twice lists every pupil twice; correcting with such a list gives what
// correcting with one entry per pupil gives.
TEST(ReCorrect, OverlappingRegionsGiveTheSameResult) {
  Portrait portrait;
  const cv::Mat rgb = drawFace(portrait);
  const Image before = makeImage(rgb, kFormats[3]);
  const Image analysis = makeImage(shrink(rgb, 480), kFormats[3]);
  RegionList once, doubled;
  ASSERT_EQ(detect(analysis, before, once), RE_OK);
  ASSERT_EQ(detect(analysis, before, doubled), RE_OK);
  ASSERT_EQ(detect(analysis, before, doubled), RE_OK);
  Image a = before, b = before;
  ASSERT_EQ(correct(a, once), RE_OK);
  ASSERT_EQ(correct(b, doubled), RE_OK);
  EXPECT_EQ(a.bytes, b.bytes);
}

// Regions found on an analysis copy and the full image correct a 1200-pixel preview
// and the full image: the preview's pupils match the full image's corrected pupils
// shrunk to the preview's size.
TEST(ReCorrect, CorrectsAPreviewAndTheFullImage) {
  Portrait portrait;
  portrait.width *= 4;
  portrait.height *= 4;
  portrait.faceWidth *= 4;
  const cv::Mat rgb = drawFace(portrait);  // 2560 x 2880
  const Format f = kFormats[1];
  const Image full = makeImage(rgb, f);
  const Image analysis = makeImage(shrink(rgb, 800), f);
  const cv::Mat previewRgb = shrink(rgb, 1200);
  const double previewScale = static_cast<double>(previewRgb.cols) / rgb.cols;
  const Image preview = makeImage(previewRgb, f);

  RegionList list;
  ASSERT_EQ(detect(analysis, full, list), RE_OK);
  ASSERT_EQ(list.regions().size(), 2u);
  for (const RE_REGION* r : list.regions()) {
    EXPECT_EQ(r->frameWidth, full.width);
    EXPECT_EQ(r->frameHeight, full.height);
  }

  Image fullAfter = full, previewAfter = preview;
  ASSERT_EQ(correct(fullAfter, list), RE_OK);
  ASSERT_EQ(correct(previewAfter, list), RE_OK);
  expectOnlyRedLowered(full, fullAfter, changeable(list, full.width, full.height, 2));
  expectOnlyRedLowered(preview, previewAfter, changeable(list, preview.width, preview.height, 2));
  expectPupilsCorrected(full, fullAfter, portrait, 1.0);
  expectPupilsCorrected(preview, previewAfter, portrait, previewScale);

  // The corrected full image shrunk like the preview, against the corrected preview,
  // over the eyes; the uncorrected preview stands far from both.
  cv::Mat shrunk;
  cv::resize(fullAfter.rgb8(), shrunk, previewRgb.size(), 0, 0, cv::INTER_AREA);
  const cv::Mat corrected = previewAfter.rgb8();
  const FaceLayout l = layoutOf(portrait);
  for (int i = 0; i < 2; ++i) {
    const cv::Point2d e = l.eye[i] * previewScale;
    const int half = cvRound(l.pupilRadius * previewScale * 1.5);
    const cv::Rect box(cvRound(e.x) - half, cvRound(e.y) - half, 2 * half + 1, 2 * half + 1);
    cv::Mat diffCorrected, diffOriginal;
    cv::absdiff(shrunk(box), corrected(box), diffCorrected);
    cv::absdiff(shrunk(box), previewRgb(box), diffOriginal);
    const double meanCorrected = cv::mean(diffCorrected)[0], meanOriginal = cv::mean(diffOriginal)[0];
    SCOPED_TRACE(cv::format("eye %d: red differs by %.2f corrected, %.2f uncorrected", i, meanCorrected, meanOriginal));
    EXPECT_LT(meanCorrected, 6.0);
    EXPECT_LT(meanCorrected, 0.2 * meanOriginal);
  }
}

// An image that shows only part of the frame's size in one direction still scales
// each axis on its own: a preview squeezed to half width keeps the corrected pupils
// on the eyes.
TEST(ReCorrect, ScalesEachAxis) {
  Portrait portrait;
  const cv::Mat rgb = drawFace(portrait);
  const Image full = makeImage(rgb, kFormats[0]);
  RegionList list;
  ASSERT_EQ(detect(makeImage(shrink(rgb, 480), kFormats[0]), full, list), RE_OK);
  cv::Mat squeezed;
  cv::resize(rgb, squeezed, cv::Size(rgb.cols / 2, rgb.rows), 0, 0, cv::INTER_AREA);
  const Image before = makeImage(squeezed, kFormats[0]);
  Image after = before;
  ASSERT_EQ(correct(after, list), RE_OK);
  expectOnlyRedLowered(before, after, changeable(list, before.width, before.height, 2));
  const FaceLayout l = layoutOf(portrait);
  for (int i = 0; i < 2; ++i) {
    const int x = cvRound(l.eye[i].x / 2), y = cvRound(l.eye[i].y + 0.3 * l.pupilRadius);
    EXPECT_LE(after.at(x, y, 0), std::max(after.at(x, y, 1), after.at(x, y, 2)) + 1.5 / 255.0);
  }
}

}  // namespace
