/*
 * Checks the tone curve builders against formulas worked out in the tests. Each builder fills gain
 * tables, where output level = gain x input level, so most comparisons go through Level to get
 * back to levels. The dual builders write two curves at once, and cor11 and cor20 also return 1 on
 * success and 0 on failure. Tests run at 256 entries and, where table size matters, at 65536 with
 * the toe or knee scaled by 256. The last test pins the shape of the contrast offset table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/ToneCurves.h"
#include "engine/tests/RefusingHost.h"

namespace {

// The two output tables of a dual builder, prefilled with -7 so that an entry the builder skipped
// stands out from a real gain.
struct Pair {
    std::vector<float> first, second;
    explicit Pair(int n) : first(n, -7.0f), second(n, -7.0f) {}
};

// Gain tables become levels again (entry i x i).
float Level(const std::vector<float>& g, int i) { return g[i] * static_cast<float>(i); }

TEST(ToneCurves, EntryZeroIsOneForEveryBuilder) {
    for (int n : {256, 65536}) {
        const int toe = n == 256 ? 4 : 1024;
        for (int strength : {0, 100, 150, 250}) {
            for (int flat : {0, 1}) {
                Pair p(n);
                ASSERT_EQ(s_vfsp_dual_cor5_univ_1a(p.first.data(), p.second.data(), toe, flat, strength, 0.3f, n), 1);
                // At level 0 a gain of output / input would be 0 / 0, so the builders must store a
                // plain 1 there.
                EXPECT_EQ(p.first[0], 1.0f);
                EXPECT_EQ(p.second[0], 1.0f);
                ASSERT_EQ(s_vfsp_dual_cor11_univ_1a(p.first.data(), p.second.data(), toe, flat, strength, 0.3f, 3,
                                                    0.6f, n),
                          1);
                EXPECT_EQ(p.first[0], 1.0f);
                EXPECT_EQ(p.second[0], 1.0f);
            }
            Pair p(n);
            ASSERT_EQ(s_vfsp_dual_cor20_univ_1a(p.first.data(), p.second.data(), n == 256 ? 12 : 3072, strength, 0.5f,
                                                n),
                      1);
            EXPECT_EQ(p.first[0], 1.0f);
            EXPECT_EQ(p.second[0], 1.0f);
        }
    }
    std::vector<float> t(256, -7.0f);
    for (auto builder : {s_Y3V1_univ_1a, s_Y3V2_univ_1a, s_Y3V3_univ_1a}) {
        builder(t.data(), 256, 0.7f);
        EXPECT_EQ(t[0], 1.0f);
    }
    s_Y3V4_univ_1a(t.data(), 0.7f);
    EXPECT_EQ(t[0], 1.0f);
}

TEST(ToneCurves, Cor5FlatToeAtStrengthZeroIsTheIdentity) {
    Pair p(256);
    s_vfsp_dual_cor5_univ_1a(p.first.data(), p.second.data(), 4, 1, 0, 0.0f, 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(p.first[i], 1.0f, 1e-5f) << i;
        EXPECT_NEAR(p.second[i], 1.0f, 1e-5f) << i;
    }
}

TEST(ToneCurves, Cor5ShoulderLiftsBetweenToeAndWhite) {
    Pair p(256);
    s_vfsp_dual_cor5_univ_1a(p.first.data(), p.second.data(), 4, 1, 100, 0.0f, 256);
    EXPECT_NEAR(p.first[4], 1.0f, 1e-5f);
    EXPECT_NEAR(p.first[255], 1.0f, 1e-5f);
    for (int i = 5; i < 255; ++i) EXPECT_GT(p.first[i], 1.0f) << i;
    // The worked shoulder value at level 128: t = 4/255, y0 = t + (1-t) log10(10 - 9 (1-x)/(1-t)).
    const double t = 4.0 / 255, x = 128.0 / 255;
    // Gives about 188.8 for level 128. At x = t the logarithm is log10(1) = 0 and at x = 1 it is
    // log10(10) = 1, so the shoulder meets the identity at both ends.
    const double y = t + (1 - t) * std::log10(10 - 9 * (1 - x) / (1 - t));
    EXPECT_NEAR(Level(p.first, 128), y * 255, 1e-3);
    // Second curve: one sine period over the shoulder, lifted in its lower half and
    // lowered by the same amount in its upper half.
    const int q = (256 - 4) / 4 + 4;
    // The shoulder spans 252 levels from 4, so q = 67 is a quarter of the way along, where the
    // sine peaks. Level 256 - 63 = 193 is three quarters along, where it is at its lowest.
    const float amplitude = Level(p.first, q) - q;
    EXPECT_NEAR(Level(p.second, q), q + amplitude, 1e-2f);
    EXPECT_NEAR(Level(p.second, 256 - 63), (256 - 63) - amplitude, 1e-2f);
}

TEST(ToneCurves, Cor5StrengthAbove100AppliesAHalvedShoulderTwice) {
    Pair twice(256), half(256);
    s_vfsp_dual_cor5_univ_1a(twice.first.data(), twice.second.data(), 4, 0, 150, 0.0f, 256);
    s_vfsp_dual_cor5_univ_1a(half.first.data(), half.second.data(), 4, 0, 75, 0.0f, 256);
    // The toe uses the full strength of 150.
    for (int i = 1; i < 4; ++i) {
        const double t = 4.0 / 255, x = i / 255.0;
        // For i = 2 the plain toe is (10^0.5 - 1) x 4 / 9 = 0.96 levels. Strength 150 stretches
        // its distance from the identity by 1.5, which gives 0.44. The max keeps stronger pulls
        // from going below black.
        const double y = std::max(0.0, ((std::pow(10.0, x / t) - 1) * t / 9 - x) * 1.5 + x);
        EXPECT_NEAR(Level(twice.first, i), y * 255, 1e-3) << i;
    }
    // Shoulder: the strength-75 shoulder read at its own output, in increasing order.
    std::vector<float> levels(256);
    for (int i = 0; i < 256; ++i) levels[i] = Level(half.first, i);
    // The pass works in place, so its direction matters. Where the shoulder lifts, the read lands
    // at or above i, on an entry not yet replaced; a downward pass would read values that had
    // already been composed.
    for (int i = 4; i < 256; ++i) levels[i] = levels[static_cast<int>(levels[i])];
    for (int i = 4; i < 256; ++i) EXPECT_NEAR(Level(twice.first, i), levels[i], 1e-2f) << i;
}

TEST(ToneCurves, StrengthsFarAboveTheEditorsRangeStayInsideTheTable) {
    const int huge = std::numeric_limits<int>::max();
    for (int n : {256, 65536}) {
        // Above 100 the shoulder is read at its own output, so a huge lift must not become an
        // index past the last entry. The largest int also exercises the arithmetic done on the
        // strength itself.
        for (int strength : {1000, 100000, huge}) {
            Pair p(n);
            s_vfsp_dual_cor5_univ_1a(p.first.data(), p.second.data(), n / 64, 1, strength, 0.0f, n);
            for (int i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(p.first[i])) << n << " " << strength << " " << i;
            ASSERT_EQ(s_vfsp_dual_cor11_univ_1a(p.first.data(), p.second.data(), n / 64, 1, strength, 0.0f, 3, 0.6f, n),
                      1);
            for (int i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(p.first[i])) << n << " " << strength << " " << i;
        }
    }
}

TEST(ToneCurves, Cor11SecondCurveIsIdentityUpToThePivotThenSlope) {
    Pair p(256);
    ASSERT_EQ(s_vfsp_dual_cor11_univ_1a(p.first.data(), p.second.data(), 4, 1, 100, 0.0f, 3, 0.6f, 256), 1);
    for (int i = 1; i <= 87; ++i) EXPECT_NEAR(p.second[i], 1.0f, 1e-6f) << i;
    for (int i = 88; i < 256; ++i) EXPECT_LT(p.second[i], 1.0f) << i;
    EXPECT_NEAR(Level(p.second, 255), 87 + 168 * 0.6f, 1e-3f);
    // The first curve is cor5's.
    Pair c5(256);
    s_vfsp_dual_cor5_univ_1a(c5.first.data(), c5.second.data(), 4, 1, 100, 0.0f, 256);
    EXPECT_EQ(p.first, c5.first);
}

TEST(ToneCurves, Cor11AndCor20ReportRefusedScratch) {
    Pair p(256);
    // A zero in the seventh argument, which is 3 in the other calls, fails with the same 0 that
    // refused memory gives.
    EXPECT_EQ(s_vfsp_dual_cor11_univ_1a(p.first.data(), p.second.data(), 4, 1, 100, 0.0f, 0, 0.6f, 256), 0);
    RefusingHost host(2);  // cor20 needs more than two scratch tables
    EXPECT_EQ(s_vfsp_dual_cor20_univ_1a(p.first.data(), p.second.data(), 12, 100, 0.0f, 256), 0);
    // cor11 needs scratch memory too, so granting none must make the otherwise valid call return
    // 0.
    RefusingHost none(0);
    EXPECT_EQ(s_vfsp_dual_cor11_univ_1a(p.first.data(), p.second.data(), 4, 1, 100, 0.0f, 3, 0.6f, 256), 0);
}

TEST(ToneCurves, Cor20BelowTheKneeAndOnTheShoulder) {
    Pair p(256);
    ASSERT_EQ(s_vfsp_dual_cor20_univ_1a(p.first.data(), p.second.data(), 12, 100, 0.0f, 256), 1);
    for (int i = 1; i < 12; ++i) {
        EXPECT_NEAR(p.first[i], 256.0f / 255.0f, 1e-6f) << i;
        EXPECT_NEAR(p.second[i], 256.0f / 255.0f, 1e-6f) << i;
    }
    // Worked value at level 128.
    const double t = 12.0 / 255, X = 128.0 / 255, u = (X - t) / (1 - t);
    const double Lc = std::log10(9 * u + 1) * (1 - t) + t;
    // Levels are normalised by 255 but scaled back by 256, which is also why the gain below the
    // knee is 256/255. Strength 100 applies 100 / 150 x 1.25 = 0.83 of the logarithmic lift,
    // taking level 128 to about 178.6.
    const double first = ((Lc - X) * 100 / 150 * 1.25 + X) * 256;
    EXPECT_NEAR(Level(p.first, 128), first, 1e-2);
    // Weight 0: the second curve blends toward the identity on the 256 scale at white.
    const double second = (1 - X) * first + X * X * 256;
    EXPECT_NEAR(Level(p.second, 128), second, 1e-2);
    // A knee at or beyond the last level leaves the curve finite.
    for (int knee : {255, 256, 1000}) {
        // At knee 255, t is 1 and the divisor 1 - t in the shoulder formula is 0; for larger knees
        // it turns negative.
        ASSERT_EQ(s_vfsp_dual_cor20_univ_1a(p.first.data(), p.second.data(), knee, 100, 0.5f, 256), 1);
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(p.first[i]) && std::isfinite(p.second[i])) << knee;
    }
}

TEST(ToneCurves, SingleCurveBuilders) {
    std::vector<float> t(256);
    s_Y3V4_univ_1a(t.data(), 0.0f);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(t[i], 1.0f, 1e-6f) << i;
    for (auto builder : {s_Y3V1_univ_1a, s_Y3V2_univ_1a, s_Y3V3_univ_1a}) {
        builder(t.data(), 256, 0.0f);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], 1.0f) << i;
        builder(t.data(), 256, 1.0f);
        EXPECT_NEAR(t[255], 1.0f, 1e-4f);  // every curve ends at white
    }
    s_Y3V4_univ_1a(t.data(), 1.0f);
    // Offsets are fractions of full scale: at strength 1, level 128 gains 255 x 0.0505 = 12.9
    // levels.
    EXPECT_NEAR(t[128] * 128, 128 + 255 * 0.0505f, 1e-3f);
}

TEST(ToneCurves, ContrastOffsetPassesItsSamplesWithTheStatedShape) {
    struct Sample {
        int level;
        float value;
    };
    for (const Sample s : {Sample{0, 0.0f}, Sample{32, -0.0602f}, Sample{51, -0.0771f}, Sample{128, 0.0505f},
                           Sample{168, 0.0951f}, Sample{224, 0.0405f}, Sample{255, 0.0f}}) {
        EXPECT_EQ(kContrastOffset[s.level], s.value) << s.level;
    }
    for (int i = 0; i < 256; ++i) {
        EXPECT_GE(kContrastOffset[i], -0.0771f) << i;
        EXPECT_LE(kContrastOffset[i], 0.0951f) << i;
        // Index 102, where the offset changes sign, belongs to neither range, so its own sign is
        // left open.
        if (i > 0 && i < 102) { EXPECT_LT(kContrastOffset[i], 0.0f) << i; }
        if (i > 102 && i < 255) { EXPECT_GT(kContrastOffset[i], 0.0f) << i; }
        // Falling to the minimum, rising to the maximum, falling back to 0.
        if (i >= 1 && i <= 51) { EXPECT_LT(kContrastOffset[i], kContrastOffset[i - 1]) << i; }
        if (i > 51 && i <= 168) { EXPECT_GT(kContrastOffset[i], kContrastOffset[i - 1]) << i; }
        if (i > 168) { EXPECT_LT(kContrastOffset[i], kContrastOffset[i - 1]) << i; }
    }
}

}  // namespace
