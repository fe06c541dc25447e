// The settings of one tone-and-colour correction as one record. The correction
// entries of engine/Correction.h and engine/EngineEntry.h take them as some thirty
// arguments; each entry packs its arguments into a Settings once and everything
// below it passes that record. The per-depth rules live in ForDepth; the record of
// a ParametersZV in ToneStageSettings.
#pragma once

#include "engine/Correction.h"
#include "engine/ImageParam.h"
#include "engine/Zentrova.h"

namespace zvcorrect {

struct Settings {
    // Where the corrected area lies: its origin in the full image (the contrast map
    // is sampled from there), the full width over the analysed width, and the tiles
    // along a side of the full image (the sharpening strength is the whole image's).
    int x0 = 0, y0 = 0;
    float scale = 1.0f;
    int tilesPerSide = 1;
    // Colour cast: on, level 0 .. 3, strength 0 .. 1.
    int tintOn = 0, tintLevel = 0;
    float tintStrength = 0.0f;
    // Black point from the level percentiles: on, index 0 .. kBlackLevelEntries - 1.
    int vibrancyOn = 0, percentile = 0;
    // Black enhancement (the toe of the exposure curves), at the sample scale of
    // depth `scaleDepth`: 0 in 8-bit levels, as the entries without a depth in their
    // name take it; 1 x 256, as the 16-bit driver entries take it.
    int blackEnhance = 0;
    int scaleDepth = 0;
    // Exposure: automatic on, aggressiveness 0 .. 2, cap of the automatic strength.
    // *exposureStrength is read as the manual strength and receives the automatic
    // one; the drivers refuse a null pointer.
    int autoExposure = 0, aggressiveness = 0, cap = 0;
    int* exposureStrength = nullptr;
    // Blend of the two tone curves by the local-contrast map: on, curve weight.
    int contrastOn = 0;
    float contrastAmount = 0.0f;
    // Sharpening of the value plane: on, factor on the image's own strength.
    int sharpenOn = 0;
    float sharpenScale = 1.0f;
    // Skin tone: on, strength.
    int skinToneOn = 0;
    float skinToneStrength = 0.0f;
    // Colour look-up: on, table; light diffusion (alone, or inside the look-up).
    int dcfOn = 0;
    DCFMODE dcfMode = DCF_STANDARD;
    int lightDiffusionOn = 0;
    // Tone-curve family: a kCurveSelector* value, or CurveSelectorOf(contrast mode).
    int curveSelector = 0;
    // Skin depth: the bias-curve pair (0 none, 1 .. 3; kBiasTrialOnly the analysis
    // trial at 8 bits) and its strength.
    int biasCurve = 0;
    float biasScale = 0.0f;
    // White-point stretch and black offset (switchable at 8 bits only).
    int stretch = 1;
    // Called after each of the six stages with (stage, 6, context); a non-zero
    // answer cancels.
    ZVProgressProc progress = nullptr;
    void* context = nullptr;
    // Threads of the four-tile form: 0 the processors this process may run on. Up
    // to four keep one thread per tile; more split each tile's rows into bands,
    // threads / 4 (rounded up) per tile. The pixels are the same for any count.
    int threads = 0;
};

// The rules that depend on the sample depth, in one place: the record the driver of
// `depth` (0: 8 bits, 1: 16 bits) acts on. At 16 bits a black enhancement given in
// 8-bit levels becomes x 256 and the stretch always applies. Bias curves outside
// 0 .. 3 act as 0 (no skin depth), so that the tone result always reaches the
// pixels; only the 8-bit driver knows kBiasTrialOnly (the map without the pixels).
// Applying it twice changes nothing; a record already at the 16-bit scale is for
// the 16-bit driver only.
Settings ForDepth(Settings s, int depth);

// Bias curves outside 0 .. 3 as 0; kBiasTrialOnly kept when the trial is allowed.
int EffectiveBias(int biasCurve, bool trialAllowed);

// The curve family of a contrast mode: 0 the standard exposure curves, anything
// else the logarithmic family.
int CurveSelectorOf(CONTRASTMODE mode);

// The record of a correction entry's arguments, black enhancement at the sample
// scale of `scaleDepth`; the entries without a depth in their name pass 0 and
// CurveSelectorOf their contrast mode.
inline Settings MakeSettings(int scaleDepth, int x0, int y0, float scale, int tilesPerSide, int tintOn, int tintLevel,
                             float tintStrength, int vibrancyOn, int percentile, int blackEnhance, int autoExposure,
                             int aggressiveness, int cap, int* exposureStrength, int contrastOn, float contrastAmount,
                             int sharpenOn, float sharpenScale, int skinToneOn, float skinToneStrength, int dcfOn,
                             DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, int biasCurve, float biasScale,
                             int stretch, ZVProgressProc progress, void* context) {
    return {.x0 = x0, .y0 = y0, .scale = scale, .tilesPerSide = tilesPerSide, .tintOn = tintOn,
            .tintLevel = tintLevel, .tintStrength = tintStrength, .vibrancyOn = vibrancyOn, .percentile = percentile,
            .blackEnhance = blackEnhance, .scaleDepth = scaleDepth, .autoExposure = autoExposure,
            .aggressiveness = aggressiveness, .cap = cap, .exposureStrength = exposureStrength,
            .contrastOn = contrastOn, .contrastAmount = contrastAmount, .sharpenOn = sharpenOn,
            .sharpenScale = sharpenScale, .skinToneOn = skinToneOn, .skinToneStrength = skinToneStrength,
            .dcfOn = dcfOn, .dcfMode = dcfMode, .lightDiffusionOn = lightDiffusionOn, .curveSelector = curveSelector,
            .biasCurve = biasCurve, .biasScale = biasScale, .stretch = stretch, .progress = progress,
            .context = context};
}

// What the tone-and-colour stage hands the engine for an effective record p (master
// strength applied): automatic exposure when exposure and automatic strength are on,
// black enhancement clamped to 1 .. 254, skin depth only when it is switched on, the
// stretch unless the dynamic-range mode turns it off. *exposure receives the manual
// strength the record asks for (0 when automatic or exposure is off) and becomes the
// record's strength pointer. The placement is left at the whole image.
Settings ToneStageSettings(const ParametersZV& p, int* exposure);

// Where the first stage reads: the image itself (no blob), or a blob of packed
// B, G, R samples, read whole (its size is the size of the correction) or as a
// window of the image's size from column c0, row r0.
struct Source {
    const ZENTROVAIMAGEBLOB* blob = nullptr;
    int r0 = 0, c0 = 0;
    bool whole = false;
    bool window = false;  // asked for a window: the 16-bit driver then needs the blob
};
// A null blob gives the image itself.
Source WholeBlob(const void* blob);
// A null blob gives the image itself at 8 bits (the origin is then not used) and
// a refusal at 16 bits.
Source BlobWindow(const void* blob, int r0, int c0);

// ---- The drivers on a record -------------------------------------------------

// The one-pass drivers: correct the area of `src` in the image (in place without a
// blob). 1 on success, 0 on failure or cancellation.
int CorrectTile8(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& s);
int CorrectTile16(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& s);

// The driver of the image's depth: 0 on success, -1 when it failed; any depth other
// than 0 or 1 corrects nothing and answers 0.
int CorrectImage(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& s);

// The four-tile form (placement taken from the tiling, the progress callback not
// called, s.threads threads): 0 when every tile succeeded; -1 when the task records
// could not be had, the arguments are unusable, or a tile failed; -2 when a tile's
// thread could not be created. *s.exposureStrength is read, never written.
int CorrectImageMT(ZentrovaImageTransfer* image, ZVIMAGEPARAM* param, const Settings& s);

}  // namespace zvcorrect
