// The per-face analysis record that the beautifier keeps between operations (one
// per face, found by its id). Its bytes are also the format of the engine's state
// blob, so the layout is fixed. A record of 408 zero bytes is free; a record whose
// id is set and everything else zero is taken and holds no analysis yet.
//
// Also here: the rounding and the status folding that every stage of the region
// analysis uses.
#pragma once

#include <cstddef>
#include <cstdint>

// One eye as the iris search leaves it (image pixels), face-relative once the eye
// stage accepted the pair (x minus the face box's x, y minus its y).
struct FbEyeGeometry {  // 44 bytes
  int32_t box[4];           // the eye box searched: x, y, w, h
  uint32_t found;           // 1
  int32_t reserved;         // left 0 by the search; moved like a y coordinate
  int32_t centreX, centreY; // iris centre
  int32_t radius;           // iris radius
  int32_t upperEdge, lowerEdge;  // eye opening through the iris, along the eye's
                                 // vertical axis (rows for an upright face)
};

// The face contour of the skin stage, in pixels of the image the analysis ran on.
// Rescaling to another face box (FbScaleFaceGeometry) scales leftOffset by the
// width factor and rightOffset by the height factor, as the geometry has always
// been carried over; the corners scale by width and height about the new centre.
struct FbFaceContour {  // 64 bytes
  int32_t leftOffset;       // skin edge left of the eye midline (negative)
  int32_t rightOffset;      // skin edge right of it (positive)
  int32_t refWidth, refHeight;  // the face box the geometry was measured for
  int32_t centreX, centreY;     // its centre x + w/2, y + h/2
  int32_t corner[4][2];     // rotated, widened face box: top-left, top-right,
                            // bottom-right, bottom-left
  uint32_t valid;           // computed and colliding with no other face
  uint32_t computed;        // 1 once written
};

// Every width field (faceWidthAtStep, faceWidthEyes, ...) is the face-box width the
// stage measured for; readers divide by it, so a present part has a positive width.
struct FbFaceAnalysis {  // 408 bytes
  uint32_t id;
  uint32_t reserved0;
  int32_t* upperLip;
  int32_t* lowerLip;
  int32_t* lipGap;
  int32_t openLeft, openRight;
  int32_t pathLength;
  int32_t faceWidthAtStep;
  uint32_t lipsPresent;
  uint32_t reserved1;
  uint32_t eyesFound;
  FbEyeGeometry eye[2];
  int32_t faceWidthEyes;
  uint32_t eyesValid;
  uint32_t catchEyesFound;
  FbEyeGeometry catchEye[2];
  int32_t faceWidthCatch;
  uint32_t catchAnalysed;
  uint32_t catchValid;
  int32_t highlight[4];
  FbFaceContour contour;
  uint32_t cheeksPresent;
  int32_t faceWidthCheeks;
  int32_t cheek[2][4];
  uint32_t mascaraPresent;
  int32_t faceWidthMascara;
  uint32_t eyeshadowPresent;
  int32_t faceWidthEyeshadow;
  uint32_t lipstickPresent;
  int32_t faceWidthLipstick;
  uint32_t effectMask;
};

static_assert(sizeof(FbEyeGeometry) == 44 && sizeof(FbFaceContour) == 64);
static_assert(sizeof(FbFaceAnalysis) == 408);
static_assert(offsetof(FbFaceAnalysis, upperLip) == 8 && offsetof(FbFaceAnalysis, openLeft) == 32 &&
              offsetof(FbFaceAnalysis, eyesFound) == 56 && offsetof(FbFaceAnalysis, eye) == 60 &&
              offsetof(FbFaceAnalysis, faceWidthEyes) == 148 &&
              offsetof(FbFaceAnalysis, catchEye) == 160 &&
              offsetof(FbFaceAnalysis, highlight) == 260 &&
              offsetof(FbFaceAnalysis, contour) == 276 &&
              offsetof(FbFaceAnalysis, cheeksPresent) == 340 &&
              offsetof(FbFaceAnalysis, cheek) == 348 &&
              offsetof(FbFaceAnalysis, mascaraPresent) == 380 &&
              offsetof(FbFaceAnalysis, effectMask) == 404);
static_assert(offsetof(FbFaceAnalysis, pathLength) == 40 &&
              offsetof(FbFaceAnalysis, faceWidthAtStep) == 44 &&
              offsetof(FbFaceAnalysis, lipsPresent) == 48 &&
              offsetof(FbFaceAnalysis, eyesValid) == 152 &&
              offsetof(FbFaceAnalysis, catchEyesFound) == 156 &&
              offsetof(FbFaceAnalysis, faceWidthCatch) == 248 &&
              offsetof(FbFaceAnalysis, catchAnalysed) == 252 &&
              offsetof(FbFaceAnalysis, catchValid) == 256 &&
              offsetof(FbFaceAnalysis, faceWidthCheeks) == 344 &&
              offsetof(FbFaceAnalysis, faceWidthMascara) == 384 &&
              offsetof(FbFaceAnalysis, eyeshadowPresent) == 388 &&
              offsetof(FbFaceAnalysis, lipstickPresent) == 396 &&
              offsetof(FbFaceAnalysis, faceWidthLipstick) == 400);
static_assert(offsetof(FbFaceContour, refWidth) == 8 && offsetof(FbFaceContour, corner) == 24 &&
              offsetof(FbFaceContour, valid) == 56 && offsetof(FbFaceContour, computed) == 60);

// v / 2^s rounded to nearest with halves up: add 1 to a negative v, shift right by
// s - 1, add 1, shift right by 1 (arithmetic shifts). rnd10(1536) = 2, rnd10(1535) = 1,
// rnd10(-1537) = -1, rnd10(-1538) = -2. Taken over 64 bits so that products of image
// coordinates and 16.16 factors cannot overflow.
constexpr int64_t FbRoundShift(int64_t v, int s) {
  return (((v + (v < 0 ? 1 : 0)) >> (s - 1)) + 1) >> 1;
}
constexpr int32_t FbRnd10(int64_t v) { return (int32_t)FbRoundShift(v, 10); }
constexpr int32_t FbRnd16(int64_t v) { return (int32_t)FbRoundShift(v, 16); }

// Folds a stage's status s (0, 97 or an error) into a running status r: r takes s,
// except that 97 leaves an r of 0 at 0 and that an error, once there, stays (a later
// success never hides an earlier failure).
constexpr int32_t FbFoldStatus(int32_t r, int32_t s) {
  if (r < 0) return r;
  if (s == 97 && r == 0) return 0;
  return s;
}

// True when the record is free (all 408 bytes zero).
inline bool FbAnalysisIsFree(const FbFaceAnalysis& a) {
  const auto* b = reinterpret_cast<const unsigned char*>(&a);
  for (size_t i = 0; i < sizeof(a); ++i)
    if (b[i]) return false;
  return true;
}
