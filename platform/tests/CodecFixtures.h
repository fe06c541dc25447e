// Small image files made in the tests: a TIFF writer that puts its directory before
// the pixels (so a cut file keeps a good directory), grey, palette and CMYK files,
// and a scratch folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ImageFile.h"

namespace codec_fixtures {

struct Scratch {
    std::filesystem::path dir;
    explicit Scratch(const std::string& what) {
        dir = std::filesystem::temp_directory_path() / ("orcada-" + what + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sample s of pixel (x, y) in the fixtures, within `bits`.
inline int SampleValue(int x, int y, int s, int bits) {
    const int v = (x * 37 + y * 11 + s * 70) % 256;
    return bits == 16 ? v * 251 + s : v;
}

inline RasterImage Pattern(int w, int h, int channels, int bits) {
    RasterImage im;
    im.Allocate(w, h, channels, bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const size_t i = static_cast<size_t>(x) * channels + c;
                if (bits == 16)
                    reinterpret_cast<uint16_t*>(im.Row(y))[i] = static_cast<uint16_t>(SampleValue(x, y, c, 16));
                else
                    im.Row(y)[i] = static_cast<uint8_t>(SampleValue(x, y, c, 8));
            }
    return im;
}

// An uncompressed little-endian TIFF whose directory follows the header and whose
// strips or tiles follow the directory; samples from SampleValue.
struct TiffLayout {
    uint32_t width = 16, height = 12;
    uint16_t bits = 8, spp = 3, photometric = 2;  // RGB
    bool tiled = false, separate = false;
    uint32_t chunkWidth = 16, chunkHeight = 4;  // tile size, or rows per strip (chunkHeight)
    std::vector<uint16_t> extraSamples;         // kinds of the samples past the colour ones
    bool writePixels = true;                    // false: declare the chunks but store one byte
};

std::string DirectoryFirstTiff(const TiffLayout& l);

// Files libjpeg and libpng write of the kinds the editor refuses.
std::string GreyJpeg(int w, int h);
std::string CmykJpeg(int w, int h);
std::string PalettePng(int w, int h);
std::string GreyPng(int w, int h);
// A PNG whose header declares w x h (with a correct checksum) over 8 x 8 pixels' data.
std::string PngDeclaring(uint32_t w, uint32_t h);

}  // namespace codec_fixtures
