// Routines the de-flash effect is built from (skin smoothing and blemish removal
// share some): colour statistics of a skin rectangle, the spread of its colours along
// one principal axis, face boxes grown by the roll, a mouth box placed from the eyes,
// a bilinear resize of small grey maps, and the kernel that pulls one plane toward a
// target under a weight map.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;

// Mean (Y, Cb, Cr) and symmetric covariance (row-major) of rect {x, y, w, h} of the
// beautifier's analysis image, both with 7 fraction bits (x 128). The format word is
// the bound image's (the analysis image is a reduced copy of it). 0; -6 for a format
// other than YUV444 packed/planar, the packed 4:2:2 words, YUV422 planar, NV12 and
// YUV420 planar; -4 when the analysis image is missing or the rectangle leaves it or
// holds fewer than 2 x 2 pixels (nothing written).
int32_t FbColourCovariance(FbBeautifier* fb, const int32_t rect[4], int32_t cov[9],
                           int32_t mean[3]);

// The magnitude below which about 92.5 % (947/1024) of the projections of the
// rectangle's colours onto axis k (column k of axes, 7 fraction bits) lie, measured
// from mean (7 fraction bits): min + (max - min) * b / 100 for the histogram bin b of
// that count. 0 with *out written; -3 without memory; -6 for an unsupported format;
// -4 as FbColourCovariance, or for k outside 0..2.
int32_t FbProjectionPercentile(FbBeautifier* fb, const int32_t rect[4], int32_t* out,
                               const int32_t axes[9], const int32_t mean[3], int32_t k);

// The face box grown vertically and shrunk or grown horizontally by the rolled quarter
// height, less h / 13 (wide) or h / 9 (narrow), clipped to widthLimit x heightLimit,
// every value rounded down to even (and never negative).
void FbRolledFaceBoxWide(const FbFace* face, FbBox* out, int32_t widthLimit, int32_t heightLimit);
void FbRolledFaceBoxNarrow(const FbFace* face, FbBox* out, int32_t widthLimit,
                           int32_t heightLimit);

// Bilinear resize of a grey map into dst's size (16.16 steps; the last source row and
// column are repeated at the far edges). Both GT_FORMAT_GRAY8, dst allocated. 0; -6
// when either is not grey; -4 for a missing record or plane, or an empty size.
int32_t FbUpscaleGray(const GT_IMAGE* src, GT_IMAGE* dst);

// The mouth box expected below two eye boxes for a face rolled by degrees (-180..180),
// clipped to the beautifier's working image, width and height rounded down to even;
// a width of 0 when it cannot be placed.
void FbMouthBoxFromEyes(FbBeautifier* fb, const FbBox* eyeA, const FbBox* eyeB,
                        int32_t degrees, FbBox* out);

// Pulls one plane (0 luma, 1 Cb, 2 Cr) of image toward a target map under a weight
// map, in 4 x 4 blocks whose corners are neighbouring map samples interpolated
// bilinearly. x, y: luma position of the first block; targetRect: the target map's
// place in 4-pixel luma blocks; processed: the weight cells (and the area) to
// process, in the same units, inside targetRect and the weight map. Luma only ever
// darkens toward its target; chroma moves toward the mean of the target and goal.
// 0; -4 for a missing record, an empty rectangle, a target rectangle larger than the
// image, or a processed rectangle outside the target rectangle or the weight map;
// -6 for a format or channel it does not write (YUV444, YUV422 and YUV420 planar with
// channels 0..2, NV12 with channel 0). Samples outside the plane are never written.
// One channel of an image as the blend kernel sees it: width x height samples, step
// bytes apart within a row, rows stride bytes apart.
struct FbSampleView {
  uint8_t* data;
  uint32_t stride;
  uint32_t step;
  int32_t width, height;
};

// The kernel of FbDeflashBlend on any sample view (interleaved chroma pairs, packed
// 4:2:2 groups): blocks start at sample (x0, y0); weights are read hstep x vstep
// cells apart; blocksW x blocksH is the image's size in 4-pixel luma blocks, which the
// target rectangle must fit. Luma (luma true) only darkens; chroma moves toward the
// mean of target and goal. 0 or -4, with the checks of FbDeflashBlend.
int32_t FbDeflashBlendSamples(const FbSampleView& view, bool luma, const GT_IMAGE* target,
                              const GT_IMAGE* weights, int32_t x0, int32_t y0, int32_t hstep,
                              int32_t vstep, int32_t blocksW, int32_t blocksH,
                              const int32_t targetRect[4], const int32_t processed[4],
                              uint8_t goal);

int32_t FbDeflashBlend(uint32_t channel, GT_IMAGE* image, const GT_IMAGE* target,
                       const GT_IMAGE* weights, int32_t x, int32_t y, const int32_t targetRect[4],
                       const int32_t processed[4], uint8_t goal);
