// Eyeliner: a stored line drawn along the lids of both eyes of every face through the
// lash meshes, darkening the luma toward half the 4 % shadow level of the first eye.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The pipeline section of FB_EFFECT_EYELINER (strength and type from the
// configuration; type 1..6, others held to that range). 96 strength 0; 97 no faces,
// no usable face, or neither eyeliner mesh could be built; 0 when some face got its
// lines.
int32_t FbEyeliner(FbBeautifier* fb);
