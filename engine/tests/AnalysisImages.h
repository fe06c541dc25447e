// Small synthetic images for the analysis tests: interleaved RGB buffers of 8 or 16
// bits with their transfer records, and blobs made from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ImageParam.h"
#include "engine/Zentrova.h"

struct Rgb {
    int r, g, b;
};

template <typename T>
struct TestImage {
    int width = 0, height = 0;
    std::vector<T> px;  // R, G, B interleaved

    TestImage(int w, int h, const std::function<Rgb(int x, int y)>& colour) : width(w), height(h), px(3 * w * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = colour(x, y);
                T* p = &px[3 * (y * w + x)];
                p[0] = static_cast<T>(c.r);
                p[1] = static_cast<T>(c.g);
                p[2] = static_cast<T>(c.b);
            }
    }
    ZentrovaImageTransfer Transfer() {
        ZentrovaImageTransfer t{};
        t.depth = sizeof(T) == 1 ? 0 : 1;
        t.width = width;
        t.height = height;
        t.columnBytes = 3 * sizeof(T);
        t.rowBytes = 3 * sizeof(T) * width;
        for (int c = 0; c < 3; ++c) t.data[c] = px.data() + c;
        return t;
    }
};

using Image8 = TestImage<uint8_t>;
using Image16 = TestImage<uint16_t>;

// The 8-bit colours of `colour` times `factor` (256: on the correction's 0 .. 65280
// scale; 257: on the full 16-bit scale), as a 16-bit image.
inline Image16 Widened(int w, int h, Rgb (*colour)(int, int), int factor) {
    return Image16(w, h, [=](int x, int y) {
        const Rgb c = colour(x, y);
        return Rgb{c.r * factor, c.g * factor, c.b * factor};
    });
}

struct BlobDeleter {
    void operator()(ZENTROVAIMAGEBLOB* b) const { FreeImageBlob(b); }
};
struct ParamDeleter {
    void operator()(ZVIMAGEPARAM* p) const { FreeImageParam(p); }
};
using BlobPtr = std::unique_ptr<ZENTROVAIMAGEBLOB, BlobDeleter>;
using ParamPtr = std::unique_ptr<ZVIMAGEPARAM, ParamDeleter>;

template <typename T>
BlobPtr BlobOf(TestImage<T>& image) {
    ZentrovaImageTransfer t = image.Transfer();
    return BlobPtr(AllocImageBlob(&t));
}

// The bytes of a blob's pixels (rows without their padding).
inline std::vector<uint8_t> BlobBytes(const ZENTROVAIMAGEBLOB* b) {
    const int rowUsed = b->width * 3 * (b->depth == 1 ? 2 : 1);
    std::vector<uint8_t> out;
    for (int y = 0; y < b->height; ++y)
        out.insert(out.end(), b->data + int64_t{y} * b->rowBytes, b->data + int64_t{y} * b->rowBytes + rowUsed);
    return out;
}

// A deterministic pseudo-random generator for test images.
struct TestRandom {
    uint32_t state;
    explicit TestRandom(uint32_t seed) : state(seed) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};
