// The preview's correction driver with a stand-in tone engine that adds a known amount
// to the red samples, so every run's effect is visible and countable. Worker runs are
// held at a gate inside the tone stage, so "a run is in progress" is a fact, not a
// timing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/PreviewDriver.h"
#include "editor/PreviewHost.h"
#include "editor/ProductDefines.h"
#include "editor/ZentrovaParams.h"
#include "pipeline/PrecalcParams.h"
#include "pipeline/Stages.h"
#include "tools/noisesupport/NoiseChart.h"

namespace {

constexpr int kToneDelta = 10;

// What the stand-in tone engine saw; written by whichever thread runs the stage,
// read by the test after waitForWorker().
struct ToneState {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    int lastExposureIn = -1;
    int lastAutoExposure = -1;
    int chosen = 0;
    bool holdNext = false;   // the next call waits at the gate
    bool held = false;       // a call is waiting at the gate
    bool open = false;
    bool finished = false;   // the held call has returned

    void reset() {
        std::lock_guard lock(m);
        calls = 0;
        lastExposureIn = lastAutoExposure = -1;
        chosen = 0;
        holdNext = held = open = finished = false;
    }
    void waitHeld() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return held; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    int callCount() {
        std::lock_guard lock(m);
        return calls;
    }
} g_tone;

int FakeTone(ZentrovaImageTransfer* image, void*, float, int, TINTCORRECTION, float, int, int, int autoExposure,
             AGGRESSIVENESS, int, int* exposure, int, float, CONTRASTMODE, int, BIASCURVE, float, int, float, int,
             SKINTONEVERSION, float, int, DCFMODE, int, int) {
    bool hold;
    {
        std::lock_guard lock(g_tone.m);
        ++g_tone.calls;
        g_tone.lastExposureIn = *exposure;
        g_tone.lastAutoExposure = autoExposure;
        *exposure = g_tone.chosen;
        hold = g_tone.holdNext;
        g_tone.holdNext = false;
    }
    if (hold) {
        std::unique_lock lock(g_tone.m);
        g_tone.held = true;
        g_tone.cv.notify_all();
        g_tone.cv.wait(lock, [] { return g_tone.open; });
    }
    for (int y = 0; y < image->height; ++y) {
        auto* row = static_cast<uint8_t*>(image->data[0]) + static_cast<size_t>(y) * image->rowBytes;
        for (int x = 0; x < image->width; ++x) {
            uint8_t& r = row[static_cast<size_t>(x) * image->columnBytes];
            r = static_cast<uint8_t>(std::min(255, r + kToneDelta));
        }
    }
    if (hold) {
        std::lock_guard lock(g_tone.m);
        g_tone.finished = true;
    }
    return 0;
}

Bitmap Gradient(int w, int h) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.pixels.resize(b.ByteCount());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.Row(y) + x * 4;
            p[0] = static_cast<uint8_t>(40 + (x * 150) / w);
            p[1] = static_cast<uint8_t>(60 + (y * 120) / h);
            p[2] = 90;
            p[3] = 255;
        }
    return b;
}

ZentrovaImageTransfer TransferOf(Bitmap& b) {
    ZentrovaImageTransfer t{};
    t.width = b.width;
    t.height = b.height;
    t.rowBytes = static_cast<int32_t>(b.BytesPerRow());
    t.columnBytes = 4;
    for (int i = 0; i < 3; ++i) t.data[i] = b.pixels.data() + i;
    return t;
}

// Whether every red sample of `after` is `before`'s plus `delta` and nothing else changed.
bool RedRaisedBy(const Bitmap& before, const Bitmap& after, int delta) {
    if (before.width != after.width || before.height != after.height || before.pixels.size() != after.pixels.size())
        return false;
    for (size_t i = 0; i < before.pixels.size(); ++i) {
        const int want = i % 4 == 0 ? std::min(255, before.pixels[i] + delta) : before.pixels[i];
        if (after.pixels[i] != want) return false;
    }
    return true;
}

struct FakeModel : PreviewZoomSource {
    float zoom = 1, scale = 1;
    float previewZoom() const override { return zoom; }
    float previewScale() const override { return scale; }
};

struct FakeHost : PreviewHost {
    int buttonUpdates = 0;
    void zoomRelative(float, bool) override {}
    QString stringFromStringTableID(const QString& key) const override { return key; }
    void toNext() override {}
    void toPrev() override {}
    std::unique_ptr<Bitmap> createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& b) override {
        return std::make_unique<Bitmap>(b);
    }
    void updatePresetButtons(ZentrovaParams*) override { ++buttonUpdates; }
};

