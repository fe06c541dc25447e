/*
 * Turns the current preset and the unprocessed pixels into the corrected bitmaps that the view
 * draws. A preset signal or a zoom change ends in makeRequest(), which snapshots the settings;
 * runStages() corrects a copy under the full-image mutex, and install() publishes it on the GUI
 * thread. Small runs do all this in one call, while worker runs return through the mailbox. Ticket
 * counters, one per image size, decide whether a finished result is still wanted. initImage() has
 * to come before any run, because it supplies the pixel layout that both sizes use.
 */
#include "editor/PreviewDriver.h"

#include <QLoggingCategory>

#include <cstring>
#include <utility>

#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/PreviewHost.h"
#include "editor/ZentrovaParams.h"
#include "engine/EngineEntry.h"
#include "pipeline/Chain.h"
#include "pipeline/PrecalcParams.h"
#include "pipeline/Stages.h"

// The threshold is warning level, so the debug messages below stay silent until the category is
// enabled through Qt's logging rules.
Q_LOGGING_CATEGORY(lcPreview, "orcada.preview", QtWarningMsg)

namespace {

// Points the record at `bitmap`; depth and columnBytes stay as `layout` has them.
ZentrovaImageTransfer TransferOver(const ZentrovaImageTransfer& layout, Bitmap& bitmap) {
    ZentrovaImageTransfer t = layout;
    t.width = bitmap.width;
    t.height = bitmap.height;
    t.rowBytes = static_cast<int32_t>(bitmap.BytesPerRow());
    // The three pointers address the first pixel's samples in interleaved data: for 16 bits the
    // step is 2, giving byte offsets 0, 2 and 4.
    const int step = bitmap.bitsPerSample / 8;
    for (int i = 0; i < 3; ++i) t.data[i] = bitmap.pixels.data() + i * step;
    return t;
}

}  // namespace

PreviewDriver::PreviewDriver(QObject* parent)
    : QObject(parent), m_worker([this](std::function<void()> fn) { handToGuiThread(std::move(fn)); }) {
    qCDebug(lcPreview) << "Preview init";
    localize();
}

// Called by the worker: the function waits in the mailbox (guarded by a standard
// mutex) and a queued call tells the GUI thread to empty it. Never blocks for long.
void PreviewDriver::handToGuiThread(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mailboxMutex);
        m_mailbox.push_back(std::move(fn));
    }
    // Posted after the lock is released. When two results arrive before the GUI thread gets here,
    // the first drain runs both and the second finds an empty list.
    QMetaObject::invokeMethod(this, "drainMailbox", Qt::QueuedConnection);
}

void PreviewDriver::drainMailbox() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mailboxMutex);
        // Taking the whole list out lets the functions run without the lock. A worker can hand
        // over its next result meanwhile, and a function that reaches handToGuiThread() itself
        // does not deadlock on the non-recursive mutex.
        due.swap(m_mailbox);
    }
    for (auto& fn : due) fn();
}

PreviewDriver::~PreviewDriver() {
    qCDebug(lcPreview) << "Preview::dealloc";
    // The worker's runs use this object's buffers and mutex, so the queue is emptied and the
    // running job awaited before anything is taken down.
    m_worker.cancelQueued();
    m_worker.waitIdle();
    if (m_bIsObservingSelection) QObject::disconnect(m_selectionConnection);
    m_bIsObservingSelection = false;
    // The list also holds presets that were let go earlier, since unobserve() does not remove
    // entries. Presets destroyed in the meantime read as null and are skipped.
    for (const auto& p : m_observed)
        if (p) unobserve(p.data());
}

PresetsController* PreviewDriver::presetsController() const { return m_presetsController.data(); }

void PreviewDriver::setPresetsController(PresetsController* controller) {
    if (controller == m_presetsController) return;
    // The connection belongs to the old controller. Selection changes of the new one arrive only
    // after startObserving() is called again.
    if (m_bIsObservingSelection) {
        QObject::disconnect(m_selectionConnection);
        m_bIsObservingSelection = false;
    }
    m_presetsController = controller;
}

