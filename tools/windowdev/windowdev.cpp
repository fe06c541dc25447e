// windowdev: the editor window over one photograph, with the edition's built-in
// presets, handed over as the stand-alone application does.
//
//   windowdev [--bundle ID] [--screenshots DIR [--prefix P]] IMAGE
//
// With --screenshots the window runs modally and, inside the run, PNGs of the
// presets panel (page I and page II), the tweaks panel, the split view and the New
// preset sheet are written to DIR; then the run is cancelled. Exit codes: 0 done,
// 1 bad arguments, 2 the image cannot be had, 3 a screenshot could not be written.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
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
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaPluginWindow.h"
#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"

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
    parser.addOptions({bundleOpt, shotsOpt, prefixOpt});
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        std::fprintf(stderr, "windowdev: give one image\n");
        return 1;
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