void Drain() { QCoreApplication::sendPostedEvents(); }

// Releases the held run from another thread while the test thread blocks, at once or
// once `when` holds (given up after ten seconds, so that a test fails rather than hangs).
class Releaser {
public:
    explicit Releaser(std::function<bool()> when = nullptr)
        : m_thread([when] {
              const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (when && !when() && std::chrono::steady_clock::now() < limit)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              g_tone.release();
          }) {}
    ~Releaser() { m_thread.join(); }

private:
    std::thread m_thread;
};

class PreviewDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_preview_driver";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        QStandardPaths::setTestModeEnabled(true);
    }

    void SetUp() override {
        g_tone.reset();
        oldTone = SetToneEngineForTesting(FakeTone);
        preview = Gradient(100, 60);
        ZentrovaImageTransfer t = TransferOf(preview);
        ASSERT_TRUE(cache.precalculateParams(&t, &t, -1, nullptr, true, nullptr, true, false, false, false));
        auto p = std::make_shared<ZentrovaParams>();
        p->setName(QStringLiteral("Manual"));
        p->setUsesExposure(true);
        p->setExposure(5);
        p->setOpacity(100);
        preset = p.get();
        controller.addObject(p);
        driver = std::make_unique<PreviewDriver>();
        driver->setModel(&model);
        driver->setPlugin(&host);
        driver->setPresetsController(&controller);
        driver->setPrecalcParams(&cache);
        ASSERT_TRUE(driver->initImage(preview));
        QObject::connect(driver.get(), &PreviewDriver::correctionApplied,
                         [this](bool full) { ++(full ? appliedFull : appliedPreview); });
    }
    void TearDown() override {
        driver.reset();
        SetToneEngineForTesting(oldTone);
    }

    // A full-size image `ratio` times as wide as the preview-size one.
    void HandFull(int fullWidth) {
        full = Gradient(fullWidth, fullWidth * 60 / 100);
        ASSERT_TRUE(driver->initImageFull(full));
        driver->setOriginalScalingFactor(100.0f / static_cast<float>(fullWidth));
    }
    void Zoom(float zoom) {
        model.zoom = zoom;
        driver->previewZoomChanged();
    }

    ToneEngineEntry oldTone = nullptr;
    Bitmap preview, full;
    PrecalcParams cache;
    PresetsController controller;
    ZentrovaParams* preset = nullptr;
    FakeModel model;
    FakeHost host;
    std::unique_ptr<PreviewDriver> driver;
    int appliedPreview = 0, appliedFull = 0;
};

TEST_F(PreviewDriverTest, FullSizeIsNeededPastTheThresholds) {
    struct Case {
        float factor, scale, zoom;
        bool force, want;
    } cases[] = {
        {1000.f / 1800.f, 1, 1.0f, false, false},  // r = 1.8: the switch is above zoom 1
        {1000.f / 1800.f, 1, 1.01f, false, true},
        {1000.f / 1800.f, 2, 0.6f, false, true},   // the pane scale counts too
        {1.f / 3.f, 1, 2.0f, false, false},         // r = 3: above zoom 2
        {1.f / 3.f, 1, 2.01f, false, true},
        {1.f / 3.f, 1, 1.5f, true, true},           // forced
        {0, 1, 5.0f, false, false},                 // full size not known
        {0, 1, 5.0f, true, false},
    };
    for (const Case& c : cases) {
        driver->setOriginalScalingFactor(c.factor);
        driver->setForceFullresProcessing(c.force);
        model.scale = c.scale;
        EXPECT_EQ(driver->needFullImage(c.zoom), c.want) << c.factor << " " << c.scale << " " << c.zoom;
    }
}

TEST_F(PreviewDriverTest, PreviewRunCorrectsAFreshCopyOfTheUnprocessedPixels) {
    driver->applyCorrection(true);
    driver->applyCorrection(true);
    ASSERT_TRUE(driver->getCorrectedImage());
    EXPECT_TRUE(RedRaisedBy(preview, *driver->getCorrectedImage(), kToneDelta));  // once, not twice
    EXPECT_TRUE(RedRaisedBy(preview, *driver->getOriginalImageRep(), 0));
    EXPECT_EQ(g_tone.callCount(), 2);
    EXPECT_EQ(g_tone.lastExposureIn, 5);  // the manual strength
    EXPECT_EQ(appliedPreview, 2);
    EXPECT_FALSE(driver->nonUberParamsChangedSinceLastApply());
    preset->setContrast(30);
    EXPECT_TRUE(driver->nonUberParamsChangedSinceLastApply());
}

