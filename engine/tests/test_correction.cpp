// The one-pass 8-bit and 16-bit drivers: levels and tint arithmetic, tone stage,
// value back to colour, progress protocol, automatic exposure and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/CorrectionCore.h"
#include "engine/tests/CorrectionFixtures.h"
#include "engine/tests/RefusingHost.h"

using fixtures::AllOn;
using zvcorrect::Settings;
using fixtures::Image;

namespace {

struct Calls {
    std::vector<std::pair<int, int>> seen;
    int cancelAt = 0;
};

int Record(int step, int steps, void* context) {
    auto* c = static_cast<Calls*>(context);
    c->seen.emplace_back(step, steps);
    return step == c->cancelAt ? 1 : 0;
}

// The settings reporting their stages to `calls`.
Settings WithProgress(Settings a, Calls* calls) {
    a.progress = Record;
    a.context = calls;
    return a;
}

// A record whose levels alone are under test: black point and white point of pass
// 0, no offset, no tint.
ZVIMAGEPARAM* LevelsRecord(int black, int white) {
    ZVIMAGEPARAM* p = NewImageParam();
    p->width = p->height = 1;
    for (int j = 0; j < kBlackLevelEntries; ++j) p->blackLevels[0][j] = black;
    p->whitePoint[0] = white;
    return p;
}

Settings LevelsOnly() {
    Settings a = AllOn();
    a.tintOn = 0;
    a.autoExposure = 0;
    a.contrastOn = 0;
    return a;
}

}  // namespace

