// The editor window's layout per edition: which adjustment rows the tweaks panel
// shows and in which order, and which controls each edition hides in the tweaks
// and presets panels. Four layouts, chosen by the edition record's flags in this
// order, the first set flag deciding: the exposure edition (isLUMETRA), the eyes
// edition (isBRIVANE), the skin and face edition (isORCADA) and the common layout
// of every record with none of the three (the five-page editions).
//
// A layout is data: a row order (top to bottom, every row of AdjustmentRows once),
// the outlets hidden by name in both panels, and the hidden row numbers. A hidden
// row hides the controls tagged N, N + 100 and N + 200 of the tweaks panel, and
// those of rows 21 and up on the presets panel too; the tags N + 300 and N + 400
// are not covered by a hidden row (a layout names those controls). The control
// tagged 309 is hidden on the tweaks panel in every edition; 409 stays wherever
// row 9 shows.
//
// applyEditionLayout() puts a layout on the window's two panels. The widget tree
// it expects: a panel's container is its only child widget when it has exactly
// one, else the panel itself. The tweaks container holds a QVBoxLayout whose row
// widgets carry the dynamic property "row" (the row number) and hold their
// controls as direct children; every control carries its outlet name as
// objectName and its tag as the dynamic property "tag". Only the direct children
// of a container and of its row widgets are examined. The function only reorders
// row widgets and hides controls (a row widget whose controls are all hidden is
// hidden as well); it never shows anything and keeps no state, so running it
// again on the same window changes nothing.
#pragma once

#include <QString>

#include <span>
#include <vector>

class QWidget;
struct ProductDefines;
struct RowControl;

enum class EditionKind { Lumetra, Brivane, Orcada, Common };

// How the presets panel's page buttons get their images.
enum class PageImages {
    Unchanged,         // the page controls are hidden; nothing is loaded
    KeepWhenMissing,   // "presets_prev"/"presets_next"; a missing image keeps the button's own
    ClearWhenMissing,  // the same images; a missing image leaves the button without one
};

struct EditionLayout {
    EditionKind kind;
    int presetPages;                         // number of preset pages
    std::span<const int> rowOrder;           // tweaks panel, top to bottom
    std::span<const int> hiddenRows;         // row numbers hidden
    std::span<const char* const> hiddenOutlets;  // hidden by name, in both panels
    bool refreshPageCaption;                 // the page caption is written when the layout is applied
    PageImages pageImages;
};

// The property names of the widget tree.
inline constexpr const char* kTagProperty = "tag";
inline constexpr const char* kRowProperty = "row";
// The tag hidden on the tweaks panel in every edition.
inline constexpr int kAlwaysHiddenTag = 309;

EditionKind editionKindFor(const ProductDefines& product);
const EditionLayout& editionLayout(EditionKind kind);
const EditionLayout& editionLayoutFor(const ProductDefines& product);
const char* editionKindName(EditionKind kind);

// The outlets hidden by name in the exposure and eyes editions.
std::span<const char* const> hiddenOutletsSinglePurpose();

bool isRowHidden(const EditionLayout& layout, int rowNumber);
bool isOutletHidden(const EditionLayout& layout, const QString& outlet);
// Whether a control with that tag is hidden on the tweaks panel / on the presets
// panel by the layout's rows (and, on the tweaks panel, tag 309).
bool isTagHiddenInTweaks(const EditionLayout& layout, int tag);
bool isTagHiddenInPresets(const EditionLayout& layout, int tag);
// Whether a control of a tweaks-panel row shows: neither its name nor its tag hides it.
bool isControlShown(const EditionLayout& layout, const RowControl& control);
// The rows that show at least one control, in the layout's order.
std::vector<int> visibleRows(const EditionLayout& layout);

// The first direct child of `container` with that tag (the lookups by tag: a
// number field's slider is the first sibling tagged its tag - 100, a check box's
// the first tagged its tag + 100); null when none has it or container is null.
QWidget* findTaggedChild(QWidget* container, int tag);

// The container of a panel (see above).
QWidget* panelContainer(QWidget* panel);
// Applies the layout (see above). Either panel may be null.
void applyEditionLayout(const EditionLayout& layout, QWidget* tweaksPanel, QWidget* presetsPanel);
