// Plain reading and writing of JPEG (libjpeg-turbo), PNG (libpng) and TIFF (libtiff)
// files as interleaved RGB or RGBA pixels of 8 or 16 bits, for the development
// command. No colour management and no orientation: the stored pixels as they are.
//
// Headed for platform/: these readers and writers become the platform's image
// files. When the platform layer is built, this code moves there and the command
// uses it, rather than the readers and writers being written a second time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Zentrova.h"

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

// Reads a file by its contents (JPEG, PNG or TIFF signature). Throws ImageFileError
// with the file name and the reason.
RasterImage ReadImageFile(const std::string& path);
// Writes by the extension: .png (8 or 16 bits), .jpg/.jpeg (8 bits; 16-bit images are
// reduced), .tif/.tiff (8 or 16 bits). Throws ImageFileError; a failed write leaves
// an existing file at `path` as it was.
void WriteImageFile(const std::string& path, const RasterImage& image, int jpegQuality = 92);

// True when WriteImageFile knows the extension of `path`.
bool KnownOutputType(const std::string& path);

// The same pixels at the other sample size (8 -> 16: v x 257; 16 -> 8: rounded).
RasterImage ConvertBits(const RasterImage& image, int bits);

// A copy whose longer side is at most `maxSide` (never enlarged): scale s = min(maxSide
// / w, maxSide / h) in single precision, size truncated, each pixel the mean of the
// source pixels it covers (rounded to nearest, exact integer sums). Bands of rows go to
// `threads` workers (0: see WorkerThreads); the result is the same for any count.
RasterImage ReducedCopy(const RasterImage& image, int maxSide, int threads = 0);

// How many workers to use for `jobs` parts: `requested`, or when 0 the cores this
// process may run on, up to 8; never more than `jobs`, at least 1.
int WorkerThreads(int requested, int jobs);
// Runs part(0) .. part(parts - 1), each on its own thread (part 0 on the caller's);
// if no more threads can be started the rest run on the caller's. `part` must not throw.
void RunParts(int parts, const std::function<void(int)>& part);

// How TIFF files are written: deflate strips of about `stripBytes` uncompressed bytes
// (whole rows, at least one), at libdeflate level `level` (1..12), with horizontal
// differencing when `predictor`, compressed on `threads` workers (0 as for
// ReducedCopy). The file's bytes do not depend on `threads`.
struct TiffWriteOptions {
    size_t stripBytes = size_t{512} << 10;
    int level = 1;
    bool predictor = true;
    int threads = 0;
};
// Writes a TIFF file directly (WriteImageFile writes .tif files this way with the
// defaults); throws ImageFileError.
void WriteTiffFile(const std::string& path, const RasterImage& image, const TiffWriteOptions& options);
