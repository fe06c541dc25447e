// Skin colour of a face and a skin likelihood map: a rectangle of an image copied into
// a smaller image of the same format, the mean and covariance of Y, Cb, Cr over a
// rectangle (leaving out chroma that cannot be skin), and a per-pixel score of how
// close a colour lies to a skin model across its two minor axes.
#pragma once

#include "facelib/facora.h"
#include "facelib/retouch/FbResample.h"

#include <array>
#include <cstdint>

struct FbBeautifier;

// Likelihood 0..255 to skin weight, rising slowly from 1 and reaching 255 at 246.
extern const std::array<uint8_t, 256> FbSkinStepTable;

// dst (allocated by the caller, same format as the view; its size is the output size)
// receives rect {x, y, w, h} of src (in the view's outer coordinates) by point
// sampling in 16.16 steps. 0; -6 for a format it does not handle; -4 for a missing
// record, a rectangle that is empty or leaves the view, or an empty destination.
int32_t FbScaleRegion(const FbImageView* src, const int32_t rect[4], GT_IMAGE* dst);

// Mean (Y, Cb, Cr) and covariance (row-major, symmetric) of the pixels of rect that
// pass the chroma gate (neither strongly blue nor near-neutral). 0; 97 when no pixel
// passes or the rectangle is empty (mean and cov zeroed); -6 for an unsupported
// format; -4 for a missing argument or a rectangle that leaves the image.
int32_t FbSkinColourStats(const GT_IMAGE* image, const int32_t rect[4], uint32_t mean[3],
                          int32_t cov[9]);

// Writes into the beautifier's first scratch image (GT_FORMAT_GRAY8, set up by the
// caller; never allocated here) a skin likelihood for every map pixel, sampling the
// image at the map's size. mean: the skin mean; axes: 3 x 3 row-major, 7 fraction
// bits, columns 0 and 1 used; sat12: ((mean Cb - 128)^2 + (mean Cr - 128)^2) << 12.
// 0; 97 when every pixel lies at distance 0 from the model (map untouched); -6 for an
// unsupported format; -4 for a missing argument or map.
int32_t FbSkinLikelihoodMap(FbBeautifier* fb, const GT_IMAGE* image, const int32_t mean[3],
                            const int32_t axes[9], int64_t sat12);

// True for the layouts the statistics and the map read.
bool FbSkinFormatSupported(uint32_t format);
