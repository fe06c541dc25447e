// Analysis and full correction chain of a 24-megapixel photograph with faces
// (derived/large/sample1-6000x4000.jpg from the photograph cache, three faces), split
// by stage, beside a plain copy of the decoded image in the same run, and the peak
// memory of the process as a multiple of the decoded image.
//
//   build/bin/bench_pipeline [PHOTO] [REPS]
//
// Each figure is the fastest of REPS runs (default 3). The record is the defaults
// (tone and colour, noise removal, red eye) with automatic exposure and tint, noise
// preset 4, skin smoothing at 60 and eye enhancement at 50; the flash counts as fired so that the
// red-eye detection runs too. Not a test: the figures depend on the machine's load.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/Chain.h"
#include "platform/ImageRead.h"

namespace {

double PeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    const char* cache = std::getenv("ORCADA_PHOTO_CACHE");
    const std::string root = cache ? cache : std::string(home ? home : "") + "/.cache/orcada/photos";
    const std::string path = argc > 1 ? argv[1] : root + "/derived/large/sample1-6000x4000.jpg";
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    RasterImage source;
    try {
        source = ReadImageFile(path);
    } catch (const ImageFileError& e) {
        std::fprintf(stderr, "bench_pipeline: %s (run scripts/setup)\n", e.what());
        return 1;
    }
    const double decodedMB = static_cast<double>(source.data.size()) / (1024.0 * 1024.0);
    const RasterImage copy = ReducedCopy(source, kAnalysisMaxSide);

    ParametersZV record;
    record.bASS = 1, record.bTint = 1;
    record.fSilkora = true, record.iSilkora = 60;
    record.fEyeenh = true, record.iEyeenh = 50;
    // Noise preset 4 (sensitivity 5): the upscaled photograph has too little noise for
    // a profile at sensitivity 0, and the stage is to be timed.
    record.iPresetNumber = 4;
    const ParametersZV effective = EffectiveRecord(record);
    ShotFacts facts;
    facts.iso = 800;
    facts.flashFired = true;

    using Clock = std::chrono::steady_clock;
    double copySeconds = 1e9;
    ChainTimes best;
    best.analysisTone = best.analysisNoise = best.analysisRedEye = best.analysisFaces = 1e9;
    best.noise = best.tone = best.blend = best.redEye = best.faces = 1e9;
    double bestAnalysis = 1e9, bestChain = 1e9;
    int faces = 0;
    RasterImage work = source;
    for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        std::memcpy(work.data.data(), source.data.data(), source.data.size());
        copySeconds = std::min(copySeconds, std::chrono::duration<double>(Clock::now() - t0).count());

        PrecalcParams cacheRecord;
        ZentrovaImageTransfer full = work.Transfer();
        RasterImage reduced = copy;
        ZentrovaImageTransfer analysis = reduced.Transfer();
        ChainTimes t;
        if (!AnalyseForChain(&cacheRecord, full, analysis, effective, facts, &t)) {
            std::fprintf(stderr, "bench_pipeline: the analysis failed\n");
            return 1;
        }
        faces = cacheRecord.sfbFaceCount;
        const ChainReport c = RunCorrectionChain(effective, &full, &cacheRecord);
        t.noise = c.times.noise, t.tone = c.times.tone, t.blend = c.times.blend, t.redEye = c.times.redEye;
        t.faces = c.times.faces;
        bestAnalysis = std::min(bestAnalysis, t.Analysis());
        bestChain = std::min(bestChain, t.Correction());
        best.analysisTone = std::min(best.analysisTone, t.analysisTone);
        best.analysisNoise = std::min(best.analysisNoise, t.analysisNoise);
        best.analysisRedEye = std::min(best.analysisRedEye, t.analysisRedEye);
        best.analysisFaces = std::min(best.analysisFaces, t.analysisFaces);
        best.noise = std::min(best.noise, t.noise);
        best.tone = std::min(best.tone, t.tone);
        best.redEye = std::min(best.redEye, t.redEye);
        best.faces = std::min(best.faces, t.faces);
    }
    std::fprintf(stderr, "\n");
    std::printf("%s: %d x %d (%.1f megapixels), %d faces, %d threads available, best of %d\n", path.c_str(),
                source.width, source.height, source.width * static_cast<double>(source.height) / 1e6, faces,
                static_cast<int>(std::thread::hardware_concurrency()), reps);
    std::printf("buffer copy of the decoded image (%.0f MB): %.3f s\n", decodedMB, copySeconds);
    std::printf("analysis %.3f s: tone and colour of the %d x %d copy %.3f, noise (two profiles) %.3f, "
                "red eye %.3f, faces %.3f\n",
                bestAnalysis, copy.width, copy.height, best.analysisTone, best.analysisNoise, best.analysisRedEye,
                best.analysisFaces);
    std::printf("correction %.3f s: noise %.3f, tone and colour %.3f, red eye %.3f, faces %.3f\n", bestChain,
                best.noise, best.tone, best.redEye, best.faces);
    std::printf("peak memory %.0f MB = %.2f x the decoded image (the decoded source and its working copy "
                "included)\n",
                PeakMegabytes(), PeakMegabytes() / decodedMB);
    return 0;
}
