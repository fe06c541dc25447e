#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine/ColorCast.h"
#include "engine/tests/AnalysisImages.h"
#include "engine/tests/RefusingHost.h"

namespace {

struct Cast {
    int result;
    float gain[3];
    float concentration = -1.0f, firstFraction = -1.0f;
};

template <typename T>
Cast Estimate(TestImage<T>& im, int level) {
    Cast c{};
    c.concentration = c.firstFraction = -1.0f;
    const T* p = im.px.data();
    if constexpr (sizeof(T) == 1)
        c.result = TintCore8Quad(p, p + 1, p + 2, im.height, im.width, 3 * im.width, 3, level, 10, 0,
                                 &c.concentration, &c.firstFraction, &c.gain[0], &c.gain[1], &c.gain[2]);
    else
        c.result = TintCore16Quad(p, p + 1, p + 2, im.height, im.width, 3 * im.width, 3, level, 10, 0,
                                  &c.concentration, &c.firstFraction, &c.gain[0], &c.gain[1], &c.gain[2]);
    return c;
}

void ExpectNoCorrection(const Cast& c, int level) {
    EXPECT_EQ(c.result, 0) << "level " << level;
    EXPECT_EQ(c.gain[0], 1.0f) << "level " << level;
    EXPECT_EQ(c.gain[1], 1.0f) << "level " << level;
    EXPECT_EQ(c.gain[2], 1.0f) << "level " << level;
}

// A grey ramp from 40 to 239 with some variation across rows.
Rgb GreyRamp(int x, int y) {
    const int v = 40 + (x * 7 + y * 3) % 200;
    return {v, v, v};
}

TEST(ColorCast, NeutralGreyGivesUnitGainsAtEveryLevel) {
    Image8 grey8(256, 192, GreyRamp);
    Image16 grey16(256, 192, [](int x, int y) {
        const Rgb c = GreyRamp(x, y);
        return Rgb{c.r * 256 + 17, c.g * 256 + 17, c.b * 256 + 17};
    });
    for (int level = 0; level < 4; ++level) {
        for (const Cast& c : {Estimate(grey8, level), Estimate(grey16, level)}) {
            EXPECT_EQ(c.gain[0], 1.0f) << level;
            EXPECT_EQ(c.gain[1], 1.0f) << level;
            EXPECT_EQ(c.gain[2], 1.0f) << level;
            // Level 2 sees only "warm" pixels (g and b never above r) and declines;
            // the others find the densest cells at neutral.
            EXPECT_EQ(c.result, level == 2 ? 0 : 1) << level;
        }
    }
}

TEST(ColorCast, BlueCastIsPulledTowardNeutral) {
    // Every pixel has blue 25 % above red and green: a cool cast over a varied scene.
    TestRandom rnd(7);
    Image8 cool(320, 240, [&](int, int) {
        const int v = 50 + rnd.Below(140);
        const int g = std::clamp(v + rnd.Below(9) - 4, 0, 255);
        return Rgb{v, g, std::min(240, v * 5 / 4)};
    });
    for (int level : {0, 1, 3}) {
        const Cast c = Estimate(cool, level);
        EXPECT_EQ(c.result, 1) << level;
        EXPECT_EQ(c.gain[0], 1.0f) << level;
        EXPECT_LT(c.gain[2], 0.95f) << level;
        EXPECT_GT(c.gain[2], 0.7f) << level;
        EXPECT_NEAR(c.gain[1], 1.0f, 0.05f) << level;
    }
    // Level 3 is the value-weighted mean ratio: blue brought close to red.
    const Cast c3 = Estimate(cool, 3);
    EXPECT_NEAR(1.25f * c3.gain[2], 1.0f, 0.04f);
}

TEST(ColorCast, DeclinesWithoutUsableEvidence) {
    struct Case {
        const char* name;
        std::function<Rgb(int, int)> colour;
        std::vector<int> levels;
    };
    TestRandom rnd(3);
    const std::vector<Case> cases = {
        // Red clipped at 255 on most pixels while green and blue stay below 245 and
        // red has the highest mean.
        {"clipped red",
         [&](int x, int y) {
             const bool clipped = (x + y) % 10 != 0;
             return Rgb{clipped ? 255 : 200 + rnd.Below(50), 60 + rnd.Below(150), 40 + rnd.Below(150)};
         },
         {0, 1, 2, 3}},
        // Warm pixels only (g and b at or below r): level 2 declines.
        {"warm",
         [&](int, int) {
             const int r = 80 + rnd.Below(150);
             return Rgb{r, r - rnd.Below(40), r - 10 - rnd.Below(50)};
         },
         {2}},
        // Nothing above the dark threshold: the ratio histogram stays empty.
        {"dark", [&](int x, int) { return Rgb{x % 31, (x + 5) % 31, (x + 9) % 31}; }, {0, 1, 2, 3}},
        // Everything bright: above the upper level of 245.
        {"bright", [&](int x, int) { return Rgb{246 + x % 10, 246 + (x + 3) % 10, 246 + (x + 6) % 10}; }, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        Image8 im(200, 160, c.colour);
        for (int level : c.levels) {
            SCOPED_TRACE(c.name);
            const Cast cast = Estimate(im, level);
            ExpectNoCorrection(cast, level);
            EXPECT_FALSE(std::isnan(cast.concentration));
        }
    }
}

TEST(ColorCast, ZeroChannelTopsGiveNoCorrection) {
    // The channel histograms handed to the estimator put green's top at a spike on
    // level 27, so its limit and robust top are 0, while the pixels themselves pass
    // the level-2 test. The tolerance would divide by 0: the estimator declines.
    TestRandom rnd(11);
    Image8 im(64, 64, [&](int, int) { return Rgb{60 + rnd.Below(100), 40 + rnd.Below(120), 50 + rnd.Below(100)}; });
    std::vector<float> hr(256, 0.0f), hg(256, 0.0f), hb(256, 0.0f);
    for (int i = 0; i < 3 * 64 * 64; i += 3) {
        hr[im.px[i]] += 1.0f;
        hb[im.px[i + 2]] += 1.0f;
    }
    for (int i = 0; i <= 27; ++i) hg[i] = 5.0f;
    hg[27] = 10.0f;
    ASSERT_EQ(f_chan_univ_f(hg.data(), 1.3f, 30, 70, 256), 1);
    const uint8_t* p = im.px.data();
    float gr = 0, gg = 0, gb = 0, conc = 0, first = 0;
    const int result = TintCoreCommon(p, p + 1, p + 2, 64, 64, 3 * 64, 3, 2, 10, 0, &conc, &first, &gr, &gg, &gb, 1,
                                      hr.data(), hg.data(), hb.data(), 256, 245);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gr, 1.0f);
    EXPECT_EQ(gg, 1.0f);
    EXPECT_EQ(gb, 1.0f);
}

TEST(ColorCast, SamplesOnlyEveryEighthPixelOfEveryEighthRow) {
    // Sampled pixels are cool, all others strongly red: the Quad form sees only the
    // former, the full form is dominated by the latter.
    Image8 im(160, 160, [](int x, int y) {
        if (x % 8 == 0 && y % 8 == 0) return Rgb{100 + (x + y) % 60, 100 + (x + y) % 60, 125 + (x + y) % 60};
        return Rgb{170 + (x * y) % 60, 90 + (x * y) % 40, 80 + (x + y) % 40};
    });
    const Cast quad = Estimate(im, 3);
    float g[3], conc, first;
    const uint8_t* p = im.px.data();
    TintCore8(p, p + 1, p + 2, im.height, im.width, 3 * im.width, 3, 3, 10, 0, &conc, &first, &g[0], &g[1], &g[2]);
    EXPECT_LT(quad.gain[2], 1.0f);  // blue lowered: sampled pixels are blue
    EXPECT_GT(g[2], 1.0f);          // blue raised: most pixels are red
}

TEST(ColorCast, SixteenBitHistogramsRefusedMeansNoCorrection) {
    Image16 im(64, 64, [](int x, int y) { return Rgb{20000 + x * 300, 20000 + y * 300, 30000 + x * 200}; });
    RefusingHost host(0);
    for (int level = 0; level < 4; ++level) ExpectNoCorrection(Estimate(im, level), level);
}

TEST(ColorCastParts, BinsAndGains) {
    EXPECT_EQ(f_hist_valu_i(100, 100), 50);
    EXPECT_EQ(f_hist_valu_i(50, 200), 12);   // 0.25
    EXPECT_EQ(f_hist_valu_i(200, 100), 75);  // 2 - 0.5
    EXPECT_EQ(f_hist_valu_i(255, 31), 93);
    EXPECT_FLOAT_EQ(CastGain(0.5f), 2.0f);
    EXPECT_FLOAT_EQ(CastGain(1.5f), 0.5f);
    EXPECT_EQ(CastGain(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(f_calc_dcay_cnst_1(2.0f), 0.3465736f);
}

TEST(ColorCastParts, ChannelUsability) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> bins;
        int usable;
    };
    const std::vector<Case> cases = {
        {"spread", {{40, 10}, {80, 12}, {120, 9}, {160, 11}, {200, 10}}, 1},
        {"nearly one value", {{128, 100}, {129, 1}}, 0},
        {"spike at the top holding the mass", {{100, 5}, {150, 5}, {250, 500}}, 0},
        {"spike at the bottom holding the mass", {{0, 400}, {150, 5}, {200, 5}}, 0},
        {"high top but little mass near it", {{10, 50}, {60, 50}, {120, 50}, {250, 60}}, 1},
        {"empty", {}, 1},
    };
    for (const Case& c : cases) {
        std::vector<float> h(256, 0.0f);
        for (auto [bin, count] : c.bins) h[bin] = count;
        EXPECT_EQ(f_chan_univ_f(h.data(), 1.3f, 30, 70, 256), c.usable) << c.name;
    }
}

TEST(ColorCastParts, ShellSortSortsAndKeepsTriples) {
    TestRandom rnd(5);
    for (int count : {0, 1, 2, 3, 5, 17, 1000, kChromaCells}) {
        std::vector<float> v(count);
        std::vector<int> r(count), c(count);
        std::vector<std::tuple<float, int, int>> before;
        for (int i = 0; i < count; ++i) {
            v[i] = static_cast<float>(rnd.Below(50));  // many equal values
            r[i] = i / 101;
            c[i] = i % 101;
            before.emplace_back(v[i], r[i], c[i]);
        }
        ShellSort(v.data(), r.data(), c.data(), count);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << count;
        std::vector<std::tuple<float, int, int>> after;
        for (int i = 0; i < count; ++i) after.emplace_back(v[i], r[i], c[i]);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after) << count;
    }
}

