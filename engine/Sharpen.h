// Sharpening of a working plane with a symmetric three-tap operator whose strength
// follows the image size.
#pragma once

#include <cstdint>

// The constant operator the kernels are scaled from.
extern const float FullOper[3];

// Fills kernel[0 .. taps-1] and edgeGains[0 .. (taps-1)/2] for one strength. Only
// three taps are valid; any other count leaves both arrays untouched.
void BuildFullOper(float strength, int taps, float* kernel, float* edgeGains);

// Base strength for an image of the given size: sqrt(w x h / 7e6) within [0.1, 1].
float SharpenScalar(int width, int height);

// Plane filters, in place, rows `width` samples apart; four passes (rows forward
// and back, then columns down and up), each clamped to [0, ceiling].
void Sharpen1616S(int16_t* plane, int width, int height, float strength);  // ceiling 32640
void Sharpen16S(float* plane, int width, int height, float strength);      // ceiling 65280
void Sharpen8S(float* plane, int width, int height, float strength);       // ceiling 255
void Sharpen(float* plane, int width, int height, float strength);         // ceiling 255
void Sharpen88S(unsigned char* plane, int width, int height, float strength);

// Colour filters: the operator acts on each pixel's channel maximum and the three
// channels are scaled by the same gain. Steps count samples of the channel type.
void Sharpen8(unsigned char* r, unsigned char* g, unsigned char* b, int width, int height, int pixelStep,
              int rowStep, float strength);
void Sharpen16(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int pixelStep, int rowStep,
               float strength);
