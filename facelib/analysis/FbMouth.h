// The mouth opening: its segmentation in a mouth crop, and the six inner-lip
// landmarks (slots 62..67) placed from it or, where the mouth is closed, on curves
// through the mouth corners.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/facora.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbGeometry.h"

#include <cstdint>

// Landmark slots of the inner lip: 62..64 upper, 65..67 lower, on the lines through
// the outer-lip pairs (33, 42), (35, 41) and (37, 40).
constexpr int32_t FB_INNER_LIP_FIRST_SLOT = 62;
constexpr int32_t FB_INNER_LIP_SLOTS = 6;

// Segments the mouth opening (teeth and dark interior) of a mouth crop of size
// region (w x h) whose luma and Cr samples (w x h each, stride w) are given.
// lips holds the crop's contours of the lip analysis (upperLip: top limit, lowerLip:
// bottom limit, lipGap: lip line, pathLength entries each, columns openLeft..openRight
// scanned); they are scaled to this crop by faceBox->w / lips->faceWidthAtStep
// (faceBox: the face box at the crop's scale, only its width is read).
// mask (w x h bytes) receives 1 inside the opening and 0 elsewhere; upper and lower,
// when both are given (w entries each), the opening's upper and lower boundary row
// of every column. Returns 0; 97 when eight or fewer mask pixels remain; -4 for a
// null mask or argument, an empty region, or lip fields that cannot be read (no
// contours, a reference width <= 0); -3 when a work array cannot be allocated
// (the mask then holds zeros at least). Work arrays come from fb's heap and are
// freed on every path.
int32_t FbMouthOpeningMask(FbBeautifier* fb, const FbBox* faceBox, const FbSize* region,
                           const uint8_t* luma, const uint8_t* cr, const FbFaceAnalysis* lips,
                           uint8_t* mask, int32_t* upper, int32_t* lower);

// Fills landmark slots 62..67 (bound-image pixels) of each of the n work records
// whose landmarks passed the checks (landmarksUsable) and whose six slots are all
// empty: from the boundaries of the mouth opening where it is open, and from splines
// through the mouth corners (slots 32, 38) and the points placed for the others.
// sx and sy (10 bits, 1024 = 1) scale the records' boxes to the bound image. The
// analysis record with the face's id must carry lip contours for the opening path;
// without them the six slots lie on the corner-to-corner line. Returns 0, or -3 when
// a spline cannot be set up: that face keeps its empty slots and the faces after it
// are not processed.
int32_t FbAnalyzeMouth(FbBeautifier* fb, FbWorkFace* faces, int32_t n, int32_t sx, int32_t sy);
