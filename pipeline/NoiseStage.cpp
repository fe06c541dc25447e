// The noise stage.
#include <algorithm>
#include <cstdio>

#include "pipeline/NoiseBands.h"
#include "pipeline/Stages.h"
#include "pipeline/Transfer.h"

// Adds the offsets to the values already in params and clamps them: strength 70 with offset 50
// becomes 100. The return value is the detail before clamping, so it can lie outside 0 to 10.
int AdjustNoiseParams(ZVFNParams* params, int strengthOffset, int detailOffset) {
    const int detail = params->detail + detailOffset;
    params->strength = std::clamp(params->strength + strengthOffset, 0, 100);
    params->detail = std::clamp(detail, 0, 10);
    return detail;
}

bool DoNoise(const ParametersZV& params, PrecalcParams* cache, ZentrovaImageTransfer* image, bool scaled, int,
             const char*, void* hostRecord) {
    ZVFNParams np{params.iISO, 0, 0, 0, params.sCameraModel};
    // Must come first: the sensitivity it leaves in np selects both the detection flag and the
    // profile below.
    PrefillParams(&np, params.iPresetNumber);
    if (!params.bNoiseRemoval || !cache->noiseDetected(np.sensitivity)) return false;
    if (image->width <= 0 || image->height <= 0) return false;

    // The profile was measured at the analysed width, so a 1500-pixel preview of a 6000-pixel
    // image scales it by 0.25.
    const double f = scaled && cache->getPrecalcNoiseWidth() > 0
                         ? static_cast<double>(image->width) / static_cast<double>(cache->getPrecalcNoiseWidth())
                         : 1.0;
    ZVFNProfile profile;
    if (ScaledownNoiseProfile(&profile, cache->getNoiseProfile(np.sensitivity), f) == 4) return false;
    AdjustNoiseParams(&np, params.iNoiseStrength, params.iNoiseDetail);

    const BandFilterResult r =
        NoiseFilterInBands(np, params.iPresetNumber, static_cast<uint8_t*>(image->data[0]), NoiseFormatOf(*image),
                           image->width, image->height, image->rowBytes, profile, hostRecord);
    // An unbanded run reports through the return value alone, without a log line.
    if (r.banded)
        for (size_t k = 0; k < r.results.size(); ++k)
            if (r.results[k] != kNoiseFilterDone)
                std::fprintf(stderr, "noise band %zu returned %d\n", k + 1, r.results[k]);
    return r.AllFiltered();
}
