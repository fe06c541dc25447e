// The layouts per edition (see EditionLayout.h and AdjustmentRows.md).
#include "editor/EditionLayout.h"

#include <QBoxLayout>
#include <QVariant>
#include <QWidget>

#include <algorithm>

#include "editor/AdjustmentRows.h"
#include "editor/ProductDefines.h"

namespace {

// The value is 0, so this row can be placed in an order but not hidden through a list of hidden
// rows: tagOfRows() refuses tag 0. Hiding it would take its outlet names.
constexpr int LD = kLightDiffusionRow;

// The full window, top to bottom: tone and colour, noise and sharpening, light
// diffusion, flash and eyes, skin, make-up, opacity. The exposure and eyes
// editions keep this order; their hidden rows close up.
constexpr int kCommonOrder[] = {1, 2, 5, 3, 4, 6, 20, 15, 14, 30, LD, 7, 8, 16, 17, 18, 19,
                                9, 10, 11, 12, 13, 21, 22, 23, 31};

// The skin and face edition: the rows it raises (skin and make-up, then noise)
// stand above the rows it leaves in place (noise detail, sharpening, light
// diffusion), and the rows it lowers (tone, red eye, flash shine) end the panel.
// Its hidden rows follow.
constexpr int kOrcadaOrder[] = {9, 10, 11, 12, 13, 21, 22, 23, 14,  // raised
                                30, 15, LD,                          // in place
                                1, 2, 3, 7, 8,                       // lowered
                                4, 5, 6, 16, 17, 18, 19, 20, 31};    // hidden

// What remains is 1, 2, 5, 15, light diffusion and 31, in that order.
constexpr int kLumetraHidden[] = {3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 30};
// Row 20 is not listed, yet it closes as well, because all five of its outlets are in
// kSinglePurposeHidden.
constexpr int kBrivaneHidden[] = {3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 21, 22, 23, 30};
// The same nine rows end kOrcadaOrder; keep the two lists in step.
constexpr int kOrcadaHidden[] = {4, 5, 6, 16, 17, 18, 19, 20, 31};
constexpr int kCommonHidden[] = {21, 22, 23};

// The names act on both panels. Many belong to rows that are hidden by number anyway, but on the
// presets panel numbers below 21 hide nothing, so a control such as "tfTeeth" goes away there only
// by its name.
constexpr const char* kSinglePurposeHidden[] = {
    "tfSkinDepth", "tfNormal", "tfBright", "btnSkinDepth", "tfFidelity", "btnFidelity", "btnFidelityPopup",
    "btnNoisePopup", "tfNoiseStrength", "tfNoiseDetails", "btnDeflash", "tfDeflash", "tfVibrancy", "btnVibrancy",
    "tfTint", "btnTint", "tfNoise", "btnNoise", "tfSilkora", "btnSilkora", "tfSkintone", "btnSkintone", "tfTeeth",
    "btnTeeth", "tfFaceslim", "btnFaceslim", "tfBlemish", "btnBlemish", "noTintLabel", "tintSlider", "tintText",
    "btnPresetsPrev", "btnPresetsNext", "tfPresetsMode", "groupUber", "btnSkinToningModePopup",
    "btnSkinToningTypePopup", "btnSilkoraModePopup", "btnSilkoraTypePopup",
};
// The build stops when a name is added or dropped without changing this count.
static_assert(std::size(kSinglePurposeHidden) == 39);

constexpr const char* kOrcadaHiddenOutlets[] = {
    "tfFidelity", "btnFidelity", "btnFidelityPopup", "btnCatchlight", "tfCatchlight", "tfVibrancy",
    "btnVibrancy", "tfTint", "btnTint", "noTintLabel", "tintSlider", "tintText",
};

// The common layout hides the catch-light label; the row's pop-up, which follows
// the label, then stands in its place beside the check box.
constexpr const char* kCommonHiddenOutlets[] = {
    "btnSilkoraModePopup", "btnSilkoraTypePopup", "tfCatchlight", "groupUber",
    "btnSkinToningModePopup", "btnSkinToningTypePopup",
};

// editionLayout() uses the EditionKind value as an index, so the entries must stand in the order
// of the enumerators.
const EditionLayout kLayouts[] = {
    {EditionKind::Lumetra, 1, kCommonOrder, kLumetraHidden, kSinglePurposeHidden, false, PageImages::Unchanged},
    {EditionKind::Brivane, 1, kCommonOrder, kBrivaneHidden, kSinglePurposeHidden, false, PageImages::Unchanged},
    {EditionKind::Orcada, 2, kOrcadaOrder, kOrcadaHidden, kOrcadaHiddenOutlets, true, PageImages::KeepWhenMissing},
    {EditionKind::Common, 5, kCommonOrder, kCommonHidden, kCommonHiddenOutlets, true, PageImages::ClearWhenMissing},
};

// A widget without the property yields 0, the same as light diffusion's tag, and 0 hides nothing.
int tagOf(const QWidget* w) { return w->property(kTagProperty).toInt(); }
// Tests that the property exists, not its value, because row number 0 is a valid one.
bool isRowWidget(const QWidget* w) { return w->property(kRowProperty).isValid(); }

// A row's own tags: N, N + 100, N + 200 for a hidden row N.
bool tagOfRows(std::span<const int> rows, int tag, int minimumRow) {
    if (tag <= 0) return false;
    const int n = tag % 100;
    // With row 21 hidden, 221 passes (2 and 21) and 321 does not. With minimumRow 21, tag 112 is
    // refused even if row 12 is hidden.
    if (tag / 100 > 2 || n < minimumRow) return false;
    return std::find(rows.begin(), rows.end(), n) != rows.end() && n != LD;
}

QList<QWidget*> directChildWidgets(QWidget* w) {
    return w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

// The controls a layout looks at: the direct children of the container and of the
// row widgets among them.
QList<QWidget*> examinedControls(QWidget* container) {
    QList<QWidget*> out;
    for (QWidget* w : directChildWidgets(container)) {
        if (isRowWidget(w)) {
            // The row widget is replaced by its controls, so names and tags are never tested on
            // the row widget itself.
            out += directChildWidgets(w);
        } else {
            out.append(w);
        }
    }
    return out;
}

int orderRank(const EditionLayout& layout, int row) {
    const auto it = std::find(layout.rowOrder.begin(), layout.rowOrder.end(), row);
    // A missing row gets the rank 26, the length of the order, and the stable sort keeps several
    // such rows as they stood.
    return static_cast<int>(it - layout.rowOrder.begin());  // rows the order lacks go last
}

void reorderRows(const EditionLayout& layout, QWidget* container) {
    auto* box = qobject_cast<QBoxLayout*>(container->layout());
    if (box == nullptr) return;
    // Stretch and alignment belong to the layout item and are lost when the widget is removed, so
    // they are saved to travel with the widget. The index stays with the position.
    struct Slot {
        int index;
        QWidget* widget;
        int stretch;
        Qt::Alignment alignment;
    };
    std::vector<Slot> rowSlots;
    for (int i = 0; i < box->count(); ++i) {
        QLayoutItem* item = box->itemAt(i);
        QWidget* w = item->widget();
        if (w != nullptr && isRowWidget(w)) rowSlots.push_back({i, w, box->stretch(i), item->alignment()});
    }
    std::vector<Slot> sorted = rowSlots;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Slot& a, const Slot& b) {
        return orderRank(layout, a.widget->property(kRowProperty).toInt()) <
               orderRank(layout, b.widget->property(kRowProperty).toInt());
    });
    bool same = true;
    for (size_t k = 0; k < rowSlots.size(); ++k) same = same && rowSlots[k].widget == sorted[k].widget;
    // Leaves the layout untouched when the order is already right, as on a second run.
    if (same) return;
    // All rows come out before the first goes back in. Inserting by rising index then restores
    // each position: with rows at 1 and 3 around a spacer at 2, the first insert pushes the spacer
    // back to 2 and the second lands at 3. Items that are not rows keep their places.
    for (const Slot& s : rowSlots) box->removeWidget(s.widget);
    for (size_t k = 0; k < rowSlots.size(); ++k)
        box->insertWidget(rowSlots[k].index, sorted[k].widget, sorted[k].stretch, sorted[k].alignment);
}

}  // namespace

