/*
 * Builds a table of C entry points that each append a text line to one shared state, so that a
 * test can compare the whole conversation with the bundle as a list of strings. The test reaches
 * that state through FakeBundleControl, sets the answers before a run and reads the records after
 * it. SetFilterRecord and SetOriginalImage have to come before ShowWindow, which takes the host
 * record and the small bitmap from the state. ReleaseController ends the use of the host record.
 */
#include "psplugin/tests/FakeBundle.h"

#include <cstring>
#include <thread>

#include "bundle/DisplayColor.h"
#include "engine/Zentrova.h"

namespace {

// Nothing here resets the state between runs, so a test that makes several runs clears the call
// list itself.
FakeBundleState g_state;

// Only the address matters: it becomes the opaque handle, and no entry of the table reads through
// it.
struct Controller {
    int id;
};
OrcadaBundleController* AsHandle(Controller* c) { return reinterpret_cast<OrcadaBundleController*>(c); }

void Call(const std::string& line) { g_state.calls.push_back(line); }
std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

OrcadaBundleController* CreateController(const char* bundleID, const char* nibName) {
    // Logged before the refusal is checked, so a refused controller still leaves its line.
    Call(std::string("createController ") + bundleID + " " + nibName);
    if (g_state.refuseController) return nullptr;
    // Static storage keeps the handle valid after the return. Repeated creations give the same
    // handle, so ReleaseController has nothing to free.
    static Controller controller{1};
    return AsHandle(&controller);
}

// A null name is logged as "-", because a std::string must not be built from a null pointer.
void PresetsLoad(OrcadaBundleController*, const char* name) { Call(std::string("presetsLoad ") + (name ? name : "-")); }
void LoadMatching(OrcadaBundleController*, const ParametersZV* p) {
    Call("presetsLoadMatchingToParams iUber=" + std::to_string(p->iUber));
}
void StartReporting(OrcadaBundleController*) { Call("startReporting"); }
void SetFilterRecord(OrcadaBundleController*, FilterRecord* r) {
    // The pointer is borrowed, not copied; ShowWindow reads through it later.
    g_state.record = r;
    Call("setFilterRecord " + Size(r->filterRect.right - r->filterRect.left, r->filterRect.bottom - r->filterRect.top));
}
void SetImageTransfer(OrcadaBundleController*, const ZentrovaImageTransfer* t) {
    Call("setImageTransfer " + Size(t->width, t->height) + " depth=" + std::to_string(t->depth));
}
void SetPrecalcParams(OrcadaBundleController*, PrecalcParams* cache) {
    // Only null or not null is logged, since an address would differ from run to run.
    Call(std::string("setPrecalcParams ") + (cache ? "cache" : "null"));
}
// Copies rowBytes * height bytes, row padding included, so the test can look at them after the
// caller's memory is gone. For 384 row bytes and 64 rows that is 24576 bytes.
void Keep(const OrcadaBundleBitmap* b, OrcadaBundleBitmap& geometry, std::vector<uint8_t>& pixels) {
    geometry = *b;
    pixels.assign(b->pixels, b->pixels + static_cast<size_t>(b->rowBytes) * b->height);
    // Points the geometry at the copy instead of the caller's memory; the next assign to the same
    // vector may invalidate it.
    geometry.pixels = pixels.data();
}
void SetOriginalImage(OrcadaBundleController*, const OrcadaBundleBitmap* b) {
    Keep(b, g_state.small, g_state.smallPixels);
    Call("setOriginalImage " + Size(b->width, b->height) + " bits=" + std::to_string(b->bitsPerSample));
}
void SetOriginalImageFull(OrcadaBundleController*, const OrcadaBundleBitmap* b) {
    Keep(b, g_state.full, g_state.fullPixels);
    Call("setOriginalImageFull " + Size(b->width, b->height) + " bits=" + std::to_string(b->bitsPerSample));
}
void PrepareWindow(OrcadaBundleController*, const char* name) { Call(std::string("prepareWindow ") + name); }
void FitWindow(OrcadaBundleController*) { Call("fitWindow"); }
void SetPluginDidLoad(OrcadaBundleController*) { Call("presetsSetPluginDidLoad"); }
void SetPresets(OrcadaBundleController*) { Call("setPresets"); }
void SetDontShowTip(OrcadaBundleController*, int32_t v) { Call("setDontShowTip " + std::to_string(v)); }

// As the preview's worker does: a work buffer from the host, off the host thread.
void ShowWindow(OrcadaBundleController*) {
    Call("showWindow");
    FilterRecord* r = g_state.record;
    if (r == nullptr || r->bufferProcs == nullptr) return;
    // The preview puts its "before" image on the screen.
    Bitmap shown;
    shown.width = g_state.small.width;
    shown.height = g_state.small.height;
    shown.bitsPerSample = g_state.small.bitsPerSample;
    // A copy, so the correction leaves smallPixels as received and a test can compare the two.
    shown.pixels = g_state.smallPixels;
    g_state.displayCalls = ApplyDisplayColorCorrection(r, shown).calls;
    g_state.shownPixels = shown.pixels;
    const std::thread::id host = std::this_thread::get_id();
    std::thread worker([r, host] {
        g_state.workerOnOtherThread = std::this_thread::get_id() != host;
        BufferID id = nullptr;
        g_state.workerAllocate = r->bufferProcs->allocateProc(4096, &id);
        // A failed allocation leaves no block to lock or free, and its code stays in
        // workerAllocate for the test.
        if (g_state.workerAllocate != noErr) return;
        if (char* p = r->bufferProcs->lockProc(id, 0)) {
            std::memset(p, 0x5A, 4096);
            g_state.workerLocked = true;
            r->bufferProcs->unlockProc(id);
        }
        // Reached even when the lock gave null, so the block is returned either way.
        r->bufferProcs->freeProc(id);
    });
    // The worker writes the shared state without a lock and uses the host record; joining here
    // makes its results visible and ends that use before the call returns.
    worker.join();
}
int32_t WasCancelled(OrcadaBundleController*) {
    Call("wasCancelled");
    return g_state.cancel ? 1 : 0;
}
void PresetsSave(OrcadaBundleController*) { Call("presetsSave"); }
void ReportUsage(OrcadaBundleController*, const char* event, int32_t withParams) {
    Call(std::string("reportUsage ") + event + " " + std::to_string(withParams));
}
void ChosenParameters(OrcadaBundleController*, ParametersZV* out) {
    Call("chosenParameters");
    if (!g_state.haveAnswer) return;
    static_assert(sizeof(ParametersZV) == sizeof(g_state.answer));
    // The answer's bytes include a pointer taken from another record. The receiver's own pointer
    // is put back after the raw copy, so it never takes over that one.
    char* const camera = out->sCameraModel;
    std::memcpy(static_cast<void*>(out), g_state.answer, sizeof(ParametersZV));
    out->sCameraModel = camera;
}
void StopReporting(OrcadaBundleController*) { Call("stopReporting"); }
void ShowAbout(OrcadaBundleController*, int32_t forced) { Call("showAbout " + std::to_string(forced)); }
void ReleaseController(OrcadaBundleController*) {
    Call("releaseController");
    g_state.record = nullptr;
}
void AlertNotEnoughMemory() { Call("alertNotEnoughMemory"); }

OrcadaBundleInterface g_table{};

}  // namespace

