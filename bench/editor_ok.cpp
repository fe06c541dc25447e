// OK in the stand-alone editor over ten copies of the 24-megapixel photographs of the
// photograph cache (derived/large/, taken in turn): every file corrected and written
// in place while the window shows the progress, against the headless processing of
// the same files (the application's run without a window) in the same run. Each side
// runs in a child process of its own, so that the peak memory (getrusage maxrss) is
// its own; the window side also counts the repaints of the progress bar per file.
// A plain timing program on the offscreen platform.
//
//   build/bin/bench_editor_ok [COPIES]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "editor/Presets.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/app/AppFileCorrector.h"

namespace {

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Paints of the progress bar, by the file name the window shows at that moment.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* watched, const QLabel* fileName) : m_fileName(fileName) { watched->installEventFilter(this); }
    std::map<QString, int> byFile;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++byFile[m_fileName->text()];
        return QObject::eventFilter(watched, event);
    }

private:
    const QLabel* m_fileName;
};

// Copies of the large photographs, taken in turn, into `dir`.
QStringList Copies(const QString& root, const QString& dir, int count) {
    const QStringList sources = QDir(root).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    QStringList out;
    if (sources.isEmpty()) return out;
    for (int i = 0; i < count; ++i) {
        const QString to = QDir(dir).filePath(QStringLiteral("copy%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        if (!QFile::copy(QDir(root).filePath(sources[i % sources.size()]), to)) return {};
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        out << to;
    }
    return out;
}

// One side in this process; prints "files seconds peakKb minRepaints failures".
int RunSide(const QString& side, const QStringList& files) {
    QTemporaryDir defaults;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults.path());
    ZentrovaController controller(QString::fromLatin1(kOrcadaLRBundleID), nullptr);
    controller.presets()->load();
    AppFileCorrector writer;
    ZentrovaPlugin* plugin = controller.pluginController();
    plugin->setFileCorrector(&writer);
    int minRepaints = -1;
    size_t failures = 0;
    QElapsedTimer clock;
    double seconds = 0;
    if (side == QLatin1String("window")) {
        ZentrovaPluginWindow& window = *ZentrovaPluginWindow::createFor(&controller);
        window.resize(1280, 820);
        plugin->setFileList(files);
        plugin->setImageIndex(0);
        QString why;
        if (!window.loadImageFromList(0, &why)) {
            std::fprintf(stderr, "bench_editor_ok: %s: %s\n", qPrintable(files[0]), qPrintable(why));
            return 2;
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 5000)) return 2;
        PaintCounter paints(window.progressBar(), window.fileNameText());
        clock.start();
        window.okButton()->click();
        seconds = clock.nsecsElapsed() / 1e9;
        failures = window.writeFailures().size();
        minRepaints = INT_MAX;
        for (const QString& f : files) minRepaints = std::min(minRepaints, paints.byFile[QFileInfo(f).fileName()]);
    } else {
        plugin->setFileList(files);
        clock.start();
        failures = plugin->doFilter().size();
        seconds = clock.nsecsElapsed() / 1e9;
    }
    std::printf("%lld %.3f %ld %d %zu\n", static_cast<long long>(files.size()), seconds, PeakKb(), minRepaints,
                failures);
    return failures ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 && args[1] == QLatin1String("--side")) return RunSide(args[2], args.mid(3));

    const int copies = args.size() > 1 ? std::max(1, args[1].toInt()) : 10;
    const char* home = std::getenv("HOME");
    const char* cache = std::getenv("ORCADA_PHOTO_CACHE");
    const QString root = QString::fromLocal8Bit(cache ? cache : (std::string(home ? home : "/root") + "/.cache/orcada/photos").c_str()) +
                         QStringLiteral("/derived/large");
    std::printf("OK over %d copies of the photographs of %s\n", copies, qPrintable(root));
    for (const char* side : {"window", "headless"}) {
        QTemporaryDir dir;
        const QStringList files = Copies(root, dir.path(), copies);
        if (files.isEmpty()) {
            std::fprintf(stderr, "bench_editor_ok: no photographs in %s\n", qPrintable(root));
            return 2;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(), QStringList{QStringLiteral("--side"), QString::fromLatin1(side)} + files);
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_editor_ok: the %s side failed (%d)\n", side, child.exitCode());
            return 3;
        }
        // The child's last line holds the figures; the log lines go before it.
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        int n = 0, repaints = -1;
        double seconds = 0;
        long peakKb = 0;
        size_t failed = 0;
        if (lines.isEmpty() ||
            std::sscanf(lines.back().constData(), "%d %lf %ld %d %zu", &n, &seconds, &peakKb, &repaints, &failed) != 5)
            return 3;
        if (std::string(side) == "window")
            std::printf("window OK:        %d files in %.2f s, %.3f files/s, peak memory %.0f MB, "
                        "progress repaints per file at least %d\n",
                        n, seconds, n / seconds, peakKb / 1024.0, repaints);
        else
            std::printf("reference, headless doFilter: %d files in %.2f s, %.3f files/s, peak memory %.0f MB\n", n,
                        seconds, n / seconds, peakKb / 1024.0);
    }
    return 0;
}
