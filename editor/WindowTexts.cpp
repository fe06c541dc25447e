// The window's texts (see WindowTexts.h).
#include "editor/WindowTexts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "editor/ProductDefines.h"
#include "editor/StringTable.h"

namespace {

using T = TextTarget;

// An array of exactly N string pointers. The spans in kLocalize take their length from N, so N has
// to match the number of names: one name too many does not compile, while one too few leaves a
// null pointer at the end that the span still counts. The arrays are at namespace scope because
// the tables store views of them, not copies.
template <size_t N>
using Keys = const char* const[N];

constexpr Keys<1> kPreviewFull = {"IDS_PREVIEW_FULL"};
constexpr Keys<1> kSplitView = {"IDS_SPLITVIEW"};
constexpr Keys<1> kDoubleView = {"IDS_DOUBLEVIEW"};
constexpr Keys<1> kToggleHorVer = {"IDS_TOGGLEHORVER"};
// The key is itself the English phrase, and it is looked up in the second table passed to
// localize, not in the one the other keys use.
constexpr Keys<1> kPleaseWait = {"Please Wait..."};
// This button and the next two also have rows in kTweaksTooltips with the same key strings.
// Whichever of localize and addTweaksTooltips ran last decides the tooltip, so a changed key has
// to be changed in both tables.
constexpr Keys<1> kTooltipNew = {"IDS_TOOLTIP_NEW"};
constexpr Keys<1> kTooltipUpdate = {"IDS_TOOLTIP_UPDATE"};
constexpr Keys<1> kTooltipRemove = {"IDS_TOOLTIP_REMOVE"};
constexpr Keys<1> kOpacity = {"IDS_OPACITY"};
constexpr Keys<1> kAutoCorrect = {"IDS_AUTO_CORRECT"};
constexpr Keys<1> kLow = {"IDS_ZV_TINTCOMBO_LOW"};
constexpr Keys<1> kMedium = {"IDS_ZV_TINTCOMBO_MEDIUM"};
constexpr Keys<1> kHigh = {"IDS_ZV_TINTCOMBO_HIGH"};
constexpr Keys<1> kContrast = {"IDS_CONTRAST"};
constexpr Keys<1> kHighContrast = {"IDS_RADIO_CONTRAST_HIGH_STATIC"};
constexpr Keys<1> kHighDefinition = {"IDS_RADIO_CONTRAST_HIGHDEFINITION_STATIC"};
constexpr Keys<1> kSkinDepth = {"IDS_CHECK_SKINDEPTH_STATIC"};
constexpr Keys<1> kNormal = {"IDS_RADIO_SKINDEPTH_NORMAL_STATIC"};
constexpr Keys<1> kBright = {"IDS_RADIO_SKINDEPTH_BRIGHT_STATIC"};
constexpr Keys<1> kFidelity = {"IDS_FIDELITY"};
// Position is the only link between a key and a pop-up item: key 0 titles item 0, key 1 titles
// item 1. Reordering the keys here without reordering the items would put the wrong words on a
// choice. The same holds for the other item lists below.
constexpr Keys<2> kFidelityItems = {"IDS_ZV_DCF_STANDARD", "IDS_ZV_DCF_VIVID"};
constexpr Keys<5> kNoiseItems = {"IDS_DEFAULT", "IDS_PORTRAIT", "IDS_ZV_NOISECOMBO_NIGHTSCENE",
                                 "IDS_ZV_NOISECOMBO_CAMERAPHONE", "IDS_ZV_NOISECOMBO_STRONGEST"};
constexpr Keys<1> kSharpening = {"IDS_SHARPENING"};
// Shared by two labels, tfNoiseStrength and tfUber, so another key here changes both.
constexpr Keys<1> kStrength = {"IDS_STRENGTH"};
constexpr Keys<1> kDetails = {"IDS_DETAILS"};
constexpr Keys<1> kDeflash = {"IDS_CHECK_DEFLASH_STATIC"};
constexpr Keys<1> kLightDiffusion = {"IDS_LIGHT_DIFFUSION"};
constexpr Keys<1> kCatchlight = {"IDS_CHECK_CATCHLIGHT_STATIC"};
constexpr Keys<1> kEyeenl = {"IDS_CHECK_EYEENL_STATIC"};
constexpr Keys<1> kExposure = {"IDS_EXPOSURE"};
constexpr Keys<1> kVibrancy = {"IDS_VIBRANCY"};
constexpr Keys<1> kTint = {"IDS_TINT_CORRECTION"};
constexpr Keys<1> kNoise = {"IDS_NOISE"};
constexpr Keys<1> kSilkora = {"IDS_CHECK_SILKORA_STATIC"};
// The order matters: localize picks index 0 when product.isORCADA is set and index 1 otherwise.
constexpr Keys<2> kSkinTone = {"IDS_INFRARED", "IDS_SKIN_TONE"};  // skin and face edition / others
constexpr Keys<1> kTeeth = {"IDS_CHECK_TEETH_STATIC"};
constexpr Keys<1> kFaceContouring = {"IDS_FACE_CONTOURING"};
constexpr Keys<1> kBlemish = {"IDS_CHECK_BLEMISH_STATIC"};
constexpr Keys<1> kRedEye = {"IDS_AUTO_RED_EYE"};
constexpr Keys<1> kEyecirc = {"IDS_CHECK_EYECIRC_STATIC"};
constexpr Keys<1> kEyeenh = {"IDS_CHECK_EYEENH_STATIC"};
constexpr Keys<5> kCatchlightItems = {"IDS_CATCHLIGHT_UMBRELLA", "IDS_CATCHLIGHT_RINGLIGHT", "IDS_CATCHLIGHT_SOFTBOX",
                                      "IDS_CATCHLIGHT_BEAUTYDISH", "IDS_CATCHLIGHT_OUTDOORS"};
constexpr Keys<1> kSkinToning = {"IDS_SKIN_TONING"};
constexpr Keys<1> kBlush = {"IDS_BLUSH"};
constexpr Keys<1> kLipSharpen = {"IDS_LIPSHARPEN"};
constexpr Keys<5> kSkinToningTypes = {"IDS_SKIN_TONING_WHITE", "IDS_SKIN_TONING_PALE", "IDS_SKIN_TONING_WARM",
                                      "IDS_SKIN_TONING_TAN", "IDS_SKIN_TONING_FOUNDATION"};
// Used by both btnSkinToningModePopup and btnSilkoraModePopup, whose items therefore have to stand
// in the same order, face before body.
constexpr Keys<2> kFaceBody = {"IDS_SFBMODE_FACE", "IDS_SFBMODE_BODY"};
constexpr Keys<3> kSmoothTypes = {"IDS_SMOOTH_SUBTLE", "IDS_SMOOTH_SOFTEN", "IDS_SMOOTH_EVEN"};
constexpr Keys<3> kLipSharpenTypes = {"IDS_LIPSHARPEN_FINE", "IDS_LIPSHARPEN_MEDIUM", "IDS_LIPSHARPEN_COARSE"};

// Each row names a widget, the way its text is set and the keys to read. The outlet has to equal
// the widget's objectName exactly, because a row without a match is passed over silently. The
// pluginWindow row has an empty key list, which works because the WindowTitle case never reads a
// key.
const TextAssignment kLocalize[] = {
    {"btnSingleView", T::Tooltip, kPreviewFull},
    {"btnSplitView", T::Tooltip, kSplitView},
    {"btnDualView", T::Tooltip, kDoubleView},
    {"btnToggleHorVer", T::Tooltip, kToggleHorVer},
    {"pluginWindow", T::WindowTitle, {}},
    {"processingText", T::ProcessingText, kPleaseWait},
    {"btnPresetsNew", T::Tooltip, kTooltipNew},
    {"btnPresetsUpdate", T::Tooltip, kTooltipUpdate},
    {"btnPresetsRemove", T::Tooltip, kTooltipRemove},
    {"tfOpacity", T::Label, kOpacity},
    {"tfAuto", T::Label, kAutoCorrect},
    {"tfLow", T::Label, kLow},
    {"tfMed", T::Label, kMedium},
    {"tfHigh", T::Label, kHigh},
    {"tfContrast", T::Label, kContrast},
    {"tfHighContrast", T::Label, kHighContrast},
    {"tfHighDefinition", T::Label, kHighDefinition},
    {"tfSkinDepth", T::Label, kSkinDepth},
    {"tfNormal", T::Label, kNormal},
    {"tfBright", T::Label, kBright},
    {"tfFidelity", T::Label, kFidelity},
    {"btnFidelityPopup", T::ItemTitles, kFidelityItems},
    {"btnNoisePopup", T::ItemTitles, kNoiseItems},
    {"tfSharpening", T::Label, kSharpening},
    {"tfNoiseStrength", T::Label, kStrength},
    {"tfNoiseDetails", T::Label, kDetails},
    {"tfDeflash", T::Label, kDeflash},
    {"tfLightdiffusion", T::Label, kLightDiffusion},
    {"tfCatchlight", T::Label, kCatchlight},
    {"tfEyeenl", T::Label, kEyeenl},
    {"tfExposure", T::Label, kExposure},
    {"tfVibrancy", T::Label, kVibrancy},
    {"tfTint", T::Label, kTint},
    {"tfNoise", T::Label, kNoise},
    {"tfSilkora", T::Label, kSilkora},
    {"tfSkintone", T::SkinToneLabel, kSkinTone},
    {"tfTeeth", T::Label, kTeeth},
    {"tfFaceslim", T::Label, kFaceContouring},
    {"tfBlemish", T::Label, kBlemish},
    {"tfRedeue", T::Label, kRedEye},
    {"tfEyecirc", T::Label, kEyecirc},
    {"tfEyeenh", T::Label, kEyeenh},
    {"btnCatchlightModePopup", T::ItemTitles, kCatchlightItems},
    {"tfSkinToning", T::Label, kSkinToning},
    {"tfBlush", T::Label, kBlush},
    {"tfLipSharpen", T::Label, kLipSharpen},
    {"btnSkinToningTypePopup", T::ItemTitles, kSkinToningTypes},
    {"btnSkinToningModePopup", T::ItemTitles, kFaceBody},
    {"btnSilkoraModePopup", T::ItemTitles, kFaceBody},
    {"btnSilkoraTypePopup", T::ItemTitles, kSmoothTypes},
    {"btnLipSharpenTypePopup", T::ItemTitles, kLipSharpenTypes},
    {"tfUber", T::Label, kStrength},
};

// Same shape as Keys, but holding widget names. The arrays are named objects because
// addTweaksTooltips recognises one row by the address of its array.
template <size_t N>
using Outlets = const char* const[N];

constexpr Outlets<1> oNew = {"btnPresetsNew"};
constexpr Outlets<1> oUpdate = {"btnPresetsUpdate"};
constexpr Outlets<1> oRemove = {"btnPresetsRemove"};
constexpr Outlets<1> oOpacity = {"tfOpacity"};
constexpr Outlets<2> oContrast = {"tfContrast", "btnContrast"};
constexpr Outlets<2> oSkinDepth = {"tfSkinDepth", "btnSkinDepth"};
constexpr Outlets<2> oFidelity = {"tfFidelity", "btnFidelity"};
// The label has to stay first: addTweaksTooltips sets its text again after handling index 0 of
// this very array. For the other rows the order of the names makes no difference to the result, as
// oDeflash shows with its button first.
constexpr Outlets<2> oSharpening = {"tfSharpening", "btnSharpening"};
constexpr Outlets<2> oDeflash = {"btnDeflash", "tfDeflash"};
constexpr Outlets<2> oLightDiffusion = {"tfLightdiffusion", "btnLightdiffusion"};
constexpr Outlets<3> oCatchlight = {"tfCatchlight", "btnCatchlight", "btnCatchlightModePopup"};
constexpr Outlets<2> oEyeenl = {"tfEyeenl", "btnEyeenl"};
constexpr Outlets<2> oExposure = {"btnExposure", "tfExposure"};
constexpr Outlets<2> oVibrancy = {"tfVibrancy", "btnVibrancy"};
constexpr Outlets<2> oTint = {"tfTint", "btnTint"};
constexpr Outlets<2> oNoise = {"tfNoise", "btnNoise"};
// The two pop-ups get the same tooltip as the label and the button, so the whole row explains
// itself alike wherever the mouse rests.
constexpr Outlets<4> oSilkora = {"tfSilkora", "btnSilkora", "btnSilkoraModePopup", "btnSilkoraTypePopup"};
constexpr Outlets<2> oSkinTone = {"tfSkintone", "btnSkintone"};
constexpr Outlets<2> oTeeth = {"tfTeeth", "btnTeeth"};
constexpr Outlets<2> oFaceslim = {"tfFaceslim", "btnFaceslim"};
constexpr Outlets<2> oBlemish = {"tfBlemish", "btnBlemish"};
// The label's name is spelled as in kLocalize. Both tables and the widget's objectName have to
// agree, or the label loses its text or its tooltip.
constexpr Outlets<2> oRedEye = {"tfRedeue", "btnRedeye"};
constexpr Outlets<2> oEyecirc = {"tfEyecirc", "btnEyecirc"};
constexpr Outlets<2> oEyeenh = {"tfEyeenh", "btnEyeenh"};
constexpr Outlets<2> oBlush = {"tfBlush", "btnBlush"};
constexpr Outlets<2> oLipSharpen = {"tfLipSharpen", "btnLipSharpen"};
constexpr Outlets<4> oSkinToning = {"tfSkinToning", "btnSkinToning", "btnSkinToningModePopup",
                                    "btnSkinToningTypePopup"};

// One key serves all the outlets of its row, so the text is looked up once and given to each
// widget found.
const TooltipAssignment kTweaksTooltips[] = {
    {oNew, "IDS_TOOLTIP_NEW"},
    {oUpdate, "IDS_TOOLTIP_UPDATE"},
    {oRemove, "IDS_TOOLTIP_REMOVE"},
    {oOpacity, "IDS_TOOLTIP_OPACITY"},
    {oContrast, "IDS_TOOLTIP_CONTRAST"},
    {oSkinDepth, "IDS_TOOLTIP_SKINDEPTH"},
    {oFidelity, "IDS_TOOLTIP_FIDELITY"},
    {oSharpening, "IDS_TOOLTIP_SHARPENING"},
    {oDeflash, "IDS_TOOLTIP_DEFLASH"},
    {oLightDiffusion, "IDS_TOOLTIP_LIGHTDIFFUSION"},
    {oCatchlight, "IDS_TOOLTIP_CATCHLIGHT"},
    {oEyeenl, "IDS_TOOLTIP_EYEENL"},
    {oExposure, "IDS_TOOLTIP_EXPOSURE"},
    {oVibrancy, "IDS_TOOLTIP_VIBRANCE"},
    {oTint, "IDS_TOOLTIP_TINTCORRECTION"},
    {oNoise, "IDS_TOOLTIP_NOISE"},
    {oSilkora, "IDS_TOOLTIP_SILKORA"},
    {oSkinTone, "IDS_TOOLTIP_SKINTONE"},
    {oTeeth, "IDS_TOOLTIP_TEETH"},
    {oFaceslim, "IDS_TOOLTIP_FACESLIM"},
    {oBlemish, "IDS_TOOLTIP_BLEMISH"},
    {oRedEye, "IDS_TOOLTIP_AUTOREDEYE"},
    {oEyecirc, "IDS_TOOLTIP_EYECIRC"},
    {oEyeenh, "IDS_TOOLTIP_EYEENH"},
    {oBlush, "IDS_TOOLTIP_BLUSH"},
    {oLipSharpen, "IDS_TOOLTIP_LIPSHARPEN"},
    {oSkinToning, "IDS_TOOLTIP_SKINTONING"},
};

QWidget* find(QWidget* root, const char* outlet) {
    const QString name = QString::fromLatin1(outlet);
    // findChild searches only below the root, so the root's own name has to be compared first.
    if (root->objectName() == name) return root;
    // The search goes through all levels of descendants and gives null when nothing matches, which
    // both callers test for.
    return root->findChild<QWidget*>(name);
}

// Tries the widget kinds in turn, since they share no common text setter. A widget of another kind
// matches no cast and is left as it is.
void setLabel(QWidget* w, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(text);
    }
}

