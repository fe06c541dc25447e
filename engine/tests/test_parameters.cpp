/*
 * Exercises ParametersZV records through their life: defaults, reset, copy, comparison, stage
 * predicates, the edition filter and the trip through the library record. A record starts with an
 * invalid marker that makes IsEqual false even against itself, so tests that expect equality first
 * run CopyParams, often from the record onto itself. They then change fields on a copy and look at
 * the answer. Some tests read fields by name through the field table, while the expected values
 * are written here as literals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/ParametersFields.h"
#include "engine/Zentrova.h"

namespace {

// Gives a record whose invalid marker is cleared and which can therefore compare equal. Pointers
// are shared with `from`, and the version stays the new record's own.
ParametersZV copied(const ParametersZV& from) {
    ParametersZV p;
    p.CopyParams(&from);
    return p;
}

// The documented defaults, written out here apart from the field table so that a
// wrong default in the table shows.
TEST(ParametersZV, DefaultsMatchTheRecordTable) {
    const struct {
        const char* field;
        // Flags, integers, floats and 32-bit colours share this one type, and a double holds every
        // 32-bit integer exactly, so plain equality works for all of them.
        double value;
    } defaults[] = {
        {"bASS", 0},           {"bTint", 0},                  {"iTintMethod", 1},
        {"fTintScale", 1.0},   {"bTCC", 1},                   {"iTCC", 5},
        {"iAggressive", 1},    {"iGovernor", 100},            {"iNoiseSensitivity", -1},
        {"iISO", -1},          {"eRedEye", 1},                {"iSkinDepthMode", 2},
        {"iSilkoraType", 2},   {"iSkinToning", 20},           {"iUber", 100},
        {"inLUT", -1},         {"colorSkinToning", 0xFFF5BCA9u}, {"colorBlush", 0xFFFD7171u},
        {"iBlackEnhance", 12}, {"bSupportedVersion", 1},      {"zvversion", 2},
        {"colorEyeshadowLo", 0xFF401F1Au}, {"colorLipLiner", 0xFF960000u}, {"invalidParams", 1},
    };
    ParametersZV p;
    // FindZVField gives null for an unknown name and the result is dereferenced at once, so each
    // name above must be spelled exactly as in the table.
    for (const auto& d : defaults) EXPECT_EQ(ZVFieldValue(p, *FindZVField(d.field)), d.value) << d.field;
    EXPECT_EQ(p.sCameraModel, nullptr);
    EXPECT_TRUE(p.doZV());
    EXPECT_FALSE(p.doFB());
}

TEST(ParametersZV, ResetKeepsAutomaticExposureSwitch) {
    ParametersZV p;
    p.bASS = 1;
    p.iTCC = 77;
    p.SetToDefault();
    EXPECT_EQ(p.bASS, 1);
    EXPECT_EQ(p.iTCC, 5);
    // The dummy setting keeps the exposure switch as well. Red-eye and noise removal are checked
    // one by one below because doZV does not look at them.
    p.SetToDummy();
    EXPECT_EQ(p.bASS, 1);
    EXPECT_FALSE(p.doZV());
    EXPECT_EQ(p.eRedEye, 0);
    EXPECT_EQ(p.bNoiseRemoval, 0);
}

TEST(ParametersZV, FreshRecordComparesUnequalUntilCopied) {
    ParametersZV a;
    ParametersZV b;
    EXPECT_FALSE(a.IsEqual(&b));
    // The marker on the left-hand record decides the answer before any field does, so not even a
    // comparison with itself succeeds.
    EXPECT_FALSE(a.IsEqual(&a));
    // Clears the marker in `a` only; `b` still carries its own.
    a.CopyParams(&b);
    EXPECT_FALSE(a.invalidParams);
    EXPECT_TRUE(a.IsEqual(&b));  // the other record's marker is not looked at
    ParametersZV c(&b);
    EXPECT_TRUE(c.IsEqual(&a));
    // A null source leaves the record as newly built, marker included.
    ParametersZV d(nullptr);
    EXPECT_TRUE(d.invalidParams);
}

TEST(ParametersZV, CopyKeepsOwnVersionAndBorrowsPointers) {
    char model[] = "Camera X";
    ParametersZV src;
    src.zvversion = 1;
    src.bSupportedVersion = false;
    src.sCameraModel = model;
    src.iTeeth = 99;
    ParametersZV dst;
    dst.CopyParams(&src);
    // The source said 1, but the version describes the record itself and is not taken over by a
    // copy.
    EXPECT_EQ(dst.zvversion, 2);
    EXPECT_TRUE(dst.bSupportedVersion);
    // Compares addresses, not text: the copy points at the caller's array, which must therefore
    // outlive both records.
    EXPECT_EQ(dst.sCameraModel, model);
    EXPECT_EQ(dst.iTeeth, 99);
    dst.iTeeth = 1;
    // A null source is a no-op: the 1 set just before stays and is not reset to a default.
    dst.CopyParams(nullptr);
    EXPECT_EQ(dst.iTeeth, 1);
}

TEST(ParametersZV, IsEqualIgnoresMasterStrengthAndAutoExposureCaps) {
    ParametersZV base;
    base.CopyParams(&base);

    ParametersZV other = copied(base);
    other.iUber = 180;
    EXPECT_TRUE(base.IsEqual(&other));

    // Automatic exposure: strength and cap are not compared, aggressiveness is.
    base.bASS = 1;
    other = copied(base);
    other.iGovernor = 150;
    other.iStrength = 77;
    EXPECT_TRUE(base.IsEqual(&other));
    other.iAggressive = 2;
    EXPECT_FALSE(base.IsEqual(&other));

    // Manual exposure: the reverse.
    base.bASS = 0;
    // Copied again so that the cap and strength changed above are gone; in manual mode the
    // strength would already make the records unequal.
    other = copied(base);
    other.iAggressive = 2;
    EXPECT_TRUE(base.IsEqual(&other));
    other.iStrength = 3;
    EXPECT_FALSE(base.IsEqual(&other));

    other = copied(base);
    // The switch itself is compared too, so records in different exposure modes differ even with
    // all other fields alike.
    other.bASS = 1;
    EXPECT_FALSE(base.IsEqual(&other));
}

TEST(ParametersZV, IsEqualSeesEveryCorrectionField) {
    ParametersZV base;
    base.CopyParams(&base);
    struct Change {
        const char* what;
        void (*apply)(ParametersZV&);
    };
    const Change changes[] = {
        {"bReadOnly", [](ParametersZV& p) { p.bReadOnly = true; }},
        {"fTintScale", [](ParametersZV& p) { p.fTintScale = 0.5f; }},
        {"iISO", [](ParametersZV& p) { p.iISO = 800; }},
        {"iOpacity", [](ParametersZV& p) { p.iOpacity = 40; }},
        {"fComplexionAdjustment", [](ParametersZV& p) { p.fComplexionAdjustment = true; }},
        {"iDynamicRangeMode", [](ParametersZV& p) { p.iDynamicRangeMode = 2; }},
        {"outLUT", [](ParametersZV& p) { p.outLUT = 3; }},
        {"iBlackEnhance", [](ParametersZV& p) { p.iBlackEnhance = 13; }},
        {"iEyelinerType", [](ParametersZV& p) { p.iEyelinerType = 2; }},
        {"colorLipLiner", [](ParametersZV& p) { p.colorLipLiner = 0xFF000000u; }},
        {"NaN", [](ParametersZV& p) { p.fContrast = std::nanf(""); }},
    };
    for (const auto& c : changes) {
        // A new copy per change keeps the differences from adding up. The NaN entry differs
        // because NaN compares unequal to every number.
        ParametersZV other = copied(base);
        c.apply(other);
        EXPECT_FALSE(base.IsEqual(&other)) << c.what;
    }
    // Not compared: the master strength, the version and the table pointers.
    ParametersZV other = copied(base);
    int table = 0;
    other.inLUTPtr = &table;
    // Set after the copy, since CopyParams would not bring a foreign version across.
    other.zvversion = 7;
    EXPECT_TRUE(base.IsEqual(&other));
}

TEST(ParametersZV, CameraModelsCompareByText) {
    char a[] = "EOS";
    // A second array with the same text at another address, so equality below can only come from
    // comparing characters.
    char b[] = "EOS";
    char empty[] = "";
    ParametersZV x;
    x.CopyParams(&x);
    ParametersZV y = copied(x);
    EXPECT_TRUE(x.IsEqual(&y));  // both null
    y.sCameraModel = empty;
    EXPECT_FALSE(x.IsEqual(&y));  // null against empty text
    x.sCameraModel = a;
    y.sCameraModel = b;
    EXPECT_TRUE(x.IsEqual(&y));
}

TEST(ParametersZV, StagePredicates) {
    ParametersZV p;
    p.bTint = p.bExposure = p.bContrast = p.bTCC = p.bDCF = p.bSharpen = p.bLightDiffusion = p.bSkinToneCorr = 0;
    p.fSkinDepth = false;
    // Left on to show that neither noise removal nor red-eye counts as a stage for doZV.
    p.bNoiseRemoval = 1;
    p.eRedEye = 1;
    EXPECT_FALSE(p.doZV());
    p.fSkinDepth = true;
    EXPECT_TRUE(p.doZV());

    ParametersZV f;
    f.fTeeth = true;
    // The flag alone is not enough: a strength of 0 or below leaves the feature without effect, so
    // doFB stays false.
    f.iTeeth = 0;
    EXPECT_FALSE(f.doFB());
    f.iTeeth = -5;
    EXPECT_FALSE(f.doFB());
    f.fComplexionAdjustment = true;
    EXPECT_FALSE(f.doFB());
    // The lip liner's strength keeps its default here, so switching on its flag is enough.
    f.fLipliner = true;
    EXPECT_TRUE(f.doFB());
}

TEST(ParametersZV, DisableUnsupportedPerEdition) {
    // What the default record holds after the exposure edition's filter (1) and
    // after the eyes edition's (2).
    const struct {
        const char* field;
        double exposure, eyes;
    } after[] = {
        {"eRedEye", 0, 1},       {"bSkinToneCorr", 0, 0}, {"fTintScale", 0, 0}, {"iSkinDepth", 0, 0},
        {"iCatchlight", 0, 50},  {"iEyeenh", 0, 50},      {"iTeeth", 0, 0},     {"iBlush", 0, 0},
        {"iLipliner", 0, 0},     {"bNoiseRemoval", 1, 0}, {"bExposure", 1, 1},
    };
    ParametersZV exposure;
    ParametersZV eyes;
    // The result tells whether the filter switched anything off, which is why the same call on the
    // same record gives false further down.
    EXPECT_TRUE(exposure.DisableUnsupported(1));
    EXPECT_TRUE(eyes.DisableUnsupported(2));
    for (const auto& a : after) {
        EXPECT_EQ(ZVFieldValue(exposure, *FindZVField(a.field)), a.exposure) << a.field << " (exposure edition)";
        EXPECT_EQ(ZVFieldValue(eyes, *FindZVField(a.field)), a.eyes) << a.field << " (eyes edition)";
    }
    // Once cleared, nothing is left to switch off.
    EXPECT_FALSE(exposure.DisableUnsupported(1));

    ParametersZV skin;
    skin.fSilkora = true;
    // Needed for the comparison at the end, which would otherwise fail on the invalid marker and
    // not on a changed field.
    skin.CopyParams(&skin);
    ParametersZV before = copied(skin);
    // Editions 3 and 0 switch nothing off in this record, so the answer is false and every
    // compared field stays as it was.
    EXPECT_FALSE(skin.DisableUnsupported(3));
    EXPECT_FALSE(skin.DisableUnsupported(0));
    EXPECT_TRUE(skin.IsEqual(&before));
}

TEST(ParametersZV, LibraryRecordRoundTrip) {
    ParametersZV p;
    p.bASS = 1;
    p.bTint = 2;  // only exactly 1 counts as on
    p.fTeeth = true;
    p.iTeeth = 61;
    p.inLUT = 4;
    p.outLUT = -1;
    p.colorLipstick = 0xFF123456u;
    p.iUber = 150;
    ZVFParams z;
    p.ToZVFParams(&z);
    EXPECT_EQ(z.bASS, 1);
    EXPECT_EQ(z.bTint, 0);
    // The presence flag follows the table number: 4 sets it, while -1, the value for no table,
    // leaves it at 0.
    EXPECT_EQ(z.hasInLUT, 1);
    EXPECT_EQ(z.hasOutLUT, 0);

    ParametersZV q;
    // Neither the default 100 nor the source's 150, so finding 42 afterwards proves that the field
    // was left alone.
    q.iUber = 42;
    q.FromZVFParams(&z);
    EXPECT_EQ(q.bASS, 1);
    EXPECT_EQ(q.bTint, 0);
    EXPECT_TRUE(q.fTeeth);
    EXPECT_EQ(q.iTeeth, 61);
    EXPECT_EQ(q.inLUT, 4);
    EXPECT_EQ(q.colorLipstick, 0xFF123456u);
    EXPECT_EQ(q.iUber, 42);  // not carried

    z.inLUT = 9;
    // The flag outranks the number: with it at 0 the 9 is ignored and the field goes back to -1,
    // replacing the 4 from the first conversion.
    z.hasInLUT = 0;
    q.FromZVFParams(&z);
    EXPECT_EQ(q.inLUT, -1);
}

}  // namespace
