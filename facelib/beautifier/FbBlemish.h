// Blemish removal (effect 16): small spots on facial skin that are redder than their
// surroundings and lie in smooth, skin-coloured areas are painted over with the
// blurred surrounding skin passed through gentle gain curves.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The gain curves of the repair, one per channel (Y, Cb, Cr): curve c maps a blurred
// target value to the value written. Constant data, generated (data/FbBlemishTables.cpp).
extern const uint8_t FbBlemishCurves[3][256];

// Applies blemish removal to the beautifier's bound image in place, face by face over
// the active work records (working-image boxes, mapped to the bound image). Per face
// it analyses a copy of a box around the face reduced to at most about 300 pixels a
// side and blends the full-resolution image in blocks of the reduction factor.
// Layouts: YUV 4:4:4, 4:2:2 and 4:2:0 planar, YUYV, UYVY and NV12.
// Scratch: every image is allocated from the beautifier's heap and released before
// the next face; the beautifier's first scratch record holds the skin map and its
// second the reduced luma of the texture measure while the face is analysed, and
// both are given back as they were.
// Result:
//   0    some face repaired (or its spot map came out flat), and no face failed
//   97   not applied: strength 0, no usable bound or working image, no active face,
//        or nothing found on any face
//   <0   the first error of a face: -3 out of memory, -4 a reduced image of zero size
//        or a record that does not fit its format, -6 an unsupported layout; the
//        faces after it are still processed, and their success keeps the error
int32_t FbRemoveBlemishes(FbBeautifier* fb);
