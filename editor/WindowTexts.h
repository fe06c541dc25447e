// The words of the editor window: the labels, pop-up items, tooltips, title and
// processing text that come from the edition's string tables, whatever the
// window's widgets were built with. Two operations put them in place:
//
//  - localize(): once, after the window's widgets exist: labels, the view and
//    preset-list button tooltips, pop-up item titles, the window title and the
//    processing text;
//  - addTweaksTooltips(): every time the tweaks panel is shown: the tooltips of
//    the adjustment controls (and the sharpening label again).
//
// Both only assign texts; neither changes a value, a state, a geometry or the
// visibility of a widget. The tables are data (localizeTable, tweaksTooltipTable).
//
// Widgets are found by objectName anywhere below the root (the root itself
// included); a name no widget has is skipped. A label is a QLabel, a button, a
// line edit or a group box (whose title is set). A pop-up is a QComboBox: its
// items are titled in order, as far as it has items; titles without an item are
// skipped. A key the table lacks shows as the key itself (StringTable's rule).
//
// The window title is the edition's product name from the start (the family name
// "Kestrelon Imaging Zentrova" only for a record without one). The processing
// text comes from the "Localizable" table, every other text from "stringtable".
// The skin-tone label reads "IDS_INFRARED" in the skin and face edition and
// "IDS_SKIN_TONE" elsewhere; its tooltip is "IDS_TOOLTIP_SKINTONE" in every
// edition.
#pragma once

#include <QString>

#include <span>

class QWidget;
class StringTable;
struct ProductDefines;

enum class TextTarget {
    Tooltip,         // setToolTip of the widget
    Label,           // the widget's text
    WindowTitle,     // the window title: the product name
    ItemTitles,      // the pop-up's items, in order
    ProcessingText,  // the label's text from the "Localizable" table
    SkinToneLabel,   // the label's text by the edition rule
};

struct TextAssignment {
    const char* outlet;
    TextTarget target;
    std::span<const char* const> keys;  // one key, several for ItemTitles, none for WindowTitle
};

struct TooltipAssignment {
    std::span<const char* const> outlets;  // the controls that get the tooltip, in order
    const char* key;
};

// The assignments of localize(), in the order they are made.
std::span<const TextAssignment> localizeTable();
// The assignments of addTweaksTooltips(), in order. The sharpening row also sets
// its label again from "IDS_SHARPENING", between its two controls.
std::span<const TooltipAssignment> tweaksTooltipTable();

// The family name a window without a product name shows.
inline constexpr const char* kFamilyWindowTitle = "Kestrelon Imaging Zentrova";

// The window title of an edition.
QString windowTitleFor(const ProductDefines& product);

// localize(): `strings` is the edition's "stringtable", `localizable` its
// "Localizable" table.
void localize(QWidget* root, const ProductDefines& product, const StringTable& strings,
              const StringTable& localizable);

// addTweaksTooltips().
void addTweaksTooltips(QWidget* root, const StringTable& strings);
