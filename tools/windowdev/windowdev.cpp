// windowdev: the editor window over one photograph, with the edition's built-in
// presets, handed over as the stand-alone application does.
//
//   windowdev [--bundle ID] [--screenshots DIR | --about-screenshots DIR] [--prefix P] IMAGE
//   windowdev [--bundle ID] --ok-screenshots DIR [--prefix P] IMAGE IMAGE...
//
// With --screenshots the window runs modally and, inside the run, PNGs of the
// presets panel (page I and page II), the tweaks panel, the split view and the New
// preset sheet are written to DIR; then the run is cancelled. With
// --about-screenshots the About window, the settings sheet before a check and the
// sheet after a check that found a newer version (served by a loopback server in
// this process; the user defaults go to a temporary folder) are written instead.
// With --ok-screenshots the window edits copies of the images (in a temporary
// folder; the last one's folder is replaced by a file once it is listed, so that it
// cannot be written) and presses OK: the window while the second file is written
// (ok-progress.png) and the screen with the message naming the file not written
// (ok-failures.png) are written.
// Exit codes: 0 done, 1 bad arguments, 2 the image cannot be had, 3 a screenshot
// could not be written.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

#include "editor/PresetSheets.h"
#include "editor/PresetsPanel.h"
#include "editor/Presets.h"
#include "editor/Preview.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaAbout.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/app/AppFileCorrector.h"
#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"
#include "platform/net/UpdateCheck.h"
#include "platform/net/tests/DescriptorServer.h"

