// Facts about a transfer record that every stage reads the same way.
#pragma once

#include "engine/Zentrova.h"

// True when a pixel holds four samples: rowBytes of at least 4 x width (8 bits) or
// 8 x width (16 bits, and any depth other than 0). R, G and B are the first three
// samples; a fourth is never changed.
bool HasFourSamples(const ZentrovaImageTransfer& image);

// Bytes per sample: 1 for depth 0, else 2.
inline int BytesPerSampleOf(const ZentrovaImageTransfer& image) { return image.depth == 0 ? 1 : 2; }

// The noise module's pixel format word of an image: 1 (8 bits) or 25 (16 bits, high
// byte), plus 2 for four samples per pixel; a depth other than 0 or 1 counts as 8
// bits.
unsigned long NoiseFormatOf(const ZentrovaImageTransfer& image);
