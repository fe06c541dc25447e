// The photographs of the face library's tests and tools go through the pipeline's
// studio-range conversion: the copy must be the one the pipeline hands the library,
// whatever the OpenCV matrix looks like.
#include "facelib/tests/PhotoSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <stdexcept>

namespace {

// Uniform 2 x 2 blocks of random colours, so that 4:2:0 loses nothing but rounding.
cv::Mat BlockImage(int w, int h, unsigned seed) {
  cv::RNG rng(seed);
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      const cv::Vec3b c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
      for (int dy = 0; dy < 2 && y + dy < h; ++dy)
        for (int dx = 0; dx < 2 && x + dx < w; ++dx) img.at<cv::Vec3b>(y + dy, x + dx) = c;
    }
  return img;
}

TEST(PhotoSupport, CopiesAreStudioRange) {
  // Extreme colours reach the ends of the studio ranges and no further; grey carries
  // no chroma.
  struct Case {
    cv::Vec3b bgr;
    int yMin, yMax, uMin, uMax, vMin, vMax;
  } const cases[] = {
      {{0, 0, 0}, 16, 16, 128, 128, 128, 128},        // black
      {{255, 255, 255}, 235, 235, 128, 128, 128, 128},  // white
      {{128, 128, 128}, 126, 126, 128, 128, 128, 128},  // mid grey: 16 + 219 * 128 / 256
      {{255, 0, 0}, 16, 235, 239, 240, 16, 240},      // blue: U at its top
      {{0, 0, 255}, 16, 235, 16, 240, 239, 240},      // red: V at its top
      {{0, 255, 0}, 16, 235, 16, 60, 16, 40},         // green: both chroma well below grey
  };
  for (const Case& c : cases) {
    Yuv420Photo p;
    ToYuv420(cv::Mat(4, 4, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2])), &p);
    for (uint8_t y : p.y) {
      EXPECT_GE(y, c.yMin) << c.bgr;
      EXPECT_LE(y, c.yMax) << c.bgr;
    }
    for (uint8_t u : p.u) {
      EXPECT_GE(u, c.uMin) << c.bgr;
      EXPECT_LE(u, c.uMax) << c.bgr;
    }
    for (uint8_t v : p.v) {
      EXPECT_GE(v, c.vMin) << c.bgr;
      EXPECT_LE(v, c.vMax) << c.bgr;
    }
  }
}

TEST(PhotoSupport, PlanesAndDescriptorOfOddSizes) {
  for (const cv::Size s : {cv::Size(1, 1), cv::Size(3, 5), cv::Size(6, 3)}) {
    Yuv420Photo p;
    ToYuv420(BlockImage(s.width, s.height, 7), &p);
    const size_t cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
    EXPECT_EQ(p.y.size(), (size_t)s.area());
    EXPECT_EQ(p.u.size(), cw * ch);
    EXPECT_EQ(p.v.size(), cw * ch);
    EXPECT_EQ(p.image.format, GT_FORMAT_YUV420_PLANAR);
    EXPECT_EQ(p.image.width, s.width);
    EXPECT_EQ(p.image.height, s.height);
    EXPECT_EQ(p.image.plane[0].data, p.y.data());
    EXPECT_EQ(p.image.plane[1].stride, (uint32_t)cw);
    EXPECT_EQ(p.image.plane[2].data, p.v.data());
  }
}

TEST(PhotoSupport, AViewIntoAWiderImageGivesTheSameCopyAsItsClone) {
  // The rows of a view are padded; read as they are they would look like four
  // samples per pixel.
  const cv::Mat wide = BlockImage(64, 20, 3);
  const cv::Mat view = wide(cv::Rect(6, 4, 13, 11));
  ASSERT_FALSE(view.isContinuous());
  Yuv420Photo a, b;
  ToYuv420(view, &a);
  ToYuv420(view.clone(), &b);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
}

TEST(PhotoSupport, RoundTripThroughTheCopyKeepsTheColours) {
  const cv::Mat img = BlockImage(40, 30, 11);
  Yuv420Photo p;
  ToYuv420(img, &p);
  const cv::Mat back = ToBgr(p);
  ASSERT_EQ(back.size(), img.size());
  cv::Mat diff;
  cv::absdiff(back, img, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  // Studio range keeps 219 luma and 225 chroma levels of 256, so a sample comes
  // back within a few levels (saturated colours clip slightly).
  EXPECT_LE(worst, 4);
}

TEST(PhotoSupport, RefusesImagesThatAreNotEightBitColour) {
  Yuv420Photo p;
  EXPECT_THROW(ToYuv420(cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), &p), std::invalid_argument);
  EXPECT_THROW(ToYuv420(cv::Mat(4, 4, CV_16UC3, cv::Scalar(9, 9, 9)), &p), std::invalid_argument);
  EXPECT_THROW(ToYuv420(cv::Mat(), &p), std::invalid_argument);
  EXPECT_TRUE(p.y.empty());
}

}  // namespace
