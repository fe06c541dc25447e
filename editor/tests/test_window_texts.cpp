// The window's texts: the two tables against the rows table, and both operations
// on a widget tree with made-up string tables.
#include "editor/WindowTexts.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <map>
#include <set>
#include <string>

#include "editor/AdjustmentRows.h"
#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "editor/tests/WidgetTestApp.h"
#include "editor/tests/WindowTreeFixture.h"

namespace {

// Every key the two tables use, each with the text "S:<key>".
StringTable fullStrings(const std::set<std::string>& without = {}) {
    // Builds the source text line by line in the "key = value" form that StringTable::fromText
    // reads. QString::arg replaces both "%1" markers with its one argument, so the key
    // IDS_SHARPENING gives the line "IDS_SHARPENING = S:IDS_SHARPENING". A key that several
    // entries share is appended once per use, always with the same text, so the repeats agree.
    QString text;
    // Keys in `without` get no line at all, so looking one up takes the path for a missing key
    // rather than finding an empty text.
    for (const TextAssignment& a : localizeTable())
        for (const char* k : a.keys)
            if (!without.count(k)) text += QStringLiteral("%1 = S:%1\n").arg(QString::fromLatin1(k));
    for (const TooltipAssignment& a : tweaksTooltipTable())
        if (!without.count(a.key)) text += QStringLiteral("%1 = S:%1\n").arg(QString::fromLatin1(a.key));
    return StringTable::fromText(text);
}

// The "L:" prefix differs from the "S:" of fullStrings, so a text on a widget shows which of the
// two tables it was read from.
StringTable localizable() { return StringTable::fromText(QStringLiteral("Please Wait... = L:wait\n")); }

ProductDefines edition(const char* bundleID) {
    return ProductDefines::productDefinesForBundleID(QString::fromLatin1(bundleID));
}

// Reads the shown text by widget type; check boxes and push buttons both come through
// QAbstractButton. Another kind of widget gives a null string, which cannot equal an expected "S:"
// or "L:" text.
QString textOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}

// Returns the first entry for the outlet, or nullptr if the table has none. The std::string makes
// the comparison go by characters; comparing the two char pointers would compare addresses.
const TextAssignment* localizeEntry(const char* outlet) {
    for (const TextAssignment& a : localizeTable())
        if (std::string(a.outlet) == outlet) return &a;
    return nullptr;
}

