// The adjustment rows of the tweaks panel: one table that says, for each row
// number, which adjustment the row is, which keys of the parameter model
// (ZentrovaParams) its controls follow and set, the outlet names and tags of its
// controls, and the string-table keys of its label and tooltip.
//
// Tags: a row's check box, its label and its other controls carry the row number
// N, its slider N + 100 and its number field N + 200; the two rows with a pair of
// extra pop-ups carry them as N + 300 and N + 400 (309/409 and 321/421). Lookups
// by tag walk the direct children of the row's container, so the steps of 100
// lead from a check box or a number field to the row's slider.
//
// The row numbers are 1..23, 30 and 31. One more row, light diffusion, has no
// number: its controls carry tag 0 and every layout finds them by name. In the
// layout tables that row stands as kLightDiffusionRow.
//
// editor/AdjustmentRows.md says which adjustment each row is and why.
#pragma once

#include <QString>

#include <optional>
#include <span>

struct ProductDefines;

// What a control of a row is.
enum class RowControlKind : unsigned char {
    Label,        // a text field used as a label (outlet name "tf...")
    CheckBox,     // the row's on/off switch (model key: an on/off key)
    Slider,       // the row's strength (tag N + 100)
    NumberField,  // the strength as a typed number (tag N + 200)
    PopUp,        // a pop-up whose item i is the model value i
    RadioGroup,   // radio buttons whose button i is the model value i
    Note,         // a text shown in place of the slider (tint's "no cast" note)
};

struct RowControl {
    const char* outlet;    // objectName of the widget
    RowControlKind kind;
    int tag;               // N, N + 100, N + 200, N + 300 or N + 400; 0 for the unnumbered row
    const char* modelKey;  // ZentrovaParams property it follows and sets; null for labels and notes
    int choices;           // PopUp and RadioGroup: the number of items; 0 otherwise
};

struct AdjustmentRow {
    int number;               // 1..23, 30, 31; kLightDiffusionRow for light diffusion
    const char* id;           // short name; the row widget is called "row" + id
    const char* onOffKey;     // the check box's key; null for a row without one
    const char* strengthKey;  // the slider's and number field's key; null without a slider
    const char* labelOutlet;  // the label that names the row; null when a pop-up names it
    const char* labelKey;     // its string-table key (the skin edition's skin-tone row: labelKeyFor)
    const char* tooltipKey;   // the tooltip of its controls
    std::span<const RowControl> controls;  // in the order they stand in the row

    // The row's slider range (the strength key's range in its unit); nullopt
    // without a slider.
    std::optional<std::pair<int, int>> sliderRange() const;
    // The control of that outlet; null when the row has none.
    const RowControl* control(const char* outlet) const;
};

// The row number of light diffusion in the layout tables (its controls: tag 0).
inline constexpr int kLightDiffusionRow = 0;

// Every row, ordered by number, light diffusion first.
std::span<const AdjustmentRow> AdjustmentRows();

// The row of a number; null for a number no row has.
const AdjustmentRow* adjustmentRow(int number);
// The row that holds a control of that outlet name; null when none does.
const AdjustmentRow* adjustmentRowOfOutlet(const QString& outlet);

// The label key of a row in an edition: the skin-tone row is labelled
// "IDS_INFRARED" in the skin and face edition and "IDS_SKIN_TONE" elsewhere;
// every other row has its labelKey.
QString labelKeyFor(const AdjustmentRow& row, const ProductDefines& product);

// The row number of a tag (N for N, N + 100, ... N + 400); 0 for a tag that no
// row number gives.
int rowNumberOfTag(int tag);

// Clamps a value typed or slid into a row's control to the row's slider range;
// without a slider the value is kept in 0..100.
int clampToRow(const AdjustmentRow& row, int value);
