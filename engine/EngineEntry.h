// The entry functions of the engine's analysis and tone-and-colour correction: what
// the correction pipeline, the editor's preview and the filter plug-in call. They
// keep no state of their own. Blobs and analysis records travel as opaque pointers
// (ZENTROVAIMAGEBLOB and ZVIMAGEPARAM of engine/ImageParam.h).
#pragma once

#include "engine/Correction.h"
#include "engine/CorrectionSettings.h"
#include "engine/EngineBuffers.h"  // _SetFilterRecord
#include "engine/ExposureStats.h"
#include "engine/ImageParam.h"
#include "engine/Zentrova.h"

extern "C" {

// A packed B, G, R copy of the image for the analysis, or null.
void* _AllocImageBlob(const ZentrovaImageTransfer* image);
void _FreeImageBlob(void* blob);
// Frees an analysis record with the contrast map it owns.
void _FreeImageParam(void* imageParam);

// Analyses a blob into a new record (the caller owns it), or null when the analysis
// fails. The pipeline passes flag 0 (no flat-image test) and no callback.
void* _CalcImageBlobParam(void* blob, int flag, ZVAnalysisProgress progress, void* context);

// The record's tint-needed flag at a level; 0 for a null record or a level outside
// 0 .. 3.
int _NeedTintCorrection(void* imageParam, TINTCORRECTION level);
// The analysed width and height; 0 for a null record.
int _GetParamWidth(void* imageParam);
int _GetParamHeight(void* imageParam);

// Corrects the image in place on four tiles (2 x 2), one thread each, joined before
// the call returns. scale is the image width over the analysed width. Reads the
// manual exposure strength from *exposure. Returns 0 when every tile was corrected,
// -1 when the work could not be done (no record, memory refused, a tile failed),
// -2 when a thread could not be started. Only on success is *exposure written: the
// automatic strength it chose when autoExposure is set (capped at `governor`), else
// the value it read.
int _ApplyImageParamMT(ZentrovaImageTransfer* image, void* imageParam, float scale, int tintOn,
                       TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                       AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn,
                       float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias,
                       float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                       SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                       int lightDiffusionOn, int dynamicRange);

// Single-threaded form with a tile origin and a progress callback: 0 on success,
// -1 when the driver failed.
int _ApplyImageParam(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale, int tintOn,
                     TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                     AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn, float contrastAmount,
                     CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias, float biasScale, int sharpenOn,
                     float sharpenScale, int skinToneOn, SKINTONEVERSION skinToneVersion, float skinToneStrength,
                     int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int dynamicRange, ZVProgressProc progress,
                     void* context);

// Older whole-image forms that read the pixels from a blob (or a window of it).
int _ApplyImageBlobParam(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                         int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                         int autoExposure, AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn,
                         float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias,
                         float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                         SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                         int lightDiffusionOn, int dynamicRange, ZVProgressProc progress, void* context);
int _ApplyImageBlobParamLocal(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                              float scale, int r0, int c0, int unused1, int unused2, int tintOn,
                              TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                              int autoExposure, AGGRESSIVENESS aggressiveness, int governor, int* exposure,
                              int contrastOn, float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance,
                              BIASCURVE bias, float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                              SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                              int lightDiffusionOn, int dynamicRange, ZVProgressProc progress, void* context);

}  // extern "C"

// The four-tile correction of _ApplyImageParamMT on a settings record, as the
// tone-and-colour stage hands it over (zvcorrect::ToneStageSettings of a
// ParametersZV, with its placement): reads the manual strength from
// *s.exposureStrength; 0, -1 (also for a null strength pointer) or -2 as
// _ApplyImageParamMT; only on success is *s.exposureStrength written, as there.
int ApplySettingsMT(ZentrovaImageTransfer* image, void* imageParam, const zvcorrect::Settings& s);

// The exposure strength a correction with settings s reports: the record's
// automatic strength (tint pass blended by the tint strength, capped at s.cap) when
// s.autoExposure is set, else the manual *s.exposureStrength.
int ReportedExposureStrength(const ZVIMAGEPARAM* param, const zvcorrect::Settings& s);
