#include "engine/EngineEntry.h"

#include "engine/Analysis.h"
#include "engine/CorrectionCore.h"

namespace {

ZVIMAGEPARAM* Record(void* p) { return static_cast<ZVIMAGEPARAM*>(p); }

}  // namespace

int ReportedExposureStrength(const ZVIMAGEPARAM* param, int tintOn, TINTCORRECTION tintLevel, float tintStrength,
                             int autoExposure, AGGRESSIVENESS aggressiveness, int governor, int manual) {
    if (!autoExposure || param == nullptr) return manual;
    const int pass = tintOn ? static_cast<int>(tintLevel) + 1 : 0;
    return zvcorrect::AutomaticStrength(*param, aggressiveness, pass, tintStrength, governor);
}

extern "C" {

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

int _ApplyImageParamMT(ZentrovaImageTransfer* image, void* imageParam, float scale, int tintOn,
                       TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                       AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn,
                       float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias,
                       float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                       SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                       int lightDiffusionOn, int dynamicRange) {
    if (exposure == nullptr) return -1;
    const int manual = *exposure;
    const int result = ApplyImageParamMT(image, imageParam, scale, tintOn, tintLevel, tintStrength, vibrancyOn,
                                         percentile, autoExposure, aggressiveness, governor, manual, contrastOn,
                                         contrastAmount, contrastMode, blackEnhance, bias, biasScale, sharpenOn,
                                         sharpenScale, skinToneOn, skinToneVersion, skinToneStrength, dcfOn, dcfMode,
                                         lightDiffusionOn, dynamicRange);
    if (result == 0)
        *exposure = ReportedExposureStrength(Record(imageParam), tintOn, tintLevel, tintStrength, autoExposure,
                                             aggressiveness, governor, manual);
    return result;
}

int _ApplyImageParam(ZentrovaImageTransfer* image, void* imageParam, int x0, int y0, float scale, int tintOn,
                     TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile, int autoExposure,
                     AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn, float contrastAmount,
                     CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias, float biasScale, int sharpenOn,
                     float sharpenScale, int skinToneOn, SKINTONEVERSION skinToneVersion, float skinToneStrength,
                     int dcfOn, DCFMODE dcfMode, int lightDiffusionOn, int dynamicRange, ZVProgressProc progress,
                     void* context) {
    return ApplyImageParam(image, imageParam, x0, y0, scale, 1.0f, tintOn, tintLevel, tintStrength, vibrancyOn,
                           percentile, autoExposure, aggressiveness, governor, exposure, contrastOn, contrastAmount,
                           contrastMode, blackEnhance, bias, biasScale, sharpenOn, sharpenScale, skinToneOn,
                           skinToneVersion, skinToneStrength, dcfOn, dcfMode, lightDiffusionOn, dynamicRange, progress,
                           context);
}

int _ApplyImageBlobParam(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                         int tintOn, TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                         int autoExposure, AGGRESSIVENESS aggressiveness, int governor, int* exposure, int contrastOn,
                         float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance, BIASCURVE bias,
                         float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                         SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                         int lightDiffusionOn, int dynamicRange, ZVProgressProc progress, void* context) {
    return ApplyImageBlobParam(image, blob, imageParam, x0, y0, scale, tintOn, tintLevel, tintStrength, vibrancyOn,
                               percentile, autoExposure, aggressiveness, governor, exposure, contrastOn,
                               contrastAmount, contrastMode, blackEnhance, bias, biasScale, sharpenOn, sharpenScale,
                               skinToneOn, skinToneVersion, skinToneStrength, dcfOn, dcfMode, lightDiffusionOn,
                               dynamicRange, progress, context);
}

int _ApplyImageBlobParamLocal(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                              float scale, int r0, int c0, int unused1, int unused2, int tintOn,
                              TINTCORRECTION tintLevel, float tintStrength, int vibrancyOn, int percentile,
                              int autoExposure, AGGRESSIVENESS aggressiveness, int governor, int* exposure,
                              int contrastOn, float contrastAmount, CONTRASTMODE contrastMode, int blackEnhance,
                              BIASCURVE bias, float biasScale, int sharpenOn, float sharpenScale, int skinToneOn,
                              SKINTONEVERSION skinToneVersion, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                              int lightDiffusionOn, int dynamicRange, ZVProgressProc progress, void* context) {
    return ApplyImageBlobParamLocal(image, blob, imageParam, x0, y0, scale, r0, c0, unused1, unused2, tintOn,
                                    tintLevel, tintStrength, vibrancyOn, percentile, autoExposure, aggressiveness,
                                    governor, exposure, contrastOn, contrastAmount, contrastMode, blackEnhance, bias,
                                    biasScale, sharpenOn, sharpenScale, skinToneOn, skinToneVersion, skinToneStrength,
                                    dcfOn, dcfMode, lightDiffusionOn, dynamicRange, progress, context);
}

}  // extern "C"