TEST(ColorCastParts, SortedCellsComeHighestFirst) {
    std::vector<float> hist(kChromaCells, 0.0f);
    hist[10 * 101 + 20] = 5.0f;
    hist[60 * 101 + 70] = 9.0f;
    hist[50 * 101 + 50] = 7.0f;
    std::vector<float> v(kChromaCells);
    std::vector<int> r(kChromaCells), c(kChromaCells);
    s_sort_re2d_ha(hist.data(), v.data(), r.data(), c.data());
    EXPECT_EQ(std::make_tuple(v[0], r[0], c[0]), std::make_tuple(9.0f, 60, 70));
    EXPECT_EQ(std::make_tuple(v[1], r[1], c[1]), std::make_tuple(7.0f, 50, 50));
    EXPECT_EQ(std::make_tuple(v[2], r[2], c[2]), std::make_tuple(5.0f, 10, 20));
    EXPECT_EQ(v[3], 0.0f);
}

TEST(ColorCastParts, SmoothingSpreadsAndKeepsTheMaximum) {
    std::vector<float> hist(kChromaCells, 0.0f);
    hist[50 * 101 + 50] = 1.0f;
    s_filt_hist_ha(hist.data(), 1.5f);
    const float d = std::exp(-0.6931472f / 1.5f);
    // The cell left of the centre receives the centre's final row value times d.
    EXPECT_GT(hist[50 * 101 + 50], 1.0f);
    for (int i = 0; i < kChromaCells; ++i) {
        EXPECT_GT(hist[i], 0.0f) << i;
        EXPECT_LE(hist[i], hist[50 * 101 + 50]) << i;
    }
    EXPECT_NEAR(hist[50 * 101 + 49] / hist[50 * 101 + 50], d, 1e-5f);
}

