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
#include "pipeline/PrecalcParams.h"
#include "platform/BitmapUtils.h"
#include "platform/ImageCodec.h"
#include "tools/zvdev/RecordFields.h"

namespace {

// Uses the steady clock, which does not follow changes of the system time, so the total printed at
// the end cannot jump or go negative.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Returns 2 so that a caller can print the text and leave in one statement. DevelopCommand uses 2
// for a command line it rejects before any work, and 1 for a run that failed.
int DevelopUsage() {
    std::fprintf(stderr,
                 "usage: zvdev develop [--bits 8|16] INPUT OUTPUT [name=value ...]\n"
                 "       zvdev develop [--bits 8|16] --in-place INPUT [name=value ...]\n"
                 "  Reads a JPEG, PNG, TIFF or BMP file with its colour profile (converted to sRGB),\n"
                 "  ISO and flash (EXIF; ISO capped at 3200), analyses it (tone and colour on a copy\n"
                 "  whose longer side is at most %d pixels; noise, red eye and faces on the full\n"
                 "  image), runs the correction chain (noise, tone and colour, opacity blend, red\n"
                 "  eye, faces) with the correction record (defaults, or the fields given) and\n"
                 "  writes OUTPUT (.png, .jpg, .tif or .bmp), or the input itself with --in-place,\n"
                 "  atomically, keeping its metadata, colour profile and stored orientation. --bits\n"
                 "  corrects at 8 or 16 bits per sample instead of the file's own depth.\n",
                 kAnalysisMaxSide);
    return 2;
}

// Compares the files themselves and not the spelling of the paths, so a link or a relative path to
// the input is caught too. The output often does not exist yet, so existence is tested first; an
// error in the comparison counts as not the same.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::exists(b, ec) && std::filesystem::equivalent(a, b, ec);
}

// DevelopCommand hands this to the pipeline as report.inspectAnalysis. It reads the results out of
// the cache and computes nothing but the total time and the number of red eye regions.
void PrintAnalysis(PrecalcParams& cache, const Bitmap& image) {
    std::printf("%d x %d, %d bits\n", image.width, image.height, image.bitsPerSample);
    // A stored 3200 may be the shot's real ISO or a higher one cut to the cap; the cache does not
    // tell them apart, so the text names both.
    std::printf("shot: ISO %d%s, flash %s, camera %s\n", cache.precalcISO,
                cache.precalcISO == 3200 ? " (3200 or capped to it)" : "", cache.bSkipRedEye ? "not fired" : "fired",
                cache.precalcCameraModel.empty() ? "unknown" : cache.precalcCameraModel.c_str());
    // The total is the sum of the four stage times, not a span measured on its own.
    std::printf("\nanalysis: %.3f s (tone and colour %.3f s, noise %.3f s, red eye %.3f s, faces %.3f s)\n",
                cache.analysisTimes.tone + cache.analysisTimes.noise + cache.analysisTimes.redEye +
                    cache.analysisTimes.faces,
                cache.analysisTimes.tone, cache.analysisTimes.noise, cache.analysisTimes.redEye,
                cache.analysisTimes.faces);
    // The tone and colour result can be null, and then its lines are left out while the rest is
    // still printed.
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
    // The list is circular and getReList() gives its head, which is not a region. The walk starts
    // after the head and stops on coming back to it, so a head that points to itself counts 0.
    int regions = 0;
    for (tagRE_LIST* e = cache.getReList()->next; e != cache.getReList(); e = e->next) ++regions;
    if (cache.redeyeDetected()) std::printf("  red eye: %d regions\n", regions);
    else std::printf("  red eye: not detected (flash not fired, switched off, or the detection failed)\n");
    std::printf("  faces: %d\n", cache.sfbFaceCount);
    // A redirected stdout is block buffered; the flush brings the analysis out before the
    // correction starts to take its time.
    std::fflush(stdout);
}

}  // namespace

// Checks the whole command line and builds the record before any image work, then lets
// processImageFromPath do the work and prints what the report holds. argv is read from index 0, so
// it must hold just the arguments after the subcommand's name. A result of 1 does not mean that no
// file was written: see the last two checks.
int DevelopCommand(int argc, char** argv) {
    // 0 stands for the file's own depth.
    int bits = 0;
    bool inPlace = false;
    std::vector<std::string> positional, fields;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Worked out anew for each argument, because --in-place lowers the number of file names
        // from two to one.
        const size_t wanted = inPlace ? 1 : 2;
        if (a == "--bits") {
            if (i + 1 >= argc) return DevelopUsage();
            const std::string b = argv[++i];
            if (b != "8" && b != "16") {
                std::fprintf(stderr, "zvdev: --bits takes 8 or 16, not %s\n", b.c_str());
                return 2;
            }
            bits = std::stoi(b);
        } else if (a == "--in-place") {
            // The option has to come before the input, since the number of file names expected
            // decides how the arguments after it are read.
            if (!positional.empty()) return DevelopUsage();
            inPlace = true;
        } else if (a.find('=') != std::string::npos && positional.size() >= wanted) {
            // An argument with an equals sign is a field only once the file names are complete, so
            // a=b.jpg can still be given as the input. This test comes before the one for a dash.
            fields.push_back(a);
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "zvdev: unknown option %s\n", a.c_str());
            return DevelopUsage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != (inPlace ? 1u : 2u)) return DevelopUsage();
    const std::string& input = positional[0];
    const std::string& output = inPlace ? positional[0] : positional[1];
    // Tested before the image is read, so that a wrong extension does not cost a whole analysis.
    // With --in-place this is the input's own extension.
    if (!FormatForExtension(output)) {
        std::fprintf(stderr, "zvdev: %s: unknown output type (use .png, .jpg, .tif or .bmp)\n", output.c_str());
        return 2;
    }
    if (!inPlace && SameFile(input, output)) {
        std::fprintf(stderr, "zvdev: the output would overwrite the input %s (use --in-place)\n", input.c_str());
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
    ParametersZV effective = EffectiveRecord(record);

    const auto start = std::chrono::steady_clock::now();
    std::printf("%s\n", input.c_str());
    std::fflush(stdout);
    // The call below fills this in; chain stays empty if the correction chain was not run.
    FullScaleReport report;
    report.inspectAnalysis = PrintAnalysis;
    std::string error;
    const bool written = BitmapUtils::processImageFromPath(input, output, &effective, nullptr, nullptr, nullptr, false,
                                                           "zvdev develop", {}, 0, 1, &error, bits, &report);
    // Printed before the result is tested, so the stage times are shown even when the writing
    // failed afterwards.
    if (report.chain) {
        const ChainReport& r = *report.chain;
        // Tells three cases apart: a stage that was off, one that ran, and one that ran without
        // changing the image.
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
    }
    if (!written) {
        std::fprintf(stderr, "zvdev: %s; nothing written\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s (%.3f s in all)\n", output.c_str(), Seconds(start));
    // The file has been written here, but without correction; the result is still 1 so that a
    // script notices.
    if (!report.analysed) {
        std::fprintf(stderr, "zvdev: %s: the analysis failed (a single-valued image, or out of memory); "
                             "written uncorrected\n", input.c_str());
        return 1;
    }
    if (report.chain && report.chain->tone.ran && !report.chain->tone.done) {
        std::fprintf(stderr, "zvdev: %s: the tone and colour correction failed\n", input.c_str());
        return 1;
    }
    return 0;
}