// --- Image hand-over ------------------------------------------------------------

bool PreviewDriver::initImage(const Bitmap& bitmap) {
    if (bitmap.Empty() || (bitmap.bitsPerSample != 8 && bitmap.bitsPerSample != 16) ||
        bitmap.pixels.size() < bitmap.ByteCount())
        return false;
    m_bShutDown = false;
    // One private copy serves as run source, "before" image and, until the first run is installed,
    // "after" image. The resize cuts off bytes beyond the size that the dimensions call for.
    auto source = std::make_shared<Bitmap>(bitmap);
    source->pixels.resize(bitmap.ByteCount());
    {
        std::lock_guard lock(m_mutexAccessToFullImage);
        m_originalImageData = source;
    }
    m_originalImage = std::move(source);
    setCorrectedImage(m_originalImage);
    const int bytes = bitmap.BytesPerSample();
    m_tr = ZentrovaImageTransfer{};
    m_tr.width = bitmap.width;
    m_tr.height = bitmap.height;
    m_tr.rowBytes = bytes * Bitmap::kSamples * bitmap.width;
    m_tr.columnBytes = Bitmap::kSamples * bytes;
    // 8-bit samples take one byte and give depth 0; 16-bit samples take two and give depth 1.
    m_tr.depth = bytes != 1 ? 1 : 0;
    auto* data = const_cast<uint8_t*>(m_correctedImage->pixels.data());
    for (int i = 0; i < 3; ++i) m_tr.data[i] = data + i * bytes;
    // A new image starts in the preview-size state. If the zoom in force needs the full size, the
    // next previewZoomChanged() sees the difference and starts that run.
    m_bNeedFullImage = 0;
    m_hasImage = true;
    ++m_previewTicket;  // a result of a run on an earlier image is not installed
    ++m_fullTicket;
    return true;
}

bool PreviewDriver::initImageFull(const Bitmap& bitmap) {
    // Full-size runs take depth and columnBytes from the record of the preview-size image, so a
    // full image with another sample size would be read with the wrong stride.
    if (bitmap.Empty() || bitmap.pixels.size() < bitmap.ByteCount() ||
        (m_hasImage && m_originalImage && bitmap.bitsPerSample != m_originalImage->bitsPerSample))
        return false;
    auto source = std::make_shared<Bitmap>(bitmap);
    source->pixels.resize(bitmap.ByteCount());
    {
        std::lock_guard lock(m_mutexAccessToFullImage);
        m_originalImageDataFull = source;
        // Until a full-size run is installed, the "after" pointer set below shows unprocessed
        // pixels; the cleared flag keeps them from being drawn as a finished correction.
        m_bCorrFullReady = false;
    }
    m_originalImageFull = std::move(source);
    setCorrectedImageFull(m_originalImageFull);
    ++m_fullTicket;
    return true;
}

void PreviewDriver::setCorrectedImage(std::shared_ptr<const Bitmap> bitmap) {
    if (bitmap != m_correctedImage) m_applyColorCorrection = true;
    m_correctedImage = std::move(bitmap);
}

void PreviewDriver::setCorrectedImageFull(std::shared_ptr<const Bitmap> bitmap) {
    // GUI thread only, like every reader of the pointer; the worker never touches it,
    // so installing never waits for a run in progress.
    if (bitmap != m_correctedImageFull) m_applyColorCorrectionFull = true;
    m_correctedImageFull = std::move(bitmap);
}

// --- Observing ---------------------------------------------------------------------

ZentrovaParams* PreviewDriver::currentPreset() const {
    // The preset list takes precedence; the controller's selection counts only when no list is
    // set.
    if (m_presets) return m_presets->current();
    return m_presetsController ? m_presetsController->selection() : nullptr;
}

void PreviewDriver::observe(ZentrovaParams* preset) {
    // Each call adds another connection, and a doubled one would start two runs per change.
    // Callers therefore test isObserved() first.
    connect(preset, &ZentrovaParams::updatePreviewChanged, this, &PreviewDriver::updatePreviewChanged);
    preset->setIsObserved(true);
    for (const auto& p : m_observed)
        if (p == preset) return;
    m_observed.emplace_back(preset);
}

