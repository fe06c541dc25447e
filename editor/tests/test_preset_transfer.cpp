// The settings sheet's preset export and import: the atomic copy and its
// refusals, the import of good, clamped and hostile files around the preview's
// observing, and the real dialogs' setup. Every test runs in a temporary home
// folder (data, config and Documents), with the fixture's built-in presets.
#include "editor/PresetTransfer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "HostilePresetFiles.h"
#include "editor/PresetFile.h"
#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/StringTable.h"
#include "editor/ZentrovaParams.h"
#include "engine/ParametersFields.h"

namespace {

// Creates the parent folders first, so a user file can be put in place before the library has made
// its own folder. A failed ASSERT here leaves only this helper, not the calling test. The file is
// closed when f goes out of scope, so the content is complete on disk once the call returns.
void Write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// A missing file and an empty one both read as an empty array, so a test that must tell them apart
// checks for existence or for known content as well.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden and system entries are included so that a leftover temporary with a dot name shows up
// too. Sorting by name lets the result be compared with a literal list.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The texts go in as they are, without XML escaping, which is what lets correction carry child
// elements. The arguments are replaced one after another, so a name holding "%2" or "%3" would be
// filled in by the later calls.
QByteArray Profile(const QString& name, int uid, const QString& correction) {
    return QStringLiteral("<profile><name>%1</name><description>d</description><uid>%2</uid><redeye>1</redeye>"
                          "<readonly>false</readonly><ZVVersion>2</ZVVersion><correction>%3</correction></profile>")
        .arg(name)
        .arg(uid)
        .arg(correction)
        .toUtf8();
}

// Takes Profile() results joined with +. An empty argument gives a root element without presets.
QByteArray PresetFileText(const QByteArray& profiles) {
    return "<?xml version=\"1.0\"?>\n<profiles selectedprofile=\"\">" + profiles + "</profiles>\n";
}

// What a preset is, for comparing the list before and after.
struct PresetState {
    QString name;
    int uid;
    bool readOnly;
    std::vector<double> values;  // every number field of the record

    // Numbers are compared exactly, so the smallest change to a listed preset counts. Two NaN
    // values in the same field count as equal, because otherwise a preset holding one would differ
    // from its own earlier state.
    bool operator==(const PresetState& o) const {
        if (name != o.name || uid != o.uid || readOnly != o.readOnly || values.size() != o.values.size()) return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] != o.values[i] && !(std::isnan(values[i]) && std::isnan(o.values[i]))) return false;
        return true;
    }
};

// Used by the test library when a comparison fails. It prints the name and uid only, so two states
// that differ just in a number field look the same in the message.
std::ostream& operator<<(std::ostream& os, const PresetState& s) { return os << s.name.toStdString() << "#" << s.uid; }

// The values follow the order of the field table and fields that aren't numbers are left out, so
// the same index means the same field in any two states.
PresetState StateOf(const ZentrovaParams& p) {
    PresetState s{p.name(), p.uid(), p.readOnly(), {}};
    for (const ZVField& f : ZVFields())
        if (ZVFieldIsNumber(f.kind)) s.values.push_back(ZVFieldValue(*p.params(), f));
    return s;
}

// The real dialogs replaced: answers given in advance, every request recorded.
struct Dialogs {
    int saveAsked = 0;
    int openAsked = 0;
    QWidget* parent = nullptr;  // of the last request or alert
    // An empty path, like an empty list in openAnswer, stands for a cancelled dialog.
    QString saveAnswer;
    QStringList openAnswer;
    bool deferSave = false;  // keep the save completion instead of calling it
    std::function<void(const QString&)> pendingSave;
    // Grows until a test clears it, so tests with several cases empty it before each one.
    QStringList alerts;

    // The callbacks capture this, so the object must stay alive and in place for as long as a
    // transfer may call them.
    PresetFileDialogs make() {
        PresetFileDialogs d;
        // Unless deferSave is set, done runs before this returns, so a test can check the outcome
        // right after the click without an event loop.
        d.save = [this](QWidget* p, std::function<void(const QString&)> done) {
            ++saveAsked;
            parent = p;
            if (deferSave)
                pendingSave = std::move(done);
            else
                done(saveAnswer);
        };
        d.open = [this](QWidget* p, std::function<void(const QStringList&)> done) {
            ++openAsked;
            parent = p;
            done(openAnswer);
        };
        d.alert = [this](QWidget* p, const QString& text) {
            parent = p;
            alerts << text;
        };
        return d;
    }
};

