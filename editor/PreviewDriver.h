// The preview's image buffers and its correction driver: an unprocessed copy of the
// preview-size image (longer side at most 1200 pixels) and, once handed over, of the
// full-size image; the current preset is observed and every change re-runs the
// correction stages on a fresh copy of the unprocessed pixels.
//
// Runs on the preview-size image happen at once on the GUI thread. Runs that need the
// full-size image go to a serial worker: a new request replaces a waiting one, a
// running one completes. When a run is queued, the GUI thread copies everything the
// run reads (the preset's record with its master strength applied, automatic
// exposure, ISO, camera model, the target's layout) into the request, so the worker
// never reads the live preset. A run corrects a working copy of its own; the finished
// bitmap is installed on the GUI thread, and only when no later run of the same size
// was started meanwhile. The exposure strength that automatic exposure chose is
// written back into the preset on the GUI thread, without a new run; the worker never
// waits for the GUI thread.
//
// mutexAccessToFullImage() is held by every run from before its working copy is made
// until its last stage has finished, on either thread, and by shutdown() while it
// frees the buffers; the drawing code holds it while it draws the full-size corrected
// bitmap, which it draws only when corrFullReady().
//
// The drawing half (the Preview widget) owns one driver; this class paints nothing.
// Every method but the worker's own runs is for the GUI thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Zentrova.h"
#include "platform/Bitmap.h"
#include "platform/core/SerialWorker.h"

class PrecalcParams;
class Presets;
class PresetsController;
class PreviewHost;
class PreviewZoomSource;
class ZentrovaParams;

class PreviewDriver : public QObject {
    Q_OBJECT

public:
    explicit PreviewDriver(QObject* parent = nullptr);
    // Waits for a running run; removes every observer it installed.
    ~PreviewDriver() override;

    // --- Surroundings (borrowed) ------------------------------------------------
    void setPlugin(PreviewHost* plugin) { m_plugin = plugin; }
    PreviewHost* plugin() const { return m_plugin; }
    void setModel(const PreviewZoomSource* model) { m_model = model; }
    const PreviewZoomSource* model() const { return m_model; }
    void setPresetsController(PresetsController* controller);
    PresetsController* presetsController() const;
    void setPresets(Presets* presets) { m_presets = presets; }
    Presets* presets() const { return m_presets; }

    // --- Image hand-over --------------------------------------------------------
    // Takes the unprocessed preview-size image (8 or 16 bits); the view works again
    // after a shutdown. An empty bitmap is refused (false), nothing changes.
    bool initImage(const Bitmap& bitmap);
    // Takes the unprocessed full-size image; it must have the sample layout of the
    // preview-size one (false otherwise, nothing changes).
    bool initImageFull(const Bitmap& bitmap);
    void setCorrectedImage(std::shared_ptr<const Bitmap> bitmap);
    void setCorrectedImageFull(std::shared_ptr<const Bitmap> bitmap);
    // The "before" image at preview size, and at full size.
    std::shared_ptr<const Bitmap> getOriginalImageRep() const { return m_originalImage; }
    std::shared_ptr<const Bitmap> originalImageFull() const { return m_originalImageFull; }
    // The "after" images. Draw the full-size one only under mutexAccessToFullImage()
    // and when corrFullReady().
    std::shared_ptr<const Bitmap> getCorrectedImage() const { return m_correctedImage; }
    std::shared_ptr<const Bitmap> correctedImageFull() const { return m_correctedImageFull; }
    void setPrecalcParams(PrecalcParams* cache) { m_precalcPrams = cache; }
    PrecalcParams* precalcParams() const { return m_precalcPrams; }
    void setISO(int iso) { m_ISO = iso; }
    int ISO() const { return m_ISO; }
    // A null or empty model means "none".
    void setCameraModel(const QString& model) { m_cameraModel = model; }
    QString cameraModel() const { return m_cameraModel; }
    // Preview width / full width; 0 = the full size is not known.
    void setOriginalScalingFactor(float factor) { m_originalScalingFactor = factor; }
    float originalScalingFactor() const { return m_originalScalingFactor; }
    // The view has no texts of its own.
    void localize() {}

    // --- Observing and runs -------------------------------------------------------
    void startObserving();
    // Removes the observers, drops a waiting run and waits for a running one.
    void stopObserving();
    // Unless shut down: drops the waiting run and queues one with the current settings.
    void applyCorrectionThreaded();
    // One run on the GUI thread; with previewOnly the preview-size image whatever the zoom.
    void applyCorrection(bool previewOnly);
    // Whether a run at zoom factor `zoom` needs the full-size image.
    bool needFullImage(float zoom) const;
    bool nonUberParamsChangedSinceLastApply() const;
    // Stops observing the current preset and removes it from the list.
    void removeSelectedPreset();
    // Whether the analysis found a colour cast to correct.
    bool tint() const;
    // Ends the view's work: waits for a running run and frees every buffer.
    void shutdown();
    // Exchanges the first and third sample of every pixel of the preview-size
    // corrected bitmap.
    void swapRB();
    void autoExposureChanged(int on);
    // The pane geometry has a new zoom: starts a run when the size needed changed.
    void previewZoomChanged();
    // Waits until the worker has nothing left (printing prepares its image so).
    void waitForWorker();
    // Whether a full-size run waits behind the running one (any thread).
    bool hasQueuedRun() const { return m_worker.hasQueued(); }
    // Installs at once the results that finished runs handed to the GUI thread and
    // that wait for the event loop (printing, after waitForWorker()).
    void deliverFinishedRuns() { drainMailbox(); }

