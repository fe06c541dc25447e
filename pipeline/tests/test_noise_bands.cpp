// The band split of the noise stage and the write-back of the bands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/noise/Noise.h"
#include "pipeline/NoiseBands.h"
#include "pipeline/Transfer.h"
#include "pipeline/Workers.h"
#include "pipeline/tests/FakeHost.h"
#include "pipeline/tests/PipelineTestImages.h"
#include "tools/noisesupport/NoiseChart.h"

namespace {

// Checks how the noise stage cuts an image into horizontal bands, filters them and joins the
// results. NoiseBandsFor is first tested alone on plain heights; the other tests go through Noisy,
// which builds a noisy chart image and detects its profile once. Most of them filter the expected
// rows separately with FilterAlone, then run NoiseFilterInBands on the same pixels and compare
// bytes. FilterAlone works on a copy while Filter overwrites the image, so the reference rows have
// to be taken first.
TEST(NoiseBands, LayoutsOfTheWorkedHeights) {
    struct Case {
        int height;
        // A band is its first row, the rows it owns, and the rows it runs on into the next band.
        // For 1000 rows the first band owns 0..159 and also covers 160..175; six bands of 160 own
        // 960 rows and the last takes the remaining 40.
        std::vector<BandOfRows> bands;
    } cases[] = {
        {255, {{0, 255, 0}}},
        {127, {{0, 127, 0}}},
        {256, {{0, 224, 16}, {224, 32, 0}}},
        {1000, {{0, 160, 16}, {160, 160, 16}, {320, 160, 16}, {480, 160, 16}, {640, 160, 16}, {800, 160, 16},
                {960, 40, 0}}},
        {1041, {{0, 128, 16}, {128, 128, 16}, {256, 128, 16}, {384, 128, 16}, {512, 128, 16}, {640, 128, 16},
                {768, 128, 16}, {896, 128, 16}, {1024, 17, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<BandOfRows> got = NoiseBandsFor(c.height);
        // Fatal, because the loop below indexes c.bands by the size of got.
        ASSERT_EQ(got.size(), c.bands.size()) << c.height;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].y0, c.bands[k].y0) << c.height << " band " << k;
            EXPECT_EQ(got[k].main, c.bands[k].main) << c.height << " band " << k;
            EXPECT_EQ(got[k].overlap, c.bands[k].overlap) << c.height << " band " << k;
        }
    }
}

TEST(NoiseBands, EveryHeightIsCoveredWithBandsOfAtLeast128Rows) {
    for (int h = 256; h <= 5000; h += 7) {
        const std::vector<BandOfRows> bands = NoiseBandsFor(h);
        // Below 1024 rows there is one band for each whole 128 rows, from there on 8. One more may
        // take the remainder: 1041 rows give eight bands of 128 and a ninth of 17.
        const int n = h < 1024 ? h / 128 : 8;
        ASSERT_LE(bands.size(), static_cast<size_t>(n) + 1) << h;
        int next = 0;
        for (size_t k = 0; k < bands.size(); ++k) {
            EXPECT_EQ(bands[k].y0, next) << h;
            if (k + 1 < bands.size()) {
                EXPECT_GE(bands[k].main, 128) << h;
                EXPECT_EQ(bands[k].overlap, 16) << h;
            } else {
                EXPECT_LE(bands[k].overlap, 16) << h;
                EXPECT_GT(bands[k].main, 16) << h;  // room for the fade rows
                EXPECT_EQ(bands[k].y0 + bands[k].main + bands[k].overlap, h) << h;
            }
            // The overlap is left out because those rows belong to the following band: with 256
            // rows the second band starts at 224, not at 240.
            next = bands[k].y0 + bands[k].main;
        }
    }
}

// The profile is detected on the whole image and then shared by FilterAlone and Filter, so both
// sides of a comparison differ only in how the rows were divided.
struct Noisy {
    TestImage image;
    ZVFNParams params{400, 0, 80, 4, nullptr};
    ZVFNProfile profile{};
    explicit Noisy(int h, int samples = 3, int bits = 8) : image(192, h, samples, bits) {
        const NoiseChart chart = MakeNoiseChart({0.002, 0.001, 0.5, 0.05, 0.0}, 2, 11, 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < samples; ++c) {
                    const uint32_t v = c == 3 ? 99 : chart.rgb[(static_cast<size_t>(y) * chart.width + x) * 3 + c];
                    // Multiplying by 257 puts the 8-bit value into both bytes (100 becomes 25700,
                    // or 0x6464). Odd columns get 1 more, so the low byte is not just a copy of
                    // the high one.
                    image.Set(x, y, c, bits == 8 ? v : v * 257 + (x & 1));
                }
        ZentrovaImageTransfer t = image.Transfer();
        // EXPECT rather than ASSERT: a fatal check returns from the function without a value,
        // which a constructor or a function with a result, such as FilterAlone, cannot compile.
        EXPECT_EQ(NoiseDetect(&params, image.bytes.data(), NoiseFormatOf(t), image.width, image.height,
                              image.RowBytes(), nullptr, nullptr, &profile),
                  kNoiseDetectDone);
    }
    // The filter's result on rows [y0, y0 + rows) filtered by themselves.
    std::vector<uint8_t> FilterAlone(int y0, int rows) {
        const size_t rb = image.RowBytes();
        // Whole rows including the fourth sample are copied, so row j of the returned buffer is
        // image row y0 + j.
        std::vector<uint8_t> band(image.bytes.begin() + y0 * rb, image.bytes.begin() + (y0 + rows) * rb);
        ZentrovaImageTransfer t = image.Transfer();
        EXPECT_EQ(NoiseFilter(&params, 0, band.data(), NoiseFormatOf(t), image.width, rows, image.RowBytes(), nullptr,
                              nullptr, &profile, 0.0),
                  kNoiseFilterDone);
        return band;
    }
    BandFilterResult Filter() {
        ZentrovaImageTransfer t = image.Transfer();
        return NoiseFilterInBands(params, 0, image.bytes.data(), NoiseFormatOf(t), image.width, image.height,
                                  image.RowBytes(), profile, nullptr);
    }
};

TEST(NoiseBands, BandsAreWrittenBackWithASixteenRowFade) {
    // 256 rows: bands of 224 + 16 and 32 rows, the fade at rows 224 .. 239.
    for (int samples : {3, 4}) {
        Noisy n(256, samples);
        const size_t rb = n.image.RowBytes();
        // These are the two bands as the splitter lays them out: 224 own rows plus 16 of overlap,
        // and the last 32 rows. Both cover image rows 224..239, which is where they are faded.
        const std::vector<uint8_t> band0 = n.FilterAlone(0, 240), band1 = n.FilterAlone(224, 32);
        const std::vector<uint8_t> source = n.image.bytes;
        const BandFilterResult r = n.Filter();
        ASSERT_TRUE(r.banded);
        ASSERT_EQ(r.results.size(), 2u);
        EXPECT_TRUE(r.AllFiltered());
        const std::vector<uint8_t>& out = n.image.bytes;
        // Without this check a filter that did nothing would pass all the comparisons below.
        ASSERT_NE(out, source) << "the filter changed nothing";
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 224 * rb, band0.begin())) << "rows 0..223 from band 0";
        EXPECT_TRUE(std::equal(out.begin() + 240 * rb, out.end(), band1.begin() + 16 * rb)) << "rows 240.. from band 1";
        EXPECT_TRUE(std::equal(out.begin() + 224 * rb, out.begin() + 225 * rb, band0.begin() + 224 * rb))
            << "fade row 0 is band 0's";
        for (int j : {1, 8, 15}) {
            // The weight of the next band grows from 0 at fade row 0 to 239 at row 15: 15 for j =
            // 1 and 127 for j = 8. It never reaches 255 inside the fade; row 240 is the first
            // taken wholly from band 1.
            const int w = 255 * j / 16;
            for (int x = 0; x < n.image.width; ++x)
                for (int c = 0; c < samples; ++c) {
                    const size_t i = (224 + j) * rb + static_cast<size_t>(x) * samples + c;
                    const int cur = band0[i], next = band1[static_cast<size_t>(j) * rb + x * samples + c];
                    // With 100 in band 0 and 160 in band 1, fade row 8 gives (160 * 127 + 100 *
                    // 128) / 255 = 129. The fourth sample is not blended and must equal the
                    // source.
                    const int want = c == 3 ? source[i] : (next * w + cur * (255 - w)) / 255;
                    ASSERT_EQ(out[i], want) << "fade row " << j << " x " << x << " sample " << c;
                }
        }
    }
}

