/*
 * Checks a caller's image descriptor and turns it into a view, then converts pixels seen through
 * such a view into OpenCV matrices. Both converters go through rgbOf, which drops the fourth
 * sample and returns memory of its own, so later steps never write to the caller's pixels. They
 * repeat none of the checks, so a view must come from a successful checkDescriptor.
 */
#include "redeye/ReImage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace redeye {

int32_t checkDescriptor(const RE_IMAGE_DESC* desc, ImageView* view) {
  if (desc == nullptr) return RE_ERR_NULL;
  if (desc->size != sizeof(RE_IMAGE_DESC)) return RE_ERR_SIZE;
  if (desc->data == nullptr) return RE_ERR_NULL;
  ImageView v;
  switch (desc->format) {
    case RE_FORMAT_RGB8: v.samples = 3; v.sampleBytes = 1; break;
    case RE_FORMAT_RGBA8: v.samples = 4; v.sampleBytes = 1; break;
    case RE_FORMAT_RGB16: v.samples = 3; v.sampleBytes = 2; break;
    case RE_FORMAT_RGBA16: v.samples = 4; v.sampleBytes = 2; break;
    default: return RE_ERR_FORMAT;
  }
  if (desc->width < 1 || desc->height < 1) return RE_ERR_GEOMETRY;
  // The product is taken in 64 bits because a huge width times up to 8 bytes would overflow an
  // int. A negative rowBytes fails here too.
  if (static_cast<int64_t>(desc->rowBytes) < static_cast<int64_t>(desc->width) * v.pixelBytes())
    return RE_ERR_GEOMETRY;
  // 16-bit samples are read in place: rows and the first sample must be aligned.
  if (v.sampleBytes == 2 &&
      ((desc->rowBytes % 2) != 0 || (reinterpret_cast<uintptr_t>(desc->data) % 2) != 0))
    return RE_ERR_GEOMETRY;
  if (desc->reserved0 != 0) return RE_ERR_ARGUMENT;
  for (uint8_t b : desc->reserved)
    if (b != 0) return RE_ERR_ARGUMENT;
  v.width = desc->width;
  v.height = desc->height;
  v.rowBytes = desc->rowBytes;
  v.data = static_cast<uint8_t*>(desc->data);
  // Written only after every check has passed; a null view asks for the verdict alone.
  if (view != nullptr) *view = v;
  return RE_OK;
}

namespace {

// The image's R, G, B as a matrix of its own depth, without the fourth sample.
cv::Mat rgbOf(const ImageView& view, const cv::Rect& rect) {
  const int depth = view.sampleBytes == 1 ? CV_8U : CV_16U;
  // Wraps the caller's memory without copying it, padding skipped through rowBytes.
  cv::Mat src(view.height, view.width, CV_MAKETYPE(depth, view.samples), view.data,
              static_cast<size_t>(view.rowBytes));
  cv::Mat part = src(rect);
  cv::Mat rgb;
  if (view.samples == 4)
    cv::cvtColor(part, rgb, cv::COLOR_RGBA2RGB);
  else
    rgb = part.clone();
  return rgb;
}

}  // namespace

cv::Mat toRgb8(const ImageView& view, int maxSide) {
  cv::Mat rgb = rgbOf(view, cv::Rect(0, 0, view.width, view.height));
  // 65535 / 257 is exactly 255, so full scale stays full scale.
  if (view.sampleBytes == 2) rgb.convertTo(rgb, CV_8U, 1.0 / 257.0);
  const int side = std::max(view.width, view.height);
  if (maxSide > 0 && side > maxSide) {
    // With maxSide 1200, 6000 x 4000 gives f = 0.2 and 1200 x 800. A very thin image keeps at
    // least one pixel across.
    const double f = static_cast<double>(maxSide) / side;
    cv::Mat small;
    cv::resize(rgb, small,
               cv::Size(std::max(1, cvRound(view.width * f)), std::max(1, cvRound(view.height * f))),
               0, 0, cv::INTER_AREA);
    rgb = small;
  }
  return rgb;
}

cv::Mat cropRgbFloat(const ImageView& view, const cv::Rect& rect) {
  cv::Mat rgb = rgbOf(view, rect);
  cv::Mat out;
  rgb.convertTo(out, CV_32F, 1.0 / view.maxValue());
  return out;
}

}  // namespace redeye
