// Skin-tone modification: reddish, skin-like pixels have their green and blue
// pulled toward fixed fractions of their red (green 0.77, blue 0.6); red is never
// changed.
#pragma once

#include <cstdint>

// Level weight: 0 below `low`, a cos^2 ramp from low to high, 1 above high.
void s_make_strn_wght_1a(int low, int high, float* table, int count);
// Green-ratio weight over 101 entries: 1 up to a, down to 0 at b, up to 1 at c.
void s_make_grra_wght_1a(float a, float b, float c, float* table);
// Blue-excess weight over 101 entries: cos^2(i (pi/2) / 100).
void s_make_gbra_wght_1a(float* table);

// Steps count samples; height comes before width.
void sdf_modi_skin_ia8(unsigned char* r, unsigned char* g, unsigned char* b, int height, int width, int pixelStep,
                       int rowStep, float strength);
// Leaves the image unchanged when its level table cannot be allocated.
void sdf_modi_skin_ia16(uint16_t* r, uint16_t* g, uint16_t* b, int height, int width, int pixelStep, int rowStep,
                        float strength);

// sdf_modi_skin_ia8 a row at a time with its tables made once, for a driver that
// runs the per-pixel stages row by row; each row comes out as from
// sdf_modi_skin_ia8 on that row.
class SkinToneRows8 {
public:
    explicit SkinToneRows8(float strength);
    void Row(uint8_t* r, uint8_t* g, uint8_t* b, int width, int pixelStep) const;

private:
    float level_[256];
    float greenRatio_[101];
    float blueExcess_[101];
    float strength_;
};
