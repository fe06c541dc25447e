// De-flash (effect 5): takes the flash shine off faces. Detection learns each face's
// skin colour, marks the skin at an eighth of the image resolution and finds the skin
// pixels brighter than the brightest smoothed skin (a spot map at a quarter of the
// resolution); repair feathers the spots into weights scaled by the strength and pulls
// their luma down toward a blurred, tone-compressed luma and their chroma toward the
// local and the face's mean skin chroma. Eyes and mouth are never touched.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The section of the apply pipeline. Works on the bound image in place (planar 4:4:4,
// YUYV, UYVY, planar 4:2:2, NV12, planar 4:2:0) with the work records' geometry
// (working-image pixels); writes each record's de-flash results (mean skin Y, Cb, Cr,
// spot flag, radius, highlight level). Every image it makes, the analysis copy and
// both scratch records included, is released before it returns.
// 0 done (also when no face needed repair); 97 not applied (no face, no face with both
// eye boxes, or a face whose sampled skin held no usable pixel: image unchanged);
// -3 out of memory; -4 a repair region of zero size; -6 an unsupported layout; or the
// error of a service. The first error of any face is the result.
int32_t FbDeflash(FbBeautifier* fb);

// The detection stage on its own: leaves the spot map (255 = hot spot, ceil(W / 4) x ceil(H / 4),
// GT_FORMAT_GRAY8) in the second scratch record, for the caller to release with
// FbFreeImage (and zero), and the face results in the work records. Same codes as
// FbDeflash; on any result but 0 the scratch records are already released.
int32_t FbDeflashDetect(FbBeautifier* fb);

// The repair regions of the faces with the spot flag, after merging, as boxes of the
// spot map (a quarter of the image); writes up to capacity boxes and returns how many
// regions there are. Nothing outside these boxes (times 4) is ever written.
int32_t FbDeflashRegions(FbBeautifier* fb, FbBox* out, int32_t capacity);

// The repair stage on its own, after detection has left the spot map in the second
// scratch record and the face results in the work records (the tests drive it with a
// spot map of their own). Same codes as FbDeflash, 0 when no face has the spot flag.
int32_t FbDeflashRepair(FbBeautifier* fb);
