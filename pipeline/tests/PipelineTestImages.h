// Small images over caller-owned buffers for the pipeline's tests.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/Zentrova.h"

// Interleaved pixels of `samples` samples (3 or 4) at 8 or 16 bits, unpadded rows.
struct TestImage {
    int width = 0, height = 0, samples = 3, bits = 8;
    // Transfer() hands out pointers into this vector, so it must not be resized or destroyed while
    // such a record is in use.
    std::vector<uint8_t> bytes;

    TestImage() = default;
    TestImage(int w, int h, int s = 3, int b = 8) : width(w), height(h), samples(s), bits(b) {
        bytes.assign(static_cast<size_t>(w) * h * s * (b / 8), 0);
    }
    // With no padding and a positive width, HasFourSamples answers true for exactly the images
    // made with four samples.
    int RowBytes() const { return width * samples * (bits / 8); }
    ZentrovaImageTransfer Transfer() {
        const int bps = bits / 8;
        ZentrovaImageTransfer t{};
        t.depth = bits == 8 ? 0 : 1;
        t.width = width;
        t.height = height;
        t.rowBytes = RowBytes();
        t.columnBytes = samples * bps;
        // Each pointer starts at its own sample of the first pixel: byte offsets 0, 2 and 4 at 16
        // bits.
        for (int i = 0; i < 3; ++i) t.data[i] = bytes.data() + i * bps;
        return t;
    }
    // Sample c of pixel (x, y) (16-bit samples in native order).
    uint32_t Get(int x, int y, int c) const {
        // Counted in samples, not bytes, hence the doubling for 16 bits below.
        const size_t i = (static_cast<size_t>(y) * width + x) * samples + c;
        if (bits == 8) return bytes[i];
        uint16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        return v;
    }
    void Set(int x, int y, int c, uint32_t v) {
        const size_t i = (static_cast<size_t>(y) * width + x) * samples + c;
        if (bits == 8) {
            // Keeps only the low byte: 300 is stored as 44.
            bytes[i] = static_cast<uint8_t>(v);
        } else {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(bytes.data() + 2 * i, &s, 2);
        }
    }
    // Leaves a fourth sample as it was.
    void Fill(uint32_t r, uint32_t g, uint32_t b) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) Set(x, y, 0, r), Set(x, y, 1, g), Set(x, y, 2, b);
    }
    // A smooth gradient with noise of the given amplitude (fixed seed).
    void Gradient(int noise, unsigned seed = 7) {
        std::mt19937 rng(seed);
        // `noise` must not be negative, since the distribution needs its lower bound at or below
        // its upper one.
        std::uniform_int_distribution<int> d(-noise, noise);
        // 257 maps 255 to 65535, filling both bytes of a 16-bit sample with the same value.
        const uint32_t top = bits == 8 ? 255 : 65535, scale = bits == 8 ? 1 : 257;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < samples; ++c) {
                    // Even without noise the sum can pass 255, so the clamp below matters: the
                    // last pixel of a 100 x 100 image has 40 + 148 + 49 + 20 = 257 in its third
                    // sample.
                    int v = c == 3 ? 200 : 40 + (150 * x) / std::max(1, width) + (50 * y) / std::max(1, height) + 10 * c;
                    // No number is drawn for the fourth sample, so three- and four-sample images
                    // of one size and seed get the same colours.
                    if (c < 3 && noise) v += d(rng);
                    Set(x, y, c, std::min<uint32_t>(top, static_cast<uint32_t>(std::clamp(v, 0, 255)) * scale));
                }
    }
};
