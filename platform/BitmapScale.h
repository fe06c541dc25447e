// The one resampling of interleaved pixels: a rectangle of a stored image, turned
// upright by an EXIF orientation (or by quarter turns) and brought to a target size
// in one pass, each target pixel the mean of the stored pixels it covers. The
// reduced copies of image files, the editor's scaled and upright copies and its
// crop-and-turn bitmaps all go through it; so do the band workers they share.
//
// Nothing here knows Qt or any codec: the filter plug-in links it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// How many workers to use for `jobs` parts: `requested`, or when 0 the cores this
// process may run on, up to 8; never more than `jobs`, at least 1.
int WorkerThreads(int requested, int jobs);
// Runs part(0) .. part(parts - 1), each on its own thread (part 0 on the caller's);
// if no more threads can be started the rest run on the caller's. `part` must not throw.
void RunParts(int parts, const std::function<void(int)>& part);

// Interleaved pixels of 1..4 samples of 1 or 2 bytes (native order), rows `rowBytes`
// apart. The source is read only.
struct PixelSource {
    const uint8_t* data = nullptr;
    int width = 0, height = 0;
    int channels = 4;
    int bytesPerSample = 1;
    size_t rowBytes = 0;
};
// The target has the source's channels and sample size.
struct PixelTarget {
    uint8_t* data = nullptr;
    int width = 0, height = 0;
    size_t rowBytes = 0;
};

// A rectangle of the source in stored pixels (top-left origin).
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Whether turning a stored image upright by EXIF orientation `orientation` exchanges
// its width and height: for 5..8 (any value outside 2..8 is treated as 1).
bool OrientationSwapsSides(int orientation);

// Fills `target` with `cut` of `source` turned upright by EXIF orientation
// `orientation` (1 or any value outside 2..8: as stored; 2 mirror left-right; 3 turn
// 180 degrees; 4 mirror top-bottom; 5 transpose; 6 turn 90 degrees clockwise; 7
// transverse; 8 turn 90 degrees counter-clockwise) and stretched to the target's size,
// each axis on its own. Along each axis, target position i of n covers the upright
// positions [i * L / n, max(that + 1, (i + 1) * L / n)) of the cut's length L; the
// target sample is the mean of the covered samples rounded to nearest (exact integer
// sums). Enlarging repeats pixels. Rows go to `threads` workers (0: WorkerThreads);
// the result does not depend on the count. `cut` must lie inside the source and both
// sizes be positive (the caller checks).
void ResampleOriented(const PixelSource& source, const PixelRect& cut, int orientation, const PixelTarget& target,
                      int threads = 0);

// Converts `samples` samples between 8 and 16 bits (8 -> 16: v x 257; 16 -> 8:
// rounded to nearest); equal sizes copy.
void ConvertSamples(const uint8_t* in, int inBits, uint8_t* out, int outBits, size_t samples);

// The EXIF orientation that turns an image by `quarterTurns` quarter turns clockwise
// (taken modulo 4): 0 -> 1, 1 -> 6, 2 -> 3, 3 -> 8.
int OrientationForQuarterTurns(int quarterTurns);
