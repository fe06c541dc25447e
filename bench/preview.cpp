// The editor preview on a 24-megapixel photograph with faces
// (derived/large/sample1-6000x4000.jpg, three faces), set up as the editor's window
// does it: the file read into an sRGB bitmap, a preview-size copy (longer side 1200),
// one analysis of the image, the correction driver given both images and the
// built-in preset "Portrait" (skin smoothing, blemishes, eye enhancement), shown by
// the Preview widget (single pane, 1200 x 800 points) on the offscreen platform.
//
//   build/bin/bench_preview [PHOTO] [REPS] [PRESET]     (PHOTO "" for the default)
//
// Measured, REPS times each (default 7), median, fastest and slowest:
//   slider    a strength of the current preset changed on the model, until the driver
//             has installed the corrected preview-size bitmap (the setter returns: the
//             run is on the GUI thread), until its repaint request has arrived, and
//             until the widget has repainted (QWidget::repaint(), done at once);
//   1:1       the zoom set to one image pixel per screen pixel, until the worker's
//             full-size run is installed on the GUI thread;
// and beside them, in the same run: a plain copy of the preview-size and of the
// full-size buffer (what every run starts with) and the correction chain on the
// preview-size and on the full-size image without the driver. Peak memory (VmHWM)
// is printed before and after each phase. Not a test: the figures depend on the
// machine's load, which is printed at the start and at the end.
#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/Preview.h"
#include "editor/PreviewDriver.h"
#include "editor/PreviewRects.h"
#include "editor/PreviewHost.h"
#include "editor/ProductDefines.h"
#include "editor/ZentrovaParams.h"
#include "pipeline/Chain.h"
#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A field of /proc/self/status in MiB ("VmHWM", "VmRSS").
double StatusMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return 0;
}

