/*
 * Fills a new record in two steps: the body for the blob's depth writes the black offset, colour
 * casts and exposure statistics, then a trial correction adds the local-contrast map. The second
 * step gets the record of the first, so it runs only after a success. A failure in either frees
 * the record.
 */
#include "engine/Analysis.h"

#include <cstdint>

#include "engine/CorrectionSettings.h"
#include "engine/EngineBuffers.h"
#include "engine/ToneCurves.h"

int TrialCorrection(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, ZVAnalysisProgress progress, void* context) {
    const int bytes = blob->depth == 1 ? 2 : 1;
    const int64_t planeBytes = int64_t{blob->width} * blob->height * bytes;
    // The allocator takes an int, so the size is formed in 64 bits and tested before the cast: a
    // 16-bit blob of 40000 x 30000 needs 2,400,000,000 bytes per plane and is refused.
    if (planeBytes > INT32_MAX - kBufferHeaderBytes) return 0;
    Allocator alloc;
    ZentrovaImageTransfer out{};
    out.depth = blob->depth;
    out.width = blob->width;
    out.height = blob->height;
    // Each plane holds one channel without padding: 100 pixels at 16 bits make rows of 200 bytes.
    out.rowBytes = blob->width * bytes;
    out.columnBytes = bytes;
    for (void*& plane : out.data) {
        plane = alloc.AllocatePrivate(static_cast<int>(planeBytes), false);
        if (!plane) return 0;
    }
    int strength = kTrialStrength;
    zvcorrect::Settings s;
    s.tintOn = 1;
    s.tintLevel = kTrialTintLevel;
    s.tintStrength = 1.0f;
    s.vibrancyOn = 1;
    s.percentile = kTrialPercentile;
    s.blackEnhance = kTrialBlackEnhance;
    s.aggressiveness = AGGRESSIVE_NORMAL;
    s.cap = 100;
    // The settings keep a pointer to this local, so it must live until the driver returns.
    s.exposureStrength = &strength;
    s.contrastOn = 1;
    s.contrastAmount = kTrialContrast;
    s.skinToneStrength = 1.0f;
    s.curveSelector = kCurveSelectorCor11;
    s.biasCurve = kBiasTrialOnly;  // the 8-bit driver builds the map only; none at 16 bits
    s.biasScale = 1.0f;
    s.progress = progress;
    s.context = context;
    return blob->depth == 0 ? zvcorrect::CorrectTile8(&out, zvcorrect::WholeBlob(blob), param, s)
                            : zvcorrect::CorrectTile16(&out, zvcorrect::WholeBlob(blob), param, s);
}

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
