// Detection on synthetic portraits: red pupils are found in every format, in the full
// image's frame; dark pupils, red lips, a red shirt and flushed skin are not taken
// for red eyes.
#include "redeye/redeye.h"
#include "redeye/tests/SyntheticFace.h"
#include "redeye/tests/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

namespace {

using namespace redeye_test;

// Checks that `list` holds exactly one region on each drawn eye of `portrait`, drawn at
// `scale` times the size of the portrait as drawn.
void expectBothPupils(const RegionList& list, const Portrait& portrait, double scale, int frameW, int frameH) {
  const FaceLayout l = layoutOf(portrait);
  const auto regions = list.regions();
  ASSERT_EQ(regions.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const RE_REGION& r = *regions[i];
    SCOPED_TRACE("region " + std::to_string(i));
    EXPECT_EQ(r.size, sizeof(RE_REGION));
    EXPECT_EQ(r.magic, RE_REGION_MAGIC);
    EXPECT_EQ(r.frameWidth, frameW);
    EXPECT_EQ(r.frameHeight, frameH);
    EXPECT_EQ(r.face, 0);
    EXPECT_EQ(r.eye, i);
    const cv::Point2d eye = l.eye[i] * scale;
    const double pupil = l.pupilRadius * scale;
    EXPECT_LT(std::hypot(r.centerX - eye.x, r.centerY - eye.y), 0.4 * pupil);
    EXPECT_GT(r.radius, 0.75 * pupil);
    EXPECT_LT(r.radius, 1.4 * pupil);
    EXPECT_GT(r.score, 0.0f);
    EXPECT_LE(r.score, 1.0f);
    // The mask covers the pupil and stays inside the iris.
    const uint8_t* mask = reinterpret_cast<const uint8_t*>(&r) + sizeof(RE_REGION);
    const int cx = static_cast<int>(eye.x) - r.maskX, cy = static_cast<int>(eye.y) - r.maskY;
    ASSERT_TRUE(cx >= 0 && cy >= 0 && cx < r.maskWidth && cy < r.maskHeight);
    EXPECT_EQ(mask[cy * r.maskWidth + cx], 255);
    const double iris = l.irisRadius * scale;
    for (int y = 0; y < r.maskHeight; ++y)
      for (int x = 0; x < r.maskWidth; ++x)
        if (mask[y * r.maskWidth + x] > 0) {
          ASSERT_LT(std::hypot(r.maskX + x - eye.x, r.maskY + y - eye.y), iris) << "mask beyond the iris";
        }
  }
}

TEST(ReDetect, FindsRedPupilsInEveryFormat) {
  Portrait portrait;
  const cv::Mat rgb = drawFace(portrait);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const Image full = makeImage(rgb, f);
    const Image analysis = makeImage(shrink(rgb, 480), f);
    RegionList list;
    ASSERT_EQ(detect(analysis, full, list), RE_OK);
    expectBothPupils(list, portrait, 1.0, full.width, full.height);
  }
}

// Red pupils of several kinds: the deep red of a dark retina, pink from an overexposed
// flash, a magenta cast.
TEST(ReDetect, FindsRedPupilsOfSeveralShades) {
  const cv::Scalar shades[] = {{190, 25, 30}, {225, 120, 118}, {125, 22, 26}, {170, 30, 75}};
  for (const cv::Scalar& shade : shades) {
    Portrait portrait;
    portrait.pupil = shade;
    SCOPED_TRACE(cv::format("pupil %.0f %.0f %.0f", shade[0], shade[1], shade[2]));
    const cv::Mat rgb = drawFace(portrait);
    const Image full = makeImage(rgb, kFormats[0]);
    const Image analysis = makeImage(shrink(rgb, 480), kFormats[0]);
    RegionList list;
    ASSERT_EQ(detect(analysis, full, list), RE_OK);
    expectBothPupils(list, portrait, 1.0, full.width, full.height);
  }
}

