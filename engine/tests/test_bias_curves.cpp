/*
 * Pins the tone curves applied to pixels and the resampling of low-resolution contrast maps. The
 * curve tests go from the shape tables through the curve builders to the Bias functions, which use
 * the built curves in two stages and then apply a gain per pixel. A plain reference version with
 * divisions, kept here, must agree exactly with the 8-bit code, and long rows must agree with
 * short ones. The map tests first fix single values by hand, then require the row-by-row classes
 * to reproduce the whole-image or per-pixel functions exactly; those classes need Start before
 * Row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/BiasCurves.h"
#include "engine/tests/RefusingHost.h"

namespace {

struct Px8 {
    uint8_t r, g, b;
};

// Runs Bias8S on one interleaved pixel with the gain value 128 x M x factor.
Px8 Bias1(Px8 p, BIASCURVE curves, float strength, float gainFactor = 1.0f, int* result = nullptr) {
    uint8_t px[3] = {p.r, p.g, p.b};
    const int M = std::max({p.r, p.g, p.b});
    const int16_t gain = static_cast<int16_t>(128 * M * gainFactor);
    const int rc = Bias8S(px, px + 1, px + 2, &gain, 1, 1, 3, 3, curves, strength);
    if (result) *result = rc;
    return {px[0], px[1], px[2]};
}

TEST(BiasCurves, ShapeTablesPassTheirSamples) {
    struct Sample {
        const float* table;
        int level;
        float value;
    };
    const Sample samples[] = {
        {kBiasShape1, 0, 0.2f},      {kBiasShape1, 115, 0.2f},    {kBiasShape1, 128, 0.1973f},
        {kBiasShape1, 160, 0.1745f}, {kBiasShape1, 192, 0.1494f}, {kBiasShape1, 224, 0.1243f},
        {kBiasShape1, 255, 0.1f},    {kBiasShape2, 0, 0.0f},      {kBiasShape2, 23, -0.0451f},
        {kBiasShape2, 32, -0.0416f}, {kBiasShape2, 64, -0.0277f}, {kBiasShape2, 96, -0.0137f},
        {kBiasShape2, 128, 0.0f},    {kBiasShape2, 160, 0.0142f}, {kBiasShape2, 192, 0.0281f},
        {kBiasShape2, 224, 0.0420f}, {kBiasShape2, 232, 0.0451f}, {kBiasShape2, 255, 0.0f},
        {kBiasShape3, 0, 0.0f},      {kBiasShape3, 14, -0.0094f}, {kBiasShape3, 51, 0.0f},
        {kBiasShape3, 64, 0.0034f},  {kBiasShape3, 128, 0.0201f}, {kBiasShape3, 192, 0.0369f},
        {kBiasShape3, 224, 0.0452f}, {kBiasShape3, 231, 0.0469f}, {kBiasShape3, 255, 0.0f},
        {kBiasShape4, 0, 0.0f},      {kBiasShape4, 19, -0.0376f}, {kBiasShape4, 56, 0.0f},
    };
    // Exact comparison is possible because the samples are the same float literals the tables
    // should hold.
    for (const Sample& s : samples) EXPECT_EQ(s.table[s.level], s.value) << s.level;
    for (int i = 0; i <= 115; ++i) EXPECT_EQ(kBiasShape1[i], 0.2f) << i;
    for (int i = 116; i < 256; ++i) EXPECT_LE(kBiasShape1[i], kBiasShape1[i - 1]) << i;
    for (int i = 64; i < 256; ++i) EXPECT_EQ(kBiasShape4[i], kBiasShape3[i]) << i;
    // Extremes where they are stated, and the zero crossings.
    struct Extremes {
        const float* table;
        int low, cross, high;
    };
    for (const Extremes e : {Extremes{kBiasShape2, 23, 128, 232}, Extremes{kBiasShape3, 14, 51, 231},
                             Extremes{kBiasShape4, 19, 56, 231}}) {
        // Entries 0 and 255 are left out because they are zero in these tables and would break the
        // sign checks. The crossing entry is skipped by both sign tests for the same reason.
        for (int i = 1; i < 255; ++i) {
            EXPECT_GE(e.table[i], e.table[e.low]) << i;
            EXPECT_LE(e.table[i], e.table[e.high]) << i;
            if (i < e.cross) { EXPECT_LT(e.table[i], 0.0f) << i; }
            if (i > e.cross) { EXPECT_GT(e.table[i], 0.0f) << i; }
        }
    }
    // Below entry 64 the two shapes may differ; here the fourth darkens shadows more than the
    // third.
    EXPECT_LT(kBiasShape4[19], kBiasShape3[19]);
}

TEST(BiasCurves, CurveBuilders) {
    float c[256];
    s_kita_cur1_1a(c, 1.0f);
    // The first curve is a factor, one minus the shape: 1 - 0.2 = 0.8 at black and 1 - 0.1 = 0.9
    // at white.
    EXPECT_FLOAT_EQ(c[0], 0.8f);
    EXPECT_FLOAT_EQ(c[255], 0.9f);
    for (auto build : {s_kita_cur2_1a, s_kita_cur3_1a, s_kita_cur4_1a}) {
        // The other three curves are tone curves on a 0 to 1 scale, so strength 0 must give the
        // identity line exactly.
        build(c, 0.0f);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(c[i], i / 255.0f);
    }
    s_kita_cur2_1a(c, 0.5f);
    // The shape is scaled by the strength and added to the identity: 0.2510 - 0.0139 = 0.2371.
    EXPECT_FLOAT_EQ(c[64], 64 / 255.0f + 0.5f * -0.0277f);
}

TEST(BiasCurves, Interpolate) {
    float c[256];
    for (int i = 0; i < 256; ++i) c[i] = static_cast<float>(i * i);
    // The position is fixed point with 8 fraction bits: the high byte picks the entry and the low
    // byte blends towards the next. At entry 255 there is no next one, so 65535 must return c[255]
    // rather than read past the table.
    EXPECT_EQ(Interpolate(c, 65535), c[255]);
    EXPECT_EQ(Interpolate(c, 65280), c[255]);
    EXPECT_EQ(Interpolate(c, 128), (c[0] + c[1]) / 2);
    EXPECT_EQ(Interpolate(c, 256 * 10), c[10]);
    // A fraction of 64 is a quarter step: 100 + (121 - 100) / 4 = 105.25.
    EXPECT_FLOAT_EQ(Interpolate(c, 256 * 10 + 64), c[10] + (c[11] - c[10]) / 4);
}

TEST(BiasCurves, UnselectedCurvesLeaveThePixelsAlone) {
    for (int curves : {0, 4, 5, -1}) {
        int rc = 0;
        // The factor of 1.2 shows that an unknown curve number skips the gain as well, yet still
        // counts as success.
        const Px8 out = Bias1({200, 150, 100}, static_cast<BIASCURVE>(curves), 1.0f, 1.2f, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out.r, 200);
        EXPECT_EQ(out.g, 150);
        EXPECT_EQ(out.b, 100);
    }
}

TEST(BiasCurves, GreyPixelsLandOnTheCurve) {
    float c2[256], c3[256], c1[256];
    s_kita_cur1_1a(c1, 1.0f);
    s_kita_cur2_1a(c2, 1.0f);
    s_kita_cur3_1a(c3, 1.0f);
    for (int M : {1, 40, 128, 200, 255}) {
        for (int curves : {1, 3}) {
            const Px8 out = Bias1({uint8_t(M), uint8_t(M), uint8_t(M)}, static_cast<BIASCURVE>(curves), 1.0f);
            // Stage 1 keeps the pixel grey at M or one less.
            const int m2 = static_cast<int>(M * c1[M]) + static_cast<int>((1 - c1[M]) * M);
            ASSERT_TRUE(m2 == M || m2 == M - 1);
            const float* curve = curves == 1 ? c2 : c3;
            // Red equals the maximum in a grey pixel, so stage 2 adds the curve's difference and
            // the result is the curve value itself. The tolerance of one covers the final
            // truncation.
            const int expected = static_cast<int>(curve[m2] * 255.0f);
            EXPECT_EQ(out.r, out.g);
            EXPECT_EQ(out.g, out.b);
            EXPECT_NEAR(out.r, expected, 1) << M << " " << curves;
        }
    }
}

TEST(BiasCurves, PureBlueIsScaledByTheCurve) {
    float c2[256];
    s_kita_cur2_1a(c2, 1.0f);
    // With no red the weight is 1, so stage 1 leaves the pixel alone and stage 2 multiplies. The
    // zeros therefore stay zero, where an added shift would have lifted them.
    const Px8 out = Bias1({0, 0, 180}, BIAS_SOFT, 1.0f);
    EXPECT_EQ(out.r, 0);
    EXPECT_EQ(out.g, 0);
    EXPECT_NEAR(out.b, static_cast<int>(c2[180] * 255.0f), 1);
    // A mixed pixel keeps its channel ratios when it is not red-dominant.
    const Px8 mixed = Bias1({60, 100, 200}, BIAS_SOFT, 1.0f);
    // Red is 60/200 = 0.3 of the maximum, below the 0.8 where adding begins, so one common factor
    // applies and 60:100:200 is kept.
    EXPECT_NEAR(mixed.r / static_cast<double>(mixed.b), 0.3, 0.02);
    EXPECT_NEAR(mixed.g / static_cast<double>(mixed.b), 0.5, 0.02);
}

TEST(BiasCurves, StrengthZeroAppliesOnlyTheGain) {
    for (int curves : {1, 2, 3}) {
        // Strength 0 makes both stages neutral, so what remains is the gain with at most one level
        // lost to truncation.
        const Px8 a = Bias1({100, 80, 60}, static_cast<BIASCURVE>(curves), 0.0f);
        EXPECT_NEAR(a.r, 100, 1);
        EXPECT_NEAR(a.g, 80, 1);
        EXPECT_NEAR(a.b, 60, 1);
        const Px8 b = Bias1({100, 80, 60}, static_cast<BIASCURVE>(curves), 0.0f, 1.5f);
        EXPECT_NEAR(b.r, 150, 1);
        EXPECT_NEAR(b.g, 120, 1);
        EXPECT_NEAR(b.b, 90, 1);
        // The value plane may exceed the pixel's maximum (sharpening): gain above 1.
        const Px8 c = Bias1({150, 90, 60}, static_cast<BIASCURVE>(curves), 0.0f, 250.0f / 150.0f);
        EXPECT_NEAR(c.r, 250, 1);
        EXPECT_NEAR(c.g, 150, 1);
        EXPECT_NEAR(c.b, 100, 1);
    }
}

// The gain is the plane value divided by the pixel's maximum, so black needs its own path to avoid
// dividing by zero. Large plane values make a missing guard visible.
TEST(BiasCurves, BlackStaysBlackWhateverTheGain) {
    uint8_t px[3] = {0, 0, 0};
    const int16_t gain = 30000;
    EXPECT_EQ(Bias8S(px, px + 1, px + 2, &gain, 1, 1, 3, 3, BIAS_SOFT, 1.0f), 1);
    EXPECT_EQ(px[0] | px[1] | px[2], 0);
    uint16_t p16[3] = {0, 0, 0};
    const float g16 = 1e6f;
    EXPECT_EQ(Bias16S(p16, p16 + 1, p16 + 2, &g16, 1, 1, 3, 3, BIAS_BRIGHT, 1.0f), 1);
    EXPECT_EQ(p16[0] | p16[1] | p16[2], 0);
}

TEST(BiasCurves, SixteenBitFollowsEightBit) {
    // A row of pixels on the 8-bit grid, the 16-bit ones scaled by 256 with the gain
    // plane holding the value itself.
    const std::vector<Px8> pixels = {{200, 150, 100}, {90, 90, 90}, {40, 120, 220}, {250, 240, 230}};
    for (int curves : {1, 2, 3}) {
        for (const Px8 p : pixels) {
            const Px8 e = Bias1(p, static_cast<BIASCURVE>(curves), 1.0f);
            uint16_t q[3] = {uint16_t(p.r * 256), uint16_t(p.g * 256), uint16_t(p.b * 256)};
            // Unlike the 8-bit plane, which holds 128 times the value, this one is unscaled, so
            // the largest channel itself means a gain of one.
            const float gain = std::max({q[0], q[1], q[2]});
            ASSERT_EQ(Bias16S(q, q + 1, q + 2, &gain, 1, 1, 3, 3, static_cast<BIASCURVE>(curves), 1.0f), 1);
            // The 16-bit members read the curve on a 65535 scale and skip the 8-bit
            // truncation of stage 1, so they sit up to about 3 levels higher.
            EXPECT_NEAR(q[0] / 256.0, e.r + 1.5, 2.0);
            EXPECT_NEAR(q[1] / 256.0, e.g + 1.5, 2.0);
            EXPECT_NEAR(q[2] / 256.0, e.b + 1.5, 2.0);
            // 65280 is 255 * 256, the top of the widened 8-bit scale, and output must not pass it
            // although uint16_t could hold more.
            for (uint16_t v : q) EXPECT_LE(v, 65280);
        }
    }
}

TEST(BiasCurves, GainlessMembersMatchAUnitGain) {
    uint8_t a[3] = {210, 160, 120}, b[3] = {210, 160, 120};
    // 128 * 210 over the maximum of 210 is a gain of exactly one, so the form without a plane has
    // to give identical bytes.
    const int16_t gain = 128 * 210;
    Bias8S(a, a + 1, a + 2, &gain, 1, 1, 3, 3, BIAS_NORMAL, 0.8f);
    EXPECT_EQ(Bias8(b, b + 1, b + 2, 1, 1, 3, 3, BIAS_NORMAL, 0.8f), 1);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
    uint16_t c[3] = {50000, 30000, 20000};
    EXPECT_EQ(Bias16(c, c + 1, c + 2, 1, 1, 3, 3, BIAS_SOFT, 1.0f), 1);
    for (uint16_t v : c) EXPECT_LE(v, 65280);
}

TEST(BiasCurves, RefusedCurveBufferChangesNothing) {
    uint8_t px[6] = {200, 150, 100, 20, 30, 40};
    // Unit gains for the two pixels, whose maxima are 200 and 40.
    const int16_t gain[2] = {128 * 200, 128 * 40};
    uint16_t p16[3] = {50000, 30000, 20000};
    const float g16 = 50000;
    // The host is made to refuse at different points. The curve buffers must be in hand before the
    // first pixel is written, otherwise a refusal would leave a half-changed image behind the 0
    // result.
    for (int grants : {0, 1}) {
        RefusingHost host(grants);
        EXPECT_EQ(Bias8S(px, px + 1, px + 2, gain, 2, 1, 3, 6, BIAS_SOFT, 1.0f), 0);
        EXPECT_EQ(Bias16S(p16, p16 + 1, p16 + 2, &g16, 1, 1, 3, 3, BIAS_SOFT, 1.0f), 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(px, px + 6), (std::vector<uint8_t>{200, 150, 100, 20, 30, 40}));
    EXPECT_EQ(p16[0], 50000);
}

// The 8-bit member as it was written with its divisions, kept here to pin the
// table form pixel for pixel.
float ReferenceSkinWeight(float r, float m) {
    if (m <= 0.0f) return 0.0f;
    const float q = r / m;
    if (q < 0.8f) return 1.0f;
    return (q - 0.8f) / -0.2f + 1.0f;
}

// Stage 1 pulls the channels towards the maximum, stage 2 applies the tone curve, and the gain
// comes last. The test compares results exactly, so the order of the float operations and each
// truncation to int belong to the definition; rearranging them can shift a pixel by one level.
Px8 ReferenceBias8(Px8 p, int16_t gainValue, bool useGain, BIASCURVE curves, float strength) {
    float c1[256], c2[256];
    s_kita_cur1_1a(c1, strength);
    if (curves == BIAS_BRIGHT) {
        s_kita_cur3_1a(c2, strength);
    } else {
        s_kita_cur2_1a(c2, strength);
    }
    const float halve = curves == BIAS_NORMAL ? 0.5f : 1.0f;  // curve 2 acts at half weight
    const int R = p.r, G = p.g, B = p.b;
    const int M = std::max({R, G, B});
    if (M == 0) return p;
    // The divisor is the maximum of the untouched pixel, not of the stage 1 result. With M = 100,
    // a plane value of 19200 gives 19200 / 100 / 128 = 1.5.
    const float gain = !useGain ? 1.0f
                       : gainValue == 0 ? 0.0f
                                        : static_cast<float>(gainValue) / static_cast<float>(M) / 128.0f;
    const float c = c1[M];
    const float k = (1.0f - ReferenceSkinWeight(static_cast<float>(R), static_cast<float>(M))) * halve;
    const int off = static_cast<int>((1.0f - c) * static_cast<float>(M));
    const int in[3] = {R, G, B};
    int s1[3];
    for (int ch = 0; ch < 3; ++ch) {
        // Scales the channel by c and adds back the same share of the maximum, so low channels
        // rise and the maximum stays put apart from truncation. With M = 255 and c = 0.9, off is
        // 25 and a channel at 0 becomes 25.
        const int x1 = static_cast<uint8_t>(static_cast<int>(static_cast<float>(in[ch]) * c) + off);
        s1[ch] = static_cast<int>(static_cast<float>(x1) * k + static_cast<float>(in[ch]) * (1.0f - k));
    }
    // Stage 2 works from its own maximum, because truncation in stage 1 may have lowered it.
    const int M2 = std::max({s1[0], s1[1], s1[2]});
    const float cc = c2[std::clamp(M2, 0, 255)];
    const float f = static_cast<float>(M2) / 255.0f;
    // The curve's change at the maximum, in levels. On curve 2 at strength 1 with M2 = 64 it is
    // -0.0277 * 255, about -7.1.
    const float delta = (cc - f) * 255.0f;
    const float w2 = M2 > 0 ? ReferenceSkinWeight(static_cast<float>(s1[0]), static_cast<float>(M2)) : 0.0f;
    const float k2 = (1.0f - w2) * halve;
    uint8_t out[3];
    for (int ch = 0; ch < 3; ++ch) {
        const float xv = static_cast<float>(s1[ch]);
        // Scaling by cc / f keeps the channel ratios. f is zero when M2 is, hence the guard.
        const float multiplied = M2 > 0 ? xv * cc / f : xv;
        // Blends the shifted and the scaled value. In the example above, a channel at 40 becomes
        // about 32.9 when shifted and 35.6 when scaled; red-dominant pixels lean to the shift, the
        // rest to the scale.
        float v = ((xv + delta) * k2 + multiplied * (1.0f - k2)) * gain;
        // Gains can be negative or large, so the value is limited before the conversion; a uint8_t
        // would otherwise wrap.
        v = std::clamp(v, 0.0f, 255.0f);
        out[ch] = static_cast<uint8_t>(static_cast<int>(v));
    }
    return {out[0], out[1], out[2]};
}

// Every red and maximum pair (the other two channels varied), gains over the
// whole 16-bit range, each curve at several strengths: the division-free form
// gives exactly what the divisions gave.
TEST(BiasCurves, TablesEqualTheDivisionsPixelForPixel) {
    std::vector<uint8_t> px;
    std::vector<int16_t> gains;
    // A fixed seed gives the same pixels and gains in each run, so a reported mismatch can be
    // reproduced.
    uint32_t state = 99;
    const auto next = [&state]() { return state = state * 1664525u + 1013904223u; };
    for (int m = 0; m < 256; ++m) {
        for (int r = 0; r <= m; ++r) {
            const int other = static_cast<int>(next() >> 24) % (m + 1);
            // Puts the maximum in green or blue when red is below it. When r equals m red already
            // holds it and the other two are free, so the pixel's maximum is m in each case.
            const bool greenMax = r < m && (next() >> 31) != 0;
            px.push_back(static_cast<uint8_t>(r));
            px.push_back(static_cast<uint8_t>(greenMax ? m : other));
            px.push_back(static_cast<uint8_t>(greenMax ? other : (r == m ? other : m)));
            const uint32_t g = next() >> 16;
            // A quarter of the gains are exactly one, a quarter are zero, and the rest spread over
            // the int16_t range, negatives included.
            gains.push_back(static_cast<int16_t>(g % 4 == 0 ? 128 * m : (g % 4 == 1 ? 0 : static_cast<int>(g) - 32768)));
        }
    }
    // Adds unconstrained pixels to the 32896 ordered pairs, for 92896 in total.
    for (int i = 0; i < 60000; ++i) {
        const uint32_t v = next();
        px.push_back(static_cast<uint8_t>(v));
        px.push_back(static_cast<uint8_t>(v >> 8));
        px.push_back(static_cast<uint8_t>(v >> 16));
        gains.push_back(static_cast<int16_t>(next() >> 16));
    }
    const int n = static_cast<int>(gains.size());
    for (BIASCURVE curves : {BIAS_NORMAL, BIAS_SOFT, BIAS_BRIGHT}) {
        for (float strength : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f, 2.5f}) {
            std::vector<uint8_t> withGain = px, without = px;
            ASSERT_EQ(Bias8S(withGain.data(), withGain.data() + 1, withGain.data() + 2, gains.data(), n, 1, 3, 3 * n,
                             curves, strength),
                      1);
            ASSERT_EQ(Bias8(without.data(), without.data() + 1, without.data() + 2, n, 1, 3, 3 * n, curves, strength),
                      1);
            int mismatches = 0;
            // Stops soon after five mismatches for a curve and strength, so one wrong table entry
            // does not flood the output.
            for (int i = 0; i < n && mismatches < 5; ++i) {
                const Px8 p{px[3 * i], px[3 * i + 1], px[3 * i + 2]};
                for (bool useGain : {true, false}) {
                    const Px8 want = ReferenceBias8(p, gains[i], useGain, curves, strength);
                    const uint8_t* got = (useGain ? withGain.data() : without.data()) + 3 * i;
                    if (got[0] != want.r || got[1] != want.g || got[2] != want.b) {
                        ++mismatches;
                        ADD_FAILURE() << "curves " << curves << " strength " << strength << " pixel " << int(p.r)
                                      << "," << int(p.g) << "," << int(p.b) << " gain " << gains[i]
                                      << (useGain ? "" : " (none)");
                    }
                }
            }
        }
    }
}

// Long rows go through eight pixels at a time where the processor has 256-bit
// vectors, rows of seven pixel by pixel: the same pixels and gains laid out both
// ways, with and without a gain plane and padded pixel steps, come out the same.
TEST(BiasCurves, LongRowsEqualShortRows) {
    // A multiple of 7, so the same buffer can be read as one row or as 6000 rows of seven.
    constexpr int n = 7 * 6000;
    std::vector<uint8_t> px(static_cast<size_t>(n) * 4);
    std::vector<int16_t> gains(n);
    uint32_t state = 7;
    for (auto& v : px) v = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    // 97 leaves 1 when divided by 8, so successive black pixels move through each position in a
    // group of eight.
    for (size_t i = 0; i < static_cast<size_t>(n); i += 97) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 0;  // black
    for (auto& g : gains) {
        state = state * 1664525u + 1013904223u;
        // About a quarter of the gains are zero; the others run from -8192 to 16383.
        g = static_cast<int16_t>((state >> 30) == 0 ? 0 : static_cast<int>(state >> 17) - 16384);
    }
    for (BIASCURVE curves : {BIAS_NORMAL, BIAS_SOFT, BIAS_BRIGHT}) {
        std::vector<uint8_t> longRow = px, shortRows = px, longUnit = px, shortUnit = px;
        ASSERT_EQ(Bias8S(longRow.data(), longRow.data() + 1, longRow.data() + 2, gains.data(), n, 1, 4, 4 * n, curves,
                         0.7f),
                  1);
        ASSERT_EQ(Bias8S(shortRows.data(), shortRows.data() + 1, shortRows.data() + 2, gains.data(), 7, n / 7, 4, 28,
                         curves, 0.7f),
                  1);
        ASSERT_EQ(Bias8(longUnit.data(), longUnit.data() + 1, longUnit.data() + 2, n, 1, 4, 4 * n, curves, 0.7f), 1);
        ASSERT_EQ(Bias8(shortUnit.data(), shortUnit.data() + 1, shortUnit.data() + 2, 7, n / 7, 4, 28, curves, 0.7f),
                  1);
        // The whole buffers are compared, including the fourth byte of each pixel, so a wide write
        // that disturbs the padding shows up here.
        EXPECT_EQ(longRow, shortRows) << "curves " << curves;
        EXPECT_EQ(longUnit, shortUnit) << "curves " << curves;
        // Guards against both layouts agreeing merely because nothing was changed.
        EXPECT_NE(longRow, px);
    }
}

TEST(ContrastMap, ScaleContrast16) {
    const int sw = 5, sh = 4;
    std::vector<int16_t> src(sw * sh);
    for (int i = 0; i < sw * sh; ++i) src[i] = static_cast<int16_t>(i * 100 - 700);
    std::vector<int16_t> dst(sw * sh, 0);
    ASSERT_EQ(ScaleContrast16(src.data(), dst.data(), sw, sh, 1.0f, 0, 0, sw, sh), 1);
    EXPECT_EQ(dst, src);
    // Doubling: even outputs land on source samples, odd ones halfway between.
    std::vector<int16_t> up(8 * 6);
    ASSERT_EQ(ScaleContrast16(src.data(), up.data(), 8, 6, 2.0f, 0, 0, sw, sh), 1);
    EXPECT_EQ(up[0], src[0]);
    // Output 1 at scale 2 lies at source position 0.5: (-700 - 600) / 2 = -650.
    EXPECT_EQ(up[1], (src[0] + src[1]) / 2);
    EXPECT_EQ(up[2 * 8 + 2], src[sw + 1]);
    // A tile origin inside the map samples from there; one beyond it reads the edge.
    std::vector<int16_t> tile(2 * 2);
    ASSERT_EQ(ScaleContrast16(src.data(), tile.data(), 2, 2, 1.0f, 3, 2, sw, sh), 1);
    EXPECT_EQ(tile[0], src[2 * sw + 3]);
    // At 40, 40 the tile lies wholly past the 5 x 4 map, so its four outputs repeat the last
    // sample, 1200.
    ASSERT_EQ(ScaleContrast16(src.data(), tile.data(), 2, 2, 1.0f, 40, 40, sw, sh), 1);
    for (int16_t v : tile) EXPECT_EQ(v, src[sw * sh - 1]);
    EXPECT_EQ(ScaleContrast16(src.data(), tile.data(), 2, 2, 0.0f, 0, 0, sw, sh), 0);
    EXPECT_EQ(ScaleContrast16(src.data(), tile.data(), 2, 2, 1.0f, 0, 0, 0, sh), 0);
}

// The row-at-a-time form gives ScaleContrast16's rows, across column blocks, at
// fractional scales, origins inside and beyond the map, and refuses what it refuses.
TEST(ContrastMap, RowsEqualTheWholeResampling) {
    const int sw = 37, sh = 23;
    std::vector<int16_t> src(sw * sh);
    // Scatters values between -15000 and 15000, so neighbours differ widely and a wrong index or
    // weight changes the result.
    for (int i = 0; i < sw * sh; ++i) src[i] = static_cast<int16_t>((i * 7919) % 30001 - 15000);
    struct Case {
        int w, h;
        float scale;
        int ox, oy;
    };
    // The 1100-wide case runs past the map's last sample at column 36 * 29.7, about 1069. The
    // fourth case starts inside the map and leaves it, the fifth and seventh start beyond it, and
    // 0.37 shrinks.
    const Case cases[] = {{1, 1, 1.0f, 0, 0},     {37, 23, 1.0f, 0, 0}, {1100, 9, 29.7f, 0, 0},
                          {300, 200, 5.3f, 150, 100}, {50, 40, 2.0f, 90, 60}, {7, 5, 0.37f, 3, 1},
                          {600, 3, 16.2f, 599, 700}};
    for (const Case& c : cases) {
        std::vector<int16_t> want(static_cast<size_t>(c.w) * c.h);
        ASSERT_EQ(ScaleContrast16(src.data(), want.data(), c.w, c.h, c.scale, c.ox, c.oy, sw, sh), 1);
        // The caller owns the scratch memory and sizes it from the output width; it must stay
        // alive while rows are being read.
        std::vector<int32_t> scratch(static_cast<size_t>(ContrastRows16::ScratchInts(c.w)));
        ContrastRows16 rows;
        ASSERT_EQ(rows.Start(scratch.data(), src.data(), c.w, c.h, c.scale, c.ox, c.oy, sw, sh), 1);
        std::vector<int16_t> got(static_cast<size_t>(c.w) * c.h);
        for (int y = 0; y < c.h; ++y) rows.Row(y, got.data() + static_cast<std::ptrdiff_t>(y) * c.w);
        EXPECT_EQ(got, want) << c.w << "x" << c.h << " at " << c.scale;
    }
    std::vector<int32_t> scratch(3);
    ContrastRows16 rows;
    EXPECT_EQ(rows.Start(scratch.data(), src.data(), 1, 1, 0.0f, 0, 0, sw, sh), 0);
    EXPECT_EQ(rows.Start(scratch.data(), src.data(), 1, 1, 1.0f, 0, 0, 0, sh), 0);
    EXPECT_EQ(rows.Start(scratch.data(), nullptr, 1, 1, 1.0f, 0, 0, sw, sh), 0);
}

// The row form of GetContrastRatio gives its value at every pixel, for origins
// inside and beyond the map, scales below and above one, and one-sample maps.
TEST(ContrastMap, RatioRowsEqualTheReadAtEveryPixel) {
    struct Case {
        int mw, mh, w, h;
        float scale;
        int ox, oy;
    };
    // Maps one sample wide or high have no neighbour to blend with in that direction, so the reads
    // must stay on the single sample.
    const Case cases[] = {{9, 7, 40, 30, 4.3f, 0, 0},   {9, 7, 30, 20, 4.3f, 17, 11}, {9, 7, 12, 9, 0.7f, 2, 3},
                          {1, 1, 5, 4, 2.0f, 0, 0},     {1, 6, 5, 9, 1.5f, 0, 2},     {8, 1, 9, 5, 1.5f, 3, 0},
                          {9, 7, 20, 20, 1.0f, 60, 60}, {9, 7, 1, 1, 3.0f, 0, 0}};
    for (const Case& c : cases) {
        std::vector<float> map(static_cast<size_t>(c.mw) * c.mh);
        // Values run from -11 to about 19.1, so blends across zero are included.
        for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<float>((i * 37) % 23) * 1.37f - 11.0f;
        std::vector<int32_t> scratch(static_cast<size_t>(ContrastRatioRows::ScratchValues(c.w)));
        ContrastRatioRows rows;
        ASSERT_TRUE(rows.Start(scratch.data(), map.data(), c.scale, c.mw, c.mh, c.ox, c.oy, c.w));
        std::vector<float> row(static_cast<size_t>(c.w));
        for (int y = 0; y < c.h; ++y) {
            rows.Row(y, row.data());
            for (int x = 0; x < c.w; ++x) {
                const float want = GetContrastRatio(map.data(), c.scale, c.mw, c.mh, c.ox, c.oy, x, y);
                // Exact equality is wanted, so the row form may not round differently from the
                // single read.
                ASSERT_EQ(row[static_cast<size_t>(x)], want) << c.mw << "x" << c.mh << " at " << x << "," << y;
            }
        }
    }
    std::vector<int32_t> scratch(3);
    ContrastRatioRows rows;
    const float one = 1.0f;
    EXPECT_FALSE(rows.Start(scratch.data(), &one, 0.0f, 1, 1, 0, 0, 1));
    EXPECT_FALSE(rows.Start(scratch.data(), nullptr, 1.0f, 1, 1, 0, 0, 1));
}

TEST(ContrastMap, ScaleContrastEightBit) {
    const int sw = 4, sh = 3;
    std::vector<int8_t> src = {-100, -50, 0, 50, -20, 10, 40, 70, 100, 90, 80, 70};
    std::vector<int8_t> up(8 * 4);
    ASSERT_EQ(ScaleContrast(src.data(), up.data(), 8, 4, 2.0f, 0, 0, sw, sh), 1);
    EXPECT_EQ(up[0], -100);
    EXPECT_EQ(up[1], -75);
    EXPECT_EQ(up[2], -50);
    // Output row 2 at scale 2 falls exactly on source row 1, whose first sample is -20.
    EXPECT_EQ(up[2 * 8 + 0], -20);
}

TEST(ContrastMap, GetContrastRatio) {
    const int w = 3, h = 2;
    const float map[] = {0, 10, 20, 30, 40, 50};
    EXPECT_FLOAT_EQ(GetContrastRatio(map, 1.0f, w, h, 0, 0, 1, 1), 40.0f);
    // Position (0.5, 0.5) weighs the four surrounding samples equally: 80 / 4 = 20.
    EXPECT_FLOAT_EQ(GetContrastRatio(map, 2.0f, w, h, 0, 0, 1, 1), (0 + 10 + 30 + 40) / 4.0f);
    // The origin counts in output pixels and is added before the division: (2 + 1) / 2 = 1.5,
    // halfway between 10 and 20.
    EXPECT_FLOAT_EQ(GetContrastRatio(map, 2.0f, w, h, 2, 0, 1, 0), 15.0f);
    // Beyond the last column and row: the edge values, no extrapolation.
    EXPECT_FLOAT_EQ(GetContrastRatio(map, 1.0f, w, h, 0, 0, 7, 0), 20.0f);
    EXPECT_FLOAT_EQ(GetContrastRatio(map, 1.0f, w, h, 0, 0, 9, 9), 50.0f);
    const uint8_t bytes[] = {0, 11, 20, 30, 41, 50};
    // Halfway between 0 and 11 is 5.5, and the byte form drops the fraction.
    EXPECT_EQ(GetContrastRatio8(bytes, 2.0f, w, h, 0, 0, 1, 0), 5);
    EXPECT_EQ(GetContrastRatio8(bytes, 1.0f, w, h, 0, 0, 5, 5), 50);
}

}  // namespace
