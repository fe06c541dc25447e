/*
 * Turns a tone-and-colour parameter record into the settings the drivers work from, describes
 * where their pixels come from, and picks the driver by sample depth. The functions keep no state
 * of their own, but a Settings carries a pointer to the caller's exposure strength. CorrectImage
 * hands the record on just as it got it; the depth rules are applied separately, by ForDepth.
 */
#include "engine/CorrectionSettings.h"

#include <algorithm>
#include <cstdint>

#include "engine/ToneCurves.h"

namespace zvcorrect {

int EffectiveBias(int biasCurve, bool trialAllowed) {
    if (biasCurve >= 0 && biasCurve <= 3) return biasCurve;
    if (trialAllowed && biasCurve == kBiasTrialOnly) return biasCurve;
    return 0;
}

Settings ForDepth(Settings s, int depth) {
    if (depth == 1) {
        // In 32 bits, wrapping as the multiplication always has (a clamped record
        // never comes near).
        if (s.scaleDepth == 0) s.blackEnhance = static_cast<int>(static_cast<uint32_t>(s.blackEnhance) * 256u);
        // Marks the toe as already scaled, so a second call skips the multiplication: 10 becomes
        // 2560 once and stays 2560.
        s.scaleDepth = 1;
        s.stretch = 1;
    }
    s.biasCurve = EffectiveBias(s.biasCurve, depth == 0);
    return s;
}

int CurveSelectorOf(CONTRASTMODE mode) { return mode == 0 ? 2 : kCurveSelectorCor20; }

// Writes *exposure unconditionally and keeps the pointer in the result, so it must be non-null and
// outlive every use of the returned Settings.
Settings ToneStageSettings(const ParametersZV& p, int* exposure) {
    *exposure = p.bExposure && !p.bASS ? p.iStrength : 0;
    Settings s;
    s.tintOn = p.bTint;
    s.tintLevel = TINT_LEVEL3;
    s.tintStrength = p.fTintScale;
    s.vibrancyOn = p.bTCC;
    s.percentile = p.iTCC;
    s.autoExposure = p.bExposure && p.bASS ? 1 : 0;
    s.aggressiveness = p.iAggressive;
    s.cap = p.iGovernor;
    s.exposureStrength = exposure;
    s.contrastOn = p.bContrast;
    s.contrastAmount = p.fContrast;
    s.curveSelector = CurveSelectorOf(static_cast<CONTRASTMODE>(p.iDynamicRangeMode));
    s.blackEnhance = std::clamp(p.iBlackEnhance, 1, 254);
    s.biasCurve = p.fSkinDepth ? p.iSkinDepthMode : BIAS_NONE;
    // A percentage becomes a factor: 40 gives 0.4.
    s.biasScale = p.fSkinDepth ? static_cast<float>(p.iSkinDepth) / 100.0f : 0.0f;
    s.sharpenOn = p.bSharpen;
    s.sharpenScale = p.shrp_scal_1;
    s.skinToneOn = p.bSkinToneCorr;
    s.skinToneStrength = p.fSkinToneScale;
    s.dcfOn = p.bDCF;
    s.dcfMode = static_cast<DCFMODE>(p.eDCFMode);
    s.lightDiffusionOn = p.bLightDiffusion;
    // Dynamic-range mode 2 turns the stretch off; mode 1 keeps it only with exposure
    // or contrast on.
    s.stretch = p.iDynamicRangeMode == 2 ? 0 : p.iDynamicRangeMode == 1 ? ((p.bExposure || p.bContrast) ? 1 : 0) : 1;
    return s;
}

Source WholeBlob(const void* blob) {
    Source src;
    src.blob = static_cast<const ZENTROVAIMAGEBLOB*>(blob);
    src.whole = src.blob != nullptr;
    return src;
}

Source BlobWindow(const void* blob, int r0, int c0) {
    Source src;
    src.blob = static_cast<const ZENTROVAIMAGEBLOB*>(blob);
    src.window = true;
    if (src.blob != nullptr) {
        src.r0 = r0;
        src.c0 = c0;
    }
    return src;
}

int CorrectImage(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& s) {
    if (image == nullptr) return -1;
    int ok;
    if (image->depth == 0) {
        ok = CorrectTile8(image, src, param, s);
    } else if (image->depth == 1) {
        ok = CorrectTile16(image, src, param, s);
    } else {
        return 0;
    }
    // The drivers answer 1 for success and 0 for failure or cancellation; this turns that into 0
    // and -1.
    return ok != 0 ? 0 : -1;
}

}  // namespace zvcorrect
