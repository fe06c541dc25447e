/*
 * Checks the sharpening filters through hand-worked kernels, clamped edges and comparisons between
 * implementations. Two templates take a filter as a function pointer, so the integer and float
 * plane versions face the same expectations. The later cases use the in-place Sharpen1616S as the
 * reference: its result on a copy of pseudo-random samples must equal the rows that
 * Sharpen1616Rows yields when fed one row at a time, first over the whole plane and then over
 * bands of it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/Sharpen.h"

namespace {

TEST(Sharpen, Operator) {
    float k[3], e[2];
    BuildFullOper(2.0f, 3, k, e);
    EXPECT_FLOAT_EQ(k[0], -0.5f);
    EXPECT_FLOAT_EQ(k[1], 2.0f);
    EXPECT_FLOAT_EQ(k[2], -0.5f);
    // The one-sided border formula has only two weights, so their sum must be normalised: 2.0 -
    // 0.5 = 1.5 gives 1 / 1.5. Inside the line the three weights already sum to 1.
    EXPECT_FLOAT_EQ(e[0], 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(e[1], 1.0f);
    for (float s : {0.0f, 0.37f, 1.0f, 1.9f}) {
        BuildFullOper(s, 3, k, e);
        EXPECT_NEAR(k[0] + k[1] + k[2], 1.0f, 1e-6f);
        EXPECT_FLOAT_EQ(e[0], 1.0f / (1.0f + 0.25f * s));
    }
    // Size 5 must write nothing, so one array can stand in for both outputs.
    float untouched[5] = {9, 9, 9, 9, 9};
    BuildFullOper(1.0f, 5, untouched, untouched);
    for (float v : untouched) EXPECT_EQ(v, 9.0f);
}

TEST(Sharpen, ScalarFollowsTheImageSize) {
    EXPECT_FLOAT_EQ(SharpenScalar(100, 100), 0.1f);
    // 0.5345 is sqrt(2/7): 2,000,000 pixels against the 7,000,000 of the 7000 x 1000 case, which
    // reaches 1.0. Small and empty images stay at 0.1.
    EXPECT_NEAR(SharpenScalar(2000, 1000), 0.5345f, 1e-4f);
    EXPECT_FLOAT_EQ(SharpenScalar(4000, 3000), 1.0f);
    EXPECT_FLOAT_EQ(SharpenScalar(7000, 1000), 1.0f);
    EXPECT_FLOAT_EQ(SharpenScalar(0, 0), 0.1f);
}

template <typename T>
void ExpectIdentityAndConstant(void (*filter)(T*, int, int, float), T level) {
    std::vector<T> p(7 * 5);
    // Values stay below 200 so that the same pattern fits uint8_t as well as the wider types.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<T>((i * 37) % 200);
    const auto p0 = p;
    filter(p.data(), 7, 5, 0.0f);
    EXPECT_EQ(p, p0);
    // The buffer is not refilled between strengths, so a drift from one call would carry into the
    // next. For integer types the 1e-3 tolerance means exact equality.
    std::vector<T> c(6 * 4, level);
    for (float s : {0.5f, 1.0f, 2.0f}) {
        filter(c.data(), 6, 4, s);
        for (T v : c) EXPECT_NEAR(static_cast<double>(v), static_cast<double>(level), 1e-3) << s;
    }
}

TEST(Sharpen, StrengthZeroAndConstantPlanes) {
    ExpectIdentityAndConstant<int16_t>(Sharpen1616S, 20000);
    ExpectIdentityAndConstant<float>(Sharpen16S, 40000.0f);
    ExpectIdentityAndConstant<float>(Sharpen8S, 200.0f);
    ExpectIdentityAndConstant<float>(Sharpen, 100.0f);
    ExpectIdentityAndConstant<uint8_t>(Sharpen88S, 128);
}

template <typename T>
void ExpectClampedStep(void (*filter)(T*, int, int, float), T low, T high, T ceiling) {
    const int w = 8, h = 3;
    std::vector<T> p(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = x < 4 ? low : high;
    filter(p.data(), w, h, 2.0f);
    for (int y = 0; y < h; ++y) {
        // With strength 2 the weights are -0.5, 2, -0.5. For 20 | 240 the first pass gives -10 +
        // 40 - 120 = -90 here, limited to 0, and -10 + 480 - 120 = 350 on the bright side, limited
        // to 255.
        EXPECT_EQ(p[y * w + 3], 0) << "undershoot on the dark side";
        EXPECT_EQ(p[y * w + 4], ceiling) << "overshoot on the bright side";
        // Two passes along a row reach two samples from the edge, so columns 0 and 7 must keep
        // their values.
        EXPECT_EQ(p[y * w + 0], low);
        EXPECT_EQ(p[y * w + 7], high);
    }
}

TEST(Sharpen, StepEdgesOvershootUpToTheCeiling) {
    ExpectClampedStep<int16_t>(Sharpen1616S, 3000, 30000, 32640);
    ExpectClampedStep<float>(Sharpen16S, 6000.0f, 60000.0f, 65280.0f);
    ExpectClampedStep<float>(Sharpen8S, 20.0f, 240.0f, 255.0f);
    ExpectClampedStep<uint8_t>(Sharpen88S, 20, 240, 255);
}

TEST(Sharpen, TwoSampleLinesAndTruncationAfterEveryPass) {
    // Two samples: only the one-sided formulas, y = (k1 x0 + k2 x1) e0 twice.
    std::vector<float> two = {100.0f, 50.0f};
    Sharpen8S(two.data(), 2, 1, 1.0f);
    // Strength 1 gives weights 1.5 and -0.25 with e0 = 1 / 1.25 = 0.8, so a0 = 110 and a1 = 40;
    // the second pass then yields 124 and 26.
    const float a0 = (1.5f * 100 - 0.25f * 50) * 0.8f, a1 = (-0.25f * 100 + 1.5f * 50) * 0.8f;
    EXPECT_FLOAT_EQ(two[0], (1.5f * a0 - 0.25f * a1) * 0.8f);
    EXPECT_FLOAT_EQ(two[1], (-0.25f * a0 + 1.5f * a1) * 0.8f);

    // A row of three: the integer plane truncates after the first pass, the float
    // plane does not (worked by hand: 139.0 / 39.8 after one pass).
    std::vector<uint8_t> q = {0, 101, 50};
    Sharpen88S(q.data(), 3, 1, 1.0f);
    // The first pass leaves 0, 139, 39 after truncation; the second gives 208.5 - 9.75 = 198.75,
    // stored as 198.
    EXPECT_EQ(q, (std::vector<uint8_t>{0, 198, 19}));
    std::vector<float> f = {0.0f, 101.0f, 50.0f};
    Sharpen8S(f.data(), 3, 1, 1.0f);
    EXPECT_FLOAT_EQ(f[0], 0.0f);
    // Here 39.8 survives, so 208.5 - 9.95 = 198.55. The first sample must be limited to 0 between
    // the passes too, or its negative value would raise this result.
    EXPECT_NEAR(f[1], 198.55f, 1e-3f);
    EXPECT_NEAR(f[2], 19.96f, 1e-3f);
}

TEST(Sharpen, RowsThenColumns) {
    // A single bright sample: the cross of rows and columns spreads its undershoot
    // to its four neighbours and the diagonals get the product.
    const int w = 5, h = 5;
    std::vector<float> p(w * h, 100.0f);
    // Index 12 is the centre of the 5 x 5 plane; 11 and 13 are its row neighbours, 7 and 17 its
    // column neighbours.
    p[12] = 180.0f;
    Sharpen16S(p.data(), w, h, 1.0f);
    EXPECT_LT(p[11], 100.0f);
    EXPECT_LT(p[7], 100.0f);
    EXPECT_GT(p[12], 180.0f);
    EXPECT_FLOAT_EQ(p[11], p[13]);
    EXPECT_FLOAT_EQ(p[7], p[17]);
    EXPECT_NEAR(p[11], p[7], 1e-2f);
    // Two passes give a direct neighbour the weight 2 * 1.5 * -0.25 = -0.75, so the diagonal
    // becomes 100 + 80 * 0.75 * 0.75 = 145.
    EXPECT_GT(p[6], 100.0f);  // (-)(-) on the diagonal
}

TEST(Sharpen, ColourFiltersScaleTheChannelsOfTheMaximum) {
    // Grey pixels sharpen like the plane of their values; colours keep their ratios.
    const int w = 6, h = 2;
    std::vector<uint8_t> rgb(w * h * 3);
    std::vector<uint8_t> plane(w * h);
    for (int i = 0; i < w * h; ++i) {
        const uint8_t v = (i % w) < 3 ? 60 : 180;
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
        plane[i] = v;
    }
    // The last two integers are the pixel step and the row stride, both counted in samples rather
    // than bytes, as the uint16_t calls below show with 3 and 12 for four pixels.
    Sharpen8(rgb.data(), rgb.data() + 1, rgb.data() + 2, w, h, 3, 3 * w, 1.0f);
    Sharpen88S(plane.data(), w, h, 1.0f);
    for (int i = 0; i < w * h; ++i) EXPECT_NEAR(rgb[3 * i], plane[i], 2) << i;

    std::vector<uint16_t> px = {0, 0, 0, 4000, 2000, 1000, 8000, 4000, 2000, 0, 0, 0};
    Sharpen16(px.data(), px.data() + 1, px.data() + 2, 4, 1, 3, 12, 1.0f);
    EXPECT_EQ(px[0] + px[1] + px[2], 0);  // black stays black
    EXPECT_EQ(px[9] + px[10] + px[11], 0);
    EXPECT_GT(px[6], 8000);
    EXPECT_NEAR(px[4] / double(px[3]), 0.5, 0.01);
    EXPECT_NEAR(px[8] / double(px[6]), 0.25, 0.01);
    std::vector<uint16_t> bright = {0, 0, 0, 60000, 30000, 15000, 0, 0, 0};
    Sharpen16(bright.data(), bright.data() + 1, bright.data() + 2, 3, 1, 3, 9, 1.0f);
    // The maximum channel stops at 65280, and the others follow the limited gain: 30000 * 65280 /
    // 60000 is about 32640.
    EXPECT_EQ(bright[3], 65280);  // limited at the ceiling
    EXPECT_GT(bright[4], 30000);
}

}  // namespace

// The one-sweep form against the four passes on the whole plane, for sizes down to
// one row or column and values at both clamps.
TEST(Sharpen, RowSweepEqualsTheFourPasses) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 2}, {2, 3}, {5, 3}, {64, 9}, {131, 67}};
    for (const auto& wh : sizes) {
        const int w = wh[0], h = wh[1];
        for (float strength : {0.1f, 0.6f, 1.0f}) {
            std::vector<int16_t> plane(static_cast<size_t>(w) * h);
            uint32_t state = static_cast<uint32_t>(w * 977 + h);
            for (auto& v : plane) {
                state = state * 1664525u + 1013904223u;
                // The range -3000..36999 spills over both limits, so the clamp produces runs of
                // exact 0 and 32640 samples. Seeding from the size keeps failures repeatable.
                const int r = static_cast<int>(state >> 16) % 40000 - 3000;
                v = static_cast<int16_t>(std::clamp(r, 0, 32640));
            }
            std::vector<int16_t> want = plane;
            Sharpen1616S(want.data(), w, h, strength);
            std::vector<int16_t> scratch(static_cast<size_t>(Sharpen1616Rows::ScratchSamples(w)));
            Sharpen1616Rows rows(scratch.data(), w, h, strength);
            std::vector<int16_t> got;
            std::vector<int16_t> out(static_cast<size_t>(w));
            for (int y = 0; y < h; ++y) {
                // Next() supplies the slot for the coming input row, which must be filled before
                // Push().
                std::copy(plane.begin() + static_cast<std::ptrdiff_t>(y) * w,
                          plane.begin() + static_cast<std::ptrdiff_t>(y + 1) * w, rows.Next());
                // Output lags behind input, so Push() reports whether out holds a finished row;
                // Drain() delivers the remainder once the input ends.
                if (rows.Push(out.data())) got.insert(got.end(), out.begin(), out.end());
            }
            while (rows.Drain(out.data())) got.insert(got.end(), out.begin(), out.end());
            EXPECT_EQ(got, want) << w << "x" << h << " strength " << strength;
        }
    }
}

// The band form: every band, with its two input rows either side, gives exactly the
// rows of the whole sweep, for bands at the top, the bottom, one row high, and the
// whole plane (the parallel correction relies on this).
TEST(Sharpen, RowSweepBandsEqualTheWholeSweep) {
    const int sizes[][2] = {{1, 1}, {7, 1}, {1, 7}, {2, 2}, {5, 3}, {9, 4}, {37, 23}};
    for (const auto& wh : sizes) {
        const int w = wh[0], h = wh[1];
        std::vector<int16_t> plane(static_cast<size_t>(w) * h);
        uint32_t state = static_cast<uint32_t>(w * 131 + h);
        for (auto& v : plane) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<int16_t>(std::clamp(static_cast<int>(state >> 16) % 36000 - 1000, 0, 32640));
        }
        std::vector<int16_t> want = plane;
        Sharpen1616S(want.data(), w, h, 0.8f);
        // One scratch buffer serves all bands of a size without being cleared, so a band must not
        // depend on what the previous one left there.
        std::vector<int16_t> scratch(static_cast<size_t>(Sharpen1616Rows::ScratchSamples(w)));
        std::vector<int16_t> out(static_cast<size_t>(w));
        for (int first = 0; first < h; ++first) {
            for (int end = first + 1; end <= h; ++end) {
                Sharpen1616Rows rows(scratch.data(), w, h, 0.8f, first, end);
                std::vector<int16_t> got;
                // Two column passes reach one row each, hence two extra input rows on either side.
                // The bounds must stay within 0..h, or the copy would read outside the plane.
                for (int y = Sharpen1616Rows::FirstInput(first); y < Sharpen1616Rows::EndInput(end, h); ++y) {
                    std::copy(plane.begin() + static_cast<std::ptrdiff_t>(y) * w,
                              plane.begin() + static_cast<std::ptrdiff_t>(y + 1) * w, rows.Next());
                    if (rows.Push(out.data())) got.insert(got.end(), out.begin(), out.end());
                }
                while (rows.Drain(out.data())) got.insert(got.end(), out.begin(), out.end());
                const std::vector<int16_t> expected(want.begin() + static_cast<std::ptrdiff_t>(first) * w,
                                                    want.begin() + static_cast<std::ptrdiff_t>(end) * w);
                EXPECT_EQ(got, expected) << w << "x" << h << " rows " << first << ".." << end;
            }
        }
    }
}
