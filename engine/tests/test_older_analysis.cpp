/*
 * Checks the older analysis, which turns an image blob into a separately allocated block of
 * levels, colour-cast gains, strengths and a contrast map. Synthetic scenes go through the 8-bit
 * and 16-bit entry points, and the block is compared with values known from the scene, with the
 * other depth, or with an earlier run. Two rules run through the tests: the blob must hold its
 * original bytes after success, cancellation or failure, and a failed run yields no block. The
 * colour step is also called alone; it takes the black level from the block as input, so that
 * field must be set first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/OlderAnalysis.h"
#include "engine/tests/AnalysisImages.h"
#include "engine/tests/RefusingHost.h"

namespace {

// A block owns its contrast map, so it has to go through the engine's release function; a plain
// delete or free would miss the map.
struct BlockDeleter {
    void operator()(ZENTROVAPARAMBLOCK* b) const { freeZENTROVAPARAMBLOCK(b); }
};
using BlockPtr = std::unique_ptr<ZENTROVAPARAMBLOCK, BlockDeleter>;

// Picks the entry point by depth and takes ownership of the result, which is empty when the
// analysis fails or is cancelled. The blob is dereferenced here, so null and mismatched blobs are
// tested by calling the entry points directly.
BlockPtr Analyse(ZENTROVAIMAGEBLOB* blob, ZVAnalysisProgress progress = nullptr, void* context = nullptr) {
    return BlockPtr(blob->depth == 0 ? CalcImageBlobParam8(blob, progress, context)
                                     : CalcImageBlobParam16(blob, progress, context));
}

int ColorCalc(ZENTROVAIMAGEBLOB* blob, ZENTROVAPARAMBLOCK* block) {
    return blob->depth == 0 ? ColorCalc8(blob, block) : ColorCalc16(blob, block);
}

// A cool, varied scene: darkest sample 20, brightest channel maximum 229.
Rgb Scene(int x, int y) {
    // v runs from 20 to 189. Blue is at most 189 * 6 / 5 + 3 = 229 in integer arithmetic, so the
    // clamp to 255 never acts and the highest channel value stays known. Pixel (0, 0) supplies the
    // darkest sample, 20, whatever the image size.
    const int v = 20 + (x * 13 + y * 7) % 170;
    return {v, v + (x % 5), std::min(255, v * 6 / 5 + 3)};
}

Rgb Grey(int x, int y) {
    // Values lie between 35 and 244, so multiplying by 256 still fits 16 bits.
    const int v = 35 + (x + 2 * y) % 210;
    return {v, v, v};
}

// The tint and strength fields of a block.
void ExpectSameColourFields(const ZENTROVAPARAMBLOCK& a, const ZENTROVAPARAMBLOCK& b) {
    EXPECT_EQ(std::memcmp(a.castResult, b.castResult, sizeof a.castResult), 0);
    EXPECT_EQ(std::memcmp(a.gainR, b.gainR, sizeof a.gainR), 0);
    EXPECT_EQ(std::memcmp(a.gainG, b.gainG, sizeof a.gainG), 0);
    EXPECT_EQ(std::memcmp(a.gainB, b.gainB, sizeof a.gainB), 0);
    EXPECT_EQ(std::memcmp(a.strengths, b.strengths, sizeof a.strengths), 0);
}

TEST(OlderAnalysis, LevelsOfTheBlockAndTheBlobRestored) {
    Image8 scene(150, 110, Scene);
    Image16 scene16 = Widened(150, 110, Scene, 257);
    for (int depth = 0; depth < 2; ++depth) {
        SCOPED_TRACE(depth);
        BlobPtr blob = depth == 0 ? BlobOf(scene) : BlobOf(scene16);
        // The bytes are kept so that any change the analysis leaves in the caller's blob is
        // caught.
        const std::vector<uint8_t> before = BlobBytes(blob.get());
        BlockPtr block = Analyse(blob.get());
        ASSERT_TRUE(block);
        EXPECT_EQ(BlobBytes(blob.get()), before);
        // Scaling by 257 maps 255 to 65535, the full 16-bit range, and puts the expected white
        // level at 229 * 257 = 58853.
        const int scale = depth == 0 ? 1 : 257;
        EXPECT_EQ(block->width, 150);
        EXPECT_EQ(block->height, 110);
        EXPECT_EQ(block->blackLevel, 20 * scale);
        EXPECT_EQ(block->whiteLevel, 229 * scale);
        for (int j = 0; j < kBlockBlackPoints; ++j) EXPECT_EQ(block->blackPoints[j], 20 * scale) << j;
        EXPECT_EQ(block->reserved0, 0);
        EXPECT_EQ(block->reserved1, 0);
        // The scene is cool: the weighted-mean estimator of level 3 lowers blue.
        EXPECT_EQ(block->castResult[3], 1);
        EXPECT_EQ(block->gainR[3], 1.0f);
        EXPECT_LT(block->gainB[3], 1.0f);

        // ColorCalc on its own, given the black level, fills the same fields.
        ZENTROVAPARAMBLOCK own{};
        // ColorCalc reads the black level instead of measuring it. With another value here the
        // fields would not have to match those of the full analysis.
        own.blackLevel = block->blackLevel;
        ASSERT_EQ(ColorCalc(blob.get(), &own), 1);
        EXPECT_EQ(BlobBytes(blob.get()), before);
        ExpectSameColourFields(own, *block);
    }
}

TEST(OlderAnalysis, NeutralGreyGivesUnitGains) {
    Image8 grey(200, 150, Grey);
    Image16 grey16 = Widened(200, 150, Grey, 256);
    // Elements of an initializer list cannot be moved out, so the blobs travel as raw pointers and
    // are owned again at the top of each iteration.
    for (ZENTROVAIMAGEBLOB* blob : {BlobOf(grey).release(), BlobOf(grey16).release()}) {
        BlobPtr owned(blob);
        SCOPED_TRACE(blob->depth);
        BlockPtr block = Analyse(blob);
        ASSERT_TRUE(block);
        for (int level = 0; level < kTintLevels; ++level) {
            // The comparison is exact: equal channels must give a gain of precisely 1, not merely
            // one close to it.
            EXPECT_EQ(block->gainR[level], 1.0f) << level;
            EXPECT_EQ(block->gainG[level], 1.0f) << level;
            EXPECT_EQ(block->gainB[level], 1.0f) << level;
        }
    }
}

TEST(OlderAnalysis, StrengthsFollowBrightness) {
    struct Case {
        const char* name;
        int lo, hi;  // grey values drawn from [lo, hi]
        bool zero;   // every strength 0
    };
    // Every image has one black pixel, so the black level is 0 and the statistics
    // see the values as drawn (a uniform image keeps its single value as black).
    const Case cases[] = {
        {"dark", 10, 90, false},
        {"mid", 50, 130, false},
        {"bright", 200, 250, true},  // above every target
        {"black", 0, 0, true},       // the curve cannot move black: the mean stays
    };
    for (int depth = 0; depth < 2; ++depth) {
        // Reset for each depth, since brightness order is compared only among images of the same
        // depth.
        int previous = INT32_MAX;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " depth " << depth);
            // The same seed is used for each case, so the cases differ in their value range and
            // not in their random sequence.
            TestRandom rnd(5);
            const auto colour = [&](int x, int y) {
                // The corner pixel is forced to 0 before any random draw. Without it the black
                // level would be the lowest value drawn rather than 0.
                const int v = (x == 0 && y == 0) ? 0 : c.lo + rnd.Below(c.hi - c.lo + 1);
                return depth == 0 ? Rgb{v, v, v} : Rgb{v * 256, v * 256, v * 256};
            };
            // Both images are built, but only the one that matches depth becomes a blob. They
            // share one generator, so swapping these two lines would change the values drawn for
            // each.
            Image8 im(100, 80, colour);
            Image16 im16(100, 80, colour);
            BlobPtr blob = depth == 0 ? BlobOf(im) : BlobOf(im16);
            BlockPtr block = Analyse(blob.get());
            ASSERT_TRUE(block);
            EXPECT_EQ(block->blackLevel, 0);
            for (int level = 0; level < kTintLevels; ++level) {
                const int32_t* s = block->strengths[level];
                if (c.zero) {
                    EXPECT_EQ(s[0], 0);
                    EXPECT_EQ(s[1], 0);
                    EXPECT_EQ(s[2], 0);
                } else {
                    EXPECT_GT(s[0], 0);
                    EXPECT_LE(s[0], s[1]);  // 55 %, 60 %, 65 %
                    EXPECT_LE(s[1], s[2]);
                    // Strengths are kept per tint level. Without a tint each level measures the
                    // same image, so the middle target must give the same answer as level 0.
                    EXPECT_EQ(s[1], block->strengths[0][1]);  // grey: no level tints
                }
            }
            if (!c.zero) {
                EXPECT_LT(block->strengths[0][1], previous);  // brighter images need less
                previous = block->strengths[0][1];
            }
        }
    }
    // A uniform image: black level = its value, nothing left to brighten, no cast.
    Image8 uniform(30, 20, [](int, int) { return Rgb{128, 128, 128}; });
    BlobPtr blob = BlobOf(uniform);
    BlockPtr block = Analyse(blob.get());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->blackLevel, 128);
    EXPECT_EQ(block->whiteLevel, 128);
    for (int level = 0; level < kTintLevels; ++level) {
        EXPECT_EQ(block->castResult[level], 0);
        EXPECT_EQ(block->gainB[level], 1.0f);
        for (int t = 0; t < 3; ++t) EXPECT_EQ(block->strengths[level][t], 0);
    }
    EXPECT_EQ(block->contrastLow, 0.0f);
    EXPECT_EQ(block->contrastHigh, 0.0f);
}

TEST(OlderAnalysis, CentreBlocksWeighMore) {
    // Three 64-pixel blocks across: the same dark third placed in the middle block
    // or in an outer one. Unweighted the histograms are equal; centre-weighted the
    // middle placement is darker and asks for more strength; left and right agree.
    const auto image = [](int darkBlock) {
        return Image8(192, 64, [=](int x, int y) {
            // The dark block holds values from 0 to 60 and the other two from 100 to 140, so the
            // two groups do not overlap.
            const int v = (x / 64 == darkBlock) ? (x + y) % 61 : 100 + (x * 7 + y) % 41;
            return Rgb{v, v, v};
        });
    };
    int32_t s[3][3];
    // Runs the placements left, middle and right, and keeps the untinted strengths of each for the
    // comparison after the loop.
    for (int dark = 0; dark < 3; ++dark) {
        Image8 im = image(dark);
        BlobPtr blob = BlobOf(im);
        BlockPtr block = Analyse(blob.get());
        ASSERT_TRUE(block);
        EXPECT_EQ(block->blackLevel, 0);
        std::memcpy(s[dark], block->strengths[0], sizeof s[dark]);
    }
    for (int t = 0; t < 3; ++t) {
        // Needed because strengths that were all 0 would satisfy the left and right comparison
        // without testing anything.
        EXPECT_GT(s[0][t], 0) << t;
        EXPECT_GT(s[1][t], s[0][t]) << t;
        EXPECT_EQ(s[2][t], s[0][t]) << t;
    }
}

TEST(OlderAnalysis, ContrastMapAndItsPoints) {
    Image8 scene(160, 120, Scene);
    BlobPtr blob = BlobOf(scene);
    BlockPtr block = Analyse(blob.get());
    ASSERT_TRUE(block);
    ASSERT_NE(block->contrastMap, nullptr);
    const int64_t pixels = 160 * 120;
    std::vector<float> values(block->contrastMap, block->contrastMap + pixels);  // ASan: the whole plane exists
    for (float v : values) {
        // Checked before the sort below, because a NaN would break the ordering that std::sort
        // relies on.
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 255.0f);
    }
    // The points from the sorted values: the (pixels / 100 + 1)-th value from
    // either end, truncated to its bin.
    std::sort(values.begin(), values.end());
    // For 19200 pixels t is 192, so the points are values[192] and values[19007], the 193rd from
    // each end. Truncation goes toward zero on both sides, so a value of -3.7 would be reported as
    // -3.
    const int64_t t = pixels / 100;
    EXPECT_EQ(block->contrastLow, std::trunc(values[t]));
    EXPECT_EQ(block->contrastHigh, std::trunc(values[pixels - 1 - t]));
    EXPECT_LT(block->contrastLow, 0.0f);
    EXPECT_GT(block->contrastHigh, 0.0f);
    EXPECT_LE(block->contrastLow, block->contrastHigh);
}

struct Steps {
    // Collects the step numbers in the order reported, so a test can check both the sequence and
    // where it stopped.
    std::vector<int> seen;
    int cancelAt = 0;  // 0: never
};

// A nonzero return asks the analysis to stop. Steps are numbered from 1, so a cancelAt of 0
// matches none of them.
int Record(int step, int steps, void* context) {
    auto* s = static_cast<Steps*>(context);
    EXPECT_EQ(steps, kOlderAnalysisSteps);
    s->seen.push_back(step);
    return step == s->cancelAt ? 1 : 0;
}

TEST(OlderAnalysis, NineStepsAndCancellationAtEach) {
    Image8 scene(90, 70, Scene);
    Image16 scene16 = Widened(90, 70, Scene, 256);
    for (int depth = 0; depth < 2; ++depth) {
        BlobPtr blob = depth == 0 ? BlobOf(scene) : BlobOf(scene16);
        const std::vector<uint8_t> before = BlobBytes(blob.get());
        Steps all;
        ASSERT_TRUE(Analyse(blob.get(), Record, &all));
        // Comparing the whole sequence catches skipped, repeated and reordered steps, which a
        // count alone would miss.
        EXPECT_EQ(all.seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        for (int cancel = 1; cancel <= kOlderAnalysisSteps; ++cancel) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " cancel at " << cancel);
            Steps s;
            s.cancelAt = cancel;
            EXPECT_FALSE(Analyse(blob.get(), Record, &s));  // the block and its map freed (leak check)
            // As many calls as the cancelled step's number means that no later step was reported.
            EXPECT_EQ(static_cast<int>(s.seen.size()), cancel);
            // Cancellation may come at any step, so the blob has to be put back on each way out,
            // not only at the end.
            EXPECT_EQ(BlobBytes(blob.get()), before);
        }
    }
}

TEST(OlderAnalysis, RefusedScratchFailsBeforeAnyPixel) {
    Image8 scene(80, 60, Scene);
    Image16 scene16 = Widened(80, 60, Scene, 256);
    for (int depth = 0; depth < 2; ++depth) {
        SCOPED_TRACE(depth);
        BlobPtr blob = depth == 0 ? BlobOf(scene) : BlobOf(scene16);
        const std::vector<uint8_t> before = BlobBytes(blob.get());
        // Made without any refusal, this is the standard for the runs below.
        BlockPtr reference = Analyse(blob.get());
        ASSERT_TRUE(reference);
        int grants = 0;
        for (;; ++grants) {
            // Stops the search if no grant count ever suffices; otherwise the loop would not end.
            ASSERT_LT(grants, 40);
            Steps s;
            // Declared before the block, so that the block is destroyed first, while the host that
            // served its allocations is still in place.
            RefusingHost host(grants);
            BlockPtr block = Analyse(blob.get(), Record, &s);
            if (block) {
                // The first grant count that suffices: the levels and the map do not
                // depend on the colour-cast estimator's own scratch.
                EXPECT_EQ(block->blackLevel, reference->blackLevel);
                EXPECT_EQ(block->contrastLow, reference->contrastLow);
                EXPECT_EQ(block->contrastHigh, reference->contrastHigh);
                EXPECT_EQ(std::memcmp(block->contrastMap, reference->contrastMap, 80 * 60 * sizeof(float)), 0);
                break;
            }
            // All required memory must be obtained before the first progress report and before the
            // pixels are touched. A failure then has nothing to undo.
            EXPECT_TRUE(s.seen.empty()) << grants;  // refused before step 1
            EXPECT_EQ(BlobBytes(blob.get()), before) << grants;
        }
        EXPECT_GE(grants, 4);  // at least the map, the detail plane, the weights and the histogram
        {
            // A first success may still have run with the estimator's scratch refused, so its
            // colour fields were not compared above. With 100 further grants nothing is held back,
            // and they must equal the reference.
            RefusingHost host(grants + 100);
            BlockPtr block = Analyse(blob.get());
            ASSERT_TRUE(block);
            ExpectSameColourFields(*block, *reference);
        }
        // ColorCalc alone: every refusal leaves the block and the blob untouched.
        for (int g = 0; g < 5; ++g) {
            ZENTROVAPARAMBLOCK own{};
            own.blackLevel = reference->blackLevel;
            // Taken after the black level is set, so that the comparison covers the input field as
            // well.
            const ZENTROVAPARAMBLOCK untouched = own;
            RefusingHost host(g);
            EXPECT_EQ(ColorCalc(blob.get(), &own), 0) << g;
            EXPECT_EQ(std::memcmp(&own, &untouched, sizeof own), 0) << g;
            EXPECT_EQ(BlobBytes(blob.get()), before) << g;
        }
    }
}

TEST(OlderAnalysis, SixteenBitFollowsEightBit) {
    Image8 scene(160, 120, Scene);
    Image16 scene16 = Widened(160, 120, Scene, 256);
    BlobPtr blob = BlobOf(scene), blob16 = BlobOf(scene16);
    BlockPtr b8 = Analyse(blob.get()), b16 = Analyse(blob16.get());
    ASSERT_TRUE(b8 && b16);
    // Widening multiplies each sample by 256, so the levels scale exactly: a black level of 20
    // becomes 5120.
    EXPECT_EQ(b16->blackLevel, 256 * b8->blackLevel);
    EXPECT_EQ(b16->whiteLevel, 256 * b8->whiteLevel);
    for (int level = 0; level < kTintLevels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(b16->castResult[level], b8->castResult[level]);
        // Gains and strengths are computed at different sample precision, so they need only be
        // close: 0.02 for a gain and 2 points for a strength. The cast decision itself must be the
        // same.
        EXPECT_NEAR(b16->gainG[level], b8->gainG[level], 0.02f);
        EXPECT_NEAR(b16->gainB[level], b8->gainB[level], 0.02f);
        for (int t = 0; t < 3; ++t) {
            // Positive strengths make sure that the closeness check below is not comparing zeros.
            EXPECT_GT(b8->strengths[level][t], 0) << t;
            EXPECT_NEAR(b16->strengths[level][t], b8->strengths[level][t], 2) << t;
        }
    }
    // Both stretch the channel maxima onto 0 .. 255: the same map.
    EXPECT_EQ(b16->contrastLow, b8->contrastLow);
    EXPECT_EQ(b16->contrastHigh, b8->contrastHigh);
    float worst = 0.0f;
    // Keeps the largest difference over the plane and checks it once, instead of reporting up to
    // 19200 separate failures.
    for (int i = 0; i < 160 * 120; ++i) worst = std::max(worst, std::fabs(b16->contrastMap[i] - b8->contrastMap[i]));
    EXPECT_LE(worst, 1e-3f);
}

TEST(OlderAnalysis, TinyImagesAndBadInput) {
    struct Size {
        int w, h;
    };
    // Includes images without a horizontal or vertical neighbour, and a width of 65, one pixel
    // more than a 64-pixel block, which leaves a last block one column wide.
    for (const Size sz : {Size{1, 1}, Size{1, 7}, Size{7, 1}, Size{2, 2}, Size{65, 3}}) {
        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
        // Red starts at 40 in column 0 and never goes below it, while green is at least 90 and
        // blue is 60. The darkest sample is therefore 40 at each of these sizes.
        const auto colour = [](int x, int y) { return Rgb{40 + (30 * x) % 150, 90 + 20 * y, 60}; };
        Image8 im(sz.w, sz.h, colour);
        Image16 im16(sz.w, sz.h, [&](int x, int y) {
            const Rgb c = colour(x, y);
            // The largest sample used is 210, in the 1 x 7 image, and 210 * 256 = 53760 still fits
            // 16 bits.
            return Rgb{c.r * 256, c.g * 256, c.b * 256};
        });
        for (ZENTROVAIMAGEBLOB* raw : {BlobOf(im).release(), BlobOf(im16).release()}) {
            BlobPtr blob(raw);
            const std::vector<uint8_t> before = BlobBytes(blob.get());
            BlockPtr block = Analyse(blob.get());
            ASSERT_TRUE(block);
            EXPECT_EQ(block->width, sz.w);
            EXPECT_EQ(block->height, sz.h);
            const int scale = raw->depth == 0 ? 1 : 256;
            EXPECT_EQ(block->blackLevel, 40 * scale);  // red of column 0
            for (int i = 0; i < sz.w * sz.h; ++i) EXPECT_TRUE(std::isfinite(block->contrastMap[i])) << i;
            EXPECT_LE(block->contrastLow, block->contrastHigh);
            EXPECT_EQ(BlobBytes(blob.get()), before);
        }
    }

    Image8 im(20, 10, Scene);
    Image16 im16 = Widened(20, 10, Scene, 256);
    BlobPtr blob = BlobOf(im), blob16 = BlobOf(im16);
    EXPECT_EQ(CalcImageBlobParam8(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CalcImageBlobParam8(blob16.get(), nullptr, nullptr), nullptr);  // depth mismatch
    EXPECT_EQ(CalcImageBlobParam16(blob.get(), nullptr, nullptr), nullptr);
    ZentrovaImageTransfer odd = im.Transfer();
    // A depth other than 0 or 1 gives a blob without pixel data, which the analysis must refuse
    // instead of reading through a null pointer.
    odd.depth = 2;
    BlobPtr noPixels(AllocImageBlob(&odd));
    ASSERT_TRUE(noPixels);
    EXPECT_EQ(CalcImageBlobParam8(noPixels.get(), nullptr, nullptr), nullptr);

    // A black level above the darkest sample (20) or below 0 is refused untouched.
    const std::vector<uint8_t> before = BlobBytes(blob.get());
    // 21 is just one above the darkest sample, -1 is negative, and 300 lies beyond any 8-bit
    // value.
    for (int black : {21, -1, 300}) {
        ZENTROVAPARAMBLOCK block{};
        block.blackLevel = black;
        const ZENTROVAPARAMBLOCK untouched = block;
        EXPECT_EQ(ColorCalc8(blob.get(), &block), 0) << black;
        EXPECT_EQ(std::memcmp(&block, &untouched, sizeof block), 0) << black;
        EXPECT_EQ(BlobBytes(blob.get()), before) << black;
    }
    ZENTROVAPARAMBLOCK block{};
    EXPECT_EQ(ColorCalc8(blob.get(), nullptr), 0);
    // The blob is 8-bit, so the 16-bit variant must turn it down. The block keeps its zero black
    // level for the successful call that follows.
    EXPECT_EQ(ColorCalc16(blob.get(), &block), 0);
    EXPECT_EQ(ColorCalc8(blob.get(), &block), 1);  // black level 0 is always allowed
}

}  // namespace
