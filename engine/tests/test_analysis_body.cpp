/*
 * Runs the whole-image analysis at 8 and 16 bits on generated pictures and checks its return codes
 * and statistics. A test builds an image, wraps it in a blob, hands the blob and a fresh param to
 * the analysis, then reads the param back. Expected values mostly come from comparing two runs: a
 * darkened copy, the same scene at the other depth, or the one-level form against the full one.
 * Several tests also compare the blob's bytes before and after, because the analysis may change
 * pixels while working but must put them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/Analysis.h"
#include "engine/tests/AnalysisImages.h"

namespace {

// Everything the bodies write, compared field by field.
void ExpectSameStatistics(const ZVIMAGEPARAM& a, const ZVIMAGEPARAM& b) {
    // The comparison is bitwise and allows no rounding difference, so both runs must do the same
    // arithmetic on the same sample values.
    EXPECT_EQ(std::memcmp(a.tintNeeded, b.tintNeeded, sizeof a.tintNeeded), 0);
    EXPECT_EQ(std::memcmp(a.tintGain, b.tintGain, sizeof a.tintGain), 0);
    EXPECT_EQ(std::memcmp(a.blackLevels, b.blackLevels, sizeof a.blackLevels), 0);
    EXPECT_EQ(std::memcmp(a.whitePoint, b.whitePoint, sizeof a.whitePoint), 0);
    EXPECT_EQ(std::memcmp(a.autoStrength, b.autoStrength, sizeof a.autoStrength), 0);
}

// v runs from 20 to 189. Blue gets the largest boost, for example 27 for v = 20 and 229 for v =
// 189, so the 255 limit is not reached. Pixel (0, 0) holds the minimum of 20, which the offset
// tests rely on.
Rgb Scene(int x, int y) {
    // A cool, varied scene with its darkest sample at 20.
    const int v = 20 + (x * 13 + y * 7) % 170;
    return {v, v + (x % 5), std::min(255, v * 6 / 5 + 3)};
}

TEST(AnalysisBody, NeutralGreyNeedsNoTint) {
    Image8 grey(200, 150, [](int x, int y) {
        // Greys from 35 to 244, so the picture is varied enough not to be refused as a single
        // value.
        const int v = 35 + (x + 2 * y) % 210;
        return Rgb{v, v, v};
    });
    BlobPtr blob = BlobOf(grey);
    ParamPtr p(NewImageParam());
    ASSERT_EQ(CalcImageBlobParamOrig8(blob.get(), p.get(), 0), 1);
    for (int level = 0; level < kTintLevels; ++level) {
        EXPECT_EQ(p->tintNeeded[level], 0) << level;
        // Exactly 1.0f is expected, without tolerance: equal channels must not pick up a rounding
        // error on the way to the gain.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p->tintGain[level][c], 1.0f) << level;
    }
    EXPECT_EQ(p->width, 200);
    EXPECT_EQ(p->height, 150);
}

TEST(AnalysisBody, UniformGreyFailsUniformColourPasses) {
    struct Case {
        Rgb colour;
        int ok;
    };
    // One blue level decides the last case: 128, 128, 128 fails while 128, 128, 129 passes.
    // Failure therefore needs a single value shared by the three channels, not merely a single
    // colour.
    for (const Case c : {Case{{128, 128, 128}, 0}, Case{{0, 0, 0}, 0}, Case{{255, 255, 255}, 0},
                         Case{{180, 120, 90}, 1}, Case{{128, 128, 129}, 1}}) {
        Image8 im(40, 30, [&](int, int) { return c.colour; });
        // Multiplying by 257 maps 255 to 65535, so white stays at full scale in the 16-bit
        // picture.
        Image16 im16(40, 30, [&](int, int) { return Rgb{c.colour.r * 257, c.colour.g * 257, c.colour.b * 257}; });
        BlobPtr blob = BlobOf(im), blob16 = BlobOf(im16);
        ParamPtr p(NewImageParam()), p16(NewImageParam());
        EXPECT_EQ(CalcImageBlobParamOrig8(blob.get(), p.get(), 0), c.ok) << c.colour.r << "," << c.colour.b;
        EXPECT_EQ(CalcImageBlobParamOrig16(blob16.get(), p16.get()), c.ok) << c.colour.r << "," << c.colour.b;
    }
}

TEST(AnalysisBody, BlackOffsetIsSubtractedForTheStatisticsAndRestored) {
    Image8 scene(160, 120, Scene);
    // The scene with its minimum already removed. Its smallest blue is 27 - 20 = 7, so no channel
    // goes below zero.
    Image8 lowered(160, 120, [](int x, int y) {
        const Rgb c = Scene(x, y);
        return Rgb{c.r - 20, c.g - 20, c.b - 20};
    });
    BlobPtr blob = BlobOf(scene), blobLowered = BlobOf(lowered);
    const std::vector<uint8_t> before = BlobBytes(blob.get());
    ParamPtr p(NewImageParam()), q(NewImageParam());
    ASSERT_EQ(CalcImageBlobParamOrig8(blob.get(), p.get(), 0), 1);
    ASSERT_EQ(CalcImageBlobParamOrig8(blobLowered.get(), q.get(), 0), 1);
    EXPECT_EQ(p->blackOffset, 20);
    EXPECT_EQ(q->blackOffset, 0);
    ExpectSameStatistics(*p, *q);
    // The offset is taken out of the samples for the statistics, so this fails if it is not added
    // back afterwards.
    EXPECT_EQ(BlobBytes(blob.get()), before);
    EXPECT_EQ(p->tintNeeded[3], 1);  // the scene is cool
    EXPECT_LT(p->tintGain[3][2], 1.0f);
}

TEST(AnalysisBody, SixteenBitFollowsEightBit) {
    Image8 scene(160, 120, Scene);
    Image16 scene16 = Widened(160, 120, Scene, 256);
    BlobPtr blob = BlobOf(scene), blob16 = BlobOf(scene16);
    const std::vector<uint8_t> before16 = BlobBytes(blob16.get());
    ParamPtr p(NewImageParam()), p16(NewImageParam());
    ASSERT_EQ(CalcImageBlobParamOrig8(blob.get(), p.get(), 0), 1);
    ASSERT_EQ(CalcImageBlobParamOrig16(blob16.get(), p16.get()), 1);
    EXPECT_EQ(BlobBytes(blob16.get()), before16);
    // The scene's minimum of 20 becomes 5120 on the 16-bit scale.
    EXPECT_EQ(p16->blackOffset, 20 * 256);
    for (int level = 0; level < kTintLevels; ++level) EXPECT_EQ(p16->tintNeeded[level], p->tintNeeded[level]) << level;
    EXPECT_NEAR(p16->tintGain[3][2], p->tintGain[3][2], 0.02f);
    // Dividing by 256 drops the low byte, so the 16-bit point may lie anywhere within the matching
    // 8-bit step.
    EXPECT_EQ(p16->whitePoint[0] / 256, p->whitePoint[0]);
    EXPECT_EQ(p16->blackLevels[0][100] / 256, p->blackLevels[0][100]);
    EXPECT_NEAR(p16->autoStrength[1][0], p->autoStrength[1][0], 3);
}

TEST(AnalysisBody, FlatImagesFailOnlyWhenAsked) {
    // The channel maxima take four values only.
    Image8 posterised(64, 64, [](int x, int y) {
        // v is 40, 90, 140 or 190 and red is the largest channel, which leaves four distinct
        // maxima.
        const int v = 40 + 50 * ((x / 16 + y / 16) % 4);
        return Rgb{v, v - 10, v - 20};
    });
    BlobPtr blob = BlobOf(posterised);
    ParamPtr p(NewImageParam());
    EXPECT_EQ(CalcImageBlobParamOrig8(blob.get(), p.get(), 1), 0);
    EXPECT_EQ(CalcImageBlobParamOrig8(blob.get(), p.get(), 0), 1);
    Image8 scene(64, 64, Scene);
    BlobPtr sceneBlob = BlobOf(scene);
    EXPECT_EQ(CalcImageBlobParamOrig8(sceneBlob.get(), p.get(), 1), 1);
}

TEST(AnalysisBody, RefusesWrongDepthsAndEmptyBlobs) {
    Image8 scene(20, 20, Scene);
    // The samples are not widened here, since the refusal depends on the blob's depth and not on
    // its values.
    Image16 scene16(20, 20, Scene);
    BlobPtr blob = BlobOf(scene), blob16 = BlobOf(scene16);
    ParamPtr p(NewImageParam());
    EXPECT_EQ(CalcImageBlobParamOrig8(blob16.get(), p.get(), 0), 0);
    EXPECT_EQ(CalcImageBlobParamOrig16(blob.get(), p.get()), 0);
    ZENTROVAIMAGEBLOB empty{nullptr, 0, 0, 0, 0};
    EXPECT_EQ(CalcImageBlobParamOrig8(&empty, p.get(), 0), 0);
    EXPECT_EQ(CalcImageBlobParamOrig8(nullptr, p.get(), 0), 0);
}

}  // namespace

namespace {

TEST(AnalysisBody, OlderOneLevelFormsMatchTheLiveOnes) {
    Image8 scene(160, 120, Scene);
    Image16 scene16 = Widened(160, 120, Scene, 256);
    for (int depth = 0; depth < 2; ++depth) {
        BlobPtr blob = depth == 0 ? BlobOf(scene) : BlobOf(scene16);
        const std::vector<uint8_t> before = BlobBytes(blob.get());
        ParamPtr live(NewImageParam());
        ASSERT_EQ(depth == 0 ? CalcImageBlobParamOrig8(blob.get(), live.get(), 0)
                             : CalcImageBlobParamOrig16(blob.get(), live.get()),
                  1);
        for (int level = 0; level < kTintLevels; ++level) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " level " << level);
            // A new param for each level keeps results of an earlier level from satisfying or
            // upsetting the checks below.
            ParamPtr old(NewImageParam());
            ASSERT_EQ(depth == 0 ? CalcImageBlobParamOrigCombine8(blob.get(), old.get(), level)
                                 : CalcImageBlobParamOrigCombine16(blob.get(), old.get(), level),
                      1);
            EXPECT_EQ(BlobBytes(blob.get()), before);
            EXPECT_EQ(old->tintNeeded[level], live->tintNeeded[level]);
            EXPECT_EQ(std::memcmp(old->tintGain[level], live->tintGain[level], sizeof old->tintGain[level]), 0);
            // The one-level form fills pass 0, which the levels share, and the pass of its own
            // level, found at level + 1.
            for (int pass : {0, level + 1}) {
                EXPECT_EQ(std::memcmp(old->blackLevels[pass], live->blackLevels[pass], 50 * sizeof(int32_t)), 0);
                EXPECT_EQ(old->blackLevels[pass][50], 0);  // only the first 50 entries
                EXPECT_EQ(old->whitePoint[pass], live->whitePoint[pass]);
                for (int a = 0; a < kAggressiveness; ++a) EXPECT_EQ(old->autoStrength[a][pass], live->autoStrength[a][pass]);
            }
            for (int pass = 1; pass < kTintPasses; ++pass) {
                if (pass != level + 1) {
                    EXPECT_EQ(old->whitePoint[pass], 0) << pass;  // untouched
                }
            }
        }
        ParamPtr old(NewImageParam());
        // The 8-bit call tries a level above the range and the 16-bit call one below it.
        EXPECT_EQ(depth == 0 ? CalcImageBlobParamOrigCombine8(blob.get(), old.get(), 4)
                             : CalcImageBlobParamOrigCombine16(blob.get(), old.get(), -1),
                  0);
    }
    // No single-value test in the older form.
    Image8 grey(40, 30, [](int, int) { return Rgb{128, 128, 128}; });
    BlobPtr blob = BlobOf(grey);
    ParamPtr old(NewImageParam());
    EXPECT_EQ(CalcImageBlobParamOrigCombine8(blob.get(), old.get(), 3), 1);
    // The minimum of a uniform picture is its own value, so the whole 128 becomes the offset.
    EXPECT_EQ(old->blackOffset, 128);
}

}  // namespace