void PreviewDriver::unobserve(ZentrovaParams* preset) {
    QObject::disconnect(preset, &ZentrovaParams::updatePreviewChanged, this, nullptr);
    preset->setIsObserved(false);
}

void PreviewDriver::startObserving() {
    if (!m_bIsObservingSelection && m_presetsController) {
        m_selectionConnection = connect(m_presetsController.data(), &PresetsController::selectionChanged, this,
                                        &PreviewDriver::selectionChanged);
        m_bIsObservingSelection = true;
    }
    ZentrovaParams* c = currentPreset();
    if (c && !c->isObserved()) observe(c);
}

void PreviewDriver::stopObserving() {
    if (m_bIsObservingSelection) {
        QObject::disconnect(m_selectionConnection);
        m_bIsObservingSelection = false;
    }
    if (m_presetsController)
        for (const auto& p : m_presetsController->content())
            if (p->isObserved()) unobserve(p.get());
    // This ends the computing, but a result already in the mailbox is still installed when the
    // event loop reaches it, provided its ticket is the latest.
    m_worker.cancelQueued();
    m_worker.waitIdle();
}

void PreviewDriver::selectionChanged() { observeValue(true); }
void PreviewDriver::updatePreviewChanged() { observeValue(false); }

void PreviewDriver::observeValue(bool selection) {
    if ((m_presets && m_presets->bDoNotObserve()) || m_bDoNotObserve) return;
    if (selection) {
        ZentrovaParams* c = currentPreset();
        if (m_plugin) m_plugin->updatePresetButtons(c);
        // The newly selected preset is disconnected while it is adjusted below, so that
        // setAutoExposure() does not come back here as an edit by the user. It is observed again
        // after the run has been started.
        if (c && c->isObserved()) unobserve(c);
        if (m_presets) {
            // Should removing the custom preset change the selection or a preset, the signal
            // re-enters this method and is dropped at the first line.
            m_bDoNotObserve = true;
            m_presets->stopObservingCustomPreset(this);
            m_presets->removeCustomPreset(nullptr);
            m_bDoNotObserve = false;
        }
        // Asked for again because the removal may have made another preset current.
        c = currentPreset();
        if (c) c->setAutoExposure(c->params()->bASS != 0);
    } else if (m_presets) {
        // Done before the run is requested, since makeRequest() reads whichever preset is current
        // at that moment.
        m_presets->addCustomPreset();
    }
    if (m_bNeedFullImage)
        applyCorrectionThreaded();
    else
        applyCorrection(false);
    if (selection) {
        ZentrovaParams* c = currentPreset();
        if (c && !c->isObserved()) {
            observe(c);
            qCDebug(lcPreview) << "addObserver" << c->name();
        }
    }
}

void PreviewDriver::removeSelectedPreset() {
    ZentrovaParams* c = currentPreset();
    if (!c || !c->isObserved()) return;
    // Disconnected before the removal, so the preset cannot trigger a run while it is being taken
    // out of the list.
    unobserve(c);
    if (m_presetsController) m_presetsController->remove();
}

// --- Runs ---------------------------------------------------------------------------

bool PreviewDriver::needFullImage(float zoom) const {
    // An unknown full size rules out a full-size run even when full-resolution processing is
    // forced.
    if (m_originalScalingFactor == 0) return false;
    if (m_bForceFullresProcessing) return true;
    // r is full width over preview width and s is screen points per preview pixel. With a factor
    // of 0.25, r is 4 and the full image is needed once s exceeds 2: scale 0.5 at zoom 4 gives
    // exactly 2 and stays small, zoom 5 gives 2.5 and switches. With a factor of 0.8, r is 1.25
    // and the limit is 1.
    const float r = 1.0f / m_originalScalingFactor;
    const float s = (m_model ? m_model->previewScale() : 1.0f) * zoom;
    return r < 2 ? s > 1 : s > 2;
}

