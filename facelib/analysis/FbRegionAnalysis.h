// The per-face region analysis: fills one FbFaceAnalysis record per face (lip
// contours, eye and catch-light geometry, cheek boxes, presence marks, face contour)
// and the mask of the effects whose analysis is available.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;
struct FbFaceAnalysis;

enum : uint32_t {
  FB_REGIONS_APPLY = 0,     // from the apply pipeline: only what the enabled effects need
  FB_REGIONS_ANALYZE = 1,   // from the per-face analysis: every stage
};

// Bits that mode 1 sets before the stages (skin smoothing, skin toning, blemish).
constexpr uint32_t kFbSkinEffectBits = 0x10009u;
// Bits of the effects that need only two eye boxes (eye enhancement, de-flash,
// eyeliner, lip liner, lip sharpening, dark circles).
constexpr uint32_t kFbTwoEyeEffectBits = 0xF022u;

// Analyses the n faces (coordinates of image) into the beautifier's records, which
// must exist (one per face, free or carrying the face's id). 0, 97 (no face
// analysed) or the first error of a stage: -3, -4 (bad geometry or image), -6.
int32_t FbAnalyzeFaceRegions(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                             int32_t n, uint32_t mode);

// Lip contours of the face's mouth crop (FbMouthCropOf) from its fitted landmarks:
// the upper outer lip (32..38), the lower outer lip and the line between the lips
// (44..46) as rows per crop column, the opening between the mouth corners. For lips
// whose redness shows no line between them. 0 with the lip fields written (any
// arrays the record held freed), 97 when the face has no usable landmarks or the
// corners leave no opening in the crop, -3, -4.
int32_t FbLipContoursFromLandmarks(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                                   FbFaceAnalysis* rec);

// The cheek boxes under the two eye boxes of face, clipped to a width x height image:
// 0 with both written, 97 when a cheek falls wholly outside the image.
int32_t FbCheekBoxes(const FbFace* face, int32_t width, int32_t height, int32_t cheek[2][4]);
