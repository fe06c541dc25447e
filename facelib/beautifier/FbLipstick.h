// Lipstick and lip liner: two pipeline sections that colour the lips through the
// masked colour blend. Lipstick tints the whole lip mask; lip liner a band of about a
// twelfth of the lip height along the outer lip contour, inside the lips. Lip liner
// runs directly after lipstick, so a liner is drawn over the lipstick.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbLipMasks.h"

#include <cstdint>

// The three target tables (Y, Cb, Cr) of a lip colour at a strength: with
// a = strength 4096 / 280, T_C[v] = (C a + v (4096 - a)) >> 12 for Cb and Cr, and
// luma at half the weight a / 2. Strength 255 moves chroma 91 % of the way and luma
// about 45 %, so lip texture and shading survive.
void FbLipColourTables(uint8_t strength, const uint8_t ycc[3], uint8_t (*tables)[256]);

// The blend rectangle of a mouth: the box of points 32..43 (clamped to the bound
// image), grown by a fifth of its size on every side and held inside the image, all
// four values evened. Lip sharpening uses it too.
void FbLipBlendRect(int32_t width, int32_t height, const SFB_POINT* landmarks, int32_t rect[4]);

// The lip-liner mask of one face (GT_FORMAT_GRAY8, the lip frame's mask size, stride
// = width, plane from fb's heap, freed by the caller with FbFreeImage): runs of t =
// max(1, lip height / 12 / s) samples marked on n = min(t, gap / 2) lines next to
// each outer contour, inside the lips, along every key of the upper contour (runs and
// lines outside the mask are cut or skipped), then one box pass of window 3 over the
// soft region. Results: 0; -4 (null out, a face without the outer-lip slots, a mask of
// zero size; *out cleared); -3 (the plane: *out cleared; a spline's work array: *out
// holds the mask); FbBoxFilter's failure (*out holds the mask).
int32_t FbBuildLipLinerMask(FbBeautifier* fb, const FbWorkFace* face, GT_IMAGE* out);

// The sections of FB_EFFECT_LIPSTICK and FB_EFFECT_LIP_LINER over the work records.
// Lipstick takes a face in use with usable landmarks, two eye boxes and landmark
// slots; lip liner does not look at the eye boxes. Per face the result of the mask
// and the blend is folded into the running status (starting at 97): any result
// replaces it, except that 0 and 97 leave an earlier 0. Results: 96 when the strength
// is 0; 97 when no face was coloured (no faces, none usable, every one reporting 97);
// -3 when the tables (lipstick) or the point list cannot be allocated; otherwise the
// running status after the last face. Reads the stored strength and colour; writes
// only the bound image.
int32_t FbApplyLipstick(FbBeautifier* fb);
int32_t FbApplyLipLiner(FbBeautifier* fb);
