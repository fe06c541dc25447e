// The face-library adapter: conversions, settings records, scaled face sets, the
// write-back rule and the lock around the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "facelib/facora.h"
#include "pipeline/SfbAdapter.h"
#include "pipeline/tests/FakeHost.h"
#include "pipeline/tests/PipelineTestImages.h"

namespace {

// Covers the adapter between the pipeline's images and records and the face library. Conversion
// tests turn small images into separate Y, U and V planes and back, and check that only pixels
// whose planes changed are rewritten. Settings and face-set tests need no engine: they check how
// strengths, modes, colours and coordinates are translated. The last tests run the library itself,
// where an image is analysed into a cache before SFB_Process can change it, and a call probe
// checks that the process-wide mutex is held.
struct Yuv {
    int y, u, v;
};

// The planes of a W x H conversion.
std::vector<uint8_t> ToYuv(TestImage& im, bool swapRB = false) {
    // The 0xEE fill makes a byte that the conversion fails to write show up as a wrong value.
    std::vector<uint8_t> out(SFB_GetYUVSize420(im.width, im.height), 0xEE);
    ZentrovaImageTransfer t = im.Transfer();
    SFB_RGB888toUYVY_420_P3(&t, out.data(), swapRB);
    return out;
}

Yuv OnePixel(int r, int g, int b) {
    TestImage im(1, 1);
    im.Fill(r, g, b);
    const std::vector<uint8_t> p = ToYuv(im);
    // For one pixel each plane holds a single byte, since chroma sizes round up: Y at 0, U at 1, V
    // at 2.
    return {p[0], p[1], p[2]};
}

TEST(SfbAdapterConversion, StudioRangeValuesOfPrimaries) {
    // Studio-range BT.601 values of the worked colours.
    struct Case {
        int r, g, b;
        Yuv want;
    } cases[] = {
        {255, 255, 255, {235, 128, 128}}, {0, 0, 0, {16, 128, 128}},   {255, 0, 0, {82, 90, 240}},
        {0, 255, 0, {144, 54, 34}},       {0, 0, 255, {41, 240, 110}}, {128, 128, 128, {126, 128, 128}},
    };
    // White gives 235 and black 16, and greys keep both chroma values at 128. With the usual
    // integer weights red has Y = ((66 * 255 + 128) >> 8) + 16 = 82.
    for (const Case& c : cases) {
        const Yuv got = OnePixel(c.r, c.g, c.b);
        EXPECT_EQ(got.y, c.want.y) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(got.u, c.want.u) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(got.v, c.want.v) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(SfbAdapterConversion, RoundTripWithinThreeLevelsAndExactAtWhiteAndBlack) {
    // A flat 2 x 2 block of each colour: chroma subsampling loses nothing, only the
    // integer formulas' rounding remains.
    int worst = 0;
    // Steps of 17 reach both ends exactly, with 16 values for each channel and 4096 colours in
    // all.
    for (int r = 0; r <= 255; r += 17)
        for (int g = 0; g <= 255; g += 17)
            for (int b = 0; b <= 255; b += 17) {
                TestImage im(2, 2);
                im.Fill(r, g, b);
                std::vector<uint8_t> yuv = ToYuv(im);
                TestImage back(2, 2);
                ZentrovaImageTransfer t = back.Transfer();
                // With no earlier planes to compare against, each pixel is written, which a round
                // trip into a new image needs.
                SFB_UYVY_420_P3toRGB888(&t, yuv.data(), nullptr, false);
                worst = std::max({worst, std::abs(static_cast<int>(back.Get(1, 1, 0)) - r),
                                  std::abs(static_cast<int>(back.Get(1, 1, 1)) - g),
                                  std::abs(static_cast<int>(back.Get(1, 1, 2)) - b)});
                if ((r == 0 || r == 255) && r == g && g == b) {
                    EXPECT_EQ(back.Get(0, 0, 0), static_cast<uint32_t>(r));
                    EXPECT_EQ(back.Get(0, 0, 2), static_cast<uint32_t>(b));
                }
            }
    EXPECT_LE(worst, 3);
}

TEST(SfbAdapterConversion, PlaneSizesAndChromaFromTopLeftOfEachBlock) {
    EXPECT_EQ(SFB_GetYUVSize420(1, 1), 3u);
    EXPECT_EQ(SFB_GetChromaSize420(3, 3), 4u);
    // Each chroma plane has (w + 1) / 2 by (h + 1) / 2 samples: 2 x 2 for 3 x 3 pixels, and 3 x 1
    // for 5 x 2.
    EXPECT_EQ(SFB_GetYUVSize420(3, 3), 9u + 8u);
    EXPECT_EQ(SFB_GetYUVSize420(5, 2), 10u + 6u);

    // 3 x 3: chroma of pixels (0,0), (2,0), (0,2), (2,2), no averaging.
    TestImage im(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) im.Set(x, y, 0, 20 + 70 * x), im.Set(x, y, 1, 30 * y), im.Set(x, y, 2, 200 - 60 * x);
    const std::vector<uint8_t> p = ToYuv(im);
    const int at[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
    for (int k = 0; k < 4; ++k) {
        const int x = at[k][0], y = at[k][1];
        const Yuv one = OnePixel(im.Get(x, y, 0), im.Get(x, y, 1), im.Get(x, y, 2));
        // The nine luma bytes come first, then four of U from offset 9 and four of V from offset
        // 13.
        EXPECT_EQ(p[9 + k], one.u) << "chroma sample " << k;
        EXPECT_EQ(p[13 + k], one.v) << "chroma sample " << k;
    }
    for (int i = 0; i < 9; ++i) {
        const Yuv one = OnePixel(im.Get(i % 3, i / 3, 0), im.Get(i % 3, i / 3, 1), im.Get(i % 3, i / 3, 2));
        EXPECT_EQ(p[i], one.y) << "luma " << i;
    }
}

TEST(SfbAdapterConversion, SixteenBitReadsHighByteAndSwapExchangesRedAndBlue) {
    TestImage wide(2, 2, 4, 16), narrow(2, 2, 3, 8);
    // The low bytes show that the value is cut, not rounded: 0xC8FF is nearly 201 * 256 but has to
    // count as 200. The narrow image has no fourth sample, so the one in the wide image must play
    // no part either.
    wide.Fill(0xC8FF, 0x3201, 0x1480);  // high bytes 200, 50, 20
    narrow.Fill(200, 50, 20);
    EXPECT_EQ(ToYuv(wide), ToYuv(narrow));
    TestImage swapped(2, 2);
    swapped.Fill(20, 50, 200);
    // Reading (20, 50, 200) with the swap must give the planes of (200, 50, 20).
    EXPECT_EQ(ToYuv(swapped, true), ToYuv(narrow));
}

TEST(SfbAdapterConversion, WritesBackEveryRowButOnlyChangedPixels) {
    // Values that do not survive a round trip show which pixels were written.
    for (int samples : {3, 4}) {
        TestImage im(4, 8, samples);
        im.Fill(1, 2, 250);
        if (samples == 4)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 4; ++x) im.Set(x, y, 3, 77);
        const TestImage original = im;
        std::vector<uint8_t> before = ToYuv(im);
        std::vector<uint8_t> after = before;
        after[0 * 4 + 1] = 200;  // Y of (1, 0): top row
        after[7 * 4 + 2] = 100;  // Y of (2, 7): bottom row
        // The U plane starts after 32 luma bytes and is 2 wide. Even pure blue has U 240 in the
        // table above, so adding 9 cannot wrap around.
        after[32 + 3 * 2 + 1] += 9;  // U of block (1, 3): pixels (2..3, 6..7)
        ZentrovaImageTransfer t = im.Transfer();
        // The planes from before and after the library are compared, and a pixel is rewritten if
        // its luma or its block's chroma differs.
        SFB_UYVY_420_P3toRGB888(&t, after.data(), before.data(), false);
        int changed = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool expect = (x == 1 && y == 0) || (x >= 2 && y >= 6);
                const bool differs = im.Get(x, y, 0) != original.Get(x, y, 0) || im.Get(x, y, 1) != original.Get(x, y, 1) ||
                                     im.Get(x, y, 2) != original.Get(x, y, 2);
                EXPECT_EQ(differs, expect) << x << "," << y;
                changed += differs;
                if (samples == 4) {
                    EXPECT_EQ(im.Get(x, y, 3), 77u);
                }
            }
        // One pixel from the luma change at (1, 0) and four from the chroma block. Pixel (2, 7)
        // lies in that block and so adds none.
        EXPECT_EQ(changed, 5);
        // Pixel (1, 0) now carries luma 200.
        EXPECT_GT(im.Get(1, 0, 1), 150u);
    }
}

TEST(SfbAdapterConversion, SixteenBitKeepsLowByteWhereHighByteComesBack) {
    TestImage im(2, 2, 3, 16);
    im.Fill(0xFF12, 0xFF34, 0xFF56);  // white: Y 235, U 128, V 128
    std::vector<uint8_t> before = ToYuv(im);
    std::vector<uint8_t> after = before;
    // The four luma bytes come first, so index 4 is the one U sample, shared by all four pixels.
    // 64 is its distance from the neutral 128.
    after[4] = 192;  // U' = 64: green falls to (298 * 235 - 6400 - 4640) >> 8 = 230
    ZentrovaImageTransfer t = im.Transfer();
    SFB_UYVY_420_P3toRGB888(&t, after.data(), before.data(), false);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(im.Get(x, y, 0), 0xFF12u);  // high byte 255 again: low byte kept
            // Green really changes, so the new high byte is stored with a low byte of 0. Red does
            // not depend on U, and blue would rise above 255 and is clamped, so both return the
            // same high byte.
            EXPECT_EQ(im.Get(x, y, 1), 230u << 8);
            EXPECT_EQ(im.Get(x, y, 2), 0xFF56u);
        }
}

TEST(SfbAdapterSettings, RelativeStrengths) {
    struct Case {
        uint32_t b, v, want;
    } cases[] = {{0, 0, 0},     {200, 0, 0},  {200, 128, 200}, {100, 64, 50},  {0, 255, 255},
                 {100, 255, 255}, {255, 255, 255}, {100, 127, 99}, {100, 192, 178}, {0, 129, 2}};
    // 128 is neutral. Up to there the values fit b * v / 128, as in 100 * 127 / 128 = 99; above it
    // they fit b + (255 - b) * (v - 128) / 127, as in 100 + 155 * 64 / 127 = 178. At 0 the effect
    // is off and at 255 it is full, whatever b is.
    for (const Case& c : cases) EXPECT_EQ(SFB_getRelativeValue(c.b, c.v), c.want) << c.b << " " << c.v;
}

TEST(SfbAdapterSettings, WholeImageAndPerFaceSlots) {
    ParametersZV p;
    p.fSilkora = true, p.iSilkora = 60, p.iSilkoraMode = 1, p.iSilkoraType = 7;
    p.fSkinToning = true, p.iSkinToning = 40, p.iSkinToningMode = -3, p.iSkinToningType = 2;
    // The top byte of the colour is dropped and the rest is stored in the order red, green, blue,
    // followed by a 0.
    p.colorSkinToning = 0x80112233u;
    p.fTeeth = false, p.iTeeth = 90;
    p.fEyeenh = true, p.iEyeenh = 150;  // out of range: clamped, never past 255
    p.fBlush = true, p.iBlush = 100, p.colorBlush = 0xFFA0B0C0u;
    p.colorEyeshadowLo = 0x010203, p.colorEyeshadowMed = 0x040506, p.colorEyeshadowHi = 0x070809;
    p.iLipSharpenType = 2;

    // Declared without an initial value, so the zeros checked below were written by
    // SFB_WholeImageConfig.
    _SFB_ENGINE_CFG whole;
    SFB_WholeImageConfig(p, &whole);
    EXPECT_EQ(whole.smoothStrength, 153u);  // 60 * 255 / 100 = 153
    EXPECT_EQ(whole.smoothMode, 0u);
    EXPECT_EQ(whole.smoothType, 0u);
    // Toning and blush are switched on in the record but stay 0 for the whole image; they appear
    // only once the face slots are applied.
    EXPECT_EQ(whole.toningStrength, 0u);
    EXPECT_EQ(whole.teethStrength, 0u);
    // 150 percent is first held to 100, giving 255. Unclamped it would be 150 * 255 / 100 = 382.
    EXPECT_EQ(whole.eyeEnhanceStrength, 255u);
    EXPECT_EQ(whole.blushStrength, 0u);

    // The face record starts as a copy of the whole-image one, and the face slots are laid over
    // it.
    _SFB_ENGINE_CFG face = whole;
    SFB_ApplyFaceSlots(p, false, &face);
    EXPECT_EQ(face.smoothStrength, 153u);
    EXPECT_EQ(face.smoothMode, 2u);  // min(1 + 1, 2)
    EXPECT_EQ(face.smoothType, 3u);  // min(7 + 1, 3)
    EXPECT_EQ(face.toningMode, 1u);  // negative gives 1
    EXPECT_EQ(face.toningType, 3u);
    EXPECT_EQ(face.toningStrength, 102u);
    EXPECT_EQ(face.toningColor[0], 0x11);
    EXPECT_EQ(face.toningColor[1], 0x22);
    EXPECT_EQ(face.toningColor[2], 0x33);
    EXPECT_EQ(face.toningColor[3], 0);
    EXPECT_EQ(face.blushStrength, 255u);
    EXPECT_EQ(face.blushColor[0], 0xA0);
    EXPECT_EQ(face.blushColor[2], 0xC0);
    const uint8_t shadow[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(face.eyeshadowColors, shadow, 12));
    EXPECT_EQ(face.lipSharpenType, 3u);

    // Relative: a stored automatic value of 100 and a user value of 255 give 255; a
    // whole-image start is made relative to itself.
    _SFB_ENGINE_CFG stored;
    std::memset(&stored, 0, sizeof stored);
    stored.smoothStrength = 100;
    p.iSilkora = 100;
    SFB_ApplyFaceSlots(p, true, &stored);
    EXPECT_EQ(stored.smoothStrength, 255u);
    p.iSilkora = 50;  // 127: about the automatic value
    // Set again because the previous call replaced the stored value with 255. Now 50 * 255 / 100 =
    // 127, and 100 * 127 / 128 = 99.
    stored.smoothStrength = 100;
    SFB_ApplyFaceSlots(p, true, &stored);
    EXPECT_EQ(stored.smoothStrength, 99u);
}

// The record points into the caller's key vector, which must stay alive and must not grow while
// the face is in use. Without keys both the pointer and the count are zero.
SFB_FACE Face(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<SFB_POINT>* keys,
              SFB_POINT* landmarks) {
    SFB_FACE f;
    std::memset(&f, 0, sizeof f);
    f.id = id, f.x = x, f.y = y, f.w = w, f.h = h;
    f.roll = -12, f.profileAngle = 45, f.analysisValue = 0xABCD;
    f.eye1X = 1001, f.eye1Y = 2999, f.eye2X = -7, f.eye2Y = 3000, f.mouthX = 1500, f.mouthY = 1;
    f.keyPoints = keys ? keys->data() : nullptr;
    f.slotCount = keys ? static_cast<int32_t>(keys->size()) : 0;
    f.landmarks = landmarks;
    return f;
}

TEST(SfbAdapterFaceSet, ScalesEveryCoordinateWithTruncation) {
    std::vector<SFB_POINT> keys = {{2999, 1}, {-8, 1500}, {0, 3000}};
    SFB_POINT landmarks[4] = {};
    SFB_FACE faces[2] = {Face(1, 1000, 2001, 751, 749, &keys, landmarks), Face(2, 3, 4, 5, 6, nullptr, nullptr)};
    SFB_FACE* set = nullptr;
    // The factor is 1200 / 3000 = 0.4, cut toward zero: 2999 gives 1199 and -7 gives -2, not -3.
    // Angles and the analysis value are not lengths and stay as they are.
    ASSERT_TRUE(utilScaleSfbFaceSet(faces, 2, &set, 3000, 1200));
    const SFB_FACE& a = set[0];
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(a.x, 400);
    EXPECT_EQ(a.y, 800);  // 2001 * 1200 / 3000 = 800.4
    EXPECT_EQ(a.w, 300);
    EXPECT_EQ(a.h, 299);
    EXPECT_EQ(a.eye1X, 400); EXPECT_EQ(a.eye1Y, 1199); EXPECT_EQ(a.eye2X, -2); EXPECT_EQ(a.eye2Y, 1200);
    EXPECT_EQ(a.mouthX, 600); EXPECT_EQ(a.mouthY, 0);
    EXPECT_EQ(a.roll, -12); EXPECT_EQ(a.profileAngle, 45); EXPECT_EQ(a.analysisValue, 0xABCDu);
    ASSERT_EQ(a.slotCount, 3);
    EXPECT_NE(a.keyPoints, keys.data());  // its own block
    EXPECT_EQ(a.keyPoints[0].x, 1199); EXPECT_EQ(a.keyPoints[1].x, -3); EXPECT_EQ(a.keyPoints[2].y, 1200);
    EXPECT_EQ(keys[0].x, 2999);          // the source is untouched
    // Only the key points are duplicated. The landmarks still belong to the source, so it has to
    // outlive the scaled set.
    EXPECT_EQ(a.landmarks, landmarks);   // shared
    EXPECT_EQ(set[1].keyPoints, nullptr);
    EXPECT_EQ(set[1].slotCount, 0);
    EXPECT_EQ(set[1].x, 1);
    utilDestroySfbFaceSet(2, set);

    // With no faces the call fails and sets the pointer to null, which replaces the address of the
    // set destroyed just above.
    EXPECT_FALSE(utilScaleSfbFaceSet(faces, 0, &set, 3000, 1200));
    EXPECT_EQ(set, nullptr);
}

// ---- with the library ---------------------------------------------------------------

GT_IMAGE Grey(std::vector<uint8_t>& buffer, int w, int h) {
    buffer.assign(SFB_GetYUVSize420(w, h), 128);
    GT_IMAGE g;
    std::memset(&g, 0, sizeof g);
    g.format = GT_FORMAT_YUV420_PLANAR;
    g.width = w, g.height = h;
    // Rounded up as in SFB_GetChromaSize420, so that row length and plane offsets agree for odd
    // widths.
    const uint32_t cw = static_cast<uint32_t>((w + 1) / 2);
    g.plane[0] = {static_cast<uint32_t>(w), buffer.data()};
    g.plane[1] = {cw, buffer.data() + static_cast<size_t>(w) * h};
    g.plane[2] = {cw, buffer.data() + static_cast<size_t>(w) * h + SFB_GetChromaSize420(w, h)};
    return g;
}

TEST(SfbAdapterAnalysis, RefusesImagesMoreThanTwentyTimesWiderOrTaller) {
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {{64 * 21, 64, false}, {64 * 20, 64, true}, {64, 64 * 21, false}, {64 * 20 + 63, 64, true}};
    for (const Case& c : cases) {
        PrecalcParams cache;
        std::vector<uint8_t> buf;
        const GT_IMAGE g = Grey(buf, c.w, c.h);
        EXPECT_EQ(SFB_InitAnalyze_YUV(&g, true, &cache), c.ok) << c.w << " x " << c.h;
        SFB_FACE* faces = nullptr;
        int32_t n = -1;
        // A refused shape still leaves an engine in the cache, with an empty face list, so a face
        // list alone does not mean that the image was accepted.
        EXPECT_TRUE(SFB_GetFaceList(&cache, &faces, &n));  // the engine was made
        EXPECT_EQ(n, 0);
    }
}

TEST(SfbAdapterProcess, NothingAskedOrNoEngineLeavesTheImageAlone) {
    TestImage im(96, 80);
    im.Fill(1, 2, 250);  // would change in a round trip
    const std::vector<uint8_t> original = im.bytes;
    ZentrovaImageTransfer t = im.Transfer();
    PrecalcParams cache;
    ParametersZV asks;
    asks.fSilkora = true, asks.iSilkora = 80;
    // Having no engine counts as success with nothing to do. The next check shows that processing
    // does not create one by itself.
    EXPECT_TRUE(SFB_Process(asks, &t, false, true, true, &cache));  // no engine
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    EXPECT_FALSE(SFB_GetFaceList(&cache, &faces, &n));

    ASSERT_TRUE(SFB_InitAnalyze(&t, true, false, &cache));
    EXPECT_TRUE(SFB_GetFaceList(&cache, &faces, &n));
    EXPECT_EQ(n, 0);
    ParametersZV defaults;
    // Makes sure the default record asks for no face work; otherwise the next call would not test
    // the early return.
    ASSERT_FALSE(defaults.doFB());
    EXPECT_TRUE(SFB_Process(defaults, &t, false, true, true, &cache));
    EXPECT_EQ(im.bytes, original);

    ZentrovaImageTransfer bad = t;
    bad.depth = 2;
    // An unsupported depth is a real failure and returns false, unlike the two cases above, and
    // the pixels are still untouched.
    EXPECT_FALSE(SFB_Process(asks, &bad, false, true, true, &cache));
    EXPECT_EQ(im.bytes, original);
}

TEST(SfbAdapterProcess, WorkBuffersComeFromTheHostAndARefusalChangesNothing) {
    TestImage im(96, 80);
    im.Gradient(20);
    ZentrovaImageTransfer t = im.Transfer();
    PrecalcParams cache;
    ASSERT_TRUE(SFB_InitAnalyze(&t, true, false, &cache));
    ParametersZV p;
    p.fSilkora = true, p.iSilkora = 80;
    const std::vector<uint8_t> original = im.bytes;
    for (int allow : {0, 1}) {  // no buffer, or the work buffer but not its copy
        FakeHost host(allow);
        // Attached after the analysis, so the host counts only the buffers that SFB_Process
        // requests.
        cache.filterRecord = &host.record;
        EXPECT_FALSE(SFB_Process(p, &t, false, true, true, &cache)) << allow;
        EXPECT_EQ(im.bytes, original) << allow;
        EXPECT_EQ(FakeHost::allocated, allow);
        // With one block granted the second request fails, and the first block must still be
        // returned.
        EXPECT_EQ(FakeHost::freed, allow);
    }
    FakeHost host(2);
    cache.filterRecord = &host.record;
    EXPECT_TRUE(SFB_Process(p, &t, false, true, true, &cache));
    EXPECT_EQ(FakeHost::allocated, 2);
    EXPECT_EQ(FakeHost::freed, 2);
    // The cache was declared before this host and is destroyed after it, so it must not keep a
    // pointer to the host's record.
    cache.filterRecord = nullptr;
}

// ---- the lock ---------------------------------------------------------------------------

struct ProbeLog {
    std::mutex m;
    std::vector<std::string> calls;
    std::atomic<int> inside{0}, most{0}, unlocked{0};
};

void Probe(const char* op, int, void* user) {
    auto* log = static_cast<ProbeLog*>(user);
    const int now = ++log->inside;
    int seen = log->most.load();
    // Raises the maximum without a lock. When another thread changes it first, the failed exchange
    // loads the new value into seen and the loop tests again.
    while (now > seen && !log->most.compare_exchange_weak(seen, now)) {}
    // The process-wide mutex must be held by this call: another thread cannot take it.
    const bool free = std::async(std::launch::async, [] {
                          if (!SFB_LibraryMutex().try_lock()) return false;
                          SFB_LibraryMutex().unlock();
                          return true;
                      }).get();
    if (free) ++log->unlocked;
    {
        std::lock_guard<std::mutex> l(log->m);
        log->calls.push_back(op);
    }
    --log->inside;
}

TEST(SfbAdapterLock, EveryLibraryCallHoldsTheProcessWideMutexAcrossCaches) {
    ProbeLog log;
    SFB_SetCallProbe(Probe, &log);
    // Each thread has its own image and cache, so only a lock shared by the whole process can keep
    // their calls apart. The cache is destroyed when the lambda ends, so Destroy is logged before
    // the join returns.
    auto run = [](unsigned seed) {
        TestImage im(160, 120);
        im.Gradient(12, seed);
        ZentrovaImageTransfer t = im.Transfer();
        PrecalcParams cache;
        SFB_InitAnalyze(&t, true, false, &cache);
        ParametersZV p;
        p.fSilkora = true, p.iSilkora = 70;
        for (int i = 0; i < 2; ++i) SFB_Process(p, &t, false, true, true, &cache);
    };
    std::thread a(run, 1u), b(run, 2u);
    a.join();
    b.join();
    // Removed only after both threads have ended, because they call the probe with a pointer to
    // this local log.
    SFB_SetCallProbe(nullptr, nullptr);
    EXPECT_EQ(log.unlocked.load(), 0);
    // A maximum of 1 means no two library calls overlapped. The order between the threads is open,
    // so the checks below count calls instead of comparing a sequence.
    EXPECT_EQ(log.most.load(), 1);
    // Per cache: create, detect, two whole-image runs, destroy.
    auto count = [&](const char* op) { return std::count(log.calls.begin(), log.calls.end(), std::string(op)); };
    EXPECT_EQ(count("Create"), 2);
    EXPECT_EQ(count("DetectFaces"), 2);
    EXPECT_EQ(count("Process"), 4);
    EXPECT_EQ(count("Destroy"), 2);
}

}  // namespace
