// The built-in noise profiles of the two phone cameras (tables in
// data/noise_profiles.inc, written by tools/make_noise_profiles).
#pragma once

#include "engine/noise/Noise.h"

struct BuiltInNoiseProfile {
    double sigma[3][kNoiseLevels][kNoiseBands];  // Y, U, V
    double scale[kNoiseLevels];   // scaleY and scaleV; entry 3 encodes the detail
    double scaleU[kNoiseLevels];  // scaleU (the same as `scale` except in profile 1)
};

constexpr int kBuiltInNoiseProfileCount = 7;
extern const BuiltInNoiseProfile kBuiltInNoiseProfiles[kBuiltInNoiseProfileCount];