bool PreviewDriver::nonUberParamsChangedSinceLastApply() const {
    const ZentrovaParams* c = currentPreset();
    // Compares with the settings recorded by the last installed run, before master strength was
    // applied. Without a preset the answer is false.
    return c && !c->params()->IsEqual(&m_previousPreviewParamsNoUber);
}

bool PreviewDriver::makeRequest(bool previewOnly, RunRequest* request) {
    if (m_bShutDown) return false;
    const float zoom = m_model ? m_model->previewZoom() : 1.0f;
    // If the zoom needs the full image but none was handed over, no request is made; there is no
    // fallback to the preview size.
    request->full = needFullImage(zoom) && !previewOnly;
    // The GUI thread's own pointers to the same bitmaps the runs copy from.
    const bool hasTarget = request->full ? (m_correctedImageFull && m_originalImageFull && !m_originalImageFull->Empty())
                                         : (m_correctedImage && m_originalImage && !m_originalImage->Empty());
    ZentrovaParams* c = currentPreset();
    if (!hasTarget || !m_precalcPrams || !c) return false;
    request->preset = c;
    request->autoExposure = c->autoExposure();
    // The strength is passed as a distance from 100: an iUber of 130 hands over 30, and 70 hands
    // over -30.
    request->working.CopyWithUberStrength(c->params(), c->params()->iUber - 100);
    request->ownParams.CopyParams(c->params());
    request->iso = m_ISO;
    request->cameraModel = StageCameraModel(m_cameraModel.toUtf8().constData());
    request->layout = m_tr;
    request->cache = m_precalcPrams;
    request->filterRecord = m_filterRecord;
    // Taken last, after every check, because a new ticket makes all earlier runs of that size
    // obsolete. A refused request must not discard a result still on its way.
    request->ticket = request->full ? ++m_fullTicket : ++m_previewTicket;
    return true;
}

void PreviewDriver::applyCorrection(bool previewOnly) {
    RunRequest request;
    if (!makeRequest(previewOnly, &request)) return;
    // This blocks the GUI thread for the whole run, and first for any worker run that holds the
    // mutex.
    RunResult result = runStages(request);
    install(request, result);
    postNeedsDisplay();
}

void PreviewDriver::applyCorrectionThreaded() {
    if (m_bShutDown) return;
    // The waiting run goes even if no new request can be made below. A running one continues, and
    // its ticket decides later whether it counts.
    m_worker.cancelQueued();
    auto request = std::make_shared<RunRequest>();
    if (!makeRequest(false, request.get())) return;
    m_worker.post([this, request](uint64_t) {
        auto result = std::make_shared<RunResult>(runStages(*request));
        m_worker.postResult([this, request, result] {
            // This already runs from the mailbox on the GUI thread, so the signal is emitted
            // directly. It follows even when install() dropped the result.
            install(*request, *result);
            emit needsDisplay();
        });
    });
}

PreviewDriver::RunResult PreviewDriver::runStages(RunRequest& request) {
    RunResult result;
    ParametersZV& p = request.working;
    std::lock_guard lock(m_mutexAccessToFullImage);
    // Cleared under the mutex and set again only by install(), so the full-size bitmap is not
    // reported ready while its replacement is being computed.
    if (request.full) m_bCorrFullReady = false;
    const std::shared_ptr<const Bitmap> source = request.full ? m_originalImageDataFull : m_originalImageData;
    if (!source || source->Empty()) return result;
    // Every run starts from unprocessed pixels; corrections therefore never pile up from one run
    // to the next.
    auto bitmap = std::make_shared<Bitmap>(*source);
    ZentrovaImageTransfer t = TransferOver(request.layout, *bitmap);

    if (p.bNoiseRemoval) {  // the record points at this buffer only for the noise stage
        std::vector<char> model(256, '\0');
        std::memcpy(model.data(), request.cameraModel.data(), request.cameraModel.size());
        p.iISO = request.iso;
        p.sCameraModel = model.data();
        previewNoise(p, request, &t);
        // The buffer dies at the end of this block, and the later stages copy the record, so the
        // pointer must not outlive it.
        p.sCameraModel = nullptr;
    }
    if (p.doZV()) previewZentrova(p, request, &t, &result);
    // The order matters: opacity blends the noise and ZV stages with the original, while red eye
    // and SFB come afterwards and keep their full effect.
    previewOpacity(p, *source, &t);
    if (p.eRedEye != 0) previewRedEye(request, &t);
    if (p.doFB()) previewSFB(p, request, &t);
    result.bitmap = std::move(bitmap);
    return result;
}