// The worked stretch cases: with the driver stopped after stage 1 only the levels
// have acted. 8 bits: black 10, white 245 gives slope 1085; 16 bits: 2560, 62720.
TEST(CorrectionLevels, StretchSlopeWorkedCases) {
    struct Case {
        int in, out;
    };
    {
        Image<uint8_t> img(4, 1);
        const Case cases[] = {{10, 0}, {127, 126}, {245, 254}, {246, 255}};
        for (int i = 0; i < 4; ++i) img.At(i, 0)[0] = img.At(i, 0)[1] = img.At(i, 0)[2] = static_cast<uint8_t>(cases[i].in);
        ZVIMAGEPARAM* p = LevelsRecord(10, 245);
        Calls calls{{}, 1};
        auto t = img.Transfer();
        EXPECT_EQ(fixtures::Run8(&t, p, WithProgress(LevelsOnly(), &calls)), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(img.At(i, 0)[1], cases[i].out) << "input " << cases[i].in;
        FreeImageParam(p);
    }
    {
        Image<uint16_t> img(3, 1);
        const Case cases[] = {{2560, 0}, {62720, 65273}, {65535, 65280}};
        for (int i = 0; i < 3; ++i) img.At(i, 0)[0] = img.At(i, 0)[1] = img.At(i, 0)[2] = static_cast<uint16_t>(cases[i].in);
        ZVIMAGEPARAM* p = LevelsRecord(2560, 62720);
        Calls calls{{}, 1};
        auto t = img.Transfer();
        EXPECT_EQ(fixtures::Run16(&t, p, WithProgress(LevelsOnly(), &calls)), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(img.At(i, 0)[2], cases[i].out) << "input " << cases[i].in;
        FreeImageParam(p);
    }
}

// Without stretch and vibrancy the 8-bit levels are the identity; the 16-bit driver
// stretches whatever the switch says (its dispatcher gives the same for 0 and 1).
TEST(CorrectionLevels, StretchSwitch) {
    Image<uint8_t> img(16, 16);
    img.FillScene();
    const auto before = img.px;
    ZVIMAGEPARAM* p = fixtures::NewRecord(16, 16, false);
    Settings a = LevelsOnly();
    a.vibrancyOn = 0;
    a.stretch = 0;
    Calls calls{{}, 1};
    auto t = img.Transfer();
    fixtures::Run8(&t, p, WithProgress(a, &calls));
    EXPECT_EQ(img.px, before);
    FreeImageParam(p);

    Image<uint16_t> wide[2] = {Image<uint16_t>(8, 8), Image<uint16_t>(8, 8)};
    ZVIMAGEPARAM* p16 = fixtures::NewRecord(8, 8, true);
    for (int stretch = 0; stretch < 2; ++stretch) {
        wide[stretch].FillScene();
        auto t16 = wide[stretch].Transfer();
        int s = 0;
        EXPECT_EQ(ApplyImageParam(&t16, p16, 0, 0, 1.0f, 1.0f, 0, TINT_LEVEL3, 1.0f, 1, 5, 0, AGGRESSIVE_NORMAL, 100,
                                  &s, 0, 0.0f, CONTRAST_STANDARD, 12, BIAS_NONE, 0.0f, 0, 1.0f, 0, SKINTONE_V0, 1.0f,
                                  0, DCF_STANDARD, 0, stretch, nullptr, nullptr),
                  0);
    }
    EXPECT_EQ(wide[0].px, wide[1].px);
    FreeImageParam(p16);
}

// Tint gains (1, 1.2, 0.8) at full strength: an ordinary pixel is scaled; one pushed
// above 255 is compressed around its centre; a level whose flag is 0 gets no gains.
TEST(CorrectionLevels, TintGainsAndFlag) {
    struct Case {
        int needed;
        uint8_t in[3];
        uint8_t out[3];
    };
    const Case cases[] = {
        {1, {100, 100, 100}, {100, 120, 80}},
        {1, {250, 250, 250}, {250, 255, 245}},  // (250, 300, 200) around 250 by 5/50
        {0, {250, 250, 250}, {250, 250, 250}},
    };
    for (const Case& c : cases) {
        Image<uint8_t> img(1, 1);
        for (int ch = 0; ch < 3; ++ch) img.At(0, 0)[ch] = c.in[ch];
        ZVIMAGEPARAM* p = LevelsRecord(0, 255);
        p->tintNeeded[3] = c.needed;
        p->tintGain[3][0] = 1.0f;
        p->tintGain[3][1] = 1.2f;
        p->tintGain[3][2] = 0.8f;
        for (int j = 0; j < kBlackLevelEntries; ++j) p->blackLevels[4][j] = 0;
        p->whitePoint[4] = 255;
        Settings a = LevelsOnly();
        a.tintOn = 1;
        a.tintLevel = TINT_LEVEL3;
        a.stretch = 0;
        Calls calls{{}, 1};
        auto t = img.Transfer();
        fixtures::Run8(&t, p, WithProgress(a, &calls));
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(img.At(0, 0)[ch], c.out[ch]) << "needed " << c.needed << " ch " << ch;
        FreeImageParam(p);
    }
}

// Six stages reported as (stage, 6); a callback that stops at stage k ends the call
// with 0 right there.
namespace {

template <typename T>
void ExpectStages(int cancelAt) {
    Calls calls{{}, cancelAt};
    Image<T> img(12, 10);
    img.FillScene();
    ZVIMAGEPARAM* p = fixtures::NewRecord(12, 10, sizeof(T) == 2);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img, p));
    auto t = img.Transfer();
    const int result = fixtures::RunDriver<T>(&t, p, WithProgress(AllOn(), &calls));
    FreeImageParam(p);
    const int last = cancelAt == 0 ? 6 : cancelAt;
    EXPECT_EQ(result, cancelAt == 0 ? 1 : 0) << "bytes " << sizeof(T) << " cancel " << cancelAt;
    ASSERT_EQ(static_cast<int>(calls.seen.size()), last);
    for (int i = 0; i < last; ++i) EXPECT_EQ(calls.seen[i], std::make_pair(i + 1, 6));
}

}  // namespace

TEST(CorrectionDrivers, ProgressStagesAndCancel) {
    for (int cancelAt : {0, 1, 3, 6}) {
        ExpectStages<uint8_t>(cancelAt);
        ExpectStages<uint16_t>(cancelAt);
    }
}

