#include "pipeline/RedEyeLibrary.h"

#include <mutex>

#if __has_include("redeye/redeye.h")
#include "redeye/redeye.h"
#define ORCADA_LINKS_REDEYE 1
#endif

namespace {
std::mutex g_entriesMutex;
RedEyeEntries g_entries;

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
#ifdef ORCADA_LINKS_REDEYE
    return ReDetectAutoEx(analysis, full, 0, 0, 0, 0x7000000, list);
#else
    return -1;
#endif
}

int RedEyeCorrect(RedEyeImageDesc* image, tagRE_LIST* list) {
    if (auto* f = Entries().correct) return f(image, list);
#ifdef ORCADA_LINKS_REDEYE
    return ReCorrectRegions(image, list, 0, 0, 0);
#else
    return -1;
#endif
}
