// Shared parts of the one-pass drivers: the preparation from the analysis record
// (black point, offset, slope, exposure strength, colour-cast gains) and the
// per-sample levels and tint arithmetic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/Correction.h"
#include "engine/CorrectionSettings.h"
#include "engine/EngineBuffers.h"

namespace zvcorrect {

// Everything the stages take from the analysis record.
struct Prepared {
    int pass = 0;         // tint pass k
    int blackPoint = 0;   // p
    int offset = 0;       // o
    int64_t slope = 1000; // g, x 1000
    int full = 255;       // 255 or 65280
    int strength = 0;     // exposure strength used for the curves
    bool tint = false;    // apply colour-cast gains
    int64_t gain[3] = {1000, 1000, 1000};
};

// Fills `out` for settings already ForDepth (full scale 255 or 65280); false when
// the record or a setting cannot be used (tint level outside 0 .. 3,
// aggressiveness outside 0 .. 2, no strength pointer). Writes the automatic
// strength to *exposureStrength when automatic exposure is on.
bool Prepare(const ZVIMAGEPARAM& param, const Settings& s, int full, Prepared* out);

// The automatic exposure strength the record gives for these settings, capped.
int AutomaticStrength(const ZVIMAGEPARAM& param, int aggressiveness, int pass, float tintStrength, int cap);

// Black point and white-point stretch of one sample already less the offset.
inline int Levels(const Prepared& p, int64_t v) {
    const int64_t x = (v - p.blackPoint) * p.slope;
    if (x < -999) return 0;
    if (x > static_cast<int64_t>(p.full) * 1000 + 999) return p.full;
    return static_cast<int>(x / 1000);
}

// Tint gains, the compression of channels pushed above full scale around their
// centre (towards `top`), the cap at full scale, then the levels.
inline void TintLevels(const Prepared& p, int top, int R, int G, int B, int out[3]) {
    int64_t c[3] = {(static_cast<int64_t>(R - p.offset) * p.gain[0]) / 1000,
                    (static_cast<int64_t>(G - p.offset) * p.gain[1]) / 1000,
                    (static_cast<int64_t>(B - p.offset) * p.gain[2]) / 1000};
    const int64_t mx = std::max({c[0], c[1], c[2]});
    if (mx >= p.full + 1) {
        const int64_t mn = std::min({c[0], c[1], c[2]});
        const float centre = static_cast<float>(mn + mx) * 0.5f;
        const int64_t d = static_cast<int64_t>(static_cast<float>(mx) - centre);
        const float f = d > 0 ? static_cast<float>(top - static_cast<int64_t>(centre)) / static_cast<float>(d) : 0.0f;
        for (auto& ch : c) ch = static_cast<int64_t>((static_cast<float>(ch) - centre) * f + centre);
    }
    for (int i = 0; i < 3; ++i) out[i] = Levels(p, std::min<int64_t>(c[i], p.full));
}

// Blend weight of a contrast value between the map's bounds.
inline float ContrastWeight(float v, float low, float high) {
    if (high == low) return v > low ? 1.0f : 0.0f;
    return std::clamp((v - low) / (high - low), 0.0f, 1.0f);
}

// Reports a finished stage; true when the callback asks to stop.
inline bool Cancelled(const Settings& s, int stage) {
    return s.progress != nullptr && s.progress(stage, kCorrectionStages, s.context) != 0;
}

// Byte offset of pixel (x, y) with the given steps, in 64 bits.
inline std::ptrdiff_t At(int x, int y, std::ptrdiff_t pixelStep, std::ptrdiff_t rowStep) {
    return static_cast<std::ptrdiff_t>(y) * rowStep + static_cast<std::ptrdiff_t>(x) * pixelStep;
}

// CorrectTile8 with its one sweep down the tile split into up to `bands` bands of
// rows (whole groups of 16 rows each) run side by side, each on a thread of its
// own (see engine/RowBands.h); 1 is CorrectTile8 itself. The pixels are the same
// for any number of bands. Only the sweep is split: with a progress callback, or
// a map still to be built, the tile runs as one band.
int CorrectTile8Banded(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& s,
                       int bands);

// CorrectTile16 with each stage run in up to `bands` bands of rows side by side
// (the sharpening's column passes in bands of columns), one stage after the other;
// 1 is CorrectTile16 itself. The pixels are the same for any number of bands. With
// a progress callback, or a map still to be built, the tile runs as one band.
int CorrectTile16Banded(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& s,
                        int bands);

// Checks a blob source against the driver's depth and area; false when it cannot
// be read (wrong depth, no pixels, a window outside the blob).
bool SourceFits(const Source& src, int depth, int width, int height);

// Scratch sizes: w x h x bytes (+ extra), or -1 beyond what one engine buffer holds.
int64_t PlaneBytes(int width, int height, int bytesPerSample, int64_t extra = 0);

}  // namespace zvcorrect

