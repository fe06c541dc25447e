// The bands of rows in which the noise stage filters an image of 256 rows or more:
// N = H / 128 bands below 1024 rows, else 8, of B = 32 * ((H / (N - 1) - 1) / 32)
// rows (N or N + 1 bands), each with up to 16 rows of context below it, each
// filtered on its own thread and written back with a 16-row cross-fade between
// neighbours.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/noise/Noise.h"

struct BandOfRows {
    int y0;       // first image row
    int main;     // rows the band owns
    int overlap;  // context rows below them (all remaining rows for the last band)
};

// The bands of an image `height` rows high; one band of all rows below 256 rows.
std::vector<BandOfRows> NoiseBandsFor(int height);

// The result of filtering in bands: the filter's result per band (0 = filtered),
// and whether the bands ran (false: one call on the whole image).
struct BandFilterResult {
    bool banded = false;
    std::vector<int> results;
    bool AllFiltered() const;
};

// Filters `pixels` (interleaved, `format` a noise pixel format word, rows rowBytes
// apart) in place in bands. The scratch copy of the bands ((16 N + H) rows) comes
// from the host's buffer procedures of `hostRecord` when one is given, else from the
// heap; when it cannot be had, or below 256 rows, the whole image is filtered by one
// call on the calling thread with the host record. Band workers pass no host
// record and no progress callback.
BandFilterResult NoiseFilterInBands(const ZVFNParams& params, int preset, uint8_t* pixels, unsigned long format,
                                    int width, int height, int rowBytes, const ZVFNProfile& profile,
                                    void* hostRecord);
