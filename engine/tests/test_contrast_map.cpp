// The local-contrast map builders: decay, bounds, kind and size stored with the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/CorrectionCore.h"
#include "engine/tests/RefusingHost.h"

TEST(ContrastMap, Decay) {
    EXPECT_EQ(ContrastDecay(1), 0.0f);
    EXPECT_EQ(ContrastDecay(4), 0.0f);
    EXPECT_FLOAT_EQ(ContrastDecay(5), static_cast<float>(std::exp(-2.0)));
    EXPECT_FLOAT_EQ(ContrastDecay(10), static_cast<float>(std::exp(-1.0)));
    EXPECT_FLOAT_EQ(ContrastDecay(1200), static_cast<float>(std::exp(-1.0 / 120.0)));
}

// A flat 8-bit plane: every value in the centre bin, bounds -1 and -3. Both builders
// record the kind and size with the map.
TEST(ContrastMap, FlatPlaneBoundsAndKind) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1, 1}, Case{3, 4}, Case{40, 30}}) {
        const size_t n = static_cast<size_t>(c.w) * c.h;
        std::vector<int16_t> m(n, 100 * 128);
        ZVIMAGEPARAM* p = NewImageParam();
        ASSERT_EQ(BuildContrastMap8(m.data(), c.w, c.h, p), 1);
        EXPECT_EQ(p->contrastValid, 1);
        EXPECT_EQ(p->contrastLow, -1);
        EXPECT_EQ(p->contrastHigh, -3);
        EXPECT_EQ(p->contrastKind, kContrastMapInt16);
        EXPECT_EQ(p->contrastWidth, c.w);
        EXPECT_EQ(p->contrastHeight, c.h);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<const int16_t*>(p->contrastMap)[i], 0);
        FreeImageParam(p);

        std::vector<float> v(n, 30000.0f);
        ZVIMAGEPARAM* q = NewImageParam();
        ASSERT_EQ(BuildContrastMap16(v.data(), c.w, c.h, q), 1);
        EXPECT_EQ(q->contrastValid, 1);
        EXPECT_EQ(q->contrastKind, kContrastMapFloat);
        EXPECT_EQ(q->contrastWidth, c.w);
        EXPECT_EQ(q->contrastHeight, c.h);
        FreeImageParam(q);
    }
}

// Fewer than 100 pixels: the bounds come from the lowest and highest occupied bins.
// A bright dot on a dark 5 x 5 plane (decay 0.5 per step) stands out positively in
// the middle and its surroundings negatively.
TEST(ContrastMap, SmallImageBoundsFromOccupiedBins) {
    std::vector<int16_t> m(25, 20 * 128);
    m[12] = 220 * 128;
    ZVIMAGEPARAM* p = NewImageParam();
    ASSERT_EQ(BuildContrastMap8(m.data(), 5, 5, p), 1);
    const auto* d = static_cast<const int16_t*>(p->contrastMap);
    int lo = 1 << 20, hi = -(1 << 20);
    for (int i = 0; i < 25; ++i) lo = std::min(lo, d[i] >> 7), hi = std::max(hi, d[i] >> 7);
    EXPECT_GT(d[12], 0);
    EXPECT_LT(d[11], 0);
    EXPECT_EQ(p->contrastLow, lo - 1);
    EXPECT_EQ(p->contrastHigh, hi - 3);
    FreeImageParam(p);
}

// The histogram scans: a count above 1 % from each end decides the bounds.
TEST(ContrastMap, HistogramBounds) {
    std::vector<int64_t> h(2551, 0);
    h[1274 - 50] = 2;  // below the threshold of 10 on its own
    h[1274 - 20] = 30;
    h[1274] = 900;
    h[1274 + 40] = 60;
    h[2550] = 8;
    int64_t low = 0, high = 0;
    zvcorrect::HistogramBounds(h.data(), 2551, 1274, 1000, &low, &high);
    EXPECT_EQ(low, -20 - 1);
    EXPECT_EQ(high, 40 - 3);
}

TEST(ContrastMap, RefusedScratchStoresNothing) {
    std::vector<int16_t> m(64, 50 * 128);
    std::vector<float> v(64, 1000.0f);
    ZVIMAGEPARAM* p = NewImageParam();
    {
        RefusingHost host(2);
        EXPECT_EQ(BuildContrastMap8(m.data(), 8, 8, p), 0);
        EXPECT_EQ(BuildContrastMap16(v.data(), 8, 8, p), 0);
    }
    EXPECT_EQ(p->contrastValid, 0);
    EXPECT_EQ(p->contrastMap, nullptr);
    EXPECT_EQ(BuildContrastMap8(m.data(), 0, 8, p), 0);
    FreeImageParam(p);
}