TEST_F(PreviewDriverTest, ZoomPastTheSwitchCorrectsTheFullImageOnTheWorker) {
    HandFull(180);  // r = 1.8
    Zoom(1.0f);     // still the preview-size image: no run
    EXPECT_EQ(g_tone.callCount(), 0);
    Zoom(1.01f);
    driver->waitForWorker();
    EXPECT_EQ(appliedFull, 0);  // installed on the GUI thread only
    Drain();
    EXPECT_EQ(appliedFull, 1);
    EXPECT_TRUE(driver->corrFullReady());
    EXPECT_TRUE(RedRaisedBy(full, *driver->correctedImageFull(), kToneDelta));
    EXPECT_TRUE(RedRaisedBy(preview, *driver->getCorrectedImage(), 0));
    Zoom(1.0f);  // back below: a preview-size run at once
    EXPECT_EQ(appliedPreview, 1);
    EXPECT_TRUE(RedRaisedBy(preview, *driver->getCorrectedImage(), kToneDelta));
}

TEST_F(PreviewDriverTest, RThreeSwitchesAboveZoomTwo) {
    HandFull(300);
    Zoom(2.0f);
    EXPECT_FALSE(driver->needsFullImage());
    Zoom(2.01f);
    EXPECT_TRUE(driver->needsFullImage());
    driver->waitForWorker();
    Drain();
    EXPECT_EQ(appliedFull, 1);
}

TEST_F(PreviewDriverTest, WithoutTheScalingFactorEveryRunUsesThePreviewSize) {
    full = Gradient(300, 180);
    ASSERT_TRUE(driver->initImageFull(full));  // the factor stays 0
    model.zoom = 5.0f;
    driver->previewZoomChanged();
    driver->applyCorrection(false);
    driver->waitForWorker();
    Drain();
    EXPECT_EQ(appliedFull, 0);
    EXPECT_EQ(appliedPreview, 1);
    EXPECT_TRUE(RedRaisedBy(full, *driver->correctedImageFull(), 0));
    EXPECT_TRUE(RedRaisedBy(preview, *driver->getCorrectedImage(), kToneDelta));
}

TEST_F(PreviewDriverTest, OpacityBlendsTheUnprocessedPixels) {
    struct Case {
        int opacity, delta, toneCalls;
    } cases[] = {{0, 0, 0}, {50, kToneDelta / 2, 1}, {100, kToneDelta, 1}};
    for (const Case& c : cases) {
        g_tone.reset();
        preset->setOpacity(c.opacity);
        driver->applyCorrection(true);
        EXPECT_TRUE(RedRaisedBy(preview, *driver->getCorrectedImage(), c.delta)) << c.opacity;
        EXPECT_EQ(g_tone.callCount(), c.toneCalls) << c.opacity;
    }
}

TEST_F(PreviewDriverTest, AutomaticExposureStoresTheChosenStrengthWithoutASecondRun) {
    preset->setAutoExposure(true);
    g_tone.chosen = 37;
    driver->startObserving();
    driver->applyCorrection(true);
    Drain();
    EXPECT_EQ(g_tone.lastAutoExposure, 1);
    EXPECT_EQ(preset->exposure(), 37);
    EXPECT_TRUE(preset->autoExposure());
    EXPECT_EQ(g_tone.callCount(), 1);
    EXPECT_EQ(appliedPreview, 1);
}

TEST_F(PreviewDriverTest, AutomaticExposureOfAWorkerRunIsWrittenBackOnTheGuiThread) {
    HandFull(180);
    preset->setAutoExposure(true);
    g_tone.chosen = 42;
    driver->startObserving();
    Zoom(1.5f);
    driver->waitForWorker();
    EXPECT_EQ(preset->exposure(), 5);  // not yet: the worker does not touch the preset
    Drain();
    EXPECT_EQ(preset->exposure(), 42);
    EXPECT_TRUE(preset->autoExposure());
    driver->waitForWorker();
    Drain();
    EXPECT_EQ(g_tone.callCount(), 1);
    EXPECT_EQ(appliedFull, 1);
}

