// Eigenvalues and eigenvectors of a symmetric 3 x 3 matrix in 64-bit fixed point:
// Householder reduction to tridiagonal form and QL iterations with implicit shifts,
// all in integers. The skin effects use it for the principal axes of a colour
// covariance.
#pragma once

#include <cstdint>

// Sweeps of the QL iteration allowed for one eigenvalue. When an off-diagonal element
// has not met the convergence bound after this many sweeps it is taken as converged:
// the eigenvalue is the current diagonal element (plus the accumulated shift) and the
// vectors are those of the last sweep, so V stays orthonormal up to rounding and d is
// still sorted; only the accuracy of that one pair is not assured.
constexpr int kFbEigenMaxSweeps = 30;

// a: nine values row by row (read only, assumed symmetric), each with `fractionBits`
// fraction bits (1 .. 30). v: nine values row by row; column k is the unit eigenvector
// (length 1 << fractionBits up to rounding) of eigenvalue k. d: the three eigenvalues
// in ascending order. v and d are always written; nothing is allocated.
// Returns the number of eigenvalues that met the convergence bound (3 normally;
// fewer only when the sweep cap was reached).
int32_t FbEigenSym3(const int64_t a[9], int64_t v[9], int64_t d[3], int32_t fractionBits);

// The same with another sweep cap (FbEigenSym3 uses kFbEigenMaxSweeps); 0 stops every
// eigenvalue before its first sweep.
int32_t FbEigenSym3Capped(const int64_t a[9], int64_t v[9], int64_t d[3], int32_t fractionBits,
                          int32_t maxSweeps);

// floor(sqrt(a^2 + b^2)) in the fixed point of a and b, the square sum formed exactly
// in 128 bits; never 0 (1 when both are 0, so that divisions by the result stay
// defined).
int64_t FbHypot(int64_t a, int64_t b, int32_t fractionBits);
