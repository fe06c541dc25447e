// The adapter between the pipeline and the face library: conversions of a transfer
// record to planar studio-range YUV 4:2:0 and back, the face analysis of an image
// into its analysis cache, and face beautification of one image with settings
// derived from a correction record. The face library is reached only through the
// engine object of SfbEngineCreate; every call into it holds one process-wide
// mutex (the library keeps process-wide scratch state), and correction runs hold
// the cache's sfbMutex as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Zentrova.h"
#include "pipeline/PrecalcParams.h"
#include "pipeline/Yuv420.h"

// Face analysis of an image into the cache (releases the cache's face state first):
// detection, landmarks and region analysis, and with wantConfigs one automatic
// settings record per face. False when the work buffer cannot be had or the image
// is refused (zero size, one side more than 20 times the other) or the engine
// cannot be made or detection fails; a failed region analysis leaves no faces and
// answers true.
bool SFB_InitAnalyze(const ZentrovaImageTransfer* image, bool wantConfigs, bool swapRB, PrecalcParams* cache);
bool SFB_InitAnalyze_YUV(const GT_IMAGE* image, bool wantConfigs, PrecalcParams* cache);

// Face beautification of one image in place with the face features of `params`
// (strengths are clamped to 0..100 first). Holds the cache's sfbMutex throughout.
// True when nothing was asked for or there is no engine, or when done; false with
// the image unchanged for a depth other than 0 or 1 or when no work buffer can be
// had. Only pixels whose YUV values the library changed are written back.
bool SFB_Process(const ParametersZV& params, const ZentrovaImageTransfer* image, bool swapRB, bool useStoredConfigs,
                 bool relative, PrecalcParams* cache);

// Releases the settings records, the face list, the engine and the optional
// full-size YUV copy; the fields become null / 0.
void SFB_Free(PrecalcParams* cache);
void SFB_FreeFullYUV(PrecalcParams* cache);

// False without an engine; else the cached list and count.
bool SFB_GetFaceList(PrecalcParams* cache, SFB_FACE** faces, int32_t* count);

// A copy of `count` (>= 1) faces in the frame of an image whose longer side is
// newMax instead of oldMax: boxes, eye and mouth centres and key points become
// v * newMax / oldMax (truncated); each copy has its own key-point block and shares
// the landmark block. False (nothing kept) when memory runs out.
bool utilScaleSfbFaceSet(const SFB_FACE* faces, int32_t count, SFB_FACE** scaled, int32_t oldMax, int32_t newMax);
void utilDestroySfbFaceSet(int32_t count, SFB_FACE* set);

// A strength v (0..255) relative to the automatic value b: b * v / 128 for v <= 128,
// else b + (255 - b) * (v - 128) / 128, truncated.
uint32_t SFB_getRelativeValue(uint32_t b, uint32_t v);

// The whole-image settings record of a correction record (its columns "whole
// image"), and the per-face slots written over a face's starting record `cfg`.
void SFB_WholeImageConfig(const ParametersZV& p, _SFB_ENGINE_CFG* cfg);
void SFB_ApplyFaceSlots(const ParametersZV& p, bool relative, _SFB_ENGINE_CFG* cfg);

// --- for tests ------------------------------------------------------------------
// Called with the operation's name ("Create", "Destroy", "FreeFaceList",
// "DetectFaces", "AnalyzeFaces", "GetFaceConfig", "Process") inside every call into
// the face library, while the process-wide face-library mutex is held; `faces` is
// the face count handed to Process (-1 for the other operations). Null: none.
using SfbCallProbe = void (*)(const char* operation, int faces, void* user);
void SFB_SetCallProbe(SfbCallProbe probe, void* user);
// The process-wide mutex held around every call into the face library.
std::mutex& SFB_LibraryMutex();
