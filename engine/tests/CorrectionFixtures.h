// Images, analysis records and argument sets for the correction-driver tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Correction.h"
#include "engine/ImageParam.h"

namespace fixtures {

// An interleaved image of `channels` samples per pixel (3 or 4) of type T, with
// rows padded by `pad` samples; R, G, B at samples 0, 1, 2, the fourth untouched.
template <typename T>
struct Image {
    int width = 0, height = 0, channels = 4, pad = 0;
    std::vector<T> px;

    Image(int w, int h, int ch = 4, int padding = 0) : width(w), height(h), channels(ch), pad(padding) {
        px.assign(static_cast<size_t>(RowSamples()) * (h > 0 ? h : 0) + 1, T(0));
    }
    int RowSamples() const { return width * channels + pad; }
    T* At(int x, int y) { return px.data() + static_cast<size_t>(y) * RowSamples() + static_cast<size_t>(x) * channels; }
    ZentrovaImageTransfer Transfer() {
        ZentrovaImageTransfer t{};
        t.depth = sizeof(T) == 1 ? 0 : 1;
        t.width = width;
        t.height = height;
        t.rowBytes = RowSamples() * static_cast<int>(sizeof(T));
        t.columnBytes = channels * static_cast<int>(sizeof(T));
        for (int c = 0; c < 3; ++c) t.data[c] = px.data() + c;
        return t;
    }
    // A deterministic scene: smooth gradients, a bright disc, dark and saturated
    // patches, skin-like colours and fine texture; the fourth sample a marker.
    void FillScene(uint32_t seed = 1) {
        const int full = sizeof(T) == 1 ? 255 : 65535;
        uint32_t state = seed * 2654435761u + 12345u;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                const int noise = static_cast<int>((state >> 24) % 17) - 8;
                const float fx = width > 1 ? static_cast<float>(x) / (width - 1) : 0.5f;
                const float fy = height > 1 ? static_cast<float>(y) / (height - 1) : 0.5f;
                float r = 40 + 160 * fx, g = 30 + 120 * fy, b = 60 + 80 * (1 - fx);
                const float dx = fx - 0.6f, dy = fy - 0.4f;
                if (dx * dx + dy * dy < 0.03f) r = 250, g = 245, b = 240;
                if (fx < 0.2f && fy > 0.7f) r = 200, g = 130, b = 105;  // skin-like
                if (fx > 0.8f && fy > 0.8f) r = 5, g = 4, b = 6;
                if ((x / 3 + y / 3) % 7 == 0) r *= 0.7f, g *= 0.7f, b *= 0.7f;
                T* p = At(x, y);
                const float vals[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    int v = static_cast<int>(vals[c]) + noise;
                    v = v < 0 ? 0 : v > 255 ? 255 : v;
                    p[c] = static_cast<T>(sizeof(T) == 1 ? v : v * 257);
                }
                if (channels == 4) p[3] = static_cast<T>((x * 7 + y * 13) % (full + 1));
            }
        }
    }
};

// A record as the analysis would fill it, without the contrast map.
inline ZVIMAGEPARAM* NewRecord(int width, int height, bool sixteen) {
    ZVIMAGEPARAM* p = NewImageParam();
    const int k = sixteen ? 256 : 1;
    p->width = width;
    p->height = height;
    p->blackOffset = 2 * k;
    for (int pass = 0; pass < kTintPasses; ++pass) {
        for (int j = 0; j < kBlackLevelEntries; ++j) p->blackLevels[pass][j] = (6 + pass + j / 40) * k;
        p->whitePoint[pass] = (246 - pass) * k;
    }
    for (int a = 0; a < kAggressiveness; ++a)
        for (int pass = 0; pass < kTintPasses; ++pass) p->autoStrength[a][pass] = 60 + 10 * a + 5 * pass;
    for (int level = 0; level < kTintLevels; ++level) {
        p->tintNeeded[level] = 1;
        p->tintGain[level][0] = 1.0f;
        p->tintGain[level][1] = 0.96f;
        p->tintGain[level][2] = 1.08f;
    }
    return p;
}

// The settings of one correction, in the order of the multi-threaded entry.
struct Args {
    float scale = 1.0f;
    int tintOn = 1;
    TINTCORRECTION tintLevel = TINT_LEVEL3;
    float tintStrength = 1.0f;
    int vibrancyOn = 1, percentile = 5, autoExposure = 1;
    AGGRESSIVENESS aggressiveness = AGGRESSIVE_NORMAL;
    int cap = 100, strength = 0, contrastOn = 1;
    float contrastAmount = 0.3f;
    CONTRASTMODE contrastMode = CONTRAST_STANDARD;
    int blackEnhance = 12;
    BIASCURVE bias = BIAS_NONE;
    float biasScale = 0.5f;
    int sharpenOn = 1;
    float sharpenScale = 1.0f;
    int skinToneOn = 1;
    float skinToneStrength = 1.0f;
    int dcfOn = 1;
    DCFMODE dcfMode = DCF_STANDARD;
    int lightDiffusionOn = 0, stretch = 1;
    int CurveSelector() const { return contrastMode == 0 ? 2 : 18; }
};

