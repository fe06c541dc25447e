// OK in the stand-alone editor: every file of the list written in place with its own
// settings and turn while the window shows the progress, the preview quiet meanwhile,
// the files that could not be written named in one message, Cancel writing nothing.
// The window is built by the editor controller over the built-in presets and the real
// writer, on copies of small test photographs in a temporary folder; each written
// file is compared with the headless processing of a second copy.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/Preview.h"
#include "editor/PreviewDriver.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/app/AppFileCorrector.h"
#include "editor/tests/TestPhotos.h"
#include "editor/tests/WidgetTestApp.h"
#include "platform/BitmapUtils.h"
#include "platform/Resources.h"
#include "platform/SaveSettings.h"
#include "platform/tests/MetadataFixtures.h"

namespace {

const char* const kSources[] = {"derived/upright/wayne.jpg", "derived/upright/pool_2.jpg",
                                "derived/upright/grand_canyon_1.jpg"};

QByteArray Bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The metadata of a file, as the image-file tests read it.
std::map<std::string, std::string> AllMetadata(const QString& path) {
    return metadata_fixtures::AllMetadata(QFile::encodeName(path).toStdString());
}
using metadata_fixtures::Differences;

// The real writer; before each file it lets the test look at the window.
class WatchedCorrector final : public FileCorrector {
public:
    bool correctInPlace(const QString& path, const ZentrovaParams& params, float jpegQuality, const QString& software,
                        const CropSettings* crop, const Progress& progress, int fileNum, int fromTotal,
                        QString* error) override {
        if (beforeWrite) beforeWrite(path);
        return real.correctInPlace(path, params, jpegQuality, software, crop, progress, fileNum, fromTotal, error);
    }
    std::function<void(const QString&)> beforeWrite;
    AppFileCorrector real;
};

// Counts the paints of a widget, by the file name the window shows at that moment.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* watched, const QLabel* fileName) : m_fileName(fileName) { watched->installEventFilter(this); }
    std::map<QString, int> paintsByFile;
    int total = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paintsByFile[m_fileName->text()];
            ++total;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QLabel* m_fileName;
};