// Each test gets its own home folder, list controller, library and transfer. Tests first call
// Load() or LoadWithUserFile(), then Export() or Import(), which set the scripted answer and
// click. They then look at the files, the list, the alerts and the recorded observing events.
class PresetTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // The environment has to be changed before the first standard path is asked for, since the
        // document and data folders below are derived from it.
        oldHome_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("ORCADA_RESOURCES_DIR", QByteArray(ORCADA_TEST_DATA "/resources"));
        docs_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Stops the test before anything is written if the documents folder still lies outside the
        // temporary home, for example in the real one of whoever runs the tests.
        ASSERT_TRUE(docs_.startsWith(home_.path())) << docs_.toStdString();
        ASSERT_TRUE(QDir().mkpath(docs_));
        table_ = StringTable::fromFile(QStringLiteral(ORCADA_STRINGTABLE));
        // The messages have an English fallback with the same wording, so without these two checks
        // the message tests could pass even though the table had lost its entries.
        ASSERT_TRUE(table_.contains(QStringLiteral("IDS_EXPORT_PRESETS_FAILED")));
        ASSERT_TRUE(table_.contains(QStringLiteral("IDS_IMPORT_PRESETS_FAILED")));
    }
    // Runs before the members are destroyed, so their destructors already see the restored HOME.
    void TearDown() override {
        qputenv("HOME", oldHome_);
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("ORCADA_RESOURCES_DIR");
    }

    // Worked out from the environment on each call, so it points into the temporary home only
    // between SetUp and TearDown.
    QString UserFile() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Kestrelon/Orcada/UserPresets.xml");
    }

    // A user file with two presets of the user's own, then the library loaded.
    void LoadWithUserFile() {
        Write(UserFile(), PresetFileText(Profile("Mine", 400, "<TCC>150</TCC><strength>80</strength>") +
                                         Profile("Other", 401, "<contrast>50</contrast>")));
        // The file has to exist before the load, because the tests count its two presets among
        // those already listed.
        Load();
    }
    // Called on its own it gives a library without a user file.
    void Load() {
        presets_ = std::make_unique<Presets>(ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID)),
                                             &controller_);
        presets_->load();
        // Each event records the list size at the moment of the call. "stop:5" followed by
        // "start:7" therefore shows both the order of the calls and that two presets were added
        // between them.
        transfer_ = std::make_unique<PresetTransfer>(
            presets_.get(), [this](const QString& key) { return table_.text(key); },
            [this] { events_.push_back("stop:" + std::to_string(controller_.content().size())); },
            [this] { events_.push_back("start:" + std::to_string(controller_.content().size())); });
        // Must come before the first click, or the transfer would open its real dialogs.
        transfer_->setDialogs(dialogs_.make());
    }

    // Covers the whole content in list order, built-in presets included, so comparing two results
    // also catches a reordering or a changed built-in preset.
    std::vector<PresetState> States() const {
        std::vector<PresetState> out;
        for (const auto& p : controller_.content()) out.push_back(StateOf(*p));
        return out;
    }
    // Returns the first preset of that name, or null if there is none. The controller owns it, so
    // the pointer is good only while the preset stays in the list.
    const ZentrovaParams* Named(const QString& name) const {
        for (const auto& p : controller_.content())
            if (p->name() == name) return p.get();
        return nullptr;
    }

    void Export(const QString& destination) {
        dialogs_.saveAnswer = destination;
        transfer_->clickedSettingsExportPresets(&sheet_);
    }
    void Import(const QStringList& paths) {
        dialogs_.openAnswer = paths;
        transfer_->clickedSettingsImportPresets(&sheet_);
    }

    QTemporaryDir home_;
    QByteArray oldHome_;
    QString docs_;
    StringTable table_;
    // The order of these members matters: the library points to the controller and the transfer to
    // the library. Destruction runs in reverse, so each goes before the one it uses.
    PresetsController controller_;
    std::unique_ptr<Presets> presets_;
    std::unique_ptr<PresetTransfer> transfer_;
    Dialogs dialogs_;
    std::vector<std::string> events_;
    QWidget sheet_;
};

}  // namespace

