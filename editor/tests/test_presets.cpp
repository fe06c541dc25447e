// The preset library and its list: loading, the user file across restarts,
// imports, uids, the custom preset, matching a record, the menu and the buttons.
// Every test runs in a temporary home folder; the built-in presets come from the
// fixture in data/resources/ unless a test writes its own.
#include "editor/Presets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <set>

#include "editor/PresetFile.h"
#include "editor/PresetsController.h"
#include "editor/ZentrovaParams.h"
#include "engine/ParametersFields.h"
#include "platform/Resources.h"

namespace {

constexpr int kFixturePresets = 17;  // uids 301..317, "Portrait" (303) selected

// A temporary home: the data location and the resources are redirected for the
// test's lifetime.
class PresetsTest : public ::testing::Test {
protected:
    // Runs before any Library exists, so a library built in a test body already sees the
    // redirected folders. On Unix, Qt derives the generic data location from XDG_DATA_HOME and
    // falls back to HOME, so both are set. The resources folder comes from a macro that must
    // expand to a string literal, because it is joined to "/resources" at compile time.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("HOME", home_.path().toUtf8());
        qputenv("ORCADA_RESOURCES_DIR", QByteArray(ORCADA_TEST_DATA "/resources"));
    }
    // The variables belong to the whole process, so without this a later test in the same run
    // would inherit a data folder that no longer exists once home_ is destroyed.
    void TearDown() override {
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("ORCADA_RESOURCES_DIR");
    }

    // Built-in presets of the test's own instead of the fixture.
    void UseBuiltIn(const QByteArray& xml) {
        // Call this before the library loads. It writes a resource tree with one file under
        // orcada/ and then points the variable that SetUp set to the fixture at this tree, so the
        // fixture's presets are not seen by the test.
        const QString root = home_.filePath(QStringLiteral("resources"));
        QDir().mkpath(root + QStringLiteral("/orcada"));
        Write(root + QStringLiteral("/orcada/SystemPresets.xml"), xml);
        qputenv("ORCADA_RESOURCES_DIR", root.toUtf8());
    }

    // Creates the parent folders and replaces what the file held. An ASSERT may stand here only
    // because the function returns void; on failure it leaves this helper, not the calling test,
    // which runs on with the failure recorded.
    static void Write(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A file that cannot be opened reads as empty, so comparing the result with a non-empty text
    // also fails when the file is missing.
    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Worked out anew on each call, so it follows the data folder SetUp chose for the running
    // test.
    QString UserFile() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Kestrelon/Orcada/UserPresets.xml");
    }

    // A fresh library, as a new start of the program makes it.
    struct Library {
        // The order of these two members matters. Presets gets a raw pointer to the controller,
        // and members are destroyed in reverse order, so the controller outlives the Presets that
        // uses it.
        std::unique_ptr<PresetsController> controller = std::make_unique<PresetsController>();
        std::unique_ptr<Presets> presets;
        // Making a Library does not call load(). A test may therefore place files first, pass a
        // forced name to load(), or leave the loading to the first call that needs the list.
        explicit Library(Presets::Build build = Presets::Build::StandAlone,
                         const char* bundle = kOrcadaLRBundleID) {
            presets = std::make_unique<Presets>(ProductDefines::productDefinesForBundleID(QString::fromLatin1(bundle)),
                                                controller.get(), build);
            // Stands in for the program's text table. The custom preset's title becomes "Custom",
            // which tests compare with; an unknown key comes back as itself.
            presets->setTextLookup([](const QString& key) {
                return key == QStringLiteral("IDS_CUSTOM") ? QStringLiteral("Custom") : key;
            });
        }
        // Returns the first exact, case-sensitive match, or null. The pointer is borrowed from the
        // controller's list, so it must not be used after that preset is removed or the Library is
        // gone.
        ZentrovaParams* Named(const QString& name) const {
            for (const auto& p : controller->content())
                if (p->name() == name) return p.get();
            return nullptr;
        }
        QStringList ArrangedNames() const {
            QStringList out;
            for (const auto& p : controller->arrangedObjects()) out << p->name();
            return out;
        }
    };

    QTemporaryDir home_;
};

QByteArray UserProfile(const QString& name, int uid, int version, const QString& correction,
                       const QString& readOnly = QStringLiteral("false")) {
    // Each arg() call fills the lowest-numbered marker still left, so the calls must stay in the
    // order name, uid, readonly, version, correction. Nothing is escaped: the correction is meant
    // to be raw XML, and a name must not contain markup or a percent marker.
    return QStringLiteral("<profile><name>%1</name><description>user</description><uid>%2</uid><redeye>1</redeye>"
                          "<readonly>%3</readonly><ZVVersion>%4</ZVVersion><correction>%5</correction></profile>")
        .arg(name)
        .arg(uid)
        .arg(readOnly)
        .arg(version)
        .arg(correction)
        .toUtf8();
}

// The selected name goes into the attribute and the profiles into the body as they are, without
// escaping. An empty selected name leaves the file without a stored choice.
QByteArray UserFileText(const QString& selected, const QByteArray& profiles) {
    return "<?xml version=\"1.0\"?>\n<profiles selectedprofile=\"" + selected.toUtf8() + "\">" + profiles +
           "</profiles>\n";
}

}  // namespace

