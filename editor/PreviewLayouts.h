// The preview layouts of the editor window (the stored "preview_type"), as data:
// which pane-geometry model each makes current, whether the split line is on and
// which way it runs, the states of the three view buttons and whether the
// orientation toggle shows; and the rules that move between them.
//
//   type  layout                         model       split  splitter    single/dual/split  toggle
//   0     single view                    original    off    -           on/off/off         hidden
//   1     dual view (orientation 1)      vertical    -      -           off/on/off         shown
//   2     dual view (orientation 0)      horizontal  -      -           off/on/off         shown
//   3     split view (orientation 1)     original    on     vertical    off/off/on         shown
//   4     split view (orientation 0)     original    on     horizontal  off/off/on         shown
#pragma once

#include <optional>

enum class PreviewModel { Original, Vertical, Horizontal };

struct PreviewLayout {
    int type;                           // preview_type, 0..4
    PreviewModel model;
    std::optional<bool> splitView;      // set on the original model; nullopt: left as it is
    std::optional<bool> splitterHor;    // set on the original model; nullopt: left as it is
    bool singleOn, dualOn, splitOn;     // view buttons
    bool toggleVisible;                 // the horizontal/vertical toggle
};

// The layout of a preview type; nullopt for a type outside 0..4.
std::optional<PreviewLayout> previewLayout(int previewType);

// The view buttons' choices.
enum class PreviewChoice { None, Single, Dual, Split };

// The type the single, dual or split button gives with the splitter orientation
// (1 or 0; any non-zero value counts as 1). None gives nullopt.
std::optional<int> previewTypeFor(PreviewChoice choice, int splitterOrientation);

// What the stored type shows when the window opens: single for 0, dual for 1 and 2,
// split for 3 and 4, nothing for any other value (the window stays as it was).
PreviewChoice choiceForStoredType(int previewType);

// The orientation toggle: the orientation flips in every layout; the dual and split
// views are chosen again with the new orientation, the single view stays.
struct HorVerToggle {
    int splitterOrientation;  // the new orientation, 1 or 0
    PreviewChoice reselect;   // the choice to make again (None in the single view)
    int previewType;          // the type after the toggle
};
HorVerToggle toggleHorVer(int previewType, int splitterOrientation);