TEST(WindowTexts, TablesAgreeWithTheRowsTable) {
    const auto orcada = edition(kOrcadaLRBundleID);
    const auto lumetra = edition("com.kestrelon.lumetra.PSBundle");
    for (const AdjustmentRow& row : AdjustmentRows()) {
        SCOPED_TRACE(row.id);
        for (const RowControl& c : row.controls) {
            SCOPED_TRACE(c.outlet);
            // Looked up before the kind is known because each branch tests it: labels and pop-ups
            // need an entry, the remaining kinds must have none.
            const TextAssignment* a = localizeEntry(c.outlet);
            if (c.kind == RowControlKind::Label) {
                // Every row label gets its text.
                ASSERT_NE(a, nullptr);
                EXPECT_TRUE(a->target == TextTarget::Label || a->target == TextTarget::SkinToneLabel);
            } else if (c.kind == RowControlKind::PopUp) {
                // Every pop-up's items are titled, one key per model value.
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->target, TextTarget::ItemTitles);
                // The counts must match because item i takes its title from keys[i].
                EXPECT_EQ(static_cast<int>(a->keys.size()), c.choices);
            } else {
                EXPECT_EQ(a, nullptr) << "only labels and pop-ups are localized";
            }
        }
        // The row's label key is the one the localize table gives its label.
        const TextAssignment* label = localizeEntry(row.labelOutlet);
        ASSERT_NE(label, nullptr);
        // A skin-tone label has two keys, keys[0] for an edition with isORCADA set and keys[1] for
        // the others. The row's key therefore depends on the product, and one edition of each sort
        // is asked.
        if (label->target == TextTarget::SkinToneLabel) {
            EXPECT_EQ(labelKeyFor(row, orcada), QString::fromLatin1(label->keys[0]));
            EXPECT_EQ(labelKeyFor(row, lumetra), QString::fromLatin1(label->keys[1]));
        } else {
            EXPECT_STREQ(row.labelKey, label->keys[0]);
        }
    }
    // Each tooltip goes to controls of rows whose tooltip it is; each row with a
    // tooltip gets it on its label or check box.
    std::set<const AdjustmentRow*> tipped;
    for (const TooltipAssignment& a : tweaksTooltipTable()) {
        for (const char* outlet : a.outlets) {
            const AdjustmentRow* row = adjustmentRowOfOutlet(QString::fromLatin1(outlet));
            // rfind with start position 0 can match only at the beginning, so this is a "starts
            // with" test. The preset buttons belong to no row and skip the row checks below.
            if (std::string(outlet).rfind("btnPresets", 0) == 0) {
                EXPECT_EQ(row, nullptr);
                continue;
            }
            ASSERT_NE(row, nullptr) << outlet;
            ASSERT_NE(row->tooltipKey, nullptr) << outlet;
            EXPECT_STREQ(row->tooltipKey, a.key) << outlet;
            // The set holds row addresses, so the label and the check box of one row count once.
            // The lookup below works only while adjustmentRowOfOutlet and AdjustmentRows() hand
            // out the same row objects.
            tipped.insert(row);
        }
    }
    // Checks both directions: a row with a tooltip key must have been reached above, and a row
    // without one must not have been.
    for (const AdjustmentRow& row : AdjustmentRows())
        EXPECT_EQ(tipped.count(&row) == 1, row.tooltipKey != nullptr) << row.id;
    // Every other outlet the tables name is one of the window's own.
    const std::set<std::string> windowOutlets = {
        "btnSingleView", "btnSplitView", "btnDualView", "btnToggleHorVer", "pluginWindow", "processingText",
        "btnPresetsNew", "btnPresetsUpdate", "btnPresetsRemove", "tfUber"};
    for (const TextAssignment& a : localizeTable())
        EXPECT_TRUE(adjustmentRowOfOutlet(QString::fromLatin1(a.outlet)) != nullptr || windowOutlets.count(a.outlet))
            << a.outlet;
    // Exact sizes, so adding or removing a table entry means changing these numbers too.
    EXPECT_EQ(localizeTable().size(), 52u);
    EXPECT_EQ(tweaksTooltipTable().size(), 27u);
}

TEST(WindowTexts, LocalizeGivesEveryTextOfTheTable) {
    WidgetTestApp();
    for (const char* bundleID : {kOrcadaLRBundleID, kOrcadaPSBundleID, "com.kestrelon.brivane.LRplugin"}) {
        SCOPED_TRACE(bundleID);
        const ProductDefines product = edition(bundleID);
        WindowTree t = buildWindowTree();
        // Puts one slider out of sight and moves another off its initial value, so the checks
        // after the loop can tell whether localize touched either.
        t.find("tintSlider")->hide();
        qobject_cast<QSlider*>(t.find("sldrTeeth"))->setValue(40);
        localize(t.window.get(), product, fullStrings(), localizable());

        for (const TextAssignment& a : localizeTable()) {
            SCOPED_TRACE(a.outlet);
            QWidget* w = t.find(a.outlet);
            // The window itself can be an outlet of the table, so when the search finds nothing
            // its own object name is compared.
            if (w == nullptr) w = t.window->objectName() == QLatin1String(a.outlet) ? t.window.get() : nullptr;
            if (w == nullptr) continue;  // the tree lacks the outlet (tfUber is inside the group: found)
            const auto s = [&](size_t i) { return QStringLiteral("S:") + QString::fromLatin1(a.keys[i]); };
            // Each target is read back from the property it writes. The window title comes from
            // the product and the processing text from the second table; the other targets expect
            // the "S:" text of one of the entry's keys.
            switch (a.target) {
                case TextTarget::Tooltip: EXPECT_EQ(w->toolTip(), s(0)); break;
                case TextTarget::Label: EXPECT_EQ(textOf(w), s(0)); break;
                case TextTarget::WindowTitle: EXPECT_EQ(w->windowTitle(), product.PRODUCTNAME); break;
                case TextTarget::ProcessingText: EXPECT_EQ(textOf(w), u"L:wait"); break;
                case TextTarget::SkinToneLabel: EXPECT_EQ(textOf(w), s(product.isORCADA ? 0 : 1)); break;
                case TextTarget::ItemTitles: {
                    auto* combo = qobject_cast<QComboBox*>(w);
                    ASSERT_NE(combo, nullptr);
                    ASSERT_EQ(combo->count(), static_cast<int>(a.keys.size()));
                    for (int i = 0; i < combo->count(); ++i) EXPECT_EQ(combo->itemText(i), s(i));
                    break;
                }
            }
        }
        // The loop passes over outlets that the tree lacks, so this one is also checked by name.
        EXPECT_EQ(t.find<QLabel>("tfUber")->text(), u"S:IDS_STRENGTH");
        EXPECT_EQ(t.window->windowTitle(), product.isORCADA ? u"Orcada Plug-in" : u"Brivane Plug-in");
        // Texts only: no value, state or visibility changes, no tooltips on sliders.
        EXPECT_TRUE(t.find("tintSlider")->isHidden());
        EXPECT_FALSE(t.find("sldrTeeth")->isHidden());
        EXPECT_EQ(qobject_cast<QSlider*>(t.find("sldrTeeth"))->value(), 40);
        EXPECT_TRUE(t.find("sldrTeeth")->toolTip().isEmpty());
        EXPECT_EQ(t.find<QLineEdit>("textTeeth")->text(), u"0");
    }
}