// --- Export --------------------------------------------------------------------

TEST_F(PresetTransferTest, ExportWritesOrReplacesTheDestinationWhole) {
    LoadWithUserFile();
    const QByteArray source = Read(UserFile());
    // Read() gives an empty array for a missing file. Without this check, a missing source and an
    // export that wrote nothing would compare as equal.
    ASSERT_TRUE(source.contains("Mine"));
    struct Case {
        const char* what;
        const char* name;
        QByteArray existing;  // empty: no file there before
    };
    // The last case is three times as long as the source. With a source of 600 bytes, writing over
    // the 1800 old ones without cutting the file would leave 1200 of them at the end, and the
    // comparison would fail.
    const Case cases[] = {
        {"a new file", "UserPresets.xml", {}},
        {"an existing UserPresets.xml", "UserPresets.xml", "<profiles><profile><name>Old</name></profile></profiles>"},
        {"an existing file of another name, longer than the source", "Backup.xml", QByteArray(source.size() * 3, 'x')},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, removed at the end of the round, so the listing below
        // shows only what this export left.
        QTemporaryDir dir(docs_ + QStringLiteral("/out-XXXXXX"));
        const QString destination = dir.filePath(QString::fromLatin1(c.name));
        if (!c.existing.isEmpty()) Write(destination, c.existing);
        dialogs_.alerts.clear();

        Export(destination);

        EXPECT_EQ(Read(destination), source) << c.what;
        EXPECT_TRUE(dialogs_.alerts.isEmpty()) << c.what << ": " << dialogs_.alerts.join(' ').toStdString();
        EXPECT_EQ(Entries(dir.path()), QStringList{QString::fromLatin1(c.name)}) << c.what;  // no temporary left
        EXPECT_EQ(dialogs_.parent, &sheet_) << c.what;
    }
    EXPECT_EQ(Read(UserFile()), source);
}

// Each destination must give exactly one alert with the path and a reason. The state of the disk
// is checked once after the loop, so a trace left by any of the cases is caught there.
TEST_F(PresetTransferTest, ExportRefusalsLeaveTheDestinationAsItWasAndNameIt) {
    LoadWithUserFile();
    const QByteArray source = Read(UserFile());
    // A folder that bears the usual file name, so only a look at the disk shows that it isn't a
    // file. The file inside shows whether the folder was emptied or replaced.
    const QString folder = docs_ + QStringLiteral("/UserPresets.xml");
    ASSERT_TRUE(QDir().mkpath(folder));
    Write(folder + QStringLiteral("/keep.txt"), "kept");
    const QString link = docs_ + QStringLiteral("/link.xml");
    // The link's path differs from the user file's, so comparing the two path texts would not
    // reveal that both lead to the same file.
    ASSERT_TRUE(QFile::link(UserFile(), link));

    struct Case {
        const char* what;
        QString destination;
        const char* reason;  // a part of the reason the message gives
    };
    const Case cases[] = {
        {"a folder", folder, "folder"},
        {"in a missing folder", docs_ + QStringLiteral("/missing/UserPresets.xml"), "does not exist"},
        {"the preset file itself", UserFile(), "preset file itself"},
        {"a link to the preset file", link, "preset file itself"},
        // A folder where nobody, root included, may create a file.
        {"a folder that takes no files", QStringLiteral("/proc/UserPresets.xml"), ""},
    };
    for (const Case& c : cases) {
        dialogs_.alerts.clear();
        Export(c.destination);
        // An ASSERT, because first() below needs a list that isn't empty.
        ASSERT_EQ(dialogs_.alerts.size(), 1) << c.what;
        const QString alert = dialogs_.alerts.first();
        const QString prefix = QStringLiteral("The presets could not be saved to %1: ").arg(QDir::toNativeSeparators(c.destination));
        EXPECT_TRUE(alert.startsWith(prefix)) << c.what << ": " << alert.toStdString();
        EXPECT_GT(alert.size(), prefix.size()) << c.what << ": no reason";
        EXPECT_TRUE(alert.contains(QString::fromLatin1(c.reason))) << c.what << ": " << alert.toStdString();
        EXPECT_EQ(dialogs_.parent, &sheet_) << c.what;
    }
    EXPECT_EQ(Read(UserFile()), source);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("keep.txt")});
    EXPECT_EQ(Read(folder + QStringLiteral("/keep.txt")), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo::exists(docs_ + QStringLiteral("/missing")));
    // An export that replaced the link would have left a plain file here.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The exact listing also shows that no temporary file was left in the documents folder. The
    // next line checks the same beside the user file.
    EXPECT_EQ(Entries(docs_), (QStringList{QStringLiteral("UserPresets.xml"), QStringLiteral("link.xml")}));
    EXPECT_EQ(Entries(QFileInfo(UserFile()).path()), QStringList{QStringLiteral("UserPresets.xml")});
}

