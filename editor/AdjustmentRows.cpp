// The rows table (see AdjustmentRows.h and AdjustmentRows.md).
#include "editor/AdjustmentRows.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "editor/ProductDefines.h"
#include "editor/ZentrovaParams.h"

namespace {

using K = RowControlKind;

// Controls of a row, in the order they stand in it (left to right): check box,
// label, pop-ups, slider, number field. A pop-up that names its row follows the
// label, so a layout that hides the label leaves the pop-up in the label's place.
// RowControl{outlet, kind, tag, modelKey, choices}

constexpr RowControl kLightDiffusion[] = {
    {"btnLightdiffusion", K::CheckBox, 0, "usesLightDiffusion", 0},
    {"tfLightdiffusion", K::Label, 0, nullptr, 0},
};
// The labels and the radio group share tag 1 with the check box, so a lookup by tag 1 gives
// whichever of them comes first among the siblings; only the outlet names tell them apart. The
// group's three buttons stand for autoCorrect values 0, 1 and 2.
constexpr RowControl kExposure[] = {
    {"btnExposure", K::CheckBox, 1, "usesExposure", 0},
    {"tfExposure", K::Label, 1, nullptr, 0},
    {"sldrExposure", K::Slider, 101, "exposure", 0},
    {"textExposure", K::NumberField, 201, "exposure", 0},
    {"tfAuto", K::Label, 1, nullptr, 0},
    {"matrixAutoExposure", K::RadioGroup, 1, "autoCorrect", 3},
    {"tfLow", K::Label, 1, nullptr, 0},
    {"tfMed", K::Label, 1, nullptr, 0},
    {"tfHigh", K::Label, 1, nullptr, 0},
};
// The pattern of a plain strength row. Slider and number field name the same model key and their
// tags lie 100 apart: from the field's 202 the slider is 202 - 100 = 102, and from the check box's
// 2 it is 2 + 100 = 102. A new row has to keep these offsets or the lookups by tag miss its
// slider.
constexpr RowControl kContrast[] = {
    {"btnContrast", K::CheckBox, 2, "usesContrast", 0},
    {"tfContrast", K::Label, 2, nullptr, 0},
    {"sldrContrast", K::Slider, 102, "contrast", 0},
    {"textContrast", K::NumberField, 202, "contrast", 0},
};
constexpr RowControl kSkinTone[] = {
    {"btnSkintone", K::CheckBox, 3, "usesSkinTone", 0},
    {"tfSkintone", K::Label, 3, nullptr, 0},
    {"sldrSkintone", K::Slider, 103, "skinTone", 0},
    {"textSkintone", K::NumberField, 203, "skinTone", 0},
};
constexpr RowControl kVibrancy[] = {
    {"btnVibrancy", K::CheckBox, 4, "usesVibrancy", 0},
    {"tfVibrancy", K::Label, 4, nullptr, 0},
    {"sldrVibrancy", K::Slider, 104, "vibrancy", 0},
    {"textVibrancy", K::NumberField, 204, "vibrancy", 0},
};
// There is no check box and no slider here, so the row's entry in kRows has a null onOffKey and a
// null strengthKey. The two buttons stand for contrastMode 0 and 1.
constexpr RowControl kContrastCurve[] = {
    {"matrixContrastMode", K::RadioGroup, 5, "contrastMode", 2},
    {"tfHighContrast", K::Label, 5, nullptr, 0},
    {"tfHighDefinition", K::Label, 5, nullptr, 0},
};
// The pop-up carries the plain tag 6, so a layout that hides row 6 hides it too, without naming
// it. Its two items are fidelity 0 and 1.
constexpr RowControl kFidelity[] = {
    {"btnFidelity", K::CheckBox, 6, "usesFidelity", 0},
    {"tfFidelity", K::Label, 6, nullptr, 0},
    {"btnFidelityPopup", K::PopUp, 6, "fidelity", 2},
};
constexpr RowControl kRedEye[] = {
    {"btnRedeye", K::CheckBox, 7, "autoRedEye", 0},
    {"tfRedeue", K::Label, 7, nullptr, 0},
};
constexpr RowControl kDeflash[] = {
    {"btnDeflash", K::CheckBox, 8, "usesDeflash", 0},
    {"tfDeflash", K::Label, 8, nullptr, 0},
    {"sldrDeflash", K::Slider, 108, "deflash", 0},
    {"textDeflash", K::NumberField, 208, "deflash", 0},
};
// Both pop-ups reduce to row 9 (409 % 100 and 309 % 100), but a hidden row 9 reaches only tags 9,
// 109 and 209. A layout that hides the row must therefore name the mode pop-up's outlet, or that
// pop-up alone keeps the row open.
constexpr RowControl kSilkora[] = {
    {"btnSilkora", K::CheckBox, 9, "usesSilkora", 0},
    {"tfSilkora", K::Label, 9, nullptr, 0},
    {"btnSilkoraModePopup", K::PopUp, 409, "silkoraMode", 2},
    {"btnSilkoraTypePopup", K::PopUp, 309, "silkoraType", 3},
    {"sldrSilkora", K::Slider, 109, "silkora", 0},
    {"textSilkora", K::NumberField, 209, "silkora", 0},
};
constexpr RowControl kSkinDepth[] = {
    {"btnSkinDepth", K::CheckBox, 10, "usesSkinDepth", 0},
    {"tfSkinDepth", K::Label, 10, nullptr, 0},
    {"sldrSkinDepth", K::Slider, 110, "skinDepth", 0},
    {"textSkinDepth", K::NumberField, 210, "skinDepth", 0},
    {"matrixSkinDepthMode", K::RadioGroup, 10, "skinDepthMode", 2},
    {"tfNormal", K::Label, 10, nullptr, 0},
    {"tfBright", K::Label, 10, nullptr, 0},
};
constexpr RowControl kBlemish[] = {
    {"btnBlemish", K::CheckBox, 11, "usesBlemish", 0},
    {"tfBlemish", K::Label, 11, nullptr, 0},
    {"sldrBlemish", K::Slider, 111, "blemish", 0},
    {"textBlemish", K::NumberField, 211, "blemish", 0},
};
constexpr RowControl kTeeth[] = {
    {"btnTeeth", K::CheckBox, 12, "usesTeeth", 0},
    {"tfTeeth", K::Label, 12, nullptr, 0},
    {"sldrTeeth", K::Slider, 112, "teeth", 0},
    {"textTeeth", K::NumberField, 212, "teeth", 0},
};
constexpr RowControl kFaceslim[] = {
    {"btnFaceslim", K::CheckBox, 13, "usesFaceslim", 0},
    {"tfFaceslim", K::Label, 13, nullptr, 0},
    {"sldrFaceslim", K::Slider, 113, "faceslim", 0},
    {"textFaceslim", K::NumberField, 213, "faceslim", 0},
};
// The row holds two settings: the pop-up picks noisePreset 0 to 4, while slider and field drive
// noiseStrength. The row's strengthKey is noiseStrength, so sliderRange() gives the range of that
// key and says nothing about the preset.
constexpr RowControl kNoise[] = {
    {"btnNoise", K::CheckBox, 14, "usesNoise", 0},
    {"tfNoise", K::Label, 14, nullptr, 0},
    {"btnNoisePopup", K::PopUp, 14, "noisePreset", 5},
    {"tfNoiseStrength", K::Label, 14, nullptr, 0},
    {"sldrNoiseStrength", K::Slider, 114, "noiseStrength", 0},
    {"textNoiseStrength", K::NumberField, 214, "noiseStrength", 0},
};
constexpr RowControl kSharpening[] = {
    {"btnSharpening", K::CheckBox, 15, "usesSharpening", 0},
    {"tfSharpening", K::Label, 15, nullptr, 0},
    {"sldrSharpening", K::Slider, 115, "sharpening", 0},
    {"textSharpening", K::NumberField, 215, "sharpening", 0},
};
constexpr RowControl kEyeEnhance[] = {
    {"btnEyeenh", K::CheckBox, 16, "usesEyeenh", 0},
    {"tfEyeenh", K::Label, 16, nullptr, 0},
    {"sldrEyeenh", K::Slider, 116, "eyeenh", 0},
    {"textEyeenh", K::NumberField, 216, "eyeenh", 0},
};
constexpr RowControl kEyeEnlarge[] = {
    {"btnEyeenl", K::CheckBox, 17, "usesEyeenl", 0},
    {"tfEyeenl", K::Label, 17, nullptr, 0},
    {"sldrEyeenl", K::Slider, 117, "eyeenl", 0},
    {"textEyeenl", K::NumberField, 217, "eyeenl", 0},
};
constexpr RowControl kEyeCircles[] = {
    {"btnEyecirc", K::CheckBox, 18, "usesEyecirc", 0},
    {"tfEyecirc", K::Label, 18, nullptr, 0},
    {"sldrEyecirc", K::Slider, 118, "eyecirc", 0},
    {"textEyecirc", K::NumberField, 218, "eyecirc", 0},
};
constexpr RowControl kCatchlight[] = {
    {"btnCatchlight", K::CheckBox, 19, "usesCatchlight", 0},
    {"tfCatchlight", K::Label, 19, nullptr, 0},
    {"btnCatchlightModePopup", K::PopUp, 19, "catchlightMode", 5},
    {"sldrCatchlight", K::Slider, 119, "catchlight", 0},
    {"textCatchlight", K::NumberField, 219, "catchlight", 0},
};
// The slider and the field do not follow the "sldr" and "text" naming of the other rows, so take
// outlet names from the table instead of building them from the row's id. The note has tag 20 and
// goes away with the row.
constexpr RowControl kTint[] = {
    {"btnTint", K::CheckBox, 20, "usesTint", 0},
    {"tfTint", K::Label, 20, nullptr, 0},
    {"noTintLabel", K::Note, 20, nullptr, 0},
    {"tintSlider", K::Slider, 120, "tintCorrection", 0},
    {"tintText", K::NumberField, 220, "tintCorrection", 0},
};
// As in row 9, hiding row 21 covers only 21, 121 and 221, so the pop-ups tagged 421 and 321 have
// to be hidden by name. A layout that does neither, such as the Orcada one, shows both.
constexpr RowControl kSkinToning[] = {
    {"btnSkinToning", K::CheckBox, 21, "usesSkinToning", 0},
    {"tfSkinToning", K::Label, 21, nullptr, 0},
    {"btnSkinToningModePopup", K::PopUp, 421, "skinToningMode", 2},
    {"btnSkinToningTypePopup", K::PopUp, 321, "skinToningType", 5},
    {"sldrSkinToning", K::Slider, 121, "skinToning", 0},
    {"textSkinToning", K::NumberField, 221, "skinToning", 0},
};
constexpr RowControl kBlush[] = {
    {"btnBlush", K::CheckBox, 22, "usesBlush", 0},
    {"tfBlush", K::Label, 22, nullptr, 0},
    {"sldrBlush", K::Slider, 122, "blush", 0},
    {"textBlush", K::NumberField, 222, "blush", 0},
};
constexpr RowControl kLipSharpen[] = {
    {"btnLipSharpen", K::CheckBox, 23, "usesLipSharpen", 0},
    {"tfLipSharpen", K::Label, 23, nullptr, 0},
    {"btnLipSharpenTypePopup", K::PopUp, 23, "lipSharpenType", 3},
    {"sldrLipSharpen", K::Slider, 123, "lipSharpen", 0},
    {"textLipSharpen", K::NumberField, 223, "lipSharpen", 0},
};
// A row without a switch: its strength has no on/off key. Row numbers have to stay below 100
// because the last two digits of a tag are read as the row, as in 130 % 100 = 30 and 230 % 100 =
// 30.
constexpr RowControl kNoiseDetail[] = {
    {"tfNoiseDetails", K::Label, 30, nullptr, 0},
    {"sldrNoiseDetail", K::Slider, 130, "noiseDetail", 0},
    {"textNoiseDetail", K::NumberField, 230, "noiseDetail", 0},
};
constexpr RowControl kOpacity[] = {
    {"tfOpacity", K::Label, 31, nullptr, 0},
    {"sldrOpacity", K::Slider, 131, "opacity", 0},
    {"textOpacity", K::NumberField, 231, "opacity", 0},
};

// {number, id, onOffKey, strengthKey, labelOutlet, labelKey, tooltipKey, controls}
const AdjustmentRow kRows[] = {
    {kLightDiffusionRow, "Lightdiffusion", "usesLightDiffusion", nullptr, "tfLightdiffusion", "IDS_LIGHT_DIFFUSION",
     "IDS_TOOLTIP_LIGHTDIFFUSION", kLightDiffusion},
    {1, "Exposure", "usesExposure", "exposure", "tfExposure", "IDS_EXPOSURE", "IDS_TOOLTIP_EXPOSURE", kExposure},
    {2, "Contrast", "usesContrast", "contrast", "tfContrast", "IDS_CONTRAST", "IDS_TOOLTIP_CONTRAST", kContrast},
    {3, "Skintone", "usesSkinTone", "skinTone", "tfSkintone", "IDS_SKIN_TONE", "IDS_TOOLTIP_SKINTONE", kSkinTone},
    {4, "Vibrancy", "usesVibrancy", "vibrancy", "tfVibrancy", "IDS_VIBRANCY", "IDS_TOOLTIP_VIBRANCE", kVibrancy},
    {5, "ContrastCurve", nullptr, nullptr, "tfHighContrast", "IDS_RADIO_CONTRAST_HIGH_STATIC", nullptr,
     kContrastCurve},
    {6, "Fidelity", "usesFidelity", nullptr, "tfFidelity", "IDS_FIDELITY", "IDS_TOOLTIP_FIDELITY", kFidelity},
    {7, "Redeye", "autoRedEye", nullptr, "tfRedeue", "IDS_AUTO_RED_EYE", "IDS_TOOLTIP_AUTOREDEYE", kRedEye},
    {8, "Deflash", "usesDeflash", "deflash", "tfDeflash", "IDS_CHECK_DEFLASH_STATIC", "IDS_TOOLTIP_DEFLASH",
     kDeflash},
    {9, "Silkora", "usesSilkora", "silkora", "tfSilkora", "IDS_CHECK_SILKORA_STATIC", "IDS_TOOLTIP_SILKORA",
     kSilkora},
    {10, "SkinDepth", "usesSkinDepth", "skinDepth", "tfSkinDepth", "IDS_CHECK_SKINDEPTH_STATIC",
     "IDS_TOOLTIP_SKINDEPTH", kSkinDepth},
    {11, "Blemish", "usesBlemish", "blemish", "tfBlemish", "IDS_CHECK_BLEMISH_STATIC", "IDS_TOOLTIP_BLEMISH",
     kBlemish},
    {12, "Teeth", "usesTeeth", "teeth", "tfTeeth", "IDS_CHECK_TEETH_STATIC", "IDS_TOOLTIP_TEETH", kTeeth},
    {13, "Faceslim", "usesFaceslim", "faceslim", "tfFaceslim", "IDS_FACE_CONTOURING", "IDS_TOOLTIP_FACESLIM",
     kFaceslim},
    {14, "Noise", "usesNoise", "noiseStrength", "tfNoise", "IDS_NOISE", "IDS_TOOLTIP_NOISE", kNoise},
    {15, "Sharpening", "usesSharpening", "sharpening", "tfSharpening", "IDS_SHARPENING", "IDS_TOOLTIP_SHARPENING",
     kSharpening},
    {16, "Eyeenh", "usesEyeenh", "eyeenh", "tfEyeenh", "IDS_CHECK_EYEENH_STATIC", "IDS_TOOLTIP_EYEENH",
     kEyeEnhance},
    {17, "Eyeenl", "usesEyeenl", "eyeenl", "tfEyeenl", "IDS_CHECK_EYEENL_STATIC", "IDS_TOOLTIP_EYEENL",
     kEyeEnlarge},
    {18, "Eyecirc", "usesEyecirc", "eyecirc", "tfEyecirc", "IDS_CHECK_EYECIRC_STATIC", "IDS_TOOLTIP_EYECIRC",
     kEyeCircles},
    {19, "Catchlight", "usesCatchlight", "catchlight", "tfCatchlight", "IDS_CHECK_CATCHLIGHT_STATIC",
     "IDS_TOOLTIP_CATCHLIGHT", kCatchlight},
    {20, "Tint", "usesTint", "tintCorrection", "tfTint", "IDS_TINT_CORRECTION", "IDS_TOOLTIP_TINTCORRECTION", kTint},
    {21, "SkinToning", "usesSkinToning", "skinToning", "tfSkinToning", "IDS_SKIN_TONING", "IDS_TOOLTIP_SKINTONING",
     kSkinToning},
    {22, "Blush", "usesBlush", "blush", "tfBlush", "IDS_BLUSH", "IDS_TOOLTIP_BLUSH", kBlush},
    {23, "LipSharpen", "usesLipSharpen", "lipSharpen", "tfLipSharpen", "IDS_LIPSHARPEN", "IDS_TOOLTIP_LIPSHARPEN",
     kLipSharpen},
    {30, "NoiseDetail", nullptr, "noiseDetail", "tfNoiseDetails", "IDS_DETAILS", nullptr, kNoiseDetail},
    {31, "Opacity", nullptr, "opacity", "tfOpacity", "IDS_OPACITY", "IDS_TOOLTIP_OPACITY", kOpacity},
};

}  // namespace

