// Private images of the face library: allocation by format word, copy, crop, mask
// dilation and the samplers of a rotated rectangle of one channel. All memory
// comes from the caller's FbHeap and goes back to it plane by plane.
#pragma once

#include "facelib/facora.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <cstdint>

// Planes in use: 1 plus the format's extra-plane count.
inline uint32_t FbPlaneCount(uint32_t format) { return 1 + GT_FORMAT_EXTRA_PLANES(format); }
// Usable: format, width and height non-zero (and not negative) and at least one
// plane with both a data pointer and a stride.
bool FbImageUsable(const GT_IMAGE* image);
// Every plane that the format word counts has a data pointer and a stride.
bool FbImagePlanesPresent(const GT_IMAGE* image);

// A new image of the format's plane geometry: 0, -4 (null out, zero size, unknown
// format, or a plane larger than 32 bits can count; out untouched) or -3 (out
// cleared).
int32_t FbAllocImage(FbHeap* heap, GT_IMAGE* out, uint32_t width, uint32_t height,
                     uint32_t format);
// Frees the planes 0 .. extra-plane count of an image made by the library and clears
// each pointer. Safe on a cleared record.
void FbFreeImage(FbHeap* heap, GT_IMAGE* image);
// A new image with the same format, size and pixels.
int32_t FbCopyImage(FbHeap* heap, const GT_IMAGE* src, GT_IMAGE* dst);
// A new image holding rect of src (evened for the subsampled families).
int32_t FbCropImage(FbHeap* heap, const int32_t rect[4], const GT_IMAGE* src, GT_IMAGE* dst);
// dst = value where some pixel of src within radius (a square) equals value, else
// fill. src and dst may be one buffer.
int32_t FbDilateMaskValue(FbHeap* heap, const uint8_t* src, uint32_t width, uint32_t height,
                          uint8_t* dst, uint32_t radius, uint32_t value, uint32_t fill);

// Samples a w x h rectangle of one channel (0 Y, 1 Cb, 2 Cr), spaced step pixels,
// centred at centre (in step units) and turned by degrees, into a new buffer.
int32_t FbExtractRotatedRegion(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                               const FbPoint* centre, const FbSize* size, int32_t degrees,
                               int32_t step, uint8_t** out);
int32_t FbExtractRotatedRegionPlanar(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                                     const FbPoint* centre, const FbSize* size,
                                     int32_t degrees, int32_t step, uint8_t** out);
int32_t FbExtractRotatedRegionPacked(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                                     const FbPoint* centre, const FbSize* size,
                                     int32_t degrees, int32_t step, uint8_t** out);
