#include "engine/noise/NoiseProfiles.h"

// The tables are written by tools/noiseprofiles (see data/noise_profiles.md).
const BuiltInNoiseProfile kBuiltInNoiseProfiles[kBuiltInNoiseProfileCount] = {
#include "data/noise_profiles.inc"
};
