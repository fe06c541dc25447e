// The apply entry of the beautifier (table slot 1), its per-effect status object,
// and the pipeline frame that runs the effect sections in their fixed order.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

struct FbStatusOps {
  void (*Destroy)(FbStatus* status);
  int32_t (*Get)(FbStatus* status, uint32_t effectBits);
  uint32_t (*Mask)(FbStatus* status, int32_t value);
};

// Per-effect outcome of one apply, indexed by FbEffect: 96 not requested, 0 applied,
// 97 requested but not applied, 98 stopped by the callback, or the effect's error.
struct FbStatus {
  const FbStatusOps* table;
  FbHeap* heap;
  int32_t status[FB_EFFECT_COUNT];
};

void FbStatusDestroy(FbStatus* status);
// The status of the effect of the highest set bit; -4 for 0 or a bit above 16.
int32_t FbStatusGet(FbStatus* status, uint32_t effectBits);
// Bit n set where status n equals value (100: any positive, -100: any negative).
uint32_t FbStatusMask(FbStatus* status, int32_t value);

// Binds image (and the optional working image), runs the pipeline on the faces and
// turns the effects' statuses into one result: 0, 97 (no usable face), 98
// (cancelled), 99 (some requested effect not applied), or an error.
int32_t FbApply(FbBeautifier* fb, const GT_IMAGE* analysis, GT_IMAGE* working, GT_IMAGE* image,
                FbFace* faces, int32_t n, FbStatus** statusOut, FbProgress progress, void* user);

struct FbSection;
struct FbPipelineHooks;
// FbApply with the sections and hooks given (the tests of the status rules use it).
int32_t FbApplyWith(FbBeautifier* fb, const GT_IMAGE* analysis, GT_IMAGE* working,
                    GT_IMAGE* image, FbFace* faces, int32_t n, FbStatus** statusOut,
                    FbProgress progress, void* user, const FbSection* sections,
                    const FbPipelineHooks& hooks);

// ---- the pipeline frame ----

// An effect section: applies its effect to the work records (or the whole image)
// and returns the effect's status.
typedef int32_t (*FbSectionFn)(FbBeautifier* fb);

struct FbSection {
  FbEffect effect;
  bool perFace;     // works on the work records (status 97 when there are none)
  FbSectionFn run;  // null while the effect is not part of the library
};

// The 17 sections in the order the pipeline runs them.
extern const FbSection FbPipelineSections[FB_EFFECT_COUNT];

// Steps of the preparation that belong to the region analysis; null while they are
// not part of the library (the pipeline then goes on without them).
struct FbPipelineHooks {
  int32_t (*analyzeFaceRegions)(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                                int32_t n, uint32_t mode);
  int32_t (*analyzeMouth)(FbBeautifier* fb, FbWorkFace* records, int32_t n, int32_t xScale,
                          int32_t yScale);
};
extern const FbPipelineHooks FbPipelineRegionHooks;

// Prepares one work record per usable face (working-image pixels), checks their
// landmarks and runs the sections. 0, 97 (no usable face), -3, -4 (a face that
// fails the geometry check: no effect runs).
int32_t FbRunPipeline(FbBeautifier* fb, FbFace* faces, int32_t n);
// The same with the sections and hooks given (for the tests of the frame).
int32_t FbRunPipelineWith(FbBeautifier* fb, FbFace* faces, int32_t n,
                          const FbSection sections[FB_EFFECT_COUNT], const FbPipelineHooks& hooks);

// v * f / 1024 rounded to nearest, halves away from zero.
int32_t FbScaleValue(int32_t v, int32_t f);