// The span views the static table, so it and the row pointers handed out below stay valid while
// the program runs and nobody has to free them.
std::span<const AdjustmentRow> AdjustmentRows() { return kRows; }

// Searches by number because a number is not an index beyond 23: row 30 stands at index 24 and row
// 31 at index 25. Number 0 finds light diffusion, while 24 to 29 and negative numbers give null.
const AdjustmentRow* adjustmentRow(int number) {
    for (const AdjustmentRow& r : kRows)
        if (r.number == number) return &r;
    return nullptr;
}

// Walks the controls of each row and stops at the first match. The comparison is exact, including
// case: "sldrNoiseStrength" gives row 14 and "sldrNoiseDetail" row 30. An outlet name must stay
// unique across the table, or the later row can't be reached this way.
const AdjustmentRow* adjustmentRowOfOutlet(const QString& outlet) {
    for (const AdjustmentRow& r : kRows)
        for (const RowControl& c : r.controls)
            if (outlet == QLatin1String(c.outlet)) return &r;
    return nullptr;
}

// The name must not be null, since strcmp reads it. The result points into the row's static
// control array, not into a copy.
const RowControl* AdjustmentRow::control(const char* outlet) const {
    for (const RowControl& c : controls)
        if (std::strcmp(c.outlet, outlet) == 0) return &c;
    return nullptr;
}

