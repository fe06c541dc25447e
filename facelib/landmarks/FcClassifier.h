/*
 * Age and gender classifier of the face library.
 *
 * FcLibGet returns the static library object; its table creates classifier objects
 * on a caller's FbHeap. A classifier gives every face of an 8-bit grey image an age
 * class (1 child, 2 senior, 4 adult; 0 none) and a gender class (8 male, 16 female;
 * 0 none), each with a confidence 0..100. The caller passes per face the box, the
 * two eye centres (image-left eye first) and a non-zero identifier.
 *
 * The per-face work (eye refinement, upright patch, gradient maps, boosted stumps,
 * scores and decision rules) is declared further down for the tests and the trainer;
 * it is internal to the library.
 */
#ifndef FACELIB_LANDMARKS_FCCLASSIFIER_H
#define FACELIB_LANDMARKS_FCCLASSIFIER_H

#include "facelib/facora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records of the interface ------------------------------------------- */

typedef struct FcConfig {
  uint32_t size; /* 12 */
  uint32_t maxFaces;
  uint32_t mode; /* 0 tracking (scores averaged over a history), 1 still images */
} FcConfig;

/* One face of a call. FcClassify writes the refined eye centres back. */
typedef struct FcFaceInput {
  uint32_t size; /* 40 */
  int32_t x, y, w, h;
  int32_t eye1X, eye1Y; /* 0 = unknown */
  int32_t eye2X, eye2Y;
  uint32_t id; /* non-zero, distinct within a call */
} FcFaceInput;

#define FC_HISTORY 10
#define FC_SCORES 5

typedef struct FcFaceState {
  uint32_t id; /* 0 = free */
  int32_t x, y, w, h;
  uint32_t genderConfidence;
  uint32_t genderClass;
  uint32_t ageClass;
  uint32_t ageConfidence;
  int64_t history[FC_HISTORY][FC_SCORES];
  uint32_t historyIndex;
  uint32_t classified;
} FcFaceState;

typedef struct FcClassifier FcClassifier;
typedef struct FcLibrary FcLibrary;

typedef struct FcLibraryVersion {
  uint32_t size; /* 32 */
  uint8_t version[4]; /* least significant part first */
  uint32_t features;
  uint32_t reserved;
  const char* buildDate;
  const char* versionText;
} FcLibraryVersion;

typedef struct FcLibraryOps {
  const FcLibraryVersion* (*GetVersion)(const FcLibrary* lib);
  int32_t (*Create)(const FcLibrary* lib, FbHeap* heap, FcClassifier** out);
  int32_t (*Unsupported)(const FcLibrary* lib, void* a, void* b, void** out);
} FcLibraryOps;

struct FcLibrary {
  const FcLibraryOps* ops;
  int32_t (*GetFaceValue)(const FcClassifier* c, uint32_t i, uint32_t* flag);
};

typedef struct FcClassifierOps {
  int32_t (*Destroy)(FcClassifier* c);
  int32_t (*Configure)(FcClassifier* c, const FcConfig* config);
  int32_t (*Classify)(FcClassifier* c, uint32_t features, FcFaceInput* faces, uint32_t n,
                      const GT_IMAGE* grey);
  int32_t (*Unsupported)(FcClassifier* c);
  int32_t (*GetAge)(const FcClassifier* c, uint32_t i, uint32_t* cls, uint32_t* confidence);
  int32_t (*GetGender)(const FcClassifier* c, uint32_t i, uint32_t* cls,
                       uint32_t* confidence);
} FcClassifierOps;

struct FcClassifier {
  const FcClassifierOps* ops;
  FcFaceState* slots;
  FcFaceState** slotOf; /* position i serves face input i of the last call */
  uint32_t resultCount;
  FbHeap* heap;
  uint32_t capacity; /* 0 = not configured */
  uint32_t tracking;
  uint8_t* marks; /* 2 x capacity: slots, then inputs */
};

FACORA_API const FcLibrary* FcLibGet(void);

FACORA_ASSERT(sizeof(FcConfig) == 12, "FcConfig is 12 bytes");
FACORA_ASSERT(sizeof(FcFaceInput) == 40 && offsetof(FcFaceInput, eye1X) == 20 &&
                  offsetof(FcFaceInput, id) == 36,
              "FcFaceInput layout");
FACORA_ASSERT(offsetof(FcFaceState, genderConfidence) == 20 &&
                  offsetof(FcFaceState, ageConfidence) == 32 &&
                  offsetof(FcFaceState, history) == 40 &&
                  offsetof(FcFaceState, historyIndex) == 440 && sizeof(FcFaceState) == 448,
              "FcFaceState layout");
FACORA_ASSERT(sizeof(FcLibraryVersion) == 32, "FcLibraryVersion is 32 bytes");

/* ---- per-face work (internal) -------------------------------------------- */