TEST(ColorCastParts, FirstQuadrantShare) {
    std::vector<float> hist(kChromaCells, 0.0f);
    EXPECT_EQ(f_pcnt_1st__quad_1(hist.data()), 0.0f);  // empty: no share, no NaN
    hist[50 * 101 + 50] = 3.0f;
    hist[51 * 101 + 10] = 1.0f;
    EXPECT_FLOAT_EQ(f_pcnt_1st__quad_1(hist.data()), 0.75f);
}

// Sorted cell lists of `count` cells with rows and columns from [lo, hi].
struct Cells {
    std::vector<int> rows, columns;
    Cells(int rowLo, int rowHi, int colLo, int colHi, int count = 10) {
        for (int i = 0; i < count; ++i) {
            rows.push_back(rowLo + i * (rowHi - rowLo) / (count - 1));
            columns.push_back(colLo + i * (colHi - colLo) / (count - 1));
        }
        rows.resize(kChromaCells, rows.back());
        columns.resize(kChromaCells, columns.back());
    }
};

TEST(ColorCastParts, SurveyFiveCases) {
    struct Case {
        int rowLo, rowHi, colLo, colHi;
        float g, b;
    };
    // 0.1 % of the cells is 10 cells.
    const Case cases[] = {
        {52, 55, 60, 62, CastGain(52 / 50.0f), CastGain(60 / 50.0f)},  // above, above
        {40, 45, 30, 35, CastGain(45 / 50.0f), CastGain(35 / 50.0f)},  // below, below
        {48, 52, 60, 65, 1.0f, CastGain(60 / 50.0f)},                  // spanning, above
        {48, 52, 30, 35, 1.0f, CastGain(35 / 50.0f)},                  // spanning, below
        {55, 60, 45, 55, CastGain(55 / 50.0f), 1.0f},                  // above, spanning
        {40, 45, 45, 55, CastGain(45 / 50.0f), 1.0f},                  // below, spanning
        {48, 52, 49, 51, 1.0f, 1.0f},                                  // spanning, spanning
        {40, 45, 60, 65, 1.0f, 1.0f},                                  // below, above
        {55, 60, 30, 35, 1.0f, 1.0f},                                  // above, below
    };
    for (const Case& c : cases) {
        Cells cells(c.rowLo, c.rowHi, c.colLo, c.colHi);
        float gr = 0, gg = 0, gb = 0;
        SurveyMultiplier5(cells.rows.data(), cells.columns.data(), 0.1f, 0.0f, &gr, &gg, &gb);
        EXPECT_EQ(gr, 1.0f);
        EXPECT_FLOAT_EQ(gg, c.g) << c.rowLo << ".." << c.rowHi << " " << c.colLo << ".." << c.colHi;
        EXPECT_FLOAT_EQ(gb, c.b) << c.rowLo << ".." << c.rowHi << " " << c.colLo << ".." << c.colHi;
    }
}