TEST_F(PresetsTest, LoadsTheBuiltInPresetsAndSelectsTheStoredName) {
    Library lib;
    lib.presets->load();
    ASSERT_EQ(lib.controller->content().size(), size_t(kFixturePresets));
    for (const auto& p : lib.controller->content()) {
        // These checks describe a preset fresh from the built-in file: locked, of the current
        // version, unedited, and with the slider at its neutral 100.
        EXPECT_TRUE(p->readOnly());
        EXPECT_FALSE(p->isDifferentVersion());
        EXPECT_FALSE(p->isModified());
        EXPECT_EQ(p->uber(), 100);
    }
    ASSERT_NE(lib.presets->current(), nullptr);
    EXPECT_EQ(lib.presets->current()->name(), "Portrait");
    EXPECT_EQ(lib.presets->current()->uid(), 303);
    EXPECT_EQ(lib.presets->defaultParams(), lib.presets->current());
    EXPECT_TRUE(lib.presets->refusals().isEmpty());
    // Loading writes nothing.
    EXPECT_FALSE(QFileInfo::exists(UserFile()));
}

TEST_F(PresetsTest, ForcedNameOnlyInTheStandAloneBuild) {
    struct Case {
        Presets::Build build;
        std::optional<QString> forced;
        const char* selected;
    };
    // The stored selection of the fixture is "Portrait". A forced name wins only if the build is
    // stand-alone and a preset has that name, so "Glow" is selected in the first case, while an
    // unknown name, no name, and the Bundle build each fall back to "Portrait".
    const Case cases[] = {
        {Presets::Build::StandAlone, QStringLiteral("Glow"), "Glow"},
        {Presets::Build::StandAlone, QStringLiteral("No such preset"), "Portrait"},
        {Presets::Build::StandAlone, std::nullopt, "Portrait"},
        {Presets::Build::Bundle, QStringLiteral("Glow"), "Portrait"},
    };
    for (const Case& c : cases) {
        Library lib(c.build);
        lib.presets->load(c.forced);
        ASSERT_NE(lib.presets->current(), nullptr);
        EXPECT_EQ(lib.presets->current()->name(), c.selected) << c.forced.value_or("(none)").toStdString();
    }
}

TEST_F(PresetsTest, EmptyOrMissingBuiltInFileGivesAnEmptyListThatStillWorks) {
    UseBuiltIn("<profiles/>");
    Library lib;
    EXPECT_EQ(lib.presets->current(), nullptr);  // loads on demand, finds nothing
    EXPECT_EQ(lib.presets->defaultParams(), nullptr);
    const auto menu = lib.presets->menuNeedsUpdate();
    EXPECT_TRUE(menu.empty());
    // Place 0 does not exist in an empty list, so the answer is an empty name instead of an access
    // past the end.
    EXPECT_EQ(lib.presets->selectPreset(0), "");
}

TEST_F(PresetsTest, UserPresetSurvivesARestart) {
    int uid = 0;
    {
        // The inner block ends the first library before the second one starts, so what the second
        // finds can only have come from the file.
        Library lib;
        lib.presets->load();
        ZentrovaParams* builtIn = lib.Named(QStringLiteral("Soft Skin"));
        ASSERT_TRUE(lib.controller->setSelection(builtIn));
        // Edits the locked preset in memory only. addPreset then takes the edited values into the
        // new preset and puts the source back: 77 goes to "Mine", and "Soft Skin" returns to its
        // 31.
        builtIn->setTeeth(77);
        lib.presets->addPreset(QStringLiteral("Mine"), QStringLiteral("my teeth"));
        ZentrovaParams* mine = lib.Named(QStringLiteral("Mine"));
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(lib.presets->current(), mine);
        uid = mine->uid();
        EXPECT_FALSE(mine->readOnly());
        EXPECT_EQ(mine->params()->iTeeth, 77);
        // The built-in preset is back at its stored settings.
        EXPECT_EQ(builtIn->params()->iTeeth, 31);
    }
    ASSERT_TRUE(QFileInfo::exists(UserFile()));
    Library again;
    again.presets->load();
    ZentrovaParams* mine = again.Named(QStringLiteral("Mine"));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->description(), "my teeth");
    EXPECT_EQ(mine->params()->iTeeth, 77);
    EXPECT_EQ(mine->uid(), uid);
    EXPECT_FALSE(mine->readOnly());
    EXPECT_FALSE(mine->isDifferentVersion());
    EXPECT_EQ(again.presets->current(), mine);  // the saved selection
    EXPECT_EQ(again.controller->content().size(), size_t(kFixturePresets + 1));
}

TEST_F(PresetsTest, NewPresetTakesTheValuesShownWithTheSliderMoved) {
    Library lib;
    lib.presets->load();
    ZentrovaParams* c = lib.presets->current();
    // A slider at 150 means strengths raised by 50. The getters report raised values while
    // params() holds the stored ones, so the shown value is noted before the next edit changes
    // what is stored.
    c->setUber(150);
    const int shownSilkora = c->silkora();  // under +50
    c->setTeeth(60);                         // bakes the +50, stores 60
    EXPECT_EQ(c->uber(), 150);
    // The edit made the raised values the stored ones and left the slider at 150. An unchanged
    // reading here proves that the +50 is not applied a second time on top of them.
    EXPECT_EQ(c->silkora(), shownSilkora);
    lib.presets->addPreset(QStringLiteral("Shown"), QString());
    ZentrovaParams* p = lib.Named(QStringLiteral("Shown"));
    ASSERT_NE(p, nullptr);
    // The new preset starts at the neutral slider position with the raised values as its own, so
    // it looks the same as the source did at 150.
    EXPECT_EQ(p->uber(), 100);
    EXPECT_EQ(p->params()->iUber, 100);
    EXPECT_EQ(p->teeth(), 60);
    EXPECT_EQ(p->silkora(), shownSilkora);
    EXPECT_EQ(p->presetVersion(), 2);

    // And the file holds those values, not values with the strength applied again.
    auto saved = ReadPresetFile(UserFile());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].params.iTeeth, 60);
    EXPECT_EQ((*saved)[0].params.iSilkora, shownSilkora);
    EXPECT_FALSE((*saved)[0].header.readOnly);
    EXPECT_EQ((*saved)[0].header.version, 2);
}

