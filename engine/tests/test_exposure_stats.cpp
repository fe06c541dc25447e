/*
 * Checks the exposure statistics that the deep analysis writes into an image parameter record:
 * black levels, white points and automatic strengths. A test builds a synthetic image, wraps it in
 * a blob, runs the 8-bit or 16-bit analysis on a new record and inspects the fields. For random
 * images the expected levels are recounted here by brute force; elsewhere the images are simple
 * enough to work out by hand. Tint gains are inputs, so they must be in the record before the
 * analysis runs. The closing test covers refused memory, cancellation and a blob of the wrong
 * depth.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ExposureStats.h"
#include "engine/tests/AnalysisImages.h"
#include "engine/tests/RefusingHost.h"

namespace {

ParamPtr NewParam() { return ParamPtr(NewImageParam()); }

// Level percentiles and white point computed the slow way, from the definitions.
template <typename T>
void ExpectLevelsOfPass(const TestImage<T>& im, const ZVIMAGEPARAM& p, int pass, int levels) {
    // Two histograms are needed: black levels rank single samples, three per pixel, while the
    // white point counts pixels by their largest channel.
    std::vector<int64_t> all(levels, 0), maxima(levels, 0);
    for (size_t i = 0; i < im.px.size(); i += 3) {
        for (int c = 0; c < 3; ++c) ++all[im.px[i + c]];
        ++maxima[std::max({im.px[i], im.px[i + 1], im.px[i + 2]})];
    }
    // Both divisions truncate. For the 123 x 77 image n is 9471, so step is 28413 / 1000 = 28 and
    // entry 0 is the lowest level with more than 28 samples at or below it.
    const int64_t n = int64_t{im.width} * im.height, step = 3 * n / 1000;
    for (int j = 0; j < kBlackLevelEntries; ++j) {
        int level = 0;
        // The loop has no upper bound on level. It ends because the sum reaches 3 * n at the last
        // level, which requires (j + 1) * step to stay below 3 * n for the last entry.
        for (int64_t sum = 0;; ++level) {
            sum += all[level];
            if (sum > (j + 1) * step) break;
        }
        ASSERT_EQ(p.blackLevels[pass][j], level) << "entry " << j;
    }
    int white = 0;
    // Searches downward for the highest level that more than n / 1000 pixels reach with their
    // largest channel. Level 0 is not tried, so a result of 0 means that no level qualified.
    for (int i = levels - 1; i >= 1 && white == 0; --i) {
        int64_t atOrAbove = 0;
        for (int k = i; k < levels; ++k) atOrAbove += maxima[k];
        if (atOrAbove > n / 1000) white = i;
    }
    EXPECT_EQ(p.whitePoint[pass], white);
}

TEST(ExposureStats, WeightedAverage) {
    const int64_t bin0[4] = {7, 0, 0, 0};
    EXPECT_FLOAT_EQ(CalcWeightedAvg(bin0, 4), 1.0f);  // bins count from 1
    const int64_t h[3] = {0, 2, 2};
    // Two counts in bin 2 and two in bin 3: (2 * 2 + 2 * 3) / 4 = 2.5. An empty histogram has no
    // count to divide by and must give 0.
    EXPECT_FLOAT_EQ(CalcWeightedAvg(h, 3), 2.5f);
    const int64_t empty[3] = {0, 0, 0};
    EXPECT_EQ(CalcWeightedAvg(empty, 3), 0.0f);
}

TEST(ExposureStats, StrengthFormula) {
    // The three targets are 55, 60 and 65 percent of the maximum, truncated: 255 * 0.55 = 140.25
    // gives 140 and 255 * 0.65 = 165.75 gives 165.
    EXPECT_EQ(ExposureTarget(0, 255), 140);
    EXPECT_EQ(ExposureTarget(1, 255), 153);
    EXPECT_EQ(ExposureTarget(2, 255), 165);
    EXPECT_EQ(ExposureTarget(0, 65280), 35904);
    EXPECT_EQ(ExposureTarget(1, 65280), 39168);
    EXPECT_EQ(ExposureTarget(2, 65280), 42432);
    // Strength is 100 * (target - a) / (b - a), with a the mean before the curve and b the mean
    // after it: 100 * 40 / 20 = 200. With b = 180 the same gap gives 100 * 40 / 80 = 50.
    EXPECT_EQ(ExposureStrengthFor(140, 100.0f, 120.0f), 200);  // twice the full curve's step
    EXPECT_EQ(ExposureStrengthFor(140, 100.0f, 180.0f), 50);
    EXPECT_EQ(ExposureStrengthFor(140, 150.0f, 170.0f), 0);  // already brighter than the target
    EXPECT_EQ(ExposureStrengthFor(140, 100.0f, 100.0f), 0);  // the curve changes nothing
    // The step b - a is about 1.2e-7, so the quotient is near 1.2e11. It must become 0 instead of
    // being converted to an integer that cannot hold it.
    EXPECT_EQ(ExposureStrengthFor(140, 1.0f, 1.0000001f), 0);  // beyond 32 bits
}

TEST(ExposureStats, LevelsMatchTheirDefinitionsAt8And16Bits) {
    TestRandom rnd(21);
    // The random ranges stay inside the sample depth: at most 179 + 75 = 254 here and 39999 +
    // 25534 = 65533 in the 16-bit image, so no sample wraps.
    Image8 im8(123, 77, [&](int x, int y) {
        const int base = (x + y) % 180;
        return Rgb{base + rnd.Below(60), base + rnd.Below(40), base + rnd.Below(76)};
    });
    Image16 im16(97, 61, [&](int x, int y) {
        const int base = (x * 300 + y * 200) % 40000;
        return Rgb{base + static_cast<int>(rnd.Next() % 20000), base + static_cast<int>(rnd.Next() % 25535),
                   base + static_cast<int>(rnd.Next() % 9000)};
    });
    BlobPtr b8 = BlobOf(im8), b16 = BlobOf(im16);
    ParamPtr p8 = NewParam(), p16 = NewParam();
    ASSERT_EQ(DeepCalcImageParam8(b8.get(), p8.get(), 6, nullptr, nullptr), 1);
    ASSERT_EQ(DeepCalcImageParam16(b16.get(), p16.get(), 6, nullptr, nullptr), 1);
    // The records are new and ask for no tint, so each pass measures the plain image and can be
    // held against the same recount.
    for (int pass = 0; pass < kTintPasses; ++pass) {
        SCOPED_TRACE(pass);
        ExpectLevelsOfPass(im8, *p8, pass, 256);
        ExpectLevelsOfPass(im16, *p16, pass, 65536);
    }
    // 16-bit entries 50 to 200 are filled like the others.
    EXPECT_GT(p16->blackLevels[0][200], p16->blackLevels[0][49]);
}

TEST(ExposureStats, UntintedPassesEqualPassZero) {
    TestRandom rnd(4);
    Image8 im(90, 70, [&](int, int) { return Rgb{rnd.Below(200), rnd.Below(160), rnd.Below(230)}; });
    BlobPtr blob = BlobOf(im);
    ParamPtr p = NewParam();
    ASSERT_EQ(DeepCalcImageParam8(blob.get(), p.get(), 6, nullptr, nullptr), 1);
    for (int pass = 1; pass < kTintPasses; ++pass) {
        // The comparison is bytewise over the whole row, so a single differing entry in a pass
        // fails.
        EXPECT_EQ(std::memcmp(p->blackLevels[pass], p->blackLevels[0], sizeof p->blackLevels[0]), 0) << pass;
        EXPECT_EQ(p->whitePoint[pass], p->whitePoint[0]) << pass;
        for (int a = 0; a < kAggressiveness; ++a) EXPECT_EQ(p->autoStrength[a][pass], p->autoStrength[a][0]) << pass;
    }
}

TEST(ExposureStats, TintedPassCompressesAboutTheMiddle) {
    // Gains (1.5, 1, 1) normalised by their middle 1.25 give x1.2 red and x0.8 green
    // and blue: (250, 250, 250) becomes (300, 200, 200), compressed to (255, 245, 245).
    Image8 im(40, 25, [](int, int) { return Rgb{250, 250, 250}; });
    BlobPtr blob = BlobOf(im);
    ParamPtr p = NewParam();
    // Tint level 0 is measured in pass 1, because pass 0 is the untinted image. Passes 0 and 2
    // therefore serve as controls that must stay at 250.
    p->tintNeeded[0] = 1;
    p->tintGain[0][0] = 1.5f, p->tintGain[0][1] = 1.0f, p->tintGain[0][2] = 1.0f;
    ASSERT_EQ(DeepCalcImageParam8(blob.get(), p.get(), 6, nullptr, nullptr), 1);
    EXPECT_EQ(p->whitePoint[0], 250);
    EXPECT_EQ(p->whitePoint[1], 255);
    EXPECT_EQ(p->blackLevels[0][0], 250);
    EXPECT_EQ(p->blackLevels[1][0], 245);
    // There are 3000 samples, so step is 3 and entry 200 needs more than 201 * 3 = 603 samples.
    // The 2000 green and blue samples satisfy that at level 245, before red at 255 is reached.
    EXPECT_EQ(p->blackLevels[1][200], 245);  // two thirds of the samples are at 245
    EXPECT_EQ(p->whitePoint[2], 250);        // level 1 untinted: as pass 0
}

TEST(ExposureStats, StrengthsFollowBrightness) {
    struct Case {
        const char* name;
        int lo, hi;  // channel values drawn from [lo, hi]
        bool zero;   // every strength 0
    };
    // The order matters: each case with nonzero strengths must be brighter than the one before it,
    // since its strength is compared with the previous value. The bright case starts at 200, above
    // the highest 8-bit target of 165.
    const Case cases[] = {
        {"dark", 10, 90, false},
        {"mid", 60, 140, false},
        {"bright", 200, 250, true},  // above every target
        {"black", 0, 0, true},       // the curve cannot move black: b equals a
    };
    // Starts at the maximum so that the first comparison holds.
    int previous = INT32_MAX;
    for (const Case& c : cases) {
        TestRandom rnd(9);
        Image8 im(80, 60, [&](int, int) {
            const int v = c.lo + rnd.Below(c.hi - c.lo + 1);
            return Rgb{v, v, v};
        });
        BlobPtr blob = BlobOf(im);
        ParamPtr p = NewParam();
        ASSERT_EQ(DeepCalcImageParam8(blob.get(), p.get(), 6, nullptr, nullptr), 1) << c.name;
        const int32_t* s = &p->autoStrength[0][0];
        if (c.zero) {
            for (int a = 0; a < kAggressiveness; ++a) EXPECT_EQ(p->autoStrength[a][0], 0) << c.name;
        } else {
            EXPECT_GT(s[0], 0) << c.name;
            EXPECT_LE(p->autoStrength[0][0], p->autoStrength[1][0]) << c.name;
            EXPECT_LE(p->autoStrength[1][0], p->autoStrength[2][0]) << c.name;
            EXPECT_LT(p->autoStrength[1][0], previous) << c.name;  // brighter images need less
            previous = p->autoStrength[1][0];
        }
    }
}

TEST(ExposureStats, WhitePointZeroWhenAlmostAllBlack) {
    // 2000 pixels, two of them lit: exactly N div 1000 pixels above 0 is not more.
    Image8 im(50, 40, [](int x, int y) { return (x == 3 && y < 2) ? Rgb{200, 100, 50} : Rgb{0, 0, 0}; });
    BlobPtr blob = BlobOf(im);
    ParamPtr p = NewParam();
    ASSERT_EQ(DeepCalcImageParam8(blob.get(), p.get(), 6, nullptr, nullptr), 1);
    // A third lit pixel would make the count 3, more than 2000 / 1000 = 2, and the white point
    // would become 200, the largest channel of a lit pixel.
    EXPECT_EQ(p->whitePoint[0], 0);
}

// Lets the first progress call pass and asks to stop from the second on. The context points to the
// caller's counter, so the test can see how often it was asked.
int CancelAt(int, int, void* context) {
    int* calls = static_cast<int*>(context);
    return ++*calls >= 2;
}

TEST(ExposureStats, RefusedScratchOrCancelFails) {
    Image8 im(30, 30, [](int x, int y) { return Rgb{x * 5, y * 5, 100}; });
    Image16 im16(30, 30, [](int x, int y) { return Rgb{x * 500, y * 500, 10000}; });
    BlobPtr blob = BlobOf(im), blob16 = BlobOf(im16);
    for (int grants : {0, 1, 3, 5}) {
        ParamPtr p = NewParam();
        // Installed after the record is created, so the record's own allocation is not among the
        // refused ones. Each grant count listed is too small for either depth to finish.
        RefusingHost host(grants);
        EXPECT_EQ(DeepCalcImageParam8(blob.get(), p.get(), 6, nullptr, nullptr), 0) << grants;
        EXPECT_EQ(DeepCalcImageParam16(blob16.get(), p.get(), 18, nullptr, nullptr), 0) << grants;
    }
    ParamPtr p = NewParam();
    int calls = 0;
    EXPECT_EQ(DeepCalcImageParam8(blob.get(), p.get(), 6, CancelAt, &calls), 0);
    // Exactly two calls: once told to stop, the analysis must not report progress again.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(DeepCalcImageParam8(blob16.get(), p.get(), 6, nullptr, nullptr), 0);  // depth mismatch
}

}  // namespace
