// Teeth whitening (effect 2): for every face the mouth is placed from the eye boxes, a
// mouth-aligned crop of luma and Cr is sampled every p-th pixel, the mouth opening is
// segmented in it, the mark is turned back to image orientation, softened into a
// 0..255 weight map, and Y, Cb and Cr under the weights move through three tone curves
// mixed with the identity by the strength. The image is changed in place; nothing
// outside the softened mouth opening changes.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbGeometry.h"

#include <cstdint>

// The fully whitened value of every input value, per channel (0 Y, 1 Cb, 2 Cr):
// Y an S-curve (dark values a little lower, mid tones lifted strongly), Cb with mid
// values raised, Cr with values above 128 lowered. table[i] - i lies in -11..65 (Y),
// 0..20 (Cb) and -15..1 (Cr). Designed (data/FbTeethCurves.cpp, tools/fbtablegen).
extern const uint8_t FbTeethCurves[3][256];

// The curves mixed with the identity by strength s (0..255, larger values count as
// 255): C[c][i] = (T[c][i] k + i (4096 - k)) >> 12 with k = 16 s. Strength 0 gives the
// identity; strength 1 the identity where a table lies above it and one below it where
// the table lies below.
void FbTeethMixCurves(uint32_t strength, uint8_t out[3][256]);

// Moves channel 0 (Y), 1 (Cb) or 2 (Cr) of rect {x, y, w, h} (luma pixels) of image
// through curve, weighted by mask (maskWidth x maskHeight bytes, rows packed): each
// sample v with weight m becomes v + floor((curve[v] - v) m / 256), so it never passes
// its curve value. The caller's curve is only read.
//
// Bilinear (the cell rule): p = w / maskWidth must be a power of two of at least 2 and
// maskHeight p must not exceed h; the luma area is split into maskWidth x maskHeight
// cells of p x p samples from (x, y), and each sample takes the bilinear weight
// between the four mask corners of its cell (the last cell column is flat to the
// right, the last band of cells repeats the rows of the band above it). Chroma planes
// use cells of their own size (p / 2 columns in half-width planes, p / 2 rows in
// half-height planes) from (x >> 1) and (y >> 1).
//
// Nearest: the even-aligned rectangle (origin (x & ~1, y & ~1), w & ~1 columns, h & ~1
// rows) of a full-size plane reads mask column round(i sx) of mask row round(j sy), with
// sx = (maskWidth << 16) / w and sy = ((maskHeight << 16) - 65535) / (h - 1) (0 for a
// rectangle one row high); a half-width chroma plane starts at column x >> 1, has
// w >> 1 columns and reads mask column 2 round(i sx), a half-height one starts at row
// y >> 1, has h >> 1 rows and reads mask row 2 round(j sy). Mask positions past the
// last column or row read the last one.
//
// Both: 0; -4 for a null or unusable image, a record whose planes do not hold its
// size, a rectangle with x < 0, y < 0, w < 1, h < 1 or past the right or bottom edge,
// a null curve or mask, an empty mask, or (bilinear) a mask that does not fit the
// rectangle as described; -6 for a channel above 2, chroma of GT_FORMAT_NV12, or a
// format other than the planar 4:4:4, 4:2:2 and 4:2:0 layouts and NV12. Nothing is
// written unless the call returns 0.
int32_t FbTeethBlendBilinear(uint8_t channel, GT_IMAGE* image, const int32_t rect[4],
                             const uint8_t curve[256], const uint8_t* mask, uint32_t maskWidth,
                             uint32_t maskHeight);
int32_t FbTeethBlendNearest(uint8_t channel, GT_IMAGE* image, const int32_t rect[4],
                            const uint8_t curve[256], const uint8_t* mask, uint32_t maskWidth,
                            uint32_t maskHeight);

// All channels of rect through curves (Y, Cb, Cr) under mask, by the layout: the
// planar layouts through the two routines above (channels 0, 1, 2), NV12 its luma
// through them and its Cb,Cr pairs here (both bytes of a pair take one weight: the
// mask at (2 round(i sx), 2 round(j sy)), or the cell rule on a half-width,
// half-height plane of pairs from byte x & ~1 of chroma row y >> 1), and YUYV and
// UYVY here (rows of pairs from pixel x & ~1: the first pixel of a pair and the pair's
// chroma take the first pixel's weight, the second pixel its own). cellRule selects
// the bilinear cell rule, else the nearest rule. The first failing channel ends it
// (channels done before stay done). 0, -4 and -6 as the routines above.
int32_t FbTeethBlendImage(GT_IMAGE* image, const int32_t rect[4], const uint8_t curves[3][256],
                          const uint8_t* mask, uint32_t maskWidth, uint32_t maskHeight,
                          bool cellRule);

// Where the mouth of one face lies. Boxes in bound-image pixels (the work record's,
// scaled with the pipeline's working-to-image factors); step p from the longer image
// side (1 up to 1535 pixels, then 2, 4, 8, ...); degrees the eye-line angle with
// -7..7 taken as 0; centre, size and the face box divided by p (reduced units), the
// mouth crop being size.w x size.h samples around centre.
struct FbTeethPlan {
  FbBox face, eye1, eye2;
  int32_t step;
  int32_t degrees;
  FbPoint centre;
  FbSize size;
  FbBox reducedFace;
};

// The plan of a work record on the bound image. 0; -4 (null argument, a working size
// of 0, or boxes that fail the face geometry check on the bound image); 97 (an eye box
// is empty: nothing to place the mouth from).
int32_t FbTeethPlanOf(const FbBeautifier* fb, const FbWorkFace& work, FbTeethPlan* plan);

// True when the mouth crop turned by the plan's angle lies inside a width x height
// image (its extent from the percent tables, in image pixels) and the reduced centre
// inside the reduced image (0 <= x < width / p, 0 <= y < height / p).
bool FbTeethMouthInside(const FbTeethPlan& plan, int32_t width, int32_t height);

// The softened weight map of a turned opening mask rot (rw x rh bytes, non-zero inside)
// placed around the plan's centre: a new GT_FORMAT_GRAY8 image (stride = width, from
// fb's heap) holding the region {px, py, pw, ph} (reduced units) that reaches 2B past
// the mask on each side within the reduced image, B the odd softening window (at least
// 5, about max(rw, rh) / 18), the mask's bytes as 255, four box-filter passes of B,
// then stretched so the largest weight is 255. Parts of the mask outside the region are
// dropped. 0; -4 (null argument, or an empty region); -3 (no memory); or the box
// filter's error. *weight is untouched unless the call returns 0.
int32_t FbTeethWeightMap(FbBeautifier* fb, const uint8_t* rot, uint32_t rw, uint32_t rh,
                         const FbTeethPlan& plan, GT_IMAGE* weight, int32_t region[4]);

// The pipeline section of FB_EFFECT_TEETH_WHITENING over the work records, in order.
// A face whose boxes fail the geometry check, a record not in use, an empty padded
// region, no memory or an unsupported layout end the section with -4, -3 or -6 (faces
// already whitened stay whitened). A face without an analysed mouth, with an empty eye
// box, a mouth reaching past the image or an opening of fewer than nine samples is
// skipped. 0 when some face was whitened (a skipped face does not change that), 97
// when none was.
int32_t FbWhitenTeeth(FbBeautifier* fb);