TEST_F(PresetsTest, UpdatedPresetAtSlider150IsWrittenAsShown) {
    // A stored smoothing of 40 with the feature switched on gives the slider something to raise;
    // the test needs a shown value that differs from the stored one.
    Write(UserFile(), UserFileText("Mine", UserProfile("Mine", 4, 2, "<fbSmoothOn>true</fbSmoothOn><fbSmooth>40</fbSmooth><fbTeeth>50</fbTeeth>")));
    Library lib;
    lib.presets->load();
    ZentrovaParams* mine = lib.Named(QStringLiteral("Mine"));
    ASSERT_NE(mine, nullptr);
    mine->setUber(150);
    const int shown = mine->silkora();
    // Guards the test itself: if the slider had no effect here, comparing the file with the shown
    // value would prove nothing.
    EXPECT_GT(shown, 40);
    mine->setTeeth(55);
    // The first argument picks the preset by name and the second becomes its description, as the
    // last check confirms.
    lib.presets->updatePreset(QStringLiteral("Mine"), QStringLiteral("renamed"));
    auto saved = ReadPresetFile(UserFile());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].params.iSilkora, shown);
    EXPECT_EQ((*saved)[0].params.iTeeth, 55);
    EXPECT_EQ((*saved)[0].header.description, "renamed");
}

TEST_F(PresetsTest, NothingIsWrittenWithoutSave) {
    // Laid out as no writer of ours would lay it out, so any rewrite shows.
    const QByteArray original = UserFileText("Mine", UserProfile("Mine", 4, 2, "<fbTeeth>50</fbTeeth>"));
    Write(UserFile(), original);
    {
        Library lib;
        lib.presets->load();
        ZentrovaParams* mine = lib.Named(QStringLiteral("Mine"));
        ASSERT_NE(mine, nullptr);
        // Neither the edit, nor marking the preset as updated, nor destroying the library may
        // reach the disk. Byte equality at the end is strict enough to catch a rewrite that kept
        // the same values.
        mine->setTeeth(90);
        mine->setUpdated();
        // Cancel: the library goes without save().
    }
    EXPECT_EQ(Read(UserFile()), original);
}

TEST_F(PresetsTest, OlderUserFileIsCopiedAndImportedOnFirstStart) {
    const QString old = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/Kestrelon/Zentrova Photoshop Plug-in/UserPresets.xml");
    const QByteArray text = UserFileText("Old", UserProfile("Old", 2, 2, "<fbTeeth>12</fbTeeth>"));
    Write(old, text);
    Library lib;
    lib.presets->load();
    // Compared byte for byte: the old file is taken over as it stands, and the import then reads
    // its preset, its value of 12 and its selected name.
    EXPECT_EQ(Read(UserFile()), text);
    ASSERT_NE(lib.Named(QStringLiteral("Old")), nullptr);
    EXPECT_EQ(lib.Named(QStringLiteral("Old"))->params()->iTeeth, 12);
    EXPECT_EQ(lib.presets->current()->name(), "Old");
    EXPECT_TRUE(QFileInfo::exists(old));  // copied, not moved
}

TEST_F(PresetsTest, ImportMergesByName) {
    // Three profiles for three rules: "Mine" is new and is added, "Portrait" clashes with a
    // built-in name, and the last has no name. Only one is accepted, which makes 17 + 1 = 18
    // presets.
    Write(UserFile(), UserFileText("Mine", UserProfile("Mine", 4, 2, "<fbTeeth>50</fbTeeth>") +
                                               UserProfile("Portrait", 5, 2, "<fbTeeth>99</fbTeeth>") +
                                               UserProfile("", 6, 2, "<fbTeeth>1</fbTeeth>")));
    Library lib;
    lib.presets->load();
    // Named like a built-in preset: dropped; the built-in keeps its settings.
    EXPECT_EQ(lib.Named(QStringLiteral("Portrait"))->params()->iTeeth, 32);
    EXPECT_TRUE(lib.Named(QStringLiteral("Portrait"))->readOnly());
    // Without a name: dropped.
    EXPECT_EQ(lib.Named(QStringLiteral("")), nullptr);
    EXPECT_EQ(lib.controller->content().size(), size_t(kFixturePresets + 1));

    // Another file with a preset named like an editable one: its record replaces
    // the one in memory; the element keeps the old values until an update.
    QTemporaryDir other;
    const QString picked = other.filePath(QStringLiteral("picked.xml"));
    Write(picked, UserFileText("Theirs", UserProfile("Mine", 9, 2, "<fbTeeth>70</fbTeeth>") +
                                             UserProfile("Theirs", 9, 2, "<fbTeeth>20</fbTeeth>")));
    ASSERT_TRUE(lib.presets->importUserPresets(picked, false));
    ZentrovaParams* mine = lib.Named(QStringLiteral("Mine"));
    // The live settings and the XML element part ways here: params() already holds 70 from the
    // picked file, while the element still says 50. Saving writes from the element, so the user
    // file keeps 50 as well.
    EXPECT_EQ(mine->params()->iTeeth, 70);
    EXPECT_EQ(PresetIntValue(mine->element().firstChildElement(QStringLiteral("correction")), QStringLiteral("fbTeeth")), 50);
    ASSERT_NE(lib.Named(QStringLiteral("Theirs")), nullptr);
    EXPECT_EQ(lib.presets->current()->name(), "Theirs");  // inserted presets are selected after loading
    // The import saved, and the file's own values of "Mine" are still the old ones.
    auto saved = ReadPresetFile(UserFile());
    ASSERT_TRUE(saved);
    // Two records, although the list holds 19 presets: the locked built-in ones are not written to
    // the user file.
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[0].header.name, "Mine");
    EXPECT_EQ((*saved)[0].params.iTeeth, 50);
    EXPECT_EQ((*saved)[1].params.iTeeth, 20);
}