TEST(ColorCastParts, SurveyTwoTakesTheCellNearestNeutral) {
    float gr, gg, gb;
    Cells spanning(45, 55, 40, 60);
    SurveyMultiplier2(spanning.rows.data(), spanning.columns.data(), 0.1f, 0.1f, &gr, &gg, &gb);
    EXPECT_EQ(std::make_tuple(gr, gg, gb), std::make_tuple(1.0f, 1.0f, 1.0f));

    Cells off(30, 39, 60, 69);  // cells (30 + i, 60 + i): nearest to neutral is (35, 65)
    SurveyMultiplier2(off.rows.data(), off.columns.data(), 0.1f, 0.1f, &gr, &gg, &gb);
    EXPECT_FLOAT_EQ(gg, CastGain(35 / 50.0f));
    EXPECT_FLOAT_EQ(gb, CastGain(65 / 50.0f));

    Cells extreme(2, 5, 98, 100);  // clamped to [0.2, 1.8]
    SurveyMultiplier2(extreme.rows.data(), extreme.columns.data(), 0.1f, 0.1f, &gr, &gg, &gb);
    EXPECT_FLOAT_EQ(gg, 5.0f);
    EXPECT_FLOAT_EQ(gb, 0.2f);
}

TEST(ColorCastParts, SurveySevenIsTheWeightedMean) {
    std::vector<float> v(kChromaCells, 0.0f);
    std::vector<int> r(kChromaCells, 0), c(kChromaCells, 0);
    v[0] = 3.0f, r[0] = 40, c[0] = 60;
    v[1] = 1.0f, r[1] = 60, c[1] = 60;
    float gr, gg, gb;
    SurveyMultiplier7(v.data(), r.data(), c.data(), &gr, &gg, &gb);
    EXPECT_FLOAT_EQ(gg, CastGain(45 / 50.0f));
    EXPECT_FLOAT_EQ(gb, CastGain(60 / 50.0f));
    std::fill(v.begin(), v.end(), 0.0f);  // no mass: no correction
    SurveyMultiplier7(v.data(), r.data(), c.data(), &gr, &gg, &gb);
    EXPECT_EQ(std::make_tuple(gr, gg, gb), std::make_tuple(1.0f, 1.0f, 1.0f));
}

}  // namespace