class EditorOkTest : public ::testing::Test {
protected:
    void SetUp() override {
        WidgetTestApp();
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(dir_.isValid());
        UseUserFoldersIn(home_);
        // The files edited (the third in a folder of its own) and second copies for
        // the reference.
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("sub")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("ref")));
        const char* names[] = {"a.jpg", "b.jpg", "sub/c.jpg"};
        for (int i = 0; i < 3; ++i) {
            const QString from = PhotoRoot() + QLatin1Char('/') + QString::fromLatin1(kSources[i]);
            if (!QFileInfo::exists(from)) GTEST_SKIP() << "no test photograph " << from.toStdString();
            const QString to = dir_.filePath(QString::fromLatin1(names[i]));
            const QString ref = dir_.filePath(QStringLiteral("ref/%1.jpg").arg(i));
            ASSERT_TRUE(QFile::copy(from, to) && QFile::copy(from, ref));
            for (const QString& p : {to, ref}) QFile(p).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            paths_ << to;
            refs_ << ref;
        }
        controller_ = std::make_unique<ZentrovaController>(QString::fromLatin1(kOrcadaLRBundleID), nullptr);
        controller_->presets()->load();
        controller_->pluginController()->setFileCorrector(&writer_);
        window_ = ZentrovaPluginWindow::createFor(controller_.get());
        window_->resize(1200, 800);
        window_->setWriteFailureAlert([this](QWidget* parent, const QString& message) {
            EXPECT_EQ(parent, window_);
            alerts_ << message;
        });
    }
    void TearDown() override {
        window_ = nullptr;
        controller_.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }

    ZentrovaPlugin& Plugin() { return *window_->plugin(); }
    // Shown as the modal run shows it: on screen, so that a repaint paints at once.
    void ShowExposed() {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_, 5000));
    }
    Presets& ThePresets() { return *controller_->presets(); }

    // The list set and its first file loaded, as the application does; then file i
    // gets the built-in preset at tags[i] and, for `turned`, a quarter turn right. The
    // last file stays current, so OK has to store its settings itself.
    void Edit(const std::vector<int>& tags, int turned) {
        ASSERT_TRUE(Plugin().setFileList(paths_));
        Plugin().setImageIndex(0);
        QString why;
        ASSERT_TRUE(window_->loadImageFromList(0, &why)) << why.toStdString();
        for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
            if (i > 0) window_->toNext();
            ASSERT_EQ(Plugin().imageIndex(), i);
            ASSERT_FALSE(ThePresets().selectPreset(tags[static_cast<size_t>(i)]).isEmpty()) << tags[i];
            if (i == turned) window_->clickedRotateR();
        }
    }
    // The settings of every file as OK must write them, taken before OK.
    std::vector<std::unique_ptr<ZentrovaParams>> ExpectedSettings() {
        std::vector<std::unique_ptr<ZentrovaParams>> out;
        for (int i = 0; i < Plugin().fileCount(); ++i)
            out.push_back(ZentrovaParams::copyOf(i == Plugin().imageIndex() ? ThePresets().current()
                                                                             : Plugin().fileParams(i)));
        return out;
    }
    // The headless processing of the reference copy i with those settings and turns.
    QByteArray Reference(int i, const ZentrovaParams& params, int quarterTurns, float quality) {
        ParametersZV applied;
        applied.CopyWithUberStrength(params.params(), params.params()->iUber - 100);
        SaveSettings save;
        save.setBResize(false);
        save.setJPEGQuality(quality);
        const CropSettings crop(quarterTurns);
        const std::string file = QFile::encodeName(refs_[i]).toStdString();
        std::string why;
        EXPECT_TRUE(BitmapUtils::processImageFromPath(file, file, &applied, nullptr, &save, &crop, false,
                                                      Plugin().softwareText().toStdString(), {}, 0, 1, &why))
            << why;
        return Bytes(refs_[i]);
    }

    QTemporaryDir home_;
    QTemporaryDir dir_;
    QStringList paths_, refs_;
    WatchedCorrector writer_;
    std::unique_ptr<ZentrovaController> controller_;
    ZentrovaPluginWindow* window_ = nullptr;
    QStringList alerts_;
};

