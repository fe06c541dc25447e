// List files of the stand-alone application: any bytes parse without a crash, the
// parse keeps every line, and a quality is only ever one the writer accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "editor/app/LaunchProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ListFile list = ParseListFile(bytes);
    if (list.quality && !(*list.quality > 0.1f && *list.quality <= 1.0f)) std::abort();
    if (list.show && list.showLine != QLatin1String("Show")) std::abort();
    if (list.paths.size() > list.lines.size()) std::abort();
    for (const QString& p : list.paths) {
        if (p.isEmpty() || p.contains(QLatin1Char('\n'))) std::abort();
    }
    // The same lines as the names of an open request.
    const OpenRequest request = ParseOpenRequest(list.lines);
    if (!(request.jpegQuality > 0.1f && request.jpegQuality <= 1.0f)) std::abort();
    (void)QuotedPath(list.forcedPreset);
    return 0;
}
