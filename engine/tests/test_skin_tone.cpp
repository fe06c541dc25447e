/*
 * Checks the skin tone step in its 8-bit and 16-bit forms, together with the weight tables behind
 * it. Pixels are changed in place through separate red, green and blue pointers, and the tests
 * compare the values afterwards. The table builders are tested alone and also feed a reference
 * with plain divisions, which the 8-bit step must match byte for byte. Red is only read: green and
 * blue move toward fixed fractions of it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/SkinTone.h"
#include "engine/tests/RefusingHost.h"

namespace {

struct Px {
    int r, g, b;
};

// Runs one pixel as a 1 x 1 image of four bytes per pixel. The fourth byte is a marker, so a write
// past blue fails whichever test called this.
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
    // In the first row the targets are 200 x 0.77 = 154 and 200 x 0.6 = 120. Green becomes 154 x
    // 0.35 + 120 x 0.65 = 131.9, cut to 131, and blue 120 x 0.35 + 100 x 0.65 = 107. The other
    // rows must come back unchanged.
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
    // Dividing each move by its distance to the target leaves the level weight. Green moves 11 of
    // 34 at R = 200; at a weight of exactly 0.5 it would move 27 x 0.175 = 4.7, cut to 4, at R =
    // 160. The tolerance absorbs such cuts.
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
    // Without this check, a step that did nothing would pass the loop above.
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
    // Indexed by G/R in hundredths. The reference below turns this weight into 1 - (0.65 + 0.35 x
    // weight), which is 0.35 at the centre and 0 at both edges, so the effect fades out instead of
    // jumping where the band ends.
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
    // 32768 is 128 x 256, the 16-bit counterpart of the highest red that the 8-bit step leaves
    // alone.
    uint16_t low[3] = {32768, 20000, 15000};
    sdf_modi_skin_ia16(low, low + 1, low + 2, 1, 1, 3, 3, 1.0f);
    EXPECT_EQ(low[1], 20000);

    // Constructed only after the calls above, which need their table. With no memory granted, the
    // step must leave the pixel as it was.
    RefusingHost host(0);
    uint16_t kept[3] = {200 * 256, 120 * 256, 100 * 256};
    sdf_modi_skin_ia16(kept, kept + 1, kept + 2, 1, 1, 3, 3, 1.0f);
    EXPECT_EQ(kept[1], 120 * 256);
    EXPECT_EQ(kept[2], 100 * 256);
}

}  // namespace

namespace {

// The 8-bit step as it was written with its divisions, kept here to pin the
// division-free form.
struct SkinTables {
    float level[256], greenRatio[101], blueExcess[101];
    SkinTables() {
        s_make_strn_wght_1a(128, 191, level, 256);
        s_make_grra_wght_1a(0.35f, 0.6f, 0.85f, greenRatio);
        s_make_gbra_wght_1a(blueExcess);
    }
};

void ReferenceSkin8(uint8_t& Rr, uint8_t& Gr, uint8_t& Br, float strength) {
    static const SkinTables tables;
    const float* level = tables.level;
    const float* greenRatio = tables.greenRatio;
    const float* blueExcess = tables.blueExcess;
    const int R = Rr, G = Gr, B = Br;
    if (R <= 128) return;
    const float ratio = static_cast<float>(G) / static_cast<float>(R);
    // The upper bound also guarantees G < R, so the divisions by R - G further down never meet a
    // zero.
    if (!(ratio > 0.35f && ratio < 0.85f)) return;
    const float excess = static_cast<float>(G - B) / static_cast<float>(R - G);
    if (!(excess > -0.2f)) return;
    float blueFactor = 1.0f;
    // Blue above green weakens the effect. For 200, 120, 128 the excess is 8 / 80 = 0.1, half of
    // the 0.2 allowed, so entry 50 is read and the factor is about 0.5.
    if (B > G) {
        const float q = (static_cast<float>(B - G) / static_cast<float>(R - G)) / 0.2f;
        int idx = static_cast<int>(q * 100.0f);
        if (idx > 100) idx = 100;
        blueFactor = blueExcess[idx];
    }
    const float greenFactor = 1.0f - (0.65f + (1.0f - 0.65f) * greenRatio[static_cast<int>(ratio * 100.0f)]);
    const float t = level[R] * blueFactor * greenFactor * strength;
    const float gTarget = static_cast<float>(static_cast<int>(static_cast<float>(R) * 0.77f));
    const float bTarget = static_cast<float>(static_cast<int>(static_cast<float>(R) * 0.6f));
    const float g2 = static_cast<float>(static_cast<int>(gTarget * t + static_cast<float>(G) * (1.0f - t)));
    const float b2 = static_cast<float>(static_cast<int>(bTarget * t + static_cast<float>(B) * (1.0f - t)));
    Gr = static_cast<uint8_t>(std::clamp(g2, 0.0f, 255.0f));
    Br = static_cast<uint8_t>(std::clamp(b2, 0.0f, 255.0f));
}

}  // namespace

// Every colour with red above the skin threshold, at two strengths: the step
// without divisions gives exactly what the divisions gave.
TEST(SkinTone, EightBitEqualsTheDivisionsForEveryColour) {
    for (float strength : {1.0f, 0.45f}) {
        std::vector<uint8_t> px;
        px.reserve(127 * 256 * 256 * 3);
        for (int r = 129; r < 256; ++r)
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b) {
                    px.push_back(static_cast<uint8_t>(r));
                    px.push_back(static_cast<uint8_t>(g));
                    px.push_back(static_cast<uint8_t>(b));
                }
        const int width = 256 * 256, height = 127;
        std::vector<uint8_t> out = px;
        sdf_modi_skin_ia8(out.data(), out.data() + 1, out.data() + 2, height, width, 3, 3 * width, strength);
        int mismatches = 0;
        // Stops after five mismatches per strength, so that a broken step does not flood the log.
        for (size_t i = 0; i < px.size() && mismatches < 5; i += 3) {
            uint8_t r = px[i], g = px[i + 1], b = px[i + 2];
            ReferenceSkin8(r, g, b, strength);
            if (out[i] != r || out[i + 1] != g || out[i + 2] != b) {
                ++mismatches;
                ADD_FAILURE() << "colour " << int(px[i]) << "," << int(px[i + 1]) << "," << int(px[i + 2]);
            }
        }
    }
}