inline int RunMT(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, const Args& a) {
    return ApplyImageParamMT(t, p, a.scale, a.tintOn, a.tintLevel, a.tintStrength, a.vibrancyOn, a.percentile,
                             a.autoExposure, a.aggressiveness, a.cap, a.strength, a.contrastOn, a.contrastAmount,
                             a.contrastMode, a.blackEnhance, a.bias, a.biasScale, a.sharpenOn, a.sharpenScale,
                             a.skinToneOn, SKINTONE_V0, a.skinToneStrength, a.dcfOn, a.dcfMode, a.lightDiffusionOn,
                             a.stretch);
}

// One 8-bit tile (or whole image with tilesPerSide 1) through the driver.
inline int Run8(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, const Args& a, int x0 = 0, int y0 = 0, int tps = 1,
                int* strength = nullptr, ZVProgressProc progress = nullptr, void* context = nullptr,
                void* blob = nullptr) {
    int s = a.strength;
    return ApplyImageUnifiedParam8(t, blob, p, x0, y0, a.scale, tps, a.tintOn, a.tintLevel, a.tintStrength,
                                   a.vibrancyOn, a.percentile, a.blackEnhance, a.autoExposure, a.aggressiveness,
                                   a.cap, strength != nullptr ? strength : &s, a.contrastOn, a.contrastAmount,
                                   a.sharpenOn, a.sharpenScale, a.skinToneOn, SKINTONE_V0, a.skinToneStrength,
                                   a.dcfOn, a.dcfMode, a.lightDiffusionOn, a.CurveSelector(), a.bias, a.biasScale,
                                   a.stretch, progress, context);
}

inline int Run16(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, const Args& a, int x0 = 0, int y0 = 0, int tps = 1,
                 int* strength = nullptr, ZVProgressProc progress = nullptr, void* context = nullptr) {
    int s = a.strength;
    return ApplyImageParamOrig16(t, p, x0, y0, a.scale, tps, a.tintOn, a.tintLevel, a.tintStrength, a.vibrancyOn,
                                 a.percentile, a.blackEnhance * 256, a.autoExposure, a.aggressiveness, a.cap,
                                 strength != nullptr ? strength : &s, a.contrastOn, a.contrastAmount, a.sharpenOn,
                                 a.sharpenScale, a.skinToneOn, SKINTONE_V0, a.skinToneStrength, a.dcfOn, a.dcfMode,
                                 a.lightDiffusionOn, a.CurveSelector(), a.bias, a.biasScale, progress, context);
}

// The one-pass driver of the sample type.
template <typename T>
inline int RunDriver(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, const Args& a, int* strength = nullptr,
                     ZVProgressProc progress = nullptr, void* context = nullptr) {
    if constexpr (sizeof(T) == 1) return Run8(t, p, a, 0, 0, 1, strength, progress, context);
    else return Run16(t, p, a, 0, 0, 1, strength, progress, context);
}

// Builds the record's contrast map the way the analysis does: a trial correction
// from a blob of the image into three scratch planes.
template <typename T>
inline bool BuildMapLikeAnalysis(Image<T>& img, ZVIMAGEPARAM* p) {
    ZentrovaImageTransfer src = img.Transfer();
    ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&src);
    if (blob == nullptr) return false;
    const size_t n = static_cast<size_t>(img.width) * img.height;
    std::vector<T> planes[3] = {std::vector<T>(n + 1), std::vector<T>(n + 1), std::vector<T>(n + 1)};
    ZentrovaImageTransfer out{};
    out.depth = src.depth;
    out.width = img.width;
    out.height = img.height;
    out.rowBytes = img.width * static_cast<int>(sizeof(T));
    out.columnBytes = sizeof(T);
    for (int c = 0; c < 3; ++c) out.data[c] = planes[c].data();
    int strength = 80;
    int ok;
    if (sizeof(T) == 1) {
        ok = ApplyImageUnifiedParam8(&out, blob, p, 0, 0, 1.0f, 1, 1, 1, 1.0f, 1, 2, 12, 0, 1, 100, &strength, 1,
                                     0.05f, 0, 1.0f, 0, SKINTONE_V0, 1.0f, 0, DCF_STANDARD, 0, 6,
                                     static_cast<BIASCURVE>(kBiasTrialOnly), 1.0f, 1, nullptr, nullptr);
    } else {
        ok = ApplyImageBlobParamOrig16(&out, blob, p, 0, 0, 1.0f, 1, 1, 1.0f, 1, 2, 3072, 0, 1, 100, &strength, 1,
                                       0.05f, 0, 1.0f, 0, SKINTONE_V0, 1.0f, 0, DCF_STANDARD, 0, 6, BIAS_NONE, 1.0f,
                                       nullptr, nullptr);
    }
    FreeImageBlob(blob);
    return ok == 1;
}

}  // namespace fixtures
