/*
 * Tests the noise code at three depths: the helper steps that turn a detail setting, an image size
 * or a measured row into numbers, the measurement done by NoiseDetect, and the whole filter. The
 * end-to-end tests obtain a ZVFNProfile, either measured by NoiseDetect or copied out with
 * GetProfileParams, and hand it with a ZVFNParams to NoiseFilter. NoiseFilter works in place, so
 * tests that compare pixels copy the buffer first. Random inputs come from fixed seeds, and the
 * charts carry a clean copy from which the true noise and edge positions are taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "engine/noise/Noise.h"
#include "engine/noise/NoiseFilterSteps.h"
#include "tools/noisesupport/NoiseChart.h"

namespace {

// --- settings and geometry -------------------------------------------------------------

TEST(NoiseFilterSettings, DetailSettings) {
    struct Case {
        int detail;
        double d, a, texture, edge;
        int passes;
    };
    // Four of the values move on straight lines from detail 0 to 20: detail 15 gives 5 - 1.5 = 3.5
    // and 96 - 12 = 84. The passes are cut to whole numbers: a line from 8 to 3 would be at 5.5
    // for detail 10 and 4.25 for detail 15, and 5 and 4 are expected.
    const Case cases[] = {{0, 5, 0.30, 0.5, 96, 8}, {10, 4, 0.225, 0.6, 88, 5}, {20, 3, 0.15, 0.7, 80, 3},
                          {15, 3.5, 0.1875, 0.65, 84, 4}};
    for (const Case& c : cases) {
        const NoiseDetailSettings s = NoiseDetailFor(c.detail);
        EXPECT_DOUBLE_EQ(s.thresholdFactor, c.d) << c.detail;
        EXPECT_NEAR(s.signalFactor, c.a, 1e-12) << c.detail;
        EXPECT_NEAR(s.textureLimit, c.texture, 1e-12) << c.detail;
        EXPECT_NEAR(s.edgeLimit, c.edge, 1e-12) << c.detail;
        EXPECT_EQ(s.passes, c.passes) << c.detail;
    }
}

TEST(NoiseFilterSettings, StripGeometry) {
    struct Case {
        int height, rowBytes;
        double limit;
        int rows, step, overlap, count;
    };
    // In strip mode the row count is rounded down to a multiple of 16: 16 + 250 + 21 = 287 gives
    // 272, while 289 gives 288. The step is the rows less an overlap on both sides, 272 - 22 =
    // 250. Four strips then reach 3 * 250 + 272 = 1022 rows, enough for 1000, where three would
    // end at 772. A single strip is rounded up instead, so that it covers the image.
    const Case cases[] = {
        {1000, 3000, 0.0, 272, 250, 11, 4},   // MB 3, limit MB / 3
        {1008, 3000, 0.0, 1008, 1008, 0, 1},  // a multiple of 16: one strip
        {100, 3000, 0.0, 112, 112, 0, 1},     // up to 128 rows: one padded strip
        {1000, 3000, 5.0, 1008, 1008, 0, 1},  // the limit is above 0.8 MB
        {1008, 3000, 1.0, 288, 266, 11, 4},   // an explicit limit: n = 4, R = 16 + 252 + 21 -> 288
    };
    for (const Case& c : cases) {
        const NoiseStripGeometry g = NoiseStrips(c.height, c.rowBytes, c.limit);
        EXPECT_EQ(g.rows, c.rows) << c.height;
        EXPECT_EQ(g.step, c.step) << c.height;
        EXPECT_EQ(g.overlap, c.overlap) << c.height;
        EXPECT_EQ(g.count, c.count) << c.height;
    }
}

TEST(NoiseFilterSettings, ThresholdsFollowTheBandOfTheMean) {
    double row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 100};
    // The means sit on the band borders: 27 still uses row[0], 28 starts row[1], and 223 / 28 is
    // just below 8 and uses row[7]. 252 / 28 would be 9, but the expected values come from row[8],
    // the last entry.
    const uint8_t mean[5] = {0, 27, 28, 223, 252};
    uint8_t t1[5], t2[5];
    CalcSigmaThresholds(false, t1, t2, mean, 5, 1, row, 3.0, 2.0);
    // The second threshold is the first one divided by 2.0, taken before the limit of 255: 100 * 3
    // / 2 = 150, not half of 255. Halves round up, so 1 * 3 / 2 = 1.5 becomes 2.
    const uint8_t e1[5] = {3, 3, 6, 24, 255}, e2[5] = {2, 2, 3, 12, 150};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t1[i], e1[i]) << i;  // 300 is held at 255
        EXPECT_EQ(t2[i], e2[i]) << i;
    }
}

TEST(NoiseFilterSettings, SmoothingAlongTheEdge) {
    // 3 x 3, centre class chosen per case, others class 4.
    const uint8_t D[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    // The added 1 makes the integer division by 3 round to the nearest value: a sum of 150 gives
    // 151 / 3 = 50.
    const int expect[4] = {(20 + 50 + 80 + 1) / 3, (30 + 50 + 70 + 1) / 3, (40 + 50 + 60 + 1) / 3,
                           (10 + 50 + 90 + 1) / 3};
    for (int cls = 0; cls < 5; ++cls) {
        // The arrays are rebuilt for each class because SmoothAlongEdges changes d in place; a
        // second round on the same array would start from smoothed values.
        uint8_t d[9], copy[9], classes[9];
        std::memcpy(d, D, 9);
        // Class 4 means no direction: such a pixel keeps its value. With the neighbours all in
        // class 4, only the centre may change.
        std::memset(classes, 4, 9);
        classes[4] = static_cast<uint8_t>(cls);
        SmoothAlongEdges(d, classes, 3, 3, 1, copy);
        EXPECT_EQ(d[4], cls < 4 ? expect[cls] : 50) << cls;
        for (int i = 0; i < 9; ++i) {
            if (i != 4) {
                EXPECT_EQ(d[i], D[i]);
            }
        }
    }
    // In the first row the vertical step is 0: class 0 keeps the value.
    uint8_t d[9], copy[9], classes[9];
    std::memcpy(d, D, 9);
    std::memset(classes, 4, 9);
    classes[1] = 0;
    classes[3] = 1;  // first column: above-right and below-left become above and below
    SmoothAlongEdges(d, classes, 3, 3, 1, copy);
    EXPECT_EQ(d[1], 20);
    EXPECT_EQ(d[3], (10 + 40 + 70 + 1) / 3);
}

// --- detection ------------------------------------------------------------------------

TEST(NoiseDetectMeasure, RefineSigmaProfileCases) {
    double row[9] = {0, 0, 0, 0, 0, 2.0, 0, 0, 0};
    RefineSigmaProfile(row, 1.0, false, 60.0);
    // A single measured band is enough to fill the row. From 2.0 in band 5 the values fall by 0.25
    // per band towards the bright end, down to 1.25 in band 8. Towards the dark end they rise to
    // 2.25 and 2.5 and are then held, where the slope alone would give 2.75 in band 2.
    const double expect[9] = {2.5, 2.5, 2.5, 2.5, 2.25, 2.0, 1.75, 1.5, 1.25};
    for (int b = 0; b < 9; ++b) EXPECT_NEAR(row[b], expect[b], 1e-12) << b;

    // A row whose only measurement is as small as 0.25 is not extended; it comes back as zeros.
    double low[9] = {0, 0, 0, 0, 0, 0.25, 0, 0, 0};
    RefineSigmaProfile(low, 1.0, false, 60.0);
    for (double v : low) EXPECT_EQ(v, 0.0);

    // 70 lies above the limit of 60 passed as the last argument. The value is rejected, not held
    // at 60, and with no other band to build on the row becomes zero.
    double ceiling[9] = {0, 0, 0, 0, 0, 70.0, 0, 0, 0};
    RefineSigmaProfile(ceiling, 1.0, false, 60.0);
    for (double v : ceiling) EXPECT_EQ(v, 0.0);

    // Chroma: scaled, gaps filled on the straight line, a leading band above its
    // neighbour dropped and refilled, no caps.
    double chroma[9] = {4, 2, 0, 0, 4, 4, 4, 4, 3};
    RefineSigmaProfile(chroma, 1.5, true, 60.0);
    // After scaling: 6 3 -1 -1 6 6 6 6 4.5; row[0] > row[1] -> -1; mean of the six positives.
    const double mean = (3 + 6 * 4 + 4.5) / 6.0;
    // The mean is 31.5 / 6 = 5.25, above the neighbour's 3, so the refilled first band becomes 3
    // and does not rise above band 1 again.
    EXPECT_NEAR(chroma[0], std::min(mean, 3.0), 1e-12);
    // Bands 2 and 3 lie between 3 and 6. Band 2 goes a third of the way, (6 + 6) / 3 = 4, and band
    // 3 half of the rest, (6 + 4) / 2 = 5, which puts 3, 4, 5, 6 on one line.
    EXPECT_NEAR(chroma[2], (6 + 2 * 3) / 3.0, 1e-12);
    EXPECT_NEAR(chroma[3], (6 + chroma[2]) / 2.0, 1e-12);
    EXPECT_NEAR(chroma[8], 4.5, 1e-12);
}

struct Image {
    int width, height, rowBytes;
    std::vector<uint8_t> px;
};

Image grayNoise(int width, int height, double sigma, uint32_t seed, int level = 128) {
    // The cast comes first so that the product is formed in size_t and not in int.
    Image img{width, height, width * 3, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (std::size_t i = 0; i < img.px.size(); i += 3) {
        // One random value serves all three channels, so the pixels are exactly grey. The sum is
        // rounded and limited before the cast, because a value outside 0 to 255 would otherwise
        // wrap round.
        const auto v = static_cast<uint8_t>(std::clamp<long>(std::lround(level + n(rng)), 0, 255));
        img.px[i] = img.px[i + 1] = img.px[i + 2] = v;
    }
    return img;
}

TEST(NoiseDetectMeasure, NothingToMeasure) {
    ZVFNParams p{400, 0, 0, 0, nullptr};
    ZVFNProfile prof{};
    // Too few rows for a band of blocks.
    Image tiny = grayNoise(256, 32, 4.0, 1);
    EXPECT_EQ(NoiseDetect(&p, tiny.px.data(), kNoiseRGB, 256, 32, tiny.rowBytes, nullptr, nullptr, &prof),
              kNoiseDetectNoProfile);
    // A flat image (no gradient anywhere) in either pass.
    Image flat = grayNoise(256, 256, 0.0, 1);
    EXPECT_EQ(NoiseDetect(&p, flat.px.data(), kNoiseRGB, 256, 256, flat.rowBytes, nullptr, nullptr, &prof),
              kNoiseDetectNoProfile);
    // Bad geometry is refused before a pixel is read.
    EXPECT_EQ(NoiseDetect(&p, nullptr, kNoiseRGB, 256, 256, 768, nullptr, nullptr, &prof), kNoiseDetectBadParams);
    // A row of 256 RGB pixels needs 768 bytes, so a stride of 700 cannot hold it.
    EXPECT_EQ(NoiseDetect(&p, flat.px.data(), kNoiseRGB, 256, 256, 700, nullptr, nullptr, &prof), kNoiseDetectBadParams);
    EXPECT_EQ(NoiseDetect(&p, flat.px.data(), kNoiseRGB, 256, 256, 768, nullptr, nullptr, nullptr), kNoiseDetectBadParams);
}

TEST(NoiseDetectMeasure, CancelledThroughTheCallback) {
    Image img = grayNoise(256, 256, 4.0, 2);
    ZVFNParams p{400, 0, 0, 0, nullptr};
    ZVFNProfile prof{};
    // A lambda without captures can still reach a static variable. Being static, the counter
    // outlives the test body and must be set back to 0 for a repeated run.
    static std::atomic<int> calls{0};
    calls = 0;
    auto cancelThird = [](int, int) { return ++calls == 3; };
    EXPECT_EQ(NoiseDetect(&p, img.px.data(), kNoiseRGB, 256, 256, img.rowBytes, cancelThird, nullptr, &prof),
              kNoiseDetectCancelled);
    // Exactly three calls also shows that the callback is not asked again once it has returned
    // true.
    EXPECT_EQ(calls.load(), 3);
}

// A chart with camera-like noise: the measured finest luma deviations match the
// noise that was put in, per band.
TEST(NoiseDetectMeasure, MeasuresTheNoiseOfAChart) {
    const SensorNoiseModel model{0.0012, 0.0006, 0.5, 0.05};
    const NoiseChart chart = MakeNoiseChart(model, 9, 6, 3);
    ZVFNParams p{800, 5, 0, 0, nullptr};
    ZVFNProfile prof{};
    ASSERT_EQ(NoiseDetect(&p, chart.rgb.data(), kNoiseRGB, chart.width, chart.height, chart.width * 3, nullptr, nullptr,
                          &prof),
              kNoiseDetectDone);
    // The true luma noise per band from the chart and its clean copy.
    double sum[9] = {}, sum2[9] = {};
    int count[9] = {};
    for (std::size_t i = 0; i < chart.rgb.size(); i += 3) {
        // The weights add up to 4096, so the shift by 12 brings a grey pixel back to its own
        // value, and the 2048 rounds to the nearest.
        auto luma = [](const uint8_t* q) { return (1224 * q[0] + 2403 * q[1] + 469 * q[2] + 2048) >> 12; };
        const int clean = luma(&chart.clean[i]);
        const double d = luma(&chart.rgb[i]) - clean;
        // The band is chosen by the clean luma. Sorting by the noisy value would move pixels near
        // a band border into the neighbouring band because of their own noise and distort both
        // deviations.
        sum[NoiseBand(clean)] += d;
        sum2[NoiseBand(clean)] += d * d;
        ++count[NoiseBand(clean)];
    }
    int compared = 0;
    // The two end bands are left out; close to 0 and 255 an 8-bit value cannot hold the full
    // spread of the noise. Bands with fewer than 10000 pixels are skipped as well.
    for (int b = 1; b < 8; ++b) {
        if (count[b] < 10000) continue;
        const double m = sum[b] / count[b];
        const double truth = std::sqrt(sum2[b] / count[b] - m * m);
        // The tolerance has a relative and a fixed part, so low noise is not held to an impossibly
        // narrow range: a true deviation of 2 allows 0.9 either way.
        EXPECT_NEAR(prof.sigmaY[3][b], truth, 0.3 * truth + 0.3) << "band " << b;
        ++compared;
    }
    // Without this count the loop could skip its bands and pass with nothing compared.
    EXPECT_GE(compared, 5);
    for (int l = 0; l < 4; ++l) {
        EXPECT_GT(prof.scaleY[l], 0.4);
        EXPECT_LE(prof.scaleY[l], 1.25);
        if (l > 0) {
            EXPECT_GE(prof.scaleY[l], prof.scaleY[l - 1]) << "falls towards the coarse levels";
        }
        // The comparison is exact: at each level the measured profile carries the finest luma
        // scale as its U scale.
        EXPECT_EQ(prof.scaleU[l], prof.scaleY[3]);
    }
}

// --- filtering ---------------------------------------------------------------------------

double flatNoise(const std::vector<uint8_t>& px, int width, int x0, int y0, int n, int channel) {
    // Standard deviation of one channel over an n x n square, from the sum and the sum of squares
    // in one pass. A real brightness slope inside the square would count as noise, so callers must
    // choose a flat area.
    double s = 0, s2 = 0;
    for (int y = y0; y < y0 + n; ++y)
        for (int x = x0; x < x0 + n; ++x) {
            const double v = px[(static_cast<std::size_t>(y) * width + x) * 3 + channel];
            s += v;
            s2 += v * v;
        }
    const double m = s / (n * n);
    return std::sqrt(s2 / (n * n) - m * m);
}

// Position of the strongest horizontal step of one row between x0 and x1, to a
// fraction of a pixel (centroid of the absolute differences).
double edgePosition(const std::vector<uint8_t>& px, int width, int y0, int rows, int x0, int x1) {
    double wsum = 0, xsum = 0;
    for (int x = x0; x < x1; ++x) {
        double d = 0;
        for (int y = y0; y < y0 + rows; ++y)
            d += std::abs(px[(static_cast<std::size_t>(y) * width + x + 1) * 3 + 1] -
                          px[(static_cast<std::size_t>(y) * width + x) * 3 + 1]);
        // Columns whose green value changes by less than 3 levels per row on average are ignored,
        // so that faint remaining noise does not pull the centroid.
        if (d < 3.0 * rows) continue;
        wsum += d;
        // The difference between x and x + 1 belongs halfway between them: a clean step from
        // column 95 to 96 gives 95.5. Reading x + 1 means that x1 must stay below the width.
        xsum += d * (x + 0.5);
    }
    // Returns -1 when no column reached the limit; callers must test for this before they use the
    // position.
    return wsum > 0 ? xsum / wsum : -1;
}

TEST(NoiseFilterImage, LowersFlatNoiseAndKeepsEdges) {
    const SensorNoiseModel model{0.0015, 0.0008, 0.5, 0.05};
    NoiseChart chart = MakeNoiseChart(model, 9, 6, 7);
    const int W = chart.width, H = chart.height;
    ZVFNParams p{800, 0, 0, 0, nullptr};
    PrefillParams(&p, 0);
    ZVFNProfile prof{};
    ASSERT_EQ(NoiseDetect(&p, chart.rgb.data(), kNoiseRGB, W, H, W * 3, nullptr, nullptr, &prof), kNoiseDetectDone);
    std::vector<uint8_t> before = chart.rgb;
    // The strength is set only after PrefillParams and NoiseDetect have had the same struct, so
    // neither can replace the 100 the filter is meant to run with.
    p.strength = 100;
    ASSERT_EQ(NoiseFilter(&p, 0, chart.rgb.data(), kNoiseRGB, W, H, W * 3, nullptr, nullptr, &prof, 0.0),
              kNoiseFilterDone);

    // Flat areas: the inner 64 x 64 of mid-tone patches.
    int checked = 0;
    for (int py = 0; py < 6; ++py)
        for (int pxi = 0; pxi < 9; ++pxi) {
            // Patches are 96 pixels wide, so a 64 pixel square that starts 16 pixels in keeps 16
            // pixels clear of each neighbour, and the edges do not enter the deviation.
            const int x0 = pxi * 96 + 16, y0 = py * 96 + 16;
            const int level = chart.clean[(static_cast<std::size_t>(y0) * W + x0) * 3 + 1];
            if (level < 40 || level > 220) continue;
            const double nb = flatNoise(before, W, x0, y0, 64, 1), na = flatNoise(chart.rgb, W, x0, y0, 64, 1);
            EXPECT_LT(na * 2.5, nb) << "patch " << pxi << "," << py << " level " << level;
            ++checked;
        }
    EXPECT_GE(checked, 20);

    // Edges between patches stay where they are.
    for (int pxi = 1; pxi < 9; ++pxi) {
        const int xe = pxi * 96;
        const double clean = edgePosition(chart.clean, W, 100, 60, xe - 8, xe + 8);
        const double after = edgePosition(chart.rgb, W, 100, 60, xe - 8, xe + 8);
        // Neighbouring patches of nearly the same green have no edge to find in the clean chart,
        // so there is no position to compare.
        if (clean < 0) continue;
        EXPECT_NEAR(after, clean, 0.5) << "edge at " << xe;
    }
}

TEST(NoiseFilterImage, StrengthZeroKeepsTheUnfilteredLuma) {
    // Grey pixels have neutral chroma, so with the luma kept the pixels come back
    // exactly, 255 included.
    Image img = grayNoise(160, 144, 6.0, 4);
    // Only the first row is overwritten, with the largest value a byte can hold.
    for (int x = 0; x < 160; ++x) img.px[x * 3] = img.px[x * 3 + 1] = img.px[x * 3 + 2] = 255;
    ZVFNProfile prof{};
    GetProfileParams(6, &prof);
    // In the built-in tables entry 3 of the scale encodes the detail, so the test puts a plain 1.0
    // there in its own copy of the profile.
    prof.scaleY[3] = prof.scaleU[3] = prof.scaleV[3] = 1.0;
    const std::vector<uint8_t> before = img.px;
    ZVFNParams p{-1, 0, 0, 10, nullptr};
    ASSERT_EQ(NoiseFilter(&p, 0, img.px.data(), kNoiseRGB, 160, 144, img.rowBytes, nullptr, nullptr, &prof, 0.0), 0);
    EXPECT_EQ(img.px, before);
    // The counter-check: the same image and profile at full strength must change, which shows that
    // the equality above comes from the strength and not from a filter that did nothing.
    p.strength = 100;
    ASSERT_EQ(NoiseFilter(&p, 0, img.px.data(), kNoiseRGB, 160, 144, img.rowBytes, nullptr, nullptr, &prof, 0.0), 0);
    EXPECT_NE(img.px, before);
}

TEST(NoiseFilterImage, PaddingRowsAndExtraSamplesAreNeverWritten) {
    // Width 1000 (padded to 1008 inside), height 100 (one strip of 112 rows), four
    // samples per pixel with the extra first, rows with slack at the end, and
    // rows beyond the height in the buffer.
    const int width = 1000, height = 100, rowBytes = width * 4 + 13, extraRows = 12;
    // The 12 extra rows bring the buffer to 112 rows, exactly the height of the padded strip. If
    // the filter wrote its padding back, it would hit these rows, and the fill value there would
    // no longer match.
    std::vector<uint8_t> buf(static_cast<std::size_t>(rowBytes) * (height + extraRows), 0xA5);
    std::mt19937 rng(9);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 1; c < 4; ++c) buf[static_cast<std::size_t>(y) * rowBytes + x * 4 + c] = static_cast<uint8_t>(100 + rng() % 40);
    const std::vector<uint8_t> before = buf;
    ZVFNProfile prof{};
    GetProfileParams(6, &prof);
    ZVFNParams p{-1, 0, 100, 10, nullptr};
    ASSERT_EQ(NoiseFilter(&p, 0, buf.data(), kNoiseRGB | kNoiseFourSamples | kNoiseExtraFirst, width, height,
                          rowBytes, nullptr, nullptr, &prof, 0.0),
              0);
    bool changed = false;
    for (std::size_t i = 0; i < buf.size(); ++i) {
        const std::size_t y = i / rowBytes, off = i % rowBytes;
        // The bytes that may change are samples 1 to 3 of each pixel. In a row of 4013 bytes,
        // offsets 4000 to 4012 are slack, and each offset divisible by 4 is the extra sample.
        const bool pixelByte = y < static_cast<std::size_t>(height) && off < static_cast<std::size_t>(width) * 4 && off % 4 != 0;
        if (!pixelByte) {
            ASSERT_EQ(buf[i], before[i]) << "row " << y << " byte " << off;
        } else {
            changed |= buf[i] != before[i];
        }
    }
    EXPECT_TRUE(changed);
}

TEST(NoiseFilterImage, SixteenBitPixelsChangeOnlyTheSelectedByte) {
    const int width = 64, height = 48;
    std::vector<uint8_t> buf(static_cast<std::size_t>(width) * height * 6);
    std::mt19937 rng(10);
    for (auto& v : buf) v = static_cast<uint8_t>(90 + rng() % 60);
    const std::vector<uint8_t> before = buf;
    ZVFNProfile prof{};
    GetProfileParams(6, &prof);
    ZVFNParams p{-1, 0, 100, 10, nullptr};
    ASSERT_EQ(NoiseFilter(&p, 0, buf.data(), 25, width, height, width * 6, nullptr, nullptr, &prof, 0.0), 0);
    bool changed = false;
    // Walks over 16-bit samples, two bytes at a time: buf[i] must be unchanged, and only buf[i +
    // 1] may differ.
    for (std::size_t i = 0; i < buf.size(); i += 2) {
        ASSERT_EQ(buf[i], before[i]) << i;  // low byte on this little-endian machine
        changed |= buf[i + 1] != before[i + 1];
    }
    EXPECT_TRUE(changed);
}

TEST(NoiseFilterImage, BadInputIsRefusedAndChangesNothing) {
    Image img = grayNoise(64, 64, 5.0, 11);
    const std::vector<uint8_t> before = img.px;
    ZVFNProfile prof{};
    GetProfileParams(0, &prof);
    struct Case {
        int strength, detail;
        bool profile;
        int width, height, rowBytes;
        int result;
    };
    // The last number is the expected code: 3 for a setting, profile, stride or dimension that is
    // out of range, 2 for too many pixels. The oversized cases also have a stride far too short
    // for their width and still expect 2, so the pixel count has to be judged before the stride.
    const Case cases[] = {
        {101, 10, true, 64, 64, 192, 3}, {-1, 10, true, 64, 64, 192, 3},  {50, 21, true, 64, 64, 192, 3},
        {50, -1, true, 64, 64, 192, 3},  {50, 10, false, 64, 64, 192, 3}, {50, 10, true, 64, 64, 100, 3},
        {50, 10, true, 0, 64, 192, 3},   {50, 10, true, 64, -3, 192, 3},
        {50, 10, true, 250000001, 1, 192, 2},   // over the pixel limit
        {50, 10, true, 65536, 65537, 192, 2},   // the 32-bit product would wrap to 65536
        {50, 10, true, 50000, 50000, 192, 2},
    };
    for (const Case& c : cases) {
        ZVFNParams p{-1, 0, c.strength, c.detail, nullptr};
        EXPECT_EQ(NoiseFilter(&p, 0, img.px.data(), kNoiseRGB, c.width, c.height, c.rowBytes, nullptr, nullptr,
                              c.profile ? &prof : nullptr, 0.0),
                  c.result)
            << c.strength << " " << c.detail << " " << c.width << "x" << c.height;
        // The buffer holds only 64 x 64 pixels, so the larger sizes must be refused before any
        // pixel is touched.
        EXPECT_EQ(img.px, before);
    }
}

TEST(NoiseFilterImage, NoMemoryIsAFailureCodeAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer needs an unlimited address space";
#else
    // 250,000,000 x 1 pixels need tens of gigabytes of planes; with the address
    // space of this process held to 3 GB they cannot be had on any machine. The
    // call answers 3 before a pixel is read (so one row of real pixels is enough).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit limited = saved;
    // The soft limit may not exceed the hard one, or setrlimit would fail; hence the minimum.
    limited.rlim_cur = std::min<rlim_t>(saved.rlim_max, rlim_t{3} << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    std::vector<uint8_t> row(16, 7);
    ZVFNProfile prof{};
    GetProfileParams(0, &prof);
    ZVFNParams p{-1, 0, 50, 10, nullptr};
    // 250,000,000 pixels is still an accepted size, as one more is what the bad input test sees
    // refused with 2. The call therefore gets past the size check and fails for want of memory.
    const int result = NoiseFilter(&p, 0, row.data(), kNoiseRGB, 250000000, 1, 750000000, nullptr, nullptr, &prof, 0.0);
    // The limit applies to the whole process, so it is lifted before the result is checked; a
    // failure message and the tests that follow need memory too.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(result, kNoiseFilterFailed);
    for (uint8_t v : row) EXPECT_EQ(v, 7);
#endif
}

TEST(NoiseFilterImage, CancelledBeforeTheFirstStripChangesNothing) {
    Image img = grayNoise(64, 300, 5.0, 12);
    const std::vector<uint8_t> before = img.px;
    ZVFNProfile prof{};
    GetProfileParams(6, &prof);
    ZVFNParams p{-1, 0, 50, 10, nullptr};
    auto cancel = [](int, int) { return true; };
    EXPECT_EQ(NoiseFilter(&p, 0, img.px.data(), kNoiseRGB, 64, 300, img.rowBytes, cancel, nullptr, &prof, 0.0),
              kNoiseFilterCancelled);
    EXPECT_EQ(img.px, before);
}

TEST(NoiseFilterImage, StripsBlendIntoTheirNeighbours) {
    // Strip mode (300 rows, not a multiple of 16) against one strip (stripLimit
    // large): the results differ only a little, and not at all away from the
    // strip seams.
    const SensorNoiseModel model{0.002, 0.001, 0.5, 0.05};
    NoiseChart chart = MakeNoiseChart(model, 4, 3, 13);
    const int W = chart.width, H = 282;
    ZVFNProfile prof{};
    GetProfileParams(6, &prof);
    ZVFNParams p{-1, 0, 80, 10, nullptr};
    std::vector<uint8_t> a(chart.rgb.begin(), chart.rgb.begin() + static_cast<std::ptrdiff_t>(W) * H * 3), b = a;
    // Uses the same height, stride and limit as the first filter call below, so the assertion
    // proves that this call really runs in several strips.
    const NoiseStripGeometry g = NoiseStrips(H, W * 3, 0.0);
    ASSERT_GT(g.count, 1);
    ASSERT_EQ(NoiseFilter(&p, 0, a.data(), kNoiseRGB, W, H, W * 3, nullptr, nullptr, &prof, 0.0), 0);
    ASSERT_EQ(NoiseFilter(&p, 0, b.data(), kNoiseRGB, W, H, W * 3, nullptr, nullptr, &prof, 1000.0), 0);
    double diff = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference does not
    // wrap. The result is a mean over all samples, in levels.
    for (std::size_t i = 0; i < a.size(); ++i) diff += std::abs(a[i] - b[i]);
    EXPECT_LT(diff / a.size(), 2.0);
}

// Nine bands filtered at once give the same bytes as one band after another, and
// nobody else's use of rand() changes anything.
TEST(NoiseFilterImage, ConcurrentBandsAreByteIdenticalToSequentialOnes) {
    const SensorNoiseModel model{0.002, 0.001, 0.5, 0.05};
    const NoiseChart chart = MakeNoiseChart(model, 4, 12, 21);
    const int W = chart.width, bandRows = 128 + 16, bands = 9;
    ASSERT_GE(chart.height, bandRows * bands / 2);
    ZVFNProfile prof{};
    ZVFNParams p{800, 0, 0, 0, nullptr};
    PrefillParams(&p, 0);
    ASSERT_EQ(NoiseDetect(&p, chart.rgb.data(), kNoiseRGB, W, chart.height, W * 3, nullptr, nullptr, &prof), 0);
    // Bands overlap in the source like the pipeline's (every band its own copy).
    std::vector<std::vector<uint8_t>> seq(bands), par(bands);
    for (int k = 0; k < bands; ++k) {
        // Bands start 64 rows apart and are 144 rows high, so each shares 80 rows with the next;
        // the last one covers rows 512 to 655.
        const std::size_t start = static_cast<std::size_t>(k) * 64 * W * 3;
        seq[k].assign(chart.rgb.begin() + static_cast<std::ptrdiff_t>(start),
                      chart.rgb.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(bandRows) * W * 3));
        par[k] = seq[k];
    }
    for (int k = 0; k < bands; ++k)
        ASSERT_EQ(NoiseFilter(&p, 0, seq[k].data(), kNoiseRGB, W, bandRows, W * 3, nullptr, nullptr, &prof, 0.0), 0);

    std::atomic<bool> stop{false};
    // Keeps drawing from and reseeding the global generator while the bands run. If the filter
    // took its dither from rand(), the parallel results would differ from the sequential ones.
    std::thread noise([&] {
        while (!stop) {
            std::srand(static_cast<unsigned>(std::rand()));
        }
    });
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed; p and prof are shared by all
    // the threads. The start value -1 shows up if a thread never stored its result.
    std::vector<int> results(bands, -1);
    for (int k = 0; k < bands; ++k)
        threads.emplace_back([&, k] {
            results[k] = NoiseFilter(&p, 0, par[k].data(), kNoiseRGB, W, bandRows, W * 3, nullptr, nullptr, &prof, 0.0);
        });
    // No ASSERT may stand between starting the threads and joining them: it would return early,
    // and destroying a thread that is still joinable ends the process.
    for (auto& t : threads) t.join();
    stop = true;
    noise.join();
    for (int k = 0; k < bands; ++k) {
        EXPECT_EQ(results[k], 0);
        EXPECT_EQ(par[k], seq[k]) << "band " << k;
    }
}

TEST(NoiseFilterImage, SmallImagesStayInsideTheirPlanes) {
    // Widths and heights down to one pixel: the coarsest pyramid levels have
    // lines of one and two samples.
    ZVFNProfile prof{};
    GetProfileParams(6, &prof);
    // Detail 0 asks for 8 passes, the most among the settings tested above, and so puts the most
    // work on these tiny planes.
    ZVFNParams p{-1, 0, 100, 0, nullptr};
    // The sizes lie on both sides of the 16 pixel padding: 16 x 16 fits exactly, 17 is one over,
    // and the others are mostly padding.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{17, 5}, std::pair{16, 16}, std::pair{40, 1}}) {
        Image img = grayNoise(w, h, 8.0, 14);
        EXPECT_EQ(NoiseFilter(&p, 1, img.px.data(), kNoiseRGB, w, h, img.rowBytes, nullptr, nullptr, &prof, 0.0), 0)
            << w << "x" << h;
    }
}

}  // namespace
