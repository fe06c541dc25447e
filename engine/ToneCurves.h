// Tone-curve builders. A tone curve is a gain table: entry i is the factor applied
// to a sample of level i (output level = i x gain[i]); entry 0 is always 1.0. The
// dual builders fill an exposure curve and a variant of it that the correction
// blends in by the local-contrast map.
#pragma once

// Curve selector values of the analysis and the correction drivers.
constexpr int kCurveSelectorCor11 = 6;
constexpr int kCurveSelectorCor20 = 18;

// The S-shaped contrast offset of s_Y3V4_univ_1a (designed table, see data/).
extern const float kContrastOffset[256];

// Exposure curve with a logarithmic shoulder above the toe. Strength in percent;
// 101 or more applies the shoulder twice. Returns 1.
int s_vfsp_dual_cor5_univ_1a(float* first, float* second, int toe, int flatToe, int strength, float weight, int n);
// As cor5 for the first curve; the second is the identity up to a pivot and a line
// of the given slope above it. Returns 0 when its scratch table cannot be had or
// the divisor is 0.
int s_vfsp_dual_cor11_univ_1a(float* first, float* second, int toe, int flatToe, int strength, float weight,
                              int divisor, float slope, int n);
// Logarithmic curve above the knee; the second curve moves toward an exponential
// one at white. Returns 0 when its scratch cannot be had.
int s_vfsp_dual_cor20_univ_1a(float* first, float* second, int knee, int strength, float weight, int n);

// Single-curve builders; each writes a gain moved toward 1 by `amount`.
void s_Y3V1_univ_1a(float* table, int n, float amount);
void s_Y3V2_univ_1a(float* table, int n, float amount);
void s_Y3V3_univ_1a(float* table, int n, float amount);
void s_Y3V4_univ_1a(float* table, float amount);  // 256 entries
