// The per-face analysis record that the beautifier keeps between operations (one
// per face, found by its id). Its bytes are also the format of the engine's state
// blob, so the layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

struct FbEyeGeometry {  // 44 bytes
  int32_t box[4];
  uint32_t found;
  int32_t reserved;
  int32_t centreX, centreY;
  int32_t radius;
  int32_t upperEdge, lowerEdge;
};

struct FbFaceContour {  // 64 bytes
  int32_t leftOffset, rightOffset;
  int32_t refWidth, refHeight;
  int32_t centreX, centreY;
  int32_t corner[4][2];
  uint32_t valid;
  uint32_t computed;
};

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