std::string FirstLine(const char* path, const char* prefix = nullptr) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!prefix) return line;
        if (line.rfind(prefix, 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "?";
}

// The decoded full-size image in MiB, once known: peak memory is also given as a
// multiple of it.
double g_imageMiB = 0;

void Memory(const char* when) {
    const double hwm = StatusMiB("VmHWM");
    std::printf("  memory %-34s VmHWM %8.1f MiB  VmRSS %8.1f MiB", when, hwm, StatusMiB("VmRSS"));
    if (g_imageMiB > 0) std::printf("  (peak %.1f x the image)", hwm / g_imageMiB);
    std::printf("\n");
}

struct Figures {
    std::vector<double> seconds;
    void add(double s) { seconds.push_back(s); }
    double median() const {
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
    double max() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

void Row(const char* what, const Figures& f) {
    std::printf("  %-52s %9.1f %9.1f %9.1f\n", what, f.median() * 1e3, f.min() * 1e3, f.max() * 1e3);
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct Host : PreviewHost {
    void zoomRelative(float, bool) override {}
    QString stringFromStringTableID(const QString& key) const override { return key; }
    void toNext() override {}
    void toPrev() override {}
    std::unique_ptr<Bitmap> createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& b) override {
        return std::make_unique<Bitmap>(b);
    }
};

ZentrovaImageTransfer TransferOf(Bitmap& b) {
    ZentrovaImageTransfer t{};
    FullImageTransfer(b, &t);
    t.columnBytes = Bitmap::kSamples * b.BytesPerSample();
    return t;
}

// Runs the event loop until `done` holds; false after `limit` seconds.
bool ProcessUntil(const std::function<bool()>& done, double limit) {
    const auto start = Clock::now();
    while (!done()) {
        if (Since(start) > limit) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The preset library writes its user file under the data folder: a scratch one.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    qputenv("XDG_DATA_HOME", scratch.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const char* home = std::getenv("HOME");
    const char* cacheDir = std::getenv("ORCADA_PHOTO_CACHE");
    const std::string root = cacheDir ? cacheDir : std::string(home ? home : "") + "/.cache/orcada/photos";
    const std::string path = argc > 1 && argv[1][0] ? argv[1] : root + "/derived/large/sample1-6000x4000.jpg";
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const QString presetName = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("Portrait");

    std::printf("# bench_preview: %s\n", path.c_str());
    std::printf("# machine: %u cores, %s; load average at start %s\n", std::thread::hardware_concurrency(),
                FirstLine("/proc/cpuinfo", "model name").c_str(), FirstLine("/proc/loadavg").c_str());
    Memory("at start");

    // --- The file, as the editor reads it ------------------------------------------
    auto t0 = Clock::now();
    int iso = -1, orientation = 1;
    bool flashNotFired = true;
    std::string cameraModel, error;
    std::optional<Bitmap> read =
        BitmapUtils::sRGBA8imageFromFileName(path, &iso, &orientation, &flashNotFired, &cameraModel, &error);
    if (!read) {
        std::fprintf(stderr, "bench_preview: %s: %s (run scripts/setup)\n", path.c_str(), error.c_str());
        return 1;
    }
    Bitmap full = std::move(*read);
    if (orientation >= 2 && orientation <= 8) {
        std::optional<Bitmap> upright =
            BitmapUtils::scaledImageRep(full, orientation, std::max(full.width, full.height), 8);
        if (!upright) return 1;
        full = std::move(*upright);
    }
    std::optional<Bitmap> scaled = BitmapUtils::scaledImageRep(full, 1, kAnalysisMaxSide, 8);
    if (!scaled) return 1;
    Bitmap preview = std::move(*scaled);
    const double loadSeconds = Since(t0);
    g_imageMiB = static_cast<double>(full.ByteCount()) / (1024.0 * 1024.0);
    std::printf("# image %dx%d, preview %dx%d, ISO %d, camera \"%s\", flash %s; read and scaled in %.0f ms\n",
                full.width, full.height, preview.width, preview.height, iso, cameraModel.c_str(),
                flashNotFired ? "not fired" : "fired", loadSeconds * 1e3);
    Memory("after reading");

    // --- One analysis of the image -------------------------------------------------
    t0 = Clock::now();
    PrecalcParams cache;
    ZentrovaImageTransfer fullT = TransferOf(full), previewT = TransferOf(preview);
    if (!cache.precalculateParams(&fullT, &previewT, iso, cameraModel.empty() ? nullptr : cameraModel.c_str(),
                                  flashNotFired, nullptr, true, true, true, true)) {
        std::fprintf(stderr, "bench_preview: the tone and colour analysis failed\n");
        return 1;
    }
    std::printf("# analysis %.0f ms (tone %.0f, noise %.0f, red eye %.0f, faces %.0f); %d faces\n", Since(t0) * 1e3,
                cache.analysisTimes.tone * 1e3, cache.analysisTimes.noise * 1e3, cache.analysisTimes.redEye * 1e3,
                cache.analysisTimes.faces * 1e3, cache.sfbFaceCount);
    Memory("after the analysis");

    // --- The preset library and the driver, as the window sets them up --------------
    PresetsController controller;
    Presets presets(ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID)), &controller);
    controller.setPresets(&presets);
    presets.load();
    ZentrovaParams* chosen = nullptr;
    for (const auto& p : controller.content())
        if (p->name() == presetName) chosen = p.get();
    if (!chosen) {
        std::fprintf(stderr, "bench_preview: no built-in preset \"%s\"\n", qPrintable(presetName));
        return 1;
    }
    controller.setSelection(chosen);
    presets.setPluginDidLoad();
    std::printf("# preset \"%s\" (uid %d): faces %s, tone %s, noise %s\n", qPrintable(chosen->name()), chosen->uid(),
                chosen->params()->doFB() ? "on" : "off", chosen->params()->doZV() ? "on" : "off",
                chosen->params()->bNoiseRemoval ? "on" : "off");

    // The single pane at the preview-size image's own size (scale 1 at the fit).
    Host host;
    Preview view;
    PaintCounter counter;
    view.installEventFilter(&counter);
    view.resize(preview.width, preview.height);
    PreviewRects pane;
    pane.setPreviewFrameRect({0, 0, static_cast<double>(preview.width), static_cast<double>(preview.height)});
    pane.setImageSize({static_cast<double>(preview.width), static_cast<double>(preview.height)});
    pane.reset();
    view.setModel(&pane);
    view.setPlugin(&host);
    view.show();
    PreviewDriver& driver = *view.driver();
    driver.setPresetsController(&controller);
    driver.setPresets(&presets);
    driver.setPrecalcParams(&cache);
    driver.setISO(iso);
    driver.setCameraModel(QString::fromStdString(cameraModel));
    t0 = Clock::now();
    if (!driver.initImage(preview) || !driver.initImageFull(full)) {
        std::fprintf(stderr, "bench_preview: the driver refused the images\n");
        return 1;
    }
    const double handOver = Since(t0);
    driver.setOriginalScalingFactor(static_cast<float>(preview.width) / static_cast<float>(full.width));
    driver.startObserving();
    int previewRuns = 0, fullRuns = 0, repaints = 0;
    QObject::connect(&driver, &PreviewDriver::correctionApplied, [&](bool f) { ++(f ? fullRuns : previewRuns); });
    QObject::connect(&driver, &PreviewDriver::needsDisplay, [&] { ++repaints; });
    t0 = Clock::now();
    driver.applyCorrection(true);  // the first preview
    const double firstPreview = Since(t0);
    ProcessUntil([&] { return repaints > 0; }, 10);
    std::printf("# hand-over of both images %.0f ms, first preview %.0f ms\n", handOver * 1e3, firstPreview * 1e3);
    Memory("after the first preview");

    // The first change of a built-in preset moves the settings to a custom preset; the
    // slider then drives that one.
    driver.presets()->current()->setSilkora(chosen->silkora() + 1);
    ProcessUntil([&] { return repaints > 1; }, 10);

    // --- (a) a slider's change to the repainted preview ------------------------------
    Figures setter, repaint, painted;
    bool ok = true;
    for (int r = 0; r < reps; ++r) {
        ZentrovaParams* c = driver.presets()->current();
        const int value = r % 2 ? 40 : 60;
        const int runsBefore = previewRuns, repaintsBefore = repaints;
        const auto installedBefore = driver.getCorrectedImage();
        t0 = Clock::now();
        c->setSilkora(value);
        setter.add(Since(t0));
        if (!ProcessUntil([&] { return repaints > repaintsBefore; }, 30)) ok = false;
        repaint.add(Since(t0));
        const int paintsBefore = counter.paints;
        view.repaint();
        painted.add(Since(t0));
        if (previewRuns != runsBefore + 1 || driver.getCorrectedImage() == installedBefore ||
            counter.paints != paintsBefore + 1)
            ok = false;
    }
    Memory("after the slider changes");

    // --- (b) 1:1 zoom: a full-size run on the worker ----------------------------------
    Figures oneToOne;
    const float oneToOneZoom = view.getPreviewZoomForActualZoom(1.0f);
    for (int r = 0; r < reps; ++r) {
        view.setPreviewZoom(1.0f);  // back to the fit: a preview-size run at once
        const int before = fullRuns;
        t0 = Clock::now();
        view.setPreviewZoom(oneToOneZoom);
        if (!ProcessUntil([&] { return fullRuns > before; }, 120)) ok = false;
        oneToOne.add(Since(t0));
        if (!driver.corrFullReady()) ok = false;
    }
    std::printf("# 1:1 is zoom %.2f (%.0f%% on the zoom label)\n", static_cast<double>(oneToOneZoom),
                static_cast<double>(view.getActualZoom()) * 100.0);
    Memory("after the 1:1 runs");

    // --- Beside them: copies and the chain without the driver -------------------------
    Figures copyPreview, copyFull, chainPreview, chainFull;
    const ParametersZV effective = EffectiveRecord(*driver.presets()->current()->params());
    ChainTimes stages;
    for (int r = 0; r < reps; ++r) {
        t0 = Clock::now();
        auto p = std::make_shared<Bitmap>(preview);
        copyPreview.add(Since(t0));
        t0 = Clock::now();
        auto f = std::make_shared<Bitmap>(full);
        copyFull.add(Since(t0));

        Bitmap work = preview;
        ZentrovaImageTransfer t = TransferOf(work);
        t0 = Clock::now();
        const ChainReport report = RunCorrectionChain(effective, &t, &cache);
        chainPreview.add(Since(t0));
        if (r == 0) stages = report.times;
    }
    Memory("after the preview-size chains");
    for (int r = 0; r < reps; ++r) {
        Bitmap work = full;
        ZentrovaImageTransfer t = TransferOf(work);
        t0 = Clock::now();
        RunCorrectionChain(effective, &t, &cache);
        chainFull.add(Since(t0));
    }
    Memory("after the full-size chains");

    std::printf("\n  %-52s %9s %9s %9s\n", ("ms, " + std::to_string(reps) + " runs each").c_str(), "median",
                "fastest", "slowest");
    Row("slider change -> preview-size bitmap installed", setter);
    Row("slider change -> repaint request delivered", repaint);
    Row("slider change -> preview widget repainted", painted);
    Row("zoom to 1:1 -> full-size bitmap installed (worker)", oneToOne);
    Row("reference: copy of the preview-size buffer", copyPreview);
    Row("reference: copy of the full-size buffer", copyFull);
    Row("reference: chain on the preview-size image, no driver", chainPreview);
    Row("reference: chain on the full-size image, no driver", chainFull);
    std::printf("  preview-size chain by stage (first run): noise %.1f, tone %.1f, blend %.1f, red eye %.1f, faces %.1f\n",
                stages.noise * 1e3, stages.tone * 1e3, stages.blend * 1e3, stages.redEye * 1e3, stages.faces * 1e3);
    std::printf("\n# load average at the end %s\n", FirstLine("/proc/loadavg").c_str());
    driver.stopObserving();
    driver.shutdown();
    if (!ok) {
        std::fprintf(stderr, "bench_preview: a run did not arrive or did not install its bitmap\n");
        return 1;
    }
    return 0;
}