TEST(WindowTexts, MissingKeysOutletsAndItems) {
    WidgetTestApp();
    const auto orcada = edition(kOrcadaLRBundleID);
    // Fewer items than keys keep what they have; more keep the rest as built.
    WindowTreeOptions options;
    options.leaveOut = {"tfBlush", "btnSingleView", "processingText"};
    // The type pop-up gets 2 items, one fewer than its keys, and the fidelity pop-up 3, one more
    // than its keys. The fidelity pop-up's third item therefore keeps the built text "item 2".
    options.popUpItems = [](const RowControl& c) {
        if (std::string(c.outlet) == "btnSilkoraTypePopup") return 2;
        if (std::string(c.outlet) == "btnFidelityPopup") return 3;
        return c.choices;
    };
    WindowTree t = buildWindowTree(options);
    // A table without "IDS_SMOOTH_SUBTLE" and "IDS_TOOLTIP_BLUSH".
    StringTable strings = fullStrings({"IDS_SMOOTH_SUBTLE", "IDS_TOOLTIP_BLUSH"});
    localize(t.window.get(), orcada, strings, localizable());
    auto* silkoraType = t.find<QComboBox>("btnSilkoraTypePopup");
    ASSERT_EQ(silkoraType->count(), 2);
    EXPECT_EQ(silkoraType->itemText(0), u"IDS_SMOOTH_SUBTLE") << "a missing key shows itself";
    EXPECT_EQ(silkoraType->itemText(1), u"S:IDS_SMOOTH_SOFTEN");
    auto* fidelity = t.find<QComboBox>("btnFidelityPopup");
    ASSERT_EQ(fidelity->count(), 3);
    EXPECT_EQ(fidelity->itemText(1), u"S:IDS_ZV_DCF_VIVID");
    EXPECT_EQ(fidelity->itemText(2), u"item 2");
    EXPECT_EQ(t.find<QLabel>("tfTeeth")->text(), u"S:IDS_CHECK_TEETH_STATIC") << "a missing outlet is skipped";

    // The whole third item of a full pop-up when the table lacks its key.
    WindowTree full = buildWindowTree();
    localize(full.window.get(), orcada, fullStrings({"IDS_SMOOTH_EVEN"}), localizable());
    EXPECT_EQ(full.find<QComboBox>("btnSilkoraTypePopup")->itemText(2), u"IDS_SMOOTH_EVEN");

    // The processing text reads "Localizable" only.
    WindowTree p = buildWindowTree();
    // The key stands in the first table while the second is empty. The label ends up showing the
    // key itself, which proves the first table was not consulted.
    const StringTable withWait = StringTable::fromText(QStringLiteral("Please Wait... = from stringtable\n"));
    localize(p.window.get(), orcada, withWait, StringTable());
    EXPECT_EQ(p.find<QLabel>("processingText")->text(), u"Please Wait...");

    // The missing-key rule holds for tooltips too: the check box shows the key that `strings`
    // lacks.
    addTweaksTooltips(t.window.get(), strings);
    EXPECT_EQ(t.find("btnBlush")->toolTip(), u"IDS_TOOLTIP_BLUSH");
}