extern "C" __attribute__((visibility("default"))) FakeBundleState* FakeBundleControl() { return &g_state; }

extern "C" __attribute__((visibility("default"))) const OrcadaBundleInterface* OrcadaBundleFactory() {
    // Filled anew on each call, so an interfaceVersion set after the module was opened still takes
    // effect. The initialisers are positional: their order must follow the fields of the
    // interface, and the second one is the table's size in bytes.
    g_table = OrcadaBundleInterface{g_state.interfaceVersion,
                                    static_cast<int32_t>(sizeof(OrcadaBundleInterface)),
                                    CreateController,
                                    PresetsLoad,
                                    LoadMatching,
                                    StartReporting,
                                    SetFilterRecord,
                                    SetImageTransfer,
                                    SetPrecalcParams,
                                    SetOriginalImage,
                                    SetOriginalImageFull,
                                    PrepareWindow,
                                    FitWindow,
                                    SetPluginDidLoad,
                                    SetPresets,
                                    SetDontShowTip,
                                    ShowWindow,
                                    WasCancelled,
                                    PresetsSave,
                                    ReportUsage,
                                    ChosenParameters,
                                    StopReporting,
                                    ShowAbout,
                                    ReleaseController,
                                    AlertNotEnoughMemory};
    return &g_table;
}