// GUI thread.
void PreviewDriver::install(const RunRequest& request, RunResult& result) {
    if (!result.bitmap || m_bShutDown) return;
    const uint64_t latest = request.full ? m_fullTicket : m_previewTicket;
    if (request.ticket != latest) return;  // a later run of this size was started
    if (request.full) {
        setCorrectedImageFull(std::move(result.bitmap));
        m_bCorrFullReady = true;
    } else {
        setCorrectedImage(std::move(result.bitmap));
        // The shared record must follow the new bitmap, because the one it pointed into may be
        // freed when its last owner lets go.
        auto* data = const_cast<uint8_t*>(m_correctedImage->pixels.data());
        const int step = m_correctedImage->bitsPerSample / 8;
        for (int i = 0; i < 3; ++i) m_tr.data[i] = data + i * step;
    }
    m_previousPreviewParamsNoUber.CopyParams(&request.ownParams);
    // Records the automatic exposure state that the run used, in place of the flag in the copied
    // record.
    m_previousPreviewParamsNoUber.bASS = request.autoExposure;
    // The strength automatic exposure chose, shown by the preset and its controls;
    // the change starts no run.
    if (result.exposureChosen && request.preset && request.preset == currentPreset()) {
        // Writing the strength back makes the preset announce a change, which would otherwise
        // start another run and, with automatic exposure on, repeat without end.
        m_bDoNotObserve = true;
        request.preset->setExposure(result.exposure);
        request.preset->setAutoExposure(true);
        m_bDoNotObserve = false;
    }
    emit correctionApplied(request.full);
}

void PreviewDriver::postNeedsDisplay() {
    // Queued, so the repaint request arrives after the caller has finished; it is dropped if the
    // driver is destroyed first.
    QMetaObject::invokeMethod(this, [this] { emit needsDisplay(); }, Qt::QueuedConnection);
}

// --- Stages (under the mutex) -------------------------------------------------------

void PreviewDriver::previewNoise(const ParametersZV& p, const RunRequest& request, ZentrovaImageTransfer* t) {
    // At opacity 0 the stage is skipped, and the working copy simply keeps the unprocessed pixels.
    if (p.iOpacity == 0) return;
    // The stage takes the ISO and the camera model from the record.
    DoNoise(ParametersZV(&p), request.cache, t, true, -1, "", request.filterRecord);
}

void PreviewDriver::previewZentrova(const ParametersZV& p, const RunRequest& request, ZentrovaImageTransfer* t,
                                    RunResult* out) {
    if (p.iOpacity == 0) return;
    const bool autoExposure = request.autoExposure && p.bExposure;
    // With a strength of 40 and exposure enabled, manual mode passes 40. Automatic mode passes 0
    // and reads the chosen strength back from the same variable. With exposure disabled it is 0 in
    // both modes.
    int exposure = !request.autoExposure && p.bExposure ? p.iStrength : 0;
    const bool done = DoZentrova(ParametersZV(&p), t, request.cache, request.filterRecord, autoExposure, &exposure);
    // A stage that failed chose nothing: the preset keeps the strength it shows.
    if (autoExposure && done) {
        out->exposureChosen = true;
        out->exposure = exposure;
    }
}

void PreviewDriver::previewOpacity(const ParametersZV& p, const Bitmap& original, ZentrovaImageTransfer* t) {
    ZentrovaImageTransfer unprocessed = *t;
    // The record has only mutable pointers, hence the cast. These pixels must not be written: they
    // are also the "before" image and the source of later runs.
    auto* data = const_cast<uint8_t*>(original.pixels.data());
    const int step = original.bitsPerSample / 8;
    for (int i = 0; i < 3; ++i) unprocessed.data[i] = data + i * step;
    DoBlend(&unprocessed, t, p.iOpacity);
}

