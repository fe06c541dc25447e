// Finding faces, eyes and red pupils.
#pragma once

#include "redeye/ReImage.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace redeye {

// An eye box in the pixel frame of the image it was found on.
struct EyeBox {
  cv::Rect2d box;
  cv::Rect2d skin;  // a patch of the face's skin (cheeks and nose), empty for a lone eye
  int face = 0;  // index of its face, from 0
  int eye = 0;   // 0 = image-left eye of the face, 1 = the other
};

// A red pupil found in an eye: its weight mask in the full image's frame.
struct Pupil {
  cv::Rect rect;  // place of the mask in the frame
  cv::Mat mask;   // CV_8U, rect.size(), 0..255
  cv::Point2f center;
  float radius = 0;
  float score = 0;
  int face = 0;
  int eye = 0;
};

// The eye boxes of the faces in an 8-bit R, G, B image (at most two per face).
// Throws on a failure of the image library or a missing cascade file.
std::vector<EyeBox> findEyeBoxes(const cv::Mat& rgb8, uint32_t flags);

// The skin colour that redness is measured against, in chromaticity (R and G over
// R + G + B).
struct Chroma {
  float r = 0, g = 0;
};

// The median chromaticity of the pixels of `pixels` (float R, G, B), or false when
// it has none bright enough to tell.
bool medianChroma(const cv::Mat& pixels, Chroma* out);

// Looks for one red pupil in `crop` (float R, G, B in 0..1) whose eye box inside the
// crop is `eye`, redness measured against `skin` (or, when null, against the outer
// band of the eye box). On success fills `mask` (CV_8U, crop size, 255 inside the pupil, its
// catch-light included), the centre and radius in crop pixels and a score in 0..1.
bool findPupil(const cv::Mat& crop, const cv::Rect2d& eye, const Chroma* skin, cv::Mat* mask, cv::Point2f* center,
               float* radius, float* score);

// Everything: eye boxes on `analysis`, pupils cut out on `full` (or on the analysis
// copy without RE_DETECT_REFINE), masks in the frame of `full`.
std::vector<Pupil> detectPupils(const ImageView& analysis, const ImageView& full, uint32_t flags);

}  // namespace redeye
