// The filter plug-in's process-wide state and the functions its selectors share.
// Everything here runs on the host's thread that calls PluginMain; the host's
// buffer procedures are the only ones the correction workers call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/Zentrova.h"
#include "platform/Bitmap.h"
#include "psplugin/host/FilterHost.h"

class PrecalcParams;

// The plug-in's block in the host's data handle (64 bytes).
struct FilterData {
    uint8_t askForParameters;  // show the editor on the next Start unless scripting says otherwise
    BufferID normalBufferId;   // buffer of the older per-plane path; 0 in live runs
    uint8_t* normalBuffer;
    int32_t width;             // of the filter area
    int32_t height;
    int32_t pixelCount;
    BufferID fastBufferId;     // the plug-in's image buffer of the filter area
    uint8_t* fastBuffer;
    int32_t fastBufferSize;    // bytes
};
static_assert(sizeof(FilterData) == 64);
static_assert(offsetof(FilterData, askForParameters) == 0);
static_assert(offsetof(FilterData, normalBufferId) == 8);
static_assert(offsetof(FilterData, normalBuffer) == 16);
static_assert(offsetof(FilterData, width) == 24);
static_assert(offsetof(FilterData, height) == 28);
static_assert(offsetof(FilterData, pixelCount) == 32);
static_assert(offsetof(FilterData, fastBufferId) == 40);
static_assert(offsetof(FilterData, fastBuffer) == 48);
static_assert(offsetof(FilterData, fastBufferSize) == 56);

// Sizes of the two handles the plug-in creates.
constexpr int32_t kParametersHandleBytes = 408;
constexpr int32_t kDataHandleBytes = 64;

// Process-wide state (one set per loaded plug-in).
extern FilterRecord* gFilterRecord;  // block of the current call (the About record for selector 0)
extern intptr_t* gDataHandle;        // the host's data word
extern int16_t* gResult;             // the host's result word of the current call
extern void* sSPBasic;
extern FilterData* gData;            // the locked data handle, or null
extern ParametersZV gParams;         // the working parameters, kept across filter runs
// The parameters of the last run that rendered (the one the user last confirmed):
// what a cancelled editor leaves in gParams. Unset before the first such run.
extern ParametersZV gConfirmedParams;
extern bool gHaveConfirmedParams;
extern void* m_pImageBlob;           // older whole-image path: null in every live run
extern void* m_pImageParam;

// --- selectors (Selectors.cpp) --------------------------------------------------
void DoParameters();
void DoPrepare();
void DoStart();
void DoContinue();
void DoFinish();

// --- handles (Handles.cpp) --------------------------------------------------------
// Sets *gResult to filterBadParameters when a handle is missing, memFullErr when
// the data handle cannot be locked; else gData is the locked block.
void LockHandles();
void UnlockHandles();
// Create what is missing; memFullErr in *gResult when the host refuses.
void CreateParametersHandle();
void CreateDataHandle();
void InitParameters();  // SetToDefault on gParams
void InitData();        // askForParameters 1, both buffers 0

// --- rectangles (HostRects.cpp) -----------------------------------------------------
bool Using32BitCoordinates(const FilterRecord* fr);
VRect GetWholeImageRect(const FilterRecord* fr);
VRect GetFilterRect(const FilterRecord* fr);
void SetInRect(FilterRecord* fr, VRect r);
void SetOutRect(FilterRecord* fr, VRect r);
void SetMaskRect(FilterRecord* fr, VRect r);
VRect GetInRect(const FilterRecord* fr);
VRect GetOutRect(const FilterRecord* fr);
int ShowVersionAlert();
constexpr Fixed kRateOne = 0x00010000;

