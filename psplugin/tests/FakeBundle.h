// A stand-in for the editor bundle, built only for the tests: a module exporting
// the bundle's factory that records every call it gets and answers as the test
// tells it through FakeBundleControl (the test opens the same file first, so it
// shares the module the plug-in loads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundle/OrcadaBundleInterface.h"

struct FakeBundleState {
    // How to answer.
    int32_t interfaceVersion = kOrcadaBundleInterfaceVersion;
    bool refuseController = false;
    bool cancel = false;
    bool haveAnswer = false;         // chosenParameters writes `answer` (else leaves the record)
    unsigned char answer[408] = {};  // a ParametersZV's bytes

    // What was called, one line per call with its arguments.
    std::vector<std::string> calls;
    // What was handed over.
    FilterRecord* record = nullptr;
    OrcadaBundleBitmap full{}, small{};
    std::vector<uint8_t> fullPixels, smallPixels;
    // The small bitmap as the preview shows it: colour-managed through the host's
    // displayPixels while the window is shown.
    std::vector<uint8_t> shownPixels;
    int displayCalls = 0;
    // The buffer procedures called from a worker thread while the window is shown:
    // the allocation's result, and whether the locked block could be written.
    OSErr workerAllocate = 1;
    bool workerLocked = false;
    bool workerOnOtherThread = false;
};

extern "C" FakeBundleState* FakeBundleControl();
using FakeBundleControlProc = FakeBundleState* (*)();