    // --- State the drawing code reads --------------------------------------------
    std::mutex& mutexAccessToFullImage() { return m_mutexAccessToFullImage; }
    bool corrFullReady() const { return m_bCorrFullReady.load(); }
    bool needsFullImage() const { return m_bNeedFullImage != 0; }
    bool isShutDown() const { return m_bShutDown; }
    bool forceFullresProcessing() const { return m_bForceFullresProcessing; }
    void setForceFullresProcessing(bool on) { m_bForceFullresProcessing = on; }
    bool applyColorCorrection() const { return m_applyColorCorrection; }
    void setApplyColorCorrection(bool on) { m_applyColorCorrection = on; }
    bool applyColorCorrectionFull() const { return m_applyColorCorrectionFull; }
    void setApplyColorCorrectionFull(bool on) { m_applyColorCorrectionFull = on; }
    bool isToggledBeforeAfter() const { return m_isToggledBeforeAfter; }
    void setToggledBeforeAfter(bool on) { m_isToggledBeforeAfter = on; }
    bool doNotObserve() const { return m_bDoNotObserve; }
    void setDoNotObserve(bool on) { m_bDoNotObserve = on; }
    // The host record of the bundle build (null in the stand-alone build).
    void setFilterRecord(void* record) { m_filterRecord = record; }

Q_SIGNALS:
    // A run finished (or was dropped): the view repaints. Always delivered queued.
    void needsDisplay();
    // A run's corrected bitmap was installed (full: the full-size one).
    void correctionApplied(bool full);

private:
    Q_INVOKABLE void drainMailbox();
    void handToGuiThread(std::function<void()> fn);

    // Everything one run reads, copied on the GUI thread.
    struct RunRequest {
        bool full = false;
        uint64_t ticket = 0;
        ParametersZV working;      // the preset's record with its master strength applied
        ParametersZV ownParams;    // the preset's own record
        bool autoExposure = false;
        int iso = -1;
        std::string cameraModel;   // as the stages take it (StageCameraModel)
        ZentrovaImageTransfer layout{};
        PrecalcParams* cache = nullptr;
        void* filterRecord = nullptr;
        QPointer<ZentrovaParams> preset;
    };
    struct RunResult {
        std::shared_ptr<Bitmap> bitmap;  // null: the run did nothing
        bool exposureChosen = false;
        int exposure = 0;
    };

    void selectionChanged();
    void updatePreviewChanged();
    void observeValue(bool selection);
    void observe(ZentrovaParams* preset);
    void unobserve(ZentrovaParams* preset);
    ZentrovaParams* currentPreset() const;
    // Fills `request` for a run; false when no run can be made.
    bool makeRequest(bool previewOnly, RunRequest* request);
    // The stages, under the mutex, on a copy of the unprocessed pixels (any thread).
    RunResult runStages(RunRequest& request);
    void install(const RunRequest& request, RunResult& result);
    void postNeedsDisplay();

    void previewNoise(const ParametersZV& p, const RunRequest& request, ZentrovaImageTransfer* tr);
    void previewZentrova(const ParametersZV& p, const RunRequest& request, ZentrovaImageTransfer* tr, RunResult* out);
    void previewOpacity(const ParametersZV& p, const Bitmap& original, ZentrovaImageTransfer* tr);
    void previewRedEye(const RunRequest& request, ZentrovaImageTransfer* tr);
    void previewSFB(const ParametersZV& p, const RunRequest& request, ZentrovaImageTransfer* tr);

    PreviewHost* m_plugin = nullptr;
    const PreviewZoomSource* m_model = nullptr;
    QPointer<PresetsController> m_presetsController;
    Presets* m_presets = nullptr;
    // The unprocessed pixels the runs copy from (guarded by the full-image mutex); the
    // same bitmaps as the "before" images below, not copies of them.
    std::shared_ptr<const Bitmap> m_originalImageData;
    std::shared_ptr<const Bitmap> m_correctedImage;
    std::shared_ptr<const Bitmap> m_originalImage;
    std::shared_ptr<const Bitmap> m_originalImageDataFull;
    std::shared_ptr<const Bitmap> m_correctedImageFull;
    std::shared_ptr<const Bitmap> m_originalImageFull;
    ZentrovaImageTransfer m_tr{};  // the transfer record of the preview-size image: the layout of the preview-size image; each run has its own copy
    float m_originalScalingFactor = 0;
    void* m_filterRecord = nullptr;
    ParametersZV m_previousPreviewParamsNoUber;
    bool m_applyColorCorrection = false;
    bool m_applyColorCorrectionFull = false;
    int m_ISO = -1;
    QString m_cameraModel;
    bool m_bDoNotObserve = false;
    PrecalcParams* m_precalcPrams = nullptr;
    int m_bNeedFullImage = 0;
    std::atomic<bool> m_bCorrFullReady{false};
    QMetaObject::Connection m_selectionConnection;
    bool m_bIsObservingSelection = false;
    std::mutex m_mutexAccessToFullImage;
    bool m_bShutDown = false;
    bool m_bForceFullresProcessing = false;
    bool m_isToggledBeforeAfter = false;
    bool m_hasImage = false;
    // The latest run started per size; an older run's result is not installed.
    uint64_t m_previewTicket = 0;
    uint64_t m_fullTicket = 0;
    std::vector<QPointer<ZentrovaParams>> m_observed;
    std::mutex m_mailboxMutex;
    std::vector<std::function<void()>> m_mailbox;  // results of worker runs for the GUI thread
    SerialWorker m_worker;  // last: joined before anything it uses goes
};