TEST(WindowTexts, TitleIsTheProductNameFromTheStart) {
    WidgetTestApp();
    const struct {
        const char* bundleID;
        const char* title;
    } cases[] = {
        {kOrcadaLRBundleID, "Orcada Plug-in"},
        {kOrcadaPSBundleID, "Orcada Plug-in"},
        {"com.kestrelon.forgeline", "Forgeline"},
        {"com.example.unknown", kFamilyWindowTitle},
    };
    for (const auto& c : cases) {
        WindowTree t = buildWindowTree();
        // Both tables are empty, so the title can come only from the product; an unknown bundle ID
        // falls back to kFamilyWindowTitle.
        localize(t.window.get(), edition(c.bundleID), StringTable(), StringTable());
        EXPECT_EQ(t.window->windowTitle().toStdString(), c.title) << c.bundleID;
        EXPECT_EQ(windowTitleFor(edition(c.bundleID)).toStdString(), c.title) << c.bundleID;
    }
    // A null window must be accepted; the test passes here simply by returning.
    localize(nullptr, edition(kOrcadaLRBundleID), StringTable(), StringTable());
}

TEST(WindowTexts, TweaksTooltipsAreTheSameEveryTime) {
    WidgetTestApp();
    const StringTable strings = fullStrings();
    WindowTree t = buildWindowTree();
    localize(t.window.get(), edition(kOrcadaLRBundleID), strings, localizable());
    addTweaksTooltips(t.window.get(), strings);

    std::map<std::string, std::string> first;
    // Snapshot of the tooltips by object name, taken over all descendants but not the window
    // itself. Widgets with the same name share one entry, and the last one visited sets it.
    for (QWidget* w : t.window->findChildren<QWidget*>()) first[w->objectName().toStdString()] = w->toolTip().toStdString();
    // Indexing the map with a name it lacks yields "", so a tooltip outlet absent from the tree
    // fails here.
    for (const TooltipAssignment& a : tweaksTooltipTable())
        for (const char* outlet : a.outlets)
            EXPECT_EQ(first[outlet], std::string("S:") + a.key) << outlet;
    // The skin-tone tooltip does not follow the label's edition rule.
    EXPECT_EQ(first["tfSkintone"], "S:IDS_TOOLTIP_SKINTONE");
    EXPECT_EQ(t.find<QLabel>("tfSkintone")->text(), u"S:IDS_INFRARED");
    // Sliders, number fields and the lip-sharpening, fidelity and noise pop-ups get none.
    for (const char* outlet : {"sldrSharpening", "textSharpening", "btnLipSharpenTypePopup", "btnFidelityPopup",
                               "btnNoisePopup", "tintSlider", "sldrOpacity"})
        EXPECT_EQ(first[outlet], "") << outlet;

    // Shown again: the same tooltips, and the sharpening label written again.
    t.find<QLabel>("tfSharpening")->setText(QStringLiteral("changed"));
    // localize is not called again, so the restored sharpening label below can come only from this
    // call.
    addTweaksTooltips(t.window.get(), strings);
    for (QWidget* w : t.window->findChildren<QWidget*>())
        EXPECT_EQ(w->toolTip().toStdString(), first[w->objectName().toStdString()]) << w->objectName().toStdString();
    EXPECT_EQ(t.find<QLabel>("tfSharpening")->text(), u"S:IDS_SHARPENING");
    addTweaksTooltips(nullptr, strings);
}

}  // namespace
