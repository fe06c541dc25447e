// The plug-in's one exported entry: stores the call's blocks, dispatches the
// selector, and unlocks the handles after every selector but About.
#include <cstdio>
#include <exception>

#include "psplugin/Plugin.h"

FilterRecord* gFilterRecord = nullptr;
intptr_t* gDataHandle = nullptr;
int16_t* gResult = nullptr;
void* sSPBasic = nullptr;
FilterData* gData = nullptr;
ParametersZV gParams;
ParametersZV gConfirmedParams;
bool gHaveConfirmedParams = false;
void* m_pImageBlob = nullptr;
void* m_pImageParam = nullptr;

void ReportProgress(int32_t done, int32_t total) {
    if (gFilterRecord != nullptr && gFilterRecord->progressProc != nullptr) gFilterRecord->progressProc(done, total);
}

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t* data,
                                                                  int16_t* result) {
    if (result == nullptr) return;  // nowhere to answer
    gFilterRecord = static_cast<FilterRecord*>(block);
    gDataHandle = data;
    gResult = result;
    // No exception may cross into the host: one that escapes a selector is memory
    // the plug-in could not have.
    try {
        if (selector == filterSelectorAbout) {
            sSPBasic = block != nullptr ? static_cast<AboutRecord*>(block)->sSPBasic : nullptr;
        } else if (gFilterRecord != nullptr) {
            sSPBasic = gFilterRecord->sSPBasic;
            if (gFilterRecord->bigDocumentData != nullptr) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
        }
        switch (selector) {
            case filterSelectorAbout: DoAbout(static_cast<AboutRecord*>(block)); break;
            case filterSelectorParameters: DoParameters(); break;
            case filterSelectorPrepare: DoPrepare(); break;
            case filterSelectorStart: DoStart(); break;
            case filterSelectorContinue: DoContinue(); break;
            case filterSelectorFinish: DoFinish(); break;
            default: break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Orcada: %s\n", e.what());
        *gResult = memFullErr;
    } catch (...) {
        *gResult = memFullErr;
    }
    std::fprintf(stderr, "Exiting PluginMain with result = %d\n", *gResult);
    if (selector != filterSelectorAbout && gFilterRecord != nullptr) UnlockHandles();
}
