/*
 * Exposes the engine through C entry points that take untyped record and blob pointers and long
 * argument lists. The small entries cast and forward; the correction entries pack their arguments
 * into one Settings and pass it either to CorrectImage, for a single area, or through
 * ApplySettingsMT to the four-tile form. The two paths treat the exposure strength differently:
 * the single-area drivers write the automatic value themselves, while the four-tile form only
 * reads it and ApplySettingsMT stores it after success.
 */
#include "engine/EngineEntry.h"

#include "engine/Analysis.h"
#include "engine/CorrectionCore.h"

using namespace zvcorrect;

namespace {

// An unchecked cast: the caller must pass a ZVIMAGEPARAM or null.
ZVIMAGEPARAM* Record(void* p) { return static_cast<ZVIMAGEPARAM*>(p); }

}  // namespace

// Gives the strength a correction with these settings uses, without touching pixels. With
// automatic exposure off, or without a record, it reads *s.exposureStrength, so that pointer must
// then be valid; the automatic branch never reads it.
int ReportedExposureStrength(const ZVIMAGEPARAM* param, const zvcorrect::Settings& s) {
    if (!s.autoExposure || param == nullptr) return *s.exposureStrength;
    // Shifts the level by one so that 0 can mean no tint correction: level 0 gives pass 1, level 3
    // gives pass 4.
    const int pass = s.tintOn ? s.tintLevel + 1 : 0;
    return zvcorrect::AutomaticStrength(*param, s.aggressiveness, pass, s.tintStrength, s.cap);
}

int ApplySettingsMT(ZentrovaImageTransfer* image, void* imageParam, const zvcorrect::Settings& s) {
    // Checked before any work, because the pointer is dereferenced after the run to store the
    // result.
    if (s.exposureStrength == nullptr) return -1;
    const int result = zvcorrect::CorrectImageMT(image, Record(imageParam), s);
    // Written only after CorrectImageMT has returned 0, so a failed run leaves the caller's value
    // as it was. With manual exposure this stores back the number just read.
    if (result == 0) *s.exposureStrength = ReportedExposureStrength(Record(imageParam), s);
    return result;
}

extern "C" {

// A null image gives a null blob here and never reaches AllocImageBlob.
void* _AllocImageBlob(const ZentrovaImageTransfer* image) { return image ? AllocImageBlob(image) : nullptr; }

void _FreeImageBlob(void* blob) { FreeImageBlob(static_cast<ZENTROVAIMAGEBLOB*>(blob)); }

void _FreeImageParam(void* imageParam) { FreeImageParam(Record(imageParam)); }

void* _CalcImageBlobParam(void* blob, int flag, ZVAnalysisProgress progress, void* context) {
    return CalcImageBlobParam(static_cast<ZENTROVAIMAGEBLOB*>(blob), flag, progress, context);
}

int _NeedTintCorrection(void* imageParam, TINTCORRECTION level) {
    return NeedTintCorrection(Record(imageParam), static_cast<int>(level));
}

int _GetParamWidth(void* imageParam) { return GetParamWidth(Record(imageParam)); }
int _GetParamHeight(void* imageParam) { return GetParamHeight(Record(imageParam)); }

// The correction entries: the record of their arguments, once.

int _ApplyImageParamMT(ZentrovaImageTransfer* image, void* imageParam, float scale, int tintOn,
                       TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                       AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn,
                       float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias,
                       float biasScale, int sharpenOn, float sharpenScale, int skinToneOn, SKINTONEVERSION,
                       float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int dynamicRange) {
    // The origin 0, 0 and two tiles per side describe the full image; CorrectImageMT takes each
    // tile's placement from its own tiling. The leading 0 says the black enhancement is in 8-bit
    // levels, so ForDepth multiplies it by 256 for 16-bit images. The last two arguments are null
    // because this form takes no progress callback.
    return ApplySettingsMT(
        image, imageParam,
        MakeSettings(0, 0, 0, scale, 2, tintOn, tintLevel, tintStrength, vibrancyOn, percentile, blackEnhance,
                     autoExposure, aggressiveness, governor, exposure, contrastOn, contrastAmount, sharpenOn,
                     sharpenScale, skinToneOn, skinToneStrength, dcfOn, dcfMode, lightDiffusionOn,
                     CurveSelectorOf(contrastMode), bias, biasScale, dynamicRange, nullptr, nullptr));
}

// Corrects one area in place, with x0, y0 as its origin in the full image. The result is 0 on
// success and -1 on failure, which includes a progress callback that answers non-zero.
int _ApplyImageParam(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale, int tintOn,
                     TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                     AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn, float contrastAmount,
                     CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias, float biasScale, int sharpenOn,
                     float sharpenScale, int skinToneOn, SKINTONEVERSION, float skinToneStrength, int dcfOn,
                     DCFMODE dcfMode, int lightDiffusionOn, int dynamicRange, ZVProgressProc progress,
                     void* context) {
    // An empty Source has no blob, so the driver reads the image it also writes. The tile count is
    // 1 here, against 2 in the four-tile entry.
    return CorrectImage(image, Source{}, Record(imageParam),
                        MakeSettings(0, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                     blackEnhance, autoExposure, aggressiveness, governor, exposure, contrastOn,
                                     contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn,
                                     dcfMode, lightDiffusionOn, CurveSelectorOf(contrastMode), bias, biasScale,
                                     dynamicRange, progress, context));
}

int _ApplyImageBlobParam(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                         int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                         int autoExposure, AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn,
                         float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias,
                         float biasScale, int sharpenOn, float sharpenScale, int skinToneOn, SKINTONEVERSION,
                         float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int dynamicRange,
                         ZVProgressProc progress, void* context) {
    const Settings s = MakeSettings(0, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                    blackEnhance, autoExposure, aggressiveness, governor, exposure, contrastOn,
                                    contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn,
                                    dcfMode, lightDiffusionOn, CurveSelectorOf(contrastMode), bias, biasScale,
                                    dynamicRange, progress, context);
    // The blob is read from its first sample and its size is the size of the correction. A null
    // blob falls back to correcting the image in place.
    return CorrectImage(image, WholeBlob(blob), Record(imageParam), s);
}

// Takes two independent origins: x0, y0 place the area in the full image, column first, while r0,
// c0 place the window in the blob, row first. The two unnamed integers after c0 are not used,
// since the window has the image's size.
int _ApplyImageBlobParamLocal(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                              float scale, int r0, int c0, int, int, int tintOn, TINTCORRECTION tintLevel,
                              float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                              AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn,
                              float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias,
                              float biasScale, int sharpenOn, float sharpenScale, int skinToneOn, SKINTONEVERSION,
                              float skinToneStrength, int dcfOn, DCFMODE dcfMode, int lightDiffusionOn,
                              int dynamicRange, ZVProgressProc progress, void* context) {
    const Settings s = MakeSettings(0, x0, y0, scale, 1, tintOn, tintLevel, tintStrength, vibrancyOn, percentile,
                                    blackEnhance, autoExposure, aggressiveness, governor, exposure, contrastOn,
                                    contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength, dcfOn,
                                    dcfMode, lightDiffusionOn, CurveSelectorOf(contrastMode), bias, biasScale,
                                    dynamicRange, progress, context);
    // With a null blob, BlobWindow leaves r0 and c0 at 0 but still marks the source as a window,
    // which is how the 16-bit driver knows to refuse it while the 8-bit one reads the image.
    return CorrectImage(image, BlobWindow(blob, r0, c0), Record(imageParam), s);
}

}  // extern "C"
