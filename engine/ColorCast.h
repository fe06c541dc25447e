// Colour-cast estimation: per tint-correction level, whether an image has a colour
// cast and which gains for green and blue (red is the reference) remove it.
//
// Every estimator builds three channel histograms of a sub-sample of the image, a
// 101 x 101 histogram of the colour ratios G/R (rows) and B/R (columns), smooths it,
// sorts its cells by height and surveys the densest cells. Bin 50 is neutral; bins
// below 50 mean the channel is weaker than red.
#pragma once

#include <cstdint>

constexpr int kChromaBins = 101;
constexpr int kChromaCells = kChromaBins * kChromaBins;
constexpr int kChromaNeutral = 50;
constexpr int kCastCandidates = 100;

// The estimator proper. R, G and B point at the first sample of each channel of an
// interleaved buffer of bytes (n = 256) or 16-bit samples (n = 65536); rowStep and
// pixelStep count samples. `spread` widens the concentration clamp (callers pass
// 10); `extra` is not read. histR/G/B are the n-bin channel histograms of the same
// sub-sample (rows and pixels 0, sampleStep, 2 x sampleStep, ...). `upper` is the
// level above which a sample counts as bright (245 or 62720).
// Returns 1 when it produced gains by its estimator, 0 when it decided against a
// correction (gains then exactly 1.0). The gains are always written;
// concentration and firstFraction only on the paths that compute them.
int TintCoreCommon(const void* R, const void* G, const void* B, int height, int width, int rowStep, int pixelStep,
                   int level, int spread, int extra, float* concentration, float* firstFraction, float* gainR,
                   float* gainG, float* gainB, int sampleStep, const float* histR, const float* histG,
                   const float* histB, int n, int upper);

// Front ends: build the channel histograms of the sub-sample and run the estimator.
// The Quad forms sample every 8th pixel of every 8th row, the others every pixel.
int TintCore8Quad(const uint8_t* R, const uint8_t* G, const uint8_t* B, int height, int width, int rowStep,
                  int pixelStep, int level, int spread, int extra, float* concentration, float* firstFraction,
                  float* gainR, float* gainG, float* gainB);
int TintCore8(const uint8_t* R, const uint8_t* G, const uint8_t* B, int height, int width, int rowStep, int pixelStep,
              int level, int spread, int extra, float* concentration, float* firstFraction, float* gainR, float* gainG,
              float* gainB);
// The 16-bit forms take their histograms from AllocBuffer; when refused they answer
// with no correction.
int TintCore16Quad(const uint16_t* R, const uint16_t* G, const uint16_t* B, int height, int width, int rowStep,
                   int pixelStep, int level, int spread, int extra, float* concentration, float* firstFraction,
                   float* gainR, float* gainG, float* gainB);
int TintCore16(const uint16_t* R, const uint16_t* G, const uint16_t* B, int height, int width, int rowStep,
               int pixelStep, int level, int spread, int extra, float* concentration, float* firstFraction,
               float* gainR, float* gainG, float* gainB);

// ---- Supporting functions ------------------------------------------------------

// 1 when a channel histogram is usable: 0 when its lowest or highest occupied bin is
// a spike (above `spike` x the largest inner count) holding, with its neighbours
// over spanPercent of the range, massPercent of the mass.
int f_chan_univ_f(const float* hist, float spike, int spanPercent, int massPercent, int n);
// Bin of channel value c against red value r: trunc(50 q), q = c / r when r >= c,
// else 2 - r / c.
int f_hist_valu_i(int c, int r);
// ln 2 / h.
float f_calc_dcay_cnst_1(float halfLife);
// Recursive exponential smoothing of a 101 x 101 histogram in place: rows left to
// right and back, then columns down and back, with decay exp(-ln 2 / halfLife).
void s_filt_hist_ha(float* hist, float halfLife);
// The cells of a 101 x 101 histogram as (value, row, column), highest value first.
void s_sort_re2d_ha(const float* hist, float* values, int* rows, int* columns);
// Ascending sort of value with its row and column; equal values are never swapped.
void ShellSort(float* values, int* rows, int* columns, int count);
// Fraction of the histogram's mass in rows 0 .. 50 and columns 0 .. 50 (0 for an
// empty histogram).
float f_pcnt_1st__quad_1(const float* hist);

// Gain that maps bin position u = v / 50 back onto neutral.
float CastGain(float u);

// Surveys of the sorted cells (fractions are percent of the 10201 cells).
void SurveyMultiplier2(const int* rows, const int* columns, float fractionA, float fractionB, float* gainR,
                       float* gainG, float* gainB);
void SurveyMultiplier5(const int* rows, const int* columns, float fraction, float secondFraction, float* gainR,
                       float* gainG, float* gainB);
void SurveyMultiplier7(const float* values, const int* rows, const int* columns, float* gainR, float* gainG,
                       float* gainB);
