// The editor window built by the editor controller over the edition's built-in
// presets and the real correction pipeline, on a test photograph loaded with the
// image-files code and handed over as the front ends do. Modal runs are ended from
// a zero-delay timer, with a watchdog that ends a run left open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QRadioButton>
#include <QHBoxLayout>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "editor/AdjustmentRows.h"
#include "editor/EditionLayout.h"
#include "editor/MySlider.h"
#include "editor/Navigator.h"
#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/PresetSheets.h"
#include "editor/PresetsMenu.h"
#include "editor/PresetsPanel.h"
#include "editor/Preview.h"
#include "editor/StringTable.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/tests/TestPhotos.h"
#include "editor/tests/WidgetTestApp.h"
#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"

namespace {

// Milliseconds a modal run may stay open before Run ends it itself. The limit applies to each run
// separately, so a table test with ten runs gets the full time for each of them.
constexpr int kWatchdogMs = 20000;

QString PhotoPath() {
    return PhotoRoot() + QStringLiteral("/original/face-api/sample1.jpg");
}

// The photograph loaded and analysed once for the whole binary.
struct Photo {
    // The bitmap has to stay where it is once fullT has been filled in from it, so the pair lives
    // together in one Photo that is not copied or moved afterwards.
    Bitmap full;
    std::shared_ptr<const Bitmap> preview;
    ZentrovaImageTransfer fullT{};
    std::unique_ptr<PrecalcParams> cache;
    // Handed to the loader to be filled in, then used twice: by the analysis and by setShotFacts.
    // It keeps -1 if the loader writes nothing.
    int iso = -1;
    std::string camera;
    // Empty means every step succeeded. After a failed load or scaling the bitmaps and the cache
    // are left empty as well, so Make checks this text before it hands anything to a window.
    QString error;
};

// Built on the first call and kept until the program ends. A failure is kept too and is not
// retried. Because the Photo sits on the heap and stays there, the addresses of fullT and cache
// that tests give to their windows remain valid in every later test.
const Photo& TestPhoto() {
    static const std::unique_ptr<Photo> photo = [] {
        auto p = std::make_unique<Photo>();
        int orientation = 1;
        bool flashNotFired = true;
        std::string error;
        std::optional<Bitmap> loaded = BitmapUtils::sRGBA8imageFromFileName(PhotoPath().toStdString(), &p->iso,
                                                                            &orientation, &flashNotFired, &p->camera,
                                                                            &error);
        if (!loaded) {
            p->error = QString::fromStdString(error);
            return p;
        }
        // Both pictures come from the same loaded bitmap with the same orientation, so they differ
        // only in the requested size: the loaded picture's own longer side here, 1200 for the
        // preview.
        std::optional<Bitmap> full =
            BitmapUtils::scaledImageRep(*loaded, orientation, std::max(loaded->width, loaded->height), 8);
        std::optional<Bitmap> preview = BitmapUtils::scaledImageRep(*loaded, orientation, 1200, 8);
        if (!full || !preview) {
            p->error = QStringLiteral("cannot scale");
            return p;
        }
        p->full = std::move(*full);
        // Held as non-const while its transfer is filled in and analysed, then moved into the
        // const member. Windows share this pointer, and its identity matters: a window recognises
        // a repeated picture by it.
        auto previewCopy = std::make_shared<Bitmap>(std::move(*preview));
        FullImageTransfer(p->full, &p->fullT);
        // The distance in bytes from one pixel to the next, samples times bytes per sample. It is
        // set after FullImageTransfer, so it replaces whatever that call put there. The preview's
        // transfer gets the same treatment below.
        p->fullT.columnBytes = Bitmap::kSamples * p->full.BytesPerSample();
        ZentrovaImageTransfer previewT{};
        FullImageTransfer(*previewCopy, &previewT);
        previewT.columnBytes = Bitmap::kSamples * previewCopy->BytesPerSample();
        p->cache = std::make_unique<PrecalcParams>();
        // The flash fact goes in twice, once as read and once negated, so the two arguments must
        // be changed together. A failure here only records the error and still stores the preview,
        // unlike the early returns above.
        if (!p->cache->precalculateParams(&p->fullT, &previewT, p->iso, nullptr, flashNotFired, nullptr, true, true,
                                          !flashNotFired, true))
            p->error = QStringLiteral("analysis failed");
        p->preview = std::move(previewCopy);
        return p;
    }();
    return *photo;
}

// Gives each test its own temporary home, controller and window, while the analysed photograph is
// shared by all of them. A test either calls Make and works on the window directly, or calls Make
// and then Run to go through the modal loop. Settings that should affect a window are written
// before Make.
class EditorWindowTest : public ::testing::Test {
protected:
    // The application object has to exist before any widget is made. After UseUserFoldersIn the
    // user folders lie in home_, so settings written by one test are not seen by the next. If the
    // assertion fails, googletest skips the test body but still calls TearDown.
    void SetUp() override {
        WidgetTestApp();
        (void)TestPhoto();  // before HOME moves
        ASSERT_TRUE(home_.isValid());
        UseUserFoldersIn(home_);
    }
    // The window pointer is cleared first because the controller is about to go. The environment
    // variables are removed only after the controller is destroyed, so anything it does while
    // going away still sees the temporary folders.
    void TearDown() override {
        window_ = nullptr;
        controller_.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The editor controller with its window, the built-in presets loaded, and the
    // photograph handed over in the front ends' order.
    ZentrovaPluginWindow& Make(const char* bundleID = kOrcadaLRBundleID, bool handOver = true) {
        // The new controller is complete before the assignment destroys the previous one. A test
        // that calls Make in a loop must therefore take the returned reference afresh each time
        // and drop pointers to presets of the earlier controller.
        controller_ = std::make_unique<ZentrovaController>(QString::fromLatin1(bundleID), nullptr);
        // The list is filled before the window is created. Many tests read the selection directly
        // after Make and require it to be non-null.
        controller_->presets()->load();
        window_ = ZentrovaPluginWindow::createFor(controller_.get());
        window_->resize(1200, 800);
        // Replaces the opening of links with a recorder, so no browser or document viewer starts
        // during a test. Returning true tells the window that the link was opened.
        window_->setUrlOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        if (handOver) {
            const Photo& photo = TestPhoto();
            // An EXPECT rather than an ASSERT, because googletest's fatal assertions can only be
            // used in functions returning void and this one returns the window.
            EXPECT_TRUE(photo.error.isEmpty()) << photo.error.toStdString() << " " << PhotoPath().toStdString();
            // The transfer and the analysis come before the bitmap because setOriginalImage
            // already runs a correction, which needs them. The window gets bare pointers to fullT
            // and the cache; both belong to the shared Photo and outlive the window.
            window_->setZVIT(&photo.fullT);
            window_->setShotFacts(photo.iso, QString());
            window_->setPrecalcParams(photo.cache.get());
            window_->setOriginalImage(photo.preview);
            window_->setOriginalImageFull(photo.full);
        }
        return *window_;
    }

    // Runs the window modally; `during` runs inside the run, then `end` ends it.
    int Run(const std::function<void()>& during, const std::function<void()>& end) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool watchdogFired = false;
        // The code 99 differs from the 1 and 0 that the tests expect, so a run ended this way also
        // fails wherever the returned code is compared. Using window_ as the context drops the
        // connection if the window goes first.
        QObject::connect(&watchdog, &QTimer::timeout, window_, [&] {
            watchdogFired = true;
            window_->done(99);
        });
        watchdog.start(kWatchdogMs);
        // Queued before showWindow, so it fires once the modal loop is turning. A fatal assertion
        // inside during returns from that function only; end is still called and the window still
        // closes.
        QTimer::singleShot(0, window_, [&] {
            QCoreApplication::processEvents();  // the queued tweaks panel, if chosen
            if (during) during();
            end();
        });
        // Blocks until the window is done. The watchdog is a local, so it is stopped and gone when
        // Run returns and cannot end a later run.
        const int code = window_->showWindow();
        EXPECT_FALSE(watchdogFired) << "the run was not ended";
        return code;
    }
    void ClickOk() { window_->okButton()->click(); }
    void ClickCancel() { window_->cancelButton()->click(); }