void setItemTitles(QWidget* w, std::span<const char* const> keys, const StringTable& strings) {
    auto* combo = qobject_cast<QComboBox*>(w);
    if (combo == nullptr) return;
    // The smaller count bounds the loop on both sides. With the five noise keys, a pop-up of three
    // items gets the first three titles, and one of six keeps its sixth item's text. Items are
    // retitled in place, so none is added or removed and the selection stays.
    const int n = std::min(combo->count(), static_cast<int>(keys.size()));
    for (int i = 0; i < n; ++i) combo->setItemText(i, strings.text(QString::fromLatin1(keys[i])));
}

// The index is not checked, so the caller must know that the row has that many keys: at least one
// for the single-text targets, two for SkinToneLabel.
QString key(std::span<const char* const> keys, size_t i) { return QString::fromLatin1(keys[i]); }

}  // namespace

// Both views point at tables with static storage, so callers may keep them for the life of the
// program.
std::span<const TextAssignment> localizeTable() { return kLocalize; }
std::span<const TooltipAssignment> tweaksTooltipTable() { return kTweaksTooltips; }

QString windowTitleFor(const ProductDefines& product) {
    return product.PRODUCTNAME.isEmpty() ? QString::fromLatin1(kFamilyWindowTitle) : product.PRODUCTNAME;
}

