// The format layer under the editor's image handling: decoding a file's first image
// with its colour profile, turning it into an sRGB bitmap and back, reading and
// copying its metadata, and writing a file atomically in place.
//
// Everything here throws ImageFileError (platform/ImageFile.h) with the file's name
// and the reason; nothing is written under a destination's name unless the whole
// file was written, flushed and moved into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/ImageFile.h"

enum class ImageFormat { Jpeg, Png, Tiff, Bmp };

// The format a destination's extension names, compared in lower case: tif/tiff,
// jpg/jpeg, png, bmp. Anything else has none.
std::optional<ImageFormat> FormatForExtension(const std::string& path);

// What a reader accepts before it allocates anything. The sizes a header declares are
// checked in 64 bits against these.
struct ImageLimits {
    uint64_t maxPixels = uint64_t{150} * 1000 * 1000;  // width x height
    int maxSide = 65535;
};

// Image 0 of a file as it is stored: interleaved RGB or RGBA samples of 8 or 16 bits,
// straight (not premultiplied) alpha, and the embedded ICC profile (empty when the
// file has none; such pixels are taken as sRGB).
struct DecodedImage {
    ImageFormat format = ImageFormat::Jpeg;
    RasterImage raster;
    bool hasAlpha = false;
    std::vector<uint8_t> icc;
};

// Decodes image 0 by the file's signature (never by its name). Refuses, with a clear
// message: a path that is not a regular file, an unknown signature, grey, CMYK, Lab
// or indexed images, sizes above `limits`, and truncated or damaged data (a decoder's
// warning about missing data is a failure, never grey rows).
DecodedImage DecodeImageFile(const std::string& path, const ImageLimits& limits = {});
// The same over bytes in memory (`name` only labels the messages).
DecodedImage DecodeImageBytes(const uint8_t* data, size_t size, const std::string& name,
                              const ImageLimits& limits = {});

// The decoded pixels converted from their profile to sRGB (lcms2) and premultiplied,
// as an editor bitmap of `bits` (8 or 16) per sample.
Bitmap ToSrgbBitmap(const DecodedImage& image, int bits);

// The way back for writing: a bitmap's sRGB pixels converted to the profile `icc`
// (empty: stay sRGB) and unpremultiplied, with alpha only when `keepAlpha`, at the
// bitmap's own depth.
RasterImage FromSrgbBitmap(const Bitmap& bitmap, const std::vector<uint8_t>& icc, bool keepAlpha);

// The facts of a file's metadata that the correction and the writer use.
struct ImageMetadataFacts {
    int orientation = 1;       // Exif.Image.Orientation (else Xmp.tiff.Orientation), 1 when none
    int iso = -1;              // first ISO speed rating, capped at 3200; -1 when none
    bool hasFlash = false;     // an EXIF flash value exists
    bool flashFired = false;   // its bit 0
    std::string make, model;   // TIFF make and model, trimmed; empty when absent
};
// Reads the facts with exiv2; a file without metadata gives the defaults.
ImageMetadataFacts ReadMetadataFacts(const std::string& path);

// How a file is written.
struct WriteOptions {
    float jpegQuality = 0.9f;     // 0.1 .. 1.0; JPEG is encoded once at this quality
    std::vector<uint8_t> icc;     // embedded when the format can hold it
    std::string metadataFrom;     // copy EXIF, IPTC and XMP of this file (empty: none)
    std::string software;         // Exif.Image.Software when not empty
    bool orientationIsOne = false;  // write orientation 1 (the pixels were turned upright)
};

// Writes `pixels` (RGB or RGBA, 8 or 16 bits; JPEG takes 8-bit RGB) in `format` to
// `path` atomically: a temporary file created exclusively in the same folder (never
// through a link), written, flushed, its metadata added, moved over `path` and the
// folder flushed; the mode of an existing file is kept. On any failure the temporary
// file is removed, whatever was at `path` stays as it was, and ImageFileError says why.
void WriteImageFileAtomic(const std::string& path, ImageFormat format, const RasterImage& pixels,
                          const WriteOptions& options);
