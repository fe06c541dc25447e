// The byte-image kit shared by noise detection and noise filtering: the constant
// tables, the gradient with its four orientation classes, the 3 x 3 signal
// counts, and the dithered reduce and expand steps of the pyramid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/noise/Noise.h"

// The sequence of the C library's rand() right after srand(1), produced by a
// generator of our own so that every call has its own and no call disturbs (or is
// disturbed by) anyone else's use of rand().
class SeedOneRandom {
public:
    SeedOneRandom();
    int Next();  // 0 .. 2^31 - 1

private:
    int32_t r_[34];
    int pos_ = 0;
};

// Tables built once per process (they are the same for every call).
struct NoiseTables {
    uint8_t sqrtTable[10000];           // floor(sqrt(k))
    uint8_t orientation[512 * 512];     // class of (gx, gy) at (gy + 255) * 512 + gx + 255
    uint8_t red[256 * 256];             // [Y][V] -> R
    uint8_t blue[256 * 256];            // [Y][U] -> B
    int16_t greenOffset[256 * 256];     // [U][V] -> Y - G
    uint8_t green[768];                 // G = green[256 + Y - offset]
    uint8_t clamp[512];                 // i - 128 limited to 0 .. 255
    uint8_t ditherA[65536];             // 0 .. 15, expand rounding
    uint8_t ditherB[65536];             // 0 .. 31, reduce rounding and step offsets
};
const NoiseTables& GetNoiseTables();

// The dither position of one detection or filtering call; every pyramid step
// takes its random offset from it.
struct DitherState {
    int state = 0;
    int Take(const uint8_t* tableB) {
        const int r = tableB[state];
        state = state >= 32767 ? tableB[state + 1] : state + 1;
        return r;
    }
};

// Magnitude (0 .. 99) and orientation class (0 .. 3) of every pixel of a w x h
// image whose rows are `stride` apart (the output planes use the same stride).
// w and h at least 1. `scratch` (GradientScratchBytes) or null to allocate; false
// only when it is null and no working memory can be had.
bool CalcModuleAndOrientationOfGradients(uint8_t* module, uint8_t* classes, const uint8_t* image, int w, int h,
                                         int stride, const NoiseTables& tables, uint8_t* scratch = nullptr);
inline std::size_t GradientScratchBytes(int w, int h) { return static_cast<std::size_t>(w) * h * 4; }

// prob = 11 x the neighbours (3 x 3, the pixel itself included) whose module is at
// least the pixel's threshold, coherence = 11 x the count of the dominant class,
// classes replaced by the dominant class (4 where module is 0).
// `scratch`: w * h bytes, or null to allocate.
bool CalcProbSignal(uint8_t* prob, uint8_t* coherence, const uint8_t* module, uint8_t* classes, int w, int h,
                    int stride, const uint8_t* thresholds, uint8_t* scratch = nullptr);
void CalcProbWeakSignal(uint8_t* prob, const uint8_t* module, int w, int h, int stride, const uint8_t* thresholds);

// Reduces n samples (n even) to n / 2 in place; `scratch` holds n + 8 bytes.
void Transform1DByte(uint8_t* line, uint8_t* scratch, int n, DitherState* state, const uint8_t* tableB);
// Expands the first n / 2 samples of `line` to n samples in place (n even);
// `scratch` holds n + 8 bytes.
void Invert1DByte(uint8_t* line, uint8_t* scratch, int n, DitherState* state, const uint8_t* tableA,
                  const uint8_t* tableB);

// Reduces a w x h plane (rows w apart, w and h even) to (w / 2) x (h / 2) at the
// start of the same block (rows w / 2 apart). Rows are reduced first, then
// columns, each line taking its own dither offset in that order. `scratch`
// (PyramidScratchBytes, 4-byte aligned) or null to allocate.
bool Transform2DByte(uint8_t* plane, int w, int h, DitherState* state, const uint8_t* tableB,
                     uint8_t* scratch = nullptr);
inline std::size_t PyramidScratchBytes(int w, int h) {
    return static_cast<std::size_t>(w / 2) * 5 + static_cast<std::size_t>(w > h ? w : h) + 16;
}

// Expands a (w / 2) x (h / 2) plane (rows w / 2 apart) into the w x h plane `out`:
// columns first, then rows, each line taking its own dither offset. `scratch`
// (PyramidScratchBytes, 4-byte aligned) or null to allocate.
bool Expand2DByte(const uint8_t* coarse, uint8_t* out, int w, int h, DitherState* state, const NoiseTables& tables,
                  uint8_t* scratch = nullptr);

// Owns one block of noise working memory.
class NoiseBuffer {
public:
    NoiseBuffer() = default;
    explicit NoiseBuffer(std::size_t size) : p_(MyNew(size)) {}
    NoiseBuffer(const NoiseBuffer&) = delete;
    NoiseBuffer& operator=(const NoiseBuffer&) = delete;
    NoiseBuffer(NoiseBuffer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    NoiseBuffer& operator=(NoiseBuffer&& o) noexcept {
        if (this != &o) {
            MyDelete(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~NoiseBuffer() { MyDelete(p_); }
    uint8_t* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    uint8_t* p_ = nullptr;
};
