// The four-tile correction: tiling, equality with the single-threaded driver tile
// by tile, narrow images, untouched fourth samples, depths and failures.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "engine/CorrectionCore.h"
#include "engine/tests/CorrectionFixtures.h"
#include "engine/tests/RefusingHost.h"

using fixtures::AllOn;
using zvcorrect::Settings;
using fixtures::Image;

TEST(CorrectionTiles, TwoByTwoOfOddSizes) {
    struct Case {
        int w, h;
        CorrectionTile tiles[4];
    };
    const Case cases[] = {
        {5, 3, {{0, 0, 2, 1}, {2, 0, 3, 1}, {0, 1, 2, 2}, {2, 1, 3, 2}}},
        {1, 6, {{0, 0, 0, 3}, {0, 0, 1, 3}, {0, 3, 0, 3}, {0, 3, 1, 3}}},
        {7, 1, {{0, 0, 3, 0}, {3, 0, 4, 0}, {0, 0, 3, 1}, {3, 0, 4, 1}}},
    };
    for (const Case& c : cases) {
        for (int n = 1; n <= 4; ++n) {
            const CorrectionTile t = CorrectionTileOf(n, c.w, c.h);
            const CorrectionTile& e = c.tiles[n - 1];
            EXPECT_EQ(t.x, e.x);
            EXPECT_EQ(t.y, e.y);
            EXPECT_EQ(t.width, e.width) << c.w << "x" << c.h << " tile " << n;
            EXPECT_EQ(t.height, e.height) << c.w << "x" << c.h << " tile " << n;
        }
    }
}

namespace {

// Runs the four tiles one after another through the single-threaded driver, each
// on a view of its own rectangle, the way the threads do.
template <typename T>
void RunTilesInTurn(Image<T>& img, ZVIMAGEPARAM* p, const Settings& a) {
    for (int n = 1; n <= 4; ++n) {
        const CorrectionTile area = CorrectionTileOf(n, img.width, img.height);
        ZentrovaImageTransfer t = img.Transfer();
        t.width = area.width;
        t.height = area.height;
        for (auto& d : t.data) d = static_cast<unsigned char*>(d) + area.y * t.rowBytes + area.x * t.columnBytes;
        Settings tile = a;
        tile.x0 = area.x;
        tile.y0 = area.y;
        tile.tilesPerSide = 2;
        if (tile.biasCurve < 1 || tile.biasCurve > 3) tile.biasCurve = BIAS_NONE;
        if constexpr (sizeof(T) == 1) {
            ASSERT_EQ(fixtures::Run8(&t, p, tile), 1);
        } else {
            ASSERT_EQ(fixtures::Run16(&t, p, tile), 1);
        }
    }
}

template <typename T>
void ExpectEqualToTilesInTurn(int w, int h, int channels, int pad, const Settings& a, float scale) {
    Image<T> mt(w, h, channels, pad), single(w, h, channels, pad), analysed((w + 1) / 2 + 1, (h + 1) / 2 + 1);
    mt.FillScene(11);
    single.FillScene(11);
    analysed.FillScene(11);
    ZVIMAGEPARAM* p = fixtures::NewRecord(analysed.width, analysed.height, sizeof(T) == 2);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(analysed, p));
    Settings args = a;
    args.scale = scale;
    const auto original = mt.px;
    auto t = mt.Transfer();
    EXPECT_EQ(fixtures::RunMT(&t, p, args), 0);
    RunTilesInTurn(single, p, args);
    EXPECT_EQ(mt.px, single.px) << w << "x" << h;
    EXPECT_NE(mt.px, original) << w << "x" << h;
    FreeImageParam(p);
}

}  // namespace

// Every feature on, a map from a smaller analysed copy: the threads give exactly
// what the driver gives on each tile in turn.
TEST(CorrectionMT, EqualsSingleThreadedTileByTile) {
    struct Case {
        int w, h, channels, pad;
        BIASCURVE bias;
        CONTRASTMODE mode;
    };
    const Case cases[] = {{33, 21, 4, 0, BIAS_NONE, CONTRAST_STANDARD},
                          {40, 26, 3, 5, BIAS_NORMAL, CONTRAST_ALTERNATIVE},
                          {17, 30, 4, 3, BIAS_BRIGHT, CONTRAST_STANDARD},
                          {1, 19, 4, 0, BIAS_SOFT, CONTRAST_STANDARD},
                          {23, 1, 3, 0, BIAS_NONE, CONTRAST_ALTERNATIVE},
                          {2, 2, 4, 0, static_cast<BIASCURVE>(9), CONTRAST_STANDARD}};
    for (const Case& c : cases) {
        Settings a = AllOn();
        a.biasCurve = c.bias;
        a.curveSelector = zvcorrect::CurveSelectorOf(c.mode);
        a.lightDiffusionOn = 1;
        const float scale = static_cast<float>(c.w) / static_cast<float>((c.w + 1) / 2 + 1);
        ExpectEqualToTilesInTurn<uint8_t>(c.w, c.h, c.channels, c.pad, a, scale);
        ExpectEqualToTilesInTurn<uint16_t>(c.w, c.h, c.channels, c.pad, a, scale);
    }
}

