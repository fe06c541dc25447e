// Checks of a face's fitted landmarks and the face-contour box derived from its
// analysis record.
#pragma once

#include "facelib/facora.h"
#include "facelib/retouch/FbFaceAnalysis.h"

#include <cstdint>

struct FbBeautifier;

// The 62 landmark points turned about the face box centre so that the eye line is
// level (second eye right of the first). *out receives a new array from heap,
// which the caller frees. 0, -4 (null argument, no landmark block or fewer than 62
// slots) or -3.
int32_t FbUprightLandmarks(FbHeap* heap, const FbFace* face, SFB_POINT** out);
// 1 when the eye, outer-lip and inner-lip points (slots 12..23, 32..43, 62..67) lie
// in a width x height image and at least one of the points 0..61 is not (0, 0).
int32_t FbCheckLandmarksInImage(const SFB_POINT* points, int32_t width, int32_t height);
// 1 when both eye contours of the upright points are in order and do not overlap.
int32_t FbCheckEyeLandmarkOrder(const SFB_POINT* points);
// 1 when every outer-lip point of the upright points lies below every eye point
// (and below row 0).
int32_t FbCheckMouthBelowEyes(const SFB_POINT* points);
// dst's extents and corners from src, rescaled to dst's reference size and moved to
// dst's centre (which the caller has set). A source without a reference size gives
// an absent geometry.
void FbScaleFaceGeometry(const FbFaceContour* src, FbFaceContour* dst);
// Bounding box of the face contour of face's analysis record, rescaled to the face
// box, its ends aligned to the steps (8-bit fixed point, 0 = none) and clipped to
// the bound image; {0, 0, 0, 0} when the face has no measured contour.
void FbFaceContourBox(const FbBeautifier* fb, int32_t xStep, int32_t yStep, const FbFace* face,
                      int32_t out[4]);
