// previewdev: the preview and the navigator of the editor in a plain window, on one
// photograph (or a generated picture) with one built-in preset.
//
//   previewdev [--preset NAME] [--size WxH] [--screenshots DIR [--prefix P]
//              [--wait-seconds N]] (IMAGE | --synthetic)
//
// With --screenshots the window is shown, PNGs of the single view, the two dual
// views, the split at 0.5 (both line directions) and the single view at 1:1 (after
// the full-size correction has been installed), once centred and once moved by a
// click on the navigator's upper-left quarter, are written to DIR, with
// <prefix>screenshots.txt naming each file and where the preview and the navigator
// are in it; then the command exits. Exit codes: 0 done, 1 bad arguments, 2 the image
// or the preset cannot be had, 3 a screenshot could not be made or the full-size
// correction did not arrive within the wait.
#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "PreviewDevWindow.h"
#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/ProductDefines.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"

namespace {

constexpr int kPreviewMaxSide = 1200;

// A picture with smooth gradients, a few flat patches and soft discs, larger than
// the preview size so that 1:1 needs the full-size image.
Bitmap SyntheticImage(int w, int h) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.pixels.resize(b.ByteCount());
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.Row(y);
        for (int x = 0; x < w; ++x) {
            double r = 60 + 120.0 * x / w, g = 70 + 110.0 * y / h, bl = 150 - 80.0 * x / w;
            // Patches in a grid, discs on a diagonal.
            if ((x / (w / 8) + y / (h / 6)) % 5 == 0) {
                r *= 0.6;
                g *= 0.8;
            }
            for (int i = 1; i <= 3; ++i) {
                const double cx = w * i / 4.0, cy = h * i / 4.0, rad = h / 9.0;
                const double d = std::hypot(x - cx, y - cy) / rad;
                if (d < 1) {
                    const double k = 1 - d * d;
                    r += k * 70;
                    g += k * 40;
                    bl += k * 20;
                }
            }
            uint8_t* p = row + x * 4;
            p[0] = static_cast<uint8_t>(std::clamp(r, 0.0, 245.0));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 245.0));
            p[2] = static_cast<uint8_t>(std::clamp(bl, 0.0, 245.0));
            p[3] = 255;
        }
    }
    return b;
}

ZentrovaImageTransfer TransferOf(Bitmap& b) {
    ZentrovaImageTransfer t{};
    FullImageTransfer(b, &t);
    t.columnBytes = Bitmap::kSamples * b.BytesPerSample();
    return t;
}

struct Shot {
    QString name;
    PreviewDevWindow::Layout layout;
    bool actualPixels = false;
    bool clickNavigator = false;  // the shot before, after a click on the navigator's upper-left quarter
};

// A left click on the navigator at `at` (its own coordinates), as the mouse gives it.
void ClickNavigator(Navigator& navigator, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, navigator.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&navigator, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, navigator.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&navigator, &release);
}

// Saves the window and appends its line to the index; false when it cannot be written.
bool Save(PreviewDevWindow& window, const QDir& dir, const QString& file, QTextStream& index) {
    const QImage image = window.grab().toImage();
    const QString path = dir.filePath(file);
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "previewdev: cannot write %s\n", qPrintable(path));
        return false;
    }
    const QRect p = window.preview().geometry(), n = window.navigator().geometry();
    index << file << " preview " << p.x() << ' ' << p.y() << ' ' << p.width() << ' ' << p.height() << " navigator "
          << n.x() << ' ' << n.y() << ' ' << n.width() << ' ' << n.height() << " zoom "
          << window.preview().previewZoom() << '\n';
    std::printf("previewdev: wrote %s\n", qPrintable(path));
    return true;
}