// A 1 x N and an N x 1 image, and an out-of-range skin-depth mode: the correction
// runs clean (the sanitizer build checks the reads) and changes the picture.
TEST(CorrectionMT, NarrowImagesAndOddSkinDepthMode) {
    struct Case {
        int w, h;
        int bias;
    };
    const Case cases[] = {{1, 40, 2}, {40, 1, 1}, {1, 1, 3}, {2, 1, 0}, {1, 40, -3}, {37, 29, 12}};
    for (const Case& c : cases) {
        Image<uint8_t> img(c.w, c.h), ref(c.w, c.h);
        img.FillScene(4);
        ref.FillScene(4);
        ZVIMAGEPARAM* p = fixtures::NewRecord(c.w, c.h, false);
        ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img, p));
        Settings a = AllOn();
        a.biasCurve = static_cast<BIASCURVE>(c.bias);
        a.biasScale = 1.0f;
        auto t = img.Transfer();
        EXPECT_EQ(fixtures::RunMT(&t, p, a), 0);
        EXPECT_NE(img.px, ref.px) << c.w << "x" << c.h;
        if (c.bias < 1 || c.bias > 3) {
            a.biasCurve = BIAS_NONE;
            auto tr = ref.Transfer();
            EXPECT_EQ(fixtures::RunMT(&tr, p, a), 0);
            EXPECT_EQ(img.px, ref.px) << "mode " << c.bias << " acts as 0";
        }
        FreeImageParam(p);

        Image<uint16_t> img16(c.w, c.h);
        img16.FillScene(4);
        ZVIMAGEPARAM* p16 = fixtures::NewRecord(c.w, c.h, true);
        ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img16, p16));
        a.biasCurve = static_cast<BIASCURVE>(c.bias);
        auto t16 = img16.Transfer();
        EXPECT_EQ(fixtures::RunMT(&t16, p16, a), 0);
        FreeImageParam(p16);
    }
}

// RGBA: the fourth sample is never written, whatever is on.
TEST(CorrectionMT, FourthSampleNeverTouched) {
    Settings a = AllOn();
    a.lightDiffusionOn = 1;
    a.biasCurve = BIAS_NORMAL;
    Image<uint8_t> img(31, 22);
    img.FillScene(6);
    Image<uint16_t> img16(31, 22);
    img16.FillScene(6);
    std::vector<uint8_t> alpha;
    std::vector<uint16_t> alpha16;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 31; ++x) alpha.push_back(img.At(x, y)[3]), alpha16.push_back(img16.At(x, y)[3]);
    ZVIMAGEPARAM* p = fixtures::NewRecord(31, 22, false);
    ZVIMAGEPARAM* p16 = fixtures::NewRecord(31, 22, true);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img, p));
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img16, p16));
    auto t = img.Transfer();
    auto t16 = img16.Transfer();
    EXPECT_EQ(fixtures::RunMT(&t, p, a), 0);
    EXPECT_EQ(fixtures::RunMT(&t16, p16, a), 0);
    size_t i = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 31; ++x, ++i) {
            ASSERT_EQ(img.At(x, y)[3], alpha[i]);
            ASSERT_EQ(img16.At(x, y)[3], alpha16[i]);
        }
    FreeImageParam(p);
    FreeImageParam(p16);
}

