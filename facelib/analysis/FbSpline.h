// Fixed-point cubic splines through a few knots, the preparation of their knots,
// the inner-lip point between two outer-lip landmarks, and the 1-D resampler of the
// mouth's column profiles.
#pragma once

#include "facelib/facora.h"
#include "facelib/retouch/FbGeometry.h"

#include <cstdint>

struct FbBeautifier;

// Every second derivative (and every intermediate coefficient of the solve) is kept
// in [FB_SPLINE_Y2_MIN, FB_SPLINE_Y2_MAX], 16.16 (about +-0.11).
constexpr int64_t FB_SPLINE_Y2_MIN = -7208;
constexpr int64_t FB_SPLINE_Y2_MAX = 7209;

// The arrays x (keys, strictly increasing), y (values) and y2 (second derivatives)
// are indexed 1..n; element 0 is not read. Keys and values are whole pixels, y2 is
// 16.16. Fills y2[1..n] for a curve with a natural start (y2[1] = 0) and a zero
// slope at x[n]. Returns 0; -3 when the work array of n entries cannot be taken
// from fb's heap; -4 for n < 2, a null argument or keys that do not rise strictly
// (y2 is unchanged on every failure).
int32_t FbSplineSetup(FbBeautifier* fb, const int64_t* x, const int64_t* y, int32_t n, int64_t* y2);

// The curve at abscissa at, rounded to a whole unit (halves away from zero), into
// *out. Outside [x[1], x[n]] the first or last interval's cubic extrapolates. When
// the interval found has zero width *out is left untouched.
void FbSplineEval(const int64_t* x, const int64_t* y, const int64_t* y2, int32_t n, int64_t at,
                  int64_t* out);

// Copies points[0..n-1] to keys and values 1..n (byX non-zero: key = x, value = y;
// zero: key = y, value = x), raises repeated keys by one until all differ, and sorts
// by key with the values carried along. Returns n.
int32_t FbKnotsFromPoints(const FbPoint* points, int64_t* keys, int64_t* values, int32_t n,
                          int32_t byX);

// The inner-lip points on the line through the middle of the outer-lip landmarks a
// and b (one on the upper, one on the lower outer lip) of a landmark block with the
// mouth corners in slots 32 and 38. upper and lower are the n points of the opening's
// upper and lower boundary; the mean position of those near the middle line is
// written to *upperOut (from upper) and *lowerOut (from lower), each only when it
// lies strictly between a and b. Nothing is written when a or b has a zero
// coordinate.
void FbInnerLipPoint(const SFB_POINT* landmarks, int32_t a, int32_t b, int32_t n,
                     const FbPoint* upper, const FbPoint* lower, SFB_POINT* upperOut,
                     SFB_POINT* lowerOut);

// dst[0..m-1] from src[0..n-1]: a copy when n = m, nearest entries when shrinking,
// linear interpolation when stretching (the last entries continue the last slope).
// m >= 1; n >= 2 when m > n.
void FbResampleProfile(const int32_t* src, int32_t n, int32_t* dst, int32_t m);
