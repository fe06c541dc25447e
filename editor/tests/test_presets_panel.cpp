// The presets panel: the edition table of pages, images and captions, bringing a
// preset's page forward, page turns, images and tooltips, lit buttons, single,
// double and right clicks, the naming and assign sheets, the presets menu and the
// noise pop-up.
#include "editor/PresetsPanel.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "editor/NoisePresets.h"
#include "editor/PresetsMenu.h"
#include "editor/ZVHoverButton.h"
#include "editor/tests/PresetsUiFixture.h"

using presets_ui::IconColour;
using presets_ui::ImageColour;

namespace {

// Turns an edition name into the flags the panel reads. "orcada" takes the bundle ID lookup, while
// the others set flags by hand on a default ProductDefines. A name that matches nothing ends up
// like "complete", so a misspelt row would quietly test that edition instead of failing.
ProductDefines Edition(const char* which) {
    ProductDefines p;
    const QByteArray w(which);
    if (w == "orcada") return ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID));
    // The two single-page editions other than Orcada carry SEGMENTED together with a flag of their
    // own.
    p.SEGMENTED = w == "lumetra" || w == "brivane";
    p.isLUMETRA = w == "lumetra";
    p.isBRIVANE = w == "brivane";
    return p;  // "complete": no flag
}

// Gathers the tags of the checked buttons in presetButtons() order. Comparing the whole list shows
// that the expected button is lit and also that no other one is; an empty list means nothing is
// lit. Strings let the result be compared directly with the QStringList literals in the tables.
QStringList Lit(const PresetsPanel& panel) {
    QStringList out;
    for (PresetButton* b : panel.presetButtons())
        if (b->isChecked()) out << QString::number(b->tag());
    return out;
}

}  // namespace

TEST(PresetsPanelTable, PagesImagesAndCaptionsByEdition) {
    EXPECT_TRUE(Edition("orcada").isORCADA);
    EXPECT_EQ(PresetsPanel::pageCountFor(Edition("orcada")), 2);
    EXPECT_EQ(PresetsPanel::pageCountFor(Edition("lumetra")), 1);
    EXPECT_EQ(PresetsPanel::pageCountFor(Edition("brivane")), 1);
    EXPECT_EQ(PresetsPanel::pageCountFor(Edition("complete")), 5);

    // The page count is given apart from the edition, so that a count of 0 can be tried as well.
    struct Step {
        const char* edition;
        int pages, page;
        bool forward;
        int expect;
    };
    // With several pages a step wraps: of Orcada's 2, page 1 forward gives 0 and page 0 back gives
    // 1; of 5, page 4 forward gives 0. Pages out of range still land on a valid one, as 5 forward
    // gives (5 + 1) mod 2 = 0, and a count of 0 gives page 0. The single-page editions don't start
    // at 0: Lumetra stays at 1 and Brivane at 2 whatever the direction, the same indices those
    // pages have in the complete edition.
    const Step steps[] = {
        {"orcada", 2, 0, true, 1},    {"orcada", 2, 1, true, 0},     {"orcada", 2, 0, false, 1},
        {"orcada", 2, 1, false, 0},   {"orcada", 2, -1, true, 0},    {"orcada", 2, 5, true, 0},
        {"orcada", 0, 0, true, 0},    {"complete", 5, 4, true, 0},   {"complete", 5, 0, false, 4},
        {"complete", 5, 2, true, 3},  {"lumetra", 1, 0, true, 1},    {"lumetra", 1, 1, false, 1},
        {"brivane", 1, 0, true, 2},   {"brivane", 1, 2, true, 2},
    };
    for (const Step& s : steps)
        EXPECT_EQ(PresetsPanel::pageAfterStep(Edition(s.edition), s.pages, s.page, s.forward), s.expect)
            << s.edition << " page " << s.page << (s.forward ? " forward" : " back");

    struct Look {
        const char* edition;
        int page, tag;
        const char* image;
        const char* caption;
    };
    // Orcada's image number is tag + 8 on its second page, so page 0's button 9 and page 1's
    // button 1 both show image 09, and page 1's button 9 shows 17. In the complete edition the two
    // Orcada pages are 3 and 4, hence page 4, tag 2 gives 2 + 8 = 10.
    const Look looks[] = {
        {"orcada", 0, 1, "skinbn01", "Orcada I"},      {"orcada", 0, 9, "skinbn09", "Orcada I"},
        {"orcada", 1, 1, "skinbn09", "Orcada II"},     {"orcada", 1, 9, "skinbn17", "Orcada II"},
        {"lumetra", 1, 5, "exposurebn05", "Lumetra"},  {"brivane", 2, 3, "eyesbn03", "Brivane"},
        {"complete", 0, 2, "bn02", "Zentrova Complete"}, {"complete", 1, 2, "exposurebn02", "Lumetra"},
        {"complete", 2, 2, "eyesbn02", "Brivane"},     {"complete", 3, 2, "skinbn02", "Orcada I"},
        {"complete", 4, 2, "skinbn10", "Orcada II"},
    };
    for (const Look& l : looks) {
        EXPECT_EQ(PresetsPanel::presetImageName(Edition(l.edition), l.page, l.tag), l.image)
            << l.edition << " page " << l.page << " tag " << l.tag;
        EXPECT_EQ(PresetsPanel::pageCaption(Edition(l.edition), l.page), l.caption) << l.edition << " page " << l.page;
    }
}

