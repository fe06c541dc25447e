/*
 * Simulates exposure errors and colour casts on an image by scaling its channels in linear light.
 * Degrade looks up the three gains of the requested kind, turns each into a table from input level
 * to output level, and then maps the pixels of a copy through the tables. The caller's image is
 * left unchanged, and the fixed list of kinds is the only shared data.
 */
#include "tools/presetmeasure/Degrade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// 2^-1.5 and 2^1: one and a half stops under, one stop over.
constexpr float kUnder = 0.35355339f;
constexpr float kOver = 2.0f;

// The unchanged original has to stay first: DegradationOf falls back to entry 0 for a kind it does
// not find.
const DegradationInfo kDegradations[] = {
    {Degradation::None, "original", {1.0f, 1.0f, 1.0f}, "the photograph as it is"},
    {Degradation::Underexposed, "under", {kUnder, kUnder, kUnder}, "1.5 stops under: every channel x 0.354"},
    {Degradation::Overexposed, "over", {kOver, kOver, kOver}, "1 stop over: every channel x 2, clipped"},
    {Degradation::WarmCast, "warm", {1.15f, 1.0f, 0.80f}, "warm cast: red x 1.15, blue x 0.80"},
    {Degradation::CoolCast, "cool", {0.85f, 1.0f, 1.20f}, "cool cast: red x 0.85, blue x 1.20"},
};

// The sRGB transfer curve and its inverse, on values scaled to 0 .. 1, with a linear segment near
// black.
double Decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double Encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// Level -> degraded level for one channel at a depth of `levels` - 1.
std::vector<uint16_t> Table(int levels, float gain) {
    std::vector<uint16_t> t(static_cast<size_t>(levels));
    const double top = levels - 1;
    for (int i = 0; i < levels; ++i) {
        // For 8 bits, level 128 is about 0.216 in linear light; the gain 0.354 takes it to 0.076,
        // which encodes to level 78. Clamping makes gains above 1 clip at the top level.
        const double linear = std::clamp(Decode(i / top) * gain, 0.0, 1.0);
        t[static_cast<size_t>(i)] = static_cast<uint16_t>(std::lround(Encode(linear) * top));
    }
    return t;
}

}  // namespace

std::span<const DegradationInfo> Degradations() { return kDegradations; }

const DegradationInfo& DegradationOf(Degradation d) {
    for (const DegradationInfo& i : kDegradations)
        if (i.kind == d) return i;
    return kDegradations[0];
}

RasterImage Degrade(const RasterImage& image, Degradation d) {
    RasterImage out = image;
    if (d == Degradation::None) return out;
    const DegradationInfo& info = DegradationOf(d);
    // Any depth other than 16 is handled as 8-bit samples.
    const int levels = image.bits == 16 ? 65536 : 256;
    std::vector<uint16_t> tables[3];
    // Computing the curves once per level spares a pow call for every pixel.
    for (int c = 0; c < 3; ++c) tables[c] = Table(levels, info.gain[c]);
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const int n = image.channels;
    if (image.bits == 16) {
        auto* s = reinterpret_cast<uint16_t*>(out.data.data());
        // Steps by the channel count but changes only the first three, so a fourth channel keeps
        // its copied value.
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) s[i * n + c] = tables[c][s[i * n + c]];
    } else {
        uint8_t* s = out.data.data();
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) s[i * n + c] = static_cast<uint8_t>(tables[c][s[i * n + c]]);
    }
    return out;
}
