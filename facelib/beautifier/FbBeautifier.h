// The beautifier object: one engine's effect configuration, its bound images, the
// per-face work records of an apply and the per-face analysis records.
#pragma once

#include "facelib/facora.h"
#include "facelib/retouch/FbFaceAnalysis.h"

#include <cstdint>

// Effect numbers: effect n owns bit 1 << n of every effect mask.
enum FbEffect : uint32_t {
  FB_EFFECT_SKIN_SMOOTHING = 0,
  FB_EFFECT_EYE_ENHANCE = 1,
  FB_EFFECT_TEETH_WHITENING = 2,
  FB_EFFECT_SKIN_TONING = 3,
  FB_EFFECT_EYE_ENLARGE = 4,
  FB_EFFECT_DEFLASH = 5,
  FB_EFFECT_FACE_SLIM = 6,
  FB_EFFECT_CATCHLIGHT = 7,
  FB_EFFECT_BLUSH = 8,
  FB_EFFECT_MASCARA = 9,
  FB_EFFECT_EYESHADOW = 10,
  FB_EFFECT_LIPSTICK = 11,
  FB_EFFECT_EYELINER = 12,
  FB_EFFECT_LIP_LINER = 13,
  FB_EFFECT_LIP_SHARPEN = 14,
  FB_EFFECT_DARK_CIRCLES = 15,
  FB_EFFECT_BLEMISH = 16,
  FB_EFFECT_COUNT = 17
};

// Usage bits of the beautifier's operations (kept for the state blob).
enum : uint32_t {
  FB_USAGE_PROCESS_SIMPLE = 0x04,
  FB_USAGE_ANALYZE_FACES = 0x08,
  FB_USAGE_GET_FACE_CONFIG = 0x10,
  FB_USAGE_APPLY = 0x20,
  FB_USAGE_MEASURE_FACES = 0x80,
  FB_USAGE_SET_CONFIG = 0x100,
  FB_USAGE_GET_FACE_VALUE = 0x200
};

// The configuration as FbSetConfig accepted it; colours as Y, Cb, Cr.
struct FbEffectSettings {
  uint32_t flags;
  uint32_t level;
  uint32_t smoothType; // whole word; its low byte is 1..3
  uint32_t smoothMode;
  uint32_t enabled;    // 17 bits
  uint8_t strength[FB_EFFECT_COUNT];
  uint32_t toningMode, toningType;
  uint8_t toningCb, toningCr;
  uint32_t catchlightMode;
  uint8_t blush[3];
  uint8_t mascaraTop, mascaraBottom;
  uint8_t eyeshadowType;
  uint8_t eyeshadow[3][3]; // low, medium, high
  uint8_t lipstick[3];
  uint8_t eyelinerType;
  uint8_t lipLiner[3];
  uint8_t lipSharpenType;
};

// Per-face work record of one apply; starts with the face in working-image pixels.
struct FbWorkFace {
  FbFace face;       // landmarks: the record's own 250-slot copy (bound-image pixels)
  FbBox box;         // copy of the face box, working-image pixels
  uint32_t landmarksUsable;
  uint32_t inUse;
  FbBox analysisBox; // the face box in analysis-image pixels
  GT_IMAGE image[2]; // filled by effects; released by FbReleaseWorkPlanes
  int32_t chromaSpread;
  // Skin smoothing: detected faces have isFace 1; the skin-region records that it
  // appends have 0 (later sections skip those).
  uint32_t recordSize;  // 520
  uint32_t isFace;
  uint32_t smoothFlag;  // region to smooth in mode 1
  uint32_t sizeClass;   // 1..3
  uint32_t smoothed;    // passed the luminance gate
  FbBox mouthBox;       // working pixels, placed from the eyes
  // De-flash results: the mean of the face's marked skin samples (plain 0..255
  // values), whether it has hot spots to repair, the repair radius (working pixels)
  // and the brightest blurred skin luma.
  int32_t meanSkinY, meanSkinCb, meanSkinCr;
  uint32_t spotFlag;
  uint8_t radius;
  int32_t highlightLevel;
};
static_assert(offsetof(FbWorkFace, face) == 0);

