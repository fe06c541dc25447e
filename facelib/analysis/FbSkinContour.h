// The skin mask of a whole image and the face contour of each face: how far the skin
// reaches sideways from the eyes and a rotated box around the lower face, the
// geometry that face slimming works in.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;

// Size of the skin mask of a width x height image of format: the longer side at most
// 320, the width even for 4:2:2 and 4:2:0, the height even for 4:2:0.
void FbSkinMaskSize(uint32_t width, uint32_t height, uint32_t format, uint32_t* aw,
                    uint32_t* ah);

// 1 when a pixel of luma y and chroma cb, cr counts as skin for the contour.
inline bool FbContourSkinPixel(int32_t y, int32_t cb, int32_t cr) {
  return 33 * (cb - 133) > 6272 - 49 * cr && -22 * (cr - 161) > 58 * (cb - 133) &&
         27 * (cr - 161) < 25 * cb - 2100 && y >= 51 && y <= 219;
}

// Fills the FbFaceContour of the analysis record of every face (found by id in the
// beautifier's records) and sets bit 6 of effectMask for each contour that collides
// with no other face. Coordinates of faces are those of image; the beautifier's
// analysis size and bound width must be set (FbBindImages). 0, 97 (no contour
// measured), -3, -4 (a face outside the image) or -6 (a format it does not read).
int32_t FbAnalyzeFaceContour(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                             int32_t n);