// Walks kLocalize once, looking each widget up anew, so widgets created afterwards keep their
// built-in texts until it is called again. Calling it again simply assigns the texts once more.
void localize(QWidget* root, const ProductDefines& product, const StringTable& strings,
              const StringTable& localizable) {
    if (root == nullptr) return;
    for (const TextAssignment& a : kLocalize) {
        QWidget* w = find(root, a.outlet);
        if (w == nullptr) continue;
        // There is no default case: a new TextTarget value needs its own case here, otherwise its
        // rows would find their widget and set nothing.
        switch (a.target) {
            case T::Tooltip: w->setToolTip(strings.text(key(a.keys, 0))); break;
            case T::Label: setLabel(w, strings.text(key(a.keys, 0))); break;
            // The title goes to the top-level window that contains the widget, so pluginWindow may
            // itself be nested inside another window.
            case T::WindowTitle: w->window()->setWindowTitle(windowTitleFor(product)); break;
            case T::ItemTitles: setItemTitles(w, a.keys, strings); break;
            case T::ProcessingText: setLabel(w, localizable.text(key(a.keys, 0))); break;
            case T::SkinToneLabel: setLabel(w, strings.text(key(a.keys, product.isORCADA ? 0 : 1))); break;
        }
    }
}

void addTweaksTooltips(QWidget* root, const StringTable& strings) {
    if (root == nullptr) return;
    for (const TooltipAssignment& a : kTweaksTooltips) {
        const QString tip = strings.text(QString::fromLatin1(a.key));
        // Counts by index because the sharpening step below has to know when the first outlet has
        // been handled.
        for (size_t i = 0; i < a.outlets.size(); ++i) {
            QWidget* w = find(root, a.outlets[i]);
            // For the sharpening row the order is: tooltip on tfSharpening, text of tfSharpening,
            // tooltip on btnSharpening. The row is recognised by comparing array addresses, not
            // strings, so it has to keep referring to oSharpening itself and not to a copy with
            // equal names.
            if (w != nullptr) w->setToolTip(tip);
            // The sharpening label is set again between its two controls.
            if (a.outlets.data() == oSharpening && i == 0) {
                // Uses the same key as the label's row in kLocalize, so any other text put on the
                // label in the meantime is replaced on every call.
                if (QWidget* label = find(root, "tfSharpening")) setLabel(label, strings.text(QStringLiteral("IDS_SHARPENING")));
            }
        }
    }
}
