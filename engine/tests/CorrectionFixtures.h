// Images, analysis records and settings records for the correction-driver tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Analysis.h"
#include "engine/CorrectionSettings.h"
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

// The settings of the tests' corrections: every stage on (tint level 3, vibrancy
// at index 5, automatic exposure capped at 100, standard contrast curves at 0.3,
// black enhancement 12 in 8-bit levels, sharpening, skin tone and the standard
// colour look-up), no skin depth, no light diffusion, the stretch on. A null
// strength pointer stands for the manual strength 0.
inline zvcorrect::Settings AllOn() {
    return {.tintOn = 1, .tintLevel = TINT_LEVEL3, .tintStrength = 1.0f, .vibrancyOn = 1, .percentile = 5,
            .blackEnhance = 12, .autoExposure = 1, .aggressiveness = AGGRESSIVE_NORMAL, .cap = 100,
            .contrastOn = 1, .contrastAmount = 0.3f, .sharpenOn = 1, .sharpenScale = 1.0f, .skinToneOn = 1,
            .skinToneStrength = 1.0f, .dcfOn = 1, .dcfMode = DCF_STANDARD, .lightDiffusionOn = 0,
            .curveSelector = zvcorrect::CurveSelectorOf(CONTRAST_STANDARD), .biasCurve = BIAS_NONE,
            .biasScale = 0.5f, .stretch = 1};
}

inline int RunMT(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, zvcorrect::Settings s) {
    int manual = 0;
    if (s.exposureStrength == nullptr) s.exposureStrength = &manual;
    return zvcorrect::CorrectImageMT(t, p, s);
}

// One 8-bit tile (or whole image with tilesPerSide 1) through the driver, from the
// whole blob when there is one.
inline int Run8(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, zvcorrect::Settings s, const void* blob = nullptr) {
    int manual = 0;
    if (s.exposureStrength == nullptr) s.exposureStrength = &manual;
    return zvcorrect::CorrectTile8(t, zvcorrect::WholeBlob(blob), p, s);
}

inline int Run16(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, zvcorrect::Settings s) {
    int manual = 0;
    if (s.exposureStrength == nullptr) s.exposureStrength = &manual;
    return zvcorrect::CorrectTile16(t, zvcorrect::Source{}, p, s);
}

// The one-pass driver of the sample type.
template <typename T>
inline int RunDriver(ZentrovaImageTransfer* t, ZVIMAGEPARAM* p, const zvcorrect::Settings& s) {
    if constexpr (sizeof(T) == 1) return Run8(t, p, s);
    else return Run16(t, p, s);
}

// Builds the record's contrast map the way the analysis does: its trial correction
// from a blob of the image.
template <typename T>
inline bool BuildMapLikeAnalysis(Image<T>& img, ZVIMAGEPARAM* p) {
    ZentrovaImageTransfer src = img.Transfer();
    ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&src);
    if (blob == nullptr) return false;
    const int ok = TrialCorrection(blob, p, nullptr, nullptr);
    FreeImageBlob(blob);
    return ok == 1;
}

}  // namespace fixtures
