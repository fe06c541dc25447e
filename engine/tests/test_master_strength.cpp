#include <gtest/gtest.h>

#include "engine/Zentrova.h"

namespace {

ParametersZV baked(const ParametersZV& src, int s) {
    ParametersZV p;
    p.CopyWithUberStrength(&src, s);
    return p;
}

TEST(MasterStrength, CurveEndsAndMiddle) {
    EXPECT_FLOAT_EQ(Uber(40, 0, 100, 0), 40);
    EXPECT_FLOAT_EQ(Uber(40, 0, 100, 100), 100);
    EXPECT_FLOAT_EQ(Uber(40, 0, 100, -100), 0);
    EXPECT_FLOAT_EQ(Uber(40, 0, 100, 250), 100);  // s is clamped
    EXPECT_FLOAT_EQ(Uber(0, -30, 30, -50), -15);
}

TEST(MasterStrength, GetUberValueCases) {
    struct Case {
        const char* name;
        float value;
        int s;
        float want;
    };
    const Case cases[] = {
        {"iTeeth", 50, 50, 75},           {"iStrength", 100, 50, 125},
        {"iDetailOffset", 0, 50, -2.5f},  {"iStrengthOffset", 0, -50, -15},
        {"iTCC", 33, 1, 34.67f},          {"unknown", 10, 100, 100},
        {"shrp_scal_1", 1.0f, 100, 2.0f}, {"fTintScale", 1.0f, -100, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ParametersZV::GetUberValue(c.name, c.value, c.s), c.want, 1e-4) << c.name << " s=" << c.s;
    EXPECT_FLOAT_EQ(ParametersZV::GetMax("iNoiseSensitivity"), 6.0f);
    EXPECT_FLOAT_EQ(ParametersZV::GetMax("iSilkora"), 100.0f);
}

TEST(MasterStrength, RebuInvertsUber) {
    for (int s : {-99, -60, -1, 0, 1, 37, 99}) {
        for (float v : {0.0f, 12.5f, 50.0f, 149.0f}) {
            const float u = Uber(v, 0, 150, s);
            EXPECT_NEAR(Rebu(u, 0, 150, s), v, 0.02f) << "s=" << s << " v=" << v;
        }
    }
    // The replacement divisors at the ends.
    EXPECT_NEAR(Rebu(100, 0, 100, 100), (100 - 100 * 0.999f) / (1 - 0.999f), 1e-2);
    EXPECT_NEAR(Rebu(0.001f, 0, 100, -100), 0.001f * 100 / 0.001f, 1e-2);
}

TEST(MasterStrength, NeutralKeepsEverything) {
    ParametersZV src;
    src.bASS = 1;
    src.iOpacity = 40;
    src.iTCC = 33;
    src.iTeeth = 17;
    src.iNoiseStrength = -7;
    src.iNoiseDetail = 3;
    src.fContrast = 0.3f;
    ParametersZV p = baked(src, 0);
    EXPECT_EQ(p.bASS, 1);
    EXPECT_EQ(p.iOpacity, 40);
    EXPECT_EQ(p.iTCC, 33);
    EXPECT_EQ(p.iTeeth, 17);
    EXPECT_EQ(p.iNoiseStrength, -7);
    EXPECT_EQ(p.iNoiseDetail, 3);
    EXPECT_FLOAT_EQ(p.fContrast, 0.3f);
    EXPECT_FALSE(p.invalidParams);
}

TEST(MasterStrength, FullStrengthReachesEveryMaximum) {
    ParametersZV src;
    src.bASS = 1;
    src.iOpacity = 30;
    src.iUber = 200;
    for (int s : {100, 150}) {
        ParametersZV p = baked(src, s);
        EXPECT_EQ(p.iStrength, 150);
        EXPECT_EQ(p.iTCC, 200);
        EXPECT_FLOAT_EQ(p.fTintScale, 1.5f);
        EXPECT_FLOAT_EQ(p.shrp_scal_1, 2.0f);
        EXPECT_FLOAT_EQ(p.fContrast, 1.0f);
        EXPECT_EQ(p.iSkinDepth, 100);
        EXPECT_EQ(p.iSilkora, 100);
        EXPECT_EQ(p.iLipliner, 100);
        EXPECT_EQ(p.iNoiseStrength, 30);
        EXPECT_EQ(p.iNoiseDetail, -5);
        EXPECT_EQ(p.iOpacity, 100);
        EXPECT_EQ(p.bASS, 0);
        EXPECT_EQ(p.iUber, 200);  // carried unchanged
    }
}

TEST(MasterStrength, ZeroStrengthReachesEveryMinimum) {
    ParametersZV src;
    src.iStrength = 80;
    ParametersZV p = baked(src, -100);
    EXPECT_EQ(p.iStrength, 0);
    EXPECT_EQ(p.iTCC, 0);
    EXPECT_FLOAT_EQ(p.fTintScale, 0.0f);
    EXPECT_EQ(p.iTeeth, 0);
    EXPECT_EQ(p.iNoiseStrength, -30);
    EXPECT_EQ(p.iNoiseDetail, 5);
}

TEST(MasterStrength, AutomaticExposureKeptWhenExposureOff) {
    ParametersZV src;
    src.bASS = 1;
    src.bExposure = 0;
    EXPECT_EQ(baked(src, 20).bASS, 1);
    src.bExposure = 1;
    EXPECT_EQ(baked(src, 20).bASS, 0);
}

TEST(MasterStrength, TruncatesTowardZero) {
    ParametersZV src;
    src.iTCC = 33;
    EXPECT_EQ(baked(src, 1).iTCC, 34);
    src.iNoiseStrength = 1;
    // ((1 + 30) * 99) / 100 - 30 = 0.69 -> 0
    EXPECT_EQ(baked(src, -1).iNoiseStrength, 0);
}

TEST(MasterStrength, SourceMayBeTheRecordItself) {
    ParametersZV p;
    p.iTeeth = 50;
    p.CopyWithUberStrength(&p, 50);
    EXPECT_EQ(p.iTeeth, 75);
    p.CopyWithUberStrength(nullptr, 50);
    EXPECT_EQ(p.iTeeth, 75);
}

TEST(MasterStrength, UncalledVariants) {
    ParametersZV src;
    src.iTeeth = 75;
    src.iOpacity = 40;
    ParametersZV r;
    r.CopyWithReverseUberStrength(&src, 50);
    EXPECT_EQ(r.iTeeth, 50);
    EXPECT_EQ(r.iOpacity, 40);
    EXPECT_NEAR(ParametersZV::GetReverseUberValue("iTeeth", 75, 50), 50, 1e-4);

    // Apps variant: sharpening moves toward 1.5, vibrancy keeps a value of 50 or more.
    src.shrp_scal_1 = 1.0f;
    src.iTCC = 80;
    ParametersZV a;
    a.CopyWithUberStrengthApps(&src, 100);
    EXPECT_FLOAT_EQ(a.shrp_scal_1, 1.5f);
    EXPECT_EQ(a.iTCC, 80);
    src.iTCC = 10;
    a.CopyWithUberStrengthApps(&src, 50);
    EXPECT_EQ(a.iTCC, 30);
    a.CopyWithUberStrengthApps(&src, -50);
    EXPECT_EQ(a.iTCC, 5);
    EXPECT_FLOAT_EQ(a.shrp_scal_1, 0.5f);
}

}  // namespace
