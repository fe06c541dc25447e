// One filter run of the plug-in in the test host on a photograph, timed: a plain copy
// of the document's buffer, the Start call split by the plug-in's progress steps, and
// peak memory as a multiple of the document (the host's buffers and in/out data, and
// the process's peak resident set, which also holds the host's document and the
// decoded file).
//
//   bench_psplugin_testhost PHOTO BITS [DESCRIPTOR.json]
//
// BITS is 8 or 16 (the file's samples converted first). Not a test: the figures
// depend on the machine's load. bench/testhost_run.sh runs it on the large
// photographs beside the development command.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ImageRead.h"
#include "tools/testhost/TestHost.h"

namespace {

double PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "8") != 0 && std::strcmp(argv[2], "16") != 0)) {
        std::fprintf(stderr, "usage: bench_psplugin_testhost PHOTO 8|16 [DESCRIPTOR.json]\n");
        return 2;
    }
    try {
        const int bits = std::atoi(argv[2]);
        RasterImage image = ReadImageFile(argv[1]);
        if (image.bits != bits) image = ConvertBits(image, bits);
        testhost::Document doc = testhost::DocumentFromImage(image);
        image = RasterImage{};
        testhost::RunOptions options;
        options.replay = argc > 3 ? testhost::ReadDescriptorFile(argv[3]) : testhost::Descriptor{};
        const double docBytes = static_cast<double>(doc.pixels.size());

        // A plain copy of the document's buffer, the fastest of three.
        double copy = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto t = std::chrono::steady_clock::now();
            std::vector<uint8_t> c(doc.pixels);
            copy = std::min(copy, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
            if (c.empty()) return 1;
        }

        testhost::TestHost host(ORCADA_PLUGIN_PATH);
        const testhost::RunResult r = host.Run(doc, options);
        if (r.result != noErr) {
            std::fprintf(stderr, "bench_psplugin_testhost: the plug-in answered %d\n", r.result);
            return 1;
        }
        const auto at = [&](int done) {
            for (const auto& p : r.progress)
                if (p.done == done) return p.seconds;
            return 0.0;
        };
        std::printf("%s: %d x %d (%.1f MP), %d bits, document %.0f MB\n", argv[1], doc.width, doc.height,
                    doc.width * double(doc.height) / 1e6, doc.depth, docBytes / 1e6);
        std::printf("  plain copy of the buffer  %7.3f s\n", copy);
        std::printf("  Start                     %7.3f s\n", r.startSeconds);
        std::printf("    fetches and fill        %7.3f s\n", at(1));
        std::printf("    analysis                %7.3f s\n", at(2) - at(1));
        std::printf("    noise                   %7.3f s\n", at(3) - at(2));
        std::printf("    tone and colour         %7.3f s\n", at(4) - at(3));
        std::printf("    opacity blend           %7.3f s\n", at(5) - at(4));
        std::printf("    red eye                 %7.3f s\n", at(6) - at(5));
        std::printf("    faces                   %7.3f s\n", at(8) - at(6));
        std::printf("    write-back              %7.3f s\n", at(9) - at(8));
        std::printf("    release                 %7.3f s\n", r.startSeconds - at(9));
        std::printf("  peak host memory          %7.2f x the document\n", r.peakHostBytes / docBytes);
        std::printf("  peak resident set         %7.2f x the document\n", PeakResidentBytes() / docBytes);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_psplugin_testhost: %s\n", e.what());
        return 1;
    }
}