// --- image buffer and render (ImageBuffer.cpp) ------------------------------------------
// Bytes of a buffer of `planes` planes over width x height at `depth` bits, in 64
// bits; a result above INT32_MAX does not fit the host's buffer size.
int64_t ImageBufferBytes(int64_t planes, int64_t width, int64_t height, int64_t depth);
// How CreateImageBufferFast ended.
enum class BufferOutcome { Ready, TooLarge, Refused };
BufferOutcome CreateImageBufferFast();
void ResetImageBufferFastMethod();
void CopyImageBufferFastMethod();
void DeleteImageBufferFast();
// The 16-bit range conversions over the host's in and out data (see ImageBuffer.cpp).
void TweakInData(FilterRecord* fr);
void TweakOutData(FilterRecord* fr);
// The host-to-engine and engine-to-host rules for one sample.
inline uint16_t HostToEngine16(uint16_t v) { return v == kHostMax16 ? 65535 : static_cast<uint16_t>(v << 1); }
inline uint16_t EngineToHost16(uint16_t v) { return v == 65535 ? uint16_t{kHostMax16} : static_cast<uint16_t>(v >> 1); }
// The transfer record over the plug-in's image buffer.
ZentrovaImageTransfer FastBufferTransfer();
bool DoFilterFast(PrecalcParams* cache);
// Copies the filter area, scaled so that its longer side is at most 1200 pixels, as
// RGBA at the document's depth into `buffer` (of `capacity` bytes) and fills *out
// over it; false when the copy does not fit.
bool ScaledImageTransfer(ZentrovaImageTransfer* out, FilterRecord* fr, uint8_t* buffer, size_t capacity,
                         PrecalcParams* cache);
void FreeZVMemory(bool alsoAnalysis);

// --- older functions of the same source, which no live path calls (OlderPaths.cpp) ------
void CreateImageBase();
bool CreateImageBuffer();
void ResetImageBufferNormalMethod();
void DeleteImageBuffer();
bool ApplyZentrova();
bool usesZV();
int Share_InitScale(VRect a, VRect b);
bool CheckIfCorrectInput();
ZentrovaImageTransfer FullImageTransfer();
// "DeviceRGB" for modes 3 and 11, "DeviceCMYK" for 4, null otherwise.
const char* mapImageModeToColorSpace(int16_t mode);
void DrawPixels();
int PrecalcScaled();

// --- diagnostics (ParamsLog.cpp) ------------------------------------------------------
// Writes "### <title>" and then one "### name = value" line per field of the
// record's tone, colour, noise and red-eye settings to `out` (standard error when
// null).
void NSLog_PrintParams(const char* title, const ParametersZV* p, std::FILE* out = nullptr);

// --- scripting (Scripting.cpp) -----------------------------------------------------
OSErr ReadScriptParameters(ParametersZV& params, bool* showDialog, bool* paramsRead);
OSErr WriteScriptParameters(const ParametersZV& params);
// The 62 keys in order, followed by 0.
const DescriptorKeyID* ScriptKeyArray();
constexpr int kScriptKeyCount = 62;

// The entry point (PluginMain.cpp); the bridge finds the plug-in's folder through it.
extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t* data,
                                                                  int16_t* result);

// --- editor bundle bridge (BundleBridge.cpp) ------------------------------------------
// The editor bundle OrcadaBundle.so beside the plug-in is loaded at the first call
// and kept; when it is missing, cannot be loaded or has another interface version,
// one line on standard error names it and the editor is not shown.
// Shows the editor modally over the filter area; true when the user closed it with
// OK (then gParams holds the chosen parameters). False when cancelled (gParams kept)
// or when there is no editor.
bool DoUI(FilterRecord* fr, bool paramsRead, PrecalcParams* cache);
// Shows the About window modally; nothing without the bundle.
void DoAbout(AboutRecord* about);
// Fetches the filter area, fills *zvit over the image buffer, and returns a
// full-size RGBA copy of the area (engine range), 8 bits when to8bit.
Bitmap LoadImageFromSDKFull(FilterRecord* fr, ZentrovaImageTransfer* zvit, bool to8bit);
// A copy whose longer side is at most 1200 pixels (8 bits when to8bit); with a cache,
// also analyses the pair into it.
Bitmap LoadImageFromSDK(const Bitmap& full, PrecalcParams* cache, bool to8bit);
// Says that there is not enough memory: the bundle's alert, else standard error.
void ZVPluginErrorMessage_NotEnoughMemory();

// advanceState of the host, or filterBadParameters when it has none.
inline OSErr Advance(FilterRecord* fr) {
    return fr->advanceState != nullptr ? fr->advanceState() : static_cast<OSErr>(filterBadParameters);
}

// Progress through the host's procedure, when it has one.
void ReportProgress(int32_t done, int32_t total);