    // Asks whether the widget would be visible if the window were, so it also works while the
    // window itself is hidden. A null widget counts as not shown, which lets a test look up a
    // control that an edition may lack.
    bool ShownInWindow(const QWidget* w) const { return w && w->isVisibleTo(window_); }

    // Declared first and therefore destroyed last, so the folder is still there while the other
    // members go.
    QTemporaryDir home_;
    std::unique_ptr<ZentrovaController> controller_;
    ZentrovaPluginWindow* window_ = nullptr;
    // Links in the order they were opened. The list is not cleared by Make, so it gathers over the
    // whole test.
    std::vector<QUrl> opened_;
};

// ------------------------------------------------------------------ run and defaults

TEST_F(EditorWindowTest, RunAndDefaultsTable) {
    enum class End { Ok, Cancel, Close, Escape };
    struct Case {
        const char* name;
        // An empty optional means that the key is not written at all, which differs from storing
        // an empty text or 0.
        std::optional<QString> storedPanel;
        std::optional<int> storedType;
        End end;
        int code;
        bool cancelled;
        int previewType;         // after the window opened
        // Follows from the preview type: 0 goes with the horizontal arrangements, types 2 and 4,
        // and 1 with types 1 and 3. Types 0 and 7 have no second picture to arrange and keep the
        // initial 1.
        int orientation;
        // Types 1 and 2 check the dual button, 3 and 4 the split button, and any other number
        // leaves the single button checked.
        bool checkedSingle, checkedDual, checkedSplit;
        // True for OK, Cancel and Escape. Only closing the window by its close box leaves the
        // stored values alone.
        bool writesDefaults;
    };
    const Case cases[] = {
        {"empty defaults", {}, {}, End::Ok, 1, false, 0, 1, true, false, false, true},
        {"stored 0", {}, 0, End::Cancel, 0, true, 0, 1, true, false, false, true},
        {"stored 1", {}, 1, End::Ok, 1, false, 1, 1, false, true, false, true},
        {"stored 2", {}, 2, End::Ok, 1, false, 2, 0, false, true, false, true},
        {"stored 3", {}, 3, End::Ok, 1, false, 3, 1, false, false, true, true},
        {"stored 4", {}, 4, End::Ok, 1, false, 4, 0, false, false, true, true},
        // Outside 0..4: the single view of the set-up stays, the number is kept.
        {"stored 7", {}, 7, End::Ok, 1, false, 7, 1, true, false, false, true},
        // This edition opens on the presets panel whatever is stored.
        {"stored tweaks", QStringLiteral("tweaks"), 0, End::Cancel, 0, true, 0, 1, true, false, false, true},
        {"close box", QStringLiteral("tweaks"), 3, End::Close, 0, true, 3, 1, false, false, true, false},
        {"escape", {}, 1, End::Escape, 0, true, 1, 1, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The block ends before the window is made, and the destructor of QSettings writes out
            // pending changes, so the window reads this case's values. Clearing first removes what
            // the previous case's run stored.
            QSettings s;
            s.clear();
            if (c.storedPanel) s.setValue(ZentrovaPluginWindow::kPanelStateKey, *c.storedPanel);
            if (c.storedType) s.setValue(ZentrovaPluginWindow::kPreviewTypeKey, *c.storedType);
        }
        ZentrovaPluginWindow& w = Make();
        // The starting values are the opposite of the expected ones, or impossible like -1, so the
        // checks below fail if the function inside the run did not execute.
        bool presetsShown = false, tweaksShown = true;
        int type = -1, orientation = -1, pages = 0;
        bool single = false, dual = false, split = false;
        const int code = Run(
            [&] {
                presetsShown = ShownInWindow(w.viewPresets());
                tweaksShown = ShownInWindow(w.viewTweaks());
                type = w.previewType();
                orientation = w.splitterOrientation();
                pages = w.presets()->numPresetsModes();
                single = w.outlet<QAbstractButton>("btnSingleView")->isChecked();
                dual = w.outlet<QAbstractButton>("btnDualView")->isChecked();
                split = w.outlet<QAbstractButton>("btnSplitView")->isChecked();
                // Leave the tweaks panel shown, so that the written panel is seen.
                w.clickedTabTweaks();
                // The tweaks panel is switched in by a queued call. Without this the run could end
                // while the presets panel is still the one shown, and the other name would be
                // written.
                QCoreApplication::processEvents();
            },
            [&] {
                // Four ways out of the same run. OK gives 1, the other three give 0 and mark the
                // window as cancelled.
                switch (c.end) {
                    case End::Ok: ClickOk(); break;
                    case End::Cancel: ClickCancel(); break;
                    case End::Close: w.close(); break;
                    case End::Escape: QTest::keyClick(&w, Qt::Key_Escape); break;
                }
            });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(w.wasCancelled(), c.cancelled);
        EXPECT_TRUE(presetsShown);
        EXPECT_FALSE(tweaksShown);
        EXPECT_EQ(pages, 2);
        EXPECT_EQ(type, c.previewType);
        EXPECT_EQ(orientation, c.orientation);
        EXPECT_EQ(single, c.checkedSingle);
        EXPECT_EQ(dual, c.checkedDual);
        EXPECT_EQ(split, c.checkedSplit);
        QSettings s;
        if (c.writesDefaults) {
            // The presets panel was shown at opening, so the stored name can only be \"tweaks\"
            // because the panel was changed during the run. This shows that the last panel is
            // written, also after Cancel.
            EXPECT_EQ(s.value(ZentrovaPluginWindow::kPanelStateKey).toString(), QStringLiteral("tweaks"));
            EXPECT_EQ(s.value(ZentrovaPluginWindow::kPreviewTypeKey).toInt(), c.previewType);
        } else {
            // The stored values stay as they were.
            EXPECT_EQ(s.value(ZentrovaPluginWindow::kPanelStateKey).toString(), c.storedPanel.value_or(QString()));
            EXPECT_EQ(s.value(ZentrovaPluginWindow::kPreviewTypeKey).toInt(), c.storedType.value_or(0));
        }
    }
}

// The cancelled run comes first on purpose: if the flag survived into the next run of the same
// window, the second check would still see it set.
TEST_F(EditorWindowTest, CancelledIsResetAtEveryRun) {
    ZentrovaPluginWindow& w = Make();
    EXPECT_EQ(Run({}, [&] { ClickCancel(); }), 0);
    EXPECT_TRUE(w.wasCancelled());
    EXPECT_EQ(Run({}, [&] { ClickOk(); }), 1);
    EXPECT_FALSE(w.wasCancelled());
}

// The photograph is not handed over by Make, because the spy must be connected before the first
// bitmap arrives. Otherwise the first correction would go uncounted and the expected 1 would be 0.
TEST_F(EditorWindowTest, TheSameBitmapTwiceCorrectsOnce) {
    ZentrovaPluginWindow& w = Make(kOrcadaLRBundleID, false);
    const Photo& photo = TestPhoto();
    w.setZVIT(&photo.fullT);
    w.setPrecalcParams(photo.cache.get());
    QSignalSpy applied(w.preview()->driver(), &PreviewDriver::correctionApplied);
    w.setOriginalImage(photo.preview);
    w.setOriginalImage(photo.preview);
    EXPECT_EQ(applied.count(), 1);
    // Another bitmap with the same pixels is another image.
    w.setOriginalImage(std::make_shared<Bitmap>(*photo.preview));
    EXPECT_EQ(applied.count(), 2);
    // Preview width over full width: a preview 1200 wide of a picture 2400 wide would give 0.5.
    // The full bitmap itself is not handed over here, so the factor must not depend on
    // setOriginalImageFull.
    EXPECT_FLOAT_EQ(w.preview()->driver()->originalScalingFactor(),
                    float(photo.preview->width) / float(photo.full.width));
}

TEST_F(EditorWindowTest, DualToSingleKeepsOneToOneAndTheNavigatorPosition) {
    ZentrovaPluginWindow& w = Make();
    // Shown for real and waited for, since the zoom that gives 1:1 depends on the size the preview
    // has on screen.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
    w.selectPreviewDual();
    // applyZoom takes the preview's own scale, in which 1.0 is the fitted picture, so the wanted
    // actual zoom of 1:1 is converted first.
    w.applyZoom(w.preview()->getPreviewZoomForActualZoom(1.0f));
    ASSERT_NEAR(w.preview()->getActualZoom(), 1.0, 0.02);
    // Copied while the dual view's model is current. After the switch currentModel returns a
    // different object, so equal offsets prove that the position was carried over.
    const PointD offset = w.currentModel()->navigatorOffset();
    w.selectPreviewSingle();
    EXPECT_EQ(w.currentModel(), w.originalRects());
    EXPECT_NEAR(w.preview()->getActualZoom(), 1.0, 0.02);
    EXPECT_DOUBLE_EQ(w.currentModel()->navigatorOffset().x, offset.x);
    EXPECT_DOUBLE_EQ(w.currentModel()->navigatorOffset().y, offset.y);
    w.hide();
}

TEST_F(EditorWindowTest, ViewButtonsAndTheOrientationToggle) {
    ZentrovaPluginWindow& w = Make();
    // The steps share one window, and each starts from what the one before left. For example, the
    // toggle in single view changes no type, but it flips the orientation, so the dual view that
    // follows opens as 2 and not 1; the next toggle makes it 1, and split then opens as 3.
    enum Step { Single, Dual, Split, Toggle };
    struct Case {
        Step step;
        int type;
        // A function and not a pointer to the model, so that the table does not depend on the
        // window. The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        PreviewRects* (*model)(ZentrovaPluginWindow&);
        bool split;
        bool toggleShown;
    };
    auto original = [](ZentrovaPluginWindow& x) -> PreviewRects* { return x.originalRects(); };
    auto vertical = [](ZentrovaPluginWindow& x) -> PreviewRects* { return x.verticalRects(); };
    auto horizontal = [](ZentrovaPluginWindow& x) -> PreviewRects* { return x.horizontalRects(); };
    const Case steps[] = {
        {Single, 0, original, false, false},
        {Toggle, 0, original, false, false},  // the orientation flips, the view stays
        {Dual, 2, horizontal, false, true},
        {Toggle, 1, vertical, false, true},
        {Split, 3, original, true, true},
        {Toggle, 4, original, true, true},
        {Single, 0, original, false, false},
    };
    for (const Case& c : steps) {
        switch (c.step) {
            case Single: w.outlet<QAbstractButton>("btnSingleView")->click(); break;
            case Dual: w.outlet<QAbstractButton>("btnDualView")->click(); break;
            case Split: w.outlet<QAbstractButton>("btnSplitView")->click(); break;
            case Toggle: w.toggleHorVer(); break;
        }
        SCOPED_TRACE(c.type);
        EXPECT_EQ(w.previewType(), c.type);
        EXPECT_EQ(w.currentModel(), c.model(w));
        // The split view draws in the original model and not in one of its own, so this flag is
        // what tells types 3 and 4 from type 0 when the current model is the same.
        EXPECT_EQ(w.originalRects()->isSplitView(), c.split);
        EXPECT_EQ(w.outlet("btnToggleHorVer")->isVisibleTo(&w), c.toggleShown);
        if (c.type == 4) {
            EXPECT_TRUE(w.originalRects()->isSplitterHor());
        }
    }
}

// ------------------------------------------------------------------ presets panel

TEST_F(EditorWindowTest, PresetsPanelCaptionsImagesTooltipsAndTheSharedUid) {
    ZentrovaPluginWindow& w = Make();
    Run(
        [&] {
            PresetsPanel& panel = *w.presetsPanel();
            EXPECT_EQ(panel.tfPresetsMode()->text(), QStringLiteral("Orcada I"));
            EXPECT_EQ(panel.presetButton(1)->imageName(), QStringLiteral("skinbn01"));
            EXPECT_EQ(panel.presetButton(9)->imageName(), QStringLiteral("skinbn09"));
            for (PresetButton* b : panel.presetButtons()) {
                EXPECT_FALSE(b->normalImage().isNull()) << b->tag();
                EXPECT_FALSE(b->toolTip().isEmpty()) << b->tag();
            }
            // The tooltip is the built-in preset's description.
            const int uid1 = w.presets()->getPresetUidFromPresetButtonTag(1);
            QString description;
            // If no preset has this uid the description stays empty and the comparison below
            // fails, because the loop above has already required a tooltip on every button.
            for (const auto& p : controller_->presetsController()->content())
                if (p->uid() == uid1) description = p->description();
            EXPECT_EQ(panel.presetButton(1)->toolTip(), description);
            panel.clickedPresetsNext();
            EXPECT_EQ(panel.tfPresetsMode()->text(), QStringLiteral("Orcada II"));
            EXPECT_EQ(panel.presetButton(1)->imageName(), QStringLiteral("skinbn09"));
            panel.clickedPresetsNext();  // wraps forward
            EXPECT_EQ(panel.tfPresetsMode()->text(), QStringLiteral("Orcada I"));
            panel.clickedPresetsPrev();  // wraps back
            EXPECT_EQ(panel.tfPresetsMode()->text(), QStringLiteral("Orcada II"));
            // uid 309 is on both pages; selecting it lights its button on the page shown.
            ZentrovaParams* p309 = nullptr;
            for (const auto& p : controller_->presetsController()->content())
                if (p->uid() == 309) p309 = p.get();
            ASSERT_NE(p309, nullptr);
            // Page mode counts from 0, so the 1 expected below is the second page. The preset is
            // there as button 1, so no page change is needed to show it; turning back to the first
            // page must light button 9 for the same preset.
            controller_->presetsController()->setSelection(p309);
            w.updatePresetButtons(p309);
            EXPECT_EQ(w.presets()->presetsMode(), 1);
            EXPECT_TRUE(panel.presetButton(1)->isChecked());
            panel.clickedPresetsPrev();
            EXPECT_TRUE(panel.presetButton(9)->isChecked());
        },
        [&] { ClickCancel(); });
}

// Drives the panel's click handling directly: two clicks on one button before the timer ends count
// as a double click, and only the timer's handler acts on them.
TEST_F(EditorWindowTest, ADoubleClickedPresetButtonSelectsAndBringsTheTweaksPanel) {
    ZentrovaPluginWindow& w = Make();
    ZentrovaParams* before = nullptr;
    ZentrovaParams* after = nullptr;
    bool tweaksShown = false;
    Run(
        [&] {
            PresetsPanel& panel = *w.presetsPanel();
            before = controller_->presetsController()->selection();
            // Picks a button whose preset is not the selected one, since otherwise the selection
            // could not be seen to change. Button 2 is used unless uid 302 is already selected,
            // then button 3.
            PresetButton* target = panel.presetButton(before && before->uid() == 302 ? 3 : 2);
            panel.clickedPresetButton(target);
            panel.clickedPresetButton(target);
            panel.timerFired();  // the 500 ms timer's end, driven at once
            // The clicks have started the real timer. Left running, it could call the handler
            // again while events are processed, this time for clicks already dealt with.
            panel.doubleClickTimer()->stop();
            QCoreApplication::processEvents();
            after = controller_->presetsController()->selection();
            tweaksShown = ShownInWindow(w.viewTweaks());
        },
        [&] { ClickCancel(); });
    EXPECT_NE(after, before);
    EXPECT_TRUE(tweaksShown);
    EXPECT_EQ(w.boundPreset(), after);
}

// ------------------------------------------------------------------ tweaks panel

TEST_F(EditorWindowTest, TweaksPanelOfTheSkinEdition) {
    ZentrovaPluginWindow& w = Make();
    const StringTable strings = StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID));
    Run(
        [&] {
            w.clickedTabTweaks();
            QCoreApplication::processEvents();
            ASSERT_TRUE(ShownInWindow(w.viewTweaks()));
            const EditionLayout& layout = editionLayoutFor(w.product());
            for (const AdjustmentRow& row : AdjustmentRows()) {
                for (const RowControl& c : row.controls) {
                    QWidget* control = w.outlet(c.outlet);
                    // Every control in the table must exist in this edition, also the hidden ones.
                    // A failure leaves only the enclosing lambda, and the run is still ended
                    // afterwards.
                    ASSERT_NE(control, nullptr) << c.outlet;
                    EXPECT_EQ(ShownInWindow(control), isControlShown(layout, c)) << c.outlet;
                }
            }
            EXPECT_FALSE(ShownInWindow(w.outlet("btnSilkoraTypePopup")));  // 309
            EXPECT_TRUE(ShownInWindow(w.outlet("btnSilkoraModePopup")));   // 409
            // The caption and the tooltip of this row come from keys with different names. Both
            // are looked up in the same edition's table, so a text changed there does not break
            // the test.
            EXPECT_EQ(w.outlet<QLabel>("tfSkintone")->text(), strings.text(QStringLiteral("IDS_INFRARED")));
            EXPECT_EQ(w.outlet("btnSkintone")->toolTip(), strings.text(QStringLiteral("IDS_TOOLTIP_SKINTONE")));
            // The master-strength group sits on the panel shown.
            EXPECT_TRUE(w.viewTweaks()->isAncestorOf(w.groupUber()));
            // There is a single master-strength group, which moves to whichever panel is shown.
            // Going back to the presets takes effect at once, so no events are processed before
            // the checks, unlike the way to the tweaks.
            w.clickedTabPresets();
            EXPECT_TRUE(w.viewPresets()->isAncestorOf(w.groupUber()));
            EXPECT_TRUE(ShownInWindow(w.groupUber()));
        },
        [&] { ClickCancel(); });
}

