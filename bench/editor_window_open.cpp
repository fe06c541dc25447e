// Opening the editor window on the 24-megapixel photograph of the photograph cache
// (derived/large/sample1-6000x4000.jpg): the time from showWindow() to the first
// paint of the preview showing the corrected image, once with the image handed over
// beforehand (analysis excluded) and once counting the hand-over with its analysis.
// A plain timing program on the offscreen platform; prints the median of REPS runs.
//
//   build/bin/bench_editor_window_open [PHOTO] [REPS]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/Presets.h"
#include "editor/Preview.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaPluginWindow.h"
#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"

namespace {

// Ends the run at the preview's first paint with a corrected image.
class FirstPaint : public QObject {
public:
    // The filter does not install itself; main puts it on the preview. Both pointers are borrowed,
    // so the window and the clock must stay alive while it is in use.
    FirstPaint(ZentrovaPluginWindow* w, QElapsedTimer* clock) : m_window(w), m_clock(clock) {}
    // Stays -1 until a corrected paint has been timed, which main takes as the sign of failure
    // after showWindow returns.
    qint64 elapsedNs = -1;

protected:
    // An event filter runs before the widget handles the event, so at this point nothing has been
    // painted yet. Reading the clock here would leave out the painting itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && elapsedNs < 0 && m_window->preview()->driver()->getCorrectedImage()) {
            // A zero timer fires once control is back in the event loop, that is after this paint
            // event has been delivered.
            QTimer::singleShot(0, m_window, [this] {
                // Further paints can queue more timers before the first one fires; the test keeps
                // the earliest time.
                if (elapsedNs < 0) elapsedNs = m_clock->nsecsElapsed();
                m_window->cancelButton()->click();
            });
        }
        // The event is passed on unconsumed, so the preview still paints.
        return QObject::eventFilter(watched, event);
    }

private:
    ZentrovaPluginWindow* m_window;
    QElapsedTimer* m_clock;
};

ZentrovaImageTransfer TransferOf(Bitmap& b) {
    ZentrovaImageTransfer t{};
    FullImageTransfer(b, &t);
    // The step from one pixel to the next in bytes: all samples of a pixel, so it doubles when a
    // sample takes two bytes instead of one.
    t.columnBytes = Bitmap::kSamples * b.BytesPerSample();
    return t;
}

// Takes a copy, so the caller's order survives the sort. An even count yields the upper of the two
// middle values: 1, 2, 3, 4 gives 3. The list must not be empty, which holds because main makes at
// least one repetition.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, because the platform plugin is chosen there. A
    // platform set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* home = std::getenv("HOME");
    const char* cache = std::getenv("ORCADA_PHOTO_CACHE");
    const std::string root = cache ? cache : std::string(home ? home : "/root") + "/.cache/orcada/photos";
    const std::string path = argc > 1 ? argv[1] : root + "/derived/large/sample1-6000x4000.jpg";
    // atoi gives 0 for text that is not a number, which the lower bound turns into one run.
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    int iso = -1, orientation = 1;
    bool flashNotFired = true;
    std::string camera, error;
    std::optional<Bitmap> loaded =
        BitmapUtils::sRGBA8imageFromFileName(path, &iso, &orientation, &flashNotFired, &camera, &error);
    if (!loaded) {
        std::fprintf(stderr, "bench_editor_window_open: %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    // The size limit is the photograph's own longer side, so 6000 x 4000 is asked for at 6000,
    // while the preview is limited to 1200. Both get the same orientation.
    std::optional<Bitmap> full = BitmapUtils::scaledImageRep(*loaded, orientation, std::max(loaded->width, loaded->height), 8);
    std::optional<Bitmap> preview = BitmapUtils::scaledImageRep(*loaded, orientation, 1200, 8);
    if (!full || !preview) return 2;
    // Frees the decoded original, so that it does not take up memory during the timed runs.
    loaded.reset();

    std::vector<double> withoutAnalysis, withAnalysis, copies, analyses;
    for (int rep = 0; rep < reps; ++rep) {
        // Both kinds of run alternate within a repetition, so a slow drift in machine speed
        // affects both medians alike. Each run has its own controller, window and preview copy.
        for (bool analysis : {false, true}) {
            ZentrovaController controller(QString::fromLatin1(kOrcadaLRBundleID), nullptr);
            controller.presets()->load();
            ZentrovaPluginWindow& window = *ZentrovaPluginWindow::createFor(&controller);
            window.resize(1280, 820);
            auto previewShared = std::make_shared<Bitmap>(*preview);
            ZentrovaImageTransfer fullT = TransferOf(*full), previewT = TransferOf(*previewShared);
            PrecalcParams precalc;
            QElapsedTimer clock;
            // One lambda serves both kinds of run, so they do the same work and differ only in
            // whether it happens before or after the clock starts. The analysis comes first
            // because the window is then given its result.
            auto handOver = [&] {
                if (!precalc.precalculateParams(&fullT, &previewT, iso, camera.empty() ? nullptr : camera.c_str(),
                                                flashNotFired, nullptr, true, true, !flashNotFired, true))
                    std::fprintf(stderr, "bench_editor_window_open: the analysis failed\n");
                window.setZVIT(&fullT);
                window.setPrecalcParams(&precalc);
                window.setOriginalImage(previewShared);
                window.setOriginalImageFull(*full);
            };
            if (!analysis) handOver();
            clock.start();
            if (analysis) handOver();
            // Installed only after the hand-over and just before the window is shown. Its
            // destruction at the end of the run also removes it from the preview.
            FirstPaint first(&window, &clock);
            window.preview()->installEventFilter(&first);
            window.showWindow();
            if (first.elapsedNs < 0) {
                std::fprintf(stderr, "bench_editor_window_open: no corrected paint\n");
                return 3;
            }
            (analysis ? withAnalysis : withoutAnalysis).push_back(first.elapsedNs / 1e6);
        }
    }
    // References in the same run: one copy of the full-size pixels, and the
    // hand-over's analysis alone.
    for (int rep = 0; rep < reps; ++rep) {
        QElapsedTimer clock;
        clock.start();
        Bitmap copy = *full;
        copies.push_back(clock.nsecsElapsed() / 1e6);
        if (copy.width != full->width) return 4;
        // The preview copy and the transfers are made between the two measurements and counted in
        // neither, since the clock is restarted right before the analysis.
        Bitmap previewCopy = *preview;
        ZentrovaImageTransfer fullT = TransferOf(copy), previewT = TransferOf(previewCopy);
        PrecalcParams precalc;
        clock.start();
        precalc.precalculateParams(&fullT, &previewT, iso, camera.empty() ? nullptr : camera.c_str(), flashNotFired,
                                   nullptr, true, true, !flashNotFired, true);
        analyses.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("photo %s (%dx%d), %d runs\n", path.c_str(), full->width, full->height, reps);
    std::printf("showWindow to first corrected paint, image handed over before: median %.1f ms\n",
                Median(withoutAnalysis));
    std::printf("hand-over with analysis, then showWindow to first corrected paint: median %.1f ms\n",
                Median(withAnalysis));
    std::printf("reference: copy of the full-size pixels: median %.1f ms\n", Median(copies));
    std::printf("reference: the hand-over's analysis alone: median %.1f ms\n", Median(analyses));
    return 0;
}
