// The two handles the host keeps for the plug-in between calls: the parameters
// handle (the filter record's parameters field, never written) and the data handle
// (the host's data word) holding FilterData.
#include <cstring>

#include "psplugin/Plugin.h"

namespace {

// Makes sure the host holds both blocks, then pins the data block so that gData works as a plain
// pointer. The Create functions fill only an empty slot, LockHandles turns the data handle into
// gData, and UnlockHandles gives the lock back. Code that uses gData, InitData included, has to
// run between those two. Failures are reported through *gResult, which the caller has to check.
HandleProcs* Procs() { return gFilterRecord != nullptr ? gFilterRecord->handleProcs : nullptr; }

Handle DataHandle() { return gDataHandle != nullptr ? reinterpret_cast<Handle>(*gDataHandle) : nullptr; }

}  // namespace

void CreateParametersHandle() {
    if (gFilterRecord->parameters != nullptr) return;
    HandleProcs* procs = Procs();
    gFilterRecord->parameters = procs != nullptr && procs->newProc != nullptr ? procs->newProc(kParametersHandleBytes)
                                                                              : nullptr;
    if (gFilterRecord->parameters == nullptr) *gResult = memFullErr;
}

void CreateDataHandle() {
    if (gDataHandle == nullptr) {
        *gResult = memFullErr;
        return;
    }
    // An existing handle is kept, so the FilterData in it carries over from one call to the next.
    if (DataHandle() != nullptr) return;
    HandleProcs* procs = Procs();
    Handle h = procs != nullptr && procs->newProc != nullptr ? procs->newProc(kDataHandleBytes) : nullptr;
    if (h == nullptr) {
        *gResult = memFullErr;
        return;
    }
    *gDataHandle = reinterpret_cast<intptr_t>(h);
}

void InitParameters() { gParams.SetToDefault(); }

void InitData() {
    gData->askForParameters = 1;
    gData->normalBufferId = nullptr;
    gData->normalBuffer = nullptr;
    gData->fastBufferId = nullptr;
    gData->fastBuffer = nullptr;
}

void LockHandles() {
    // Cleared first, so that a failure below leaves gData null instead of a pointer from an
    // earlier lock.
    gData = nullptr;
    if (gFilterRecord == nullptr || gFilterRecord->parameters == nullptr || DataHandle() == nullptr) {
        *gResult = filterBadParameters;
        return;
    }
    HandleProcs* procs = Procs();
    char* p = procs != nullptr && procs->lockProc != nullptr ? procs->lockProc(DataHandle(), 1) : nullptr;
    if (p == nullptr) {
        *gResult = memFullErr;
        return;
    }
    gData = reinterpret_cast<FilterData*>(p);
}

void UnlockHandles() {
    HandleProcs* procs = Procs();
    // Procs() is null when gFilterRecord is, so this return also guards the dereference below.
    if (procs == nullptr || procs->unlockProc == nullptr) return;
    if (Handle h = DataHandle()) procs->unlockProc(h);
    if (gFilterRecord->parameters != nullptr) procs->unlockProc(gFilterRecord->parameters);
    gData = nullptr;
}
