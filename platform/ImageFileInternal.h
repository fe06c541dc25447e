// What the image-file readers and writers share: the error helper, the decoders of
// each family over bytes in memory, the encoders to bytes, and the metadata copy.
// Internal to platform/ (and its tests).
#pragma once

#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ImageCodec.h"
#include "platform/ImageFile.h"

namespace imagefile_detail {

[[noreturn]] void Fail(const std::string& path, const std::string& why);

// libjpeg's error manager for both directions: a fatal error keeps its message and
// jumps back to the caller's setjmp.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
[[noreturn]] inline void JpegFatal(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}
std::string Lower(std::string s);

// How a decoder treats what the editor refuses. `lenient` is the development
// command's reading: grey and palette images are expanded to RGB instead of refused.
struct DecodeRules {
    ImageLimits limits;
    bool lenient = false;
};

// Refuses a declared size of zero or above the limits (checked in 64 bits).
// DeclaredSizeProblem says why (empty when the size is fine).
std::string DeclaredSizeProblem(uint64_t width, uint64_t height, const ImageLimits& limits);
void CheckDeclaredSize(const std::string& name, uint64_t width, uint64_t height, const ImageLimits& limits);

// The format a file's first bytes announce (at least 8 bytes are needed for all).
std::optional<ImageFormat> FormatOfSignature(const uint8_t* data, size_t size);

// The whole of a regular file, read after its signature was found good: refuses a
// folder, a device, a pipe and an unknown signature before reading further, and
// reads at most what the file's size said when it was opened (never an endless
// stream), refusing a file larger than `maxBytes`.
std::vector<uint8_t> ReadImageBytes(const std::string& path, uint64_t maxBytes, ImageFormat* format);
// The largest file a reader takes under `limits`: 8 bytes a pixel and 64 MiB besides.
uint64_t MaxFileBytes(const ImageLimits& limits);

DecodedImage Decode(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules);
DecodedImage DecodeJpeg(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules);
DecodedImage DecodePng(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules);
DecodedImage DecodeTiff(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules);
DecodedImage DecodeBmp(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules);

// Encoders to bytes in memory. `name` labels the messages.
// The descriptive tags a TIFF's own directory carries (exiv2 leaves them to the
// encoder): resolution, white point and primaries. Empty: not written.
struct TiffDescription {
    std::vector<float> xResolution, yResolution, whitePoint, primaries;
    std::vector<uint16_t> resolutionUnit;
};
// Those of a file's metadata (exiv2); throws ImageFileError.
TiffDescription TiffDescriptionOf(const std::string& path);

struct TiffEncoding {
    size_t stripBytes = size_t{512} << 10;
    int level = 1;
    bool predictor = true;
    int threads = 0;
    TiffDescription description;
};
std::vector<uint8_t> EncodeJpeg(const RasterImage& image, int quality, const std::vector<uint8_t>& icc,
                                const std::string& name);
std::vector<uint8_t> EncodePng(const RasterImage& image, const std::vector<uint8_t>& icc, const std::string& name);
std::vector<uint8_t> EncodeTiff(const RasterImage& image, const TiffEncoding& encoding, const std::vector<uint8_t>& icc,
                                const std::string& name);
std::vector<uint8_t> EncodeBmp(const RasterImage& image, const std::string& name);

// Adds the metadata `options` asks for (EXIF, IPTC and XMP of options.metadataFrom,
// the Software tag, orientation 1, the ICC profile) to an encoded file in memory.
// Returns the bytes unchanged when nothing is asked.
std::vector<uint8_t> AddMetadata(std::vector<uint8_t> encoded, ImageFormat format, const WriteOptions& options,
                                 const std::string& name);

// ReadMetadataFacts over bytes in memory (`name` labels the messages).
ImageMetadataFacts ReadMetadataFactsBytes(const uint8_t* data, size_t size, const std::string& name);

// Writes `bytes` to `path` atomically (see WriteImageFileAtomic).
void WriteBytesAtomic(const std::string& path, const std::vector<uint8_t>& bytes);

// Test seams of the atomic writer: the temporary name tried at each attempt (empty:
// a random one), and a call after each written piece of at most kAtomicPieceBytes.
constexpr size_t kAtomicPieceBytes = size_t{1} << 20;
struct AtomicWriteHooks {
    std::function<std::string(const std::string& base, int attempt)> tempName;
    std::function<void(size_t writtenSoFar)> afterPiece;
};
AtomicWriteHooks& TestHooks();

// ---- PNG ----------------------------------------------------------------------

struct PngState {
    std::string message;
    std::jmp_buf jump;
};

inline void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->message = message;
    std::longjmp(state->jump, 1);
}
inline void PngWarning(png_structp, png_const_charp) {}

// ---- TIFF ---------------------------------------------------------------------

struct TiffFile {
    TIFF* t;
    explicit TiffFile(TIFF* tiff) : t(tiff) {}
    ~TiffFile() {
        if (t) TIFFClose(t);
    }
};

}  // namespace imagefile_detail
