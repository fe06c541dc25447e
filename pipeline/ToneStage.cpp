// The tone-and-colour stage.
#include <algorithm>
#include <atomic>

#include "pipeline/Stages.h"

namespace {
// Atomic, so a swap may overlap a running correction: DoZentrova loads the entry once per call and
// finishes with what it loaded.
std::atomic<ToneEngineEntry> g_entry{&_ApplyImageParamMT};
}

ToneEngineEntry SetToneEngineForTesting(ToneEngineEntry entry) {
    return g_entry.exchange(entry ? entry : &_ApplyImageParamMT);
}

bool DoZentrova(const ParametersZV& p, ZentrovaImageTransfer* image, PrecalcParams* cache, void* hostRecord,
                bool autoExposure, int* exposure) {
    if (hostRecord != nullptr) _SetFilterRecord(hostRecord);
    void* analysis = cache->getPrecalcZV();
    if (analysis == nullptr || cache->getPrecalcZVWidth() <= 0) return false;

    // Ratio of this image to the one analysed: an analysis 1000 pixels wide applied to a
    // 3000-pixel image gives 3.0. The check above keeps the divisor positive.
    const float scale = static_cast<float>(image->width) / static_cast<float>(cache->getPrecalcZVWidth());
    // Dynamic-range mode 2 turns the stretch off; mode 1 keeps it only with exposure
    // or contrast on; other values keep it.
    const int dynamicRange = p.iDynamicRangeMode == 2   ? 0
                             : p.iDynamicRangeMode == 1 ? ((p.bExposure || p.bContrast) ? 1 : 0)
                                                        : 1;
    // The engine gets a local copy, so a failed run leaves the caller's value alone; a null
    // pointer means strength 0 and the result is dropped.
    int strength = exposure ? *exposure : 0;
    // With fSkinDepth off, both curve and amount go in as 0; otherwise an iSkinDepth of 50 becomes
    // 0.5.
    const int r = g_entry.load()(
        image, analysis, scale, p.bTint, TINT_LEVEL3, p.fTintScale, p.bTCC, p.iTCC, autoExposure ? 1 : 0,
        static_cast<AGGRESSIVENESS>(p.iAggressive), p.iGovernor, &strength, p.bContrast, p.fContrast,
        static_cast<CONTRASTMODE>(p.iDynamicRangeMode), std::clamp(p.iBlackEnhance, 1, 254),
        static_cast<BIASCURVE>(p.fSkinDepth ? p.iSkinDepthMode : 0),
        p.fSkinDepth ? static_cast<float>(p.iSkinDepth) / 100.0f : 0.0f, p.bSharpen, p.shrp_scal_1, p.bSkinToneCorr,
        SKINTONE_V0, p.fSkinToneScale, p.bDCF, static_cast<DCFMODE>(p.eDCFMode), p.bLightDiffusion, dynamicRange);
    if (r != 0) return false;
    if (exposure) *exposure = strength;
    return true;
}
