// The iris and eyelid search inside one eye box, all in integer arithmetic on the
// luma. The box is resampled upright into a patch 100 columns wide, the brow band
// above the eye is cut off, the two bright sclera regions beside the iris give its
// column range, the iris's left and right boundaries are traced row by row, a circle
// is fitted to the boundary points and the lids are found on a vertical gradient
// through the circle's centre.
#pragma once

#include "facelib/facora.h"
#include "facelib/retouch/FbFaceAnalysis.h"

#include <cstdint>

// One eye's search result: region x, y, w, h (the box without the band above the
// eye), found, a word of the analysis (never written by the search), iris centre x,
// y, radius, upper-lid and lower-lid line.
using FbEyeRecord = FbEyeGeometry;

// The image that the search reads, and where it lies in the coordinate space of the
// eye boxes: box coordinates minus the origin are image pixels.
struct FbEyeImage {
  GT_IMAGE image;
  int32_t originX, originY;
};

// Scratch of one eye's search, zeroed by the caller before the call. After a
// successful call the two boundary arrays are still held here (one entry per crop
// row, -1 = no point) and go back to the heap with FbReleaseEyeSearchWork; after a
// failed call the search has released them and cleared the pointers.
struct FbEyeSearchWork {
  int32_t region[4];       // the eye box without the band above the eye (image space)
  int32_t darkRow;         // darkest row, counted from the crop's first row
  int32_t* leftBoundary;   // per crop row: x of the iris's left boundary, or -1
  int32_t* rightBoundary;  // per crop row: x of the iris's right boundary, or -1
  int32_t rows;            // entries of each boundary array (the crop's height); 0 after a failure
  int32_t left, right;     // sclera columns L and R around the iris (crop space)
  int32_t centreX, centreY, radius;  // fitted circle in crop pixels
  int32_t leftTop, leftBottom;       // rows the left trace reached
  int32_t rightTop, rightBottom;     // rows the right trace reached
};

// Frees the boundary arrays that a successful search left in work and clears them.
void FbReleaseEyeSearchWork(FbHeap* heap, FbEyeSearchWork* work);

// The search's orientation class of a roll in degrees: 0 for -45..45, 90 for
// 46..134, -90 for -134..-46, 180 for the rest.
int32_t FbEyeOrientation(int32_t rollDegrees);

// Finds the iris and lids of one eye in box {x, y, w, h} (coordinates of image's
// space) and writes them to eye in those coordinates; for orientations 90 and -90
// the lid lines are columns, since the eye lies on its side. The sampling and the
// region rectangle take their class from roll; the conversion of the circle and the
// lids back to the image reads orientation, which callers compute from the same roll
// with FbEyeOrientation. Every read stays inside the box and the image.
// 0 found; 97 not found (the record may be partly written and is then not to be
// used); -4 for a null argument, an empty box, a box that leaves the image, a side
// above 32767, a box so elongated that its patch would exceed 4096 rows, or an
// orientation other than 0, 90, -90 and 180; -3 out of memory (everything
// returned to heap, boundary pointers cleared); -6 for a format other than YUYV,
// UYVY, the packed 4:2:2 variant, planar 4:2:2, NV12, planar 4:2:0 and planar 4:4:4;
// a failure of the crop is passed on. The image is never written.
int32_t FbSearchEye(FbHeap* heap, const FbEyeImage* image, int32_t orientation, int32_t roll,
                    const FbBox* box, FbEyeRecord* eye, FbEyeSearchWork* work);

// Sampling of a box turned by a quarter: for output row j the source column is
// c = rnd(startA + j * stepA), and output column i of that row reads source row
// r = rnd(startB + i * stepB), positions in 16.16, rnd(v) = ((v >> 15) + 1) >> 1
// (nearest, halves up); out[j * width + i] = src[r * stride + c * pixelStep]. A
// position past lastColumn / lastRow (or before 0) is taken as that edge pixel, so a
// position on the box's far edge reads the last pixel inside it.
struct FbTransposedSampling {
  int32_t stride;  // bytes from one source row to the next
  int32_t width;   // output columns (100 for the eye patch)
  int32_t height;  // output rows
  int32_t startA, startB, stepA, stepB;
  int32_t pixelStep;            // bytes from one source pixel to the next (2 for packed 4:2:2)
  int32_t lastColumn, lastRow;  // the box's last column and row relative to src
};
// src points at the sample of the box's corner pixel. No result.
void FbSampleTransposed(const uint8_t* src, uint8_t* out, const FbTransposedSampling* p);

// One-dimensional step-edge response along a row of samples [row, end): for
// p = s .. e - 1, out[p - s] = (row[p + 1] + ... + row[p + n]) - (row[p - n] + ... +
// row[p - 1]), positions before the row reading its first sample and past it its last.
// Negative: a bright-to-dark step from left to right; positive: dark-to-bright.
// 97 without writing when e < s, s < 0, e <= 0, n <= 0, a pointer is null or row + e
// lies past end; else 0.
int32_t FbRowEdgeResponse(const uint8_t* row, const uint8_t* end, int32_t* out, int32_t s,
                          int32_t e, int32_t n);
