/*
 * Checks Degrade on pictures one row high, where the expected level of each pixel can be worked
 * out by hand. Grey8 builds the 8-bit inputs, and Linear decodes levels so that results can be
 * compared in linear light, where the gains apply. The tests cover exact levels and clipping, the
 * gains themselves, the direction of the casts with the alpha channel, and 16-bit samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "tools/presetmeasure/Degrade.h"

namespace {

RasterImage Grey8(std::initializer_list<int> levels, int channels = 3) {
    RasterImage im;
    im.Allocate(static_cast<int>(levels.size()), 1, channels, 8);
    int x = 0;
    for (int v : levels) {
        // The fourth channel gets 77 whatever the level, so a copied alpha can be told from a
        // sample that went through the gains.
        for (int c = 0; c < channels; ++c) im.Row(0)[x * channels + c] = static_cast<uint8_t>(c == 3 ? 77 : v);
        ++x;
    }
    return im;
}

// The straight part of the curve covers levels 0 to 10: 10 / 255 is 0.039, 11 / 255 already 0.043.
double Linear(int level) {
    const double v = level / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

TEST(Degrade, LevelsOfGreyPixels) {
    // Input level -> output R, G, B level per degradation. One stop over doubles linear
    // light: 187 (linear 0.497) stays just below white, 188 (linear 0.503) clips.
    struct Case {
        Degradation d;
        int in;
        int r, g, b;
    };
    const Case cases[] = {
        {Degradation::None, 128, 128, 128, 128},        {Degradation::Overexposed, 0, 0, 0, 0},
        {Degradation::Overexposed, 187, 254, 254, 254}, {Degradation::Overexposed, 188, 255, 255, 255},
        {Degradation::Overexposed, 255, 255, 255, 255}, {Degradation::Underexposed, 0, 0, 0, 0},
        {Degradation::WarmCast, 0, 0, 0, 0},            {Degradation::CoolCast, 255, 237, 255, 255},
    };
    for (const Case& c : cases) {
        const RasterImage out = Degrade(Grey8({c.in}), c.d);
        SCOPED_TRACE(testing::Message() << DegradationOf(c.d).name << " " << c.in);
        EXPECT_EQ(out.Row(0)[0], c.r);
        EXPECT_EQ(out.Row(0)[1], c.g);
        EXPECT_EQ(out.Row(0)[2], c.b);
    }
}

TEST(Degrade, GainsActOnLinearLight) {
    const int levels[] = {60, 120, 180, 240};
    const RasterImage in = Grey8({60, 120, 180, 240});
    for (const DegradationInfo& info : Degradations()) {
        if (info.kind == Degradation::Overexposed) continue;  // clips the brighter levels
        const RasterImage out = Degrade(in, info.kind);
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                // Limited to 1 as in Degrade, since a cast may lift a bright channel past white.
                const double want = std::min(1.0, Linear(levels[x]) * info.gain[c]);
                // Half a level of rounding at the output, in linear light.
                const double tolerance = Linear(levels[x] + 1) - Linear(levels[x]);
                EXPECT_NEAR(Linear(out.Row(0)[3 * x + c]), want, tolerance) << info.name << " x " << x << " c " << c;
            }
    }
}

TEST(Degrade, CastsMoveRedAndBlueOppositeWaysAndKeepGreenAndAlpha) {
    // Mid grey leaves room both ways, so neither cast is hidden by clipping.
    const RasterImage in = Grey8({128}, 4);
    const RasterImage warm = Degrade(in, Degradation::WarmCast), cool = Degrade(in, Degradation::CoolCast);
    EXPECT_GT(warm.Row(0)[0], 128);
    EXPECT_LT(warm.Row(0)[2], 128);
    EXPECT_LT(cool.Row(0)[0], 128);
    EXPECT_GT(cool.Row(0)[2], 128);
    for (const RasterImage* im : {&warm, &cool}) {
        EXPECT_EQ(im->Row(0)[1], 128);
        EXPECT_EQ(im->Row(0)[3], 77);
    }
}

TEST(Degrade, SixteenBitSamples) {
    RasterImage in;
    in.Allocate(3, 1, 3, 16);
    auto* s = reinterpret_cast<uint16_t*>(in.data.data());
    const uint16_t levels[] = {0, 30000, 65535};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) s[3 * x + c] = levels[x];
    const RasterImage over = Degrade(in, Degradation::Overexposed);
    const RasterImage under = Degrade(in, Degradation::Underexposed);
    const auto* o = reinterpret_cast<const uint16_t*>(over.data.data());
    const auto* u = reinterpret_cast<const uint16_t*>(under.data.data());
    // Indices 0, 3 and 6 are the red samples of the three pixels.
    EXPECT_EQ(o[0], 0);
    EXPECT_GT(o[3], 30000);
    EXPECT_EQ(o[6], 65535);
    EXPECT_EQ(u[0], 0);
    EXPECT_LT(u[3], 30000);
    // White should land near 0.63 * 65535, about 41000, so both bounds leave ample room.
    EXPECT_LT(u[6], 65535);
    EXPECT_GT(u[6], 30000);  // 0.354 in linear light is about 0.63 in sRGB
}

}  // namespace