void PreviewDriver::previewRedEye(const RunRequest& request, ZentrovaImageTransfer* t) { DoRedEye(request.cache, t); }

void PreviewDriver::previewSFB(const ParametersZV& p, const RunRequest& request, ZentrovaImageTransfer* t) {
    DoSFB(ParametersZV(&p), t, false, true, true, request.cache);
}

// --- The rest of the view's life ------------------------------------------------------

bool PreviewDriver::tint() const {
    if (!m_precalcPrams || !m_precalcPrams->getPrecalcZV()) return false;
    return m_precalcPrams->tintDetected(TINT_LEVEL3);
}

void PreviewDriver::shutdown() {
    if (m_bShutDown) return;
    // Set first, so that makeRequest() refuses new runs and install() drops late results from here
    // on.
    m_bShutDown = true;
    if (!m_hasImage) return;
    qCDebug(lcPreview) << "Preview shutdown";
    m_worker.cancelQueued();
    {
        std::lock_guard lock(m_mutexAccessToFullImage);  // waits for a run in progress
        // A run that was started but takes the lock only after this finds no source and returns
        // without a bitmap.
        m_originalImageData.reset();
        m_originalImageDataFull.reset();
        m_correctedImageFull.reset();
        m_bCorrFullReady = false;
    }
    m_correctedImage.reset();
    m_originalImage.reset();
    m_originalImageFull.reset();
    m_tr = ZentrovaImageTransfer{};
    m_hasImage = false;
    // The flag alone would not be enough: initImage() clears it, and an old result could still be
    // waiting in the mailbox then.
    ++m_previewTicket;  // the result of the run just finished is not installed
    ++m_fullTicket;
    // Only the current preset is let go here; the connection to the controller's selection stays
    // in place.
    ZentrovaParams* c = currentPreset();
    if (c && c->isObserved()) unobserve(c);
}

void PreviewDriver::swapRB() {
    if (!m_correctedImage || m_tr.columnBytes <= 0) return;
    auto* bytes = const_cast<uint8_t*>(m_correctedImage->pixels.data());
    // initImage() sets rows without padding, so one loop in steps of columnBytes reaches every
    // pixel without treating rows separately.
    const size_t total = static_cast<size_t>(m_tr.rowBytes) * static_cast<size_t>(m_tr.height);
    if (total > m_correctedImage->pixels.size()) return;
    const size_t step = static_cast<size_t>(m_tr.columnBytes);
    if (m_tr.depth == 0) {
        for (size_t i = 0; i + 2 < total; i += step) std::swap(bytes[i], bytes[i + 2]);
    } else {
        for (size_t i = 0; i + 5 < total; i += step) {
            // Samples are copied through memcpy because the buffer is a byte array. The first
            // sample sits at offset 0 and the third at offset 4.
            uint16_t a, b;
            std::memcpy(&a, bytes + i, 2);
            std::memcpy(&b, bytes + i + 4, 2);
            std::memcpy(bytes + i, &b, 2);
            std::memcpy(bytes + i + 4, &a, 2);
        }
    }
}

void PreviewDriver::autoExposureChanged(int on) {
    if (ZentrovaParams* c = currentPreset()) c->setAutoExposure(on != 0);
}

void PreviewDriver::previewZoomChanged() {
    const int need = needFullImage(m_model ? m_model->previewZoom() : 1.0f) ? 1 : 0;
    // Only crossing the size threshold starts a run; zooming within one size just redraws the
    // existing bitmap.
    if (need == m_bNeedFullImage) return;
    m_bNeedFullImage = need;
    if (need)
        applyCorrectionThreaded();
    else
        applyCorrection(false);
}

// The finished results are still in the mailbox afterwards; a caller that needs them at once
// follows up with deliverFinishedRuns().
void PreviewDriver::waitForWorker() { m_worker.waitIdle(); }
