// The one scaling the plug-in uses for its bitmaps: a copy of an RGBA bitmap whose
// longer side is at most maxDim (never enlarged), at bps bits per sample.
#pragma once

#include "platform/Bitmap.h"

Bitmap ScaledBitmap(const Bitmap& src, int maxDim, int bps);