TEST_F(PresetTransferTest, ExportIntoAReadOnlyFolderKeepsTheOldFile) {
    LoadWithUserFile();
    const QString folder = docs_ + QStringLiteral("/locked");
    const QString destination = folder + QStringLiteral("/UserPresets.xml");
    const QByteArray old = "<profiles><profile><name>Old</name></profile></profiles>";
    Write(destination, old);
    // Only the right to write is taken from the folder, so it can still be listed and its file
    // read. The old file keeps its own permissions, so an export writing straight into it would
    // succeed and fail the comparison below.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // Gives the write permission back on every way out, including the skip and a failed ASSERT,
    // which both return early. Otherwise the temporary home could not be deleted.
    struct Unlock {
        QString folder;
        ~Unlock() { QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); }
    } unlock{folder};
    {
        // Tries a real write instead of asking for the user, since what matters is whether the
        // folder refuses this process. The inner block ends the probe before the export starts.
        QFile probe(folder + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
            GTEST_SKIP() << "this process may write into a read-only folder (root): the chmod cannot make it refuse";
        }
    }

    Export(destination);

    EXPECT_EQ(Read(destination), old);
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("UserPresets.xml")});
    ASSERT_EQ(dialogs_.alerts.size(), 1);
    EXPECT_TRUE(dialogs_.alerts.first().contains(QDir::toNativeSeparators(destination))) << dialogs_.alerts.first().toStdString();
}

TEST_F(PresetTransferTest, WithoutAUserFileNoDialogOpens) {
    Load();
    // Also shows that loading alone does not create the user file. With nothing to export, the
    // answer prepared by the next line is never asked for.
    ASSERT_FALSE(QFileInfo::exists(UserFile()));
    Export(docs_ + QStringLiteral("/UserPresets.xml"));
    EXPECT_EQ(dialogs_.saveAsked, 0);
    EXPECT_TRUE(dialogs_.alerts.isEmpty());
    EXPECT_TRUE(Entries(docs_).isEmpty());
}

TEST_F(PresetTransferTest, CancellingOrALateAnswerDoesNothing) {
    LoadWithUserFile();
    const auto before = States();
    const QByteArray source = Read(UserFile());

    Export(QString());  // the save dialog cancelled
    Import({});         // the open dialog cancelled
    EXPECT_EQ(dialogs_.saveAsked, 1);
    EXPECT_EQ(dialogs_.openAsked, 1);
    // A cancelled import must not even interrupt the preview's observing.
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(dialogs_.alerts.isEmpty());
    EXPECT_EQ(States(), before);
    EXPECT_EQ(Read(UserFile()), source);

    // A dialog that answers after the transfer is gone writes nothing.
    dialogs_.deferSave = true;
    // The path given here is not used, because the completion is stored instead of called.
    Export(QString());
    ASSERT_TRUE(dialogs_.pendingSave);
    transfer_.reset();
    // The completion now gets a usable path, so a write would show in the folder. It must not
    // touch the destroyed transfer.
    dialogs_.pendingSave(docs_ + QStringLiteral("/UserPresets.xml"));
    EXPECT_TRUE(Entries(docs_).isEmpty());
    EXPECT_TRUE(dialogs_.alerts.isEmpty());
}

