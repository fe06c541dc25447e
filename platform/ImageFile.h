// Pixel buffers of image files: interleaved RGB or RGBA rows of 8 or 16 bits as a
// file stores them, the error every reader and writer throws, and the reduced copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Zentrova.h"
#include "platform/BitmapScale.h"  // WorkerThreads, RunParts

struct ImageFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RasterImage {
    int width = 0, height = 0;
    int channels = 3;  // 3 (RGB) or 4 (RGBA)
    int bits = 8;      // 8 or 16
    std::vector<uint8_t> data;  // rows top to bottom, 16-bit samples in native order

    int BytesPerSample() const { return bits / 8; }
    size_t RowBytes() const { return static_cast<size_t>(width) * channels * BytesPerSample(); }
    uint8_t* Row(int y) { return data.data() + RowBytes() * static_cast<size_t>(y); }
    const uint8_t* Row(int y) const { return data.data() + RowBytes() * static_cast<size_t>(y); }
    void Allocate(int w, int h, int c, int b);

    // A transfer record over the pixels (borrowed).
    ZentrovaImageTransfer Transfer();
};

// The same pixels at the other sample size (8 -> 16: v x 257; 16 -> 8: rounded).
RasterImage ConvertBits(const RasterImage& image, int bits);

// A copy whose longer side is at most `maxSide` (never enlarged): scale s = min(maxSide
// / w, maxSide / h) in single precision, size truncated, each pixel the mean of the
// source pixels it covers (rounded to nearest, exact integer sums; ResampleOriented).
// Bands of rows go to `threads` workers (0: see WorkerThreads); the result is the same
// for any count.
RasterImage ReducedCopy(const RasterImage& image, int maxSide, int threads = 0);
