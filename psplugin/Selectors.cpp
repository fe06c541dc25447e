// The selectors of a filter run: Parameters, Prepare, Start, Continue, Finish.
#include <cstdio>
#include <memory>

#include "engine/EngineBuffers.h"
#include "engine/noise/Noise.h"
#include "pipeline/PrecalcParams.h"
#include "psplugin/Plugin.h"

namespace {

constexpr VRect kEmptyRect{0, 0, 0, 0};

// Creates the missing handles and, when that went well, locks them and resets the
// parameters and the data block.
void CreateHandlesAndInit() {
    CreateParametersHandle();
    if (*gResult == noErr) CreateDataHandle();
    if (*gResult != noErr) return;
    LockHandles();
    if (*gResult != noErr) return;
    InitParameters();
    InitData();
}

bool HandlesExist() {
    return gFilterRecord->parameters != nullptr && gDataHandle != nullptr && *gDataHandle != 0;
}

}  // namespace

void DoParameters() { CreateHandlesAndInit(); }

void DoPrepare() {
    if (HandlesExist()) LockHandles();
    else CreateHandlesAndInit();

    FilterRecord* fr = gFilterRecord;
    fr->bufferSpace = 0;
    // The host keeps at most two copies of the whole image for the plug-in's
    // fetches. In 64 bits: a large 16-bit document overflows 32.
    const VRect whole = GetWholeImageRect(fr);
    const int64_t planes = fr->planes + (fr->haveMask ? 1 : 0);
    const int64_t need = 2 * static_cast<int64_t>(whole.right - whole.left) * (whole.bottom - whole.top) * planes;
    if (need >= 0 && fr->maxSpace > need) fr->maxSpace = static_cast<int32_t>(need);

    // The image buffer is one host buffer, whose size is an int32: a filter area
    // that does not fit is refused here, before anything is fetched.
    const VRect filter = GetFilterRect(fr);
    if (*gResult == noErr &&
        ImageBufferBytes(fr->planes, filter.right - filter.left, filter.bottom - filter.top, fr->depth) > INT32_MAX) {
        ZVPluginErrorMessage_NotEnoughMemory();
        *gResult = memFullErr;
    }
}

void DoStart() {
    FilterRecord* fr = gFilterRecord;
    if (fr == nullptr || (fr->imageMode != plugInModeRGBColor && fr->imageMode != plugInModeRGB48)) return;
    LockHandles();
    if (*gResult != noErr) return;

    // First fetch: the whole image.
    SetInRect(fr, GetWholeImageRect(fr));
    SetOutRect(fr, kEmptyRect);
    SetMaskRect(fr, kEmptyRect);
    fr->inLoPlane = 0;
    fr->inHiPlane = 2;
    fr->inputRate = kRateOne;
    fr->maskRate = kRateOne;
    const OSErr fetched = Advance(fr);
    if (fetched != noErr) {
        *gResult = fetched;  // stop at the host's first error; nothing is written back
        return;
    }

    bool showDialog = true, paramsRead = false;
    ReadScriptParameters(gParams, &showDialog, &paramsRead);
    if (paramsRead) NSLog_PrintParams("Parameters read from the action", &gParams);
    _SetFilterRecord(fr);
    auto cache = std::make_unique<PrecalcParams>();

    switch (CreateImageBufferFast()) {
        case BufferOutcome::Ready: ResetImageBufferFastMethod(); break;
        case BufferOutcome::TooLarge:
            ZVPluginErrorMessage_NotEnoughMemory();
            *gResult = memFullErr;
            break;
        case BufferOutcome::Refused:
            ZVPluginErrorMessage_NotEnoughMemory();
            *gResult = userCanceledErr;
            break;
    }

    if (*gResult == noErr) {
        bool ok = true;
        if (showDialog) {
            ok = DoUI(fr, paramsRead, cache.get());
            gData->askForParameters = 0;
            if (!ok) *gResult = userCanceledErr;
        } else {
            gData->askForParameters = 0;
        }
        if (ok) {
            bool rendered = false;
            try {
                rendered = DoFilterFast(cache.get());
            } catch (const std::bad_alloc&) {
                rendered = false;
            }
            if (!rendered && *gResult == noErr) {
                ZVPluginErrorMessage_NotEnoughMemory();
                *gResult = userCanceledErr;
            }
        }
    }

    ReportProgress(8, 10);
    std::fputs("Before CopyImageBufferFastMethod\n", stderr);
    if (*gResult == noErr) {
        CopyImageBufferFastMethod();
        gConfirmedParams.CopyParams(&gParams);
        gHaveConfirmedParams = true;
    }
    ReportProgress(9, 10);
    std::fputs("Before FreeZVMemory\n", stderr);
    FreeZVMemory(true);
    ReportProgress(10, 10);
    std::fputs("Before DeleteImageBufferFast\n", stderr);
    DeleteImageBufferFast();
    ReportProgress(10, 10);
    cache.reset();
    // The host record is valid only during this call: the engine and the noise
    // module go back to the C heap.
    _SetFilterRecord(nullptr);
    SetNoiseFilterRecord(nullptr);
}

void DoContinue() {
    SetInRect(gFilterRecord, kEmptyRect);
    SetOutRect(gFilterRecord, kEmptyRect);
    SetMaskRect(gFilterRecord, kEmptyRect);
}

void DoFinish() {
    UnlockHandles();
    WriteScriptParameters(gParams);
}
