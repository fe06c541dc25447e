// Skin-depth bias curves, and the resampling of the local-contrast map onto the
// image being corrected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Zentrova.h"

// Shape tables of the four bias curves (designed tables, see data/).
extern const float kBiasShape1[256];  // 0.2 in the shadows falling to 0.1 at white
extern const float kBiasShape2[256];  // S-shaped deviation
extern const float kBiasShape3[256];  // brightening deviation
extern const float kBiasShape4[256];  // curve 3 with a deeper dip below 64

// curve 1 = 1 - s D1[i]; curves 2 .. 4 = i / 255 + s D[i]; 256 entries each.
void s_kita_cur1_1a(float* curve, float strength);
void s_kita_cur2_1a(float* curve, float strength);
void s_kita_cur3_1a(float* curve, float strength);
void s_kita_cur4_1a(float* curve, float strength);

// The curve at position v / 256 (v a 16-bit sample), linearly interpolated.
float Interpolate(const float* curve, int v);

// Skin depth on 8-bit samples; the gain plane holds value x 128 per pixel (rows
// `width` apart) and the steps are in bytes. Returns 0, changing nothing, when a
// curve buffer cannot be allocated; 1 otherwise (also when `curves` selects none).
int Bias8S(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* gainPlane, int width, int height, int pixelStep,
           int rowStep, BIASCURVE curves, float strength);
// The 16-bit form: float gain plane (value per pixel), steps in samples.
int Bias16S(uint16_t* r, uint16_t* g, uint16_t* b, const float* gainPlane, int width, int height, int pixelStep,
            int rowStep, BIASCURVE curves, float strength);
// Without gain plane (gain 1).
int Bias8(uint8_t* r, uint8_t* g, uint8_t* b, int width, int height, int pixelStep, int rowStep, BIASCURVE curves,
          float strength);
int Bias16(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int pixelStep, int rowStep,
           BIASCURVE curves, float strength);

// Resamples a map (rows srcWidth apart) onto dst (rows dstWidth apart) at
// ((offsetX + x) / scale, (offsetY + y) / scale), bilinearly in Q12. Returns 1,
// or 0 (dst untouched) for an empty map or a scale that is not positive.
int ScaleContrast16(const int16_t* src, int16_t* dst, int dstWidth, int dstHeight, float scale, int offsetX,
                    int offsetY, int srcWidth, int srcHeight);
// ScaleContrast16 one output row at a time, for a driver that uses each row of the
// resampled map once: Start keeps the column indexes and fractions in 3 x dstWidth
// ints of scratch and returns what ScaleContrast16 would; Row(y, out) then writes
// the row y of ScaleContrast16's output.
class ContrastRows16 {
public:
    static std::ptrdiff_t ScratchInts(int dstWidth) { return 3 * static_cast<std::ptrdiff_t>(dstWidth); }
    int Start(int32_t* scratch, const int16_t* src, int dstWidth, int dstHeight, float scale, int offsetX,
              int offsetY, int srcWidth, int srcHeight);
    void Row(int y, int16_t* out) const;

private:
    const int16_t* src_ = nullptr;
    const int32_t* xi_ = nullptr;
    const int32_t* xn_ = nullptr;
    const int32_t* fx_ = nullptr;
    int width_ = 0, srcWidth_ = 0, srcHeight_ = 0;
    int64_t y0_ = 0, sy_ = 0;
};

int ScaleContrast(const int8_t* src, int8_t* dst, int dstWidth, int dstHeight, float scale, int offsetX, int offsetY,
                  int srcWidth, int srcHeight);

// The map at ((originX + x) / scale, (originY + y) / scale), bilinearly, without
// extrapolation beyond its edges.
float GetContrastRatio(const float* map, float scale, int mapWidth, int mapHeight, int originX, int originY, int x,
                       int y);
// GetContrastRatio for every pixel of a tile, a row at a time: Start keeps each
// column's map columns and weight (3 x width values of scratch), Row(y, out) writes
// GetContrastRatio(map, scale, mapWidth, mapHeight, originX, originY, x, y) for
// x = 0 .. width - 1.
class ContrastRatioRows {
public:
    static std::ptrdiff_t ScratchValues(int width) { return 3 * static_cast<std::ptrdiff_t>(width); }
    // False, leaving Row unusable, where GetContrastRatio gives 0 everywhere.
    bool Start(int32_t* scratch, const float* map, float scale, int mapWidth, int mapHeight, int originX,
               int originY, int width);
    void Row(int y, float* out) const;

private:
    const float* map_ = nullptr;
    const int32_t* x0_ = nullptr;
    const int32_t* x1_ = nullptr;
    const float* tx_ = nullptr;
    float scale_ = 1.0f;
    int mapWidth_ = 0, mapHeight_ = 0, originY_ = 0, width_ = 0;
};

uint8_t GetContrastRatio8(const uint8_t* map, float scale, int mapWidth, int mapHeight, int originX, int originY,
                          int x, int y);
