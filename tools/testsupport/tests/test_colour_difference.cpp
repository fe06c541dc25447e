/*
 * Checks the colour conversion and the difference formula against known values. The formula is
 * tested alone on pairs of CIELAB colours, so a failure there does not involve the sRGB transform.
 * The conversion is tested by packing a few sRGB colours into each accepted layout and comparing
 * the result with one shared table. The last test covers the layouts the constructor must refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tools/testsupport/ColourDifference.h"

using orcada::testsupport::Ciede2000;
using orcada::testsupport::Lab;
using orcada::testsupport::SrgbToLab;

namespace {

struct Pair {
    Lab x, y;
    double expected;
};

// The 34 pairs of Sharma, Wu and Dalal (2005), Table 1: the published test data of
// the formula, with the hue-angle and mean-hue discontinuities it is easy to get wrong.
const Pair kSharmaPairs[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

// A colour difference does not depend on the order of its arguments, so each pair is also tried
// swapped; a slip in the sign of a hue difference may show in only one direction.
TEST(Ciede2000, PublishedPairsBothWays) {
    int n = 0;
    for (const Pair& p : kSharmaPairs) {
        ++n;
        // The expected values have four decimals, so 5e-5 is half a unit of the last one: for
        // 2.0425 anything from 2.04245 to 2.04255 rounds to it.
        EXPECT_NEAR(Ciede2000(p.x, p.y), p.expected, 5e-5) << "pair " << n;
        EXPECT_NEAR(Ciede2000(p.y, p.x), p.expected, 5e-5) << "pair " << n << " swapped";
    }
    // Notices a row lost from or added to the table, which the loop alone would accept.
    EXPECT_EQ(n, 34);
    EXPECT_EQ(Ciede2000({41.0, -7.5, 12.0}, {41.0, -7.5, 12.0}), 0.0);
}

// Holds 8-bit samples only; the 16-bit layouts are derived from them in the test, so one expected
// value serves all four. Grey 128, for example, is about 0.2159 in linear light, which gives L =
// 53.585.
struct Colour {
    uint8_t r, g, b;
    Lab lab;  // CIELAB of the sRGB colour, D50 white, Bradford-adapted
};

// sRGB primaries, white, black and mid grey in CIELAB (D50).
const Colour kColours[] = {
    {255, 255, 255, {100.0, 0.0, 0.0}},     {0, 0, 0, {0.0, 0.0, 0.0}},
    {128, 128, 128, {53.585, 0.0, 0.0}},    {255, 0, 0, {54.291, 80.805, 69.891}},
    {0, 255, 0, {87.818, -79.287, 80.994}}, {0, 0, 255, {29.568, 68.299, -112.029}},
};

TEST(SrgbToLab, KnownColoursAtEachLayout) {
    struct Layout {
        int channels, bits;
    };
    for (const Layout layout : {Layout{3, 8}, Layout{4, 8}, Layout{3, 16}, Layout{4, 16}}) {
        const SrgbToLab convert(layout.channels, layout.bits);
        const int n = static_cast<int>(std::size(kColours));
        // Sized in bytes: six colours of 4 samples at 16 bits take 6 * 4 * 16 / 8 = 48.
        std::vector<uint8_t> pixels(static_cast<size_t>(n) * layout.channels * layout.bits / 8);
        for (int i = 0; i < n; ++i) {
            // The fourth sample differs from colour to colour (0, 40, up to 200), so a conversion
            // that let it into the result would miss the expected values. With 3 channels the loop
            // below stops before it.
            const uint8_t rgba[4] = {kColours[i].r, kColours[i].g, kColours[i].b, static_cast<uint8_t>(i * 40)};
            for (int c = 0; c < layout.channels; ++c) {
                // Counts samples, not bytes: at 8 bits it indexes the buffer directly, at 16 bits
                // it indexes the same buffer seen as uint16_t.
                const size_t k = static_cast<size_t>(i) * layout.channels + c;
                // Multiplying by 257 keeps the fraction of full scale: 255 becomes 65535 and 128
                // becomes 32896, so both depths describe the same colour.
                if (layout.bits == 8) pixels[k] = rgba[c];
                else reinterpret_cast<uint16_t*>(pixels.data())[k] = static_cast<uint16_t>(rgba[c] * 257);
            }
        }
        std::vector<Lab> lab(n);
        convert.Convert(pixels.data(), lab.data(), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(testing::Message() << layout.channels << " x " << layout.bits << " bits, colour " << i);
            EXPECT_NEAR(lab[i].L, kColours[i].lab.L, 0.05);
            EXPECT_NEAR(lab[i].a, kColours[i].lab.a, 0.1);
            EXPECT_NEAR(lab[i].b, kColours[i].lab.b, 0.1);
        }
    }
}

TEST(SrgbToLab, RefusesOtherLayouts) {
    // Each pair breaks one half of the constructor's check: 1 and 2 channels come with an accepted
    // depth, 12 and 32 bits with an accepted channel count. Neither half can be dropped without a
    // failure here.
    for (const auto& [channels, bits] : {std::pair{1, 8}, std::pair{2, 16}, std::pair{3, 12}, std::pair{4, 32}})
        EXPECT_THROW(SrgbToLab(channels, bits), std::invalid_argument) << channels << " x " << bits;
}

}  // namespace