// --- Import --------------------------------------------------------------------

TEST_F(PresetTransferTest, ImportAddsEachFileBetweenStopAndStartObserving) {
    LoadWithUserFile();
    const auto before = States();
    const size_t n = before.size();
    const QString a = docs_ + QStringLiteral("/a.xml");
    const QString b = docs_ + QStringLiteral("/b.xml");
    Write(a, PresetFileText(Profile("Alpha", 500, "<TCC>120</TCC>") + Profile("Beta", 501, "<strength>40</strength>")));
    Write(b, PresetFileText(Profile("Gamma", 502, "<contrast>25</contrast>")));

    // The middle path was never written. The expected events hold no pair for it and no alert
    // appears, so a file that is missing is passed over silently and the one after it is still
    // imported.
    Import({a, docs_ + QStringLiteral("/gone.xml"), b});

    // Every file has its own stop and start. The first brings two presets and the second one, so
    // the sizes run from n to n + 2 and then to n + 3.
    const std::vector<std::string> expected = {"stop:" + std::to_string(n), "start:" + std::to_string(n + 2),
                                               "stop:" + std::to_string(n + 2), "start:" + std::to_string(n + 3)};
    EXPECT_EQ(events_, expected);
    EXPECT_TRUE(dialogs_.alerts.isEmpty()) << dialogs_.alerts.join(' ').toStdString();
    ASSERT_NE(Named("Alpha"), nullptr);
    ASSERT_NE(Named("Beta"), nullptr);
    ASSERT_NE(Named("Gamma"), nullptr);
    EXPECT_EQ(Named("Alpha")->params()->iTCC, 120);
    EXPECT_EQ(Named("Beta")->params()->iStrength, 40);
    // The file gives contrast in percent while the record holds a fraction, so 25 becomes 0.25.
    // The two integer fields above keep the number as written.
    EXPECT_NEAR(Named("Gamma")->params()->fContrast, 0.25, 1e-6);
    // The presets already listed are untouched, and the user file now holds all.
    const auto after = States();
    ASSERT_EQ(after.size(), n + 3);
    // New presets go to the end, so the first n entries must equal the earlier list exactly.
    EXPECT_EQ(std::vector<PresetState>(after.begin(), after.begin() + static_cast<long>(n)), before);
    const auto savedPresets = ReadPresetFile(UserFile());
    ASSERT_TRUE(savedPresets.has_value());
    QStringList saved;
    for (const auto& p : *savedPresets) saved << p.header.name;
    // The saved file holds only the user's own presets, old ones first and then the imported ones
    // in the order of the pick. The built-in ones are not written to it.
    EXPECT_EQ(saved, (QStringList{"Mine", "Other", "Alpha", "Beta", "Gamma"}));
}

TEST_F(PresetTransferTest, ImportedValuesOutsideTheirRangeAreClamped) {
    LoadWithUserFile();
    const auto before = States();
    const QString wild = docs_ + QStringLiteral("/wild.xml");
    // Mixes values above and below the range with one too large for a double and one that is not a
    // number. All of them must lead to an import without an alert, not to a refusal.
    Write(wild, PresetFileText(Profile("Wild", 600,
                                       "<TCC>5000</TCC><strength>-5</strength><tintScale>1e999</tintScale>"
                                       "<contrast>nan</contrast><zvOpacity>400</zvOpacity><noiseDetails>9</noiseDetails>"
                                       "<fbSkinToningType>99</fbSkinToningType><presetNumber>-7</presetNumber>")));
    Import({wild});

    EXPECT_TRUE(dialogs_.alerts.isEmpty());
    const ZentrovaParams* p = Named("Wild");
    ASSERT_NE(p, nullptr);
    // Goes through every known key, not just those in the file, and asks the field table for the
    // range, so no limits are repeated here.
    for (const PresetKey& k : PresetKeys()) {
        const ZVField& f = PresetKeyField(k);
        EXPECT_TRUE(ZVFieldInRange(f, ZVFieldValue(*p->params(), f))) << k.child << " = " << ZVFieldValue(*p->params(), f);
    }
    const auto after = States();
    EXPECT_EQ(std::vector<PresetState>(after.begin(), after.begin() + static_cast<long>(before.size())), before);
}