TEST_F(EditorWindowTest, TheOtherEditionsShowWhatTheirLayoutsSay) {
    // Every edition's window, whatever its resources, hides what its layout hides.
    for (const char* id : {"com.kestrelon.lumetra.LRplugin", "com.kestrelon.brivane.LRplugin",
                           "com.kestrelon.zentrova.LRplugin.v2"}) {
        SCOPED_TRACE(id);
        // The controls shown depend on the product alone, so the photograph is left out.
        ZentrovaPluginWindow& w = Make(id, false);
        const EditionLayout& layout = editionLayoutFor(w.product());
        int shown = 0, hidden = 0;
        Run(
            [&] {
                w.clickedTabTweaks();
                QCoreApplication::processEvents();
                for (const AdjustmentRow& row : AdjustmentRows())
                    for (const RowControl& c : row.controls) {
                        // A control is expected only if its row is in the layout and the layout
                        // does not hide that outlet by name. An outlet the window does not have
                        // counts as hidden.
                        const bool expected = isControlShown(layout, c) && !isOutletHidden(layout, QString::fromLatin1(c.outlet));
                        EXPECT_EQ(ShownInWindow(w.outlet(c.outlet)), expected) << c.outlet;
                        (expected ? shown : hidden) += 1;
                    }
                EXPECT_EQ(w.presets()->numPresetsModes(), PresetsPanel::pageCountFor(w.product()));
            },
            [&] { ClickCancel(); });
        // Guards against an empty comparison: a layout that showed everything or nothing would
        // satisfy the loop without testing one of the two cases.
        EXPECT_GT(shown, 0);
        EXPECT_GT(hidden, 0);
    }
}