TEST(NoiseBands, SixteenBitBandsFadeOnWholeSamples) {
    Noisy n(256, 4, 16);
    const size_t rb = n.image.RowBytes();
    const std::vector<uint8_t> band0 = n.FilterAlone(0, 240), band1 = n.FilterAlone(224, 32);
    const BandFilterResult r = n.Filter();
    ASSERT_TRUE(r.banded);
    ASSERT_TRUE(r.AllFiltered());
    // 225 rows, not 224: fade row 0 has weight 0 and so is still purely band 0.
    EXPECT_TRUE(std::equal(n.image.bytes.begin(), n.image.bytes.begin() + 225 * rb, band0.begin()));
    EXPECT_TRUE(std::equal(n.image.bytes.begin() + 240 * rb, n.image.bytes.end(), band1.begin() + 16 * rb));
    // Fade row 15 on 16-bit samples: 239/255 of band 1.
    const int w = 255 * 15 / 16;
    for (int x = 0; x < n.image.width; ++x)
        for (int c = 0; c < 3; ++c) {
            uint16_t cur, next, got;
            std::memcpy(&cur, band0.data() + 239 * rb + (x * 4 + c) * 2, 2);
            std::memcpy(&next, band1.data() + 15 * rb + (x * 4 + c) * 2, 2);
            std::memcpy(&got, n.image.bytes.data() + 239 * rb + (x * 4 + c) * 2, 2);
            // Blending byte by byte would give another result. For 256 and 512 the sample blend is
            // (512 * 239 + 256 * 16) / 255 = 495, while separate bytes would give 1 and 0, that is
            // 256.
            ASSERT_EQ(got, (next * w + cur * (255 - w)) / 255) << x << " " << c;
        }
}

