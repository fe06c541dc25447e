// The two eye stages of a face's region analysis: the iris geometry of both eyes,
// kept when the two results agree, and the catch-light geometry built on it (the
// brighter eye's centre matched against the mirrored other eye, square iris boxes,
// highlights already present in the eyes).
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/facora.h"
#include "facelib/retouch/FbFaceAnalysis.h"

#include <cstdint>

// The iris pair test: both radii non-zero, 1000 |r1 - r2| / (5 (r1 + r2)) below 60
// and 10 d / (5 (r1 + r2)) in 7..13 for the centre distance d. A radius sum of 0 or
// less is no pair.
bool FbEyePairPlausible(int32_t r1, int32_t r2, uint32_t distance);

// Searches the iris in both eye boxes of face (image's pixels) and keeps the two
// results in rec when they pass the pair test: eyesFound, eye[0..1] (face-relative
// once valid), faceWidthEyes, eyesValid, and bit FB_EFFECT_EYE_ENLARGE of
// rec->effectMask. With eyesValid already set only the bit is set. 0 valid; 97 for
// an empty eye box, an eye not found or a pair that fails the test; -4 for a null
// argument, a face geometry outside the image or an unusable image; the search's
// -3, -4 and -6 pass through.
int32_t FbAnalyzeEyeGeometry(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                             FbFaceAnalysis* rec);

// Builds the catch-light geometry of a face whose eyes are valid: catchEyesFound,
// catchEye[0..1] (centre possibly moved to where the mirrored eyes match best, a
// square box of side 2r + 1 around each centre clipped to the face box),
// faceWidthCatch, catchAnalysed, catchValid, highlight and bit FB_EFFECT_CATCHLIGHT.
// Uses the beautifier's mirrored-similarity and brightness adapters. An eye whose
// square box is empty (its centre outside the face box) gets found = 0, so the
// effect leaves the face alone. With catchAnalysed already set only the bit is set.
// 0 valid; 97 when the eyes are not valid, an eye box is empty, an adapter is
// missing, the comparison regions leave the image or the eyes do not match (the
// boxes are still written and catchAnalysed set, except for an empty eye box);
// -4 for a null argument or a face geometry outside the image.
int32_t FbAnalyzeCatchlights(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                             FbFaceAnalysis* rec);