TEST_F(EditorWindowTest, ASingleClickSelectsAfterTheTimerAndTheRightClickOpensTheAssignSheet) {
    ZentrovaPluginWindow& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
    // This test works without a modal run, so it turns observing on itself and must turn it off
    // again before the window is hidden.
    w.startObserving();
    PresetsPanel& panel = *w.presetsPanel();
    PresetsController& list = *controller_->presetsController();
    ZentrovaParams* before = list.selection();
    // As with the double click, the target must not be the preset already selected: button 5, or
    // button 6 when uid 305 is the selection.
    PresetButton* target = panel.presetButton(before && before->uid() == 305 ? 6 : 5);
    const int uid = w.presets()->getPresetUidFromPresetButtonTag(target->tag());
    // Pending events are handled before the picture is taken, so that a difference found later
    // comes from the click and not from a late repaint.
    QCoreApplication::processEvents();
    const QImage shown = w.preview()->grab().toImage();
    QTest::mouseClick(target, Qt::LeftButton);
    EXPECT_EQ(list.selection(), before);  // nothing before the timer ends
    ASSERT_TRUE(panel.doubleClickTimer()->isActive());
    EXPECT_EQ(panel.doubleClickTimer()->interval(), PresetsPanel::kDoubleClickMs);
    // Keeps the event loop turning for up to 3000 ms until the timer has run out. A plain sleep
    // would not let the timer fire.
    QTRY_VERIFY_WITH_TIMEOUT(!panel.doubleClickTimer()->isActive(), 3000);
    ASSERT_NE(list.selection(), nullptr);
    EXPECT_EQ(list.selection()->uid(), uid);
    EXPECT_TRUE(target->isChecked());
    QCoreApplication::processEvents();
    EXPECT_NE(w.preview()->grab().toImage(), shown);
    EXPECT_FALSE(ShownInWindow(w.viewTweaks()));  // a single click stays on the presets

    // The assign sheet belongs to the button under the mouse, tag 2, and not to the button
    // selected just before.
    QTest::mousePress(panel.presetButton(2), Qt::RightButton);
    QTest::mouseRelease(panel.presetButton(2), Qt::RightButton);
    EXPECT_TRUE(panel.assignSheet()->isVisible());
    EXPECT_EQ(panel.assignSheet()->buttonTag(), 2);
    panel.assignSheet()->assignPresetCancel();
    w.stopObserving();
    w.hide();
}

