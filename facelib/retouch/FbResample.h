// Point sampling in 16.16 fixed point: whole images to a smaller size, and any
// rectangle of a planar or semi-planar image into an existing destination. Every
// output pixel is a copy of one input pixel.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

// An image whose first pixel lies at (originX, originY) of a larger image; the
// rectangles handed with it are in the larger image's coordinates.
struct FbImageView {
  GT_IMAGE image;
  int32_t originX, originY;
};

// dst = src reduced to width x height (a plain copy at the source's size when the
// source is not wider than requested). 0, -4 or -3; dst holds nothing on failure.
int32_t FbResampleImage(FbHeap* heap, const GT_IMAGE* src, uint32_t width, uint32_t height,
                        GT_IMAGE* dst);
// Samples rect of a planar (or grey) view into dst at dst's size.
void FbScaleRegionPlanar(const FbImageView* src, const FbBox* rect, GT_IMAGE* dst);
// The same for NV12 / NV21; chroma pairs keep their byte order.
void FbScaleRegionSemiPlanar(const FbImageView* src, const FbBox* rect, GT_IMAGE* dst);

// floor(extent * 65536 / destination extent).
inline uint32_t FbResampleStep(uint32_t extent, uint32_t destination) {
  return (uint32_t)(((uint64_t)extent << 16) / destination);
}
