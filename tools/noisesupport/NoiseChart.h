// Synthetic test charts with camera-like noise: flat patches over the whole
// tonal range (grey and tinted), rendered through a simple sensor model whose
// noise grows with the signal, then gamma-encoded to 8-bit RGB.
#pragma once

#include <cstdint>
#include <vector>

struct SensorNoiseModel {
    double shot = 0.0;    // shot-noise variance per unit of linear signal (linear 0 .. 1 scale)
    double read = 0.0;    // read-noise standard deviation (linear 0 .. 1 scale)
    double chroma = 0.5;  // share of the noise variance that is independent per channel
    double blur = 0.0;    // weight of each neighbour in the demosaicing blur (0 .. 0.25)
    double contrast = 0.0;  // S-shaped tone curve of the camera (0 none .. 0.9)
};

struct NoiseChart {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;    // interleaved R, G, B, rows width * 3 apart
    std::vector<uint8_t> clean;  // the same chart without noise
    int patch = 96;              // side of a flat patch (a multiple of 32)
};

// A chart of `columns` x `rows` patches; the patch levels run from dark to light
// through every intensity band, every third patch tinted. Deterministic for a seed.
NoiseChart MakeNoiseChart(const SensorNoiseModel& model, int columns, int rows, uint32_t seed);

// The 8-bit code of a linear value through gamma 1/2.2 and the camera's tone
// curve x - contrast * sin(2 pi x) / (2 pi), and back.
double EncodeGamma(double linear, double contrast = 0.0);
double DecodeGamma(double code, double contrast = 0.0);