// Follows the binding in both directions without any run: values set on the preset appear in the
// controls, and a change in one control reaches the preset and through it the other controls of
// the row.
TEST_F(EditorWindowTest, ControlsFollowTheSelectedPresetAndPushIntoIt) {
    ZentrovaPluginWindow& w = Make();
    ZentrovaParams* p = controller_->presetsController()->selection();
    ASSERT_NE(p, nullptr);
    auto* box = w.outlet<QCheckBox>("btnTeeth");
    auto* slider = w.outlet<QSlider>("sldrTeeth");
    auto* field = w.outlet<QLineEdit>("textTeeth");
    p->setUsesTeeth(true);
    p->setTeeth(40);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(slider->value(), 40);
    EXPECT_EQ(field->text(), QStringLiteral("40"));
    slider->setValue(25);
    EXPECT_EQ(p->teeth(), 25);
    EXPECT_EQ(field->text(), QStringLiteral("25"));
    // The box was checked by setUsesTeeth above, so one click clears it.
    box->click();
    EXPECT_FALSE(p->usesTeeth());

    // The automatic-exposure radios: a level checks its button; automatic exposure
    // off (autoCorrect -1) checks none, even after a level was checked; a click chooses a level.
    auto* matrix = w.outlet("matrixAutoExposure");
    ASSERT_NE(matrix, nullptr);
    // Only direct children are taken, in the order they were added. That order is the meaning of
    // the index: radio 0 is level 0, and radio 2 is level 2.
    const auto radios = matrix->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(radios.size(), 3);
    // Writes the three buttons as one text, so a single comparison covers which is checked and
    // that the others are not. Level 1 gives \".x.\".
    const auto checked = [&] {
        QString s;
        for (QRadioButton* r : radios) s += r->isChecked() ? u'x' : u'.';
        return s;
    };
    p->setAutoCorrect(1);
    EXPECT_EQ(checked(), QStringLiteral(".x."));
    p->setAutoExposure(false);
    EXPECT_EQ(p->autoCorrect(), -1);
    EXPECT_EQ(checked(), QStringLiteral("..."));
    // Automatic exposure is off at this point, so the click both turns it on again and chooses the
    // level.
    radios[2]->click();
    EXPECT_EQ(p->autoCorrect(), 2);
    EXPECT_EQ(checked(), QStringLiteral("..x"));
    // Each radio's label stands right after it.
    const auto* layout = qobject_cast<QHBoxLayout*>(matrix->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->indexOf(w.outlet("tfLow")), layout->indexOf(radios[0]) + 1);
    EXPECT_EQ(layout->indexOf(w.outlet("tfHigh")), layout->indexOf(radios[2]) + 1);
}

