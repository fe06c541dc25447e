// Development command of the correction engine.
//
//   zvdev params [name=value ...]   the correction record after the given fields are
//                                   set and its master strength (iUber) is applied
//   zvdev develop [--bits 8|16] INPUT OUTPUT [name=value ...]
//   zvdev develop [--bits 8|16] --in-place INPUT [name=value ...]
//                                   analyses a reduced copy of an image file, corrects
//                                   the full image and writes it (or writes it back)
#include <cstdio>
#include <cstring>

#include "tools/zvdev/Develop.h"
#include "tools/zvdev/RecordFields.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zvdev params [name=value ...]\n"
                 "  Prints the correction record with the given fields set and the master\n"
                 "  strength iUber (100 = neutral) applied, and which stages would run.\n"
                 "usage: zvdev develop [--bits 8|16] INPUT OUTPUT [name=value ...]\n"
                 "       zvdev develop [--bits 8|16] --in-place INPUT [name=value ...]\n"
                 "  Analyses and corrects a JPEG, PNG, TIFF or BMP file and writes the result.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "params") == 0) return ParamsCommand(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "develop") == 0) return DevelopCommand(argc - 2, argv + 2);
    return usage();
}
