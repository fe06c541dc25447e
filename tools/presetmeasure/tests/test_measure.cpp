/*
 * Checks the measuring code on small pictures built in memory, whose differences are known in
 * advance. Split and Gradient make the pictures. The Compare tests use black and white, so that
 * medians and means follow from counting pixels; the parser tests check values as well as the line
 * number in messages; and the AnalysedPicture test runs the real analysis and correction chain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/presetmeasure/Measure.h"

namespace {

// w x h 8-bit RGB; the first `changed` pixels (row order) white, the rest black.
RasterImage Split(int w, int h, int changed) {
    RasterImage im;
    im.Allocate(w, h, 3, 8);
    // Counted in row order, so 40 of 10 x 10 pixels fill the first four rows.
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) im.data[static_cast<size_t>(3 * i + c)] = i < changed ? 255 : 0;
    return im;
}

TEST(Compare, MedianAndMeanOverPixels) {
    // Black against white differs by 100 in CIEDE2000 and in L*.
    struct Case {
        int changed;  // of 10 x 10 pixels
        double median, meanL;
    };
    // With 50 white pixels the two middle values are 0 and 100, so the median is 50; with 40 or 60
    // both middle values fall on the same side.
    const Case cases[] = {{0, 0, 0}, {40, 0, 40}, {50, 50, 50}, {60, 100, 60}, {100, 100, 100}};
    const RasterImage black = Split(10, 10, 0);
    for (const Case& c : cases) {
        // Ten rows do not divide evenly by three, so bands of unequal height are tried whenever
        // three workers are used.
        for (int threads : {1, 3}) {
            const Difference d = Compare(Split(10, 10, c.changed), black, threads);
            EXPECT_NEAR(d.medianDeltaE, c.median, 0.05) << c.changed << " changed, " << threads << " threads";
            EXPECT_NEAR(d.meanDeltaL, c.meanL, 0.05) << c.changed << " changed, " << threads << " threads";
        }
    }
    EXPECT_NEAR(Compare(black, Split(10, 10, 100)).meanDeltaL, -100, 0.05);  // darker than the reference
}

TEST(Compare, SampledReferenceSeesEveryStepthPixelOfEveryStepthRow) {
    // 7 x 5 pixels, white where x or y is odd: a step of 2 samples only black ones.
    RasterImage grid = Split(7, 5, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            if (x % 2 || y % 2) std::fill_n(grid.Row(y) + 3 * x, 3, uint8_t{255});
    const RasterImage black = Split(7, 5, 0);
    const LabPicture sampled(black, 2);
    EXPECT_EQ(sampled.samples.size(), 4u * 3u);
    // The 12 sampled pixels have even x and y and are black in both pictures, so the white ones go
    // unseen.
    EXPECT_NEAR(Compare(grid, sampled).meanDeltaL, 0, 1e-9);
    // At step 1 the other 23 of the 35 pixels count, which gives a mean of about 65.7; they are
    // more than half, so the median below is 100.
    EXPECT_NEAR(Compare(grid, LabPicture(black, 1)).meanDeltaL, 100.0 * (35 - 12) / 35, 0.05);
    EXPECT_NEAR(Compare(grid, black).medianDeltaE, 100, 0.05);
}

TEST(Compare, RefusesPicturesOfAnotherShape) {
    const RasterImage a = Split(10, 10, 0);
    RasterImage b16;
    b16.Allocate(10, 10, 3, 16);
    RasterImage rgba;
    rgba.Allocate(10, 10, 4, 8);
    const RasterImage wider = Split(11, 10, 0), lower = Split(10, 9, 0);
    // Each picture differs from `a` in one property alone: width, height, depth or channel count.
    for (const RasterImage* b : {&wider, &lower, static_cast<const RasterImage*>(&b16), static_cast<const RasterImage*>(&rgba)}) EXPECT_THROW(Compare(a, *b), std::invalid_argument);
}

TEST(ParseCandidates, ReadsNamesAndFields) {
    // The second name has blanks on both sides, which must not become part of it.
    const auto c = ParseCandidates("# a comment\n\nSoft light: bExposure=0 fTintScale=0.5\n  Bright : iStrength=80\n",
                                   "candidates.txt");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "Soft light");
    EXPECT_EQ(c[0].record.bExposure, 0);
    EXPECT_FLOAT_EQ(c[0].record.fTintScale, 0.5f);
    // A field that the line does not mention keeps the default record's value.
    EXPECT_EQ(c[0].record.iStrength, ParametersZV().iStrength);
    EXPECT_EQ(c[1].name, "Bright");
    EXPECT_EQ(c[1].record.iStrength, 80);
    EXPECT_TRUE(c[1].correct);
}

TEST(ParseCandidates, RefusesBadLinesNamingTheLine) {
    struct Case {
        const char* text;
        const char* message;  // part of the error
    };
    const Case cases[] = {
        {"no colon here", "in.txt:1: expected"},
        {"A: iStrength=1\n: iStrength=3", "in.txt:2: the line names no preset"},
        {"A: iStrength=3\nA: iStrength=4", "in.txt:2: the preset \"A\" is named twice"},
        {"A: iStrength=999", "in.txt:1: iStrength=999 is outside"},
        {"A: noSuchField=1", "in.txt:1: no such field"},
        {"A: iStrength", "in.txt:1: expected name=value"},
    };
    for (const Case& c : cases) {
        try {
            ParseCandidates(c.text, "in.txt");
            // Reached only if nothing was thrown.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Median, OddEvenAndEmpty) {
    EXPECT_EQ(Median({}), 0);
    EXPECT_EQ(Median({3, 1, 2}), 2);
    EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
}

// A gradient with some colour, so that the tone analysis has something to measure.
RasterImage Gradient(int w, int h) {
    RasterImage im;
    im.Allocate(w, h, 3, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The channels run over different axes and stay below white: at 160 x 120 red goes
            // from 20 to 169, green from 30 to 149 and blue from 40 to 99.
            uint8_t* p = im.Row(y) + 3 * x;
            p[0] = static_cast<uint8_t>(20 + x * 150 / w);
            p[1] = static_cast<uint8_t>(30 + y * 120 / h);
            p[2] = static_cast<uint8_t>(40 + (x + y) * 60 / (w + h));
        }
    return im;
}

TEST(AnalysedPicture, CorrectsThroughTheChain) {
    const AnalysedPicture picture(Gradient(160, 120), ShotFacts{}, "gradient");
    EXPECT_EQ(picture.faces(), 0);

    ParametersZV off;
    for (int32_t* f : {&off.bTint, &off.bTCC, &off.bExposure, &off.bContrast, &off.bSharpen, &off.bSkinToneCorr,
                       &off.bDCF, &off.bLightDiffusion, &off.bNoiseRemoval, &off.eRedEye})
        *f = 0;
    // With these steps off the chain must return the picture byte for byte.
    EXPECT_EQ(picture.Correct(off).data, picture.image().data);

    // Starts from the record with the steps off, so the lightening measured below comes from the
    // exposure step.
    ParametersZV brighter = off;
    brighter.bExposure = 1;
    brighter.bASS = 0;
    brighter.iStrength = 100;
    const RasterImage out = picture.Correct(brighter);
    EXPECT_GT(Compare(out, picture.image()).meanDeltaL, 1.0);
    // The master strength applies: at iUber 0 every strength is 0.
    brighter.iUber = 0;
    // `out` was made before iUber changed and still holds the full-strength result. The absolute
    // value keeps a strong darkening from passing as a small shift.
    EXPECT_LT(std::abs(Compare(picture.Correct(brighter), picture.image()).meanDeltaL),
              Compare(out, picture.image()).meanDeltaL);
}

}  // namespace
