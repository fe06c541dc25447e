// A small editor-window widget tree built from the rows table, for the layout and
// text tests: the window "pluginWindow" with the view buttons and the processing
// text, the tweaks panel (one container with a QVBoxLayout: the preset-list
// buttons, one row widget per row in table order, a stretch) and the presets panel
// (one container with the master-strength group, the page controls, nine preset
// buttons and a few row-tagged controls).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "editor/AdjustmentRows.h"
#include "editor/EditionLayout.h"

// The tree is assembled top down by buildWindowTree, which asks makeRowControl for a widget per
// table control and makeTagged for the object name and tag property that lookups rely on. The
// window is owned by the unique_ptr and everything below it by its Qt parent, so the plain
// pointers are valid just as long as the window lives. Texts and the title start as "as built",
// which lets a test tell whether the code it exercises has replaced them.
struct WindowTree {
    std::unique_ptr<QWidget> window;
    QWidget* tweaksPanel = nullptr;
    QWidget* tweaksContainer = nullptr;
    QVBoxLayout* tweaksLayout = nullptr;
    QWidget* presetsPanel = nullptr;
    QWidget* presetsContainer = nullptr;

    template <class W = QWidget>
    W* find(const char* name) const {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
};

// leaveOut is matched against the view buttons, the processing text, the preset-list buttons and
// the row controls. Naming a panel, a container or a control of the presets panel there has no
// effect, since those are built without asking.
struct WindowTreeOptions {
    std::set<std::string> leaveOut;                          // outlets not built
    std::function<int(const RowControl&)> popUpItems;        // item count of a pop-up; default its choices
    bool presetsWithoutContainer = false;                    // presets controls directly on the panel
};

// Returns its argument so that calls can be nested inside addWidget. The name is copied into a
// QString, so a temporary string, as used for the numbered preset buttons, may go away afterwards.
inline QWidget* makeTagged(QWidget* w, const char* name, int tag) {
    w->setObjectName(QString::fromLatin1(name));
    w->setProperty(kTagProperty, tag);
    return w;
}

// The outlet name and tag are set at the end, on whatever the switch produced, so a new control
// kind needs its own case: without one w would still be null there.
inline QWidget* makeRowControl(const AdjustmentRow& row, const RowControl& c, const WindowTreeOptions& options,
                               QWidget* parent) {
    QWidget* w = nullptr;
    switch (c.kind) {
        case RowControlKind::Label:
        case RowControlKind::Note: w = new QLabel(QStringLiteral("as built"), parent); break;
        case RowControlKind::CheckBox: w = new QCheckBox(parent); break;
        case RowControlKind::Slider: {
            auto* s = new QSlider(Qt::Horizontal, parent);
            // A row without a slider range gets 0 to 100.
            const auto range = row.sliderRange().value_or(std::pair{0, 100});
            s->setRange(range.first, range.second);
            w = s;
            break;
        }
        case RowControlKind::NumberField: w = new QLineEdit(QStringLiteral("0"), parent); break;
        case RowControlKind::PopUp: {
            auto* combo = new QComboBox(parent);
            // The callback replaces the table's count completely; returning 0 builds an empty
            // pop-up, for example.
            const int n = options.popUpItems ? options.popUpItems(c) : c.choices;
            for (int i = 0; i < n; ++i) combo->addItem(QStringLiteral("item %1").arg(i));
            w = combo;
            break;
        }
        case RowControlKind::RadioGroup: {
            w = new QWidget(parent);
            auto* box = new QHBoxLayout(w);
            // Only the surrounding widget gets the outlet name and tag. The radio buttons stay
            // unnamed and, sharing one parent, exclude each other.
            for (int i = 0; i < c.choices; ++i) box->addWidget(new QRadioButton(w));
            break;
        }
    }
    return makeTagged(w, c.outlet, c.tag);
}

inline WindowTree buildWindowTree(const WindowTreeOptions& options = {}) {
    WindowTree t;
    t.window = std::make_unique<QWidget>();
    t.window->setObjectName(QStringLiteral("pluginWindow"));
    t.window->setWindowTitle(QStringLiteral("as built"));
    auto* top = new QVBoxLayout(t.window.get());
    auto skip = [&](const char* name) { return options.leaveOut.count(name) > 0; };

    for (const char* name : {"btnSingleView", "btnDualView", "btnSplitView", "btnToggleHorVer"})
        if (!skip(name)) top->addWidget(makeTagged(new QPushButton(t.window.get()), name, 0));
    if (!skip("processingText"))
        top->addWidget(makeTagged(new QLabel(QStringLiteral("as built"), t.window.get()), "processingText", 0));

    // Tweaks panel: a box whose only child is the container.
    t.tweaksPanel = makeTagged(new QWidget(t.window.get()), "viewTweaks", 0);
    top->addWidget(t.tweaksPanel);
    t.tweaksContainer = makeTagged(new QWidget(t.tweaksPanel), "tweaksContent", 0);
    (new QVBoxLayout(t.tweaksPanel))->addWidget(t.tweaksContainer);
    t.tweaksLayout = new QVBoxLayout(t.tweaksContainer);
    for (const char* name : {"btnPresetsNew", "btnPresetsUpdate", "btnPresetsRemove"})
        if (!skip(name)) t.tweaksLayout->addWidget(makeTagged(new QPushButton(t.tweaksContainer), name, 0));
    for (const AdjustmentRow& row : AdjustmentRows()) {
        auto* rowWidget = new QWidget(t.tweaksContainer);
        rowWidget->setObjectName(QStringLiteral("row") + QString::fromLatin1(row.id));
        rowWidget->setProperty(kRowProperty, row.number);
        auto* h = new QHBoxLayout(rowWidget);
        for (const RowControl& c : row.controls)
            if (!skip(c.outlet)) h->addWidget(makeRowControl(row, c, options, rowWidget));
        // The row widget is added even when all its controls are left out, so the rows keep their
        // places. With the three preset-list buttons built, the first row is item 3 of the layout;
        // leaving one button out moves it to item 2.
        t.tweaksLayout->addWidget(rowWidget);
    }
    // The stretch is a layout item without a widget, so a loop over the layout's items must expect
    // a null widget at the end.
    t.tweaksLayout->addStretch(1);

    // Presets panel.
    t.presetsPanel = makeTagged(new QWidget(t.window.get()), "viewPresets", 0);
    top->addWidget(t.presetsPanel);
    if (options.presetsWithoutContainer) {
        // The panel serves as its own container, and no widget named "presetsContent" exists. It
        // must not be given a layout in this branch, because a widget holds one layout and the
        // next statement after the branches installs it.
        t.presetsContainer = t.presetsPanel;
    } else {
        t.presetsContainer = makeTagged(new QWidget(t.presetsPanel), "presetsContent", 0);
        (new QVBoxLayout(t.presetsPanel))->addWidget(t.presetsContainer);
    }
    auto* p = new QVBoxLayout(t.presetsContainer);
    QWidget* uber = makeTagged(new QWidget(t.presetsContainer), "groupUber", 0);
    (new QHBoxLayout(uber))->addWidget(makeTagged(new QLabel(QStringLiteral("as built"), uber), "tfUber", 0));
    p->addWidget(uber);
    p->addWidget(makeTagged(new QPushButton(t.presetsContainer), "btnPresetsPrev", 0));
    p->addWidget(makeTagged(new QLabel(t.presetsContainer), "tfPresetsMode", 0));
    p->addWidget(makeTagged(new QPushButton(t.presetsContainer), "btnPresetsNext", 0));
    for (int tag = 1; tag <= 9; ++tag) {
        const std::string name = "presetButton" + std::to_string(tag);
        p->addWidget(makeTagged(new QPushButton(t.presetsContainer), name.c_str(), tag));
    }
    // Row-tagged controls on the presets panel: rows 21 and up can be hidden there.
    p->addWidget(makeTagged(new QLabel(t.presetsContainer), "presetsTag21", 21));
    p->addWidget(makeTagged(new QLabel(t.presetsContainer), "presetsTag30", 30));
    p->addWidget(makeTagged(new QLabel(t.presetsContainer), "presetsTag31", 31));
    p->addWidget(makeTagged(new QSlider(t.presetsContainer), "presetsTag131", 131));
    p->addWidget(makeTagged(new QLineEdit(t.presetsContainer), "presetsTag231", 231));
    p->addWidget(makeTagged(new QLabel(t.presetsContainer), "presetsTag331", 331));
    // Returning moves the owner but not the widgets, which are on the heap, so the plain pointers
    // stay correct.
    return t;
}
