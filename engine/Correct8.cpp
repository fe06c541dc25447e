// One-pass correction of 8-bit images: levels and tint into the image and a value
// plane of channel maxima (x 128), tone curves on that plane blended by the
// local-contrast map, sharpening of the plane, the plane back onto the colours,
// skin tone, and the colour look-up or light diffusion.
#include <cstdlib>
#include <memory>

#include "engine/BiasCurves.h"
#include "engine/ColorLUT.h"
#include "engine/CorrectionCore.h"
#include "engine/Sharpen.h"
#include "engine/SkinTone.h"

namespace {

using namespace zvcorrect;

// Corrects width x height pixels of the image (read from `src` when it has a blob).
int Correct8(ZentrovaImageTransfer* image, const Source& src, ZVIMAGEPARAM* param, const Settings& s, int width,
             int height) {
    if (image == nullptr || param == nullptr) return 0;
    if (width < 0 || height < 0 || !SourceFits(src, 0, width, height)) return 0;
    const int bias = EffectiveBias(s.biasCurve, true);
    const bool buildMap = s.contrastOn && param->contrastValid == 0;
    const bool mapOnly = !s.sharpenOn && bias == kBiasTrialOnly;
    if (s.contrastOn && !MapUsable(*param, kContrastMapInt16)) return 0;
    if (s.contrastOn && !mapOnly && !(s.scale > 0.0f)) return 0;

    Prepared prep;
    if (!Prepare(*param, s, 255, s.stretch != 0, &prep)) return 0;
    if (width == 0 || height == 0) return 1;  // nothing to correct

    // All scratch is taken before the pixels are touched.
    Allocator alloc;
    float* c1 = reinterpret_cast<float*>(alloc.AllocatePrivate(256 * sizeof(float), false));
    float* c2 = reinterpret_cast<float*>(alloc.AllocatePrivate(256 * sizeof(float), false));
    const int64_t planeBytes = PlaneBytes(width, height, 2);
    if (c1 == nullptr || c2 == nullptr || planeBytes < 0) return 0;
    auto* m = reinterpret_cast<int16_t*>(alloc.AllocatePrivate(static_cast<int>(planeBytes), false));
    if (m == nullptr) return 0;
    ContrastBuilder8 builder(alloc);
    if (buildMap && !builder.Allocate(width, height)) return 0;
    std::unique_ptr<int16_t, FreeDeleter> contrast;
    if (s.contrastOn && !mapOnly) {
        const int64_t bytes = 2 * (static_cast<int64_t>(width) * height + width) + 16;
        contrast.reset(static_cast<int16_t*>(std::malloc(static_cast<size_t>(bytes))));
        if (contrast == nullptr) return 0;
    }
    if (BuildCurves(c1, c2, s, prep.strength, 256) == 0) return 0;

    auto* rp = static_cast<uint8_t*>(image->data[0]);
    auto* gp = static_cast<uint8_t*>(image->data[1]);
    auto* bp = static_cast<uint8_t*>(image->data[2]);
    const std::ptrdiff_t ps = image->columnBytes, rs = image->rowBytes;

    // Stage 1: tint and levels.
    uint8_t levels[256];
    for (int i = 0; i < 256; ++i) levels[i] = static_cast<uint8_t>(Levels(prep, i - prep.offset));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src.blob != nullptr
                                ? src.blob->data + static_cast<std::ptrdiff_t>(src.r0 + y) * src.blob->rowBytes +
                                      static_cast<std::ptrdiff_t>(src.c0) * 3
                                : nullptr;
        int16_t* mrow = m + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t at = At(x, y, ps, rs);
            int R, G, B;
            if (in != nullptr) {
                B = in[3 * x];
                G = in[3 * x + 1];
                R = in[3 * x + 2];
            } else {
                R = rp[at];
                G = gp[at];
                B = bp[at];
            }
            int out[3];
            if (prep.tint) {
                TintLevels(prep, 255, R, G, B, out);
            } else {
                out[0] = levels[R];
                out[1] = levels[G];
                out[2] = levels[B];
            }
            rp[at] = static_cast<uint8_t>(out[0]);
            gp[at] = static_cast<uint8_t>(out[1]);
            bp[at] = static_cast<uint8_t>(out[2]);
            mrow[x] = static_cast<int16_t>(std::max({out[0], out[1], out[2]}) * 128);
        }
    }
    if (Cancelled(s, 1)) return 0;

    // Stage 2: tone curves on the value plane.
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(width) * height;
    if (!s.contrastOn) {
        int16_t tone[256];
        for (int i = 0; i < 256; ++i) {
            const float v = std::clamp(static_cast<float>(i) * c1[i], 0.0f, 255.0f);
            tone[i] = static_cast<int16_t>(static_cast<double>(v) * 128.0);
        }
        for (std::ptrdiff_t i = 0; i < count; ++i) m[i] = tone[m[i] / 128];
    } else {
        if (buildMap) builder.Build(m, param);
        if (!mapOnly) {
            int16_t* sp = contrast.get();
            ScaleContrast16(static_cast<const int16_t*>(param->contrastMap), sp, width, height, s.scale,
                            s.x0 + src.c0, s.y0 + src.r0, param->contrastWidth, param->contrastHeight);
            const float low = static_cast<float>(param->contrastLow);
            const float high = static_cast<float>(param->contrastHigh);
            for (std::ptrdiff_t i = 0; i < count; ++i) {
                const float t = ContrastWeight(static_cast<float>(sp[i] / 128), low, high);
                const int level = m[i] / 128;
                const float gain = t * c1[level] + (1.0f - t) * c2[level];
                const float v = std::clamp(static_cast<float>(level) * gain, 0.0f, 255.0f);
                m[i] = static_cast<int16_t>(static_cast<int>(v) * 128);
            }
            contrast.reset();
        }
    }
    if (Cancelled(s, 2)) return 0;

    // Stage 3: sharpening, with the strength of the whole image.
    if (s.sharpenOn) {
        const int fullW = src.blob != nullptr ? src.blob->width : width * s.tilesPerSide;
        const int fullH = src.blob != nullptr ? src.blob->height : height * s.tilesPerSide;
        Sharpen1616S(m, width, height, SharpenScalar(fullW, fullH) * s.sharpenScale);
    }
    if (Cancelled(s, 3)) return 0;

    // Stage 4: the value plane back onto the colours.
    if (bias == 0) {
        for (int y = 0; y < height; ++y) {
            const int16_t* mrow = m + static_cast<std::ptrdiff_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                const std::ptrdiff_t at = At(x, y, ps, rs);
                RestoreByRatio(rp + at, gp + at, bp + at, static_cast<float>(mrow[x]), 128.0f, 255.0f);
            }
        }
    } else if (bias != kBiasTrialOnly) {
        if (Bias8S(rp, gp, bp, m, width, height, image->columnBytes, image->rowBytes, static_cast<BIASCURVE>(bias),
                   s.biasScale) == 0)
            return 0;
    }
    if (Cancelled(s, 4)) return 0;

    // Stage 5: skin tone.
    if (s.skinToneOn) sdf_modi_skin_ia8(rp, gp, bp, height, width, image->columnBytes, image->rowBytes, s.skinToneStrength);
    if (Cancelled(s, 5)) return 0;

    // Stage 6: colour look-up or light diffusion.
    if (s.dcfOn) {
        DCF_correction8(s.dcfMode, s.lightDiffusionOn, rp, gp, bp, width, height, image->columnBytes, image->rowBytes);
    } else if (s.lightDiffusionOn) {
        LightDiffusion8(rp, gp, bp, width, height, image->columnBytes, image->rowBytes);
    }
    if (Cancelled(s, 6)) return 0;
    return 1;
}

}  // namespace