TEST_F(PresetTransferTest, HostileOrDamagedFilesAreRefusedAndNothingChanges) {
    LoadWithUserFile();
    const auto before = States();
    const QByteArray userFile = Read(UserFile());
    std::vector<HostilePresetFile> files = HostilePresetFiles();
    int i = 0;
    for (const HostilePresetFile& h : files) {
        const QString path = docs_ + QStringLiteral("/hostile-%1.xml").arg(i++);
        Write(path, h.data);
        dialogs_.alerts.clear();
        events_.clear();

        Import({path});

        // Observing has to start again after a refusal too. The equal sizes show that no preset
        // was in the list when it did.
        EXPECT_EQ(events_, (std::vector<std::string>{"stop:" + std::to_string(before.size()),
                                                      "start:" + std::to_string(before.size())}))
            << h.what;
        ASSERT_EQ(dialogs_.alerts.size(), 1) << h.what;
        const QString alert = dialogs_.alerts.first();
        const QString prefix = QStringLiteral("The presets in %1 could not be read: ").arg(QDir::toNativeSeparators(path));
        EXPECT_TRUE(alert.startsWith(prefix)) << h.what << ": " << alert.toStdString();
        EXPECT_GT(alert.size(), prefix.size()) << h.what << ": no reason";
        EXPECT_FALSE(alert.contains("root:")) << h.what;  // nothing of /etc/passwd
        EXPECT_EQ(States(), before) << h.what;
        EXPECT_EQ(Read(UserFile()), userFile) << h.what;
        EXPECT_EQ(Read(path), h.data) << h.what;  // the picked file is not touched either
        // Matches the label in the shared list of files by its text. If that label is reworded,
        // this check is skipped without a failure.
        if (std::string(h.what) == "another XML file") {  // well-formed, of another kind: says so
            EXPECT_TRUE(alert.endsWith("not a preset file")) << alert.toStdString();
        }
    }
}

TEST_F(PresetTransferTest, OneMessageNamesEveryRefusedFileOfAPick) {
    LoadWithUserFile();
    const QString good = docs_ + QStringLiteral("/good.xml");
    const QString cut = docs_ + QStringLiteral("/cut.xml");
    const QString folder = docs_ + QStringLiteral("/folder.xml");
    Write(good, PresetFileText(Profile("Alpha", 500, "<TCC>120</TCC>")));
    // Ends before the profile and the root are closed. The complete name in it must still not
    // bring in a partial preset.
    Write(cut, "<profiles><profile><name>Cut</name>");
    ASSERT_TRUE(QDir().mkpath(folder));

    // The good file stands between two bad ones, so a refusal must neither stop the rest of the
    // pick nor undo what was imported.
    Import({cut, good, folder});

    EXPECT_NE(Named("Alpha"), nullptr);
    EXPECT_EQ(Named("Cut"), nullptr);
    // Three files with a stop and a start each. The folder counts as well, since its path exists,
    // unlike a missing file, which gets no pair.
    EXPECT_EQ(events_.size(), 6u);
    ASSERT_EQ(dialogs_.alerts.size(), 1);
    // The refusals share one alert, one paragraph each with a blank line between, in the order of
    // the pick.
    const QStringList parts = dialogs_.alerts.first().split(QStringLiteral("\n\n"));
    ASSERT_EQ(parts.size(), 2) << dialogs_.alerts.first().toStdString();
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral("The presets in %1 could not be read: ").arg(cut))) << parts[0].toStdString();
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("The presets in %1 could not be read: ").arg(folder))) << parts[1].toStdString();
    EXPECT_FALSE(dialogs_.alerts.first().contains(good));
}

