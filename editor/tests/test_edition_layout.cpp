// The layouts per edition: the choice by the edition flags, what each keeps and
// in which order, the layout put on a widget tree (twice), and the built-in
// presets of the skin edition against what its window shows.
#include "editor/EditionLayout.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QMetaProperty>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "editor/AdjustmentRows.h"
#include "editor/PresetFile.h"
#include "editor/ProductDefines.h"
#include "editor/ZentrovaParams.h"
#include "editor/tests/WidgetTestApp.h"
#include "editor/tests/WindowTreeFixture.h"
#include "platform/Resources.h"

namespace {

constexpr int LD = kLightDiffusionRow;

ProductDefines edition(const char* bundleID) {
    return ProductDefines::productDefinesForBundleID(QString::fromLatin1(bundleID));
}

TEST(EditionLayout, ChosenByTheFlagsInOrder) {
    const struct {
        const char* bundleID;
        EditionKind expect;
    } cases[] = {
        {"com.kestrelon.lumetra.PSBundle", EditionKind::Lumetra},
        {"com.kestrelon.lumetra.LRplugin", EditionKind::Lumetra},
        {"com.kestrelon.brivane.PSBundle", EditionKind::Brivane},
        {"com.kestrelon.brivane.LRplugin", EditionKind::Brivane},
        {kOrcadaLRBundleID, EditionKind::Orcada},
        {kOrcadaPSBundleID, EditionKind::Orcada},
        {"com.kestrelon.forgeline", EditionKind::Common},
        {"com.kestrelon.zentrova.quenta", EditionKind::Common},
        {"com.kestrelon.zentrova.LRplugin.v2", EditionKind::Common},
        {"com.kestrelon.zentrova.PSBundle.v2", EditionKind::Common},
        {"com.example.unknown", EditionKind::Common},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(editionKindName(editionKindFor(edition(c.bundleID))), editionKindName(c.expect)) << c.bundleID;
        EXPECT_EQ(editionLayoutFor(edition(c.bundleID)).kind, c.expect) << c.bundleID;
    }
    // The first set flag decides.
    ProductDefines both;
    both.isORCADA = both.isBRIVANE = true;
    EXPECT_EQ(editionKindFor(both), EditionKind::Brivane);
    both.isLUMETRA = true;
    EXPECT_EQ(editionKindFor(both), EditionKind::Lumetra);

    // The presets panel: the skin edition refreshes its caption and page images and
    // keeps a button's own image when the bundle lacks one; the five-page editions
    // clear it; the exposure and eyes editions hide their page controls instead.
    EXPECT_TRUE(editionLayout(EditionKind::Orcada).refreshPageCaption);
    EXPECT_EQ(editionLayout(EditionKind::Orcada).pageImages, PageImages::KeepWhenMissing);
    EXPECT_TRUE(editionLayout(EditionKind::Common).refreshPageCaption);
    EXPECT_EQ(editionLayout(EditionKind::Common).pageImages, PageImages::ClearWhenMissing);
    for (EditionKind k : {EditionKind::Lumetra, EditionKind::Brivane}) {
        EXPECT_FALSE(editionLayout(k).refreshPageCaption);
        EXPECT_EQ(editionLayout(k).pageImages, PageImages::Unchanged);
        EXPECT_TRUE(isOutletHidden(editionLayout(k), QStringLiteral("btnPresetsPrev")));
    }
    EXPECT_EQ(editionLayout(EditionKind::Orcada).presetPages, 2);
    EXPECT_EQ(editionLayout(EditionKind::Lumetra).presetPages, 1);
    EXPECT_EQ(editionLayout(EditionKind::Brivane).presetPages, 1);
    EXPECT_EQ(editionLayout(EditionKind::Common).presetPages, 5);
}

std::set<int> range(int from, int to) {
    std::set<int> s;
    for (int n = from; n <= to; ++n) s.insert(n);
    return s;
}

std::set<int> unite(std::initializer_list<std::set<int>> parts) {
    std::set<int> s;
    for (const auto& p : parts) s.insert(p.begin(), p.end());
    return s;
}

TEST(EditionLayout, EachEditionShowsTheRowsItKeeps) {
    const struct {
        EditionKind kind;
        std::set<int> shown;
    } cases[] = {
        {EditionKind::Lumetra, {1, 2, 5, 15, 31, LD}},
        // The eyes edition keeps row 20 too, but every control of it is hidden by name.
        {EditionKind::Brivane, unite({{1, 2, 5, 7, 15, 31, LD}, range(16, 19)})},
        {EditionKind::Orcada, unite({range(1, 3), range(7, 15), range(21, 23), {30, LD}})},
        {EditionKind::Common, unite({range(1, 20), {30, 31, LD}})},
    };
    std::set<int> all;
    for (const AdjustmentRow& r : AdjustmentRows()) all.insert(r.number);
    for (const auto& c : cases) {
        SCOPED_TRACE(editionKindName(c.kind));
        const EditionLayout& layout = editionLayout(c.kind);
        const std::vector<int> order(layout.rowOrder.begin(), layout.rowOrder.end());
        EXPECT_EQ(std::set<int>(order.begin(), order.end()), all) << "the order holds every row";
        EXPECT_EQ(order.size(), all.size()) << "and each once";
        const std::vector<int> shown = visibleRows(layout);
        EXPECT_EQ(std::set<int>(shown.begin(), shown.end()), c.shown);
        for (int n : all) {
            if (n == LD) continue;
            EXPECT_EQ(isRowHidden(layout, n), c.shown.count(n) == 0 && !(c.kind == EditionKind::Brivane && n == 20))
                << n;
        }
    }
}

TEST(EditionLayout, SkinEditionShowsWholeRowsInItsOrder) {
    const EditionLayout& layout = editionLayout(EditionKind::Orcada);
    const std::vector<int> expect = {9, 10, 11, 12, 13, 21, 22, 23, 14, 30, 15, LD, 1, 2, 3, 7, 8};
    EXPECT_EQ(visibleRows(layout), expect);
    // The rows raised stand above those left in place, the rows lowered end the panel.
    const std::set<int> raised = {9, 10, 11, 12, 13, 14, 21, 22, 23};
    const std::set<int> lowered = {1, 2, 3, 7, 8};
    const std::vector<int> shown = visibleRows(layout);
    auto group = [&](int n) { return raised.count(n) ? 0 : lowered.count(n) ? 2 : 1; };
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [&](int a, int b) { return group(a) < group(b); }));
    // A row it shows shows every control, except row 9's pop-up tagged 309.
    for (int n : shown) {
        for (const RowControl& c : adjustmentRow(n)->controls)
            EXPECT_EQ(isControlShown(layout, c), c.tag != 309) << c.outlet;
    }
    EXPECT_TRUE(isControlShown(layout, *adjustmentRow(9)->control("btnSilkoraModePopup")));
    EXPECT_FALSE(isControlShown(layout, *adjustmentRow(9)->control("btnSilkoraTypePopup")));
}

