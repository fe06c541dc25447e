// The OrcadaLR program with its editor window on a display, driven end to end by a
// window script (ORCADA_WINDOW_SCRIPT): a "Show" list over copies of test
// photographs, and open requests to an idle instance with the window open, refused
// while it is open, and refused with alerts. Every process is waited for with a
// bound; a script step that cannot be done ends the program with 3.
#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>
#include <map>

#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "platform/BitmapUtils.h"
#include "platform/CropSettings.h"
#include "platform/SaveSettings.h"
#include "editor/app/tests/OrcadaLRProcess.h"
#include "editor/tests/TestPhotos.h"
#include "platform/tests/MetadataFixtures.h"

namespace {

// Read at start, before any test moves the home.
const QString kPhotoCache = PhotoRoot();

QByteArray Hash(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every metadata entry of a file but the Software tag and the offsets of the file's
// own layout, key -> value text (what `exiv2 -pa` lists).
std::map<std::string, std::string> Metadata(const QString& path) {
    auto all = metadata_fixtures::PictureMetadata(QFile::encodeName(path).toStdString());
    all.erase("Exif.Image.Software");
    return all;
}

class OrcadaLRWindow : public OrcadaLRProcess {
protected:
    void SetUp() override {
        cache_ = kPhotoCache;
        OrcadaLRProcess::SetUp();
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            GTEST_SKIP() << "no display (these tests run under xvfb-run)";
        // The built resources: the real presets and the buttons' images.
        env_.insert("ORCADA_RESOURCES_DIR", ORCADA_BUILT_RESOURCES);
        qputenv("ORCADA_RESOURCES_DIR", ORCADA_BUILT_RESOURCES);
        a_ = copyOf("kphotoalbum/bar55.jpg", "a.jpg");
        b_ = copyOf("kphotoalbum/anne_helene.jpg", "b.jpg");
        if (a_.isEmpty() || b_.isEmpty()) GTEST_SKIP() << "no test photographs in " << cache_.toStdString();
        // Unreadable with an accepted name: the first half of a JPEG.
        bad_ = path("bad.jpg");
        QFile in(a_), out(bad_);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().left(static_cast<int>(in.size() / 2)));
    }
    QString copyOf(const QString& original, const QString& as) {
        const QString src = cache_ + "/original/" + original;
        if (!QFileInfo::exists(src)) return {};
        const QString dst = path(as);
        QDir().mkpath(QFileInfo(dst).path());
        QFile::remove(dst);
        EXPECT_TRUE(QFile::copy(src, dst));
        QFile::setPermissions(dst, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return dst;
    }
    void useScript(const QByteArray& steps) {
        const QString p = path(QStringLiteral("script-%1.txt").arg(++scripts_));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(steps);
        env_.insert("ORCADA_WINDOW_SCRIPT", p);
    }
    // Runs to the end with stdout and stderr merged into `out`; the exit code or -1.
    int runMerged(const QStringList& args, QByteArray* out) {
        QProcess* p = start(args, true);
        const bool ended = p->waitForFinished(3 * kBoundMs);
        *out = p->readAll();
        return ended && p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }
    static QByteArray text(const char* key, const QString& table = StringTable::kStringTable) {
        return StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID), table).text(QString::fromLatin1(key)).toUtf8();
    }
    static QByteArray product() {
        return ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID)).PRODUCTNAME.toUtf8();
    }
    static QByteArray counter(int i, int n) {
        return QString::fromUtf8(text("IDS_FILECOUNTER")).arg(i).arg(n).toUtf8();
    }
    QByteArray showList(const QStringList& paths) const {
        return "x\nNatural\nShow\n0.85\n" + paths.join('\n').toUtf8() + "\n";
    }

    QString cache_, a_, b_, bad_;
    int scripts_ = 0;
};

}  // namespace

