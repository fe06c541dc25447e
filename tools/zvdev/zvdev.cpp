// Development command of the correction engine.
//
//   zvdev params [name=value ...]   the correction record after the given fields are
//                                   set and its master strength (iUber) is applied
//   zvdev develop [--bits 8|16] INPUT OUTPUT [name=value ...]
//                                   analyses a reduced copy of an image file, corrects
//                                   the full image and writes it
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/zvdev/Develop.h"
#include "tools/zvdev/RecordFields.h"
#include "engine/Zentrova.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zvdev params [name=value ...]\n"
                 "  Prints the correction record with the given fields set and the master\n"
                 "  strength iUber (100 = neutral) applied, and which stages would run.\n"
                 "usage: zvdev develop [--bits 8|16] INPUT OUTPUT [name=value ...]\n"
                 "  Analyses and corrects a JPEG, PNG or TIFF file and writes the result.\n");
    return 2;
}

int params(int argc, char** argv) {
    ParametersZV p;
    for (int i = 0; i < argc; ++i) {
        std::string error;
        if (!SetRecordField(p, argv[i], &error)) {
            std::fprintf(stderr, "zvdev: %s\n", error.c_str());
            return 2;
        }
    }
    ParametersZV effective;
    effective.CopyWithUberStrength(&p, p.iUber - 100);
    std::printf("%-24s %12s %12s\n", "field", "set", "effective");
    for (const auto& f : RecordFields())
        std::printf("%-24s %12s %12s\n", f.name, FormatRecordField(f, p).c_str(),
                    FormatRecordField(f, effective).c_str());
    std::printf("\ntone and colour stage: %s\nface stage: %s\n", effective.doZV() ? "runs" : "off",
                effective.doFB() ? "runs" : "off");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "params") == 0) return params(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "develop") == 0) return DevelopCommand(argc - 2, argv + 2);
    return usage();
}
