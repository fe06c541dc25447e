/*
 * Tells the pixel layout from rowBytes, depth and width alone.
 */
#include "pipeline/Transfer.h"

#include <cstdint>

bool HasFourSamples(const ZentrovaImageTransfer& image) {
    const int64_t perSample = image.depth == 0 ? 1 : 2;
    // Computed in 64 bits so that 8 * width cannot overflow.
    return static_cast<int64_t>(image.rowBytes) >= 4 * perSample * image.width;
}

unsigned long NoiseFormatOf(const ZentrovaImageTransfer& image) {
    const unsigned long base = image.depth == 1 ? 25 : 1;
    return base + (HasFourSamples(image) ? 2 : 0);
}