// Automatic exposure: the blended strength capped, written back; manual left alone.
TEST(CorrectionDrivers, AutomaticStrengthCap) {
    struct Case {
        int autoOn, tintOn, cap, manual, expected;
    };
    // autoStrength[1][0] = 120, [1][4] = 200, tint strength 0.5.
    const Case cases[] = {{1, 0, 100, 7, 100}, {1, 0, 150, 7, 120}, {1, 1, 150, 7, 150},
                          {1, 1, 500, 7, 160}, {0, 0, 100, 7, 7},   {0, 1, 10, 250, 250}};
    for (const Case& c : cases) {
        for (int depth = 0; depth < 2; ++depth) {
            ZVIMAGEPARAM* p = fixtures::NewRecord(4, 4, depth == 1);
            p->autoStrength[1][0] = 120;
            p->autoStrength[1][4] = 200;
            Settings a = AllOn();
            a.autoExposure = c.autoOn;
            a.tintOn = c.tintOn;
            a.tintStrength = 0.5f;
            a.cap = c.cap;
            a.contrastOn = 0;
            int strength = c.manual;
            a.exposureStrength = &strength;
            int ok;
            if (depth == 0) {
                Image<uint8_t> img(4, 4);
                auto t = img.Transfer();
                ok = fixtures::RunDriver<uint8_t>(&t, p, a);
            } else {
                Image<uint16_t> img(4, 4);
                auto t = img.Transfer();
                ok = fixtures::RunDriver<uint16_t>(&t, p, a);
            }
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(strength, c.expected) << "auto " << c.autoOn << " tint " << c.tintOn << " cap " << c.cap;
            FreeImageParam(p);
        }
    }
}

// Bias curve 4 (the analysis trial) leaves stages 2 to 4 without effect on the
// pixels and stores the map; a black pixel stays black through the ratio step.
TEST(CorrectionDrivers, TrialModeAndBlackPixel) {
    Image<uint8_t> staged(20, 14), trial(20, 14);
    staged.FillScene(3);
    trial.FillScene(3);
    staged.At(5, 5)[0] = staged.At(5, 5)[1] = staged.At(5, 5)[2] = 0;
    trial.At(5, 5)[0] = trial.At(5, 5)[1] = trial.At(5, 5)[2] = 0;
    ZVIMAGEPARAM* p = fixtures::NewRecord(20, 14, false);
    Settings a = AllOn();
    a.skinToneOn = 0;
    a.dcfOn = 0;
    a.sharpenOn = 0;
    Calls calls{{}, 1};
    auto ts = staged.Transfer();
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(staged, p));
    fixtures::Run8(&ts, p, WithProgress(a, &calls));
    a.biasCurve = static_cast<BIASCURVE>(kBiasTrialOnly);
    auto tt = trial.Transfer();
    EXPECT_EQ(fixtures::Run8(&tt, p, a), 1);
    EXPECT_EQ(trial.px, staged.px);

    Image<uint8_t> full(20, 14);
    full.FillScene(3);
    full.At(5, 5)[0] = full.At(5, 5)[1] = full.At(5, 5)[2] = 0;
    a = AllOn();
    auto tf = full.Transfer();
    EXPECT_EQ(fixtures::Run8(&tf, p, a), 1);
    EXPECT_NE(full.px, staged.px);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(full.At(5, 5)[ch], 0);
    FreeImageParam(p);
}

// The ratio step: black stays black, a colour keeps its ratios, and a pixel with no
// colour but a new value becomes that grey instead of dividing by zero. The 8-bit
// form equals exact integer division over every maximum.
TEST(CorrectionDrivers, RestoreByRatio) {
    const zvcorrect::RatioDivisors divisors;
    for (int mx = 1; mx < 256; ++mx) {
        for (int value = 1; value <= 32767; value += (value < 400 ? 1 : 331)) {
            for (int ch = 0; ch <= mx; ch += 3) {
                uint8_t px[3] = {static_cast<uint8_t>(mx), static_cast<uint8_t>(ch), 0};
                divisors.Restore(px, px + 1, px + 2, value);
                const int64_t exact = std::min<int64_t>(static_cast<int64_t>(ch) * value / (128 * mx), 255);
                ASSERT_EQ(px[1], exact) << "mx " << mx << " value " << value << " ch " << ch;
            }
        }
    }
    uint8_t black[3] = {0, 0, 0};
    divisors.Restore(black, black + 1, black + 2, 77 * 128 + 5);
    EXPECT_EQ(black[2], 77);

    struct Case {
        uint8_t in[3];
        float value;
        uint8_t out[3];
    };
    const Case cases[] = {{{0, 0, 0}, 0.0f, {0, 0, 0}},
                          {{100, 50, 20}, 150.0f * 128, {150, 75, 30}},
                          {{0, 0, 0}, 40.0f * 128, {40, 40, 40}},
                          {{200, 100, 0}, 400.0f * 128, {255, 200, 0}}};
    for (const Case& c : cases) {
        uint8_t px[3] = {c.in[0], c.in[1], c.in[2]};
        zvcorrect::RestoreByRatio(px, px + 1, px + 2, c.value, 128.0f, 255.0f);
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(px[ch], c.out[ch]) << "value " << c.value;
    }
    uint16_t grey[3] = {0, 0, 0};
    zvcorrect::RestoreByRatio(grey, grey + 1, grey + 2, 70000.0f, 1.0f, 65280.0f);
    EXPECT_EQ(grey[0], 65280);
}

