// The five byte curves of de-flash (constant data, generated: data/FbDeflashTables.cpp).
#pragma once

#include <cstdint>

struct FbDeflashCurves {
  uint8_t falloff[256];          // spread spot level -> feathered weight (concave, 255 from 127)
  uint8_t lumaStrong[256];       // luma target of faces with a highlight level up to 183
  uint8_t lumaMild[256];         // luma target of faces with a highlight level 184..224
  uint8_t redChroma[256];        // Cr target, highlight level up to 199
  uint8_t redChromaStrong[256];  // Cr target, highlight level 200..224
};

extern const FbDeflashCurves FbDeflashTables;