namespace {

constexpr int kPreviewMaxSide = 1200;

ZentrovaImageTransfer TransferOf(Bitmap& b) {
    ZentrovaImageTransfer t{};
    FullImageTransfer(b, &t);
    t.columnBytes = Bitmap::kSamples * b.BytesPerSample();
    return t;
}

bool Save(QWidget& w, const QDir& dir, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = dir.filePath(name);
    const QImage image = w.grab().toImage();
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "windowdev: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("windowdev: wrote %s\n", qPrintable(path));
    return true;
}

// Lets the fades and the queued panel changes finish.
void Settle() { QTest::qWait(ZentrovaPluginWindow::kFadeMs + 200); }

// The screen with `w` shown over the editor window.
bool SaveScreen(QWidget& w, const QDir& dir, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = dir.filePath(name);
    const QPixmap screen = w.screen()->grabWindow(0);
    if (screen.isNull() || !screen.save(path, "PNG")) {
        std::fprintf(stderr, "windowdev: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("windowdev: wrote %s\n", qPrintable(path));
    return true;
}

// The About window, the settings sheet before a check and after one that found a newer
// version; answers whether every picture was written.
bool AboutScreenshots(ZentrovaPluginWindow& window, ZentrovaAbout& about, DescriptorServer& server,
                      const QDir& dir, const QString& prefix) {
    const QByteArray descriptor =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updater><versionNumber>1.1.0</versionNumber>"
        "<downloadLink>https://downloads.kestrelon.com/orcada/1.1.0/Orcada.dmg</downloadLink>"
        "<description><p>Smoother skin on <b>high-ISO</b> photographs, faster red-eye correction.</p>"
        "<ul><li>New presets for group portraits</li><li>Fixes for 16-bit TIFF files</li></ul></description>"
        "</updater>";
    server.setBody(descriptor);
    about.setUpdateLocationForTests(server.url());
    Settle();
    auto centre = [&](QWidget* w) { w->move(window.geometry().center() - QPoint(w->width() / 2, w->height() / 2)); };

    about.openSheet(nullptr);
    centre(about.aboutWindow());
    Settle();
    bool ok = Save(*about.aboutWindow(), dir, prefix + QStringLiteral("about.png"));
    ok = ok && SaveScreen(window, dir, prefix + QStringLiteral("about-over-window.png"));

    about.openSettings(about.settingsButton());
    centre(about.settingsPanel());
    Settle();
    ok = ok && Save(*about.settingsPanel(), dir, prefix + QStringLiteral("settings-before-check.png"));

    QSignalSpy spy(about.checker(), &UpdateChecker::finished);
    about.btnSettingsCheckNow()->click();
    if (spy.isEmpty() && !spy.wait(UpdateChecker::kTimeoutMs + 2000)) {
        std::fprintf(stderr, "windowdev: the update check did not end\n");
        ok = false;
    }
    Settle();
    ok = ok && Save(*about.settingsPanel(), dir, prefix + QStringLiteral("settings-newer.png"));
    ok = ok && SaveScreen(window, dir, prefix + QStringLiteral("settings-newer-over-window.png"));
    about.settingsCancel(nullptr);
    about.sheetClose(nullptr);
    return ok;
}

// OK over copies of `images`, the last one made unwritable: pictures of the window
// during the writing and of the message after it. Answers the exit code.
int OkScreenshots(const QString& bundleID, const QStringList& images, const QDir& dir, const QString& prefix) {
    QTemporaryDir work;
    QTemporaryDir defaults;
    if (!work.isValid() || !defaults.isValid() || !dir.mkpath(QStringLiteral("."))) return 3;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults.path());
    QStringList copies;
    for (int i = 0; i < images.size(); ++i) {
        const bool last = i == images.size() - 1;
        const QString folder = last ? work.filePath(QStringLiteral("gone")) : work.path();
        QDir().mkpath(folder);
        const QString copy = folder + QLatin1Char('/') + QFileInfo(images[i]).fileName();
        if (!QFile::copy(images[i], copy)) {
            std::fprintf(stderr, "windowdev: cannot copy %s\n", qPrintable(images[i]));
            return 2;
        }
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        copies << copy;
    }
    ZentrovaController controller(bundleID, nullptr);
    controller.presets()->load();
    AppFileCorrector writer;
    controller.pluginController()->setFileCorrector(&writer);
    ZentrovaPluginWindow& window = *ZentrovaPluginWindow::createFor(&controller);
    window.resize(1280, 820);
    ZentrovaPlugin* plugin = controller.pluginController();
    plugin->setFileList(copies);
    plugin->setImageIndex(0);
    QString why;
    if (!window.loadImageFromList(0, &why)) {
        std::fprintf(stderr, "windowdev: %s: %s\n", qPrintable(copies[0]), qPrintable(why));
        return 2;
    }
    bool ok = true, progressShot = false, failureShot = false;
    // Inside the writing no event may be handled: the picture is rendered from the
    // widgets as they were just repainted.
    window.setFilterStepObserver([&](int index, int, bool start) {
        if (progressShot || index != 1 || start) return;
        progressShot = true;
        const QString path = dir.filePath(prefix + QStringLiteral("ok-progress.png"));
        const QImage image = window.grab().toImage();
        ok = ok && !image.isNull() && image.save(path, "PNG");
        std::printf("windowdev: wrote %s\n", qPrintable(path));
    });
    // The message runs its own loop: a timer there takes its picture and closes it.
    QTimer poll;
    poll.setInterval(300);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        box->move(window.geometry().center() - QPoint(box->width() / 2, box->height() / 2));
        QTest::qWait(500);
        ok = SaveScreen(window, dir, prefix + QStringLiteral("ok-failures.png")) && ok;
        failureShot = true;
        box->accept();
    });
    QTimer::singleShot(0, &window, [&] {
        Settle();
        // The last file's folder goes away once the file is listed.
        const QString gone = work.filePath(QStringLiteral("gone"));
        QDir(work.path()).rename(QStringLiteral("gone"), QStringLiteral("moved"));
        QFile blocker(gone);
        if (blocker.open(QIODevice::WriteOnly)) blocker.write("not a folder\n");
        poll.start();
        window.okButton()->click();
    });
    window.showWindow();
    for (const ZentrovaPlugin::Failure& f : window.writeFailures())
        std::printf("windowdev: not written: %d %s: %s\n", f.number, qPrintable(f.path), qPrintable(f.reason));
    if (!progressShot || !failureShot) std::fprintf(stderr, "windowdev: a picture was not taken\n");
    return ok && progressShot && failureShot ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("windowdev"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The editor window on one photograph."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("The photograph."));
    const QCommandLineOption bundleOpt(QStringLiteral("bundle"), QStringLiteral("Edition identifier."),
                                       QStringLiteral("id"), QString::fromLatin1(kOrcadaLRBundleID));
    const QCommandLineOption shotsOpt(QStringLiteral("screenshots"), QStringLiteral("Write screenshots here."),
                                      QStringLiteral("dir"));
    const QCommandLineOption prefixOpt(QStringLiteral("prefix"), QStringLiteral("Prefix of the files."),
                                       QStringLiteral("text"));
    const QCommandLineOption aboutShotsOpt(QStringLiteral("about-screenshots"),
                                           QStringLiteral("Write the About window's screenshots here."),
                                           QStringLiteral("dir"));
    const QCommandLineOption okShotsOpt(QStringLiteral("ok-screenshots"),
                                        QStringLiteral("OK over copies of the images; write its screenshots here."),
                                        QStringLiteral("dir"));
    parser.addOptions({bundleOpt, shotsOpt, aboutShotsOpt, prefixOpt, okShotsOpt});
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (parser.isSet(okShotsOpt)) {
        if (args.size() < 2) {
            std::fprintf(stderr, "windowdev: --ok-screenshots needs two images at least\n");
            return 1;
        }
        return OkScreenshots(parser.value(bundleOpt), args, QDir(parser.value(okShotsOpt)), parser.value(prefixOpt));
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "windowdev: give one image\n");
        return 1;
    }
    if (parser.isSet(shotsOpt) && parser.isSet(aboutShotsOpt)) {
        std::fprintf(stderr, "windowdev: --screenshots or --about-screenshots, not both\n");
        return 1;
    }
    // The About screenshots check for updates: their user defaults stay in a temporary folder.
    QTemporaryDir defaults;
    if (parser.isSet(aboutShotsOpt)) {
        if (!defaults.isValid()) return 3;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults.path());
    }

    int iso = -1, orientation = 1;
    bool flashNotFired = true;
    std::string camera, error;
    std::optional<Bitmap> loaded = BitmapUtils::sRGBA8imageFromFileName(args[0].toStdString(), &iso, &orientation,
                                                                        &flashNotFired, &camera, &error);
    if (!loaded) {
        std::fprintf(stderr, "windowdev: %s: %s\n", qPrintable(args[0]), error.c_str());
        return 2;
    }
    std::optional<Bitmap> full = BitmapUtils::scaledImageRep(*loaded, orientation, std::max(loaded->width, loaded->height), 8);
    std::optional<Bitmap> preview = BitmapUtils::scaledImageRep(*loaded, orientation, kPreviewMaxSide, 8);
    if (!full || !preview) return 2;
    auto previewShared = std::make_shared<Bitmap>(std::move(*preview));
    ZentrovaImageTransfer fullT = TransferOf(*full), previewT = TransferOf(*previewShared);
    PrecalcParams cache;
    if (!cache.precalculateParams(&fullT, &previewT, iso, camera.empty() ? nullptr : camera.c_str(), flashNotFired,
                                  nullptr, true, true, !flashNotFired, true)) {
        std::fprintf(stderr, "windowdev: the analysis failed\n");
        return 2;
    }

    ZentrovaController controller(parser.value(bundleOpt), nullptr);
    controller.presets()->load();
    ZentrovaPluginWindow& window = *ZentrovaPluginWindow::createFor(&controller);
    window.resize(1280, 820);
    window.setZVIT(&fullT);
    window.setShotFacts(iso, QString::fromStdString(camera));
    window.setPrecalcParams(&cache);
    window.setOriginalImage(previewShared);
    window.setOriginalImageFull(*full);

    int rc = 0;
    DescriptorServer server(4);
    if (parser.isSet(aboutShotsOpt)) {
        const QDir aboutDir(parser.value(aboutShotsOpt));
        if (!aboutDir.mkpath(QStringLiteral(".")) || !server.listening()) return 3;
        ZentrovaAbout* about = ZentrovaAbout::of(&controller);
        if (!about) return 3;
        QTimer::singleShot(0, &window, [&, about, aboutDir] {
            rc = AboutScreenshots(window, *about, server, aboutDir, parser.value(prefixOpt)) ? 0 : 3;
            window.cancelButton()->click();
        });
    }
    const QDir dir(parser.isSet(shotsOpt) ? parser.value(shotsOpt) : QStringLiteral("."));
    const QString prefix = parser.value(prefixOpt);
    if (parser.isSet(shotsOpt)) {
        if (!dir.mkpath(QStringLiteral("."))) return 3;
        QTimer::singleShot(0, &window, [&] {
            Settle();
            bool ok = Save(window, dir, prefix + QStringLiteral("presets-page1.png"));
            window.presetsPanel()->clickedPresetsNext();
            Settle();
            ok = ok && Save(window, dir, prefix + QStringLiteral("presets-page2.png"));
            window.presetsPanel()->clickedPresetsPrev();
            window.clickedTabTweaks();
            Settle();
            ok = ok && Save(window, dir, prefix + QStringLiteral("tweaks.png"));
            window.clickedTabPresets();
            window.selectPreviewSplit();
            Settle();
            ok = ok && Save(window, dir, prefix + QStringLiteral("split.png"));
            window.selectPreviewSingle();
            PresetNameSheet* sheet = window.presetsPanel()->presetSheet();
            window.presetsPanel()->openSheet();
            sheet->textName()->setText(QStringLiteral("My portrait"));
            Settle();
            // The sheet is a window of its own: the screen shows it over the editor.
            sheet->move(window.geometry().center() - QPoint(sheet->width() / 2, sheet->height() / 2));
            Settle();
            {
                const QString path = dir.filePath(prefix + QStringLiteral("new-preset.png"));
                const QPixmap screen = window.screen()->grabWindow(0);
                ok = ok && !screen.isNull() && screen.save(path, "PNG");
                std::printf("windowdev: wrote %s\n", qPrintable(path));
            }
            ok = ok && Save(*sheet, dir, prefix + QStringLiteral("new-preset-sheet.png"));
            sheet->theSheetCancel();
            rc = ok ? 0 : 3;
            window.cancelButton()->click();
        });
    }
    window.showWindow();
    return rc;
}