TEST(NoiseBands, RefusedThreadsRunTheirBandsOnTheCallingThread) {
    Noisy threaded(1041), refused(1041);
    ASSERT_EQ(threaded.image.bytes, refused.image.bytes);
    // Runs before the refusal is set, so a fatal failure here cannot leave it on for later tests.
    ASSERT_TRUE(threaded.Filter().AllFiltered());
    const int old = SetWorkerRefusalForTesting(3);
    const BandFilterResult r = refused.Filter();
    // Put back before the checks, since the setting outlives this test.
    SetWorkerRefusalForTesting(old);
    EXPECT_EQ(r.results.size(), 9u);
    EXPECT_TRUE(r.AllFiltered());
    EXPECT_EQ(threaded.image.bytes, refused.image.bytes);
}

TEST(NoiseBands, ScratchFromTheHostOrOneCallWhenItIsRefused) {
    Noisy banded(600), refused(600);
    {
        // The argument is the number of blocks the host grants. One is enough for the banded run,
        // and it must be given back.
        FakeHost host(1);
        ZentrovaImageTransfer t = banded.image.Transfer();
        const BandFilterResult r = NoiseFilterInBands(banded.params, 0, banded.image.bytes.data(), NoiseFormatOf(t), 192,
                                                      600, banded.image.RowBytes(), banded.profile, &host.record);
        EXPECT_TRUE(r.banded);
        EXPECT_TRUE(r.AllFiltered());
        EXPECT_EQ(FakeHost::allocated, 1);
        EXPECT_EQ(FakeHost::freed, 1);
    }
    // The reference for the fallback: with no scratch the 600 rows are filtered in a single call,
    // so there is no fade and the bytes must match this result.
    const std::vector<uint8_t> whole = refused.FilterAlone(0, 600);
    FakeHost host(0);
    ZentrovaImageTransfer t = refused.image.Transfer();
    const BandFilterResult r = NoiseFilterInBands(refused.params, 0, refused.image.bytes.data(), NoiseFormatOf(t), 192,
                                                  600, refused.image.RowBytes(), refused.profile, &host.record);
    SetNoiseFilterRecord(nullptr);
    EXPECT_FALSE(r.banded);
    EXPECT_TRUE(r.AllFiltered());
    EXPECT_EQ(refused.image.bytes, whole);
}

TEST(NoiseBands, ShortImagesAndFailuresGoThroughOneCall) {
    // 255 is the largest height that stays in one piece; 256 already splits into two bands.
    Noisy n(255);
    const std::vector<uint8_t> alone = n.FilterAlone(0, 255);
    BandFilterResult r = n.Filter();
    EXPECT_FALSE(r.banded);
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(n.image.bytes, alone);

    // A filter that refuses (detail outside 0..20) reports it for every band.
    Noisy bad(600);
    // Changed only after construction, so the profile was still detected with valid parameters and
    // the filter alone refuses.
    bad.params.detail = 40;
    const std::vector<uint8_t> before = bad.image.bytes;
    r = bad.Filter();
    EXPECT_TRUE(r.banded);
    EXPECT_FALSE(r.AllFiltered());
    // Rows of a band whose filter failed are not written back, so the picture stays whole even
    // though the run counts as banded.
    EXPECT_EQ(bad.image.bytes, before);
}

}  // namespace