// Waits, bounded, until the driver has installed a full-size result.
bool WaitForFullSize(QSignalSpy& applied, int seconds) {
    const QDeadlineTimer deadline(qint64(seconds) * 1000);
    auto arrived = [&] {
        for (const QList<QVariant>& args : applied)
            if (args.value(0).toBool()) return true;
        return false;
    };
    while (!arrived() && !deadline.hasExpired()) applied.wait(int(std::max<qint64>(1, deadline.remainingTime())));
    return arrived();
}

int TakeScreenshots(PreviewDevWindow& window, const QString& dirPath, const QString& prefix, int waitSeconds) {
    QDir dir(dirPath);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "previewdev: cannot make %s\n", qPrintable(dirPath));
        return 3;
    }
    QFile indexFile(dir.filePath(prefix + QStringLiteral("screenshots.txt")));
    if (!indexFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "previewdev: cannot write %s\n", qPrintable(indexFile.fileName()));
        return 3;
    }
    QTextStream index(&indexFile);
    const Shot shots[] = {
        {QStringLiteral("single.png"), PreviewDevWindow::Single},
        {QStringLiteral("side-by-side.png"), PreviewDevWindow::SideBySide},
        {QStringLiteral("above-below.png"), PreviewDevWindow::AboveBelow},
        {QStringLiteral("split-vertical.png"), PreviewDevWindow::SplitVertical},
        {QStringLiteral("split-horizontal.png"), PreviewDevWindow::SplitHorizontal},
        {QStringLiteral("one-to-one.png"), PreviewDevWindow::Single, true},
        {QStringLiteral("one-to-one-moved.png"), PreviewDevWindow::Single, true, true},
    };
    for (const Shot& shot : shots) {
        if (shot.clickNavigator) {
            // Stays in the layout and zoom of the shot before.
            Navigator& nav = window.navigator();
            ClickNavigator(nav, QPointF(nav.width() * 0.25, nav.height() * 0.25));
        } else {
            // Each layout at its own fit first.
            window.selectLayout(shot.layout);
            window.setZoom(1.0f);
            window.preview().setSplitterPos({0.5, 0.5});
        }
        if (shot.actualPixels && !shot.clickNavigator) {
            QSignalSpy applied(window.preview().driver(), &PreviewDriver::correctionApplied);
            window.zoomToActualPixels();
            if (!WaitForFullSize(applied, waitSeconds)) {
                std::fprintf(stderr, "previewdev: the full-size correction did not arrive within %d s\n", waitSeconds);
                return 3;
            }
        }
        QCoreApplication::processEvents();
        if (!Save(window, dir, prefix + shot.name, index)) return 3;
    }
    return 0;
}