TEST_F(PreviewDriverTest, TwentyChangesDuringAFullSizeRunGiveOneFurtherRunWithTheLastValues) {
    HandFull(180);
    driver->startObserving();
    g_tone.holdNext = true;
    Zoom(1.5f);
    g_tone.waitHeld();
    for (int i = 1; i <= 20; ++i) preset->setExposure(10 + i);
    g_tone.release();
    driver->waitForWorker();
    Drain();
    EXPECT_EQ(g_tone.callCount(), 2);
    EXPECT_EQ(g_tone.lastExposureIn, 30);
    EXPECT_EQ(appliedFull, 1);  // the superseded first run installs nothing
    EXPECT_EQ(appliedPreview, 0);
    EXPECT_TRUE(RedRaisedBy(full, *driver->correctedImageFull(), kToneDelta));
}

TEST_F(PreviewDriverTest, ShutdownDuringAFullSizeRunReturnsAfterItAndInitImageRevives) {
    HandFull(180);
    g_tone.holdNext = true;
    Zoom(1.5f);
    g_tone.waitHeld();
    {
        Releaser releaser;
        driver->shutdown();
        std::lock_guard lock(g_tone.m);
        EXPECT_TRUE(g_tone.finished);
    }
    Drain();  // the finished run's result arrives after the shutdown: dropped
    EXPECT_TRUE(driver->isShutDown());
    EXPECT_FALSE(driver->getCorrectedImage());
    EXPECT_FALSE(driver->correctedImageFull());
    EXPECT_EQ(appliedFull, 0);
    driver->applyCorrection(true);
    driver->applyCorrectionThreaded();
    driver->waitForWorker();
    Drain();
    EXPECT_EQ(g_tone.callCount(), 1);

    ASSERT_TRUE(driver->initImage(preview));
    ASSERT_TRUE(driver->initImageFull(full));
    EXPECT_FALSE(driver->isShutDown());
    driver->applyCorrection(true);
    EXPECT_EQ(appliedPreview, 1);
    EXPECT_TRUE(RedRaisedBy(preview, *driver->getCorrectedImage(), kToneDelta));
    Zoom(1.5f);
    driver->waitForWorker();
    Drain();
    EXPECT_EQ(appliedFull, 1);
}

TEST_F(PreviewDriverTest, StopObservingWaitsForTheRunningRunAndDropsTheQueuedOne) {
    HandFull(180);
    driver->startObserving();
    g_tone.holdNext = true;
    Zoom(1.5f);
    g_tone.waitHeld();
    preset->setExposure(50);  // queued behind the held run
    ASSERT_TRUE(driver->hasQueuedRun());
    {
        // The held run may end only once stopObserving has dropped the queued one;
        // released earlier, the worker could start that one first.
        Releaser releaser([this] { return !driver->hasQueuedRun(); });
        driver->stopObserving();
        std::lock_guard lock(g_tone.m);
        EXPECT_TRUE(g_tone.finished);
    }
    EXPECT_EQ(g_tone.callCount(), 1);
    EXPECT_FALSE(preset->isObserved());
    preset->setExposure(60);  // no longer observed: no run
    driver->waitForWorker();
    Drain();
    EXPECT_EQ(g_tone.callCount(), 1);
}

TEST_F(PreviewDriverTest, TintNeedsAnAnalysis) {
    PrecalcParams empty;
    driver->setPrecalcParams(&empty);
    EXPECT_FALSE(driver->tint());
    driver->setPrecalcParams(nullptr);
    EXPECT_FALSE(driver->tint());
    driver->applyCorrection(true);  // no cache: nothing runs
    EXPECT_EQ(g_tone.callCount(), 0);
    driver->setPrecalcParams(&cache);
    EXPECT_EQ(driver->tint(), cache.tintDetected(TINT_LEVEL3));
}

TEST_F(PreviewDriverTest, BadImagesAreRefusedAndKeepTheCurrentOne) {
    Bitmap empty;
    EXPECT_FALSE(driver->initImage(empty));
    Bitmap shortBuffer = Gradient(10, 10);
    shortBuffer.pixels.resize(20);
    EXPECT_FALSE(driver->initImage(shortBuffer));
    Bitmap deep = Gradient(20, 12);
    deep.bitsPerSample = 16;
    deep.pixels.resize(deep.ByteCount());
    EXPECT_FALSE(driver->initImageFull(deep));  // another sample layout than the preview's
    ASSERT_TRUE(driver->getOriginalImageRep());
    EXPECT_EQ(driver->getOriginalImageRep()->width, 100);
    EXPECT_FALSE(driver->originalImageFull());
    driver->applyCorrection(true);
    EXPECT_TRUE(RedRaisedBy(preview, *driver->getCorrectedImage(), kToneDelta));
}

