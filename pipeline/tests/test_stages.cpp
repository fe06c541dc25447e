// The stage drivers: blend, tone (what reaches the engine), noise and red eye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pipeline/Chain.h"
#include "pipeline/RedEyeLibrary.h"
#include "pipeline/Stages.h"
#include "pipeline/Workers.h"
#include "pipeline/tests/PipelineTestImages.h"
#include "tools/noisesupport/NoiseChart.h"

namespace {

// ---- blend ---------------------------------------------------------------------------

TEST(StageCameraModel, AsciiCutTo255WithOtherBytesAsQuestionMarks) {
    // A null name has to give an empty string just as an empty one does. The replacement works
    // byte by byte, so one accented letter stored as two bytes becomes two question marks.
    struct Case { const char* in; std::string out; };
    // Declared before the table because the last case keeps a pointer into this string, which must
    // outlive the loop.
    const std::string long300(300, 'x');
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"Canon EOS 5D", "Canon EOS 5D"},
        {"NIKON Z f\xc3\xa9", "NIKON Z f??"},  // UTF-8 bytes of a non-ASCII letter
        {long300.c_str(), std::string(255, 'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(StageCameraModel(c.in), c.out) << (c.in ? c.in : "(null)");
}

// Opacity is the share of the corrected image, limited to 0..100, and the division truncates. At
// 50 the 8-bit result is (200 * 50 + 101 * 50) / 100 = 150.5, so 150; at 99 it is 10199 / 100, so
// 101. -20 behaves like 0 and 250 like 100.
TEST(DoBlend, WorkedValuesAndOpacityLimits) {
    struct Case {
        int opacity;
        uint32_t want;
    } cases[] = {{50, 150}, {0, 200}, {-20, 200}, {100, 101}, {250, 101}, {1, 199}, {99, 101}};
    for (int bits : {8, 16})
        for (const Case& c : cases) {
            // Scaling both inputs by 256 puts the 16-bit run well beyond the byte range: 51200 and
            // 25856 at opacity 50 give 38528.
            const uint32_t k = bits == 8 ? 1 : 256;
            TestImage u(5, 3, 4, bits), out(5, 3, 4, bits);
            u.Fill(200 * k, 200 * k, 200 * k);
            out.Fill(101 * k, 101 * k, 101 * k);
            // Fill sets three samples, so the fourth is set here, with a different value in each
            // image to show which one survives the blend.
            for (int x = 0; x < 5; ++x) u.Set(x, 1, 3, 9), out.Set(x, 1, 3, 33);
            ZentrovaImageTransfer tu = u.Transfer(), to = out.Transfer();
            DoBlend(&tu, &to, c.opacity);
            // Reads the last pixel of the last row, so a loop that stops short of either edge is
            // caught. The opacity is clamped before it meets the unsigned samples; a negative
            // factor would wrap round.
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(out.Get(4, 2, ch), (200 * k * (100 - std::clamp(c.opacity, 0, 100)) +
                                              101 * k * std::clamp(c.opacity, 0, 100)) / 100)
                    << bits << " bits, opacity " << c.opacity;
            EXPECT_EQ(out.Get(0, 0, 0), bits == 8 ? c.want : out.Get(0, 0, 0));
            EXPECT_EQ(out.Get(2, 1, 3), 33u);  // the fourth sample keeps the corrected value
        }
}

// At opacity 25 the first sample must be 200 * 75 / 100 = 150 and the third 200 * 25 / 100 = 50.
// The two run in opposite directions, so swapped inputs or a row left unblended cannot pass. The
// heights sit on and around 256 and 2048 to exercise uneven splits of the rows.
TEST(DoBlend, EveryRowOfEveryGroupIsBlendedAlsoWithRefusedThreads) {
    for (int refuse : {-1, 0, 2})
        for (int h : {1, 255, 256, 1000, 2047, 2048, 2100}) {
            TestImage u(3, h), out(3, h);
            u.Fill(200, 100, 0);
            out.Fill(0, 100, 200);
            ZentrovaImageTransfer tu = u.Transfer(), to = out.Transfer();
            const int old = SetWorkerRefusalForTesting(refuse);
            DoBlend(&tu, &to, 25);
            // Restored before the row checks, because a failing ASSERT returns from the test at
            // once and would leave the setting in force for later tests.
            SetWorkerRefusalForTesting(old);
            for (int y = 0; y < h; ++y) {
                ASSERT_EQ(out.Get(1, y, 0), 150u) << h << " rows, row " << y;
                ASSERT_EQ(out.Get(1, y, 2), 50u) << h << " rows, row " << y;
            }
        }
}

// A blend at 50 would turn 10 into (200 * 50 + 10 * 50) / 100 = 105, so an unchanged 10 proves
// that the target was not written.
TEST(DoBlend, UnknownDepthChangesNothing) {
    TestImage u(4, 4), out(4, 4);
    u.Fill(200, 200, 200);
    out.Fill(10, 10, 10);
    ZentrovaImageTransfer tu = u.Transfer(), to = out.Transfer();
    // Changed after Transfer has filled the record, and only on the target; the source record
    // keeps its valid depth.
    to.depth = 3;
    DoBlend(&tu, &to, 50);
    EXPECT_EQ(out.Get(0, 0, 0), 10u);
}

// ---- tone and colour --------------------------------------------------------------------

struct ToneCall {
    int calls = 0;
    float scale = 0;
    // The -1 defaults differ from the values the tests expect, so an argument that never arrived
    // cannot look like a correct one.
    int contrastMode = -1, blackEnhance = -1, bias = -1, dynamicRange = -1, autoExposure = -1;
    float biasScale = -1;
    int exposureIn = -1;
    // Set by a test before the run: answer is the engine's return code, with 0 for success, and
    // chosen is the exposure it hands back.
    int answer = 0, chosen = 0;
} g_tone;

// Takes the engine's place, keeps the arguments the tests look at and leaves the pixels alone. Its
// parameter list has to match ToneEngineEntry for it to be installed.
int FakeTone(ZentrovaImageTransfer*, void*, float scale, int, TINTCORRECTION, float, int, int, int autoExposure,
             AGGRESSIVENESS, int, int* exposure, int, float, CONTRASTMODE mode, int blackEnhance, BIASCURVE bias,
             float biasScale, int, float, int, SKINTONEVERSION, float, int, DCFMODE, int, int dynamicRange) {
    ++g_tone.calls;
    g_tone.scale = scale;
    g_tone.contrastMode = mode;
    g_tone.blackEnhance = blackEnhance;
    g_tone.bias = bias;
    g_tone.biasScale = biasScale;
    g_tone.dynamicRange = dynamicRange;
    g_tone.autoExposure = autoExposure;
    // Saved before the next line overwrites it. The chosen exposure is written even when answer
    // reports failure, so a caller's value that stays unchanged shows that DoZentrova held it
    // back.
    g_tone.exposureIn = *exposure;
    *exposure = g_tone.chosen;
    return g_tone.answer;
}

// Prepares a tone analysis from an image and its half-size copy, then swaps in the fake engine for
// the length of one test. Run passes the settings through DoZentrova, and the test reads what
// arrived from g_tone.
struct ToneFixture : ::testing::Test {
    ToneEngineEntry old = nullptr;
    TestImage full{240, 160}, copy{120, 80};
    PrecalcParams cache;
    void SetUp() override {
        full.Gradient(6);
        copy.Gradient(6);
        ZentrovaImageTransfer f = full.Transfer(), a = copy.Transfer();
        ASSERT_TRUE(cache.precalculateParams(&f, &a, -1, nullptr, true, nullptr, true, false, false, false));
        // The record is global and outlives a test, so counts and answers from the previous one
        // are cleared here.
        g_tone = {};
        old = SetToneEngineForTesting(FakeTone);
    }
    void TearDown() override { SetToneEngineForTesting(old); }
    bool Run(const ParametersZV& p, bool autoExposure, int* exposure) {
        ZentrovaImageTransfer t = full.Transfer();
        return DoZentrova(p, &t, &cache, nullptr, autoExposure, exposure);
    }
};

// Modes 0 and 7 set the flag even with exposure and contrast off, and mode 2 leaves it clear even
// with both on. Mode 1 sets it when at least one of the two is on.
TEST_F(ToneFixture, DynamicRangeModeIsTheContrastModeAndSetsTheStretchFlag) {
    struct Case {
        int mode, contrastModeField;
        bool exposure, contrast;
        int wantFlag;
    } cases[] = {{0, 1, false, false, 1}, {1, 0, true, false, 1}, {1, 2, false, true, 1},
                 {1, 0, false, false, 0}, {2, 0, true, true, 0},  {7, 0, false, false, 1}};
    for (const Case& c : cases) {
        ParametersZV p;
        p.iDynamicRangeMode = c.mode;
        p.iContrastMode = c.contrastModeField;  // never reaches the engine
        p.bExposure = c.exposure;
        p.bContrast = c.contrast;
        int exposure = 0;
        ASSERT_TRUE(Run(p, false, &exposure));
        EXPECT_EQ(g_tone.contrastMode, c.mode);
        EXPECT_EQ(g_tone.dynamicRange, c.wantFlag) << "mode " << c.mode;
    }
    // The full image is 240 x 160 and the analysed copy 120 x 80, a ratio of 2 on both sides.
    EXPECT_FLOAT_EQ(g_tone.scale, 2.0f);
}

TEST_F(ToneFixture, BlackEnhanceAndSkinDepthArguments) {
    struct Case {
        // The value is held to 1..254: 0 and -5 rise to 1, 300 drops to 254, and 128 passes
        // unchanged.
        int black, want;
    } cases[] = {{0, 1}, {300, 254}, {1, 1}, {128, 128}, {-5, 1}};
    for (const Case& c : cases) {
        ParametersZV p;
        p.iBlackEnhance = c.black;
        int e = 0;
        ASSERT_TRUE(Run(p, false, &e));
        EXPECT_EQ(g_tone.blackEnhance, c.want);
    }
    ParametersZV p;
    // With the switch off, mode and amount must both arrive as 0 although they are set here.
    // Switched on, the mode passes as it is and the amount as a fraction, 40 becoming 0.4.
    p.fSkinDepth = false, p.iSkinDepthMode = 2, p.iSkinDepth = 40;
    int e = 0;
    Run(p, false, &e);
    EXPECT_EQ(g_tone.bias, 0);
    EXPECT_FLOAT_EQ(g_tone.biasScale, 0.0f);
    p.fSkinDepth = true;
    Run(p, false, &e);
    EXPECT_EQ(g_tone.bias, 2);
    EXPECT_FLOAT_EQ(g_tone.biasScale, 0.4f);
}

TEST_F(ToneFixture, ExposureComesBackOnlyWhenTheEngineSucceeds) {
    ParametersZV p;
    int exposure = 33;
    g_tone.chosen = 61;
    EXPECT_TRUE(Run(p, true, &exposure));
    EXPECT_EQ(g_tone.exposureIn, 33);
    EXPECT_EQ(g_tone.autoExposure, 1);
    EXPECT_EQ(exposure, 61);
    // Both negative codes must make DoZentrova return false and leave the caller's 33 in place,
    // although the fake writes 61.
    for (int failure : {-1, -2}) {
        g_tone.answer = failure;
        exposure = 33;
        EXPECT_FALSE(Run(p, true, &exposure));
        EXPECT_EQ(exposure, 33);
    }
    // Without a tone analysis the engine is not called.
    PrecalcParams empty;
    ZentrovaImageTransfer t = full.Transfer();
    // Comparing with the count so far shows that the refused run never reached the engine.
    const int calls = g_tone.calls;
    EXPECT_FALSE(DoZentrova(p, &t, &empty, nullptr, false, &exposure));
    EXPECT_EQ(g_tone.calls, calls);
}

TEST(DoZentrova, RealEngineCorrectsAndReportsTheAutomaticStrength) {
    TestImage full(240, 160), copy(120, 80);
    full.Gradient(6);
    copy.Gradient(6);
    PrecalcParams cache;
    ZentrovaImageTransfer f = full.Transfer(), a = copy.Transfer();
    ASSERT_TRUE(cache.precalculateParams(&f, &a, -1, nullptr, true, nullptr, true, false, false, false));
    ParametersZV p;
    p.bASS = 1, p.bTint = 1;
    const std::vector<uint8_t> before = full.bytes;
    // A marker value: if it is still there afterwards, no automatic strength was reported.
    int exposure = -999;
    ASSERT_TRUE(DoZentrova(p, &f, &cache, nullptr, true, &exposure));
    EXPECT_NE(exposure, -999);
    EXPECT_NE(full.bytes, before);
}

// ---- noise -----------------------------------------------------------------------------

TEST(AdjustNoiseParams, OffsetsAreClamped) {
    // Strength is held to 0..100 and detail to 0..10, but the answer is the detail sum before
    // clamping: 10 + 10 stores 10 and returns 20, and 4 - 9 stores 0 and returns -5. The last case
    // shows that 15 is cut to 10 even with no offset.
    struct Case {
        int strength, detail, ds, dd, wantStrength, wantDetail, answer;
    } cases[] = {{60, 10, -100, 10, 0, 10, 20}, {60, 5, 30, -2, 90, 3, 3}, {60, 4, 50, -9, 100, 0, -5},
                 {55, 15, 0, 0, 55, 10, 15}};
    for (const Case& c : cases) {
        ZVFNParams p{-1, 0, c.strength, c.detail, nullptr};
        EXPECT_EQ(AdjustNoiseParams(&p, c.ds, c.dd), c.answer);
        EXPECT_EQ(p.strength, c.wantStrength);
        EXPECT_EQ(p.detail, c.wantDetail);
    }
}

struct NoiseFixture : ::testing::Test {
    TestImage image{192, 300};
    PrecalcParams cache;
    void SetUp() override {
        const NoiseChart chart = MakeNoiseChart({0.002, 0.001, 0.5, 0.05, 0.0}, 2, 11, 3);
        // Copies as many bytes as the image holds, so the chart must be at least that large.
        std::copy(chart.rgb.begin(), chart.rgb.begin() + image.bytes.size(), image.bytes.begin());
        ZentrovaImageTransfer t = image.Transfer();
        // The same image serves as full picture and copy. The sensitivity of 400 matches the iISO
        // the test sets later.
        ASSERT_TRUE(cache.precalculateParams(&t, &t, 400, nullptr, true, nullptr, false, true, false, false));
    }
};

// Checks each condition by itself: switched off, then on with the flag cleared, then on with the
// flag set. The pixels are compared each time because DoNoise works in place.
TEST_F(NoiseFixture, RunsOnlyWhenOnAndDetectedForTheSensitivity) {
    ASSERT_TRUE(cache.noiseDetected(0));
    const std::vector<uint8_t> source = image.bytes;
    ZentrovaImageTransfer t = image.Transfer();
    ParametersZV p;
    p.iISO = 400;
    p.bNoiseRemoval = 0;
    EXPECT_FALSE(DoNoise(p, &cache, &t, true, 0, nullptr, nullptr));
    EXPECT_EQ(image.bytes, source);

    p.bNoiseRemoval = 1;
    cache.bNoiseDetected[0] = 0;  // the flag the preset's sensitivity reads
    EXPECT_FALSE(DoNoise(p, &cache, &t, true, 0, nullptr, nullptr));
    EXPECT_EQ(image.bytes, source);
    cache.bNoiseDetected[0] = 1;

    EXPECT_TRUE(DoNoise(p, &cache, &t, true, 0, nullptr, nullptr));
    EXPECT_NE(image.bytes, source);
}

// ---- red eye ----------------------------------------------------------------------------

struct CorrectLog {
    int calls = 0;
    uint32_t format = 0;
    int width = 0;
    int answer = 0;
} g_correct;

// Keeps only the latest descriptor, so format and width describe the last call.
int FakeCorrect(RedEyeImageDesc* d, tagRE_LIST*) {
    ++g_correct.calls;
    g_correct.format = d->format;
    g_correct.width = d->width;
    return g_correct.answer;
}
int FakeDetectOk(RedEyeImageDesc*, RedEyeImageRef*, tagRE_LIST*) { return 0; }

// An empty cache must refuse without calling the corrector. Once precalculateParams has run the
// fake detection, the same call goes through.
TEST(DoRedEye, CallsTheLibraryOnlyAfterASuccessfulDetection) {
    RedEyeEntries e;
    e.detect = FakeDetectOk;
    e.correct = FakeCorrect;
    const RedEyeEntries old = SetRedEyeEntriesForTesting(e);
    g_correct = {};
    TestImage full(64, 48, 4, 16), preview(32, 24, 4, 16);
    ZentrovaImageTransfer f = full.Transfer(), pv = preview.Transfer();
    PrecalcParams cache;
    EXPECT_FALSE(DoRedEye(&cache, &pv));
    EXPECT_EQ(g_correct.calls, 0);

    ASSERT_TRUE(cache.precalculateParams(&f, &pv, -1, nullptr, false, nullptr, false, false, true, false));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(DoRedEye(&cache, &pv));
    // A nonzero answer counts as failure and is logged in hexadecimal, hence the "1f" searched for
    // below.
    g_correct.answer = 0x1f;
    EXPECT_FALSE(DoRedEye(&cache, &f));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_correct.calls, 2);
    EXPECT_EQ(g_correct.format, 22u);
    // The second call passed the 64-pixel full image; 32 would mean the preview's descriptor was
    // still in use.
    EXPECT_EQ(g_correct.width, 64);
    EXPECT_NE(log.find("ReAutoCorrect result = 1f"), std::string::npos);
    SetRedEyeEntriesForTesting(old);
}

}  // namespace