// Depth other than 0 / 1 is left alone with result 0 (also by the dispatchers);
// unusable records and refused tiles answer -1 and lose nothing.
TEST(CorrectionMT, DepthsAndFailures) {
    Image<uint8_t> img(9, 7);
    img.FillScene();
    const auto before = img.px;
    ZVIMAGEPARAM* p = fixtures::NewRecord(9, 7, false);
    auto t = img.Transfer();
    t.depth = 2;
    int s = 0;
    EXPECT_EQ(fixtures::RunMT(&t, p, AllOn()), 0);
    EXPECT_EQ(ApplyImageParam(&t, p, 0, 0, 1.0f, 1.0f, 1, TINT_LEVEL3, 1.0f, 1, 5, 1, AGGRESSIVE_NORMAL, 100, &s, 1,
                              0.3f, CONTRAST_STANDARD, 12, BIAS_NONE, 0.0f, 1, 1.0f, 1, SKINTONE_V0, 1.0f, 1,
                              DCF_STANDARD, 0, 1, nullptr, nullptr),
              0);
    EXPECT_EQ(ApplyImageBlobParam(&t, nullptr, p, 0, 0, 1.0f, 1, TINT_LEVEL3, 1.0f, 1, 5, 1, AGGRESSIVE_NORMAL, 100,
                                  &s, 1, 0.3f, CONTRAST_STANDARD, 12, BIAS_NONE, 0.0f, 1, 1.0f, 1, SKINTONE_V0, 1.0f,
                                  1, DCF_STANDARD, 0, 1, nullptr, nullptr),
              0);
    EXPECT_EQ(img.px, before);

    t.depth = 0;
    // Contrast on but no map yet: the tiles would each build one; refused.
    EXPECT_EQ(fixtures::RunMT(&t, p, AllOn()), -1);
    EXPECT_EQ(p->contrastValid, 0);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(img, p));
    // A map built at 8 bits is never read by the 16-bit tiles.
    Image<uint16_t> img16(9, 7);
    img16.FillScene();
    const auto before16 = img16.px;
    auto t16 = img16.Transfer();
    EXPECT_EQ(fixtures::RunMT(&t16, p, AllOn()), -1);
    EXPECT_EQ(img16.px, before16);
    EXPECT_EQ(fixtures::RunMT(&t, nullptr, AllOn()), -1);
    {
        RefusingHost host(0);
        EXPECT_EQ(fixtures::RunMT(&t, p, AllOn()), -1);
    }
    EXPECT_EQ(img.px, before);
    // The dispatcher turns the driver's 1 into 0.
    EXPECT_EQ(ApplyImageParam(&t, p, 0, 0, 1.0f, 1.0f, 1, TINT_LEVEL3, 1.0f, 1, 5, 1, AGGRESSIVE_NORMAL, 100, &s, 1,
                              0.3f, CONTRAST_STANDARD, 12, BIAS_NONE, 0.0f, 1, 1.0f, 1, SKINTONE_V0, 1.0f, 1,
                              DCF_STANDARD, 0, 1, nullptr, nullptr),
              0);
    EXPECT_NE(img.px, before);
    FreeImageParam(p);
}

// Rows 1.5 GiB apart: tile origins lie beyond 4 GiB from pixel (0, 0), so their
// addresses only come out right in 64 bits. The pages in between are never touched.
TEST(CorrectionMT, TileAddressesBeyondFourGiB) {
    constexpr int w = 8, h = 4;
    constexpr int64_t rowBytes = int64_t{3} << 29;  // 1.5 GiB
    const size_t span = static_cast<size_t>(rowBytes * (h - 1) + w * 4);
    void* mem = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for a sparse 4.5 GiB mapping";
    auto* base = static_cast<uint8_t*>(mem);
    Image<uint8_t> compact(w, h);
    compact.FillScene(13);
    for (int y = 0; y < h; ++y) std::memcpy(base + y * rowBytes, compact.At(0, y), w * 4);
    ZVIMAGEPARAM* p = fixtures::NewRecord(w, h, false);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(compact, p));
    ZentrovaImageTransfer sparse = compact.Transfer();
    sparse.rowBytes = static_cast<int32_t>(rowBytes);
    for (int c = 0; c < 3; ++c) sparse.data[c] = base + c;
    auto t = compact.Transfer();
    EXPECT_EQ(fixtures::RunMT(&t, p, AllOn()), 0);
    EXPECT_EQ(fixtures::RunMT(&sparse, p, AllOn()), 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ(std::memcmp(base + y * rowBytes, compact.At(0, y), w * 4), 0) << "row " << y;
    munmap(mem, span);
    FreeImageParam(p);
}

