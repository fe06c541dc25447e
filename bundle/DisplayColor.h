// Colour management of what the editor shows inside a filter host: a bitmap is
// handed to the host's displayPixels tile by tile and the converted tiles are
// copied back. Only bitmaps that go to the screen are converted; the pixels that
// are corrected and handed back to the host never are. Plain C++ over the host
// record and the editor's bitmap type, so the bundle and its tests share it.
#pragma once

#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "psplugin/host/FilterHost.h"

constexpr int kDisplayTile = 512;  // tiles are at most this many pixels on a side

struct DisplayColorStats {
    int calls = 0;        // displayPixels calls
    int tileBuilds = 0;   // times the planar tile and the tile target were made for a new size
    int failures = 0;     // calls that answered an error; their tiles stay unconverted
    std::vector<std::pair<int, int>> tiles;  // width, height of each call, in order
};

// Converts `bitmap` (RGBA, 8 or 16 bits) in place through record->displayPixels:
// tiles of at most 512 x 512, row by row from the top left. Nothing is done when
// there is no record, no displayPixels or no pixels. A tile whose call fails is
// left as it was, and the first failure of the bitmap is said on standard error.
// The samples reach the host as 8 bits (the high byte of 16-bit samples); alpha is
// kept.
DisplayColorStats ApplyDisplayColorCorrection(FilterRecord* record, Bitmap& bitmap);