TEST(EditionLayout, HiddenNamesAreOutletsOfTheWindow) {
    // A misspelt name would hide nothing: every name is a row control or a panel outlet.
    const std::set<std::string> panelOutlets = {"btnPresetsPrev", "btnPresetsNext", "tfPresetsMode", "groupUber"};
    EXPECT_EQ(hiddenOutletsSinglePurpose().size(), 39u);
    for (EditionKind kind : {EditionKind::Lumetra, EditionKind::Brivane, EditionKind::Orcada, EditionKind::Common}) {
        std::set<std::string> seen;
        for (const char* name : editionLayout(kind).hiddenOutlets) {
            EXPECT_TRUE(adjustmentRowOfOutlet(QString::fromLatin1(name)) != nullptr || panelOutlets.count(name))
                << editionKindName(kind) << ": " << name;
            EXPECT_TRUE(seen.insert(name).second) << editionKindName(kind) << " names " << name << " twice";
        }
    }
}

TEST(EditionLayout, TagRules) {
    const auto& O = editionLayout(EditionKind::Orcada);
    const auto& L = editionLayout(EditionKind::Lumetra);
    const auto& B = editionLayout(EditionKind::Brivane);
    const auto& C = editionLayout(EditionKind::Common);
    const struct {
        const EditionLayout* layout;
        int tag;
        bool tweaks, presets;
    } cases[] = {
        {&O, 309, true, false}, {&L, 309, true, false}, {&B, 309, true, false}, {&C, 309, true, false},
        {&O, 409, false, false}, {&O, 9, false, false}, {&O, 109, false, false},
        {&O, 31, true, true}, {&O, 131, true, true}, {&O, 231, true, true}, {&O, 331, false, false},
        {&O, 16, true, false}, {&O, 116, true, false}, {&O, 5, true, false},
        {&O, 21, false, false}, {&O, 321, false, false},
        {&L, 21, true, true}, {&L, 321, false, false}, {&L, 421, false, false}, {&L, 30, true, true},
        {&L, 3, true, false}, {&L, 31, false, false}, {&L, 0, false, false},
        {&B, 23, true, true}, {&B, 223, true, true}, {&B, 7, false, false}, {&B, 20, false, false},
        {&C, 22, true, true}, {&C, 30, false, false}, {&C, 421, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(editionKindName(c.layout->kind)) + " tag " + std::to_string(c.tag));
        EXPECT_EQ(isTagHiddenInTweaks(*c.layout, c.tag), c.tweaks);
        EXPECT_EQ(isTagHiddenInPresets(*c.layout, c.tag), c.presets);
    }
}