namespace zvcorrect {

// Scratch of the contrast-map builders, taken before the pixels are touched so that
// a refusal loses nothing; Build stores the map in the record (which then owns it).
class ContrastBuilder8 {
public:
    explicit ContrastBuilder8(Allocator& alloc) : alloc_(alloc) {}
    ~ContrastBuilder8();
    ContrastBuilder8(const ContrastBuilder8&) = delete;
    ContrastBuilder8& operator=(const ContrastBuilder8&) = delete;
    bool Allocate(int width, int height);
    void Build(const int16_t* valuePlane, ZVIMAGEPARAM* param);

private:
    Allocator& alloc_;
    int width_ = 0, height_ = 0;
    uint16_t* weights_ = nullptr;
    int64_t* histogram_ = nullptr;
    int16_t* copy_ = nullptr;
    int16_t* map_ = nullptr;  // untracked: handed to the record
};

class ContrastBuilder16 {
public:
    ContrastBuilder16() = default;
    ~ContrastBuilder16();
    ContrastBuilder16(const ContrastBuilder16&) = delete;
    ContrastBuilder16& operator=(const ContrastBuilder16&) = delete;
    bool Allocate(int width, int height);
    void Build(const float* valuePlane, ZVIMAGEPARAM* param);

private:
    int width_ = 0, height_ = 0;
    float* weights_ = nullptr;
    int64_t* histogram_ = nullptr;
    float* copy_ = nullptr;
    float* map_ = nullptr;
};

// The bounds of a histogram: the first bin from below and from above at which the
// running total exceeds total / 100, as map values (bin - centre) - 1 and - 3.
void HistogramBounds(const int64_t* histogram, int bins, int centre, int64_t pixels, int64_t* low, int64_t* high);

// Checks the record's map for a driver of the given kind; false when a stored map
// is of the other kind or has no usable size.
bool MapUsable(const ZVIMAGEPARAM& param, ContrastMapKind kind);

}  // namespace zvcorrect

namespace zvcorrect {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The curve pair of the curve selector: 18 the logarithmic family, 6 the one the
// exposure statistics use, anything else the standard exposure curve. n is 256 or
// 65536. Returns 0 when a builder's scratch is refused.
int BuildCurves(float* c1, float* c2, const Settings& s, int strength, int n);

}  // namespace zvcorrect

namespace zvcorrect {

// Restores a pixel's colour from its new value (in units of `unit` per level) by
// the ratio to its largest channel: a zero value gives black, and a pixel without
// colour (largest channel 0) takes the new value as a grey, so the ratio never
// divides by zero.
template <typename T>
inline void RestoreByRatio(T* r, T* g, T* b, float value, float unit, float top) {
    const int mx = std::max({static_cast<int>(*r), static_cast<int>(*g), static_cast<int>(*b)});
    if (value == 0.0f) {
        *r = *g = *b = 0;
    } else if (mx == 0) {
        *r = *g = *b = static_cast<T>(std::min(value / unit, top));
    } else {
        const float ratio = value / static_cast<float>(mx) / unit;
        *r = static_cast<T>(std::min(static_cast<float>(*r) * ratio, top));
        *g = static_cast<T>(std::min(static_cast<float>(*g) * ratio, top));
        *b = static_cast<T>(std::min(static_cast<float>(*b) * ratio, top));
    }
}

}  // namespace zvcorrect

namespace zvcorrect {

// The 8-bit ratio step in exact integer arithmetic: channel x value / (128 x the
// pixel's largest channel), toward zero, capped at 255, through one reciprocal per
// possible maximum (exact for every product below 2^23).
class RatioDivisors {
public:
    RatioDivisors() {
        reciprocal_[0] = 0;
        for (int mx = 1; mx < 256; ++mx) reciprocal_[mx] = (uint64_t{1} << 40) / (128u * static_cast<uint64_t>(mx)) + 1;
    }
    // Value x 128 as in the value plane; a value of 0 or less gives black, a pixel
    // without colour takes the value as a grey.
    void Restore(uint8_t* r, uint8_t* g, uint8_t* b, int value) const {
        const int mx = std::max({*r, *g, *b});
        if (value <= 0) {
            *r = *g = *b = 0;
        } else if (mx == 0) {
            *r = *g = *b = static_cast<uint8_t>(std::min(value / 128, 255));
        } else {
            const uint64_t k = reciprocal_[mx] * static_cast<uint64_t>(value);
            *r = Scaled(*r, k);
            *g = Scaled(*g, k);
            *b = Scaled(*b, k);
        }
    }

private:
    static uint8_t Scaled(uint8_t channel, uint64_t k) {
        const uint64_t q = (k * channel) >> 40;
        return static_cast<uint8_t>(q > 255 ? 255 : q);
    }
    uint64_t reciprocal_[256];
};

}  // namespace zvcorrect
