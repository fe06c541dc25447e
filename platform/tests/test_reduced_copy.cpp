/*
 * Checks ReducedCopy, which shrinks an image until both sides fit a limit, against a slow
 * block-averaging reference. Noise fills an image from a seed, both reductions run on it, and
 * their sizes and sample buffers must agree for several thread counts. The two must therefore cut
 * the source into the same spans and round in the same integer way, since a difference of one in a
 * single sample fails the test. Two smaller tests cover full-scale samples with very few rows and
 * the limits of WorkerThreads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ImageFile.h"

namespace {

// The reduction as first written (per-column spans recomputed on every source row,
// one thread), kept as the reference the faster one must match byte for byte.
RasterImage ReferenceReducedCopy(const RasterImage& image, int maxSide) {
    if (image.width <= maxSide && image.height <= maxSide) return image;
    // The smaller ratio wins, so both sides fit. Both results are truncated and held at one pixel:
    // 4001x17 with limit 13 gives a height of about 0.06, which becomes 1.
    const float s = std::min(static_cast<float>(maxSide) / static_cast<float>(image.width),
                             static_cast<float>(maxSide) / static_cast<float>(image.height));
    const int w = std::max(1, static_cast<int>(static_cast<float>(image.width) * s));
    const int h = std::max(1, static_cast<int>(static_cast<float>(image.height) * s));
    RasterImage out;
    out.Allocate(w, h, image.channels, image.bits);
    const int ch = image.channels;
    // The sums are 64 bits wide because 65,537 full-scale 16-bit samples already fill 32 bits.
    std::vector<uint64_t> sum(static_cast<size_t>(w) * ch);
    const auto sample = [&](const uint8_t* row, size_t i) -> uint64_t {
        return image.bits == 16 ? reinterpret_cast<const uint16_t*>(row)[i] : row[i];
    };
    for (int y = 0; y < h; ++y) {
        // Neighbouring spans share their bounds, so no source row is skipped or used twice: 5 rows
        // into 2 gives rows 0-1 and 2-4. The product is taken in 64 bits before the division.
        const int y0 = static_cast<int>(int64_t{y} * image.height / h);
        const int y1 = std::max(y0 + 1, static_cast<int>(int64_t{y + 1} * image.height / h));
        std::fill(sum.begin(), sum.end(), 0);
        std::vector<int> count(w, 0);
        for (int sy = y0; sy < y1; ++sy) {
            const uint8_t* row = image.Row(sy);
            for (int x = 0; x < w; ++x) {
                const int x0 = static_cast<int>(int64_t{x} * image.width / w);
                const int x1 = std::max(x0 + 1, static_cast<int>(int64_t{x + 1} * image.width / w));
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < ch; ++c) sum[static_cast<size_t>(x) * ch + c] += sample(row, size_t(sx) * ch + c);
                // Counts source pixels, not samples, so one divisor serves the channels of a
                // pixel.
                count[x] += x1 - x0;
            }
        }
        uint8_t* orow = out.Row(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                const uint64_t n = static_cast<uint64_t>(count[x]);
                // Adding n / 2 rounds to nearest with halves going up: a sum of 10 over 4 pixels
                // gives 12 / 4 = 3.
                const uint64_t v = (sum[static_cast<size_t>(x) * ch + c] + n / 2) / n;
                if (image.bits == 16)
                    reinterpret_cast<uint16_t*>(orow)[x * ch + c] = static_cast<uint16_t>(v);
                else
                    orow[x * ch + c] = static_cast<uint8_t>(v);
            }
    }
    return out;
}

// Noise-like samples over the whole range, so rounding and carries are exercised.
RasterImage Noise(int w, int h, int channels, int bits, uint32_t seed) {
    RasterImage im;
    im.Allocate(w, h, channels, bits);
    uint32_t state = seed;
    const size_t samples = static_cast<size_t>(w) * h * channels;
    for (size_t i = 0; i < samples; ++i) {
        // The product wraps modulo 2^32. Samples come from the top bits because the low bits of
        // such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        if (bits == 16)
            reinterpret_cast<uint16_t*>(im.data.data())[i] = static_cast<uint16_t>(state >> 16);
        else
            im.data[i] = static_cast<uint8_t>(state >> 24);
    }
    return im;
}

TEST(ReducedCopy, MatchesTheReferenceAndIgnoresTheThreadCount) {
    struct Case {
        int w, h, maxSide;
    };
    // Odd sizes, spans of uneven length in both directions, a side reduced to one
    // pixel, and a case where only one side exceeds the limit.
    const Case cases[] = {{1237, 919, 100}, {503, 1999, 97}, {1201, 5, 1200}, {3, 2501, 1200},
                          {641, 479, 640}, {4001, 17, 13}};
    uint32_t seed = 7;
    for (const Case& c : cases)
        for (const int channels : {3, 4})
            for (const int bits : {8, 16}) {
                const RasterImage im = Noise(c.w, c.h, channels, bits, seed++);
                const RasterImage want = ReferenceReducedCopy(im, c.maxSide);
                // Results must not depend on how rows are shared out. A count of 0 names no number
                // of threads; WorkerThreads turns it into 1 to 8.
                for (const int threads : {1, 3, 8, 0}) {
                    const RasterImage got = ReducedCopy(im, c.maxSide, threads);
                    ASSERT_EQ(got.width, want.width);
                    ASSERT_EQ(got.height, want.height);
                    EXPECT_EQ(got.channels, channels);
                    EXPECT_EQ(got.bits, bits);
                    EXPECT_EQ(got.data, want.data) << c.w << "x" << c.h << " to " << c.maxSide << ", " << channels
                                                   << " channels, " << bits << " bits, " << threads << " threads";
                }
            }
}

TEST(ReducedCopy, MoreThreadsThanRowsAndFullScaleSamples) {
    // Two output rows over eight workers; every sample at its maximum must stay there.
    RasterImage im;
    // The scale is 0.5, so 5 rows become 2 (2.5 truncated), made from 2 and 3 source rows. The
    // divisors are 4 and 6, and rounding must not push 65535 past its range.
    im.Allocate(2400, 5, 4, 16);
    std::fill(im.data.begin(), im.data.end(), uint8_t{0xFF});
    const RasterImage copy = ReducedCopy(im, 1200, 8);
    ASSERT_EQ(copy.width, 1200);
    ASSERT_EQ(copy.height, 2);
    EXPECT_TRUE(std::all_of(copy.data.begin(), copy.data.end(), [](uint8_t v) { return v == 0xFF; }));
}

// A request is capped by the number of rows and never falls below one, even with no rows. A
// request of 0 depends on the machine, so only its bounds are checked.
TEST(ReducedCopy, WorkerCountIsBounded) {
    EXPECT_EQ(WorkerThreads(3, 100), 3);
    EXPECT_EQ(WorkerThreads(16, 5), 5);
    EXPECT_EQ(WorkerThreads(4, 0), 1);
    EXPECT_GE(WorkerThreads(0, 100), 1);
    EXPECT_LE(WorkerThreads(0, 100), 8);
}

}  // namespace
