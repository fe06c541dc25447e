// The rows table: every row number once, the tag rule, the keys of the parameter
// model, the outlets the window has.
#include "editor/AdjustmentRows.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QMetaProperty>

#include <map>
#include <set>
#include <string>

#include "editor/ProductDefines.h"
#include "editor/ZentrovaParams.h"

namespace {

// Collecting into a set drops repeats, so this alone cannot reveal a duplicated row; the caller
// must also compare the set's size with the table's.
std::set<int> rowNumbers() {
    std::set<int> out;
    for (const AdjustmentRow& r : AdjustmentRows()) out.insert(r.number);
    return out;
}

// The expected numbers are 1 to 23, 30, 31 and the light diffusion row. Adding or removing a row
// in the table means changing this set and, if the number falls in the gap, the list of numbers
// that must have no row.
TEST(AdjustmentRows, EveryRowNumberOnceAndLightDiffusionUnnumbered) {
    std::set<int> expect = {kLightDiffusionRow, 30, 31};
    for (int n = 1; n <= 23; ++n) expect.insert(n);
    EXPECT_EQ(rowNumbers(), expect);
    // Set equality still holds if two rows share a number, so the raw table size is compared as
    // well: one duplicate makes it larger by one.
    EXPECT_EQ(AdjustmentRows().size(), expect.size()) << "a row number appears twice";
    for (int n : expect) {
        // ASSERT rather than EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(adjustmentRow(n), nullptr) << n;
        EXPECT_EQ(adjustmentRow(n)->number, n);
    }
    // Probes below the range, at both ends of the gap between 23 and 30, just above 31 and far
    // beyond. The lookup must answer null and not a neighbouring row.
    for (int n : {-1, 24, 29, 32, 100}) EXPECT_EQ(adjustmentRow(n), nullptr) << n;
    // Tag 0 maps to no row in rowNumberOfTag, so controls of this row cannot be traced back
    // through their tags.
    for (const RowControl& c : adjustmentRow(kLightDiffusionRow)->controls) EXPECT_EQ(c.tag, 0) << c.outlet;
}

// A tag is the row number plus a step of a hundred that tells the controls of one row apart. For a
// row numbered 9, a slider would carry 109, a number field 209 and a check box 9, while pop-ups
// may use 9, 309 or 409.
TEST(AdjustmentRows, TagsFollowTheStepsOfAHundred) {
    std::set<int> extraTags;
    for (const AdjustmentRow& r : AdjustmentRows()) {
        // All tags of this row are 0, as the previous test checks, so the number-plus-step rule
        // does not apply to it.
        if (r.number == kLightDiffusionRow) continue;
        SCOPED_TRACE(r.id);
        int sliders = 0, fields = 0, boxes = 0;
        for (const RowControl& c : r.controls) {
            SCOPED_TRACE(c.outlet);
            switch (c.kind) {
                case RowControlKind::Slider:
                    ++sliders;
                    EXPECT_EQ(c.tag, r.number + 100);
                    break;
                case RowControlKind::NumberField:
                    ++fields;
                    EXPECT_EQ(c.tag, r.number + 200);
                    break;
                case RowControlKind::CheckBox:
                    ++boxes;
                    EXPECT_EQ(c.tag, r.number);
                    break;
                case RowControlKind::PopUp:
                    EXPECT_TRUE(c.tag == r.number || c.tag == r.number + 300 || c.tag == r.number + 400);
                    // Row numbers end at 31, so a tag above 300 can only be one of the two extra
                    // pop-up steps. These are gathered over the whole table and compared after the
                    // loop.
                    if (c.tag > 300) extraTags.insert(c.tag);
                    break;
                default: EXPECT_EQ(c.tag, r.number);
            }
            // Checks the reverse direction: taking the step off the tag must lead back to the row
            // that owns the control.
            EXPECT_EQ(rowNumberOfTag(c.tag), r.number);
        }
        // A strength key and its controls come together: a row with the key has exactly one slider
        // and one number field, a row without it has neither. The on/off key and the check box are
        // tied in the same way.
        EXPECT_EQ(sliders, r.strengthKey ? 1 : 0);
        EXPECT_EQ(fields, r.strengthKey ? 1 : 0);
        EXPECT_EQ(boxes, r.onOffKey ? 1 : 0);
    }
    // Only rows 9 and 21 use the extra steps, and each uses both. A further pop-up tagged this way
    // in another row must be added here.
    EXPECT_EQ(extraTags, (std::set<int>{309, 409, 321, 421}));
}

TEST(AdjustmentRows, KeysArePropertiesOfTheParameterModel) {
    // The static meta-object describes the properties without needing an instance of the model.
    const QMetaObject& meta = ZentrovaParams::staticMetaObject;
    for (const AdjustmentRow& r : AdjustmentRows()) {
        SCOPED_TRACE(r.id);
        for (const RowControl& c : r.controls) {
            SCOPED_TRACE(c.outlet);
            const bool needsKey = c.kind != RowControlKind::Label && c.kind != RowControlKind::Note;
            // Labels and notes must have a null key and the other kinds a non-null one. The
            // assertion stops the test before a null key could reach the property lookup.
            ASSERT_EQ(c.modelKey != nullptr, needsKey);
            if (!needsKey) continue;
            // Qt returns -1 for an unknown name, so a misspelt key in the table shows up here.
            const int index = meta.indexOfProperty(c.modelKey);
            ASSERT_GE(index, 0) << c.modelKey << " is no property";
            EXPECT_TRUE(meta.property(index).isWritable());
            EXPECT_TRUE(meta.property(index).hasNotifySignal());
            if (c.kind == RowControlKind::CheckBox) {
                // The strings are compared by content, and a null row key fails against a non-null
                // control key. A check box therefore cannot exist in a row without an on/off key.
                EXPECT_STREQ(c.modelKey, r.onOffKey);
            }
            if (c.kind == RowControlKind::Slider || c.kind == RowControlKind::NumberField) {
                EXPECT_STREQ(c.modelKey, r.strengthKey);
            }
            if (c.kind == RowControlKind::PopUp || c.kind == RowControlKind::RadioGroup) {
                EXPECT_GE(c.choices, 2);
                // Item i is the value i: every item must be a value the key takes.
                ZentrovaParams::Key key;
                if (ZentrovaParams::keyForName(QString::fromLatin1(c.modelKey), &key)) {
                    EXPECT_LE(ZentrovaParams::minimum(key), 0);
                    // Items count from 0, so a pop-up with 3 choices yields 0, 1 and 2, and the
                    // key's maximum must be at least 2. A larger maximum passes.
                    EXPECT_GE(ZentrovaParams::maximum(key), c.choices - 1);
                } else {
                    EXPECT_STREQ(c.modelKey, "autoCorrect") << "only the exposure level is outside the key list";
                    EXPECT_EQ(c.choices, 3);
                }
            } else {
                EXPECT_EQ(c.choices, 0);
            }
        }
        if (r.onOffKey) {
            ZentrovaParams::Key key;
            ASSERT_TRUE(ZentrovaParams::keyForName(QString::fromLatin1(r.onOffKey), &key));
            EXPECT_EQ(ZentrovaParams::maximum(key), 1) << "an on/off key";
        }
    }
}

TEST(AdjustmentRows, EveryCorrectionKeyHasAControlButComplexion) {
    std::set<std::string> bound;
    for (const AdjustmentRow& r : AdjustmentRows())
        for (const RowControl& c : r.controls)
            if (c.modelKey) bound.insert(c.modelKey);
    // Comparing the exact set of leftovers works both ways: a new key without a control fails the
    // test, and so does giving the excepted key a control.
    std::set<std::string> unbound;
    // Relies on the key values running from 0 to kKeyCount - 1 without gaps, since each index is
    // cast straight to a key.
    for (int k = 0; k < ZentrovaParams::kKeyCount; ++k) {
        const char* name = ZentrovaParams::keyName(static_cast<ZentrovaParams::Key>(k));
        if (!bound.count(name)) unbound.insert(name);
    }
    // The window has no complexion control (AdjustmentRows.md).
    EXPECT_EQ(unbound, (std::set<std::string>{"usesComplexionAdjustment"}));
}

TEST(AdjustmentRows, OutletsAreUniqueAndCoverTheWindowsAdjustmentOutlets) {
    std::map<std::string, int> seen;
    for (const AdjustmentRow& r : AdjustmentRows())
        for (const RowControl& c : r.controls) ++seen[c.outlet];
    // Outlet names must be unique across the whole table, not just within a row, because
    // adjustmentRowOfOutlet finds a row from the name alone.
    for (const auto& [outlet, count] : seen) EXPECT_EQ(count, 1) << outlet;
    // The adjustment outlets of the editor window, group by group.
    const char* const windowOutlets[] = {
        "btnExposure", "tfExposure", "matrixAutoExposure", "tfAuto", "tfLow", "tfMed", "tfHigh", "tfOpacity",
        "btnContrast", "tfContrast", "tfHighContrast", "tfHighDefinition", "btnSkinDepth", "tfSkinDepth", "tfNormal",
        "tfBright", "btnFidelity", "tfFidelity", "btnFidelityPopup", "btnSharpening", "tfSharpening",
        "sldrSharpening", "btnNoise", "tfNoise", "btnNoisePopup", "tfNoiseStrength", "tfNoiseDetails",
        "btnVibrancy", "tfVibrancy", "btnTint", "tfTint", "noTintLabel", "tintSlider", "tintText",
        "btnLightdiffusion", "tfLightdiffusion", "btnSkintone", "tfSkintone", "btnRedeye", "tfRedeue",
        "btnSilkora", "tfSilkora", "btnSilkoraModePopup", "btnSilkoraTypePopup", "btnDeflash", "tfDeflash",
        "btnEyeenl", "tfEyeenl", "btnEyeenh", "tfEyeenh", "btnCatchlight", "tfCatchlight",
        "btnCatchlightModePopup", "btnTeeth", "tfTeeth", "btnFaceslim", "tfFaceslim", "btnBlemish", "tfBlemish",
        "btnEyecirc", "tfEyecirc", "btnSkinToning", "tfSkinToning", "btnSkinToningModePopup",
        "btnSkinToningTypePopup", "btnBlush", "tfBlush", "btnLipSharpen", "tfLipSharpen", "btnLipSharpenTypePopup",
    };
    // This checks one direction only: a listed name missing from the table fails, but an extra
    // outlet in the table passes unnoticed. Names must match the table letter for letter.
    for (const char* o : windowOutlets) {
        EXPECT_TRUE(seen.count(o)) << o;
        EXPECT_NE(adjustmentRowOfOutlet(QString::fromLatin1(o)), nullptr) << o;
    }
    EXPECT_EQ(adjustmentRowOfOutlet(QStringLiteral("btnPresetsNew")), nullptr);
    EXPECT_EQ(adjustmentRowOfOutlet(QStringLiteral("tintSlider"))->number, 20);
    // Names follow the kind: labels "tf", check boxes and pop-ups "btn", pop-ups end in "Popup".
    for (const AdjustmentRow& r : AdjustmentRows()) {
        EXPECT_NE(r.control(r.labelOutlet), nullptr) << r.id;
        for (const RowControl& c : r.controls) {
            const QString o = QString::fromLatin1(c.outlet);
            // Kinds other than these three fall through to true, so names such as tintSlider and
            // matrixAutoExposure are free of the prefix rule.
            const bool nameFits = c.kind == RowControlKind::Label      ? o.startsWith(u"tf")
                                  : c.kind == RowControlKind::CheckBox ? o.startsWith(u"btn")
                                  : c.kind == RowControlKind::PopUp    ? o.startsWith(u"btn") && o.endsWith(u"Popup")
                                                                       : true;
            EXPECT_TRUE(nameFits) << c.outlet;
        }
    }
}

TEST(AdjustmentRows, SliderRangesComeFromTheParameterModel) {
    const struct {
        int row;
        std::optional<std::pair<int, int>> range;
    } cases[] = {
        {1, std::pair{0, 150}},     // exposure
        {15, std::pair{0, 200}},    // sharpening, percent of 0..2
        {20, std::pair{0, 150}},    // tint, percent of 0..1.5
        {14, std::pair{-30, 30}},   // noise strength offset
        {30, std::pair{-5, 5}},     // noise detail offset
        {31, std::pair{0, 100}},    // opacity
        {7, std::nullopt},          // red eye: on/off only
        {5, std::nullopt},          // the contrast curve: a choice
        {kLightDiffusionRow, std::nullopt},
    };
    // Two optionals are equal when both are empty or both hold the same pair, so rows without a
    // slider must return nullopt and not a range such as 0 to 0.
    for (const auto& c : cases) EXPECT_EQ(adjustmentRow(c.row)->sliderRange(), c.range) << c.row;
}

TEST(AdjustmentRows, ClampToTheRowsRangeAndTagsToRows) {
    const struct {
        int row, value, expect;
    } clamps[] = {
        {30, 9, 5}, {30, -9, -5}, {30, 3, 3}, {14, -31, -30}, {31, 101, 100}, {1, 151, 150},
        {kLightDiffusionRow, 250, 100}, {7, -1, 0},
    };
    // The last two cases have no slider range, yet are still limited: 250 becomes 100 and -1
    // becomes 0.
    for (const auto& c : clamps) EXPECT_EQ(clampToRow(*adjustmentRow(c.row), c.value), c.expect) << c.row;

    const struct {
        int tag, row;
    } tags[] = {{0, 0}, {-5, 0}, {1, 1}, {101, 1}, {201, 1}, {309, 9}, {409, 9}, {421, 21}, {131, 31},
                {24, 0}, {125, 0}, {509, 0}, {1000, 0}};
    // A result of 0 means no row. Tag 125 has a valid step but leaves 25, which is not a row; 509
    // leaves 9, but 500 is not a step in use.
    for (const auto& t : tags) EXPECT_EQ(rowNumberOfTag(t.tag), t.row) << t.tag;
}

TEST(AdjustmentRows, SkinToneLabelFollowsTheEdition) {
    const AdjustmentRow& skinTone = *adjustmentRow(3);
    const AdjustmentRow& contrast = *adjustmentRow(2);
    const auto orcada = ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID));
    const auto orcadaPS = ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaPSBundleID));
    const auto lumetra = ProductDefines::productDefinesForBundleID(QStringLiteral("com.kestrelon.lumetra.PSBundle"));
    const auto forgeline = ProductDefines::productDefinesForBundleID(QStringLiteral("com.kestrelon.forgeline"));
    // The label key depends on the product defines passed in: the first two bundle IDs replace the
    // row's usual label, the other two keep it. The contrast row shows that the replacement does
    // not spread to other rows.
    EXPECT_EQ(labelKeyFor(skinTone, orcada), u"IDS_INFRARED");
    EXPECT_EQ(labelKeyFor(skinTone, orcadaPS), u"IDS_INFRARED");
    EXPECT_EQ(labelKeyFor(skinTone, lumetra), u"IDS_SKIN_TONE");
    EXPECT_EQ(labelKeyFor(skinTone, forgeline), u"IDS_SKIN_TONE");
    EXPECT_EQ(labelKeyFor(contrast, orcada), u"IDS_CONTRAST");
    // The tooltip key is read from the row itself, without product defines, so it is the same
    // whichever label is chosen.
    EXPECT_STREQ(skinTone.tooltipKey, "IDS_TOOLTIP_SKINTONE");
}

}  // namespace