// The range is asked from the parameter model at each call, so the table holds no limits that
// would have to be kept in step with it.
std::optional<std::pair<int, int>> AdjustmentRow::sliderRange() const {
    if (strengthKey == nullptr) return std::nullopt;
    // The key has no value until keyForName() succeeds, so it may be read only after that check.
    ZentrovaParams::Key key;
    // A strength name the model does not know ends like a row without a slider, and clampToRow()
    // then falls back to 0..100. A misspelt key in the table thus shows up as a wrong range, not
    // as an error.
    if (!ZentrovaParams::keyForName(QString::fromLatin1(strengthKey), &key)) return std::nullopt;
    return std::pair{ZentrovaParams::minimum(key), ZentrovaParams::maximum(key)};
}

QString labelKeyFor(const AdjustmentRow& row, const ProductDefines& product) {
    // The exception is tied to the row number, so renumbering the skin-tone row means changing
    // this test too. The result is a string-table key, not the text to display.
    if (row.number == 3 && product.isORCADA) return QStringLiteral("IDS_INFRARED");
    return QString::fromLatin1(row.labelKey);
}

// Splits a tag into hundreds and row: 409 gives 4 and 9, hence row 9; 130 gives 1 and 30, hence
// row 30. It tests the form of the tag only, so 301 gives 1 although no control carries it.
int rowNumberOfTag(int tag) {
    // Light diffusion's tag 0 and an unknown tag both return 0, so a caller can't tell them apart
    // here. Negative tags are refused before the remainder, which would be negative as well.
    if (tag <= 0) return 0;
    const int n = tag % 100;
    // 509 fails on its hundreds and 125 because there is no row 25. Tag 100 does find row 0, light
    // diffusion, but n is then 0, the same answer as for no row.
    if (tag / 100 > 4 || adjustmentRow(n) == nullptr) return 0;
    return n;
}

int clampToRow(const AdjustmentRow& row, int value) {
    // Rows 0, 5, 6 and 7 have no strength key and use 0..100, where 130 becomes 100 and -5 becomes
    // 0.
    const auto range = row.sliderRange().value_or(std::pair{0, 100});
    // std::clamp requires the lower bound not to exceed the upper one, so this relies on the
    // model's minimum and maximum being in order.
    return std::clamp(value, range.first, range.second);
}