// What a tree shows: the row widgets in layout order with their visibility, and
// every control's hidden flag.
std::string snapshot(const WindowTree& t) {
    std::string s;
    for (int i = 0; i < t.tweaksLayout->count(); ++i) {
        QWidget* w = t.tweaksLayout->itemAt(i)->widget();
        s += w ? w->objectName().toStdString() + (w->isHidden() ? "-" : "+") : std::string("~");
        s += ' ';
    }
    for (QWidget* w : t.window->findChildren<QWidget*>())
        s += w->objectName().toStdString() + (w->isHidden() ? "-" : "+");
    return s;
}

std::vector<int> shownRowOrder(const WindowTree& t) {
    std::vector<int> out;
    for (int i = 0; i < t.tweaksLayout->count(); ++i) {
        QWidget* w = t.tweaksLayout->itemAt(i)->widget();
        if (w && w->property(kRowProperty).isValid() && !w->isHidden()) out.push_back(w->property(kRowProperty).toInt());
    }
    return out;
}

TEST(EditionLayout, AppliedToAWidgetTreeTwiceGivesTheSameWindow) {
    WidgetTestApp();
    for (EditionKind kind : {EditionKind::Lumetra, EditionKind::Brivane, EditionKind::Orcada, EditionKind::Common}) {
        SCOPED_TRACE(editionKindName(kind));
        const EditionLayout& layout = editionLayout(kind);
        WindowTree t = buildWindowTree();
        applyEditionLayout(layout, t.tweaksPanel, t.presetsPanel);
        const std::string once = snapshot(t);

        // Every row control is hidden exactly when its name or its tag says so.
        for (const AdjustmentRow& row : AdjustmentRows())
            for (const RowControl& c : row.controls)
                EXPECT_EQ(t.find(c.outlet)->isHidden(), !isControlShown(layout, c)) << c.outlet;
        EXPECT_EQ(shownRowOrder(t), visibleRows(layout));
        // What is not a row keeps its place: the preset-list buttons first, the stretch last.
        EXPECT_EQ(t.tweaksLayout->itemAt(0)->widget()->objectName(), u"btnPresetsNew");
        EXPECT_EQ(t.tweaksLayout->itemAt(2)->widget()->objectName(), u"btnPresetsRemove");
        EXPECT_NE(t.tweaksLayout->itemAt(t.tweaksLayout->count() - 1)->spacerItem(), nullptr);
        // Nothing outside the panels is touched.
        EXPECT_FALSE(t.find("btnToggleHorVer")->isHidden());

        // The presets panel: page controls and the master strength by name, rows 21 and up by tag.
        const bool segmentedPages = kind == EditionKind::Lumetra || kind == EditionKind::Brivane;
        EXPECT_EQ(t.find("btnPresetsPrev")->isHidden(), segmentedPages);
        EXPECT_EQ(t.find("tfPresetsMode")->isHidden(), segmentedPages);
        EXPECT_EQ(t.find("groupUber")->isHidden(), kind != EditionKind::Orcada);
        for (int tag = 1; tag <= 9; ++tag)
            EXPECT_FALSE(t.find(("presetButton" + std::to_string(tag)).c_str())->isHidden()) << "preset button " << tag;
        const std::map<std::string, bool> presetsRows = {
            {"presetsTag21", kind != EditionKind::Orcada},
            {"presetsTag30", segmentedPages},
            {"presetsTag31", kind == EditionKind::Orcada},
            {"presetsTag131", kind == EditionKind::Orcada},
            {"presetsTag231", kind == EditionKind::Orcada},
            {"presetsTag331", false},
        };
        for (const auto& [name, hidden] : presetsRows) EXPECT_EQ(t.find(name.c_str())->isHidden(), hidden) << name;

        applyEditionLayout(layout, t.tweaksPanel, t.presetsPanel);
        EXPECT_EQ(snapshot(t), once) << "a second run changes nothing";
    }
}