// Portraits without red eyes, each with something else red: none gets a region.
TEST(ReDetect, LeavesFacesWithoutRedEyesAlone) {
  struct Case {
    const char* name;
    cv::Scalar pupil, iris, skin, lips, shirt;
  };
  const Case cases[] = {
      {"dark pupils, red lips and shirt", {28, 24, 24}, {96, 70, 52}, {214, 168, 140}, {200, 40, 50}, {210, 20, 25}},
      {"flushed skin", {28, 24, 24}, {96, 70, 52}, {226, 150, 128}, {186, 52, 62}, {40, 60, 160}},
      {"red-brown iris", {24, 20, 20}, {130, 62, 40}, {214, 168, 140}, {186, 52, 62}, {200, 24, 30}},
      {"pupils lit without red", {70, 70, 72}, {80, 100, 130}, {205, 160, 135}, {186, 52, 62}, {200, 24, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Portrait portrait;
    portrait.pupil = c.pupil;
    portrait.iris = c.iris;
    portrait.skin = c.skin;
    portrait.lips = c.lips;
    portrait.shirt = c.shirt;
    const cv::Mat rgb = drawFace(portrait);
    const Image full = makeImage(rgb, kFormats[1]);
    const Image analysis = makeImage(shrink(rgb, 480), kFormats[1]);
    RegionList list;
    ASSERT_EQ(detect(analysis, full, list), RE_OK);
    EXPECT_TRUE(list.empty()) << list.regions().size() << " regions";
  }
}

// The full image four times the analysis copy: the regions are in the full frame
// whether the pupils were cut out on the full image or on the analysis copy.
TEST(ReDetect, StoresRegionsInTheFullFrame) {
  Portrait portrait;
  portrait.width *= 3;
  portrait.height *= 3;
  portrait.faceWidth *= 3;
  const cv::Mat rgb = drawFace(portrait);
  const Image full = makeImage(rgb, kFormats[2]);
  const Image analysis = makeImage(shrink(rgb, 540), kFormats[0]);
  for (uint32_t flags : {static_cast<uint32_t>(RE_DETECT_DEFAULT),
                         static_cast<uint32_t>(RE_DETECT_FACES | RE_DETECT_EYES)}) {
    SCOPED_TRACE(flags);
    RegionList list;
    ASSERT_EQ(detect(analysis, full, list, flags), RE_OK);
    expectBothPupils(list, portrait, 1.0, full.width, full.height);
  }
}

// Detection appends to what the list holds.
TEST(ReDetect, AppendsToTheList) {
  Portrait portrait;
  const cv::Mat rgb = drawFace(portrait);
  const Image full = makeImage(rgb, kFormats[0]);
  const Image analysis = makeImage(shrink(rgb, 480), kFormats[0]);
  RegionList list;
  ASSERT_EQ(detect(analysis, full, list), RE_OK);
  const auto first = list.regions();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(detect(analysis, full, list), RE_OK);
  const auto both = list.regions();
  ASSERT_EQ(both.size(), 4u);
  EXPECT_EQ(both[0], first[0]);
  EXPECT_EQ(both[1], first[1]);
  EXPECT_EQ(list.head.prev, &const_cast<RE_REGION*>(both[3])->link);
  EXPECT_EQ(both[2]->centerX, first[0]->centerX);
}

// Two detections at once on their own images give what each gives alone.
TEST(ReDetect, RunsOnSeveralThreads) {
  Portrait a, b;
  b.faceWidth = 260;
  b.seed = 11;
  const cv::Mat rgbA = drawFace(a), rgbB = drawFace(b);
  const Image fullA = makeImage(rgbA, kFormats[0]), fullB = makeImage(rgbB, kFormats[3]);
  const Image anaA = makeImage(shrink(rgbA, 480), kFormats[0]), anaB = makeImage(shrink(rgbB, 480), kFormats[3]);
  RegionList aloneA, aloneB;
  ASSERT_EQ(detect(anaA, fullA, aloneA), RE_OK);
  ASSERT_EQ(detect(anaB, fullB, aloneB), RE_OK);
  RegionList listA[3], listB[3];
  int32_t resultA[3] = {-1, -1, -1}, resultB[3] = {-1, -1, -1};
  std::thread ta([&] {
    for (int i = 0; i < 3; ++i) resultA[i] = detect(anaA, fullA, listA[i]);
  });
  std::thread tb([&] {
    for (int i = 0; i < 3; ++i) resultB[i] = detect(anaB, fullB, listB[i]);
  });
  ta.join();
  tb.join();
  auto same = [](const RegionList& x, const RegionList& y) {
    const auto rx = x.regions(), ry = y.regions();
    if (rx.size() != ry.size()) return false;
    for (size_t i = 0; i < rx.size(); ++i)
      if (rx[i]->bytes != ry[i]->bytes || std::memcmp(&rx[i]->frameWidth, &ry[i]->frameWidth, rx[i]->bytes - 28) != 0)
        return false;
    return true;
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(resultA[i], RE_OK);
    EXPECT_EQ(resultB[i], RE_OK);
    EXPECT_TRUE(same(listA[i], aloneA));
    EXPECT_TRUE(same(listB[i], aloneB));
  }
  EXPECT_EQ(aloneA.regions().size(), 2u);
  EXPECT_EQ(aloneB.regions().size(), 2u);
}

}  // namespace