TEST_F(PresetsTest, BuiltInProfileWithoutANameIsKept) {
    // The rule that drops nameless profiles applies to user files only. Both built-in profiles
    // stay, so the count is 2.
    UseBuiltIn("<profiles selectedprofile=\"A\">" + UserProfile("A", 301, 2, "", "true") +
               UserProfile("", 302, 2, "", "true") + "</profiles>");
    Library lib;
    lib.presets->load();
    EXPECT_EQ(lib.controller->content().size(), 2u);
    EXPECT_EQ(lib.presets->current()->name(), "A");
}

TEST_F(PresetsTest, TwoPresetsWithTheSelectedNameTheLaterWins) {
    UseBuiltIn("<profiles selectedprofile=\"Twin\">" + UserProfile("Twin", 301, 2, "", "true") +
               UserProfile("Other", 302, 2, "", "true") + UserProfile("Twin", 303, 2, "", "true") + "</profiles>");
    Library lib;
    lib.presets->load();
    ASSERT_NE(lib.presets->current(), nullptr);
    // Both twins match the stored name. The one with uid 303 comes last in the file and is the one
    // selected, not the first match with uid 301.
    EXPECT_EQ(lib.presets->current()->uid(), 303);
}

TEST_F(PresetsTest, DamagedOrHostileFilesAreRefusedAndNothingIsLost) {
    const QByteArray good = UserFileText("Mine", UserProfile("Mine", 4, 2, "<fbTeeth>50</fbTeeth>"));
    Write(UserFile(), good);
    Library lib;
    lib.presets->load();
    ASSERT_NE(lib.Named(QStringLiteral("Mine")), nullptr);

    struct Case {
        const char* what;
        QByteArray data;
    };
    // The first case ends in the middle of the document. The second would pull a local file into a
    // preset name if the entity were resolved. In the third, each level repeats the one before ten
    // times: 10, 100, 1000 and 10000 characters, and nine uses in the name make 90000.
    const Case cases[] = {
        {"cut short", good.left(good.size() / 2)},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE profiles [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<profiles><profile><name>&x;</name></profile></profiles>"},
        {"billion laughs",
         "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         "<profiles><profile><name>&d;&d;&d;&d;&d;&d;&d;&d;&d;</name></profile></profiles>"},
    };
    QTemporaryDir other;
    for (const Case& c : cases) {
        const QString picked = other.filePath(QStringLiteral("bad.xml"));
        Write(picked, c.data);
        // The list of refusals grows from case to case, so each round compares with the count
        // taken just before its own import.
        const int refused = lib.presets->refusals().size();
        EXPECT_FALSE(lib.presets->importUserPresets(picked, false)) << c.what;
        ASSERT_EQ(lib.presets->refusals().size(), refused + 1) << c.what;
        // A refusal message opens with the path of the file, which lets a user tell which one was
        // turned down.
        EXPECT_TRUE(lib.presets->refusals().last().startsWith(picked)) << c.what;
        EXPECT_EQ(lib.controller->content().size(), size_t(kFixturePresets + 1)) << c.what;
        EXPECT_EQ(Read(UserFile()), good) << c.what;  // not rewritten
        // "root:" is how the first line of a Unix password file usually starts, so finding it in a
        // name would mean that the external entity was read.
        for (const auto& p : lib.controller->content()) EXPECT_FALSE(p->name().contains("root:")) << c.what;
    }
}

TEST_F(PresetsTest, DamagedUserFileIsKeptAsideBeforeAnySave) {
    // The profile and the list are never closed, so the parser reaches the end of the text too
    // early.
    const QByteArray damaged = "<profiles><profile><name>Mine</name><uid>4</uid>";
    Write(UserFile(), damaged);
    Library lib;
    QStringList signalled;
    // Connected before load(), because the refusal is signalled during loading and a later
    // connection would miss it.
    QObject::connect(lib.presets.get(), &Presets::fileRefused, [&](const QString& m) { signalled << m; });
    lib.presets->load();
    EXPECT_EQ(lib.controller->content().size(), size_t(kFixturePresets));  // the built-in presets still load
    ASSERT_EQ(signalled.size(), 1);
    EXPECT_TRUE(signalled[0].startsWith(UserFile())) << signalled[0].toStdString();
    EXPECT_EQ(Read(UserFile() + QStringLiteral(".damaged")), damaged);
    // After a refused load the list holds no user presets, so a save would replace the damaged
    // text with an empty set. The copy made earlier must still hold the original bytes after that.
    lib.presets->save();
    EXPECT_EQ(Read(UserFile() + QStringLiteral(".damaged")), damaged);
}

TEST_F(PresetsTest, ValuesOfAUserFileAreClamped) {
    Write(UserFile(), UserFileText("Wild", UserProfile("Wild", 4, 2,
                                                       "<TCC>5000</TCC><fbTeeth>-40</fbTeeth><tintScale>900</tintScale>"
                                                       "<presetNumber>12</presetNumber>")));
    Library lib;
    lib.presets->load();
    const ParametersZV* p = lib.Named(QStringLiteral("Wild"))->params();
    // Out-of-range values are moved to the nearest limit and the preset is kept: 5000 becomes 200,
    // -40 becomes 0, 900 ends at 1.5, and 12 becomes 4.
    EXPECT_EQ(p->iTCC, 200);
    EXPECT_EQ(p->iTeeth, 0);
    EXPECT_FLOAT_EQ(p->fTintScale, 1.5f);
    EXPECT_EQ(p->iPresetNumber, 4);
}

TEST_F(PresetsTest, UidsNeverCollideWithSavedOnes) {
    // B and C share uid 3, and D uses 303, which the built-in "Portrait" holds. The first holder
    // keeps its number: B stays at 3, and C and D must move.
    Write(UserFile(), UserFileText("A", UserProfile("A", 7, 2, "") + UserProfile("B", 3, 2, "") +
                                            UserProfile("C", 3, 2, "") + UserProfile("D", 303, 2, "")));
    {
        Library lib;
        lib.presets->load();
        // Two saved with the same uid, one with a built-in's uid: each gets its own.
        std::set<int> uids;
        // insert() reports false in its second member when the number is already in the set, so
        // each duplicate fails with the name of the preset that repeats it.
        for (const auto& p : lib.controller->content()) EXPECT_TRUE(uids.insert(p->uid()).second) << p->name().toStdString();
        EXPECT_EQ(lib.Named(QStringLiteral("A"))->uid(), 7);
        EXPECT_EQ(lib.Named(QStringLiteral("B"))->uid(), 3);
        lib.presets->addPreset(QStringLiteral("E"), QString());
        EXPECT_GT(lib.Named(QStringLiteral("E"))->uid(), 7);
        lib.presets->save();
    }
    Library again;
    again.presets->load();
    again.presets->addPreset(QStringLiteral("F"), QString());
    std::set<int> uids;
    for (const auto& p : again.controller->content()) EXPECT_TRUE(uids.insert(p->uid()).second) << p->name().toStdString();
    // The 17 built-in presets plus A to F make 23, so settling the clashes dropped no preset.
    EXPECT_EQ(again.controller->content().size(), size_t(kFixturePresets + 6));
}

TEST_F(PresetsTest, UidsStayApartAfterARemovalAndARestart) {
    // Counting the listed presets would hand the next session a uid that a saved
    // preset already holds once one was removed.
    int kept = 0;
    {
        Library lib;
        lib.presets->load();
        lib.presets->addPreset(QStringLiteral("A"), QString());
        lib.presets->addPreset(QStringLiteral("B"), QString());
        kept = lib.Named(QStringLiteral("B"))->uid();
        ASSERT_TRUE(lib.controller->setSelection(lib.Named(QStringLiteral("A"))));
        // Removing the selected preset also saves, so no save() call is needed before the restart.
        // The file now holds B alone, with a uid higher than the count of user presets suggests.
        lib.controller->remove();
    }
    Library again;
    again.presets->load();
    ASSERT_NE(again.Named(QStringLiteral("B")), nullptr);
    EXPECT_EQ(again.Named(QStringLiteral("B"))->uid(), kept);
    again.presets->addPreset(QStringLiteral("C"), QString());
    EXPECT_GT(again.Named(QStringLiteral("C"))->uid(), kept);
}

TEST_F(PresetsTest, CustomPresetLifeCycle) {
    Library lib;
    lib.presets->load();
    ZentrovaParams* builtIn = lib.presets->current();
    const int stored = builtIn->params()->iTeeth;

    // Before the window is up, an edit adds nothing.
    builtIn->setTeeth(stored + 10);
    lib.presets->addCustomPreset();
    EXPECT_FALSE(lib.presets->hasCustomPreset());
    // Puts the stored settings back, so that the edit below starts from an unmodified preset.
    RestoreFromXMLFile(*builtIn);

    // From here on addCustomPreset may act. Until this call it ignores edits, so changes made
    // while the window is being set up create no preset.
    lib.presets->setPluginDidLoad();
    builtIn->setUber(120);
    // Set after the slider, so the value counts as typed and is not raised: with a stored 32 the
    // custom preset must hold exactly 42, and its slider must still stand at 120.
    builtIn->setTeeth(stored + 10);
    lib.presets->addCustomPreset();
    ASSERT_TRUE(lib.presets->hasCustomPreset());
    ZentrovaParams* custom = lib.presets->customPreset();
    EXPECT_EQ(lib.presets->current(), custom);
    EXPECT_EQ(custom->name(), "Custom");
    EXPECT_TRUE(custom->custom());
    EXPECT_FALSE(custom->readOnly());
    EXPECT_EQ(custom->params()->iTeeth, stored + 10);
    EXPECT_EQ(custom->uber(), 120);
    // The edit moves over to the custom preset. The built-in one gets its stored value and a
    // slider of 100 back, so choosing it again shows the original look.
    EXPECT_EQ(builtIn->params()->iTeeth, stored);  // back at its stored settings
    EXPECT_EQ(builtIn->uber(), 100);
    EXPECT_FALSE(lib.presets->current()->readOnly());
    std::set<int> uids;
    for (const auto& p : lib.controller->content()) EXPECT_TRUE(uids.insert(p->uid()).second);

    // A second change adds nothing more.
    custom->setTeeth(stored + 20);
    lib.presets->addCustomPreset();
    EXPECT_EQ(lib.controller->content().size(), size_t(kFixturePresets + 1));

    // Another choice removes it; an observer of it is let go.
    QObject observer;
    QObject::connect(custom, &ZentrovaParams::updatePreviewChanged, &observer, [] {});
    custom->setIsObserved(true);
    // The selection moves away first, and only then is the custom preset removed. From that call
    // on the pointer named custom must not be used.
    lib.controller->setSelection(lib.Named(QStringLiteral("Glow")));
    EXPECT_TRUE(lib.presets->removeCustomPreset(&observer));
    EXPECT_FALSE(lib.presets->hasCustomPreset());
    EXPECT_EQ(lib.controller->content().size(), size_t(kFixturePresets));
    // With no custom preset left there is nothing to remove, and the call reports false.
    EXPECT_FALSE(lib.presets->removeCustomPreset(&observer));

    // Editing a user preset makes no custom preset.
    lib.presets->addPreset(QStringLiteral("Mine"), QString());
    // addPreset selected the new, editable preset. An edit to it can stay where it is, so no
    // custom copy is needed.
    lib.presets->current()->setTeeth(5);
    lib.presets->addCustomPreset();
    EXPECT_FALSE(lib.presets->hasCustomPreset());
}

TEST_F(PresetsTest, ChoosingFromTheMenuMakesNoCustomPresetAndDropsChanges) {
    Library lib;
    lib.presets->load();
    lib.presets->setPluginDidLoad();
    int told = 0;
    // The first listener counts in ones and the second would add a hundred, so the final count
    // shows both how often the listener was told and which of them was told.
    lib.presets->setNoisePresetListener([&](Presets*) { ++told; });
    lib.presets->setNoisePresetListener([&](Presets*) { told += 100; });  // only the first is kept

    ZentrovaParams* glow = lib.Named(QStringLiteral("Glow"));
    glow->setTeeth(3);  // unsaved change on a preset not shown
    // The preview would call addCustomPreset on every change during the switch.
    QObject::connect(lib.controller.get(), &PresetsController::selectionChanged, lib.presets.get(),
                     [&] { lib.presets->addCustomPreset(); });
    const auto menu = lib.presets->menuNeedsUpdate();
    int tag = -1;
    for (const auto& m : menu)
        if (m.title == "Glow") tag = m.tag;
    ASSERT_GE(tag, 0);
    EXPECT_EQ(lib.presets->selectPreset(tag), "Glow");
    EXPECT_EQ(lib.presets->current(), glow);
    EXPECT_EQ(glow->params()->iTeeth, 36);  // its stored value
    EXPECT_FALSE(lib.presets->hasCustomPreset());
    // A tag outside the list gives an empty name and leaves the selection as it is.
    EXPECT_EQ(lib.presets->selectPreset(999), "");
    EXPECT_EQ(lib.presets->current(), glow);
    EXPECT_EQ(told, 2);
}

TEST_F(PresetsTest, MenuOrderAndSeparators) {
    // The three user presets are written out of order and with no selected name. "Older" has
    // version 1 and so belongs to a group of its own, behind the presets of version 2.
    Write(UserFile(), UserFileText("", UserProfile("Zed", 6, 2, "") + UserProfile("Older", 2, 1, "") +
                                           UserProfile("alpha", 4, 2, "")));
    Library lib;
    lib.presets->load();
    lib.presets->setPluginDidLoad();
    lib.controller->setSelection(lib.Named(QStringLiteral("Portrait")));
    lib.presets->current()->setTeeth(1);
    lib.presets->addCustomPreset();
    ASSERT_TRUE(lib.presets->hasCustomPreset());

    const auto menu = lib.presets->menuNeedsUpdate();
    QStringList lines;
    for (const auto& m : menu) lines << (m.separator ? QStringLiteral("-") : m.title);
    QStringList expected;
    for (int i = 0; i < kFixturePresets; ++i) expected << lib.controller->arrangedObjects()[size_t(i)]->name();
    // Within the editable group the uid decides: alpha (4) comes before Zed (6), although the file
    // has them the other way round. The second line separates the version 1 preset, and "Custom"
    // follows it without a line of its own.
    expected << "-" << "alpha" << "Zed" << "-" << "Older" << "Custom";
    EXPECT_EQ(lines, expected);
    // Built-in presets by uid; tags are arranged places; the custom one is checked.
    EXPECT_EQ(lib.controller->arrangedObjects()[0]->uid(), 301);
    EXPECT_EQ(lib.controller->arrangedObjects()[16]->uid(), 317);
    int checked = 0;
    for (const auto& m : menu) {
        if (m.separator) continue;
        // A tag counts places in the arranged list and not menu rows, so the separators do not
        // shift it. This is the number that selectPreset expects back.
        EXPECT_EQ(lib.controller->arrangedObjects()[size_t(m.tag)]->name(), m.title);
        if (m.checked) {
            ++checked;
            EXPECT_EQ(m.title, "Custom");
        }
    }
    EXPECT_EQ(checked, 1);
}

TEST_F(PresetsTest, ArrangedOrderOfTheList) {
    PresetsController c;
    auto make = [&](const char* name, int uid, bool readOnly, int version, bool custom) {
        auto p = std::make_shared<ZentrovaParams>();
        p->setName(QString::fromLatin1(name));
        p->setUid(uid);
        p->setReadOnly(readOnly);
        p->setPresetVersion(version);
        p->setCustom(custom);
        c.addObject(p);
    };
    // Added in nearly the reverse of the expected order, so an unsorted list would fail. The
    // custom preset has the lowest uid of all and must still come last.
    make("custom", 1, false, 0, true);
    make("v1", 2, false, 1, false);
    make("user", 5, false, 2, false);
    make("b302", 302, true, 2, false);
    make("b301", 301, true, 2, false);
    make("Same", 9, false, 2, false);
    make("same", 9, false, 2, false);
    QStringList names;
    for (const auto& p : c.arrangedObjects()) names << p->name();
    // Read-only presets lead, by uid. Among the editable ones of version 2, "user" (5) comes
    // before "Same" (9), so the uid goes ahead of the name. Version 1 follows, then the custom
    // preset.
    EXPECT_EQ(names, (QStringList{"b301", "b302", "user", "Same", "same", "v1", "custom"}));
    EXPECT_EQ(c.selection()->name(), "same");  // inserted presets are selected
    EXPECT_EQ(c.selectionIndex(), 4);
    // Seven presets occupy the places 0 to 6, so 7 is one past the end and is refused.
    EXPECT_FALSE(c.setSelectionIndex(7));
    EXPECT_EQ(c.arrangedPresetWithUid(302)->name(), "b302");
    EXPECT_EQ(c.arrangedPresetWithUid(1000), nullptr);
}

TEST_F(PresetsTest, RemovingThePresetSelectsTheFirstAndSaves) {
    Write(UserFile(), UserFileText("Mine", UserProfile("Mine", 4, 2, "") + UserProfile("Yours", 5, 2, "")));
    Library lib;
    lib.presets->load();
    ASSERT_EQ(lib.presets->current()->name(), "Mine");
    int changes = 0;
    // Connected after loading, so the selections made while loading are not counted and only the
    // removal can raise the number.
    QObject::connect(lib.controller.get(), &PresetsController::selectionChanged, [&] { ++changes; });
    lib.controller->remove();
    EXPECT_EQ(lib.Named(QStringLiteral("Mine")), nullptr);
    EXPECT_GE(changes, 1);
    auto saved = ReadPresetFile(UserFile());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].header.name, "Yours");

    // A controller without a Presets object behind it: removing must cope with an empty selection
    // on its own.
    PresetsController empty;
    empty.remove();  // nothing selected: nothing happens
    EXPECT_TRUE(empty.isEmpty());
}