// ------------------------------------------------------------------ texts

void CollectTexts(QWidget* root, std::vector<std::pair<QString, QString>>* out) {
    // Each text is stored with the object name and kind of its widget, so that a failing check can
    // say where the text came from.
    auto add = [&](QWidget* w, const QString& what, const QString& text) {
        out->push_back({w->objectName() + QStringLiteral(" ") + what, text});
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Widgets on the panel not shown are passed over, so the caller collects once for each
        // panel.
        if (!w->isVisibleTo(root)) continue;
        // A tooltip that was never set is null and is left out. One that was set to an empty text
        // is not null; it is collected and fails the later check.
        if (!w->toolTip().isNull()) add(w, QStringLiteral("tooltip"), w->toolTip());
        // Labels without a name or with a picture carry no text of their own to check. The zoom
        // label and the top title are left out by name.
        if (auto* l = qobject_cast<QLabel*>(w); l && !w->objectName().isEmpty() && l->pixmap().isNull())
            if (w->objectName() != QLatin1String("zoomLabel") && w->objectName() != QLatin1String("topTitle"))
                add(w, QStringLiteral("label"), l->text());
        // A button shows a text or an image (check boxes and radio buttons are
        // named by their row's label).
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !qobject_cast<QCheckBox*>(w) &&
                                                         !w->inherits("QRadioButton")) {
            auto* hover = qobject_cast<ZVHoverButton*>(w);
            // The hover button keeps its picture itself and not as a Qt icon, so both places are
            // looked at. A button with neither is collected even if its text is empty, which is
            // how a blank button is found.
            const bool image = (hover && !hover->normalImage().isNull()) || !b->icon().isNull();
            if (!image) add(w, QStringLiteral("button"), b->text());
        }
        // All entries are collected, not only the current one, so a missing text deep in a list is
        // found without opening it.
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) add(w, QStringLiteral("item %1").arg(i), c->itemText(i));
    }
}

TEST_F(EditorWindowTest, NoVisibleTextIsAKeyOrEmptyInEitherEdition) {
    for (const char* id : {kOrcadaLRBundleID, kOrcadaPSBundleID}) {
        SCOPED_TRACE(id);
        ZentrovaPluginWindow& w = Make(id);
        const StringTable strings = StringTable::forEdition(QString::fromLatin1(id));
        // The product name from the start, not only once the window is shown.
        EXPECT_EQ(w.windowTitle(), w.product().PRODUCTNAME);
        std::vector<std::pair<QString, QString>> texts;
        Run(
            [&] {
                texts.push_back({QStringLiteral("title"), w.windowTitle()});
                CollectTexts(&w, &texts);
                // Widgets that stay visible on both panels are collected twice. That does no harm,
                // as each text is judged by itself.
                w.clickedTabTweaks();
                QCoreApplication::processEvents();
                CollectTexts(&w, &texts);
            },
            [&] { ClickCancel(); });
        // Fails if the collection came back nearly empty, in which case the loop below would pass
        // without having looked at much.
        ASSERT_GT(texts.size(), 60u);
        for (const auto& [where, text] : texts) {
            EXPECT_FALSE(text.trimmed().isEmpty()) << where.toStdString();
            // These prefixes belong to the keys of the string table, so a visible text that starts
            // with one is a key that was not turned into its text.
            EXPECT_FALSE(text.startsWith(QLatin1String("IDS_")) || text.startsWith(QLatin1String("IDD_")))
                << where.toStdString() << ": " << text.toStdString();
        }
        EXPECT_EQ(w.windowTitle(), w.product().PRODUCTNAME);
    }
}

TEST_F(EditorWindowTest, TheNoiseStatusSaysNoNoiseWasMeasuredInThisEdition) {
    ZentrovaPluginWindow& w = Make();
    const StringTable strings = StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID));
    ASSERT_NE(w.noiseStatus(), nullptr);
    EXPECT_EQ(w.noiseStatus()->text(), strings.text(QStringLiteral("IDS_ZV_STATICTEXT_NOISENOTDETECTED")));
    // Choosing a noise preset resets strength and detail; the presets menu does not.
    ZentrovaParams* p = controller_->presetsController()->selection();
    ASSERT_NE(p, nullptr);
    // Both values are made non-zero first, so the zeros expected below can only come from the
    // reset.
    p->setNoiseStrength(40);
    p->setNoiseDetail(30);
    auto* popUp = w.outlet<QComboBox>("btnNoisePopup");
    ASSERT_NE(popUp, nullptr);
    ASSERT_EQ(popUp->count(), 5);
    // The next entry, wrapping at the end: with five entries, index 1 gives 2 and index 4 gives 0.
    // It therefore differs from the current one in every case.
    const int other = (popUp->currentIndex() + 1) % popUp->count();
    popUp->setCurrentIndex(other);
    // Qt sends activated only when a user chooses an entry, not when the index is set by code, so
    // the signal is sent by hand to stand for that choice.
    Q_EMIT popUp->activated(other);
    EXPECT_EQ(p->noisePreset(), other);
    EXPECT_EQ(p->noiseStrength(), 0);
    EXPECT_EQ(p->noiseDetail(), 0);
    EXPECT_EQ(w.outlet<QSlider>("sldrNoiseStrength")->value(), 0);
}