TEST(EditionLayout, RowsOutOfOrderAndMissingControls) {
    WidgetTestApp();
    // A tree that lacks some controls and has its rows in reverse order.
    WindowTreeOptions options;
    options.leaveOut = {"tfBlush", "sldrSilkora", "btnTint"};
    WindowTree t = buildWindowTree(options);
    std::vector<QWidget*> rows;
    for (int i = 0; i < t.tweaksLayout->count(); ++i) {
        QWidget* w = t.tweaksLayout->itemAt(i)->widget();
        if (w && w->property(kRowProperty).isValid()) rows.push_back(w);
    }
    for (QWidget* w : rows) t.tweaksLayout->removeWidget(w);
    for (QWidget* w : rows) t.tweaksLayout->insertWidget(3, w);
    const EditionLayout& layout = editionLayout(EditionKind::Orcada);
    applyEditionLayout(layout, t.tweaksPanel, t.presetsPanel);
    EXPECT_EQ(shownRowOrder(t), visibleRows(layout));
    EXPECT_FALSE(t.find("btnBlush")->isHidden());
    EXPECT_FALSE(t.find("rowSilkora")->isHidden());
    // A row widget whose controls are all hidden is hidden itself.
    EXPECT_TRUE(t.find("rowTint")->isHidden());
    EXPECT_TRUE(t.find("rowOpacity")->isHidden());
    // Null panels are skipped.
    applyEditionLayout(layout, nullptr, nullptr);
}

TEST(EditionLayout, PanelContainerIsTheOnlyChildOrThePanel) {
    WidgetTestApp();
    WindowTreeOptions options;
    options.presetsWithoutContainer = true;
    WindowTree t = buildWindowTree(options);
    EXPECT_EQ(panelContainer(t.tweaksPanel), t.tweaksContainer);
    EXPECT_EQ(panelContainer(t.presetsPanel), t.presetsPanel);
    EXPECT_EQ(panelContainer(nullptr), nullptr);
    applyEditionLayout(editionLayout(EditionKind::Lumetra), t.tweaksPanel, t.presetsPanel);
    EXPECT_TRUE(t.find("groupUber")->isHidden());
    EXPECT_TRUE(t.find("presetsTag21")->isHidden());
    // A control below a direct child is not examined: the label inside the group keeps its state.
    EXPECT_FALSE(t.find("tfUber")->isHidden());
}

TEST(EditionLayout, TagLookupsFindTheRowsSlider) {
    WidgetTestApp();
    WindowTree t = buildWindowTree();
    for (const AdjustmentRow& row : AdjustmentRows()) {
        if (!row.strengthKey) continue;
        SCOPED_TRACE(row.id);
        QWidget* slider = nullptr;
        for (const RowControl& c : row.controls)
            if (c.kind == RowControlKind::Slider) slider = t.find(c.outlet);
        ASSERT_NE(slider, nullptr);
        for (const RowControl& c : row.controls) {
            QWidget* w = t.find(c.outlet);
            if (c.kind == RowControlKind::NumberField) {
                EXPECT_EQ(findTaggedChild(w->parentWidget(), c.tag - 100), slider);
            }
            if (c.kind == RowControlKind::CheckBox) {
                EXPECT_EQ(findTaggedChild(w->parentWidget(), c.tag + 100), slider);
            }
        }
    }
    // Only direct children count, and an untagged widget is no match for tag 0.
    EXPECT_EQ(findTaggedChild(t.tweaksContainer, 101), nullptr);
    EXPECT_EQ(findTaggedChild(t.find("rowExposure"), 0), nullptr);
    EXPECT_EQ(findTaggedChild(t.find("rowLightdiffusion"), 0), t.find("btnLightdiffusion"));
    EXPECT_EQ(findTaggedChild(nullptr, 1), nullptr);
}

// ---- The skin edition's built-in presets against its window ----