/* One entry of a boosted model: over a rectangle of a gradient map, the share q
 * (Q16) of the magnitude that falls into one orientation bin. */
typedef struct FcStump {
  uint16_t offset; /* row x side + column of the top-left entry */
  int8_t width;
  int8_t height; /* 0 or less: the entry adds nothing */
  uint8_t bin;   /* 0..8 */
  uint8_t zero;
  uint16_t threshold; /* weight is added when q > threshold */
  int16_t weight;
  int16_t slope; /* adds (slope x q) >> 5 */
} FcStump;

FACORA_ASSERT(sizeof(FcStump) == 12 && offsetof(FcStump, bin) == 4 &&
                  offsetof(FcStump, threshold) == 6 && offsetof(FcStump, weight) == 8 &&
                  offsetof(FcStump, slope) == 10,
              "FcStump layout");

#define FC_MODELS 10
typedef struct FcModel {
  const FcStump* entries;
  uint32_t count;
  uint32_t side; /* 32 or 16 */
} FcModel;
/* The ten trained models in evaluation order M1..M10 (data/FcModels.cpp). */
extern const FcModel FcModels[FC_MODELS];
extern const uint32_t FcModelCounts[FC_MODELS];

/* Entry k of the cosine table: floor(65536 cos(k/4 degrees)), k = 0..360. */
int64_t FcCosTableEntry(int k);

#define FC_PATCH 32
#define FC_HALF 16

/* Result of preparing one face: the 32 x 32 patch and the two flags. */
typedef struct FcPrepared {
  uint8_t patch[FC_PATCH * FC_PATCH];
  uint32_t eyesLocated;
  uint32_t normalised;
} FcPrepared;

/* Gradient maps of one patch (entries side x side used). */
typedef struct FcMaps {
  int16_t horizontal[FC_PATCH * FC_PATCH];
  int16_t vertical[FC_PATCH * FC_PATCH];
  uint16_t magnitude[FC_PATCH * FC_PATCH];
  uint8_t bin[FC_PATCH * FC_PATCH];
} FcMaps;

void FcDespeckle(uint8_t* patch, int k, int width, int height);
void FcLocalMean(const uint8_t* source, uint8_t* target, int k, int width, int height);
void FcGradientBins(const uint8_t* image, int side, int16_t* horizontal, int16_t* vertical,
                    uint16_t* magnitude, uint8_t* bin);
/* Orientation bin of one difference pair. */
uint8_t FcOrientationBin(int32_t h, int32_t v);

/* Eye-line angle in 1/128 degree (0..46079) of the vector (dx, dy) with y upward. */
int32_t FcAngle(int32_t dx, int32_t dy);
/* cos of an angle in 1/128 degree, Q10. */
int32_t FcCosQ10(int32_t angle);

/* Refines the eye centres of one face in place. Returns 0, or -3 when a patch
 * could not be allocated; *located tells whether the eyes were located. */
int32_t FcRefineEyes(FbHeap* heap, const GT_IMAGE* grey, FcFaceInput* face,
                     uint32_t* located);
/* Normalises a face whose eyes were located into out->patch. Returns 0 or -3. */
int32_t FcNormaliseFace(FbHeap* heap, const GT_IMAGE* grey, const FcFaceInput* face,
                        FcPrepared* out);
/* Both steps: out->eyesLocated and out->normalised tell how far the face got. */
int32_t FcPrepareFace(FbHeap* heap, const GT_IMAGE* grey, FcFaceInput* face, FcPrepared* out);
/* The 16 x 16 patch from the 32 x 32 one; work holds 1024 bytes, the result is
 * its first 256. */
void FcHalfPatch(const uint8_t* patch32, uint8_t* work);

/* Output of one entry and of a whole model on a magnitude / bin map. */
int64_t FcStumpOutput(const FcStump* s, const uint16_t* magnitude, const uint8_t* bin,
                      int side);
int64_t FcModelOutput(const FcStump* entries, uint32_t count, const uint16_t* magnitude,
                      const uint8_t* bin, int side);
/* The score offsets s0..s4 and which score each model enters. */
extern const int64_t FcScoreOffset[FC_SCORES];
extern const int FcModelScore[FC_MODELS];
/* The five scores from the ten model outputs. */
void FcScoresFromModels(const int64_t m[FC_MODELS], int64_t s[FC_SCORES]);
/* The five scores of a prepared face. */
void FcScoreFace(const FcPrepared* face, FcMaps* maps, uint8_t* work, int64_t s[FC_SCORES]);
/* Decision rules on the values v0..v4; writes the slot's classes and confidences
 * (the age confidence is kept when the runner-up value is 0). */
void FcDecide(const int64_t v[FC_SCORES], uint32_t tracking, FcFaceState* slot);
/* Trimmed mean of one score over the ten history entries. */
int64_t FcTrimmedMean(const int64_t history[FC_HISTORY][FC_SCORES], int score);

#ifdef __cplusplus
}
#endif

#endif