TEST_F(EditorOkTest, OkWritesEveryFileWithItsSettingsAndTurnAsHeadlessProcessingDoes) {
    Edit({0, 1, 2}, 1);
    const float quality = 0.7f;
    Plugin().setJpegQ(quality);
    const auto expected = ExpectedSettings();
    for (size_t i = 0; i < expected.size(); ++i)
        for (size_t j = i + 1; j < expected.size(); ++j)
            ASSERT_FALSE(expected[i]->params()->IsEqual(expected[j]->params())) << "presets " << i << " and " << j;
    std::vector<std::map<std::string, std::string>> before;
    std::vector<QByteArray> originals;
    for (const QString& p : paths_) {
        before.push_back(AllMetadata(p));
        originals.push_back(Bytes(p));
    }

    ShowExposed();
    PaintCounter paints(window_->progressBar(), window_->fileNameText());
    PreviewDriver* driver = window_->preview()->driver();
    // A full-size run of the preview is asked for just before OK: it must be over
    // (and none waiting) before the first file is corrected.
    driver->applyCorrectionThreaded();
    ASSERT_TRUE(ThePresets().current()->isObserved());
    QStringList written, shownNames, counters;
    writer_.beforeWrite = [&](const QString& path) {
        written << path;
        shownNames << window_->fileNameText()->text();
        counters << window_->selectImageFromText()->text();
        EXPECT_TRUE(window_->progressBar()->isVisible());
        EXPECT_TRUE(window_->processingText()->isVisible());
        EXPECT_FALSE(window_->previewSlider()->isVisible());
        // The preview observes no preset any more, has no run waiting and none going.
        for (const auto& preset : controller_->presetsController()->content())
            EXPECT_FALSE(preset->isObserved()) << preset->name().toStdString();
        EXPECT_FALSE(driver->hasQueuedRun());
        std::unique_lock<std::mutex> lock(driver->mutexAccessToFullImage(), std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock()) << "a preview run is going on while " << path.toStdString() << " is written";
    };
    int endValue = -1, endMaximum = -1;
    window_->setFilterStepObserver([&](int, int, bool) {
        endValue = window_->progressBar()->value();
        endMaximum = window_->progressBar()->maximum();
    });
    window_->okButton()->click();

    EXPECT_EQ(written, paths_);
    EXPECT_EQ(shownNames, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(counters, (QStringList{"1 of 3", "2 of 3", "3 of 3"}));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) EXPECT_GE(paints.paintsByFile[name], 1) << name;
    EXPECT_EQ(endValue, endMaximum);
    EXPECT_GT(endMaximum, 0);
    EXPECT_FALSE(window_->progressBar()->isVisible());
    EXPECT_FALSE(window_->processingText()->isVisible());
    EXPECT_TRUE(window_->writeFailures().empty());
    EXPECT_TRUE(alerts_.isEmpty()) << alerts_.join('\n').toStdString();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->wasCancelled());

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(paths_[i].toStdString());
        const QByteArray got = Bytes(paths_[i]);
        EXPECT_NE(got, originals[static_cast<size_t>(i)]);
        EXPECT_TRUE(got == Reference(i, *expected[static_cast<size_t>(i)], i == 1 ? 1 : 0, quality))
            << "differs from the headless processing";
        const auto after = AllMetadata(paths_[i]);
        // The Software tag, and the offsets of the file's own layout, which a rewritten
        // file lays out anew.
        std::set<std::string> allowed = {"Exif.Image.Software", "Exif.Image.ExifTag", "Exif.Image.GPSTag",
                                         "Exif.Photo.InteroperabilityTag", "Exif.Thumbnail.JPEGInterchangeFormat"};
        // The turned file's pixel size is exchanged.
        if (i == 1) allowed.insert({"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"});
        for (const std::string& key : Differences(before[static_cast<size_t>(i)], after))
            EXPECT_TRUE(allowed.count(key)) << key << " changed";
        ASSERT_TRUE(after.count("Exif.Image.Software"));
        EXPECT_NE(after.at("Exif.Image.Software").find(Plugin().softwareText().toStdString()), std::string::npos);
    }
    // The turned file is written turned: its stored frame is the upright one turned.
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    {
        auto a = BitmapUtils::sRGBA8imageFromFileName(QFile::encodeName(refs_[1]).toStdString(), nullptr, nullptr,
                                                      nullptr, nullptr);
        auto b = BitmapUtils::sRGBA8imageFromFileName(
            QFile::encodeName(PhotoRoot() + QLatin1Char('/') + QString::fromLatin1(kSources[1])).toStdString(),
            nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(a && b);
        w0 = b->width, h0 = b->height, w1 = a->width, h1 = a->height;
    }
    EXPECT_EQ(w1, h0);
    EXPECT_EQ(h1, w0);
}