EditionKind editionKindFor(const ProductDefines& product) {
    if (product.isLUMETRA) return EditionKind::Lumetra;
    if (product.isBRIVANE) return EditionKind::Brivane;
    if (product.isORCADA) return EditionKind::Orcada;
    return EditionKind::Common;
}

// The index is not checked, so kind must be one of the four enumerators.
const EditionLayout& editionLayout(EditionKind kind) { return kLayouts[static_cast<int>(kind)]; }

const EditionLayout& editionLayoutFor(const ProductDefines& product) {
    return editionLayout(editionKindFor(product));
}

const char* editionKindName(EditionKind kind) {
    switch (kind) {
        case EditionKind::Lumetra: return "Lumetra";
        case EditionKind::Brivane: return "Brivane";
        case EditionKind::Orcada: return "Orcada";
        case EditionKind::Common: return "Common";
    }
    return "?";
}

std::span<const char* const> hiddenOutletsSinglePurpose() { return kSinglePurposeHidden; }

// Looks at the hidden numbers only. A row emptied by outlet names, like row 20 in the Brivane
// layout, gives false here; visibleRows() accounts for both.
bool isRowHidden(const EditionLayout& layout, int rowNumber) {
    return std::find(layout.hiddenRows.begin(), layout.hiddenRows.end(), rowNumber) != layout.hiddenRows.end();
}

