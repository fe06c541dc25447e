#include "engine/noise/NoiseProfiles.h"

// The tables are written by tools/make_noise_profiles (see data/noise_profiles.md).
const BuiltInNoiseProfile kBuiltInNoiseProfiles[kBuiltInNoiseProfileCount] = {
#include "data/noise_profiles.inc"
};