// Calls the library directly, without the transfer. A file is accepted if it has the right root
// element, even with no presets in it, or if it holds a preset under another root.
TEST_F(PresetTransferTest, TheLibraryRefusesForeignXmlButNotAnEmptyPresetFile) {
    Load();
    struct Case {
        const char* what;
        QByteArray data;
        bool accepted;
    };
    const Case cases[] = {
        {"an empty preset file", "<profiles selectedprofile=\"\"/>", true},
        {"presets below another root", "<data><profile><name>Deep</name><uid>700</uid></profile></data>", true},
        {"another root without presets", "<data><item>1</item></data>", false},
    };
    for (const Case& c : cases) {
        const QString path = docs_ + QStringLiteral("/case.xml");
        // The same path serves every case, since opening for writing cuts off the old content.
        Write(path, c.data);
        // The list of refusals grows over the loop, so each case is measured against the count
        // before it: one more for a refused file, none for an accepted one.
        const qsizetype refusals = presets_->refusals().size();
        EXPECT_EQ(presets_->importUserPresets(path, false), c.accepted) << c.what;
        EXPECT_EQ(presets_->refusals().size(), refusals + (c.accepted ? 0 : 1)) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(presets_->refusals().last(), path + QStringLiteral(": not a preset file"));
        }
    }
    EXPECT_NE(Named("Deep"), nullptr);
}

TEST_F(PresetTransferTest, AMissingTableTextFallsBackToEnglish) {
    LoadWithUserFile();
    // Returning the key itself stands for a text the table does not have. The two null callbacks
    // also show that a transfer works without anyone observing. A new transfer needs the scripted
    // dialogs set again.
    transfer_ = std::make_unique<PresetTransfer>(presets_.get(), [](const QString& key) { return key; }, nullptr, nullptr);
    transfer_->setDialogs(dialogs_.make());
    const QString cut = docs_ + QStringLiteral("/cut.xml");
    Write(cut, "<profiles>");
    // Exporting onto the user file itself is a refusal that needs no further setup.
    Export(UserFile());
    Import({cut});
    ASSERT_EQ(dialogs_.alerts.size(), 2);
    EXPECT_TRUE(dialogs_.alerts[0].startsWith(QStringLiteral("The presets could not be saved to ") + UserFile() + ": "));
    EXPECT_TRUE(dialogs_.alerts[1].startsWith(QStringLiteral("The presets in ") + cut + " could not be read: "));
}

// --- The real dialogs -------------------------------------------------------------

TEST_F(PresetTransferTest, TheDefaultDialogsAreWindowModalOverTheSheet) {
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    const PresetFileDialogs d = defaultPresetFileDialogs();

    int answers = 0;
    QString answer = QStringLiteral("unset");
    // The dialog is window modal and the call returns at once, so the test can inspect the open
    // dialog before answering it.
    d.save(&parent, [&](const QString& path) {
        ++answers;
        answer = path;
    });
    // The QPointer turns null when the dialog is destroyed, which is what the check after the
    // rejection relies on.
    QPointer<QFileDialog> save = parent.findChild<QFileDialog*>();
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->windowModality(), Qt::WindowModal);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->nameFilters(), QStringList{QStringLiteral("XML (*.xml)")});
    // Canonical paths are compared, so a symbolic link somewhere in the temporary path makes no
    // difference.
    EXPECT_EQ(QDir(save->directory()).canonicalPath(), QDir(docs_).canonicalPath());
    ASSERT_FALSE(save->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(save->selectedFiles().first()).fileName(), QStringLiteral("UserPresets.xml"));
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("xml"));
    save->reject();
    // Cancelling must answer exactly once and with an empty path, the same answer the scripted
    // dialogs give for a cancel.
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(answer.isEmpty());
    // No event loop runs here, so the pending deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(save);  // deleted itself

    // Starts with an entry, so the empty list after the rejection proves that the completion ran.
    QStringList picked = {QStringLiteral("unset")};
    d.open(&parent, [&](const QStringList& paths) { picked = paths; });
    // Finds the right dialog only because the save dialog is already gone. Both are children of
    // the same parent and of the same class.
    QPointer<QFileDialog> open = parent.findChild<QFileDialog*>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->windowModality(), Qt::WindowModal);
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(open->nameFilters(), QStringList{QStringLiteral("XML (*.xml)")});
    EXPECT_EQ(QDir(open->directory()).canonicalPath(), QDir(docs_).canonicalPath());
    open->reject();
    EXPECT_TRUE(picked.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(open);

    d.alert(&parent, QStringLiteral("Something went wrong"));
    QPointer<QMessageBox> box = parent.findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Something went wrong"));
    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(box);
}