TEST_F(PreviewDriverTest, SwapRBExchangesFirstAndThirdSamples) {
    driver->swapRB();
    const Bitmap& b = *driver->getCorrectedImage();
    EXPECT_EQ(b.pixels[0], preview.pixels[2]);
    EXPECT_EQ(b.pixels[2], preview.pixels[0]);
    EXPECT_EQ(b.pixels[1], preview.pixels[1]);
    const size_t last = b.pixels.size() - 4;
    EXPECT_EQ(b.pixels[last], preview.pixels[last + 2]);
    EXPECT_EQ(b.pixels[last + 2], preview.pixels[last]);

    Bitmap deep;
    deep.width = 2;
    deep.height = 1;
    deep.bitsPerSample = 16;
    const uint16_t samples[] = {1000, 2000, 3000, 65535, 4000, 5000, 6000, 65535};
    deep.pixels.resize(sizeof samples);
    std::memcpy(deep.pixels.data(), samples, sizeof samples);
    ASSERT_TRUE(driver->initImage(deep));
    driver->swapRB();
    uint16_t out[8];
    std::memcpy(out, driver->getCorrectedImage()->pixels.data(), sizeof out);
    EXPECT_EQ(out[0], 3000);
    EXPECT_EQ(out[2], 1000);
    EXPECT_EQ(out[4], 6000);
    EXPECT_EQ(out[6], 4000);
    EXPECT_EQ(out[1], 2000);
}

// Flat patches with camera-like noise (RGBA, opaque), so that the noise analysis finds
// noise and the filter's result depends on the settings the ISO and camera choose.
Bitmap Grainy(int rows) {
    const NoiseChart chart = MakeNoiseChart({0.002, 0.001, 0.5, 0.05, 0.0}, 2, 11, 3);
    Bitmap b;
    b.width = chart.width;
    b.height = std::min(rows, chart.height);
    b.pixels.resize(b.ByteCount());
    for (size_t i = 0; i < static_cast<size_t>(b.width) * b.height; ++i) {
        std::copy_n(chart.rgb.begin() + static_cast<std::ptrdiff_t>(i * 3), 3, b.pixels.begin() + static_cast<std::ptrdiff_t>(i * 4));
        b.pixels[i * 4 + 3] = 255;
    }
    return b;
}

TEST_F(PreviewDriverTest, TheFileIsoAndCameraModelReachTheNoiseStage) {
    // The same picture at preview size and at full size (scale factor 1): the runs on
    // the GUI thread and on the worker both filter with the profile measured on it.
    Bitmap grainy = Grainy(240);
    ZentrovaImageTransfer t = TransferOf(grainy);
    PrecalcParams noisy;
    ASSERT_TRUE(noisy.precalculateParams(&t, &t, -1, nullptr, true, nullptr, false, true, false, false));
    ASSERT_TRUE(noisy.noiseDetected(0));
    driver->setPrecalcParams(&noisy);
    ASSERT_TRUE(driver->initImage(grainy));
    ASSERT_TRUE(driver->initImageFull(grainy));
    driver->setOriginalScalingFactor(1.0f);
    preset->setUsesExposure(false);  // the noise stage alone (and the blend at 100)
    preset->setUsesNoise(true);

    // What the noise stage makes of the picture for a file of this ISO and camera.
    const auto filtered = [&](int iso, const char* camera) {
        Bitmap out = grainy;
        ZentrovaImageTransfer o = TransferOf(out);
        ParametersZV p;
        p.CopyWithUberStrength(preset->params(), preset->params()->iUber - 100);
        std::vector<char> model(camera, camera + std::strlen(camera) + 1);
        p.iISO = iso;
        p.sCameraModel = model.data();
        DoNoise(p, &noisy, &o, true, -1, "", nullptr);
        return out.pixels;
    };
    // Each row's ISO and camera choose other filter settings than the row before, and
    // than a file without either: a driver that dropped them fails every row.
    struct Case {
        int iso;
        const char* camera;
    } cases[] = {
        {100, ""},               // unknown camera, low ISO
        {1600, ""},              // high ISO: the strongest class
        {1600, "Canon EOS 5D"},  // this camera is filtered as at low ISO
        {-1, ""},                // the file gives neither
    };
    const auto none = filtered(-1, "");
    std::vector<uint8_t> previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iso << " \"" << c.camera << "\"");
        const auto want = filtered(c.iso, c.camera);
        ASSERT_TRUE(want != grainy.pixels);  // the filter ran
        if (c.iso != -1) {
            EXPECT_TRUE(want != none);
        }
        EXPECT_TRUE(want != previous);
        previous = want;

        driver->setISO(c.iso);
        driver->setCameraModel(QString::fromLatin1(c.camera));
        model.zoom = 1.0f;
        driver->previewZoomChanged();
        driver->applyCorrection(false);  // on the GUI thread
        EXPECT_TRUE(driver->getCorrectedImage()->pixels == want);

        model.zoom = 1.5f;
        driver->previewZoomChanged();  // on the worker, from the request's copy
        driver->setISO(3200);          // changes after the request was made do not count
        driver->setCameraModel(QStringLiteral("Nikon D3"));
        driver->waitForWorker();
        Drain();
        ASSERT_TRUE(driver->corrFullReady());
        EXPECT_TRUE(driver->correctedImageFull()->pixels == want);
    }
}

