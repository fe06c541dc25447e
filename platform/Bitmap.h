// The editor's bitmap: interleaved R, G, B, A samples, alpha last and premultiplied,
// 8 or 16 bits per sample in native byte order, rows unpadded (bytes per row =
// width x 4 x bytes per sample), 72 pixels per inch. Loaded pixel values are sRGB.
//
// The stand-alone editor, the bundle and the filter plug-in all hand pixels around in
// this form; it carries no Qt type, so the plug-in can use it without Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Bitmap {
    static constexpr int kSamples = 4;

    int width = 0, height = 0;
    int bitsPerSample = 8;  // 8 or 16
    std::vector<uint8_t> pixels;

    int BytesPerSample() const { return bitsPerSample / 8; }
    size_t BytesPerRow() const { return static_cast<size_t>(width) * kSamples * static_cast<size_t>(BytesPerSample()); }
    size_t ByteCount() const { return BytesPerRow() * static_cast<size_t>(height); }
    bool Empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
    uint8_t* Row(int y) { return pixels.data() + BytesPerRow() * static_cast<size_t>(y); }
    const uint8_t* Row(int y) const { return pixels.data() + BytesPerRow() * static_cast<size_t>(y); }
};