std::optional<QSize> ParseSize(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2) return std::nullopt;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (!okW || !okH || w < 400 || h < 300 || w > 8000 || h > 8000) return std::nullopt;
    return QSize(w, h);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("previewdev"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The preview and the navigator on one photograph."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("The photograph (JPEG, TIFF, PNG, BMP)."));
    const QCommandLineOption syntheticOpt(QStringLiteral("synthetic"), QStringLiteral("Use a generated picture."));
    const QCommandLineOption presetOpt(QStringLiteral("preset"), QStringLiteral("Built-in preset (default Glamour)."),
                                       QStringLiteral("name"), QStringLiteral("Glamour"));
    const QCommandLineOption shotsOpt(QStringLiteral("screenshots"),
                                      QStringLiteral("Write the screenshots to this folder and exit."),
                                      QStringLiteral("dir"));
    const QCommandLineOption prefixOpt(QStringLiteral("prefix"), QStringLiteral("Prefix of the screenshot files."),
                                       QStringLiteral("text"));
    const QCommandLineOption waitOpt(QStringLiteral("wait-seconds"),
                                     QStringLiteral("Longest wait for the full-size correction (default 300)."),
                                     QStringLiteral("n"), QStringLiteral("300"));
    const QCommandLineOption sizeOpt(QStringLiteral("size"), QStringLiteral("Window size (default 1200x760)."),
                                     QStringLiteral("WxH"), QStringLiteral("1200x760"));
    parser.addOptions({syntheticOpt, presetOpt, shotsOpt, prefixOpt, waitOpt, sizeOpt});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    const bool synthetic = parser.isSet(syntheticOpt);
    if (synthetic == (args.size() == 1) || args.size() > 1) {
        std::fprintf(stderr, "previewdev: give one image or --synthetic\n");
        return 1;
    }
    bool okWait = false;
    const int waitSeconds = parser.value(waitOpt).toInt(&okWait);
    const std::optional<QSize> size = ParseSize(parser.value(sizeOpt));
    if (!okWait || waitSeconds < 1 || !size) {
        std::fprintf(stderr, "previewdev: --wait-seconds takes a positive number, --size WxH at least 400x300\n");
        return 1;
    }

    // The photograph, upright, at full size and at preview size.
    int iso = -1, orientation = 1;
    bool flashNotFired = true;
    std::string cameraModel;
    Bitmap source;
    if (synthetic) {
        source = SyntheticImage(1440, 960);
    } else {
        std::string error;
        std::optional<Bitmap> loaded = BitmapUtils::sRGBA8imageFromFileName(
            args[0].toStdString(), &iso, &orientation, &flashNotFired, &cameraModel, &error);
        if (!loaded) {
            std::fprintf(stderr, "previewdev: %s: %s\n", qPrintable(args[0]), error.c_str());
            return 2;
        }
        source = std::move(*loaded);
    }
    std::optional<Bitmap> full =
        BitmapUtils::scaledImageRep(source, orientation, std::max(source.width, source.height), 8);
    std::optional<Bitmap> previewSize = BitmapUtils::scaledImageRep(source, orientation, kPreviewMaxSide, 8);
    if (!full || !previewSize) {
        std::fprintf(stderr, "previewdev: the image cannot be scaled\n");
        return 2;
    }
    source = Bitmap{};

    // The edition's presets, with the one asked for selected.
    ZentrovaController controller;
    const QString presetName = parser.value(presetOpt);
    controller.presets()->load(presetName);
    ZentrovaParams* preset = controller.presets()->current();
    if (!preset || preset->name() != presetName) {
        std::fprintf(stderr, "previewdev: no built-in preset named \"%s\"\n", qPrintable(presetName));
        return 2;
    }

    // The analysis: tone and colour on the preview-size copy, the rest on the full size.
    QElapsedTimer clock;
    clock.start();
    PrecalcParams cache;
    ZentrovaImageTransfer fullT = TransferOf(*full), previewT = TransferOf(*previewSize);
    if (!cache.precalculateParams(&fullT, &previewT, iso, cameraModel.empty() ? nullptr : cameraModel.c_str(),
                                  flashNotFired, nullptr, true, true, !flashNotFired, true)) {
        std::fprintf(stderr, "previewdev: the analysis failed\n");
        return 2;
    }
    std::printf("previewdev: %dx%d (preview %dx%d), preset %s, analysed in %.2f s\n", full->width, full->height,
                previewSize->width, previewSize->height, qPrintable(presetName), clock.elapsed() / 1000.0);

    PreviewDevWindow window(StringTable::forEdition(controller.product().bundleID));
    window.resize(*size);
    window.setPresets(controller.presets(), controller.presetsController());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "previewdev: the window was not shown\n");
        return 3;
    }
    if (!window.setImages(*full, *previewSize, &cache, iso, QString::fromStdString(cameraModel))) {
        std::fprintf(stderr, "previewdev: the preview refused the image\n");
        return 2;
    }
    window.preview().driver()->startObserving();

    int rc = 0;
    if (parser.isSet(shotsOpt))
        rc = TakeScreenshots(window, parser.value(shotsOpt), parser.value(prefixOpt), waitSeconds);
    else
        rc = app.exec();
    window.shutdown();
    return rc;
}