// Bias curves outside the defined set act as no skin depth: the tone and sharpening
// result reaches the pixels exactly as with 0 (8-bit: 4 stays the trial mode).
namespace {

template <typename T>
void ExpectModeActsAsNone(int mode) {
    Image<T> ref(15, 9), odd(15, 9), orig(15, 9);
    for (auto* img : {&ref, &odd, &orig}) img->FillScene(5);
    ZVIMAGEPARAM* p = fixtures::NewRecord(15, 9, sizeof(T) == 2);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(orig, p));
    Settings a = AllOn();
    a.biasScale = 1.0f;
    auto tr = ref.Transfer();
    auto to = odd.Transfer();
    EXPECT_EQ(fixtures::RunDriver<T>(&tr, p, a), 1);
    a.biasCurve = static_cast<BIASCURVE>(mode);
    EXPECT_EQ(fixtures::RunDriver<T>(&to, p, a), 1);
    EXPECT_EQ(odd.px, ref.px) << "mode " << mode;
    EXPECT_NE(odd.px, orig.px);
    FreeImageParam(p);
}

}  // namespace

TEST(CorrectionDrivers, OutOfRangeSkinDepthModeKeepsTone) {
    for (int mode : {-1, 5, 1000}) ExpectModeActsAsNone<uint8_t>(mode);
    for (int mode : {-1, 4, 5, 1000}) ExpectModeActsAsNone<uint16_t>(mode);
}

// Bad input and refused scratch: the call answers 0 and the pixels are untouched.
TEST(CorrectionDrivers, RefusalsLoseNothing) {
    Image<uint8_t> img(10, 8);
    img.FillScene();
    const auto before = img.px;
    ZVIMAGEPARAM* p = fixtures::NewRecord(10, 8, false);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img, p));
    auto t = img.Transfer();
    Settings bad = AllOn();
    bad.tintLevel = static_cast<TINTCORRECTION>(7);
    EXPECT_EQ(fixtures::Run8(&t, p, bad), 0);
    bad = AllOn();
    bad.aggressiveness = static_cast<AGGRESSIVENESS>(3);
    EXPECT_EQ(fixtures::Run8(&t, p, bad), 0);
    bad = AllOn();
    bad.scale = 0.0f;
    EXPECT_EQ(fixtures::Run8(&t, p, bad), 0);
    EXPECT_EQ(fixtures::Run8(&t, nullptr, AllOn()), 0);
    {
        RefusingHost host(0);
        EXPECT_EQ(fixtures::Run8(&t, p, AllOn()), 0);
    }
    // A map of the other kind is refused, not read.
    EXPECT_EQ(fixtures::Run16(&t, p, AllOn()), 0);
    EXPECT_EQ(img.px, before);

    // A blob window beyond the blob is refused.
    ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&t);
    ASSERT_NE(blob, nullptr);
    int s = 0;
    Settings a = AllOn();
    EXPECT_EQ(ApplyImageUnifiedParamLocal8(&t, blob, p, 0, 0, 1.0f, 1, 1, 0, 0, 1, a.tintOn, a.tintLevel, 1.0f, 1, 5,
                                           12, 1, 1, 100, &s, 1, 0.3f, 1, 1.0f, 1, SKINTONE_V0, 1.0f, 1, DCF_STANDARD,
                                           0, 2, BIAS_NONE, 0.0f, 1, nullptr, nullptr),
              0);
    EXPECT_EQ(img.px, before);
    FreeImageBlob(blob);
    FreeImageParam(p);

    Image<uint16_t> img16(10, 8);
    img16.FillScene();
    const auto before16 = img16.px;
    ZVIMAGEPARAM* p16 = fixtures::NewRecord(10, 8, true);
    auto t16 = img16.Transfer();
    {
        RefusingHost host(1);
        EXPECT_EQ(fixtures::Run16(&t16, p16, AllOn()), 0);
    }
    EXPECT_EQ(p16->contrastValid, 0);
    EXPECT_EQ(img16.px, before16);
    FreeImageParam(p16);
}

