#include "redeye/ReCorrect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace redeye {

int32_t checkRegion(const RE_REGION* e) {
  if (e->size != sizeof(RE_REGION) || e->magic != RE_REGION_MAGIC) return RE_ERR_ENTRY;
  if (e->frameWidth < 1 || e->frameHeight < 1 || e->maskWidth < 1 || e->maskHeight < 1)
    return RE_ERR_ENTRY;
  const int64_t maskBytes = static_cast<int64_t>(e->maskWidth) * e->maskHeight;
  if (static_cast<int64_t>(e->bytes) != static_cast<int64_t>(sizeof(RE_REGION)) + maskBytes)
    return RE_ERR_ENTRY;
  // The mask must touch the frame; a region wholly outside it is not one of ours.
  if (e->maskX >= e->frameWidth || e->maskY >= e->frameHeight ||
      static_cast<int64_t>(e->maskX) + e->maskWidth <= 0 ||
      static_cast<int64_t>(e->maskY) + e->maskHeight <= 0)
    return RE_ERR_ENTRY;
  return RE_OK;
}

cv::Rect regionBox(const RE_REGION& e, const ImageView& view) {
  const double sx = static_cast<double>(view.width) / e.frameWidth;
  const double sy = static_cast<double>(view.height) / e.frameHeight;
  const int x0 = std::max(0, static_cast<int>(std::floor(e.maskX * sx)) - 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(e.maskY * sy)) - 1);
  const int x1 = std::min(view.width,
                          static_cast<int>(std::ceil((static_cast<double>(e.maskX) + e.maskWidth) * sx)) + 1);
  const int y1 = std::min(view.height,
                          static_cast<int>(std::ceil((static_cast<double>(e.maskY) + e.maskHeight) * sy)) + 1);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

cv::Mat regionWeights(const RE_REGION& e, const ImageView& view, const cv::Rect& box) {
  const double sx = static_cast<double>(view.width) / e.frameWidth;
  const double sy = static_cast<double>(view.height) / e.frameHeight;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&e) + sizeof(RE_REGION);
  cv::Mat mask(e.maskHeight, e.maskWidth, CV_8U);
  std::memcpy(mask.data, bytes, static_cast<size_t>(e.maskWidth) * e.maskHeight);
  cv::Mat weights;
  mask.convertTo(weights, CV_32F, 1.0 / 255.0);
  // A copy smaller than the frame samples the mask sparsely: blur it first by about
  // half a target pixel so that the weights average what each pixel covers.
  const double shrink = std::min(sx, sy);
  if (shrink < 0.75) {
    const double sigma = 0.5 / shrink;
    cv::GaussianBlur(weights, weights, cv::Size(), sigma, sigma, cv::BORDER_CONSTANT);
  }
  // Target pixel centre (tx + 0.5) maps to frame position (tx + 0.5) / s - 0.5.
  cv::Matx23d inverse(1.0 / sx, 0.0, (box.x + 0.5) / sx - 0.5 - e.maskX,
                      0.0, 1.0 / sy, (box.y + 0.5) / sy - 0.5 - e.maskY);
  cv::Mat out;
  cv::warpAffine(weights, out, inverse, box.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

namespace {

// The red of a pixel is capped at a limit: where the weight is 1, the larger of its
// green and blue, so that a red pupil turns the dark neutral (or faintly blue or
// purple) of its green and blue; the limit rises to full scale where the weight falls
// to 0. Only pixels whose red stands above both green and blue change at all; green,
// blue and any fourth sample never change. The catch-light (near white) keeps its
// brightness, and since the limit depends on green, blue and the place only, a second
// pass finds every red at or below it and changes nothing.
template <typename T>
void correctPixels(const ImageView& view, const cv::Rect& box, const cv::Mat& w) {
  const float full = static_cast<float>(view.maxValue());
  for (int y = 0; y < box.height; ++y) {
    T* px = reinterpret_cast<T*>(view.row(box.y + y)) + static_cast<ptrdiff_t>(box.x) * view.samples;
    const float* wr = w.ptr<float>(y);
    for (int x = 0; x < box.width; ++x, px += view.samples) {
      const float m = std::clamp(wr[x], 0.0f, 1.0f);
      if (m <= 0.0f) continue;
      const T base = std::max(px[1], px[2]);
      if (px[0] <= base) continue;
      const float open = (1.0f - m) * (1.0f - m);
      const float limit = static_cast<float>(base) + open * (full - static_cast<float>(base));
      const T cap = std::max(base, static_cast<T>(std::lround(limit)));
      if (px[0] > cap) px[0] = cap;
    }
  }
}

}  // namespace

void correctRegion(const RE_REGION& e, const ImageView& view) {
  const cv::Rect box = regionBox(e, view);
  if (box.empty()) return;
  const cv::Mat w = regionWeights(e, view, box);
  if (view.sampleBytes == 1)
    correctPixels<uint8_t>(view, box, w);
  else
    correctPixels<uint16_t>(view, box, w);
}

}  // namespace redeye