TEST_F(EditorOkTest, CancelWritesNothing) {
    Edit({0, 1, 2}, 0);
    std::vector<QByteArray> originals;
    for (const QString& p : paths_) originals.push_back(Bytes(p));
    window_->show();
    PaintCounter paints(window_->progressBar(), window_->fileNameText());
    bool wrote = false;
    writer_.beforeWrite = [&](const QString&) { wrote = true; };
    window_->cancelButton()->click();
    EXPECT_FALSE(wrote);
    EXPECT_EQ(paints.total, 0);
    EXPECT_TRUE(window_->wasCancelled() || !window_->isVisible());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bytes(paths_[i]), originals[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(window_->writeFailures().empty());
    EXPECT_TRUE(alerts_.isEmpty());
}

// A file that cannot be written gets its line in the one message after OK; the others
// are written and the original stays as it was.
TEST_F(EditorOkTest, AFileThatCannotBeWrittenIsNamedAndLeftTheOthersWritten) {
    struct Case {
        const char* name;
        bool rootBypasses;
        // Breaks sub/c.jpg for writing; answers where its original now is.
        std::function<QString(const QString& dir)> breakIt;
        std::function<void(const QString& dir)> mendIt;
    };
    const Case cases[] = {
        {"read-only folder", true,
         [](const QString& dir) {
             QFile::setPermissions(dir + "/sub", QFile::ReadOwner | QFile::ExeOwner);
             return dir + "/sub/c.jpg";
         },
         [](const QString& dir) {
             QFile::setPermissions(dir + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         }},
        {"folder replaced by a file", false,
         [](const QString& dir) {
             EXPECT_TRUE(QDir(dir).rename("sub", "moved"));
             QFile f(dir + "/sub");
             EXPECT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("not a folder\n");
             return dir + "/moved/c.jpg";
         },
         [](const QString&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootBypasses && geteuid() == 0) {
            std::printf("[ skipped  ] %s: root may write anywhere\n", c.name);
            continue;
        }
        // A fresh window and copies for each case.
        TearDown();
        paths_.clear();
        refs_.clear();
        alerts_.clear();
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        SetUp();
        Edit({0, 1}, -1);
        const QByteArray originalC = Bytes(paths_[2]);
        const QByteArray originalA = Bytes(paths_[0]), originalB = Bytes(paths_[1]);
        const QString whereC = c.breakIt(dir_.path());
        window_->show();
        window_->okButton()->click();
        c.mendIt(dir_.path());

        ASSERT_EQ(window_->writeFailures().size(), 1u);
        EXPECT_EQ(window_->writeFailures()[0].path, paths_[2]);
        EXPECT_EQ(window_->writeFailures()[0].number, 3);
        EXPECT_FALSE(window_->writeFailures()[0].reason.isEmpty());
        ASSERT_EQ(alerts_.size(), 1);
        const QString expectedLine = QStringLiteral("%1: %2").arg(paths_[2], window_->writeFailures()[0].reason);
        EXPECT_TRUE(alerts_[0].contains(QLatin1Char('\n') + expectedLine)) << alerts_[0].toStdString();
        EXPECT_FALSE(alerts_[0].contains(QStringLiteral("a.jpg")));
        EXPECT_EQ(Bytes(whereC), originalC);
        EXPECT_NE(Bytes(paths_[0]), originalA);
        EXPECT_NE(Bytes(paths_[1]), originalB);
        EXPECT_FALSE(window_->isVisible());
    }
}

// A file dropped because it could not be read is named in the message after OK too,
// but it is not a file that failed to be written.
TEST_F(EditorOkTest, DroppedFileIsNamedInTheMessageAfterOk) {
    const QString bad = dir_.filePath(QStringLiteral("bad.jpg"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a photograph\n");
    }
    ASSERT_TRUE(Plugin().setFileList({paths_[0], bad, paths_[1]}));
    Plugin().setImageIndex(0);
    ASSERT_TRUE(window_->loadImageFromList(0));
    window_->toNext();
    ASSERT_EQ(Plugin().fileCount(), 2);
    const QByteArray badBytes = Bytes(bad);
    window_->show();
    window_->okButton()->click();
    EXPECT_TRUE(window_->writeFailures().empty());
    ASSERT_EQ(alerts_.size(), 1);
    EXPECT_TRUE(alerts_[0].contains(QStringLiteral("bad.jpg"))) << alerts_[0].toStdString();
    EXPECT_FALSE(alerts_[0].contains(QStringLiteral("b.jpg"))) << alerts_[0].toStdString();
    EXPECT_EQ(Bytes(bad), badBytes);
}

// The upright view of a file, its longer side 300 pixels.
std::optional<Bitmap> UprightView(const QString& path, int* orientation) {
    int o = 1;
    std::optional<Bitmap> b =
        BitmapUtils::sRGBA8imageFromFileName(QFile::encodeName(path).toStdString(), nullptr, &o, nullptr, nullptr);
    if (!b) return std::nullopt;
    if (orientation) *orientation = o;
    return BitmapUtils::scaledImageRep(*b, o, 300, 8);
}

double MeanDifference(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

// A file stored on its side (EXIF orientation 6) and the same photograph stored
// upright, both shown upright and both turned right once: each is written in its own
// frame with its tag kept, and both show the same turned picture.
TEST_F(EditorOkTest, TurnsAreWrittenInTheFilesOwnFrame) {
    const QString root = PhotoRoot() + QStringLiteral("/derived/orientation/");
    QStringList files;
    for (const char* name : {"sample1-o1.jpg", "sample1-o6.jpg"}) {
        if (!QFileInfo::exists(root + QString::fromLatin1(name))) GTEST_SKIP() << "no " << name;
        const QString to = dir_.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(root + QString::fromLatin1(name), to));
        QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        files << to;
    }
    int shownBefore = 0;
    const std::optional<Bitmap> before = UprightView(files[1], &shownBefore);
    ASSERT_TRUE(before);
    ASSERT_EQ(shownBefore, 6);
    ASSERT_TRUE(Plugin().setFileList(files));
    Plugin().setImageIndex(0);
    ASSERT_TRUE(window_->loadImageFromList(0));
    window_->clickedRotateR();
    window_->toNext();
    window_->clickedRotateR();
    ShowExposed();
    window_->okButton()->click();
    ASSERT_TRUE(window_->writeFailures().empty());

    int o1 = 0, o6 = 0;
    const std::optional<Bitmap> upright = UprightView(files[0], &o1);
    const std::optional<Bitmap> sideways = UprightView(files[1], &o6);
    ASSERT_TRUE(upright && sideways);
    EXPECT_EQ(o1, 1);
    EXPECT_EQ(o6, 6);
    // Shown upright the photograph is landscape; turned once it is portrait.
    EXPECT_GT(before->width, before->height);
    EXPECT_LT(upright->width, upright->height);
    EXPECT_EQ(sideways->width, upright->width);
    EXPECT_EQ(sideways->height, upright->height);
    // The same picture, not the same picture upside down.
    const CropSettings halfTurn(2);
    const std::optional<Bitmap> flipped = CropRotatedBitmap(*upright, &halfTurn, upright->width, upright->height);
    ASSERT_TRUE(flipped);
    const double same = MeanDifference(*sideways, *upright);
    EXPECT_LT(same, 4.0);
    EXPECT_GT(MeanDifference(*sideways, *flipped), 4 * same + 8.0);
}

// With no file left, OK writes nothing, shows no message and ends the run.
TEST_F(EditorOkTest, OkWithAnEmptiedListWritesNothing) {
    Edit({0}, -1);
    window_->closeFile(true);
    bool wrote = false;
    writer_.beforeWrite = [&](const QString&) { wrote = true; };
    window_->show();
    window_->okButton()->click();
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(alerts_.isEmpty());
    EXPECT_FALSE(window_->isVisible());
}

// The OK button reads "Save All" over a list of several files, "Save" over one.
TEST_F(EditorOkTest, OkButtonImagesFollowTheListSet) {
    const QString id = QString::fromLatin1(kOrcadaLRBundleID);
    const QImage saveAll(ResourcePath(id, QStringLiteral("bnsaveall"), QStringLiteral("png")));
    const QImage save(ResourcePath(id, QStringLiteral("bnsave"), QStringLiteral("png")));
    ASSERT_FALSE(saveAll.isNull());
    ASSERT_FALSE(save.isNull());
    ASSERT_NE(saveAll, save);
    struct Case {
        int files;
        const QImage* expected;
    } const cases[] = {{3, &saveAll}, {1, &save}, {2, &saveAll}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        ASSERT_TRUE(Plugin().setFileList(paths_.mid(0, c.files)));
        EXPECT_EQ(window_->okButton()->normalImage().toImage().convertToFormat(c.expected->format()), *c.expected);
    }
}

}  // namespace
