// Editing several photographs in the editor window: the file list, stepping between
// files over unreadable ones, closing, the settings clipboard, quarter turns and
// the open dialog. The window is built by the editor controller over the built-in
// presets and the real pipeline, on copies of small test photographs in a temporary
// folder; nothing runs modally, so every step is synchronous.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "editor/Presets.h"
#include "editor/Preview.h"
#include "editor/PreviewDriver.h"
#include "editor/PreviewRects.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/tests/TestPhotos.h"
#include "editor/tests/WidgetTestApp.h"

namespace {

// Small upright photographs: the first two carry an ISO value, the last two none.
const char* const kSources[] = {"derived/upright/wayne.jpg", "derived/upright/pool_2.jpg",
                                "derived/upright/grand_canyon_1.jpg", "derived/upright/new_wave_1.jpg"};

// GoogleTest builds a new fixture object for each test, so the folders, controller, presets and
// window start fresh and no list, clipboard or turn carries over from one test to the next. Within
// a table test the rows do share one window, which is why the rows set their list again before
// acting.
class EditorFilesTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs. It copes
    // with a half-built fixture, because window_ starts as null and resetting an empty controller_
    // does nothing.
    void SetUp() override {
        WidgetTestApp();
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(dir_.isValid());
        // Has to come before the controller is built and the presets are loaded, so that whatever
        // they look up in the user folders is looked up under home_.
        UseUserFoldersIn(home_);
        const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
        // The two arrays are paired by place: a.jpg and b.jpg are the photographs with an ISO
        // value, c.jpg and d.jpg those without. The ISO test relies on c.jpg having none, so
        // reordering kSources would change what it checks.
        for (int i = 0; i < 4; ++i) {
            const QString from = PhotoRoot() + QLatin1Char('/') + QString::fromLatin1(kSources[i]);
            ASSERT_TRUE(QFile::copy(from, Path(names[i]))) << from.toStdString();
            // QFile::copy also copies the permissions, so a read-only source would give a
            // read-only copy. The owner needs write access because the ISO test rewrites the
            // metadata of a.jpg in place.
            QFile(Path(names[i])).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        // These have a photograph's extension but plain text inside, so a check by name lets them
        // into a list and they fail only when loaded. The QFile goes out of scope at the end of
        // each round, which flushes and closes it before the window reads the file.
        for (const char* bad : {"bad1.jpg", "bad2.jpg"}) {
            QFile f(Path(bad));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a photograph\n");
        }
        controller_ = std::make_unique<ZentrovaController>(QString::fromLatin1(kOrcadaLRBundleID), nullptr);
        controller_->presets()->load();
        // The fixture keeps a plain pointer and never deletes the window itself. TearDown clears
        // the pointer before it destroys the controller, so nothing in the fixture can reach the
        // window after that.
        window_ = ZentrovaPluginWindow::createFor(controller_.get());
        window_->resize(1200, 800);
    }
    // The variables are unset while the folders still exist: home_ and dir_ are members and are
    // deleted with the fixture, after TearDown. Left set, they would point the next user of these
    // folders at a deleted directory.
    void TearDown() override {
        window_ = nullptr;
        controller_.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Only joins the names and does not look at the disk, so it also gives a path for a file that
    // was never created, as the open dialog test needs for gone.jpg.
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QStringList Paths(std::initializer_list<const char*> names) const {
        QStringList out;
        for (const char* n : names) out << Path(n);
        return out;
    }
    ZentrovaPlugin& Plugin() { return *window_->plugin(); }
    Presets& ThePresets() { return *controller_->presets(); }

    // The list set and file `index` loaded, as the application does.
    void Open(const QStringList& paths, int index = 0) {
        // setFileList replaces the whole list, so Open can be called again and again on one
        // window. The ASSERTs return from Open alone, not from the calling test, though the
        // failure is still recorded.
        ASSERT_TRUE(Plugin().setFileList(paths));
        Plugin().setImageIndex(index);
        QString why;
        ASSERT_TRUE(window_->loadImageFromList(index, &why)) << why.toStdString();
    }
    // Compares by bare file name, since the temporary folder differs from run to run. Order and
    // repeats are kept, so a comparison with Names() checks the order of the list too.
    QStringList Names() const {
        QStringList out;
        for (const QString& p : window_->plugin()->fileList()) out << QFileInfo(p).fileName();
        return out;
    }
    // The arrays stay in step.
    void ExpectConsistent() {
        // Each file must have its own settings and crop entry, and the place just past the end
        // must have none, which shows that neither array is longer than the list. For an empty
        // list the loop is skipped and place 0 itself must answer null.
        for (int i = 0; i < Plugin().fileCount(); ++i) {
            EXPECT_NE(Plugin().fileParams(i), nullptr) << i;
            EXPECT_NE(Plugin().fileCropSettings(i), nullptr) << i;
        }
        EXPECT_EQ(Plugin().fileParams(Plugin().fileCount()), nullptr);
        EXPECT_EQ(Plugin().fileCropSettings(Plugin().fileCount()), nullptr);
    }
    QString Counter() const { return window_->selectImageFromText()->text(); }
    struct Nav {
        bool first, prev, next, last;
        bool operator==(const Nav&) const = default;
    };
    // Aggregate order is first, previous, next, last. Nav{false, false, true, true} is therefore
    // the first file of several: nothing before it, something after it.
    Nav NavState() const {
        return {window_->toFirstButton()->isEnabled(), window_->toPrevButton()->isEnabled(),
                window_->toNextButton()->isEnabled(), window_->toLastButton()->isEnabled()};
    }
    // Chooses the built-in preset at `tag` and answers it.
    ZentrovaParams* Choose(int tag) {
        EXPECT_FALSE(ThePresets().selectPreset(tag).isEmpty()) << tag;
        return ThePresets().current();
    }

    QTemporaryDir home_;
    QTemporaryDir dir_;
    std::unique_ptr<ZentrovaController> controller_;
    ZentrovaPluginWindow* window_ = nullptr;
};


// ------------------------------------------------------------------ the list

TEST_F(EditorFilesTest, AddFileListTable) {
    // New paths go in directly after the current file, in the order given, and paths already
    // listed are left out. With a, b, c and current 0, adding b and d puts only d at place 1,
    // giving a, d, b, c. Current -1 makes that place 0, the front. The result tells whether
    // anything was added, and repeats are compared with the old list only, not with each other.
    struct Case {
        const char* name;
        int current;
        std::vector<const char*> added;
        bool result;
        QStringList expected;
    };
    const Case cases[] = {
        {"only known paths", 0, {"a.jpg", "c.jpg"}, false, {"a.jpg", "b.jpg", "c.jpg"}},
        {"one new and one known after the first", 0, {"b.jpg", "d.jpg"}, true, {"a.jpg", "d.jpg", "b.jpg", "c.jpg"}},
        {"one new after the second", 1, {"d.jpg", "a.jpg"}, true, {"a.jpg", "b.jpg", "d.jpg", "c.jpg"}},
        {"after the last", 2, {"d.jpg"}, true, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}},
        {"no current file: at the front", -1, {"d.jpg"}, true, {"d.jpg", "a.jpg", "b.jpg", "c.jpg"}},
        {"repeats among the new kept", 0, {"d.jpg", "d.jpg"}, true, {"a.jpg", "d.jpg", "d.jpg", "b.jpg", "c.jpg"}},
        {"nothing given", 0, {}, false, {"a.jpg", "b.jpg", "c.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Plugin().setFileList(Paths({"a.jpg", "b.jpg", "c.jpg"})));
        // Sets the number without loading a picture: these rows check list handling alone, and -1
        // stands for no current file.
        Plugin().setImageIndex(c.current);
        QStringList added;
        for (const char* n : c.added) added << Path(n);
        EXPECT_EQ(window_->addFileList(added), c.result);
        EXPECT_EQ(Names(), c.expected);
        // Insertion happens behind the current file, so its number must not move, even when the
        // list grows.
        EXPECT_EQ(Plugin().imageIndex(), c.current);
        ExpectConsistent();
    }
    // An empty list takes the paths as its new list; with no file shown yet,
    // closing the current file closes nothing.
    Plugin().removeAllFiles();
    EXPECT_TRUE(window_->addFileList(Paths({"c.jpg", "a.jpg"})));
    EXPECT_EQ(Names(), (QStringList{"c.jpg", "a.jpg"}));
    EXPECT_EQ(Plugin().imageIndex(), -1);
    window_->closeFile(false);
    EXPECT_EQ(Names(), (QStringList{"c.jpg", "a.jpg"}));
    EXPECT_FALSE(Plugin().setFileList({}));
    EXPECT_EQ(Plugin().imageIndex(), -1);
}

TEST_F(EditorFilesTest, FirstListTakesTheCurrentPresetLaterFilesTheDefaults) {
    // A copy rather than the presets' own object, so that selecting presets below cannot alter
    // what the later comparisons use.
    const std::unique_ptr<ZentrovaParams> defaults = ZentrovaParams::copyOf(ThePresets().defaultParams());
    // A built-in preset whose settings differ from the defaults.
    ZentrovaParams* chosen = nullptr;
    // Tries tags 0 to 7 and stops at the first preset that differs from the defaults, or at the
    // first tag that cannot be selected. Stopping right after the selection matters: the preset
    // found is still the current one when setFileList takes its copies.
    for (int tag = 0; tag < 8 && !chosen; ++tag) {
        if (ThePresets().selectPreset(tag).isEmpty()) break;
        if (!ThePresets().current()->params()->IsEqual(defaults->params())) chosen = ThePresets().current();
    }
    ASSERT_NE(chosen, nullptr) << "no built-in preset differs from the defaults";
    const std::unique_ptr<ZentrovaParams> atSet = ZentrovaParams::copyOf(chosen);
    ASSERT_TRUE(Plugin().setFileList(Paths({"a.jpg", "b.jpg"})));
    // Separate copies, equal to the preset current when the list was set.
    EXPECT_NE(Plugin().fileParams(0), Plugin().fileParams(1));
    EXPECT_NE(Plugin().fileParams(0), chosen);
    for (int i : {0, 1}) EXPECT_TRUE(Plugin().fileParams(i)->params()->IsEqual(atSet->params())) << i;

    // c.jpg lands at place 1, behind a.jpg, and b.jpg moves to place 2. The checks below therefore
    // show two things: the added file gets the defaults although another preset is current, and
    // the settings of b.jpg move along with it.
    ASSERT_TRUE(window_->addFileList(Paths({"c.jpg"})));
    EXPECT_TRUE(Plugin().fileParams(1)->params()->IsEqual(defaults->params()));
    EXPECT_TRUE(Plugin().fileParams(0)->params()->IsEqual(atSet->params()));
    EXPECT_TRUE(Plugin().fileParams(2)->params()->IsEqual(atSet->params()));
    EXPECT_EQ(Plugin().fileCropSettings(1)->canvas_orientation, 0);
}

// ------------------------------------------------------------------ loading and stepping

TEST_F(EditorFilesTest, LoadingShowsTheFileAndItsNumber) {
    Open(Paths({"a.jpg", "b.jpg", "c.jpg"}), 1);
    EXPECT_EQ(window_->fileNameText()->text(), QStringLiteral("b.jpg"));
    EXPECT_EQ(window_->fileNameText()->toolTip(), Path("b.jpg"));
    EXPECT_EQ(Counter(), QStringLiteral("2 of 3"));
    // isVisibleTo asks whether the preview would be visible if the window were. isVisible would be
    // false here, since this test never shows the window.
    EXPECT_TRUE(window_->preview()->isVisibleTo(window_));
    EXPECT_TRUE(window_->isMultiFile());
    // Outside the list and an unreadable file: false, the list and the texts unchanged.
    for (int index : {-1, 3, 100}) {
        // With three files the valid numbers are 0 to 2, so 3 is the first one past the end. The
        // reason argument may be left out.
        EXPECT_FALSE(window_->loadImageFromList(index)) << index;
    }
    // Adding does not try to read the file, so an unreadable one is accepted and goes to place 2,
    // after the current b.jpg. Loading it directly fails but leaves it in the list; it is stepping
    // and closing that take such files out.
    ASSERT_TRUE(window_->addFileList(Paths({"bad1.jpg"})));
    QString why;
    EXPECT_FALSE(window_->loadImageFromList(2, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(window_->fileNameText()->text(), QStringLiteral("b.jpg"));
    EXPECT_EQ(Names(), (QStringList{"a.jpg", "b.jpg", "bad1.jpg", "c.jpg"}));
}

// The steps run in sequence on one window and each starts where the one before ended, so they
// cannot be reordered or dropped singly without changing the expected numbers of those that
// follow.
TEST_F(EditorFilesTest, NavigationTable) {
    Open(Paths({"a.jpg", "b.jpg", "c.jpg"}), 0);
    EXPECT_EQ(NavState(), (Nav{false, false, true, true}));
    struct Step {
        const char* name;
        std::function<void(ZentrovaPluginWindow&)> action;
        int index;
        Nav nav;
    };
    const Step steps[] = {
        {"last", [](ZentrovaPluginWindow& w) { w.toLast(); }, 2, {true, true, false, false}},
        {"next at the end does nothing", [](ZentrovaPluginWindow& w) { w.toNext(); }, 2, {true, true, false, false}},
        {"previous", [](ZentrovaPluginWindow& w) { w.toPrev(); }, 1, {true, true, true, true}},
        {"first", [](ZentrovaPluginWindow& w) { w.toFirst(); }, 0, {false, false, true, true}},
        {"previous at the start does nothing", [](ZentrovaPluginWindow& w) { w.toPrev(); }, 0, {false, false, true, true}},
        {"next", [](ZentrovaPluginWindow& w) { w.toNext(); }, 1, {true, true, true, true}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.action(*window_);
        EXPECT_EQ(Plugin().imageIndex(), s.index);
        EXPECT_EQ(NavState(), s.nav);
        EXPECT_EQ(Counter(), QStringLiteral("%1 of 3").arg(s.index + 1));
        EXPECT_EQ(window_->fileNameText()->text(), Names()[s.index]);
    }
}

TEST_F(EditorFilesTest, ChangedSettingsSurviveStepping) {
    Open(Paths({"a.jpg", "b.jpg"}), 0);
    ZentrovaParams::Key teeth;
    ASSERT_TRUE(ZentrovaParams::keyForName(QStringLiteral("teeth"), &teeth));
    const int before = ThePresets().current()->value(teeth);
    // Picks a value that surely differs and stays in range: one more than before, or the minimum
    // when the value is already at the maximum. In a range of 0 to 10, 4 would become 5 and 10
    // would become 0.
    const int changed = before == ZentrovaParams::maximum(teeth) ? ZentrovaParams::minimum(teeth) : before + 1;
    ThePresets().current()->setValue(teeth, changed);
    // The edit was made on the current preset, not on the file's entry. Leaving the file must
    // carry it into the entry of a.jpg, while b.jpg keeps the value both files got when the list
    // was set.
    window_->toNext();
    ASSERT_EQ(Plugin().imageIndex(), 1);
    EXPECT_EQ(Plugin().fileParams(0)->value(teeth), changed);
    EXPECT_EQ(Plugin().fileParams(1)->value(teeth), before);
    window_->toPrev();
    ASSERT_EQ(Plugin().imageIndex(), 0);
    EXPECT_EQ(ThePresets().current()->value(teeth), changed);
}

TEST_F(EditorFilesTest, StepsOverUnreadableFilesAndTellsTheUser) {
    Open(Paths({"a.jpg", "bad1.jpg", "bad2.jpg", "c.jpg"}), 0);
    // Both unreadable files are tried and taken out in a single step. c.jpg started at place 3 and
    // ends at place 1, so the counter reads 2 of 2 rather than 4 of 4.
    window_->toNext();
    EXPECT_EQ(Names(), (QStringList{"a.jpg", "c.jpg"}));
    EXPECT_EQ(Plugin().imageIndex(), 1);
    EXPECT_EQ(Counter(), QStringLiteral("2 of 2"));
    EXPECT_EQ(window_->fileNameText()->text(), QStringLiteral("c.jpg"));
    ASSERT_EQ(window_->droppedFiles().size(), 2);
    // Entries have the form "name: reason" and stand in the order the files were met. The wording
    // of the reason is left open, so just the start is compared.
    EXPECT_TRUE(window_->droppedFiles()[0].startsWith(QStringLiteral("bad1.jpg: ")));
    EXPECT_TRUE(window_->droppedFiles()[1].startsWith(QStringLiteral("bad2.jpg: ")));
    EXPECT_TRUE(window_->droppedText()->isVisibleTo(window_));
    EXPECT_TRUE(window_->droppedText()->text().contains(QStringLiteral("bad2.jpg")));
    ExpectConsistent();
    // The unreadable files are untouched on disk.
    EXPECT_TRUE(QFileInfo::exists(Path("bad1.jpg")));
}

// Going back removes files in front of the current one, so its own number shrinks as well. In the
// first row a.jpg is at place 2, both files before it are dropped, and it stays on show at place
// 0. When the very first file is unreadable, toFirst settles on the next readable one, b.jpg in
// the last row.
TEST_F(EditorFilesTest, StepBackTable) {
    struct Case {
        const char* name;
        std::vector<const char*> list;
        int current;
        bool toFirst;  // else toPrev
        QStringList names;
        int index;
        int dropped;
    };
    const Case cases[] = {
        {"previous: every earlier file unreadable", {"bad1.jpg", "bad2.jpg", "a.jpg"}, 2, false, {"a.jpg"}, 0, 2},
        {"previous skips one", {"b.jpg", "bad1.jpg", "a.jpg"}, 2, false, {"b.jpg", "a.jpg"}, 0, 1},
        {"first: every earlier file unreadable", {"bad1.jpg", "bad2.jpg", "a.jpg"}, 2, true, {"a.jpg"}, 0, 2},
        {"first: the first unreadable", {"bad1.jpg", "b.jpg", "a.jpg"}, 2, true, {"b.jpg", "a.jpg"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList paths;
        for (const char* n : c.list) paths << Path(n);
        Open(paths, c.current);
        // The rows share one window and its record of dropped files is not assumed to start empty
        // for a row, so only the growth during this step is counted.
        const qsizetype droppedBefore = window_->droppedFiles().size();
        if (c.toFirst)
            window_->toFirst();
        else
            window_->toPrev();
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(Plugin().imageIndex(), c.index);
        EXPECT_EQ(window_->fileNameText()->text(), c.names[c.index]);
        EXPECT_EQ(Counter(), QStringLiteral("%1 of %2").arg(c.index + 1).arg(c.names.size()));
        EXPECT_EQ(window_->droppedFiles().size() - droppedBefore, c.dropped);
        ExpectConsistent();
    }
}

// ------------------------------------------------------------------ closing

TEST_F(EditorFilesTest, CloseTable) {
    // The file that followed takes the place of the closed one, so the number often stays the
    // same. If no readable file follows, the one before is shown. For b, a, bad1 with a.jpg
    // current, closing a.jpg brings bad1.jpg up, it is dropped as unreadable, and b.jpg is shown
    // at place 0.
    struct Case {
        const char* name;
        std::vector<const char*> list;
        int current;
        bool all;
        QStringList names;
        int index;
    };
    const Case cases[] = {
        {"the last of three", {"a.jpg", "b.jpg", "c.jpg"}, 2, false, {"a.jpg", "b.jpg"}, 1},
        {"the first of three", {"a.jpg", "b.jpg", "c.jpg"}, 0, false, {"b.jpg", "c.jpg"}, 0},
        {"the middle one", {"a.jpg", "b.jpg", "c.jpg"}, 1, false, {"a.jpg", "c.jpg"}, 1},
        {"an unreadable file follows", {"a.jpg", "bad1.jpg", "b.jpg"}, 0, false, {"b.jpg"}, 0},
        {"only unreadable files follow", {"b.jpg", "a.jpg", "bad1.jpg"}, 1, false, {"b.jpg"}, 0},
        {"the only file", {"a.jpg"}, 0, false, {}, -1},
        {"all", {"a.jpg", "b.jpg", "c.jpg"}, 1, true, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList paths;
        for (const char* n : c.list) paths << Path(n);
        // Rows that end with an empty list are followed by one that opens files again in the same
        // window, except for the last row, so recovery from the empty state is covered too.
        Open(paths, c.current);
        window_->closeFile(c.all);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(Plugin().imageIndex(), c.index);
        ExpectConsistent();
        const bool empty = c.names.isEmpty();
        // The preview, its slider and the file controls are switched together: on while a file is
        // left, off once the list is empty.
        EXPECT_EQ(window_->showPreview(), !empty);
        EXPECT_EQ(window_->preview()->isVisibleTo(window_), !empty);
        EXPECT_EQ(window_->previewSlider()->isEnabled(), !empty);
        EXPECT_EQ(window_->showFileControls(), !empty);
        if (empty) {
            EXPECT_EQ(Counter(), window_->stringFromStringTableID(QStringLiteral("IDS_NO_FILES")));
            EXPECT_EQ(NavState(), (Nav{false, false, false, false}));
            EXPECT_TRUE(window_->getCropSettings().canvas_orientation == 0);
            // Nothing to close any more, and stepping does nothing.
            window_->closeFile(false);
            window_->toNext();
            EXPECT_EQ(Plugin().imageIndex(), -1);
        } else {
            EXPECT_EQ(window_->fileNameText()->text(), c.names[c.index]);
            EXPECT_EQ(Counter(), QStringLiteral("%1 of %2").arg(c.index + 1).arg(c.names.size()));
        }
    }
}

// ------------------------------------------------------------------ settings clipboard

TEST_F(EditorFilesTest, CopyThenPasteAllGivesEqualButSeparateSettings) {
    Open(Paths({"a.jpg", "b.jpg", "c.jpg"}), 0);
    // Paste before any copy does nothing.
    const std::unique_ptr<ZentrovaParams> before = ZentrovaParams::copyOf(Plugin().fileParams(1));
    window_->clickedPasteAll();
    EXPECT_TRUE(Plugin().fileParams(1)->params()->IsEqual(before->params()));

    ZentrovaParams::Key teeth;
    ASSERT_TRUE(ZentrovaParams::keyForName(QStringLiteral("teeth"), &teeth));
    // The maximum is used so that setting the minimum further down is certain to be a different
    // value.
    const int changed = ZentrovaParams::maximum(teeth);
    ThePresets().current()->setValue(teeth, changed);
    // A snapshot of what is about to be copied. Comparing with the live current preset would prove
    // little, as pasting may change that object as well.
    const std::unique_ptr<ZentrovaParams> copied = ZentrovaParams::copyOf(ThePresets().current());
    window_->clickedCopy();
    window_->clickedPasteAll();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Plugin().fileParams(i)->params()->IsEqual(copied->params())) << i;
        // Compares addresses for the pairs 0-1, 0-2 and 1-2. Equal values in shared objects would
        // pass the check above, yet an edit to one file would then show up in the others.
        for (int j = i + 1; j < 3; ++j) EXPECT_NE(Plugin().fileParams(i), Plugin().fileParams(j));
    }
    // Changing one file's settings leaves the others.
    Plugin().fileParams(1)->setValue(teeth, ZentrovaParams::minimum(teeth));
    EXPECT_EQ(Plugin().fileParams(0)->value(teeth), changed);
    EXPECT_EQ(Plugin().fileParams(2)->value(teeth), changed);
}

TEST_F(EditorFilesTest, PasteGivesOnlyTheCurrentFileTheCopy) {
    Open(Paths({"a.jpg", "b.jpg"}), 0);
    ZentrovaParams::Key teeth;
    ASSERT_TRUE(ZentrovaParams::keyForName(QStringLiteral("teeth"), &teeth));
    const int original = Plugin().fileParams(1)->value(teeth);
    const int changed = original == ZentrovaParams::maximum(teeth) ? ZentrovaParams::minimum(teeth) : original + 1;
    ThePresets().current()->setValue(teeth, changed);
    window_->clickedCopy();
    window_->toNext();
    ASSERT_EQ(Plugin().imageIndex(), 1);
    // Stepping alone must not bring the copied value along; the file changes only with the paste
    // that follows.
    EXPECT_EQ(Plugin().fileParams(1)->value(teeth), original);
    window_->clickedPaste();
    // The paste has to reach both the file's own entry and the current preset, which is what the
    // controls edit. If only one were updated, the next step to another file could lose the paste.
    EXPECT_EQ(Plugin().fileParams(1)->value(teeth), changed);
    EXPECT_EQ(ThePresets().current()->value(teeth), changed);
    EXPECT_NE(Plugin().fileParams(0), Plugin().fileParams(1));
}

// Two files on one preset: what is changed while one is shown stays with it, and
// the other shows and keeps its own values.
TEST_F(EditorFilesTest, FilesOnTheSamePresetKeepTheirOwnValues) {
    Open(Paths({"a.jpg", "b.jpg"}), 0);
    // States the precondition: both entries carry the same preset name, so a mix-up that looks
    // settings up by preset rather than by file would show below.
    ASSERT_EQ(Plugin().fileParams(0)->name(), Plugin().fileParams(1)->name());
    ZentrovaParams::Key teeth;
    ASSERT_TRUE(ZentrovaParams::keyForName(QStringLiteral("teeth"), &teeth));
    const int original = Plugin().fileParams(1)->value(teeth);
    const int changed = original == ZentrovaParams::maximum(teeth) ? ZentrovaParams::minimum(teeth) : original + 1;
    ThePresets().current()->setValue(teeth, changed);

    window_->toNext();
    ASSERT_EQ(Plugin().imageIndex(), 1);
    EXPECT_EQ(ThePresets().current()->value(teeth), original);
    window_->toPrev();
    ASSERT_EQ(Plugin().imageIndex(), 0);
    EXPECT_EQ(ThePresets().current()->value(teeth), changed);
    EXPECT_EQ(Plugin().fileParams(0)->value(teeth), changed);
    EXPECT_EQ(Plugin().fileParams(1)->value(teeth), original);
}

// ------------------------------------------------------------------ quarter turns

TEST_F(EditorFilesTest, QuarterTurns) {
    Open(Paths({"a.jpg", "b.jpg"}), 0);
    // canvas_orientation counts quarter turns to the right and wraps at four: one left from 0
    // gives 3, one right brings it back to 0, four more end at 0 again, and a fifth gives 1. The
    // window and the current model each report the value and must agree.
    window_->clickedRotateL();
    EXPECT_EQ(window_->getCropSettings().canvas_orientation, 3);
    EXPECT_EQ(window_->currentModel()->cropSettings().canvas_orientation, 3);
    window_->clickedRotateR();
    for (int i = 0; i < 4; ++i) window_->clickedRotateR();
    EXPECT_EQ(window_->getCropSettings().canvas_orientation, 0);
    window_->clickedRotateR();
    EXPECT_EQ(window_->currentModel()->cropSettings().canvas_orientation, 1);
    // The turn is the file's own: the next file is upright, and the first keeps it.
    window_->toNext();
    EXPECT_EQ(window_->getCropSettings().canvas_orientation, 0);
    EXPECT_EQ(Plugin().fileCropSettings(0)->canvas_orientation, 1);
    window_->toPrev();
    EXPECT_EQ(window_->getCropSettings().canvas_orientation, 1);
    // The picture for printing is turned with the current file's turn.
    Bitmap wide;
    wide.width = 4;
    wide.height = 2;
    // ByteCount depends on the size, so width and height have to be set first. The picture is 4 by
    // 2, not square, because a quarter turn then shows in its dimensions: 2 by 4.
    wide.pixels.assign(wide.ByteCount(), 255);
    const std::unique_ptr<Bitmap> turned = window_->createCropRotatedBitmapImageRepWithCurrentSettings(wide);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->width, 2);
    EXPECT_EQ(turned->height, 4);
    // No current file: no turn, and turning does nothing.
    window_->closeFile(true);
    window_->clickedRotateR();
    EXPECT_EQ(window_->getCropSettings().canvas_orientation, 0);
    const std::unique_ptr<Bitmap> upright = window_->createCropRotatedBitmapImageRepWithCurrentSettings(wide);
    ASSERT_NE(upright, nullptr);
    EXPECT_EQ(upright->width, 4);
}

TEST_F(EditorFilesTest, ThePreviewShowsTheTurnOfTheFileOnShowInEveryLayout) {
    window_->show();
    Open(Paths({"a.jpg", "b.jpg", "c.jpg"}), 0);
    // a.jpg a quarter to the right, b.jpg half a turn, c.jpg a quarter to the left.
    window_->clickedRotateR();
    window_->toNext();
    window_->clickedRotateR();
    window_->clickedRotateR();
    window_->toNext();
    window_->clickedRotateL();
    // Indexed by the file's place in the opening list, not its present number. c.jpg is still file
    // 2 after b.jpg is closed, although it then stands at place 1.
    const int turnOf[] = {1, 2, 3};

    // What is on show: the geometry's turn, the shape of the picture in the preview
    // and in the navigator's thumbnail.
    auto expectShown = [&](int file) {
        SCOPED_TRACE(file);
        const int turns = turnOf[file];
        PreviewRects* model = window_->currentModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->cropSettings().canvas_orientation, turns);
        const SizeD image = model->fullImageSize();
        ASSERT_GT(image.width, 0);
        const bool wideImage = image.width > image.height;
        // An odd number of quarter turns swaps width and height. A 300 by 200 picture turned once
        // is shown 200 by 300 and so no longer wide, while after two turns it is wide again. The
        // test photographs must not be square, or the comparison would fail for odd turns.
        const bool wideShown = turns % 2 ? !wideImage : wideImage;
        // The two-pane layouts cut the picture to their panes; the single pane shows all of it.
        if (!dynamic_cast<TwoPaneRects*>(model)) {
            const RectD shown = window_->preview()->getVisibleRect();
            EXPECT_EQ(shown.width > shown.height, wideShown) << shown.width << " x " << shown.height;
        }
        const RectD thumbnail = model->navigatorImageRect();
        EXPECT_EQ(thumbnail.width > thumbnail.height, wideShown);
    };
    expectShown(2);
    window_->toPrev();
    expectShown(1);
    window_->toFirst();
    expectShown(0);
    window_->toLast();
    expectShown(2);
    // Switching the layout keeps the turn of the file on show.
    window_->selectPreviewDual();
    expectShown(2);
    window_->toggleHorVer();
    expectShown(2);
    window_->selectPreviewSplit();
    expectShown(2);
    window_->toPrev();
    expectShown(1);
    window_->selectPreviewSingle();
    expectShown(1);
    // Closing b.jpg shows c.jpg with its own turn; turning it again turns what is shown.
    window_->closeFile(false);
    ASSERT_EQ(Names(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
    expectShown(2);
    window_->clickedRotateR();
    EXPECT_EQ(window_->currentModel()->cropSettings().canvas_orientation, 0);
    EXPECT_EQ(window_->getCropSettings().canvas_orientation, 0);
}

// ------------------------------------------------------------------ shot facts

TEST_F(EditorFilesTest, AFileWithoutIsoAfterOneWithIso800IsAnalysedWithoutIso) {
    const QString exiv2 = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    ASSERT_FALSE(exiv2.isEmpty()) << "exiv2 is installed by scripts/setup";
    // Writes the ISO value into the test's own copy, which must happen before Open reads the file.
    // QProcess::execute answers the exit code, or a negative number if the tool could not be
    // started or crashed, so 0 alone means the tag was written.
    ASSERT_EQ(QProcess::execute(exiv2, {QStringLiteral("-M"), QStringLiteral("set Exif.Photo.ISOSpeedRatings Short 800"),
                                        Path("a.jpg")}),
              0);
    Open(Paths({"a.jpg", "c.jpg"}), 0);
    EXPECT_EQ(window_->iso(), 800);
    EXPECT_EQ(window_->preview()->driver()->ISO(), 800);
    window_->toNext();
    ASSERT_EQ(Plugin().imageIndex(), 1);
    // -1 stands for no ISO value. Both the window and the preview's driver must drop the 800 of
    // the file before, or c.jpg would be analysed with another photograph's value.
    EXPECT_EQ(window_->iso(), -1);
    EXPECT_EQ(window_->preview()->driver()->ISO(), -1);
    ASSERT_NE(window_->preview()->driver()->precalcParams(), nullptr);
}

// ------------------------------------------------------------------ the open dialog

TEST_F(EditorFilesTest, OpenDialog) {
    Open(Paths({"a.jpg", "b.jpg"}), 0);
    QStringList asked;
    QString filter;
    QStringList answer;
    // The chooser replaces the modal dialog and records what it was asked. It captures the locals
    // by reference, so changing answer later changes the next reply, and it must not be called
    // once this test has returned. An empty answer means cancelled.
    window_->setFileChooser([&](const QString& start, const QString& f) {
        asked << start;
        filter = f;
        return answer;
    });
    // Cancelled: nothing changes and no folder is stored.
    window_->clickedOpenFile();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // Both spellings are needed because file names are case-sensitive on many systems, where a
    // filter of *.jpg alone can hide a camera's *.JPG files.
    for (const QString& ext : ZentrovaPlugin::getAllowedFileTypes()) {
        EXPECT_TRUE(filter.contains(QStringLiteral("*.") + ext)) << ext.toStdString();
        EXPECT_TRUE(filter.contains(QStringLiteral("*.") + ext.toUpper())) << ext.toStdString();
    }
    EXPECT_EQ(Names(), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_FALSE(QSettings().contains(QString::fromLatin1(ZentrovaPluginWindow::kOpenFolderKey)));

    // Chosen: a file gone meanwhile is skipped, the others go after the current file
    // and the first of them is shown. Ctrl+O opens the dialog.
    answer = Paths({"gone.jpg", "d.jpg", "c.jpg"});
    QTest::keyClick(window_, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(Names(), (QStringList{"a.jpg", "d.jpg", "c.jpg", "b.jpg"}));
    EXPECT_EQ(Plugin().imageIndex(), 1);
    EXPECT_EQ(window_->fileNameText()->text(), QStringLiteral("d.jpg"));
    EXPECT_EQ(Counter(), QStringLiteral("2 of 4"));
    // The next dialog starts in the folder of the first chosen file.
    answer.clear();
    window_->clickedOpenFile();
    ASSERT_EQ(asked.size(), 3);
    // Compared as directories rather than as text, so that a different spelling of the same folder
    // still counts as equal.
    EXPECT_EQ(QDir(asked[2]), QDir(dir_.path()));
}

TEST_F(EditorFilesTest, FileControlsHaveTooltipsAndTextWithoutImages) {
    for (const char* name : {"fileopen", "fileclose", "filecloseall", "filecopy", "filepaste", "filepasteall",
                             "turnleft", "turnright", "bntofirst", "bntoprev", "bntonext", "bntolast"}) {
        SCOPED_TRACE(name);
        auto* b = window_->outlet<QAbstractButton>(name);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->toolTip().isEmpty());
        // A tooltip that starts with IDS_ would be the string table's key itself, meaning that the
        // text was not looked up.
        EXPECT_FALSE(b->toolTip().startsWith(QStringLiteral("IDS_")));
        // A button passes with a text, an icon or a fixed size, the last being a minimum size
        // equal to the maximum. This keeps a button without an image from being both blank and
        // free to shrink.
        EXPECT_TRUE(!b->text().isEmpty() || !b->icon().isNull() ||
                    b->minimumSize() == b->maximumSize());
    }
}

}  // namespace
