// Lip contours of a face: from the Cr channel of a turned crop around the expected
// mouth, the line where the lips meet or part (the gap), the upper and lower lip
// ridges, and the columns between which the mouth is open.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/facora.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <cstdint>

// One gap candidate of the row profile.
struct FbMouthCandidate {  // 24 bytes
  int32_t gapRow;
  int32_t upperRow;   // row of the upper lip's redness
  int32_t lowerRow;   // row of the lower lip's redness
  int32_t meanRatio;  // mean gap-to-lip redness over the opening, 10 bits (1024 until set)
  int32_t left;       // first column of the opening
  int32_t right;      // last column of the opening
};
static_assert(sizeof(FbMouthCandidate) == 24);

// Where the mouth crop of a face lies: the sampling step for an image of
// width x height, the eye-line angle (-7..7 taken as 0), and the expected mouth's
// centre and size in image pixels and, divided by the step, in crop units.
struct FbMouthCrop {
  int32_t step;
  int32_t degrees;
  FbPoint centre;      // image pixels
  FbSize size;         // image pixels
  FbPoint cropCentre;  // step units
  FbSize cropSize;     // step units: the crop is cropSize.w x cropSize.h samples
};

// Sampling step of the mouth crop for an image of width x height: 1 up to 1024
// pixels, then the power of two nearest to max(width, height) / 1024 (ties down).
int32_t FbMouthSamplingStep(int32_t width, int32_t height);

// The crop geometry of a face (boxes in image pixels). Returns 0, -4 when the face
// geometry does not fit the image, 97 when an eye box is empty.
int32_t FbMouthCropOf(const FbFace* face, int32_t width, int32_t height, FbMouthCrop* crop);

// The contour analysis on a Cr crop of w x h samples (stride w): fills upperLip,
// lowerLip and lipGap (w rows each, taken from heap, any arrays the record held
// before freed first), openLeft, openRight, pathLength and lipsPresent. Returns 0
// when the record now holds lips (lipsPresent 1); 97 when no gap candidate survives
// (record unchanged) or the winner's opening is empty (contours stored,
// lipsPresent 0); -4 for an empty crop or null argument; -3 when memory runs out
// (record unchanged).
int32_t FbLipContoursFromCrop(FbHeap* heap, const uint8_t* cr, int32_t w, int32_t h,
                              FbFaceAnalysis* rec);

// The lip stage of a face's region analysis on image (boxes of face in image
// pixels): crop, contours and faceWidthAtStep. Returns 0, 97 (eye box empty,
// unusable image, mouth centre outside the image, no lips found), -3, -4 (geometry,
// null argument) or -6 (image format without a rotated Cr sampler).
int32_t FbAnalyzeLipContours(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                             FbFaceAnalysis* rec);