// A window of a blob equals the same area corrected from the whole blob when
// nothing looks at neighbours (no contrast map, no sharpening).
TEST(CorrectionDrivers, BlobWindowReadsFromItsOrigin) {
    Image<uint8_t> src(12, 9);
    src.FillScene(9);
    auto ts = src.Transfer();
    ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&ts);
    ZVIMAGEPARAM* p = fixtures::NewRecord(12, 9, false);
    Settings a = AllOn();
    a.contrastOn = 0;
    a.sharpenOn = 0;
    Image<uint8_t> whole(12, 9), part(5, 4);
    auto tw = whole.Transfer();
    auto tp = part.Transfer();
    EXPECT_EQ(fixtures::Run8(&tw, p, a, blob), 1);
    int s = 0;
    EXPECT_EQ(ApplyImageUnifiedParamLocal8(&tp, blob, p, 0, 0, 1.0f, 3, 4, 0, 0, 1, a.tintOn, a.tintLevel, 1.0f, 1, 5,
                                           12, 1, 1, 100, &s, 0, 0.3f, 0, 1.0f, 1, SKINTONE_V0, 1.0f, 1, DCF_STANDARD,
                                           0, 2, BIAS_NONE, 0.0f, 1, nullptr, nullptr),
              1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(part.At(x, y)[ch], whole.At(x + 4, y + 3)[ch]);
    FreeImageBlob(blob);
    FreeImageParam(p);
}

// The 16-bit analysis trial on a 10 x 10 blob writes three planes of 1-sample pixel
// step and 10-sample rows, and leaves a float map of the blob's size.
TEST(CorrectionDrivers, SixteenBitTrialOnBlob) {
    Image<uint16_t> img(10, 10);
    img.FillScene(2);
    ZVIMAGEPARAM* p = fixtures::NewRecord(10, 10, true);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img, p));
    EXPECT_EQ(p->contrastValid, 1);
    EXPECT_EQ(p->contrastKind, kContrastMapFloat);
    EXPECT_EQ(p->contrastWidth, 10);
    EXPECT_EQ(p->contrastHeight, 10);
    EXPECT_NE(p->contrastMap, nullptr);
    FreeImageParam(p);
}

// Without a callback the per-pixel stages run band by band; with one, stage by
// stage. Both give the same pixels.
TEST(CorrectionDrivers, BandedAndStagedPathsAgree) {
    for (BIASCURVE bias : {BIAS_NONE, BIAS_NORMAL}) {
        for (int diffusion = 0; diffusion < 2; ++diffusion) {
            Image<uint8_t> banded(29, 41), staged(29, 41);
            banded.FillScene(8);
            staged.FillScene(8);
            ZVIMAGEPARAM* p = fixtures::NewRecord(29, 41, false);
            ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(banded, p));
            Settings a = AllOn();
            a.biasCurve = bias;
            a.dcfOn = 1 - diffusion;
            a.lightDiffusionOn = diffusion;
            auto tb = banded.Transfer();
            auto ts = staged.Transfer();
            Calls calls;
            EXPECT_EQ(fixtures::Run8(&tb, p, a), 1);
            EXPECT_EQ(fixtures::Run8(&ts, p, WithProgress(a, &calls)), 1);
            EXPECT_EQ(banded.px, staged.px) << "bias " << bias << " diffusion " << diffusion;
            FreeImageParam(p);
        }
    }
}

// A correction that builds the map from its own value plane and one that finds the
// same map already stored (and folds the tone stage into the levels) agree.
TEST(CorrectionDrivers, BuildingAndReadingTheMapAgree) {
    for (int contrastMode = 0; contrastMode < 2; ++contrastMode) {
        Image<uint8_t> first(26, 19), second(26, 19);
        first.FillScene(12);
        second.FillScene(12);
        ZVIMAGEPARAM* p = fixtures::NewRecord(26, 19, false);
        Settings a = AllOn();
        a.curveSelector = zvcorrect::CurveSelectorOf(static_cast<CONTRASTMODE>(contrastMode));
        auto t1 = first.Transfer();
        auto t2 = second.Transfer();
        EXPECT_EQ(fixtures::Run8(&t1, p, a), 1);
        ASSERT_EQ(p->contrastValid, 1);
        EXPECT_EQ(fixtures::Run8(&t2, p, a), 1);
        EXPECT_EQ(first.px, second.px) << "contrast mode " << contrastMode;
        FreeImageParam(p);
    }
}