// Format-specific pixel operations chosen when an image is bound (FbBind.h).
struct FbPixelAdapters {
  void (*readPixel)(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]);
  int32_t (*blendCatchlight)(FbBeautifier* fb, GT_IMAGE* image, const GT_IMAGE* templ,
                             const GT_IMAGE* mask, const int32_t rect[4], uint32_t strength);
  int32_t (*mirrorSimilarity)(FbBeautifier* fb, const GT_IMAGE* image, const int32_t a[4],
                              const int32_t b[4]);
  int32_t (*compareBrightness)(FbBeautifier* fb, const GT_IMAGE* image, const int32_t a[4],
                               const int32_t b[4]);
};

// Indices of FbBeautifier::scale (10-bit factors, 1024 = 1.0).
enum FbScale : int {
  FB_SCALE_WORKING_TO_IMAGE_X = 0,
  FB_SCALE_WORKING_TO_IMAGE_Y = 1,
  FB_SCALE_ANALYSIS_TO_IMAGE_X = 2,
  FB_SCALE_ANALYSIS_TO_IMAGE_Y = 3,
  FB_SCALE_IMAGE_TO_WORKING_X = 4,
  FB_SCALE_IMAGE_TO_WORKING_Y = 5
};

// Skin colour model of one face: spreads along two principal axes of its colours.
struct FbSkinModel {
  int32_t spread[2];
  int32_t axes[9];  // 7 fraction bits, column k = axis k over (Y, Cb, Cr)
  int32_t mean[3];  // x 128
  uint8_t axis[2];  // the two axes used (smallest eigenvalues first)
};

struct FbBeautifier {
  FbBeautifierOps* table; // eight slots, allocated from the heap
  FbHeap* heap;
  FbEffectSettings config;

  GT_IMAGE bound;
  int32_t boundWidth, boundHeight;
  GT_IMAGE working;
  uint32_t workingOwned;
  GT_IMAGE analysis;
  uint32_t analysisOwned;
  int32_t workingWidth, workingHeight;
  int32_t analysisWidth, analysisHeight;
  int32_t scale[6]; // 10-bit factors between the bound, working and analysis sizes
  GT_IMAGE scratch[2];

  FbProgress progress;
  void* progressUser;
  uint32_t boundNv21, workingNv21;
  FbStatus* status;
  uint8_t* scratchRow;

  FbWorkFace* work;
  int32_t workCount;
  int32_t faceCount;

  FbFaceAnalysis* analyses;
  int32_t analysisCount;
  uint32_t regionsDone, regionsOk;

  GT_IMAGE skinMask;
  uint32_t chromaLevel;
  int32_t skinLine[2];
  uint32_t slimMargin;
  uint32_t idsAssigned;
  uint32_t usage;

  FbPixelAdapters adapters; // set by FbBindImages

  // Skin smoothing.
  uint32_t facesPresent;     // faces were passed, or images without faces are processed
  uint32_t bindState;        // 1 once bound; 0 little skin and small faces; 2 skin-heavy
  FbSkinModel skinModel;
  int32_t largestFaceArea;   // working pixels
  int32_t smoothSize[2];     // smoothing image size
  int32_t smoothScale[2];    // image / smoothing, 10-bit
  int32_t smoothCrop[4];     // smoothing pixels
  GT_IMAGE smoothImage;      // GT_FORMAT_GRAY8, smoothed luma of the crop
  int32_t smoothGain[2];     // G (stored twice)
  int32_t workCapacity;      // records the work array has room for
  uint32_t* columnSpans;     // image columns per smoothing column
};

int32_t FbSetConfig(FbBeautifier* fb, const FbConfig* config);
void FbDestroy(FbBeautifier* fb);
int32_t FbGetFaceValue(FbBeautifier* fb, uint32_t faceId, uint32_t* value);
// Beautifier slot 2: binds image, makes sure every face has an analysis record and
// runs the region analysis (every stage) and the mouth analysis of each face with
// usable landmarks. order (n entries, or null) receives the face ids, faces with two
// eye boxes first, larger first. 0, 97, -3, -4 (bad face, duplicate ids), -6.
int32_t FbAnalyzeFaces(FbBeautifier* fb, const GT_IMAGE* image, FbFace* faces, int32_t n,
                       uint32_t* order);
void FbReleaseWorkPlanes(FbBeautifier* fb);

// JFIF full-range R, G, B to Y, Cb, Cr in 16.16 fixed point.
void FbRgbToYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t ycc[3]);