// Tiles tall enough to be split into bands of rows: any thread count, from one
// thread per tile to more bands than a tile has row groups, gives exactly what the
// driver gives on each tile in turn, with and without sharpening (whose rows read
// their neighbours across band edges), skin depth and light diffusion.
namespace {

template <typename T>
void ExpectBandsEqualTilesInTurn() {
    struct Case {
        int w, h, channels, pad;
        BIASCURVE bias;
        int sharpen;
    };
    // The widest tile holds three blocks of sharpening columns, for the 16-bit
    // column passes split by columns.
    const Case cases[] = {{45, 150, 4, 0, BIAS_NORMAL, 1},
                          {30, 131, 3, 5, BIAS_NONE, 1},
                          {26, 98, 4, 2, BIAS_BRIGHT, 0},
                          {3, 200, 3, 0, BIAS_SOFT, 1},
                          {300, 70, 4, 0, BIAS_NONE, 1}};
    for (const Case& c : cases) {
        Image<T> single(c.w, c.h, c.channels, c.pad), analysed((c.w + 1) / 2 + 1, (c.h + 1) / 2 + 1);
        single.FillScene(5);
        analysed.FillScene(5);
        ZVIMAGEPARAM* p = fixtures::NewRecord(analysed.width, analysed.height, sizeof(T) == 2);
        ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(analysed, p));
        Settings a = AllOn();
        a.biasCurve = c.bias;
        a.biasScale = 0.8f;
        a.sharpenOn = c.sharpen;
        a.lightDiffusionOn = 1;
        a.scale = static_cast<float>(c.w) / static_cast<float>(analysed.width);
        const auto original = single.px;
        RunTilesInTurn(single, p, a);
        ASSERT_NE(single.px, original);
        for (int threads : {1, 4, 5, 8, 13, 40, 1000, 0}) {
            Image<T> mt(c.w, c.h, c.channels, c.pad);
            mt.FillScene(5);
            a.threads = threads;
            auto t = mt.Transfer();
            EXPECT_EQ(fixtures::RunMT(&t, p, a), 0);
            EXPECT_EQ(mt.px, single.px) << c.w << "x" << c.h << ", " << threads << " threads, "
                                        << 8 * sizeof(T) << " bits";
        }
        FreeImageParam(p);
    }
}

}  // namespace

TEST(CorrectionMT, BandsOfRowsEqualTilesInTurn) {
    ExpectBandsEqualTilesInTurn<uint8_t>();
    ExpectBandsEqualTilesInTurn<uint16_t>();
}

// The banded sweep on its own, from a blob window and in place, against the one
// band: every split of a 61-row tile gives the same pixels; a refused allocation
// for a band's scratch answers 0 before a pixel is written.
TEST(CorrectionMT, BandedTileEqualsOneSweep) {
    const int w = 19, h = 61;
    Image<uint8_t> source(w + 4, h + 6, 3);
    source.FillScene(8);
    auto st = source.Transfer();
    ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&st);
    ASSERT_NE(blob, nullptr);
    ZVIMAGEPARAM* p = fixtures::NewRecord(w, h, false);
    ASSERT_TRUE(fixtures::BuildMapLikeAnalysis(source, p));
    Settings a = AllOn();
    a.biasCurve = BIAS_NORMAL;
    a.scale = 1.0f;
    int manual = 0;
    a.exposureStrength = &manual;
    for (const bool fromBlob : {false, true}) {
        const zvcorrect::Source src = fromBlob ? zvcorrect::BlobWindow(blob, 4, 2) : zvcorrect::Source{};
        Image<uint8_t> want(w, h);
        want.FillScene(3);
        auto wt = want.Transfer();
        ASSERT_EQ(zvcorrect::CorrectTile8(&wt, src, p, a), 1);
        for (int bands : {2, 3, 4, 64, 500}) {
            Image<uint8_t> got(w, h);
            got.FillScene(3);
            auto gt = got.Transfer();
            EXPECT_EQ(zvcorrect::CorrectTile8Banded(&gt, src, p, a, bands), 1);
            EXPECT_EQ(got.px, want.px) << (fromBlob ? "blob, " : "in place, ") << bands << " bands";
        }
    }
    // The fewest buffers one band needs (skin depth off: it takes buffers during
    // the sweep) are too few for four bands, and nothing is written.
    a.biasCurve = BIAS_NONE;
    int grants = 0;
    for (;; ++grants) {
        ASSERT_LT(grants, 40);
        Image<uint8_t> img(w, h);
        img.FillScene(3);
        auto t = img.Transfer();
        RefusingHost host(grants);
        if (zvcorrect::CorrectTile8(&t, zvcorrect::Source{}, p, a) == 1) break;
    }
    {
        Image<uint8_t> img(w, h);
        img.FillScene(3);
        const auto before = img.px;
        auto t = img.Transfer();
        RefusingHost host(grants);
        EXPECT_EQ(zvcorrect::CorrectTile8Banded(&t, zvcorrect::Source{}, p, a, 4), 0);
        EXPECT_EQ(img.px, before);
    }
    FreeImageParam(p);
    FreeImageBlob(blob);
}
