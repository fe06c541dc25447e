// Dark-circle removal: lifts the shadow under each eye toward the brightness of the
// surrounding skin, keeping fine detail, through a soft stored weight turned with
// the eye line. Only luma changes.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The pipeline section of FB_EFFECT_DARK_CIRCLES, over the faces the pipeline kept
// (work records in use, both eye boxes non-empty). 0 when some eye was corrected;
// 97 when there are no work records or no eye could be corrected; the decoder's
// error when the weight template cannot be decoded (the image is then unchanged).
int32_t FbRemoveDarkCircles(FbBeautifier* fb);

// The region under one eye {x, y, w, h} (bound-image pixels), turned by angle
// degrees about the eye centre: mask receives a new grey image (255 inside the
// turned rectangle, 0 outside, even sides, stride = width) and rect its placement
// (even x and y). Nothing is made (mask and rect cleared) when the region is empty
// or the mask cannot be made.
void FbDarkCircleRegion(FbHeap* heap, const int32_t eye[4], int32_t angle, GT_IMAGE* mask,
                        int32_t rect[4]);

// Cuts a region that is not wholly inside the bound image down to its part inside,
// cropping the mask and (in proportion) the template to match. Everything stays as
// it was when the region does not overlap the image or a cut fails.
void FbClipRegionToImage(FbBeautifier* fb, int32_t rect[4], GT_IMAGE* mask, GT_IMAGE* tmpl);

// Corrects the luma of rect of the bound image: the surround level T from the
// broadly blurred luma under the mask, the curve through (0, 0), (T/2, 3T/4), (T, T),
// (255, 255) applied to the broad blur with the detail finer than the small blur
// kept, blended by the template at the configured strength where it brightens.
// True when the region was corrected; false (nothing written) for a region outside
// the image, an unreadable format, a patch that cannot be made or a mask without a
// set sample.
bool FbLiftDarkCircle(FbBeautifier* fb, const int32_t rect[4], const GT_IMAGE* mask,
                      const GT_IMAGE* tmpl);
