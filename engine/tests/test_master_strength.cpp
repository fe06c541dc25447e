/*
 * Checks how one master strength s from -100 to 100 rescales the fields of a parameter record.
 * Positive s moves a field toward its full-strength end and negative s toward its zero-strength
 * end, with s = 0 leaving it alone. The curve and its inverse are tested first as plain functions,
 * then through field names, then through whole-record copies driven by a table of expected end
 * values. The last tests cover exceptions, integer truncation, copying a record onto itself and
 * the two other copy variants.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/ParametersFields.h"
#include "engine/Zentrova.h"

namespace {

// Bakes s into a new record and leaves the source as it was, so one source can be used for several
// strengths.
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
    // For negative s the curve is min + (v - min) * (100 + s) / 100, here -30 + 30 * 50 / 100 =
    // -15. For positive s it is v + (max - v) * s / 100.
    EXPECT_FLOAT_EQ(Uber(0, -30, 30, -50), -15);
}

TEST(MasterStrength, GetUberValueCases) {
    struct Case {
        const char* name;
        float value;
        int s;
        float want;
    };
    // The range is looked up by name: iTCC ends at 200, so 33 + 167 * 1 / 100 = 34.67.
    // iDetailOffset runs the other way, with full strength at -5. An unknown name falls back to a
    // maximum of 100.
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
    // The ends -100 and 100 are left out because there each input lands on one value and cannot be
    // recovered. At 99 and -99 the inverse divides by 0.01, which magnifies float rounding and
    // explains the tolerance.
    for (int s : {-99, -60, -1, 0, 1, 37, 99}) {
        for (float v : {0.0f, 12.5f, 50.0f, 149.0f}) {
            const float u = Uber(v, 0, 150, s);
            EXPECT_NEAR(Rebu(u, 0, 150, s), v, 0.02f) << "s=" << s << " v=" << v;
        }
    }
    // The replacement divisors at the ends.
    EXPECT_NEAR(Rebu(100, 0, 100, 100), (100 - 100 * 0.999f) / (1 - 0.999f), 1e-2);
    // At s = -100 the factor (100 + s) would be 0 and 0.001 stands in for it, so the result is 0.1
    // / 0.001 = 100.
    EXPECT_NEAR(Rebu(0.001f, 0, 100, -100), 0.001f * 100 / 0.001f, 1e-2);
}

// Every field the master strength moves, with a value to set and where it ends at
// full (s = 100, and s = 150 clamped) and at zero (s = -100) master strength, from
// any source value. bASS and iOpacity follow any non-neutral s.
struct EndRow {
    const char* field;
    double set, full, zero;
};
// A marker, not a value. It must lie outside the range of any real field.
constexpr double kAsSet = -1e9;  // carried unchanged
// Each name must be one that FindZVField knows, because its result is dereferenced without a
// check. A field whose range changes needs its row changed here too.
const EndRow kEnds[] = {
    {"bASS", 1, 0, 0},          {"iOpacity", 40, 100, 100},      {"iUber", 200, kAsSet, kAsSet},
    {"fTintScale", 0.8, 1.5, 0}, {"iTCC", 33, 200, 0},           {"iStrength", 80, 150, 0},
    {"fContrast", 0.3, 1, 0},   {"shrp_scal_1", 1.2, 2, 0},      {"fSkinToneScale", 0.6, 1, 0},
    {"iNoiseStrength", -7, 30, -30}, {"iNoiseDetail", 3, -5, 5}, {"iNoiseSensitivity", 4, kAsSet, kAsSet},
    {"iSkinDepth", 20, 100, 0}, {"iSilkora", 35, 100, 0},        {"iTeeth", 17, 100, 0},
    {"iFaceslim", 1, 100, 0},   {"iEyeenh", 99, 100, 0},         {"iEyeenl", 50, 100, 0},
    {"iEyecirc", 50, 100, 0},   {"iCatchlight", 50, 100, 0},     {"iBlemish", 50, 100, 0},
    {"iDeflash", 50, 100, 0},   {"iSkinToning", 20, 100, 0},     {"iBlush", 20, 100, 0},
    {"iLipSharpen", 20, 100, 0}, {"iMascara", 50, 100, 0},       {"iEyeshadow", 50, 100, 0},
    {"iEyeliner", 50, 100, 0},  {"iLipstick", 50, 100, 0},       {"iLipliner", 50, 100, 0},
};

// Two sources: the defaults with automatic exposure on, and every row's value set.
std::vector<ParametersZV> EndSources() {
    ParametersZV defaults;
    // These fields are given values that differ from their end values, so that a copy which
    // forgets to move them is noticed.
    defaults.bASS = 1;
    defaults.iOpacity = 30;
    defaults.iUber = 200;
    ParametersZV set;
    for (const EndRow& r : kEnds) SetZVFieldValue(set, *FindZVField(r.field), r.set);
    return {defaults, set};
}

// Every row of the copy at master strength s against `want` (a column of kEnds),
// or against the source where the row is carried unchanged or want is null.
void ExpectEnds(int s, double EndRow::*want) {
    for (const ParametersZV& src : EndSources()) {
        const ParametersZV p = baked(src, s);
        EXPECT_FALSE(p.invalidParams);
        for (const EndRow& r : kEnds) {
            const ZVField& f = *FindZVField(r.field);
            // The null test comes first and short-circuits, so the member pointer is followed only
            // when a column was given.
            const double expected = want == nullptr || r.*want == kAsSet ? ZVFieldValue(src, f) : r.*want;
            // Float fields are compared as floats, since table entries such as 0.8 have no exact
            // form and differ between double and float.
            if (f.kind == ZVFieldKind::Float)
                EXPECT_FLOAT_EQ(static_cast<float>(ZVFieldValue(p, f)), static_cast<float>(expected))
                    << r.field << " s=" << s;
            else
                EXPECT_EQ(ZVFieldValue(p, f), expected) << r.field << " s=" << s;
        }
    }
}

TEST(MasterStrength, NeutralKeepsEverything) { ExpectEnds(0, nullptr); }

TEST(MasterStrength, FullStrengthReachesEveryMaximum) {
    for (int s : {100, 150}) ExpectEnds(s, &EndRow::full);
}

TEST(MasterStrength, ZeroStrengthReachesEveryMinimum) { ExpectEnds(-100, &EndRow::zero); }

TEST(MasterStrength, AutomaticExposureKeptWhenExposureOff) {
    ParametersZV src;
    src.bASS = 1;
    // The copy clears automatic exposure only while exposure itself is on; with bExposure at 0 the
    // flag passes through at the same strength.
    src.bExposure = 0;
    EXPECT_EQ(baked(src, 20).bASS, 1);
    src.bExposure = 1;
    EXPECT_EQ(baked(src, 20).bASS, 0);
}

TEST(MasterStrength, TruncatesTowardZero) {
    ParametersZV src;
    src.iTCC = 33;
    // 33 + 167 / 100 = 34.67, and the integer field keeps 34 instead of rounding to 35.
    EXPECT_EQ(baked(src, 1).iTCC, 34);
    src.iNoiseStrength = 1;
    // ((1 + 30) * 99) / 100 - 30 = 0.69 -> 0
    EXPECT_EQ(baked(src, -1).iNoiseStrength, 0);
}

TEST(MasterStrength, SourceMayBeTheRecordItself) {
    ParametersZV p;
    p.iTeeth = 50;
    // Source and destination are the same record, so each field must be read before it is
    // overwritten, and scaled once: 50 becomes 75, not 87. The null source that follows must leave
    // the record as it is.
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
    // Undoes a bake at s = 50: (75 - 100 * 0.5) / 0.5 = 50. Opacity is carried over here, whereas
    // the forward copy sets it to 100.
    r.CopyWithReverseUberStrength(&src, 50);
    EXPECT_EQ(r.iTeeth, 50);
    EXPECT_EQ(r.iOpacity, 40);
    EXPECT_NEAR(ParametersZV::GetReverseUberValue("iTeeth", 75, 50), 50, 1e-4);

    // Apps variant: sharpening moves toward 1.5, vibrancy keeps a value of 50 or more.
    const struct {
        int32_t tcc;
        int s;
        int32_t wantTcc;
        float wantSharpen;
    } apps[] = {{80, 100, 80, 1.5f}, {10, 50, 30, 1.25f}, {10, -50, 5, 0.5f}};
    // Below 50 this variant moves iTCC toward 50: 10 + 40 * 0.5 = 30. Negative s still scales
    // toward 0, giving 10 * 0.5 = 5. Sharpening follows 1 + 0.5 * 0.5 = 1.25 at s = 50.
    for (const auto& c : apps) {
        src.shrp_scal_1 = 1.0f;
        src.iTCC = c.tcc;
        ParametersZV a;
        a.CopyWithUberStrengthApps(&src, c.s);
        EXPECT_EQ(a.iTCC, c.wantTcc) << "s=" << c.s;
        EXPECT_FLOAT_EQ(a.shrp_scal_1, c.wantSharpen) << "s=" << c.s;
    }
}

}  // namespace