TEST_F(PresetsTest, MatchingARecordToAPreset) {
    Library lib;
    lib.presets->load();
    ZentrovaParams* glow = lib.Named(QStringLiteral("Glow"));
    ParametersZV record(glow->params());
    // At 100 the record's strengths count as they are, so the copy matches the preset it was taken
    // from.
    record.iUber = 100;
    lib.presets->loadMatchingToParams(record);
    EXPECT_EQ(lib.presets->current(), glow);
    EXPECT_FALSE(lib.presets->hasCustomPreset());

    // At 150 the record is compared with its strengths raised by +50: a preset
    // holding Glow's values as they act at +50 matches, Glow itself does not.
    ParametersZV raised;
    raised.CopyWithUberStrength(glow->params(), 50);
    // Guards the second half: if raising by 50 changed nothing, Glow and the holder would both
    // match and the test could not tell them apart.
    ASSERT_FALSE(raised.IsEqual(glow->params()));
    auto holder = std::make_shared<ZentrovaParams>(raised);
    holder->setName(QStringLiteral("Glow at 150"));
    holder->setUid(50);
    lib.controller->addObject(holder);
    // Adding the holder selected it. Going back to Glow means that the match has to move the
    // selection itself.
    lib.controller->setSelection(glow);
    record.iUber = 150;
    lib.presets->loadMatchingToParams(record);
    EXPECT_EQ(lib.presets->current(), holder.get());
    EXPECT_FALSE(lib.presets->hasCustomPreset());

    // No preset holds the values: a read-only custom preset, uid one more than
    // the number of presets, slider at 150.
    ParametersZV unmatched(glow->params());
    unmatched.iTeeth = 1;
    unmatched.fTeeth = true;
    unmatched.iUber = 150;
    // A fresh library, because the first one also contains the holder. It is not loaded by hand:
    // the matching call fills the list on demand, and so the expected uid is 17 + 1 = 18.
    Library third;
    third.presets->loadMatchingToParams(unmatched);
    ASSERT_TRUE(third.presets->hasCustomPreset());
    ZentrovaParams* custom = third.presets->current();
    EXPECT_EQ(custom, third.presets->customPreset());
    EXPECT_TRUE(custom->readOnly());
    EXPECT_TRUE(custom->custom());
    EXPECT_EQ(custom->uid(), kFixturePresets + 1);
    EXPECT_EQ(custom->uber(), 150);
    EXPECT_EQ(custom->params()->iTeeth, 1);
    // This custom preset is built from a bare record and has no XML behind it, unlike the one
    // addCustomPreset makes, which copies the element of the edited preset.
    EXPECT_TRUE(custom->element().isNull());
    EXPECT_EQ(third.controller->arrangedObjects().back().get(), custom);
}

