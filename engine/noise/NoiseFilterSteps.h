// The steps of the noise filter below NoiseFilterInternal: the detail settings,
// per-pixel thresholds, the luma and chroma shrinkage of one pyramid level, the
// directional smoothing and the pyramid of one plane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/noise/Noise.h"
#include "engine/noise/NoiseKit.h"

// The settings a detail value (0 .. 20) gives.
struct NoiseDetailSettings {
    double thresholdFactor;  // d: 5 at detail 0, 3 at detail 20
    double signalFactor;     // a
    double textureLimit;
    double edgeLimit;
    int passes;              // smoothing passes N at the two finest levels
};
NoiseDetailSettings NoiseDetailFor(int detail);

// thr1[i] = deviation of the band of mean[i] times k1; thr2 (luma only) the same
// divided by k2. Both rounded and held within 0 .. 255.
void CalcSigmaThresholds(bool chroma, uint8_t* thr1, uint8_t* thr2, const uint8_t* mean, int w, int h,
                         const double sigmaRow[kNoiseBands], double k1, double k2);

// `passes` times: every pixel of class 0 .. 3 becomes the rounded mean of itself
// and its two neighbours along the edge. `copy` holds w * h bytes.
void SmoothAlongEdges(uint8_t* D, const uint8_t* classes, int w, int h, int passes, uint8_t* copy);

// The planes one level of the filter works in (each the size of the level, at
// most the strip's); `scratch` holds GradientScratchBytes of the strip.
struct NoiseLevelWork {
    uint8_t* module;
    uint8_t* classes;
    uint8_t* prob;
    uint8_t* coherence;
    uint8_t* probWeak;
    uint8_t* thr1;
    uint8_t* thr2;
    uint8_t* scratch;
};

void FilterLuminosity(uint8_t* maskOut, uint8_t* D, const uint8_t* expanded, const uint8_t* gaussian,
                      const uint8_t* maskIn, uint8_t* classMemory, int w, int h, const double sigmaRow[kNoiseBands],
                      int passes, double k1, double k2, double textureLimit, double edgeLimit, double divisor,
                      const NoiseTables& tables, const NoiseLevelWork& work);

void FilterChrominance(uint8_t* D, const uint8_t* expanded, const uint8_t* gaussian, int w, int h,
                       const double sigmaRow[kNoiseBands], int passes, double k1, double k2, double textureLimit,
                       double edgeLimit, const NoiseTables& tables, const NoiseLevelWork& work);

// Everything the pyramid of one w x h plane needs, carved from one block of
// PyramidWorkBytes(w, h, levels) bytes.
struct NoisePyramidWork {
    uint8_t* gauss[4];
    uint8_t* E;
    uint8_t* D;
    uint8_t* classMemory;
    uint8_t* mask[2];
    uint8_t* step;
    NoiseLevelWork level;
    bool Bind(uint8_t* block, int w, int h, int levels);
};
std::size_t PyramidWorkBytes(int w, int h, int levels);

// Denoises one w x h plane (channel 0 Y, 1 U, 2 V; w and h multiples of 2^levels)
// into `out`. False only without a profile.
bool ProcessYUVPyramid(const uint8_t* plane, uint8_t* out, int w, int h, int levels, int channel, double divisor,
                       int detail, const ZVFNProfile* profile, const NoiseTables& tables, DitherState* dither,
                       NoisePyramidWork& work);
