/*
 * Forwards red-eye detection and correction to the library with fixed flags, or to replacement
 * functions when some are set.
 */
#include "pipeline/RedEyeLibrary.h"

#include <mutex>


namespace {
std::mutex g_entriesMutex;
RedEyeEntries g_entries;

// Returns a copy, so the lock is released before the chosen function runs and a long detection
// does not block others.
RedEyeEntries Entries() {
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    return g_entries;
}
}  // namespace

RedEyeEntries SetRedEyeEntriesForTesting(const RedEyeEntries& entries) {
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    const RedEyeEntries old = g_entries;
    g_entries = entries;
    return old;
}

int RedEyeDetect(RedEyeImageDesc* analysis, RedEyeImageRef* full, tagRE_LIST* list) {
    if (auto* f = Entries().detect) return f(analysis, full, list);
    return ReDetectAutoEx(analysis, full, 0, 0, 0, RE_DETECT_DEFAULT, list);
}

int RedEyeCorrect(RedEyeImageDesc* image, tagRE_LIST* list) {
    if (auto* f = Entries().correct) return f(image, list);
    return ReCorrectRegions(image, list, 0, 0, 0);
}