TEST_F(PresetsTest, ShowingAPresetOfAnotherFile) {
    Library lib;
    lib.presets->load();
    lib.presets->setPluginDidLoad();
    // A preset named like a listed one selects it.
    ZentrovaParams named;
    named.setName(QStringLiteral("Glow"));
    lib.presets->selectPresetInController(named);
    EXPECT_EQ(lib.presets->current()->name(), "Glow");
    // Otherwise a read-only custom preset holds its settings.
    ParametersZV values;
    values.iTeeth = 9;
    values.iUber = 130;
    ZentrovaParams foreign(values);
    foreign.setName(QStringLiteral("From another file"));
    lib.presets->selectPresetInController(foreign);
    ASSERT_TRUE(lib.presets->hasCustomPreset());
    ZentrovaParams* custom = lib.presets->customPreset();
    EXPECT_TRUE(custom->readOnly());
    EXPECT_EQ(custom->params()->iTeeth, 9);
    // The record keeps its strength of 130 as data, but the slider starts at 100. In a match by
    // record the custom preset's slider takes the record's value instead.
    EXPECT_EQ(custom->params()->iUber, 130);
    EXPECT_EQ(custom->uber(), 100);
    EXPECT_EQ(custom->name(), "Custom");
    // The next one first removes it.
    lib.presets->selectPresetInController(named);
    EXPECT_FALSE(lib.presets->hasCustomPreset());
    EXPECT_EQ(lib.presets->current()->name(), "Glow");
}