TEST_F(OrcadaLRWindow, ShowListOpensOnTheFirstReadableFileAndOkWritesEachWithItsOwnSettings) {
    // The window opens on a.jpg ("1 of 2", bad.jpg dropped), steps to the end and
    // back with a preset chosen for each file and a turn on the first, and OK writes
    // both (the message after it names the dropped file) and ends the run with 0.
    const QString a2 = copyOf("kphotoalbum/bar55.jpg", "expected/a.jpg");
    const QString b2 = copyOf("kphotoalbum/anne_helene.jpg", "expected/b.jpg");
    const auto metaA = Metadata(a_), metaB = Metadata(b_);
    useScript("state\npreset 2\nright\nstate\nnext\npreset 3\nstate\nprev\nstate\nok\nalert\n");
    QByteArray out;
    const QByteArray hashBad = Hash(bad_);
    ASSERT_EQ(runMerged({"-l", listFile(showList({bad_, a_, b_}))}, &out), 0) << out.toStdString();
    const QByteArray first = "counter=\"" + counter(1, 2) + "\" file=\"a.jpg\" first=0 prev=0 next=1 last=1";
    const QByteArray last = "counter=\"" + counter(2, 2) + "\" file=\"b.jpg\" first=1 prev=1 next=0 last=0";
    EXPECT_TRUE(out.contains("window: " + first + " turn=0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("window: " + last + " turn=0\n")) << out.toStdString();
    // Back on the first file, its own turn is still there.
    EXPECT_EQ(out.count("window: " + first + " turn=1\n"), 2) << out.toStdString();
    EXPECT_TRUE(out.contains("\nalert: ") && out.contains("bad.jpg")) << out.toStdString();
    EXPECT_EQ(Hash(bad_), hashBad);  // an unreadable file is never written

    // The same processing of the second copies: each file's preset with its master
    // strength, its turn and the list's JPEG quality.
    ZentrovaController controller;
    controller.presets()->load(std::nullopt);
    ZentrovaPlugin plugin(controller.pluginController()->product());
    SaveSettings save;
    save.setBResize(false);
    save.setJPEGQuality(0.85f);
    const struct {
        QString written, expected;
        int presetButton, turns;
        std::map<std::string, std::string> before;
    } files[] = {{a_, a2, 2, 1, metaA}, {b_, b2, 3, 0, metaB}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.written.toStdString());
        const ZentrovaParams* preset = controller.presets()->controller()->arrangedPresetWithUid(
            controller.presets()->getPresetUidFromPresetButtonTag(f.presetButton));
        ASSERT_NE(preset, nullptr);
        ParametersZV applied;
        applied.CopyWithUberStrength(preset->params(), preset->params()->iUber - 100);
        const ZentrovaParams strong(applied);
        const CropSettings turn(f.turns);
        const std::string file = QFile::encodeName(f.expected).toStdString();
        std::string why;
        ASSERT_TRUE(BitmapUtils::processImageFromPath(file, file, &strong, nullptr, &save, &turn, false,
                                                      plugin.softwareText().toStdString(), {}, 0, 1, &why))
            << why;
        EXPECT_EQ(Hash(f.written), Hash(f.expected)) << "not the file's own settings, turn and quality";
        EXPECT_EQ(Metadata(f.written), f.before);
    }
    EXPECT_NE(Hash(a_), Hash(b_));
}

TEST_F(OrcadaLRWindow, CancelWritesNothingAndEndsWithOne) {
    useScript("preset 4\nright\nnext\ncancel\n");
    const QByteArray hashA = Hash(a_), hashB = Hash(b_);
    QByteArray out;
    EXPECT_EQ(runMerged({"-l", listFile(showList({a_, b_}))}, &out), 1) << out.toStdString();
    EXPECT_EQ(Hash(a_), hashA);
    EXPECT_EQ(Hash(b_), hashB);
}

TEST_F(OrcadaLRWindow, ShowListsWithNothingToShowGetAnAlertAndTwo) {
    const struct {
        const char* what;
        QStringList paths;
        QByteArray alert;
    } cases[] = {
        {"no photograph listed", {}, text("IDS_NO_FILES")},
        {"every photograph unreadable", {bad_, path("missing.jpg")}, product() + text("IDS_MSG_CANNOT_LOAD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useScript("alert\n");
        QByteArray out;
        EXPECT_EQ(runMerged({"-l", listFile(showList(c.paths))}, &out), 2) << out.toStdString();
        // The script's line: the alert was shown and dismissed.
        EXPECT_TRUE(out.contains("\nalert: " + c.alert + "\n")) << out.toStdString();
    }
}

TEST_F(OrcadaLRWindow, PlainRequestOpensTheWindowAndAnswersWhenItCloses) {
    const struct {
        const char* script;
        int answer;
    } cases[] = {{"state\nok\n", 0}, {"state\ncancel\n", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        useScript(c.script);
        QByteArray seen;
        QProcess* running = instance(&seen);
        QByteArray clientOut;
        EXPECT_EQ(runMerged({a_, b_}, &clientOut), c.answer) << clientOut.toStdString();
        ASSERT_TRUE(running->waitForFinished(kBoundMs));
        EXPECT_EQ(running->exitCode(), c.answer);
        seen += running->readAll();
        EXPECT_TRUE(seen.contains("window: counter=\"" + counter(1, 2) + "\" file=\"a.jpg\"")) << seen.toStdString();
    }
}

TEST_F(OrcadaLRWindow, RequestWhileTheWindowIsOpenGetsTheAlertAndTwoAndTheWindowStays) {
    // Each alert step waits for its request's alert, so the window is open for both.
    useScript("state\nalert\nalert\nstate\ncancel\n");
    QByteArray seen;
    QProcess* running = instance(&seen);
    QProcess* first = start({a_, b_});
    ASSERT_TRUE(waitForOutput(running, "window: ", &seen)) << seen.toStdString();
    QByteArray out;
    EXPECT_EQ(runMerged({b_}, &out), 2) << out.toStdString();
    EXPECT_EQ(runMerged({a_, b_}, &out), 2) << out.toStdString();
    ASSERT_TRUE(first->waitForFinished(kBoundMs));
    EXPECT_EQ(first->exitCode(), 1);  // the window stayed and was cancelled
    ASSERT_TRUE(running->waitForFinished(kBoundMs));
    seen += running->readAll();
    EXPECT_EQ(seen.count("\nalert: " + text("IDS_MSG_ANOTHER_INSTANCE_RUNNING") + "\n"), 2) << seen.toStdString();
    EXPECT_EQ(seen.count("window: counter=\"" + counter(1, 2) + "\" file=\"a.jpg\""), 2) << seen.toStdString();
}

TEST_F(OrcadaLRWindow, RequestsWhoseFirstFileCannotBeOpenedGetTheirAlertAndTwo) {
    const QString psd = path("X.PSD");
    QFile(a_).copy(psd);
    const struct {
        const char* what;
        QStringList names;
        QByteArray alert;
    } cases[] = {
        {"a Photoshop document in capitals", {psd, a_}, product() + text("IDS_MSG_CANNOT_LOAD_PSD")},
        {"an unreadable first file", {bad_, a_}, product() + text("IDS_MSG_CANNOT_LOAD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useScript("alert\n");
        QByteArray seen;
        QProcess* running = instance(&seen);
        QByteArray out;
        EXPECT_EQ(runMerged(c.names, &out), 2) << out.toStdString();
        ASSERT_TRUE(running->waitForFinished(kBoundMs));
        EXPECT_EQ(running->exitCode(), 2);
        seen += running->readAll();
        EXPECT_TRUE(seen.contains("\nalert: " + c.alert + "\n")) << seen.toStdString();
        EXPECT_FALSE(seen.contains("window: "));
    }
}

TEST_F(OrcadaLRWindow, AStepThatCannotBeDoneEndsTheProgramWithThree) {
    // On the first file the previous-file button is disabled: a user could not click it.
    useScript("prev\n");
    QByteArray out;
    EXPECT_EQ(runMerged({"-l", listFile(showList({a_, b_}))}, &out), 3) << out.toStdString();
    EXPECT_TRUE(out.contains("window script line 1 (prev): the button bntoprev is hidden or disabled"))
        << out.toStdString();
}
