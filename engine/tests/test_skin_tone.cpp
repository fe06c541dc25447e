#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/SkinTone.h"
#include "engine/tests/RefusingHost.h"

namespace {

struct Px {
    int r, g, b;
};

Px Skin8(Px p, float strength) {
    uint8_t px[4] = {uint8_t(p.r), uint8_t(p.g), uint8_t(p.b), 0x77};
    sdf_modi_skin_ia8(px, px + 1, px + 2, 1, 1, 4, 4, strength);
    EXPECT_EQ(px[3], 0x77);
    return {px[0], px[1], px[2]};
}

TEST(SkinTone, WorkedPixels) {
    struct Case {
        Px in;
        float strength;
        Px out;
    };
    const Case cases[] = {
        {{200, 120, 100}, 1.0f, {200, 131, 107}},  // level weight 1, G/R = 0.6: t = 0.35
        {{200, 60, 50}, 1.0f, {200, 60, 50}},      // G/R = 0.3, outside the band
        {{200, 170, 100}, 1.0f, {200, 170, 100}},  // G/R = 0.85, outside the band
        {{128, 70, 60}, 1.0f, {128, 70, 60}},      // R not above 128
        {{200, 120, 140}, 1.0f, {200, 120, 140}},  // blue above green by a quarter of R - G
        {{200, 120, 100}, 0.0f, {200, 120, 100}},  // strength 0
        {{255, 20, 255}, 1.0f, {255, 20, 255}},
    };
    for (const Case& c : cases) {
        const Px o = Skin8(c.in, c.strength);
        EXPECT_EQ(o.r, c.out.r);
        EXPECT_EQ(o.g, c.out.g) << c.in.r << "," << c.in.g << "," << c.in.b;
        EXPECT_EQ(o.b, c.out.b) << c.in.r << "," << c.in.g << "," << c.in.b;
    }
}

TEST(SkinTone, PartialLevelWeightBetween129And191) {
    const Px full = Skin8({200, 120, 100}, 1.0f);
    const Px mid = Skin8({160, 96, 80}, 1.0f);  // same ratios at R = 160
    const double fullMove = full.g - 120, midMove = mid.g - 96;
    const double fullTarget = int(200 * 0.77f) - 120, midTarget = int(160 * 0.77f) - 96;
    EXPECT_GT(midMove, 0);
    EXPECT_NEAR((midMove / midTarget) / (fullMove / fullTarget), 0.5, 0.1);
}

TEST(SkinTone, RedIsKeptAndResultsStayInRange) {
    std::vector<uint8_t> px;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 9)
            for (int b = 0; b < 256; b += 13) {
                px.push_back(uint8_t(r));
                px.push_back(uint8_t(g));
                px.push_back(uint8_t(b));
            }
    const auto before = px;
    const int n = static_cast<int>(px.size() / 3);
    sdf_modi_skin_ia8(px.data(), px.data() + 1, px.data() + 2, 1, n, 3, 3 * n, 2.5f);
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(px[3 * i], before[3 * i]);
        changed += px[3 * i + 1] != before[3 * i + 1];
    }
    EXPECT_GT(changed, 0);
}

TEST(SkinTone, WeightTables) {
    float level[256];
    s_make_strn_wght_1a(128, 191, level, 256);
    EXPECT_EQ(level[127], 0.0f);
    EXPECT_GT(level[128], 0.0f);
    EXPECT_LT(level[128], 0.01f);
    EXPECT_NEAR(level[160], 0.5f, 0.05f);
    EXPECT_EQ(level[191], 1.0f);
    EXPECT_EQ(level[255], 1.0f);
    float ratio[101];
    s_make_grra_wght_1a(0.35f, 0.6f, 0.85f, ratio);
    EXPECT_EQ(ratio[34], 1.0f);
    EXPECT_NEAR(ratio[35], 1.0f, 1e-6f);
    EXPECT_EQ(ratio[60], 0.0f);
    EXPECT_NEAR(ratio[85], 1.0f, 1e-6f);
    EXPECT_EQ(ratio[100], 1.0f);
    float blue[101];
    s_make_gbra_wght_1a(blue);
    EXPECT_EQ(blue[0], 1.0f);
    EXPECT_NEAR(blue[50], 0.5f, 1e-6f);
    EXPECT_NEAR(blue[100], 0.0f, 1e-6f);
}

TEST(SkinTone, SixteenBitMatchesEightBitAndNeedsItsTable) {
    uint16_t px[3] = {200 * 256, 120 * 256, 100 * 256};
    sdf_modi_skin_ia16(px, px + 1, px + 2, 1, 1, 3, 3, 1.0f);
    EXPECT_EQ(px[0], 200 * 256);
    EXPECT_NEAR(px[1] / 256.0, 131, 1);
    EXPECT_NEAR(px[2] / 256.0, 107, 1);
    uint16_t low[3] = {32768, 20000, 15000};
    sdf_modi_skin_ia16(low, low + 1, low + 2, 1, 1, 3, 3, 1.0f);
    EXPECT_EQ(low[1], 20000);

    RefusingHost host(0);
    uint16_t kept[3] = {200 * 256, 120 * 256, 100 * 256};
    sdf_modi_skin_ia16(kept, kept + 1, kept + 2, 1, 1, 3, 3, 1.0f);
    EXPECT_EQ(kept[1], 120 * 256);
    EXPECT_EQ(kept[2], 100 * 256);
}

}  // namespace