TEST_F(EditorWindowTest, ThePresetsMenuDropsEditsAndSelectsKeepingTheNoiseSettings) {
    ZentrovaPluginWindow& w = Make();
    PresetsMenuButton& button = *w.presetsMenuButton();
    PresetsController& list = *controller_->presetsController();
    ZentrovaParams* first = list.selection();
    ASSERT_NE(first, nullptr);
    // Fills the menu from the list. The actions must be read after this call, and the one picked
    // below has to come from this filling.
    button.menuNeedsUpdate();
    const QList<QAction*> actions = button.presetsMenu()->actions();
    QAction* other = nullptr;
    for (QAction* a : actions)
        if (!a->isSeparator() && a->text() != first->name()) {
            other = a;
            break;
        }
    ASSERT_NE(other, nullptr);
    int separators = 0;
    for (QAction* a : actions) separators += a->isSeparator() ? 1 : 0;
    EXPECT_LE(separators, 2);
    // Edits of the preset about to be chosen are dropped; noise settings set by it stay.
    ZentrovaParams* target = nullptr;
    for (const auto& p : list.content())
        if (p->name() == other->text()) target = p.get();
    ASSERT_NE(target, nullptr);
    // Remembered before the edit. The value set next is 10, or 20 if the preset already has 10, so
    // the edit is a real change whatever the preset holds.
    const int teethBefore = target->teeth();
    const int noiseStrength = target->noiseStrength();
    target->setTeeth(teethBefore == 10 ? 20 : 10);
    button.selectPreset(other);
    // Read again from the list and compared by name, so the check does not rely on the old target
    // pointer still being the selected object after its edits were dropped.
    ZentrovaParams* chosen = list.selection();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name(), other->text());
    EXPECT_EQ(chosen->teeth(), teethBefore);
    EXPECT_EQ(chosen->noiseStrength(), noiseStrength);
    EXPECT_EQ(w.boundPreset(), chosen);
    EXPECT_EQ(w.outlet<QSlider>("sldrTeeth")->value(), teethBefore);
    // The title is checked only after the menu has closed, since that call is what brings the
    // button's title up to date.
    button.menuDidClose();
    EXPECT_EQ(button.title(), chosen->name());
}

// ------------------------------------------------------------------ typed numbers

TEST_F(EditorWindowTest, TypedNumbersAreFilteredAndClampedAtTheControl) {
    ZentrovaPluginWindow& w = Make();
    ZentrovaParams* p = controller_->presetsController()->selection();
    ASSERT_NE(p, nullptr);
    auto* field = w.outlet<QLineEdit>("textTeeth");
    // The limit is taken from the same table row as the slider's, so the test follows a changed
    // range.
    const int maximum = adjustmentRow(12)->sliderRange()->second;
    struct Case {
        const char* typed;
        QString shown;
        int value;
    };
    // In the first row the letter is dropped, which leaves 123, and that is brought down to the
    // maximum. In the second the minus sign is dropped and not read, so the result is 5 and not a
    // value clamped to 0.
    const Case cases[] = {
        {"12a3", QString::number(maximum), maximum},
        {"-5", QStringLiteral("5"), 5},
        {"", QStringLiteral("0"), 0},
        {"7", QStringLiteral("7"), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field->clear();
        field->setFocus();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        // Typing nothing would not edit the field at all. A single character is put in and deleted
        // with a key press instead, so the field becomes empty the way it does for a user, and it
        // must then show 0.
        if (QString::fromLatin1(c.typed).isEmpty()) {
            field->setText(QStringLiteral("1"));
            QTest::keyClick(field, Qt::Key_Backspace);
        }
        EXPECT_EQ(field->text(), c.shown);
        EXPECT_EQ(p->teeth(), c.value);
    }
}

// ------------------------------------------------------------------ keyboard

TEST_F(EditorWindowTest, KeyboardTable) {
    ZentrovaPluginWindow& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
    // The slider counts in hundredths of the zoom, so a position of 250 means 2.5.
    const double lo = w.previewSlider()->minimum() / 100.0, hi = w.previewSlider()->maximum() / 100.0;
    ASSERT_GT(hi, lo);
    // One key press moves a twentieth of the whole range. With a range from 1 to 5 that is 0.2, so
    // Ctrl and minus starting at 1.4 would lead to 1.2.
    const double step = (hi - lo) / 20;
    auto zoom = [&] { return double(w.preview()->previewZoom()); };

    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        // Start and expectation are functions because the zoom that gives 1:1 is asked from the
        // preview when the row runs, not when the table is built.
        std::function<double()> start;
        std::function<double()> expect;
    };
    const auto fit = [] { return 1.0; };
    const Case cases[] = {
        {"ctrl+plus", Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+"), fit, [&] { return 1.0 + step; }},
        {"ctrl+equal", Qt::Key_Equal, Qt::ControlModifier, QStringLiteral("="), fit, [&] { return 1.0 + step; }},
        {"ctrl+minus", Qt::Key_Minus, Qt::ControlModifier, QStringLiteral("-"), [&] { return 1.0 + 2 * step; },
         [&] { return 1.0 + step; }},
        {"ctrl+plus at max", Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+"), [&] { return hi; },
         [&] { return hi; }},
        {"ctrl+minus at min", Qt::Key_Minus, Qt::ControlModifier, QStringLiteral("-"), fit, fit},
        {"ctrl+0", Qt::Key_0, Qt::ControlModifier, QStringLiteral("0"), [&] { return hi; }, fit},
        {"ctrl+1", Qt::Key_1, Qt::ControlModifier, QStringLiteral("1"), fit,
         [&] { return double(w.preview()->getPreviewZoomForActualZoom(1.0f)); }},
        {"z from fit", Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"), fit,
         [&] { return double(w.preview()->getPreviewZoomForActualZoom(1.0f)); }},
        {"z from 1:1", Qt::Key_Z, Qt::NoModifier, QStringLiteral("Z"),
         [&] { return double(w.preview()->getPreviewZoomForActualZoom(1.0f)); }, fit},
        {"ctrl+s nothing", Qt::Key_S, Qt::ControlModifier, QStringLiteral("\x13"), [&] { return 1.0 + step; },
         [&] { return 1.0 + step; }},
        {"plain plus nothing", Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"), fit, fit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.applyZoom(float(c.start()));
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, c.text);
        // Sent straight to the window, so the result does not depend on which control has the
        // focus.
        QCoreApplication::sendEvent(&w, &press);
        // The expectation is limited to the slider's range, since the 1:1 zoom of the picture may
        // lie outside it. The tolerance is a little more than one slider unit of 0.01, which
        // allows for rounding to a position.
        EXPECT_NEAR(zoom(), std::clamp(c.expect(), lo, hi), 0.011);
    }

    // F maximises the window and restores it.
    QKeyEvent f(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QStringLiteral("f"));
    QCoreApplication::sendEvent(&w, &f);
    EXPECT_TRUE(w.isMaximized());
    QCoreApplication::sendEvent(&w, &f);
    EXPECT_FALSE(w.isMaximized());

    // Space shows the original while held; repeats change nothing.
    w.applyZoom(1.0f);
    QCoreApplication::processEvents();
    const QImage corrected = w.preview()->grab().toImage();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&w, &space);
    const QImage original = w.preview()->grab().toImage();
    // The last argument marks the event as an automatic repeat, which is what a held key produces.
    // If it were treated as a new press, the view could switch while the key is down.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QCoreApplication::sendEvent(&w, &repeat);
    EXPECT_EQ(w.preview()->grab().toImage(), original);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&w, &release);
    EXPECT_NE(original, corrected);
    EXPECT_EQ(w.preview()->grab().toImage(), corrected);
    w.hide();
}

