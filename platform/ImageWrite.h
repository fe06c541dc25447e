// Writing JPEG, PNG and TIFF files from interleaved RGB or RGBA pixels.
#pragma once

#include "platform/ImageFile.h"

// Writes by the extension: .png (8 or 16 bits), .jpg/.jpeg (8 bits; 16-bit images are
// reduced), .tif/.tiff (8 or 16 bits). Throws ImageFileError; a failed write leaves
// an existing file at `path` as it was.
void WriteImageFile(const std::string& path, const RasterImage& image, int jpegQuality = 92);

// True when WriteImageFile knows the extension of `path`.
bool KnownOutputType(const std::string& path);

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
