// Pixel buffers of image files and their scaled copies (see ImageFile.h).
#include "platform/ImageFile.h"
#include "platform/ImageFileInternal.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace imagefile_detail {

// Handles the memory side of image files: laying out a pixel buffer, lending it to the engine,
// changing its sample size and shrinking it. Allocate fixes the layout from which the rest derive
// their offsets, and the two copying functions leave their source untouched. Fail and Lower are
// small helpers shared with the readers and writers.
void Fail(const std::string& path, const std::string& why) { throw ImageFileError(path + ": " + why); }

std::string Lower(std::string s) {
    // tolower is undefined for most negative values, so bytes above 127 pass as unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace imagefile_detail

using namespace imagefile_detail;

void RasterImage::Allocate(int w, int h, int c, int b) {
    width = w;
    height = h;
    channels = c;
    bits = b;
    // RowBytes reads the fields just set, so they must come first; 100 x 50 RGB at 16 bits gives
    // 600 x 50 = 30,000 zeroed bytes.
    data.assign(RowBytes() * static_cast<size_t>(h), 0);
}

ZentrovaImageTransfer RasterImage::Transfer() {
    ZentrovaImageTransfer t{};
    t.depth = bits == 16 ? 1 : 0;
    t.width = width;
    t.height = height;
    t.rowBytes = static_cast<int32_t>(RowBytes());
    t.columnBytes = channels * BytesPerSample();
    // Channels start one sample apart: at bytes 0, 2 and 4 for 16 bits. Alpha gets no pointer, and
    // reallocating data leaves these dangling.
    for (int c = 0; c < 3; ++c) t.data[c] = data.data() + c * BytesPerSample();
    return t;
}

RasterImage ConvertBits(const RasterImage& image, int bits) {
    if (image.bits == bits) return image;
    RasterImage out;
    out.Allocate(image.width, image.height, image.channels, bits);
    ConvertSamples(image.data.data(), image.bits, out.data.data(), bits,
                   static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * image.channels);
    return out;
}

RasterImage ReducedCopy(const RasterImage& image, int maxSide, int threads) {
    if (image.width <= maxSide && image.height <= maxSide) return image;
    const float s = std::min(static_cast<float>(maxSide) / static_cast<float>(image.width),
                             static_cast<float>(maxSide) / static_cast<float>(image.height));
    // A very flat image keeps at least one row or column: 10000 x 3 reduced to 1000 gives a height
    // of 0.3, raised to 1.
    const int w = std::max(1, static_cast<int>(static_cast<float>(image.width) * s));
    const int h = std::max(1, static_cast<int>(static_cast<float>(image.height) * s));
    RasterImage out;
    out.Allocate(w, h, image.channels, image.bits);
    const PixelSource source{image.data.data(), image.width, image.height, image.channels, image.BytesPerSample(),
                             image.RowBytes()};
    ResampleOriented(source, {0, 0, image.width, image.height}, 1, {out.data.data(), w, h, out.RowBytes()}, threads);
    return out;
}

