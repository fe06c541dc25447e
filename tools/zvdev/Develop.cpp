// The develop step of the development command (see Develop.h); headed for the
// pipeline's tone-and-colour stage `DoZentrova` in pipeline/, where it moves when
// the pipeline is built.
#include "tools/zvdev/Develop.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/zvdev/RecordFields.h"
#include "engine/EngineEntry.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int DevelopUsage() {
    std::fprintf(stderr,
                 "usage: zvdev develop [--bits 8|16] INPUT OUTPUT [name=value ...]\n"
                 "  Reads a JPEG, PNG or TIFF file, analyses a copy whose longer side is at most %d\n"
                 "  pixels, corrects the full image with the correction record (defaults, or the\n"
                 "  fields given) and writes OUTPUT (.png, .jpg or .tif). --bits converts the\n"
                 "  pixels to 8 or 16 bits per sample before the analysis.\n",
                 kAnalysisMaxSide);
    return 2;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::exists(b, ec) && std::filesystem::equivalent(a, b, ec);
}

}  // namespace

ZVIMAGEPARAM* AnalyseCopy(RasterImage& copy) {
    ZentrovaImageTransfer t = copy.Transfer();
    void* blob = _AllocImageBlob(&t);
    if (blob == nullptr) return nullptr;
    void* param = _CalcImageBlobParam(blob, 0, nullptr, nullptr);
    _FreeImageBlob(blob);
    return static_cast<ZVIMAGEPARAM*>(param);
}

ParametersZV EffectiveRecord(const ParametersZV& p) {
    ParametersZV effective;
    effective.CopyWithUberStrength(&p, p.iUber - 100);
    return effective;
}

bool ToneStageRuns(const ParametersZV& effective) { return effective.doZV() && effective.iOpacity > 0; }

int CorrectWithRecord(const ParametersZV& p, RasterImage& image, ZVIMAGEPARAM* param, int analysedWidth,
                      int* exposure) {
    zvcorrect::Settings s = zvcorrect::ToneStageSettings(p, exposure);
    s.scale = static_cast<float>(image.width) / static_cast<float>(analysedWidth);
    ZentrovaImageTransfer t = image.Transfer();
    return ApplySettingsMT(&t, param, s);
}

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

        start = std::chrono::steady_clock::now();
        RasterImage copy = ReducedCopy(image, kAnalysisMaxSide);
        ZVIMAGEPARAM* param = AnalyseCopy(copy);
        if (param == nullptr) {
            std::fprintf(stderr, "zvdev: %s: the analysis failed (a single-valued image, or out of memory); "
                                 "nothing written\n", input.c_str());
            return 1;
        }
        std::printf("analysis of the %d x %d copy: %.3f s\n", copy.width, copy.height, Seconds(start));
        std::printf("  black offset %d, white point %d, level-3 cast gains %.3f %.3f %.3f (%s)\n", param->blackOffset,
                    param->whitePoint[0], param->tintGain[3][0], param->tintGain[3][1], param->tintGain[3][2],
                    _NeedTintCorrection(param, TINT_LEVEL3) ? "tint needed" : "no tint needed");
        std::printf("  automatic exposure strengths (low, normal, high): %d %d %d; with tint: %d %d %d\n",
                    param->autoStrength[0][0], param->autoStrength[1][0], param->autoStrength[2][0],
                    param->autoStrength[0][4], param->autoStrength[1][4], param->autoStrength[2][4]);

        int result = 0, exposure = 0;
        if (ToneStageRuns(effective)) {
            start = std::chrono::steady_clock::now();
            result = CorrectWithRecord(effective, image, param, copy.width, &exposure);
            if (result == 0)
                std::printf("correction of the full image: %.3f s, exposure strength %d%s\n", Seconds(start),
                            exposure, effective.bExposure && effective.bASS ? " (automatic)" : "");
        } else {
            std::printf("correction: no tone or colour setting is on; the image is written unchanged\n");
        }
        _FreeImageParam(param);
        if (result != 0) {
            std::fprintf(stderr, "zvdev: %s: the correction failed (code %d); nothing written\n", input.c_str(),
                         result);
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