// The keys of a preset's settings that a control must show: every on/off key that
// is on, automatic exposure, and every other value that differs from a new
// record's where the row it belongs to is switched on (or has no switch).
std::set<std::string> settingsTurnedOn(const ZentrovaParams& preset) {
    const ZentrovaParams fresh;
    std::set<std::string> out;
    if (preset.autoExposure()) out.insert("autoCorrect");
    for (int k = 0; k < ZentrovaParams::kKeyCount; ++k) {
        const auto key = static_cast<ZentrovaParams::Key>(k);
        const std::string name = ZentrovaParams::keyName(key);
        const bool onOff = ZentrovaParams::maximum(key) == 1 && name.rfind("uses", 0) == 0;
        if (onOff || name == "autoRedEye") {
            if (preset.value(key) != 0) out.insert(name);
            continue;
        }
        if (preset.value(key) == fresh.value(key)) continue;
        const AdjustmentRow* row = nullptr;
        for (const AdjustmentRow& r : AdjustmentRows())
            for (const RowControl& c : r.controls)
                if (c.modelKey && name == c.modelKey) row = &r;
        if (row && row->onOffKey && !preset.property(row->onOffKey).toBool()) continue;
        out.insert(name);
    }
    return out;
}

bool hasShownControl(const EditionLayout& layout, const std::string& key) {
    for (const AdjustmentRow& r : AdjustmentRows())
        for (const RowControl& c : r.controls)
            if (c.modelKey && key == c.modelKey && isControlShown(layout, c)) return true;
    return false;
}

TEST(EditionLayout, SkinPresetsSettingsHaveVisibleControlsButTheNamedOnes) {
    const QString path = ResourcePath(QString::fromLatin1(kOrcadaLRBundleID), QStringLiteral("SystemPresets"),
                                      QStringLiteral("xml"));
    ASSERT_FALSE(path.isEmpty()) << "no SystemPresets.xml under " << ResourcesRoot().toStdString();
    QString error;
    auto presets = ReadPresetsFromFile(path, &error);
    ASSERT_TRUE(presets.has_value()) << error.toStdString();
    ASSERT_EQ(presets->size(), 17u);

    const EditionLayout& layout = editionLayout(EditionKind::Orcada);
    std::map<std::string, std::set<std::string>> withoutControl;  // key -> presets
    std::set<std::string> shownAndUsed;
    for (const auto& preset : *presets) {
        for (const std::string& key : settingsTurnedOn(*preset)) {
            if (hasShownControl(layout, key)) {
                shownAndUsed.insert(key);
            } else {
                withoutControl[key].insert(preset->name().toStdString());
            }
        }
    }
    // The settings the skin edition's window has no control for (AdjustmentRows.md).
    const std::map<std::string, std::set<std::string>> expect = {
        {"usesVibrancy", {"Natural", "Portrait", "Soft Skin", "Bright Eyes", "Bright Smile", "Slim Face", "Flash Fix",
                          "Low Light", "Camera Phone", "Warm Glow", "Vivid", "Skin Depth", "Glamour",
                          "Blemish Clean-up", "Strong Noise Removal", "Exposure and Colour"}},
        {"vibrancy", {"Vivid"}},
        {"usesFidelity", {"Vivid"}},
        {"fidelity", {"Vivid"}},
        {"contrastMode", {"Vivid"}},
        {"usesTint", {"Camera Phone", "Exposure and Colour"}},
        {"tintCorrection", {"Camera Phone"}},
        {"usesEyeenh", {"Portrait", "Bright Eyes", "Glamour", "Faces Only"}},
        {"eyeenh", {"Portrait", "Bright Eyes", "Faces Only"}},
        {"usesEyeenl", {"Bright Eyes"}},
        {"eyeenl", {"Bright Eyes"}},
        {"usesEyecirc", {"Bright Eyes"}},
        {"usesCatchlight", {"Bright Eyes", "Glamour"}},
        {"catchlight", {"Glamour"}},
        {"catchlightMode", {"Glamour"}},
        {"usesComplexionAdjustment", {"Soft Skin"}},
    };
    EXPECT_EQ(withoutControl, expect);
    // And the check looks at what it should: the presets' main settings do show.
    for (const char* key : {"usesSilkora", "silkora", "silkoraMode", "autoCorrect", "autoRedEye", "usesSkinToning",
                            "usesSkinDepth", "skinDepthMode", "noisePreset", "usesLightDiffusion", "sharpening"})
        EXPECT_TRUE(shownAndUsed.count(key)) << key;
}

}  // namespace
