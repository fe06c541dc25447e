// The preview layouts (see PreviewLayouts.h).
#include "editor/PreviewLayouts.h"

namespace {

// {type, model, splitView, splitterHor, single, dual, split, toggle}
const PreviewLayout kLayouts[] = {
    {0, PreviewModel::Original, false, std::nullopt, true, false, false, false},
    {1, PreviewModel::Vertical, std::nullopt, std::nullopt, false, true, false, true},
    {2, PreviewModel::Horizontal, std::nullopt, std::nullopt, false, true, false, true},
    {3, PreviewModel::Original, true, false, false, false, true, true},
    {4, PreviewModel::Original, true, true, false, false, true, true},
};

}  // namespace

std::optional<PreviewLayout> previewLayout(int previewType) {
    if (previewType < 0 || previewType > 4) return std::nullopt;
    // The type doubles as the table index, so the rows of kLayouts must stay in type order and the
    // range test must match their number.
    return kLayouts[previewType];
}

std::optional<int> previewTypeFor(PreviewChoice choice, int splitterOrientation) {
    const bool vertical = splitterOrientation != 0;
    switch (choice) {
        case PreviewChoice::Single: return 0;
        case PreviewChoice::Dual: return vertical ? 1 : 2;
        case PreviewChoice::Split: return vertical ? 3 : 4;
        case PreviewChoice::None: break;
    }
    return std::nullopt;
}

// Folds both orientations of a view into one choice, so the way back through previewTypeFor needs
// the orientation too: 3 gives Split, and Split with orientation 0 gives 4.
PreviewChoice choiceForStoredType(int previewType) {
    switch (previewType) {
        case 0: return PreviewChoice::Single;
        case 1:
        case 2: return PreviewChoice::Dual;
        case 3:
        case 4: return PreviewChoice::Split;
        default: return PreviewChoice::None;
    }
}

// The new type follows from the kind of view and the flipped orientation, not from the old type's
// own direction: type 3 with orientation 1 becomes type 4 with orientation 0.
HorVerToggle toggleHorVer(int previewType, int splitterOrientation) {
    HorVerToggle t;
    t.splitterOrientation = splitterOrientation != 0 ? 0 : 1;
    t.reselect = PreviewChoice::None;
    if (previewType == 3 || previewType == 4) t.reselect = PreviewChoice::Split;
    if (previewType == 1 || previewType == 2) t.reselect = PreviewChoice::Dual;
    // The dereference relies on previewTypeFor having a type for Dual and Split, the two choices
    // that reach it. None keeps the given type, even one outside 0..4.
    t.previewType = t.reselect == PreviewChoice::None ? previewType : *previewTypeFor(t.reselect, t.splitterOrientation);
    return t;
}