int ApplyImageUnifiedParam8(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0, float scale,
                            int tilesPerSide, int tintOn, int tintLevel, float tintStrength, int vibrancyOn,
                            int percentile, int blackEnhance, int autoExposure, int aggressiveness, int cap,
                            int* exposureStrength, int contrastOn, float contrastAmount, int sharpenOn,
                            float sharpenScale, int skinToneOn, SKINTONEVERSION, float skinToneStrength, int dcfOn,
                            DCFMODE dcfMode, int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve,
                            float biasScale, int stretch, ZVProgressProc progress, void* context) {
    Source src;
    src.blob = static_cast<const ZENTROVAIMAGEBLOB*>(blob);
    if (image == nullptr) return 0;
    // A blob is read whole: its size is the size of the correction.
    const int width = src.blob != nullptr ? src.blob->width : image->width;
    const int height = src.blob != nullptr ? src.blob->height : image->height;
    const Settings s = MakeSettings(x0, y0, scale, tilesPerSide, tintOn, tintLevel, tintStrength, vibrancyOn,
                                    percentile, blackEnhance, autoExposure, aggressiveness, cap, exposureStrength,
                                    contrastOn, contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength,
                                    dcfOn, dcfMode, lightDiffusionOn, curveSelector, biasCurve, biasScale, stretch,
                                    progress, context);
    return Correct8(image, src, static_cast<ZVIMAGEPARAM*>(imageParam), s, width, height);
}

int ApplyImageUnifiedParamLocal8(ZentrovaImageTransfer* image, void* blob, void* imageParam, int x0, int y0,
                                 float scale, int r0, int c0, int, int, int tilesPerSide, int tintOn, int tintLevel,
                                 float tintStrength, int vibrancyOn, int percentile, int blackEnhance,
                                 int autoExposure, int aggressiveness, int cap, int* exposureStrength, int contrastOn,
                                 float contrastAmount, int sharpenOn, float sharpenScale, int skinToneOn,
                                 SKINTONEVERSION, float skinToneStrength, int dcfOn, DCFMODE dcfMode,
                                 int lightDiffusionOn, int curveSelector, BIASCURVE biasCurve, float biasScale,
                                 int stretch, ZVProgressProc progress, void* context) {
    if (image == nullptr) return 0;
    Source src;
    src.blob = static_cast<const ZENTROVAIMAGEBLOB*>(blob);
    if (src.blob != nullptr) {
        src.r0 = r0;
        src.c0 = c0;
    }
    const Settings s = MakeSettings(x0, y0, scale, tilesPerSide, tintOn, tintLevel, tintStrength, vibrancyOn,
                                    percentile, blackEnhance, autoExposure, aggressiveness, cap, exposureStrength,
                                    contrastOn, contrastAmount, sharpenOn, sharpenScale, skinToneOn, skinToneStrength,
                                    dcfOn, dcfMode, lightDiffusionOn, curveSelector, biasCurve, biasScale, stretch,
                                    progress, context);
    return Correct8(image, src, static_cast<ZVIMAGEPARAM*>(imageParam), s, image->width, image->height);
}
