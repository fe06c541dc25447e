// The develop subcommand (see Develop.h).
#include "tools/zvdev/Develop.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ImageParam.h"
#include "pipeline/Chain.h"
#include "platform/ImageRead.h"
#include "platform/ImageWrite.h"
#include "tools/zvdev/RecordFields.h"
#include "platform/ShotFacts.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int DevelopUsage() {
    std::fprintf(stderr,
                 "usage: zvdev develop [--bits 8|16] INPUT OUTPUT [name=value ...]\n"
                 "  Reads a JPEG, PNG or TIFF file with its ISO and flash (EXIF; ISO capped at %d),\n"
                 "  analyses it (tone and colour on a copy whose longer side is at most %d pixels;\n"
                 "  noise, red eye and faces on the full image), runs the correction chain (noise,\n"
                 "  tone and colour, opacity blend, red eye, faces) with the correction record\n"
                 "  (defaults, or the fields given) and writes OUTPUT (.png, .jpg or .tif). --bits\n"
                 "  converts the pixels to 8 or 16 bits per sample before the analysis.\n",
                 kMaxShotIso,
                 kAnalysisMaxSide);
    return 2;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::exists(b, ec) && std::filesystem::equivalent(a, b, ec);
}

}  // namespace

int DevelopCommand(int argc, char** argv) {
    int bits = 0;
    std::vector<std::string> positional, fields;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bits") {
            if (i + 1 >= argc) return DevelopUsage();
            const std::string b = argv[++i];
            if (b != "8" && b != "16") {
                std::fprintf(stderr, "zvdev: --bits takes 8 or 16, not %s\n", b.c_str());
                return 2;
            }
            bits = std::stoi(b);
        } else if (a.find('=') != std::string::npos && positional.size() >= 2) {
            fields.push_back(a);
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "zvdev: unknown option %s\n", a.c_str());
            return DevelopUsage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return DevelopUsage();
    const std::string& input = positional[0];
    const std::string& output = positional[1];
    if (!KnownOutputType(output)) {
        std::fprintf(stderr, "zvdev: %s: unknown output type (use .png, .jpg or .tif)\n", output.c_str());
        return 2;
    }
    if (SameFile(input, output)) {
        std::fprintf(stderr, "zvdev: the output would overwrite the input %s\n", input.c_str());
        return 2;
    }
    ParametersZV record;
    for (const std::string& f : fields) {
        std::string error;
        if (!SetRecordField(record, f, &error)) {
            std::fprintf(stderr, "zvdev: %s\n", error.c_str());
            return 2;
        }
    }
    const ParametersZV effective = EffectiveRecord(record);

    try {
        auto start = std::chrono::steady_clock::now();
        RasterImage image = ReadImageFile(input);
        if (bits != 0) image = ConvertBits(image, bits);
        std::printf("%s: %d x %d, %d bits, %d channels (read in %.3f s)\n", input.c_str(), image.width, image.height,
                    image.bits, image.channels, Seconds(start));
        const FileShotFacts file = ReadShotFacts(input);
        ShotFacts facts;
        facts.iso = file.iso;
        facts.cameraModel = file.cameraModel.empty() ? nullptr : file.cameraModel.c_str();
        facts.flashFired = file.flashFired;
        std::printf("shot: ISO %d%s, flash %s, camera %s%s%s\n", facts.iso,
                    facts.iso == kMaxShotIso ? " (capped)" : "", facts.flashFired ? "fired" : "not fired",
                    file.cameraModel.empty() ? "unknown" : file.cameraModel.c_str(), file.note.empty() ? "" : "; ",
                    file.note.c_str());

        RasterImage copy = ReducedCopy(image, kAnalysisMaxSide);
        ZentrovaImageTransfer full = image.Transfer(), reduced = copy.Transfer();
        PrecalcParams cache;
        ChainTimes analysis;
        if (!AnalyseForChain(&cache, full, reduced, effective, facts, &analysis)) {
            std::fprintf(stderr, "zvdev: %s: the analysis failed (a single-valued image, or out of memory); "
                                 "nothing written\n", input.c_str());
            return 1;
        }
        std::printf("\nanalysis: %.3f s (tone and colour of the %d x %d copy %.3f s, noise %.3f s, red eye %.3f s, "
                    "faces %.3f s)\n", analysis.Analysis(), copy.width, copy.height, analysis.analysisTone,
                    analysis.analysisNoise, analysis.analysisRedEye, analysis.analysisFaces);
        if (const auto* param = static_cast<const ZVIMAGEPARAM*>(cache.getPrecalcZV())) {
            std::printf("  black offset %d, white point %d, level-3 cast gains %.3f %.3f %.3f (%s)\n",
                        param->blackOffset, param->whitePoint[0], param->tintGain[3][0], param->tintGain[3][1],
                        param->tintGain[3][2], cache.tintDetected(TINT_LEVEL3) ? "tint needed" : "no tint needed");
            std::printf("  automatic exposure strengths (low, normal, high): %d %d %d; with tint: %d %d %d\n",
                        param->autoStrength[0][0], param->autoStrength[1][0], param->autoStrength[2][0],
                        param->autoStrength[0][4], param->autoStrength[1][4], param->autoStrength[2][4]);
        }
        std::printf("  noise profiles: sensitivity 0 %s, sensitivity 5 %s\n", cache.bNoiseDetected[0] ? "measured" : "none",
                    cache.bNoiseDetected[1] ? "measured" : "none");
        int regions = 0;
        for (tagRE_LIST* e = cache.getReList()->next; e != cache.getReList(); e = e->next) ++regions;
        if (cache.redeyeDetected()) std::printf("  red eye: %d regions\n", regions);
        else std::printf("  red eye: not detected (flash not fired, switched off, or the detection failed)\n");
        std::printf("  faces: %d\n", cache.sfbFaceCount);

        const ChainReport r = RunCorrectionChain(effective, &full, &cache);
        const auto line = [](const char* name, const StageOutcome& o, double seconds) {
            if (o.ran) std::printf("  %-14s %.3f s%s\n", name, seconds, o.done ? "" : " (changed nothing)");
            else std::printf("  %-14s off\n", name);
        };
        std::printf("\ncorrection: %.3f s\n", r.times.Correction());
        line("noise", r.noise, r.times.noise);
        line("tone, colour", r.tone, r.times.tone);
        if (r.tone.ran && r.tone.done)
            std::printf("    exposure strength %d%s\n", r.exposure,
                        effective.bExposure && effective.bASS ? " (automatic)" : "");
        line("opacity blend", r.blend, r.times.blend);
        line("red eye", r.redEye, r.times.redEye);
        line("faces", r.faces, r.times.faces);
        if (r.tone.ran && !r.tone.done) {
            std::fprintf(stderr, "zvdev: %s: the tone and colour correction failed; nothing written\n", input.c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        WriteImageFile(output, image);
        std::printf("wrote %s (%.3f s)\n", output.c_str(), Seconds(start));
    } catch (const ImageFileError& e) {
        std::fprintf(stderr, "zvdev: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zvdev: %s: out of memory\n", input.c_str());
        return 1;
    }
    return 0;
}