TEST_F(PresetsTest, ButtonUids) {
    struct Case {
        const char* bundle;
        int page, tag, uid;
    };
    // For the two Orcada bundles the uid is 300 + 8 * page + tag: page 1, tag 3 gives 311, and
    // page 2, tag 1 gives 317. Tag 9 on page 0 and tag 1 on page 1 both give 309. The other bundle
    // uses 100 * page + tag on pages 1 to 3, so page 2, tag 5 gives 205; page 4, tag 2 gives 310,
    // and pages 0 and 7 return the tag alone.
    const Case cases[] = {
        {kOrcadaLRBundleID, 1, 3, 311}, {kOrcadaLRBundleID, 0, 1, 301}, {kOrcadaLRBundleID, 0, 9, 309},
        {kOrcadaLRBundleID, 1, 1, 309}, {kOrcadaPSBundleID, 2, 1, 317}, {"com.kestrelon.lumetra.LRplugin", 4, 2, 310},
        {"com.kestrelon.lumetra.LRplugin", 1, 5, 105}, {"com.kestrelon.lumetra.LRplugin", 2, 5, 205},
        {"com.kestrelon.lumetra.LRplugin", 3, 5, 305}, {"com.kestrelon.lumetra.LRplugin", 0, 5, 5},
        {"com.kestrelon.lumetra.LRplugin", 7, 5, 5},
    };
    for (const Case& c : cases) {
        Library lib(Presets::Build::StandAlone, c.bundle);
        // The page must be set first, since the same tag leads to different uids on different
        // pages.
        lib.presets->setPresetsMode(c.page);
        EXPECT_EQ(lib.presets->getPresetUidFromPresetButtonTag(c.tag), c.uid) << c.bundle << " " << c.page;
    }
}

