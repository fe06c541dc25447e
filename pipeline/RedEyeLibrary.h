// The two calls into the red-eye library, with the flags the pipeline passes.
#pragma once

#include "pipeline/RedEyeRecords.h"

// Detection on the analysis copy and the full image (through its reference); the
// library links the regions it finds into `list`. 0 on success.
int RedEyeDetect(RedEyeImageDesc* analysis, RedEyeImageRef* full, tagRE_LIST* list);
// Correction of the listed regions on `image` (a preview or the full image). 0 on
// success.
int RedEyeCorrect(RedEyeImageDesc* image, tagRE_LIST* list);

// --- for tests: replacements of the two calls (null restores the library). -------
struct RedEyeEntries {
    int (*detect)(RedEyeImageDesc* analysis, RedEyeImageRef* full, tagRE_LIST* list) = nullptr;
    int (*correct)(RedEyeImageDesc* image, tagRE_LIST* list) = nullptr;
};
RedEyeEntries SetRedEyeEntriesForTesting(const RedEyeEntries& entries);
