// Correction of red pupils on an image of any scale.
#pragma once

#include "redeye/ReImage.h"
#include "redeye/redeye.h"

namespace redeye {

// RE_OK when `entry` is a well-formed region entry of this library, else RE_ERR_ENTRY.
int32_t checkRegion(const RE_REGION* entry);

// The region's weight (0..1) for every pixel of the image rectangle `box` (CV_32F,
// box.size()), with the region scaled from its frame to the image's size. `box` is
// the rectangle that regionBox returns.
cv::Mat regionWeights(const RE_REGION& entry, const ImageView& view, const cv::Rect& box);

// The rectangle of the image that the scaled region covers (clipped; may be empty).
cv::Rect regionBox(const RE_REGION& entry, const ImageView& view);

// Lowers the red of the red pixels of one checked region (see ReCorrectRegions).
void correctRegion(const RE_REGION& entry, const ImageView& view);

}  // namespace redeye
