// The skin map of one face: a colour model learnt from the centre of the face box
// (mean and the two minor principal axes of its Y, Cb, Cr cloud) turned into a
// per-pixel skin likelihood. Skin toning and blush build their skin maps with it.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <array>
#include <cstdint>

// The model used when there is no face to learn from.
struct FbDefaultSkinModel {
  std::array<int32_t, 3> mean;  // Y, Cb, Cr
  std::array<int32_t, 9> axes;  // row-major, 7 fraction bits; columns 0 and 1 are the minor axes
  uint64_t meanY12;             // mean luma << 12
  uint64_t sat12;               // ((Cb - 128)^2 + (Cr - 128)^2) << 12
};
extern const FbDefaultSkinModel kFbDefaultSkinModel;

// The rectangle {x, y, w, h} of the analysis image (wa x ha) whose colours stand for
// the skin of a face box given in working-image pixels (ww x wh): the box scaled to
// the analysis image, less a sixth of its width at each side and a tenth of its height
// at top and bottom, clipped at the right and bottom edges and cleared to even values.
// The width or height comes out 0 or negative when nothing of the box is left; all
// four are 0 when a size is not positive.
void FbSkinRectForFace(const FbBox& face, int32_t wa, int32_t ha, int32_t ww, int32_t wh,
                       int32_t rect[4]);

// Fills the beautifier's first scratch image (GT_FORMAT_GRAY8, allocated, sized and
// zeroed by the caller) with the skin likelihood of every map pixel, from the skin
// colours of `face` (only its box, in working-image pixels, is read) in the beautifier's
// analysis image, which the caller has filled with a reduced copy of the bound image.
// With a null face the default model is used.
//
// meanY12 and sat12 (each may be null) receive the model's mean luma << 12 and its
// chroma saturation << 12; they are written only when the map was written.
//
// Results: 0; 97 when the face's rectangle is empty or none of its pixels passes the
// skin chroma gate, or when every pixel of the image lies at the same distance from
// the model (map untouched); -6 for an analysis image of an unsupported format; -4 for
// a missing beautifier, an unusable analysis image or map, or no working size.
// Nothing is allocated.
int32_t FbSkinMaskForFace(FbBeautifier* fb, const FbWorkFace* face, uint64_t* meanY12,
                          uint64_t* sat12);
