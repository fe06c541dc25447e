// BMP reading and writing through Qt's image reader and writer (Qt Gui only, no
// application object). The header is checked here first: its size against the
// limits and its pixel data against the bytes there are, since Qt's reader leaves
// the rows of a cut file blank.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>
#include <cstdlib>

#include "platform/ImageFileInternal.h"

namespace imagefile_detail {

namespace {

// Builds the number byte by byte, lowest first, so the address needs no alignment: 36 00 00 00 in
// hex gives 54. The caller has to make sure the bytes exist.
uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

DecodedImage DecodeBmp(const uint8_t* data, size_t size, const std::string& name, const DecodeRules& rules) {
    // 26 bytes are the 14-byte file header and the smallest info header, 12 bytes, which covers
    // every fixed read up to the bit depth of that short form.
    if (size < 26 || data[0] != 'B' || data[1] != 'M') Fail(name, "not a readable BMP: the header is cut");
    const uint32_t offset = U32(data + 10), headerSize = U32(data + 14);
    if (headerSize < 12 || uint64_t{14} + headerSize > size) Fail(name, "not a readable BMP: the header is cut");
    int64_t width = 0, height = 0;
    uint16_t bpp = 0;
    uint32_t compression = 0;
    // The short header stores its sizes as unsigned 16-bit numbers and has no compression field,
    // which stays 0.
    if (headerSize == 12) {
        width = U16(data + 18);
        height = U16(data + 20);
        bpp = U16(data + 24);
    } else {
        if (headerSize < 40) Fail(name, "not a readable BMP: unknown header");
        // At least 54 bytes are present here, so these reads stay inside. Both sizes are signed; a
        // negative height means the rows are stored top down.
        width = static_cast<int32_t>(U32(data + 18));
        height = static_cast<int32_t>(U32(data + 22));
        bpp = U16(data + 28);
        compression = U32(data + 30);
    }
    // Taken in 64 bits, where even the lowest 32-bit value has a positive counterpart.
    const uint64_t rows = static_cast<uint64_t>(std::llabs(height));
    if (width < 0) Fail(name, "not a readable BMP: negative width");
    CheckDeclaredSize(name, static_cast<uint64_t>(width), rows, rules.limits);
    if (compression == 4 || compression == 5) Fail(name, "BMP files holding JPEG or PNG data are not supported");
    if (bpp <= 8 && !rules.lenient) Fail(name, "indexed (palette) BMP files are not supported (only RGB)");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        Fail(name, "not a readable BMP: " + std::to_string(bpp) + " bits a pixel");
    // Only these layouts have rows of a fixed length. Run-length data has no size that can be
    // worked out from the header, so it goes to the reader unchecked.
    if (compression == 0 || compression == 3 || compression == 6) {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives 16 bytes.
        const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
        // The offset is compared first so that the subtraction cannot wrap.
        if (offset > size || stride * rows > size - offset) Fail(name, "not a readable BMP: the file ends early");
    }

    // Wraps the caller's bytes without copying, so they must stay valid until the reader is done.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // Qt refuses images above its allocation limit, counted in megabytes. At 4 bytes a pixel,
    // 10000 x 5000 needs 191. The limit is shared by the whole process, so a new value outlasts
    // this call.
    const uint64_t needMb = static_cast<uint64_t>(width) * rows * 4 / (1u << 20) + 1;
    if (QImageReader::allocationLimit() < static_cast<int>(std::min<uint64_t>(needMb, 1u << 30)))
        QImageReader::setAllocationLimit(static_cast<int>(std::min<uint64_t>(needMb, 1u << 30)));
    QImage image = reader.read();
    if (image.isNull()) Fail(name, "not a readable BMP: " + reader.errorString().toStdString());
    if (image.width() != width || static_cast<uint64_t>(image.height()) != rows)
        Fail(name, "not a readable BMP: the decoded size differs from the header's");
    DecodedImage out;
    out.format = ImageFormat::Bmp;
    out.hasAlpha = image.hasAlphaChannel();
    const QImage rgb = image.convertToFormat(out.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    RasterImage& im = out.raster;
    im.Allocate(rgb.width(), rgb.height(), out.hasAlpha ? 4 : 3, 8);
    // Copied row by row because Qt pads its scan lines to 4 bytes: 5 RGB pixels take 15 bytes here
    // and 16 there.
    for (int y = 0; y < im.height; ++y) std::memcpy(im.Row(y), rgb.constScanLine(y), im.RowBytes());
    return out;
}

std::vector<uint8_t> EncodeBmp(const RasterImage& source, const std::string& name) {
    // The output has 8 bits a sample, so deeper images are reduced first; the caller's image is
    // left unchanged.
    const RasterImage image = source.bits == 8 ? source : ConvertBits(source, 8);
    const bool alpha = image.channels == 4;
    QImage q(image.width, image.height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (q.isNull()) Fail(name, "cannot make the BMP image (out of memory)");
    for (int y = 0; y < image.height; ++y) std::memcpy(q.scanLine(y), image.Row(y), image.RowBytes());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    // Images with alpha are reordered into Qt's 32-bit ARGB layout before writing, while opaque
    // ones go out as 24-bit RGB.
    if (!writer.write(alpha ? q.convertToFormat(QImage::Format_ARGB32) : q))
        Fail(name, "BMP encoding failed: " + writer.errorString().toStdString());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace imagefile_detail