bool isOutletHidden(const EditionLayout& layout, const QString& outlet) {
    return std::any_of(layout.hiddenOutlets.begin(), layout.hiddenOutlets.end(),
                       [&](const char* name) { return outlet == QLatin1String(name); });
}

bool isTagHiddenInTweaks(const EditionLayout& layout, int tag) {
    return tag == kAlwaysHiddenTag || tagOfRows(layout.hiddenRows, tag, 1);
}

// Row numbers below 21 are ignored on this panel: in the common layout 122 is hidden, and 309 gets
// no special treatment.
bool isTagHiddenInPresets(const EditionLayout& layout, int tag) { return tagOfRows(layout.hiddenRows, tag, 21); }

bool isControlShown(const EditionLayout& layout, const RowControl& control) {
    return !isOutletHidden(layout, QLatin1String(control.outlet)) && !isTagHiddenInTweaks(layout, control.tag);
}

// Works from the tables without any widgets. The Lumetra layout gives 1, 2, 5, 15, 0, 31, where 0
// is light diffusion.
std::vector<int> visibleRows(const EditionLayout& layout) {
    std::vector<int> out;
    for (int n : layout.rowOrder) {
        const AdjustmentRow* row = adjustmentRow(n);
        if (row == nullptr) continue;
        if (std::any_of(row->controls.begin(), row->controls.end(),
                        [&](const RowControl& c) { return isControlShown(layout, c); }))
            out.push_back(n);
    }
    return out;
}

QWidget* findTaggedChild(QWidget* container, int tag) {
    if (container == nullptr) return nullptr;
    for (QWidget* w : directChildWidgets(container))
        if (w->property(kTagProperty).isValid() && tagOf(w) == tag) return w;
    return nullptr;
}

QWidget* panelContainer(QWidget* panel) {
    if (panel == nullptr) return nullptr;
    const QList<QWidget*> children = directChildWidgets(panel);
    // Adding a second direct child to a panel makes the panel itself the container, and the rows
    // inside the old one are then no longer reached.
    return children.size() == 1 ? children.front() : panel;
}

void applyEditionLayout(const EditionLayout& layout, QWidget* tweaksPanel, QWidget* presetsPanel) {
    if (QWidget* tweaks = panelContainer(tweaksPanel)) {
        reorderRows(layout, tweaks);
        for (QWidget* w : examinedControls(tweaks)) {
            if (isOutletHidden(layout, w->objectName()) || isTagHiddenInTweaks(layout, tagOf(w))) w->hide();
        }
        // Runs after the controls are hidden, since it judges a row by their state. isHidden()
        // reports an explicit hide; testing for visibility instead would close all rows while the
        // window is not yet shown.
        for (QWidget* row : directChildWidgets(tweaks)) {
            if (!isRowWidget(row)) continue;
            const QList<QWidget*> controls = directChildWidgets(row);
            // all_of is true for an empty list, so without this test a row widget with no controls
            // would be hidden.
            if (!controls.isEmpty() &&
                std::all_of(controls.begin(), controls.end(), [](const QWidget* c) { return c->isHidden(); }))
                row->hide();
        }
    }
    if (QWidget* presets = panelContainer(presetsPanel)) {
        // No reordering and no closing of emptied rows on this panel.
        for (QWidget* w : examinedControls(presets)) {
            if (isOutletHidden(layout, w->objectName()) || isTagHiddenInPresets(layout, tagOf(w))) w->hide();
        }
    }
}
