// Catch-light: a stored light picture blended into the iris of both eyes of every
// face, trimmed to the rows the lids leave open, turned to the eye line and scaled
// to the iris.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The pipeline section of FB_EFFECT_CATCHLIGHT (strength and mode from the
// configuration). 0 when some face got its catch-lights; 97 when there are no faces
// or every face was left alone (no usable catch-light analysis, an eye rectangle
// with an empty side, a rectangle whose brightness cannot be measured, or a format
// without a catch-light adapter); -4 a mode outside 1..5, a face geometry outside the
// image, a template or target size of 0; -3 no memory; the decoder's, the rotation's
// or the adapter's error. Faces lit before an error keep their catch-lights.
int32_t FbCatchlight(FbBeautifier* fb);

// The two eye rectangles of one face in bound-image pixels, as the section places
// them: {x, y, w, h} each, evened for the subsampled formats. False when the face
// has no usable catch-light analysis or a rectangle has an empty side.
bool FbCatchlightRects(const FbBeautifier* fb, const FbWorkFace& face, int32_t rect1[4],
                       int32_t rect2[4]);
