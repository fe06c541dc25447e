// Colour difference of pictures for tests and tools: sRGB pixels to CIELAB (D50
// white: sRGB adapted to the ICC connection space) and the CIEDE2000 difference of
// two CIELAB colours, both from Little CMS.
#pragma once

#include <cstdint>

namespace orcada::testsupport {

struct Lab {
    double L = 0, a = 0, b = 0;
};

// CIEDE2000 with the parametric factors kL = kC = kH = 1.
double Ciede2000(const Lab& x, const Lab& y);

// Converts rows of interleaved sRGB pixels (3 or 4 samples of 8 or 16 bits in
// native order; a fourth sample is skipped) to CIELAB relative to D50 (Bradford adaptation from the sRGB white). One object
// may convert on several threads at once. Throws std::invalid_argument for another
// layout and std::runtime_error when the transform cannot be made.
class SrgbToLab {
public:
    SrgbToLab(int channels, int bits);
    ~SrgbToLab();
    SrgbToLab(const SrgbToLab&) = delete;
    SrgbToLab& operator=(const SrgbToLab&) = delete;

    void Convert(const uint8_t* pixels, Lab* out, int count) const;

private:
    void* transform_ = nullptr;
};

}  // namespace orcada::testsupport
