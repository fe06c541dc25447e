// The degraded copies of a photograph that the built-in presets are measured on:
// fixed gains in linear light, one per channel, applied to the sRGB pixels.
#pragma once

#include <array>
#include <span>

#include "platform/ImageFile.h"

enum class Degradation { None, Underexposed, Overexposed, WarmCast, CoolCast };

struct DegradationInfo {
    Degradation kind;
    const char* name;                // column name in the reports
    std::array<float, 3> gain;       // R, G, B factors on linear light
    const char* description;
};

// Every degradation, None first.
std::span<const DegradationInfo> Degradations();
const DegradationInfo& DegradationOf(Degradation d);

// A copy of `image` with the degradation's gains applied in linear light: each sample
// is decoded from sRGB (IEC 61966-2-1), multiplied, clipped to 0..1 and encoded back,
// rounded to the nearest level of the image's depth. A fourth channel is copied.
RasterImage Degrade(const RasterImage& image, Degradation d);
