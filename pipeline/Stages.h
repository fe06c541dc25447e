// The stage drivers of a correction run. Each corrects one image in place with the
// correction record, the image's transfer record and its analysis cache; none keeps
// anything after it returns, and every worker thread is joined before it returns.
// Callers run the stages in this order: noise, tone and colour, opacity blend, red
// eye, faces. The face stage is never covered by the opacity.
#pragma once

#include "engine/EngineEntry.h"
#include "engine/Zentrova.h"
#include "engine/noise/Noise.h"
#include "pipeline/PrecalcParams.h"

// Noise reduction. Noise parameters come from the record (iISO, sCameraModel,
// iPresetNumber, then iNoiseStrength and iNoiseDetail as offsets, clamped to 0..100
// and 0..10); the iso and cameraModel arguments are not read. False, image
// unchanged, when bNoiseRemoval is off or the cache has no profile for the
// sensitivity. With `scaled` the profile is scaled by the image width over the width
// noise was measured on. Images of 256 rows or more are filtered in bands on
// threads (pipeline/NoiseBands.h). True when every band (or the single call) was
// filtered; a band that was not is logged.
bool DoNoise(const ParametersZV& params, PrecalcParams* cache, ZentrovaImageTransfer* image, bool scaled, int iso,
             const char* cameraModel, void* hostRecord);

// strength = clamp(strength + strengthOffset, 0, 100), detail = clamp(detail +
// detailOffset, 0, 10); returns detail + detailOffset before clamping.
int AdjustNoiseParams(ZVFNParams* params, int strengthOffset, int detailOffset);

// Tone and colour correction by the engine with the cache's tone analysis. The
// dynamic-range mode `iDynamicRangeMode` is the engine's contrast mode (the preset
// field `iContrastMode` is not passed). With autoExposure the engine chooses the
// exposure strength; *exposure is read as the manual strength and, only when the
// engine succeeds, receives the strength used. False when the cache has no tone
// analysis or the engine fails (-1 no memory, -2 no thread); the engine then leaves
// the image as it was.
bool DoZentrova(const ParametersZV& params, ZentrovaImageTransfer* image, PrecalcParams* cache, void* hostRecord,
                bool autoExposure, int* exposure);

// corrected = (unprocessed * (100 - opacity) + corrected * opacity) / 100 for R, G,
// B (truncated), opacity clamped to 0..100 (100 changes nothing). Both records must
// share one layout; the corrected record's depth, size and rowBytes are used; a
// depth other than 0 or 1 changes nothing.
void DoBlend(const ZentrovaImageTransfer* unprocessed, ZentrovaImageTransfer* corrected, int opacity);

// Red-eye correction of the regions the cache's detection found, mapped by the
// library onto this image (a preview or the full image). False, without calling the
// library, when detection did not run or failed; else whether the library answered 0.
bool DoRedEye(PrecalcParams* cache, ZentrovaImageTransfer* image);

// Face beautification: SFB_Process (pipeline/SfbAdapter.h) with the face strengths
// clamped to 0..100.
bool DoSFB(const ParametersZV& params, ZentrovaImageTransfer* image, bool swapRB, bool useStoredConfigs,
           bool relative, PrecalcParams* cache);

// Colour look-up hook of the full-size path: no effect, true.
bool DoLUT(const ParametersZV& params, ZentrovaImageTransfer* image, bool, bool, int);

// --- for tests --------------------------------------------------------------------
// The engine entry DoZentrova calls (null restores _ApplyImageParamMT).
using ToneEngineEntry = decltype(&_ApplyImageParamMT);
ToneEngineEntry SetToneEngineForTesting(ToneEngineEntry entry);