TEST_F(EditorWindowTest, ReturnIsOkAndANumberFieldKeepsItsCharacters) {
    ZentrovaPluginWindow& w = Make();
    const int code = Run(
        [&] {
            auto* field = w.outlet<QLineEdit>("textTeeth");
            // The field is on the tweaks panel, so that panel has to be shown before the field can
            // take the focus.
            w.clickedTabTweaks();
            QCoreApplication::processEvents();
            field->setFocus();
            field->setText(QString());
            QTest::keyClicks(field, QStringLiteral("3,"));
            EXPECT_EQ(field->text(), QStringLiteral("3"));  // the filter drops it; the map saw nothing
        },
        [&] { QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, Qt::Key_Return); });
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(w.wasCancelled());
}

// ------------------------------------------------------------------ master strength

TEST_F(EditorWindowTest, MasterStrengthReselectsTheSamePresetAndChangesThePreview) {
    ZentrovaPluginWindow& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
    ZentrovaParams* p = controller_->presetsController()->selection();
    ASSERT_NE(p, nullptr);
    w.startObserving();
    QCoreApplication::processEvents();
    const QImage before = w.preview()->grab().toImage();
    // Connected after observing has started, so only the changes caused by the slider are counted.
    QSignalSpy selections(controller_->presetsController(), &PresetsController::selectionChanged);
    w.uberSlider()->setValue(200);
    QCoreApplication::processEvents();
    // At least two changes with the same preset selected at the end mean that the selection went
    // away and came back.
    EXPECT_GE(selections.count(), 2);
    EXPECT_EQ(controller_->presetsController()->selection(), p);
    EXPECT_EQ(p->uber(), 200);
    // The observed preset's change corrects again (on the worker when the zoom needs it).
    QTRY_VERIFY_WITH_TIMEOUT(w.preview()->grab().toImage() != before, 10000);
    w.stopObserving();
    w.hide();
}

// ------------------------------------------------------------------ New and Remove

TEST_F(EditorWindowTest, NewPresetFromTheWindowThenRemoveIt) {
    ZentrovaPluginWindow& w = Make();
    PresetNameSheet* sheet = w.presetsPanel()->presetSheet();
    std::vector<QString> alerts;
    // Takes the place of the message box, which would otherwise wait for an answer, and keeps the
    // messages so they can be counted.
    sheet->setAlert([&](QWidget*, const QString& message) { alerts.push_back(message); });
    PresetsController& list = *controller_->presetsController();
    // A copy of the name, since the selection changes later in the test.
    const QString taken = list.selection()->name();
    const auto count = list.content().size();

    w.outlet<QPushButton>("btnPresetsNew")->click();
    ASSERT_TRUE(sheet->isVisible());
    // A name already in the list is refused: one message, the sheet stays open for another try,
    // and the list keeps its size.
    sheet->textName()->setText(taken);
    sheet->theSheetOK();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(list.content().size(), count);
    sheet->textName()->setText(taken.toUpper());  // another case is another name
    sheet->theSheetOK();
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->isVisible());
    // Checked fatally, because everything below works on the new preset.
    ASSERT_EQ(list.content().size(), count + 1);
    ZentrovaParams* made = list.selection();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), taken.toUpper());
    EXPECT_EQ(w.boundPreset(), made);
    // The controls now set the new preset.
    w.outlet<QSlider>("sldrTeeth")->setValue(33);
    EXPECT_EQ(made->teeth(), 33);

    // Observing is on only around the removal, so that the window follows the selection change it
    // causes. The new preset is destroyed with its entry in the list, so made must not be used
    // from here on.
    w.startObserving();
    w.outlet<QPushButton>("btnPresetsRemove")->click();
    w.stopObserving();
    EXPECT_EQ(list.content().size(), count);
    ASSERT_NE(list.selection(), nullptr);
    // Removing the selected preset moves the selection to the first entry and does not leave it
    // empty, and the controls are bound to that preset.
    EXPECT_EQ(list.selectionIndex(), 0);
    EXPECT_EQ(w.boundPreset(), list.selection());
}

// ------------------------------------------------------------------ help

TEST_F(EditorWindowTest, HelpOpensTheLocalGuideAndTutorialsAnHttpsPage) {
    ZentrovaPluginWindow& w = Make();
    w.showHelp();
    w.showTutorials();
    // Fatal, because the entries are read by index below. The order is that of the calls: the
    // guide first, then the tutorials.
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_TRUE(opened_[0].isLocalFile());
    EXPECT_TRUE(opened_[0].toLocalFile().endsWith(QStringLiteral("user_guide.pdf")));
    EXPECT_EQ(opened_[1].scheme(), QStringLiteral("https"));
}

}  // namespace
