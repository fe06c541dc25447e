// Small raster fixtures shared by the image-file tests and the development
// command's tests: a scratch folder, patterned pixels and whole-file bytes.
#pragma once

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ImageFile.h"

namespace raster_fixtures {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with everything in it.
struct Scratch {
    fs::path dir;
    explicit Scratch(const std::string& prefix = "orcada-raster") {
        dir = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

inline RasterImage Pattern(int w, int h, int channels, int bits) {
    RasterImage im;
    im.Allocate(w, h, channels, bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = (x * 37 + y * 11 + c * 70) % 256;
                if (bits == 16)
                    reinterpret_cast<uint16_t*>(im.Row(y))[x * channels + c] = static_cast<uint16_t>(v * 251 + c);
                else
                    im.Row(y)[x * channels + c] = static_cast<uint8_t>(v);
            }
    return im;
}

// An 8-bit RGB image whose pixel (x, y) is rgb(x, y).
template <class F>
RasterImage Rgb8(int w, int h, F rgb) {
    RasterImage im;
    im.Allocate(w, h, 3, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::array<int, 3> v = rgb(x, y);
            for (int c = 0; c < 3; ++c) im.Row(y)[3 * x + c] = static_cast<uint8_t>(v[c]);
        }
    return im;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace raster_fixtures
