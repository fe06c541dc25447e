// The bands of rows in which the correction pipeline filters a large image: up to
// eight bands, each with 16 rows of context below it, each filtered on its own
// thread, written back with a 16-row cross-fade between neighbours. The noise
// benchmark and the photograph check use it to filter the way the pipeline will.
//
// Headed for pipeline/: the band split belongs to the pipeline's noise stage
// `DoNoise`. When the pipeline is built, this code moves there (the benchmark and
// the photograph check then call it there) rather than being written a second time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/noise/Noise.h"

struct BandOfRows {
    int y0;       // first image row
    int main;     // rows the band owns
    int overlap;  // context rows below them
};

std::vector<BandOfRows> NoiseBandsFor(int height);

// Filters an 8-bit RGB image (rows width * 3 apart) in place on the bands; false
// when some band did not return 0.
bool FilterInBands(uint8_t* rgb, int width, int height, const ZVFNParams& params, int preset,
                   const ZVFNProfile& profile);