TEST_F(PresetsTest, SavingWritesTheEditablePresetsAndReportsFailure) {
    Library lib;
    lib.presets->load();
    lib.presets->setPluginDidLoad();
    lib.presets->current()->setTeeth(44);
    lib.presets->addCustomPreset();  // editable custom preset, element copied from the built-in
    ASSERT_TRUE(lib.presets->save());
    auto doc = ReadPresetDocument(UserFile());
    ASSERT_TRUE(doc);
    // Only one profile is written: the built-in presets are read-only and stay out of the user
    // file, while the editable custom preset goes in.
    ASSERT_EQ(doc->profiles.size(), 1u);
    EXPECT_EQ(doc->selectedProfile, "Custom");
    // It contributes the element it copied, which the next start drops again.
    EXPECT_EQ(ReadPresetHeader(doc->profiles[0]).name, "Portrait");
    Library again;
    again.presets->load();
    // The saved record is named "Portrait" like a built-in preset, so the import drops it and the
    // count is back at 17.
    EXPECT_EQ(again.controller->content().size(), size_t(kFixturePresets));

    // A user file that cannot be written: false, the signal, and no file touched.
    QFile::remove(UserFile());
    // A folder now stands where the file should be, which makes writing fail whatever rights the
    // test runs with. The file had to be removed first, because a folder cannot be created over
    // it.
    ASSERT_TRUE(QDir().mkpath(UserFile()));
    QString failure;
    QObject::connect(lib.presets.get(), &Presets::writeFailed, [&](const QString& m) { failure = m; });
    EXPECT_FALSE(lib.presets->save());
    EXPECT_TRUE(failure.startsWith(UserFile())) << failure.toStdString();
    EXPECT_TRUE(QFileInfo(UserFile()).isDir());
}
