// Decoding by signature: the file checks shared by every family, and the entry points
// of ImageCodec.h and ImageRead.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"
#include "platform/ImageRead.h"

namespace imagefile_detail {

// Turns a file or a block of memory into a decoded image, choosing the decoder by the first bytes
// rather than by the extension. A path goes through ReadImageBytes, which checks the kind of file,
// its signature and its size before loading it whole; bytes already in memory skip that step but
// meet the same size cap. Both ways join in Decode, which hands over to one decoder per format,
// and DecodeRules carries the limits and the lenient flag down to it.
std::string DeclaredSizeProblem(uint64_t width, uint64_t height, const ImageLimits& limits) {
    if (width == 0 || height == 0)
        return "the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    // A maxSide of zero or less counts as 1, so the cast cannot turn a negative limit into a huge
    // unsigned one.
    const uint64_t side = static_cast<uint64_t>(std::max(limits.maxSide, 1));
    // Both sides fit in 32 bits here, so the product cannot overflow.
    if (width > side || height > side || width * height > limits.maxPixels)
        return "the image is too large: " + std::to_string(width) + " x " + std::to_string(height) + " (at most " +
               std::to_string(side) + " a side and " + std::to_string(limits.maxPixels) + " pixels)";
    return {};
}

void CheckDeclaredSize(const std::string& name, uint64_t width, uint64_t height, const ImageLimits& limits) {
    const std::string problem = DeclaredSizeProblem(width, height, limits);
    if (!problem.empty()) Fail(name, problem);
}

std::optional<ImageFormat> FormatOfSignature(const uint8_t* d, size_t n) {
    const auto starts = [&](std::initializer_list<uint8_t> sig) {
        // The length is tested before the bytes, so short or empty data matches nothing instead of
        // being read past its end.
        return n >= sig.size() && std::equal(sig.begin(), sig.end(), d);
    };
    if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
        starts({'M', 'M', 0, 43}))
        return ImageFormat::Tiff;
    // The two letters are not enough by themselves, 26 bytes must be there as well: BM followed by
    // 23 bytes is still unknown.
    if (starts({'B', 'M'}) && n >= 26) return ImageFormat::Bmp;
    return std::nullopt;
}

// Eight bytes a pixel is the raw size of 16-bit RGBA, so a limit of 1,000,000 pixels gives
// 8,000,000 + 67,108,864 = 75,108,864 bytes.
uint64_t MaxFileBytes(const ImageLimits& limits) { return limits.maxPixels * 8 + (uint64_t{64} << 20); }

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to `want` bytes at the file's position; fewer only at its end.
size_t ReadUpTo(int fd, uint8_t* out, size_t want, const std::string& path) {
    size_t got = 0;
    while (got < want) {
        const ssize_t r = ::read(fd, out + got, want - got);
        // A signal that interrupts the read is no failure; the same piece is asked for again.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) Fail(path, std::string("read error: ") + std::strerror(errno));
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

}  // namespace

std::vector<uint8_t> ReadImageBytes(const std::string& path, uint64_t maxBytes, ImageFormat* format) {
    // Opened without waiting on a pipe's writer; what it is decides before any read.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) Fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) Fail(path, std::string("cannot examine: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) Fail(path, "is a folder, not an image file");
    if (!S_ISREG(st.st_mode)) Fail(path, "is not a regular file (a device, pipe or socket is not read)");
    // O_NONBLOCK was needed only for the open, so it is taken off again before the reads; if the
    // flags cannot be had, the descriptor is left as it is.
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // At most 32 bytes are read first, enough for the 26 that BMP needs, so a large file of the
    // wrong kind is refused without being loaded.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size, 32)));
    const size_t head = ReadUpTo(f.fd, bytes.data(), bytes.size(), path);
    const std::optional<ImageFormat> found = FormatOfSignature(bytes.data(), head);
    if (!found) Fail(path, "not a JPEG, PNG, TIFF or BMP file");
    // Tested before the resize, so an oversized file does not cost its memory.
    if (size > maxBytes)
        Fail(path, "the file is too large (" + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) +
                       ")");
    bytes.resize(static_cast<size_t>(size));
    // Continues behind the head already in place. The length stays what fstat reported: bytes
    // appended meanwhile are ignored, missing ones are an error.
    const size_t rest = ReadUpTo(f.fd, bytes.data() + head, bytes.size() - head, path);
    if (head + rest != size) Fail(path, "the file became shorter while it was read");
    *format = *found;
    return bytes;
}

DecodedImage Decode(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules) {
    const std::optional<ImageFormat> format = FormatOfSignature(data, size);
    if (!format) Fail(name, "not a JPEG, PNG, TIFF or BMP file");
    switch (*format) {
    case ImageFormat::Jpeg: return DecodeJpeg(data, size, name, rules);
    case ImageFormat::Png: return DecodePng(data, size, name, rules);
    case ImageFormat::Tiff: return DecodeTiff(data, size, name, rules);
    case ImageFormat::Bmp: return DecodeBmp(data, size, name, rules);
    }
    Fail(name, "unknown format");
}

}  // namespace imagefile_detail

using namespace imagefile_detail;

std::optional<ImageFormat> FormatForExtension(const std::string& path) {
    // Only the last extension counts and case does not: Scan.old.TIF gives .tif, while a name
    // without an extension gives no format.
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

namespace {

DecodedImage DecodeFile(const std::string& path, const DecodeRules& rules) {
    ImageFormat format{};
    const std::vector<uint8_t> bytes = ReadImageBytes(path, MaxFileBytes(rules.limits), &format);
    return Decode(bytes.data(), bytes.size(), path, rules);
}

}  // namespace

DecodedImage DecodeImageFile(const std::string& path, const ImageLimits& limits) {
    return DecodeFile(path, DecodeRules{limits, false});
}

DecodedImage DecodeImageBytes(const uint8_t* data, size_t size, const std::string& name, const ImageLimits& limits) {
    if (size > MaxFileBytes(limits)) Fail(name, "the data is too large (" + std::to_string(size) + " bytes)");
    return Decode(data, size, name, DecodeRules{limits, false});
}

// Default limits and the lenient rules; of the decoded result only the raster is kept.
RasterImage ReadImageFile(const std::string& path) { return DecodeFile(path, DecodeRules{ImageLimits{}, true}).raster; }
