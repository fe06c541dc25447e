/*
 * Runs the engine's entries from end to end on small generated scenes: pixels go into a blob, the
 * blob is analysed into a parameter record, and the record then steers the correction of an image.
 * Analyse and Correct wrap the two halves of that path, and Pipeline supplies the settings that
 * the correction tests vary. The record does not need its blob after the analysis, so one record
 * can serve several images. Besides the normal path, the tests pin down what happens when an
 * argument is null, memory is refused or the callback cancels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/EngineEntry.h"
#include "engine/tests/EntryCalls.h"
#include "engine/tests/AnalysisImages.h"
#include "engine/tests/RefusingHost.h"

namespace {

// A varied scene: a diagonal ramp with texture, its darkest sample at 12.
Rgb Scene(int x, int y) {
    // The lowest value is 12, reached at (0, 0), which gives the colour (22, 12, 13). The highest
    // possible is 12 + 149 + 39 = 200, so no channel gets near 255.
    const int v = 12 + (x * 5 + y * 3) % 150 + ((x * 7) ^ (y * 13)) % 40;
    return {std::min(255, v + 10), v, std::min(255, v + v / 8)};
}

// Scales the scene to 35 percent, rounding down: (22, 12, 13) becomes (7, 4, 4).
Rgb Dim(int x, int y) {
    const Rgb c = Scene(x, y);
    return {c.r * 35 / 100, c.g * 35 / 100, c.b * 35 / 100};
}

// Returns null if either the blob or the analysis fails. The blob is released in both outcomes of
// the analysis, and the returned pointer owns the record.
ParamPtr Analyse(ZentrovaImageTransfer t) {
    void* blob = _AllocImageBlob(&t);
    if (!blob) return nullptr;
    void* p = _CalcImageBlobParam(blob, 0, nullptr, nullptr);
    _FreeImageBlob(blob);
    return ParamPtr(static_cast<ZVIMAGEPARAM*>(p));
}

// The pipeline's call with the record defaults (vibrancy at index 5, contrast on
// at 0, black enhancement 12, sharpening, skin tone, the stretch); the tests set
// the fields they vary.
zvcorrect::Settings Pipeline() {
    // Automatic exposure and tint are not named here, so they keep the defaults of Settings until
    // a test sets them. The scale and the strength pointer are filled in by Correct.
    return {.tintLevel = TINT_LEVEL3, .tintStrength = 1.0f, .vibrancyOn = 1, .percentile = 5, .blackEnhance = 12,
            .aggressiveness = AGGRESSIVE_NORMAL, .cap = 100, .contrastOn = 1, .sharpenOn = 1, .skinToneOn = 1,
            .skinToneStrength = 1.0f, .curveSelector = zvcorrect::CurveSelectorOf(CONTRAST_STANDARD)};
}

// Gives 0 on success and -1 on failure. The settings are a copy, so one set can be used for
// several calls.
int Correct(zvcorrect::Settings s, ZentrovaImageTransfer* image, void* param, float scale, int* exposure) {
    s.scale = scale;
    s.exposureStrength = exposure;
    return entries::ApplyMT(image, param, s);
}

// Averages the largest channel of each pixel, so (22, 12, 13) counts as 22. It expects three
// samples per pixel without row padding, and at least one pixel.
double MeanValue(const std::vector<uint8_t>& px) {
    double sum = 0;
    for (size_t i = 0; i < px.size(); i += 3) sum += std::max({px[i], px[i + 1], px[i + 2]});
    return sum / static_cast<double>(px.size() / 3);
}

TEST(EngineEntry, AnalysisRecordIsCompleteAndTheBlobUnchanged) {
    Image8 im8(150, 100, Scene);
    // A factor of 257 maps 255 exactly to 65535.
    Image16 im16 = Widened(150, 100, Scene, 257);
    for (int depth = 0; depth < 2; ++depth) {
        ZentrovaImageTransfer t = depth == 0 ? im8.Transfer() : im16.Transfer();
        void* blob = _AllocImageBlob(&t);
        ASSERT_NE(blob, nullptr);
        const std::vector<uint8_t> before = BlobBytes(static_cast<ZENTROVAIMAGEBLOB*>(blob));
        ParamPtr p(static_cast<ZVIMAGEPARAM*>(_CalcImageBlobParam(blob, 0, nullptr, nullptr)));
        ASSERT_NE(p, nullptr) << depth;
        EXPECT_EQ(BlobBytes(static_cast<ZENTROVAIMAGEBLOB*>(blob)), before) << depth;
        EXPECT_EQ(p->contrastValid, 1);
        EXPECT_NE(p->contrastMap, nullptr);
        EXPECT_EQ(_GetParamWidth(p.get()), 150);
        EXPECT_EQ(_GetParamHeight(p.get()), 100);
        // The darkest sample is found on the scale of the image: 12 at 8 bits, 12 x 257 = 3084 at
        // 16 bits.
        EXPECT_EQ(p->blackOffset, depth == 0 ? 12 : 12 * 257);
        _FreeImageBlob(blob);
    }
}

TEST(EngineEntry, UniformGreyFailsUniformColourPasses) {
    struct Case {
        Rgb colour;
        bool analysed;
    };
    // A grey without any variation is refused, while an equally flat image with a colour is
    // analysed; both depths have to agree.
    for (const Case c : {Case{{90, 90, 90}, false}, Case{{200, 140, 100}, true}}) {
        Image8 im8(32, 24, [&](int, int) { return c.colour; });
        Image16 im16(32, 24, [&](int, int) { return Rgb{c.colour.r * 256, c.colour.g * 256, c.colour.b * 256}; });
        ParamPtr p8 = Analyse(im8.Transfer()), p16 = Analyse(im16.Transfer());
        EXPECT_EQ(p8 != nullptr, c.analysed) << c.colour.r;
        EXPECT_EQ(p16 != nullptr, c.analysed) << c.colour.r;
        if (p8) {
            EXPECT_EQ(p8->contrastValid, 1);
        }
    }
}

int CancelAtOnce(int, int, void*) { return 1; }

TEST(EngineEntry, AnalysisRefusesWhatItCannotDo) {
    Image8 im(40, 30, Scene);
    ZentrovaImageTransfer t = im.Transfer();
    void* blob = _AllocImageBlob(&t);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(_CalcImageBlobParam(blob, 0, CancelAtOnce, nullptr), nullptr);
    EXPECT_EQ(_CalcImageBlobParam(nullptr, 0, nullptr, nullptr), nullptr);
    for (int grants : {0, 1, 4, 9, 14}) {
        // Lives for one pass of the loop, so the blob was allocated before any refusal began and
        // is released after the last one.
        RefusingHost host(grants);  // histograms, statistics, planes or the trial refused
        EXPECT_EQ(_CalcImageBlobParam(blob, 0, nullptr, nullptr), nullptr) << grants;
    }
    _FreeImageBlob(blob);
    // A blob can be made for this depth, but its analysis must be refused.
    t.depth = 2;
    void* odd = _AllocImageBlob(&t);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(_CalcImageBlobParam(odd, 0, nullptr, nullptr), nullptr);
    _FreeImageBlob(odd);
    EXPECT_EQ(_AllocImageBlob(nullptr), nullptr);
}

TEST(EngineEntry, TintFlagAndSizeOfRecords) {
    Image8 im(64, 48, Scene);
    ParamPtr p = Analyse(im.Transfer());
    ASSERT_NE(p, nullptr);
    for (int level = -1; level <= 4; ++level) {
        // -1 and 4 lie just outside the four levels; for them the answer must be 0 instead of a
        // read beyond tintNeeded.
        const auto l = static_cast<TINTCORRECTION>(level);
        EXPECT_EQ(_NeedTintCorrection(nullptr, l), 0) << level;
        EXPECT_EQ(_NeedTintCorrection(p.get(), l), level >= 0 && level <= 3 ? p->tintNeeded[level] : 0) << level;
    }
    EXPECT_EQ(_NeedTintCorrection(p.get(), TINT_LEVEL3), 1);  // the scene is warm
    EXPECT_EQ(_GetParamWidth(nullptr), 0);
    EXPECT_EQ(_GetParamHeight(nullptr), 0);
    _FreeImageParam(nullptr);
}

TEST(EngineEntry, AutomaticStrengthIsCappedAndWrittenBack) {
    Image8 im(64, 48, Scene);
    ParamPtr p = Analyse(im.Transfer());
    ASSERT_NE(p, nullptr);
    // Known strengths replace the analysed ones, so the expected results can be worked out by
    // hand. The cases use 120 without tint and blend towards 151 with it.
    p->autoStrength[1][0] = 120;
    p->autoStrength[1][4] = 151;
    struct Case {
        int autoExposure, tintOn;
        float tintStrength;
        int governor, start, written;
    };
    // The blend gives 120 + 31 x 0.5 = 135.5, cut to 135, and the cap applies after it: with a
    // governor of 130 the result is 130. The starting 7 is no expected result, so an automatic
    // strength that is not written back fails.
    const Case cases[] = {
        {1, 0, 1.0f, 100, 7, 100},  // capped
        {1, 0, 1.0f, 150, 7, 120},  // below the cap: as computed
        {1, 1, 0.5f, 150, 7, 135},  // 120 + (151 - 120) x 0.5, truncated
        {1, 1, 0.5f, 130, 7, 130},
        {0, 1, 0.5f, 100, 37, 37},  // manual: unchanged
    };
    for (const Case& c : cases) {
        Image8 work(64, 48, Scene);
        ZentrovaImageTransfer t = work.Transfer();
        zvcorrect::Settings call = Pipeline();
        call.autoExposure = c.autoExposure;
        call.tintOn = c.tintOn;
        call.tintStrength = c.tintStrength;
        call.cap = c.governor;
        int exposure = c.start;
        EXPECT_EQ(Correct(call, &t, p.get(), 1.0f, &exposure), 0);
        EXPECT_EQ(exposure, c.written) << c.autoExposure << " " << c.tintOn << " " << c.governor;
    }
}

TEST(EngineEntry, FailedCorrectionIsReportedAndWritesNoStrength) {
    Image8 im(64, 48, Scene);
    ParamPtr p = Analyse(im.Transfer());
    ASSERT_NE(p, nullptr);
    zvcorrect::Settings call = Pipeline();
    call.autoExposure = 1;
    ZentrovaImageTransfer t = im.Transfer();
    // Keeps its 55 through the failing calls below, so the order matters: the successful call has
    // to come last.
    int exposure = 55;
    EXPECT_EQ(Correct(call, &t, nullptr, 1.0f, &exposure), -1);  // no record
    EXPECT_EQ(exposure, 55);
    {
        // The braces end the refusal before the next calls, which need their memory again.
        RefusingHost host(0);  // every tile's scratch refused
        EXPECT_EQ(Correct(call, &t, p.get(), 1.0f, &exposure), -1);
    }
    EXPECT_EQ(exposure, 55);
    // A missing strength pointer fails the call under automatic exposure.
    EXPECT_EQ(Correct(call, &t, p.get(), 1.0f, nullptr), -1);
    EXPECT_EQ(Correct(call, &t, p.get(), 1.0f, &exposure), 0);
    EXPECT_NE(exposure, 55);
}

TEST(EngineEntry, AutomaticExposureBrightensAnUnderexposedImage) {
    // Analysed on a half-size copy, corrected at full size, as the pipeline does.
    Image8 full(320, 240, Dim);
    // Takes every second pixel of the full image in both directions, so 160 x 120 covers the same
    // scene as 320 x 240.
    Image8 reduced(160, 120, [](int x, int y) { return Dim(2 * x, 2 * y); });
    ParamPtr p = Analyse(reduced.Transfer());
    ASSERT_NE(p, nullptr);
    const double before = MeanValue(full.px);
    ZentrovaImageTransfer t = full.Transfer();
    zvcorrect::Settings call = Pipeline();
    call.autoExposure = 1;
    call.tintOn = 1;
    call.cap = 150;
    int exposure = 0;
    // The scale of 2 is the ratio of the corrected image to the analysed one, 320 / 160.
    ASSERT_EQ(Correct(call, &t, p.get(), 2.0f, &exposure), 0);
    EXPECT_GT(exposure, 0);
    EXPECT_GT(MeanValue(full.px), before * 1.5) << before << " -> " << MeanValue(full.px) << " at " << exposure;

    // The same image without exposure gets the levels only: brighter much less.
    Image8 manual(320, 240, Dim);
    ZentrovaImageTransfer tm = manual.Transfer();
    int zero = 0;
    // Reuses the record of the reduced image, with exposure and tint left as Pipeline sets them
    // and a manual strength of 0.
    ASSERT_EQ(Correct(Pipeline(), &tm, p.get(), 2.0f, &zero), 0);
    EXPECT_LT(MeanValue(manual.px), MeanValue(full.px));
}

}  // namespace