// With the preset library: selection changes and the temporary custom preset.
class PreviewDriverPresetsTest : public PreviewDriverTest {
protected:
    void SetUp() override {
        PreviewDriverTest::SetUp();
        presets = std::make_unique<Presets>(ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID)),
                                            &controller);
        presets->setTextLookup([](const QString& key) { return key; });
        controller.setPresets(presets.get());
        preset->setReadOnly(true);  // a built-in preset: edits go to a custom preset
        auto other = std::make_shared<ZentrovaParams>();
        other->setName(QStringLiteral("Other"));
        other->setUsesExposure(true);
        other->setExposure(8);
        other->setOpacity(100);
        second = other.get();
        controller.addObject(other);
        controller.setSelection(preset);
        presets->setPluginDidLoad();
        driver->setPresets(presets.get());
        driver->startObserving();
    }
    void TearDown() override {
        driver.reset();
        controller.removeAllObjects();
        controller.setPresets(nullptr);
        presets.reset();
        PreviewDriverTest::TearDown();
    }
    std::unique_ptr<Presets> presets;
    ZentrovaParams* second = nullptr;
};

TEST_F(PreviewDriverPresetsTest, SelectingAnotherPresetRemovesTheCustomPresetAndObservesTheNewOnceOnly) {
    ASSERT_TRUE(preset->isObserved());
    preset->setContrast(40);  // a built-in preset changed: a custom preset takes the change
    ASSERT_TRUE(presets->hasCustomPreset());
    const int buttonsBefore = host.buttonUpdates;
    QPointer<ZentrovaParams> custom = presets->customPreset();
    ASSERT_TRUE(custom);
    ASSERT_TRUE(custom->isObserved());

    controller.setSelection(second);
    EXPECT_FALSE(presets->hasCustomPreset());
    EXPECT_TRUE(second->isObserved());
    EXPECT_FALSE(custom);  // gone with the list's reference
    EXPECT_EQ(host.buttonUpdates, buttonsBefore + 1);
    EXPECT_EQ(g_tone.lastExposureIn, 8);  // the selection ran with the new preset

    g_tone.reset();
    const int applied = appliedPreview;
    int emitted = 0;
    QObject::connect(second, &ZentrovaParams::updatePreviewChanged, [&] { ++emitted; });
    second->setContrast(15);
    ASSERT_GE(emitted, 1);
    EXPECT_EQ(g_tone.callCount(), emitted);  // one observer: one run per announcement
    EXPECT_EQ(appliedPreview, applied + emitted);
    EXPECT_EQ(g_tone.lastExposureIn, 8);
}

TEST_F(PreviewDriverPresetsTest, RemoveSelectedPresetStopsObservingIt) {
    controller.setSelection(second);
    ASSERT_TRUE(second->isObserved());
    second->setReadOnly(false);
    auto keep = controller.selectedPreset();  // the list lets go of it
    driver->removeSelectedPreset();
    EXPECT_FALSE(keep->isObserved());
    EXPECT_EQ(controller.content().size(), 1u);
    g_tone.reset();
    keep->setExposure(70);
    EXPECT_EQ(g_tone.callCount(), 0);
}

}  // namespace
