#include "engine/Analysis.h"

#include <cstdint>

#include "engine/Correction.h"
#include "engine/EngineBuffers.h"
#include "engine/ToneCurves.h"

namespace {

// Runs the correction driver of the blob's depth once, from the blob into three
// scratch planes, so that it builds the local-contrast map into the record.
int TrialCorrection(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, ZVAnalysisProgress progress, void* context) {
    const int bytes = blob->depth == 1 ? 2 : 1;
    const int64_t planeBytes = int64_t{blob->width} * blob->height * bytes;
    if (planeBytes > INT32_MAX - kBufferHeaderBytes) return 0;
    Allocator alloc;
    ZentrovaImageTransfer out{};
    out.depth = blob->depth;
    out.width = blob->width;
    out.height = blob->height;
    out.rowBytes = blob->width * bytes;
    out.columnBytes = bytes;
    for (void*& plane : out.data) {
        plane = alloc.AllocatePrivate(static_cast<int>(planeBytes), false);
        if (!plane) return 0;
    }
    int strength = kTrialStrength;
    if (blob->depth == 0)
        return ApplyImageUnifiedParam8(&out, blob, param, 0, 0, 1.0f, 1, 1, kTrialTintLevel, 1.0f, 1, kTrialPercentile,
                                       kTrialBlackEnhance, 0, AGGRESSIVE_NORMAL, 100, &strength, 1, kTrialContrast, 0,
                                       1.0f, 0, SKINTONE_V0, 1.0f, 0, DCF_STANDARD, 0, kCurveSelectorCor11,
                                       static_cast<BIASCURVE>(kBiasTrialOnly), 1.0f, 1, progress, context);
    return ApplyImageBlobParamOrig16(&out, blob, param, 0, 0, 1.0f, 1, kTrialTintLevel, 1.0f, 1, kTrialPercentile,
                                     kTrialBlackEnhance * 256, 0, AGGRESSIVE_NORMAL, 100, &strength, 1,
                                     kTrialContrast, 0, 1.0f, 0, SKINTONE_V0, 1.0f, 0, DCF_STANDARD, 0,
                                     kCurveSelectorCor11, BIAS_NONE, 1.0f, progress, context);
}

}  // namespace

ZVIMAGEPARAM* CalcImageBlobParam(ZENTROVAIMAGEBLOB* blob, int rejectFlat, ZVAnalysisProgress progress,
                                 void* context) {
    if (blob == nullptr || (blob->depth != 0 && blob->depth != 1)) return nullptr;
    ZVIMAGEPARAM* param = NewImageParam();
    if (param == nullptr) return nullptr;
    const int ok = blob->depth == 1 ? CalcImageBlobParamOrig16(blob, param) : CalcImageBlobParamOrig8(blob, param, rejectFlat);
    if (!ok || !TrialCorrection(blob, param, progress, context)) {
        FreeImageParam(param);
        return nullptr;
    }
    return param;
}
