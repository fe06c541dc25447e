// One channel of an image region decimated into a grey image, and the greedy path
// tracers that follow a dark valley or a bright ridge of a grey map column by
// column.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

// dst (GT_FORMAT_GRAY8, allocated by the caller; its size sets the output size)
// receives channel 0 (Y), 1 (Cb) or 2 (Cr) of rect {x, y, w, h} of src (null = the
// whole image), point-sampled with the steps rect w / dst width and rect h / dst
// height. Formats: YUV 4:4:4, 4:2:2 and 4:2:0 planar, NV12, NV21, YUYV, UYVY; for any
// other format, or a missing plane, dst is left as it was.
void SfbExtractChannel(const GT_IMAGE* src, uint8_t channel, const int32_t* rect, GT_IMAGE* dst);

// path[x] for every column x of map: path[x0] = y0, then column by column to the
// left down to 0 and to the right up to x1 the neighbouring row (one up, same, one
// down) of the smallest value (ties upward); columns after x1 repeat path[x1].
void FbTraceMinPath(const GT_IMAGE* map, int32_t x0, int32_t y0, int32_t x1, int32_t* path);
// The same along the largest values, ties going to the lower row.
void FbTraceMaxPathLow(const GT_IMAGE* map, int32_t x0, int32_t y0, int32_t x1, int32_t* path);
// The same along the largest values, ties going to the upper row.
void FbTraceMaxPathHigh(const GT_IMAGE* map, int32_t x0, int32_t y0, int32_t x1, int32_t* path);