// Bringing a preset's page forward in the other editions, on a list of their own.
TEST(PresetsPanelTable, TurnPageFindsTheButtonsPageInEveryLayout) {
    // This test builds widgets without the fixture, and Qt needs an application object before the
    // first widget, so the call has to come first.
    WidgetTestApp();
    struct Case {
        const char* edition;
        int pages, shown, uid, expectPage;
        QStringList lit;
    };
    // A uid is the page group's hundred plus a number within it: 105 is button 5 on the Lumetra
    // page, 207 button 7 on the Brivane page, and 5 button 5 on page 0. The Orcada group spans two
    // pages, so 317 is 317 - 300 - 8 = button 9 on page 4. Uid 309 sits on both, as button 9 of
    // page 3 and button 1 of page 4, which is why its result depends on the page shown.
    const Case cases[] = {
        {"complete", 5, 0, 301, 3, {"1"}},
        {"complete", 5, 2, 5, 0, {"5"}},
        {"complete", 5, 0, 317, 4, {"9"}},
        {"complete", 5, 0, 309, 3, {"9"}},   // first page carrying it
        {"complete", 5, 4, 309, 4, {"1"}},   // the shown page carries it: stays
        {"complete", 5, 3, 105, 1, {"5"}},
        {"complete", 5, 2, 999, 2, {}},      // no button carries it: no page change
        {"lumetra", 1, 1, 105, 1, {"5"}},    // stays, button 5 on
        {"brivane", 1, 2, 207, 2, {"7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edition) + " uid " + std::to_string(c.uid));
        // A new list, Presets and panel for each row keep one row's page from leaking into the
        // next. The order of declaration matters too: the panel goes first at the end of the row,
        // while the objects it points to still exist.
        PresetsController list;
        Presets presets(Edition(c.edition), &list);
        presets.setNumPresetsModes(c.pages);
        presets.setPresetsMode(c.shown);
        PresetsPanel panel(&presets, {});
        ZentrovaParams preset;
        preset.setUid(c.uid);
        QSignalSpy pages(&panel, &PresetsPanel::pageChanged);
        // The preset is handed over directly and is never put in the list, so the page is found
        // from its uid alone.
        panel.updatePresetButtons(&preset, true);
        EXPECT_EQ(presets.presetsMode(), c.expectPage);
        // The signal comes once for a real change of page and not at all when the page stays,
        // which includes the uid that no button carries.
        EXPECT_EQ(pages.count(), c.expectPage == c.shown ? 0 : 1);
        EXPECT_EQ(Lit(panel), c.lit);
    }
}

using PresetsPanelTest = presets_ui::PresetsUiTest;

TEST_F(PresetsPanelTest, TurnPageInThisEdition) {
    PresetsPanel panel(presets.get(), lookup_);
    // One panel serves all the rows here, so a row also starts from whatever the row before left
    // lit.
    panel.switchPresetButtonsToPage(0);
    struct Case {
        int shown, uid, expectPage;
        QStringList lit;
    };
    // Orcada's own pages are 0 and 1, with uid = 300 + tag + 8 * page: 310 is button 2 of page 1.
    // Uid 5, which has a button in the complete edition, has none here, so the page stays and
    // nothing is lit, as with 400.
    const Case cases[] = {
        {0, 301, 0, {"1"}}, {1, 301, 0, {"1"}}, {0, 310, 1, {"2"}}, {1, 317, 1, {"9"}},
        {0, 309, 0, {"9"}}, {1, 309, 1, {"1"}}, {0, 5, 0, {}},      {1, 400, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("uid " + std::to_string(c.uid) + " from page " + std::to_string(c.shown));
        panel.switchPresetButtonsToPage(c.shown);
        // The expected page depends on the page shown at the start, so a row that begins on the
        // wrong one is not worth checking further.
        ASSERT_EQ(presets->presetsMode(), c.shown);
        ZentrovaParams preset;
        preset.setUid(c.uid);
        panel.updatePresetButtons(&preset, true);
        EXPECT_EQ(presets->presetsMode(), c.expectPage);
        EXPECT_EQ(panel.tfPresetsMode()->text(), c.expectPage == 0 ? "Orcada I" : "Orcada II");
        EXPECT_EQ(Lit(panel), c.lit);
    }
}

TEST_F(PresetsPanelTest, PreparingThePagesBringsTheCurrentPresetForward) {
    struct Case {
        int selected, page;
        const char* caption;
        QStringList lit;
    };
    // The row for 309 tells the two ways of finding a page apart. The left-over page 1 carries it
    // as button 1, yet customizePresetPages() is expected to go to page 0 and light button 9,
    // whereas updatePresetButtons() would have stayed.
    const Case cases[] = {
        {303, 0, "Orcada I", {"3"}}, {312, 1, "Orcada II", {"4"}}, {309, 0, "Orcada I", {"9"}},
        {317, 1, "Orcada II", {"9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        controller->setSelection(WithUid(c.selected));
        presets->setPresetsMode(1);  // a page left from before
        PresetsPanel panel(presets.get(), lookup_);
        panel.customizePresetPages();
        EXPECT_EQ(presets->presetsMode(), c.page);
        EXPECT_EQ(panel.tfPresetsMode()->text(), c.caption);
        EXPECT_EQ(Lit(panel), c.lit);
        // The images must move with the page: button 1 of page 1 shows number 1 + 8 = 9.
        EXPECT_EQ(panel.presetButton(1)->imageName(), c.page == 0 ? "skinbn01" : "skinbn09");
    }
}

TEST_F(PresetsPanelTest, ButtonsAreTaggedInAGridAndFoundByTag) {
    PresetsPanel panel(presets.get(), lookup_);
    // Created without a parent; insertTopGroup() makes it a child of the panel, which then deletes
    // it.
    auto* group = new QWidget;
    group->setFixedHeight(40);
    panel.insertTopGroup(group);
    EXPECT_EQ(group->parentWidget(), &panel);
    ASSERT_EQ(panel.presetButtons().size(), PresetsPanel::kButtonsPerPage);
    for (int tag = 1; tag <= 9; ++tag) {
        PresetButton* b = panel.presetButton(tag);
        ASSERT_NE(b, nullptr) << tag;
        // The tag is also kept as a Qt property, so it can be read through the plain QObject
        // interface.
        EXPECT_EQ(b->property("tag").toInt(), tag);
        EXPECT_EQ(b->parent(), panel.buttonsContainer());
    }
    // Tags start at 1, and a tag outside 1 to 9 gives null rather than the nearest button.
    EXPECT_EQ(panel.presetButton(0), nullptr);
    EXPECT_EQ(panel.presetButton(10), nullptr);
    // A 3 x 3 grid: buttons 1-3 share a row above 4-6, 1, 4 and 7 share a column.
    panel.resize(400, 400);
    // Geometry is compared below, and a layout is not sure to have placed its widgets until the
    // window is shown, so the panel is sized, shown and waited for first.
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Positions are relative to the parent. The buttons share one container, so their coordinates
    // can be compared with each other.
    auto pos = [&](int tag) { return panel.presetButton(tag)->geometry().topLeft(); };
    // The group at the top, then the page controls, then the buttons.
    EXPECT_LT(group->geometry().bottom(), panel.tfPresetsMode()->geometry().top());
    EXPECT_LT(panel.tfPresetsMode()->geometry().bottom(), panel.buttonsContainer()->geometry().top());
    EXPECT_EQ(pos(1).y(), pos(3).y());
    EXPECT_LT(pos(3).y(), pos(4).y());
    EXPECT_LT(pos(6).y(), pos(7).y());
    EXPECT_EQ(pos(1).x(), pos(7).x());
    EXPECT_LT(pos(1).x(), pos(2).x());
}

TEST_F(PresetsPanelTest, PagesWrapBothWaysWithImagesCaptionsAndTooltips) {
    PresetsPanel panel(presets.get(), lookup_);
    QSignalSpy pages(&panel, &PresetsPanel::pageChanged);
    // Checks everything that has to change together on a page turn: the stored page, the caption,
    // and each button's image names, pictures and tooltip.
    auto expectPage = [&](int page) {
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_EQ(presets->presetsMode(), page);
        EXPECT_EQ(panel.tfPresetsMode()->text(), page == 0 ? "Orcada I" : "Orcada II");
        for (PresetButton* b : panel.presetButtons()) {
            // The preset number across both pages: button 3 is 3 on page 0 and 11 on page 1.
            const int number = b->tag() + 8 * page;
            SCOPED_TRACE("button " + std::to_string(b->tag()));
            // The number is padded to two digits, so 3 gives "skinbn03".
            EXPECT_EQ(b->imageName(), QStringLiteral("skinbn%1").arg(number, 2, 10, QLatin1Char('0')));
            EXPECT_EQ(b->selImageName(), b->imageName() + "sel");
            // The fixture leaves one number without an image. Its button still gets the image
            // names and the tooltip, so just the pictures are expected to be null.
            if (number == PresetsPanelTest::kMissingImage) {
                EXPECT_TRUE(b->normalImage().isNull());  // missing: no image at all
                EXPECT_TRUE(b->icon().isNull());
            } else {
                // The fixture gives each number and state a colour of its own, so the colour shows
                // which file was loaded and that the normal and selected pictures were not
                // exchanged.
                EXPECT_EQ(IconColour(b->normalImage()), ImageColour(number, false));
                EXPECT_EQ(IconColour(b->selImage()), ImageColour(number, true));
            }
            EXPECT_EQ(b->toolTip(), QStringLiteral("Fixture preset %1").arg(number));
        }
    };
    panel.switchPresetButtonsToPage(0);
    expectPage(0);
    panel.btnPresetsNext()->click();
    expectPage(1);
    panel.btnPresetsNext()->click();  // forward from the last page: the first
    expectPage(0);
    panel.btnPresetsPrev()->click();  // back from the first page: the last
    expectPage(1);
    panel.clickedPresetsPrev();
    expectPage(0);
    panel.switchPresetButtonsToPage(1);
    expectPage(1);
    panel.switchPresetButtonsToPage(2);  // modulo the page count
    expectPage(0);
    // One signal for each of the seven calls and clicks above, the first switch to page 0
    // included.
    EXPECT_EQ(pages.count(), 7);
}

TEST_F(PresetsPanelTest, ATooltipComesOnlyFromABuiltInPreset) {
    PresetsPanel panel(presets.get(), lookup_);
    panel.switchPresetButtonsToPage(0);
    // The read-only flag is what marks a preset as built in. Clearing it on 305 after the page was
    // filled means button 5 must be left alone, while button 4, whose preset is still read-only,
    // gets its text rewritten.
    WithUid(305)->setReadOnly(false);
    panel.presetButton(5)->setToolTip(QStringLiteral("kept"));
    panel.presetButton(4)->setToolTip(QStringLiteral("replaced"));
    panel.addPresetButtonsToolTips();
    EXPECT_EQ(panel.presetButton(5)->toolTip(), "kept");
    EXPECT_EQ(panel.presetButton(4)->toolTip(), "Fixture preset 4");
}

TEST_F(PresetsPanelTest, TheSelectedPresetsButtonsAreLitOnEveryPage) {
    PresetsPanel panel(presets.get(), lookup_);
    panel.switchPresetButtonsToPage(0);
    EXPECT_EQ(Lit(panel), QStringList{"3"});  // the stored selection, Portrait (303)
    EXPECT_TRUE(panel.presetButton(3)->showsSelImage());
    EXPECT_EQ(IconColour(panel.presetButton(3)->icon()), ImageColour(3, true));
    EXPECT_FALSE(panel.presetButton(2)->showsSelImage());
    EXPECT_EQ(IconColour(panel.presetButton(2)->icon()), ImageColour(2, false));

    // Both buttons carrying uid 309 light up, each on its page.
    controller->setSelection(WithUid(309));
    EXPECT_EQ(Lit(panel), QStringList{"9"});
    panel.clickedPresetsNext();
    EXPECT_EQ(Lit(panel), QStringList{"1"});
    EXPECT_EQ(IconColour(panel.presetButton(1)->icon()), ImageColour(9, true));

    controller->setSelection(WithUid(316));
    EXPECT_EQ(Lit(panel), QStringList{"8"});
    // No selection is a valid state: every button goes dark.
    controller->setSelection(nullptr);
    EXPECT_TRUE(Lit(panel).isEmpty());
    // A click does not toggle a button's state by itself.
    controller->setSelection(WithUid(312));
    // Uid 312 is button 4 of this page (312 - 308). A checkable button would normally flip when
    // clicked; here the lit state belongs to the selection, so button 4 stays on and button 5
    // stays off while the click waits for the timer.
    panel.presetButton(4)->click();
    EXPECT_TRUE(panel.presetButton(4)->isChecked());
    panel.presetButton(5)->click();
    EXPECT_FALSE(panel.presetButton(5)->isChecked());
    // Handles the pending click now, so that the timer is not left running when the panel goes
    // away.
    panel.timerFired();
}

TEST_F(PresetsPanelTest, ShowingAGivenPresetSelectsItByNameOrAddsACustomOne) {
    PresetsPanel panel(presets.get(), lookup_);
    panel.switchPresetButtonsToPage(1);
    // A file's own copy of a built-in preset: the listed preset of that name.
    auto copy = ZentrovaParams::copyOf(WithUid(312));
    panel.selectPresetInController(*copy);
    EXPECT_EQ(presets->current(), WithUid(312));
    EXPECT_EQ(Lit(panel), QStringList{"4"});
    EXPECT_FALSE(presets->hasCustomPreset());
    // Settings under a name no preset has: a read-only custom preset, no button lit.
    auto other = ZentrovaParams::copyOf(WithUid(305));
    other->setName(QStringLiteral("From a file"));
    panel.selectPresetInController(*other);
    // An assertion, because the next line dereferences the custom preset.
    ASSERT_TRUE(presets->hasCustomPreset());
    EXPECT_EQ(presets->customPreset()->name(), "Custom");
    EXPECT_TRUE(Lit(panel).isEmpty());
    // The buttons never take the keyboard focus, so clicking one leaves it where it was.
    for (PresetButton* b : panel.presetButtons()) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
}

TEST_F(PresetsPanelTest, ASingleClickSelectsWhenTheTimerFires) {
    PresetsPanel panel(presets.get(), lookup_);
    panel.switchPresetButtonsToPage(1);
    QSignalSpy tweaks(&panel, &PresetsPanel::tweaksPanelRequested);
    // Watches the panel's own timer, so the wait below ends with the event under test and not
    // after a guessed delay.
    QSignalSpy fired(panel.doubleClickTimer(), &QTimer::timeout);
    QTest::mouseClick(panel.presetButton(4), Qt::LeftButton);  // uid 312
    EXPECT_TRUE(panel.doubleClickTimer()->isActive());
    EXPECT_TRUE(panel.doubleClickTimer()->isSingleShot());
    EXPECT_EQ(panel.doubleClickTimer()->interval(), PresetsPanel::kDoubleClickMs);
    EXPECT_EQ(presets->current()->uid(), 303);  // nothing yet
    // The wait runs the event loop, without which the timer could not fire. An assertion, since
    // the later checks mean nothing if it did not.
    ASSERT_TRUE(fired.wait(5000));               // bounded wait for the real timer
    EXPECT_EQ(presets->current()->uid(), 312);
    EXPECT_EQ(Lit(panel), QStringList{"4"});
    EXPECT_EQ(tweaks.count(), 0);
    EXPECT_FALSE(panel.assignSheet()->isVisible());
}

TEST_F(PresetsPanelTest, DoubleAndTripleClicks) {
    struct Case {
        const char* name;
        int clicks;
        int tweaks;
    };
    // The clicks are counted until the timer fires, and exactly two ask for the tweaks panel. All
    // the rows end with the clicked preset selected, so a double click does the work of a single
    // one as well.
    const Case cases[] = {{"double click", 2, 1}, {"third click counts as a single click", 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before leaves 308 selected, so the starting point is set again.
        controller->setSelection(WithUid(303));
        PresetsPanel panel(presets.get(), lookup_);
        panel.switchPresetButtonsToPage(0);
        QSignalSpy tweaks(&panel, &PresetsPanel::tweaksPanelRequested);
        // Records the selection at the moment of the signal; looking at it afterwards could not
        // show which of the two came first.
        std::vector<int> selectedWhenTweaks;
        QObject::connect(&panel, &PresetsPanel::tweaksPanelRequested, &panel,
                [&] { selectedWhenTweaks.push_back(controller->selection()->uid()); });
        for (int i = 0; i < c.clicks; ++i) QTest::mouseClick(panel.presetButton(7), Qt::LeftButton);
        EXPECT_TRUE(panel.doubleClickTimer()->isActive());
        EXPECT_EQ(presets->current()->uid(), 303);
        // Calls the timer's handler directly instead of waiting. It also stops the timer, so the
        // same clicks are not handled again later.
        panel.timerFired();
        EXPECT_FALSE(panel.doubleClickTimer()->isActive());
        EXPECT_EQ(tweaks.count(), c.tweaks);
        EXPECT_EQ(presets->current()->uid(), 307);
        // The tweaks panel is asked for before the preset is selected.
        if (c.tweaks) {
            EXPECT_EQ(selectedWhenTweaks, std::vector<int>{303});
        }
        // The next click starts afresh as a single click.
        QTest::mouseClick(panel.presetButton(8), Qt::LeftButton);
        panel.timerFired();
        // An unchanged count shows that the handler cleared the click count: had the earlier
        // clicks been carried over, this one would not be a first click.
        EXPECT_EQ(tweaks.count(), c.tweaks);
        EXPECT_EQ(presets->current()->uid(), 308);
    }
}

TEST_F(PresetsPanelTest, AButtonOfTheCurrentOrAMissingPresetRefreshesOrOpensTheAssignSheet) {
    // Leaves two buttons without a preset: tag 6 on page 0 and, as 300 + 8 + 9 = 317, tag 9 on
    // page 1.
    controller->removeObject(WithUid(306));
    controller->removeObject(WithUid(317));
    struct Case {
        const char* name;
        int page, tag, selected;
        bool sheet;
    };
    // What opens the sheet is the button's tag, not the preset: 309 opens it from button 9 of the
    // first page but not from button 1 of the second. In none of the rows does the selection
    // change.
    const Case cases[] = {
        {"current preset, tag below 9", 0, 2, 302, false},
        {"current preset, tag 9", 0, 9, 309, true},
        {"current preset 309 on page II's button 1", 1, 1, 309, false},
        {"missing preset, tag below 9", 0, 6, 302, false},
        {"missing preset, tag 9", 1, 9, 302, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresetsPanel panel(presets.get(), lookup_);
        panel.switchPresetButtonsToPage(c.page);
        controller->setSelection(WithUid(c.selected));
        // Created after the selection is set, so it counts just what the click causes.
        QSignalSpy selections(controller.get(), &PresetsController::selectionChanged);
        panel.presetButton(c.tag)->setChecked(false);  // refreshed from the selection below
        panel.clickedPresetButton(panel.presetButton(c.tag));
        panel.timerFired();
        EXPECT_EQ(selections.count(), 0);
        EXPECT_EQ(presets->current()->uid(), c.selected);
        EXPECT_EQ(panel.assignSheet()->isVisible(), c.sheet);
        if (c.sheet) {
            EXPECT_EQ(panel.assignSheet()->buttonTag(), c.tag);
        }
        // The selected preset's tag on the shown page, or a value outside 1 to 9 if the page
        // doesn't carry it: 309 gives 9 on page 0 and 1 on page 1, while 302 on page 1 gives -6,
        // so no button is lit.
        const int litTag = c.selected - 300 - 8 * c.page;
        EXPECT_EQ(Lit(panel), litTag >= 1 && litTag <= 9 ? QStringList{QString::number(litTag)} : QStringList{});
        // Closes the sheet in the rows that opened it, before the panel is destroyed.
        panel.assignSheet()->done(0);
    }
}

TEST_F(PresetsPanelTest, ARightClickOpensTheAssignSheetWhichAssignsNothing) {
    PresetsPanel panel(presets.get(), lookup_);
    panel.switchPresetButtonsToPage(0);
    panel.show();
    // Names and uids together, in arranged order, so that a renamed, renumbered, added or moved
    // preset would show up in the comparison at the end.
    const QStringList before = [&] {
        QStringList out;
        for (const auto& p : controller->arrangedObjects()) out << p->name() + "/" + QString::number(p->uid());
        return out;
    }();
    QSignalSpy selections(controller.get(), &PresetsController::selectionChanged);
    // A press without a release is enough: the sheet opens at once, and the timer that collects
    // left clicks is not started.
    QTest::mousePress(panel.presetButton(2), Qt::RightButton);
    EXPECT_FALSE(panel.doubleClickTimer()->isActive());
    AssignPresetSheet* sheet = panel.assignSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isModal());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->windowTitle(), "Assign preset");
    EXPECT_EQ(sheet->assignPresetsCombo()->count(), 0);  // no preset has a uid below 0
    EXPECT_EQ(sheet->assignPresetsStatus()->text(),
              "This button holds no preset. There are no presets to assign.");
    EXPECT_EQ(sheet->assignPresetsDetails()->text(), "Choose a preset for the button.");
    EXPECT_EQ(sheet->btnAssignPresetOK()->text(), "OK");
    EXPECT_EQ(sheet->btnAssignPresetCancel()->text(), "Cancel");
    QSignalSpy finished(sheet, &QDialog::finished);
    // OK closes the sheet with result 1, yet the list, the selection and the current preset must
    // all be as before.
    sheet->btnAssignPresetOK()->click();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(sheet->isVisible());
    QStringList after;
    for (const auto& p : controller->arrangedObjects()) after << p->name() + "/" + QString::number(p->uid());
    EXPECT_EQ(after, before);
    EXPECT_EQ(selections.count(), 0);
    EXPECT_EQ(presets->current()->uid(), 303);
}

TEST_F(PresetsPanelTest, TheAssignSheetListsPresetsBelowZeroAndNamesTheButtonsPreset) {
    // Three presets tell the sheet's two lookups apart: the status names the one whose uid is the
    // tag, 2, while the combo box takes those below 0. The spare ones are added with -4 first, so
    // their order in the box comes from sorting and not from insertion.
    AddUserPreset(QStringLiteral("Held"), 2);  // uid equal to the button's tag
    AddUserPreset(QStringLiteral("Spare B"), -4);
    AddUserPreset(QStringLiteral("Spare A"), -7);
    AssignPresetSheet sheet(presets.get(), lookup_);
    sheet.displayAssignPresets(2, true);
    ASSERT_EQ(sheet.assignPresetsCombo()->count(), 2);
    EXPECT_EQ(sheet.assignPresetsCombo()->itemText(0), "Spare A");  // arranged: by uid
    EXPECT_EQ(sheet.assignPresetsCombo()->itemText(1), "Spare B");
    EXPECT_EQ(sheet.assignPresetsCombo()->currentIndex(), 0);
    EXPECT_EQ(sheet.assignPresetsStatus()->text(), "This button holds Held.");
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.btnAssignPresetCancel()->click();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    // A table without the keys shows them.
    AssignPresetSheet bare(presets.get(), {});
    bare.displayAssignPresets(3, false);
    EXPECT_EQ(bare.assignPresetsStatus()->text(), "IDS_ASSIGN_PRESET_STATUS_EMPTY");
    EXPECT_EQ(bare.windowTitle(), "IDD_ASSIGN_PRESET_CAPTION");
    bare.done(0);
}

TEST_F(PresetsPanelTest, NewPresetSheetRefusesAnExactNameAndKeepsTheSheet) {
    PresetsPanel panel(presets.get(), lookup_);
    panel.show();
    PresetNameSheet* sheet = panel.presetSheet();
    QStringList alerts;
    // The alert is replaced by a callback, so a refusal is recorded and the test runs on without a
    // message box to answer. The parent passed must be the sheet, so that the message belongs to
    // it and not to the panel behind.
    sheet->setAlert([&](QWidget* parent, const QString& message) {
        EXPECT_EQ(parent, sheet);
        alerts << message;
    });
    EXPECT_EQ(sheet->windowTitle(), "Preset name");
    EXPECT_EQ(sheet->lblEnterName()->text(), "Name:");
    EXPECT_EQ(sheet->lblDescription()->text(), "Description:");
    EXPECT_EQ(sheet->btnOk()->text(), "OK");
    EXPECT_EQ(sheet->btnCancel()->text(), "Cancel");
    const size_t count = controller->content().size();

    panel.openSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(sheet->btnOk()->isEnabled());  // empty name
    // Blanks count as an empty name.
    sheet->textName()->setText(QStringLiteral("   "));
    EXPECT_FALSE(sheet->btnOk()->isEnabled());
    // Calls the handler directly, past the disabled button: it has to refuse a blank name on its
    // own as well.
    sheet->theSheetOK();
    EXPECT_TRUE(sheet->isVisible());

    // The name of built-in preset 303, so this is refused after the button itself has allowed it.
    sheet->textName()->setText(QStringLiteral("Portrait"));
    sheet->textDescription()->setText(QStringLiteral("mine"));
    sheet->btnOk()->click();
    EXPECT_EQ(alerts, QStringList{"A preset of that name exists."});
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(controller->content().size(), count);
    EXPECT_EQ(sheet->textName()->text(), "Portrait");  // kept for another try

    sheet->textName()->setText(QStringLiteral("portrait"));  // another case: accepted
    // Created after the refused attempt, so the one signal it counts belongs to the accepted name.
    QSignalSpy finished(sheet, &QDialog::finished);
    sheet->btnOk()->click();
    EXPECT_EQ(alerts.size(), 1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(controller->content().size(), count + 1);
    // The new preset is also made the current one.
    ZentrovaParams* made = presets->current();
    EXPECT_EQ(made->name(), "portrait");
    EXPECT_EQ(made->description(), "mine");
    EXPECT_FALSE(made->readOnly());
    EXPECT_TRUE(sheet->textName()->text().isEmpty());
    EXPECT_TRUE(sheet->textDescription()->text().isEmpty());
    // Reads the user's file from disk: accepting the sheet must already have saved the preset,
    // with no separate save step.
    QFile user(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               "/Kestrelon/Orcada/UserPresets.xml");
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_TRUE(user.readAll().contains("<name>portrait</name>"));

    // Cancel adds nothing and empties the entries.
    panel.openSheet();
    sheet->textName()->setText(QStringLiteral("Other"));
    sheet->btnCancel()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(controller->content().size(), count + 1);
    EXPECT_TRUE(sheet->textName()->text().isEmpty());
}

TEST_F(PresetsPanelTest, RenamingTakesTheCurrentEntriesAndAcceptsAnyName) {
    PresetsPanel panel(presets.get(), lookup_);
    panel.show();
    PresetNameSheet* sheet = panel.presetSheet();
    int alerts = 0;
    sheet->setAlert([&](QWidget*, const QString&) { ++alerts; });
    // The added preset is the current one afterwards, and that is the preset updatePreset() edits.
    ZentrovaParams* mine = AddUserPreset(QStringLiteral("Mine"), 5);
    mine->setDescription(QStringLiteral("old words"));
    const size_t count = controller->content().size();
    panel.updatePreset();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->updating());
    EXPECT_EQ(sheet->textName()->text(), "Mine");
    EXPECT_EQ(sheet->textDescription()->text(), "old words");
    // When creating a preset, a name already taken raises the alert; when renaming, the same kind
    // of name goes through. Rename mode therefore has to be left on both OK and Cancel, or the
    // next new preset would skip that check and overwrite this one.
    sheet->textName()->setText(QStringLiteral("Glow"));  // another preset's name
    sheet->textDescription()->setText(QStringLiteral("new words"));
    sheet->btnOk()->click();
    EXPECT_EQ(alerts, 0);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->updating());
    EXPECT_EQ(controller->content().size(), count);
    // The same object is edited in place, so pointers to it stay valid and the list keeps its
    // length.
    EXPECT_EQ(presets->current(), mine);
    EXPECT_EQ(mine->name(), "Glow");
    EXPECT_EQ(mine->description(), "new words");
    // Cancelling a rename leaves the preset and rename mode.
    panel.updatePreset();
    sheet->textName()->setText(QStringLiteral("Else"));
    sheet->theSheetCancel();
    EXPECT_FALSE(sheet->updating());
    EXPECT_EQ(mine->name(), "Glow");
}

TEST_F(PresetsPanelTest, PresetsMenuListsChoosesAndTitles) {
    // Added out of order, so the expected menu shows that the items are sorted. "Old", made with a
    // third argument of 1, belongs to the last group with the custom preset, even though its uid 2
    // is below User A's 5.
    AddUserPreset(QStringLiteral("User B"), 6);
    AddUserPreset(QStringLiteral("User A"), 5);
    AddUserPreset(QStringLiteral("Old"), 2, 1);
    auto custom = std::make_shared<ZentrovaParams>();
    custom->setName(QStringLiteral("Custom"));
    custom->setCustom(true);
    custom->setReadOnly(true);
    custom->setUid(40);
    controller->addObject(custom);
    // Adding presets may have moved the selection, so it is set back to Portrait before the button
    // reads its first title.
    controller->setSelection(WithUid(303));

    // Declared before its children, which also live on the stack. They are destroyed first and
    // take themselves off the window; in the other order the window would delete them a second
    // time.
    QWidget window;
    PresetsPanel panel(presets.get(), lookup_, &window);
    panel.switchPresetButtonsToPage(0);
    PresetsMenuButton button(presets.get(), &window);
    window.show();
    EXPECT_EQ(button.title(), "Portrait");
    // popup() returns at once, where exec() would wait for a choice.
    button.presetsMenu()->popup(QPoint(0, 0));  // rebuilt as it opens
    QStringList shown;
    QString checked;
    for (QAction* a : button.presetsMenu()->actions()) {
        shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
        if (a->isChecked()) checked = a->text();
    }
    QStringList expected;
    // The 17 built-in presets come first, in uid order; each separator then starts another group.
    for (int uid = 301; uid <= 317; ++uid) expected << WithUid(uid)->name();
    expected << "-" << "User A" << "User B" << "-" << "Old" << "Custom";
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(checked, "Portrait");

    // The chosen preset drops its unsaved edits and becomes the selection.
    ZentrovaParams* glow = Named(QStringLiteral("Glow"));
    const int storedTeeth = glow->teeth();
    // Picks a value that is sure to differ from the stored one, whatever that is, so the preset
    // really counts as modified.
    glow->setTeeth(storedTeeth == 90 ? 10 : 90);
    ASSERT_TRUE(glow->isModified());
    // Looked up after the menu has opened, because opening rebuilds the items and an earlier
    // pointer could be stale.
    QAction* glowItem = nullptr;
    for (QAction* a : button.presetsMenu()->actions())
        if (a->text() == "Glow") glowItem = a;
    ASSERT_NE(glowItem, nullptr);
    button.presetsMenu()->hide();  // closing: the checked item's title
    EXPECT_EQ(button.title(), "Portrait");
    glowItem->trigger();
    EXPECT_EQ(presets->current(), glow);
    // The edit is gone: choosing from the menu restores the stored value.
    EXPECT_EQ(glow->teeth(), storedTeeth);
    EXPECT_EQ(button.title(), "Glow");
    EXPECT_TRUE(glowItem->isChecked());
    // The panel still shows its first page, where the tag is uid - 300; this relies on Glow being
    // one of the first nine presets.
    EXPECT_EQ(Lit(panel), QStringList{QString::number(glow->uid() - 300)});

    // The title follows a selection made elsewhere; a title naming no item checks none.
    controller->setSelection(WithUid(305));
    EXPECT_EQ(button.title(), WithUid(305)->name());
    button.setTitle(QStringLiteral("No such preset"));
    EXPECT_EQ(button.title(), "No such preset");
    for (QAction* a : button.presetsMenu()->actions()) EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
}

TEST_F(PresetsPanelTest, NoisePopUpFollowsThePresetAndOnlyItsOwnUseResetsStrengthAndDetail) {
    QWidget window;
    QComboBox popUp(&window);
    QLabel status(&window);
    PresetsMenuButton menu(presets.get(), &window);
    NoisePresetsController noise(QString::fromLatin1(kOrcadaLRBundleID), lookup_);
    NoisePresets names(QString::fromLatin1(kOrcadaLRBundleID), lookup_);
    // Ties the pop-up, the label, the noise controller and the presets together. It is declared
    // last so that it goes first, while the objects it was given still exist.
    NoisePopUpBinding binding(&popUp, &status, &noise, presets.get(), names.presetsArray());
    window.show();
    ASSERT_EQ(popUp.count(), NoisePresets::kCount);
    EXPECT_EQ(popUp.itemText(2), "Night scene");
    // Portrait (303) stores noise preset 2.
    EXPECT_EQ(popUp.currentIndex(), 2);
    EXPECT_EQ(noise.selectionIndex(), 2);
    noise.setPrecalcParams(nullptr);
    EXPECT_EQ(status.text(), "No noise detected");

    ZentrovaParams* mine = AddUserPreset(QStringLiteral("Mine"), 5);
    mine->setNoisePreset(1);
    mine->setNoiseStrength(12);
    mine->setNoiseDetail(3);
    EXPECT_EQ(popUp.currentIndex(), 1);  // follows the selected preset's value

    // Using the pop-up: the preset takes the number, strength and detail go to 0.
    popUp.setFocus();
    QTest::keyClick(&popUp, Qt::Key_Down);
    EXPECT_EQ(popUp.currentIndex(), 2);
    EXPECT_EQ(mine->noisePreset(), 2);
    EXPECT_EQ(noise.selectionIndex(), 2);
    EXPECT_EQ(mine->noiseStrength(), 0);
    EXPECT_EQ(mine->noiseDetail(), 0);
    EXPECT_EQ(status.text(), "No noise detected");  // this edition never detects noise

    // Choosing a preset from the presets menu re-evaluates the status and resets nothing.
    mine->setNoiseStrength(12);
    mine->setNoiseDetail(3);
    // Moves away from the preset, so that choosing it from the menu is a real change: the index
    // goes from 0 back to 2.
    controller->setSelection(WithUid(301));
    EXPECT_EQ(popUp.currentIndex(), 0);
    status.clear();
    menu.presetsMenu()->popup(QPoint(0, 0));
    QAction* mineItem = nullptr;
    for (QAction* a : menu.presetsMenu()->actions())
        if (a->text() == "Mine") mineItem = a;
    ASSERT_NE(mineItem, nullptr);
    menu.presetsMenu()->hide();
    // The label was cleared above and the controller's own status is cleared here, so the text
    // checked at the end can't be a left-over and must have been set by the menu's choice.
    noise.setNoiseStatus(QString());
    mineItem->trigger();
    EXPECT_EQ(presets->current(), mine);
    EXPECT_EQ(mine->noiseStrength(), 12);
    EXPECT_EQ(mine->noiseDetail(), 3);
    EXPECT_EQ(popUp.currentIndex(), 2);
    EXPECT_EQ(noise.selectionIndex(), 2);
    EXPECT_EQ(status.text(), "No noise detected");  // the menu's choice told the noise presets
}
