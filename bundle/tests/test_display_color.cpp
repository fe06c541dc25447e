// The preview's colour management through the host's displayPixels, served by the
// test host.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>

#include "bundle/DisplayColor.h"
#include "tools/testhost/TestHost.h"

using namespace testhost;

namespace {

// Builds a picture whose colour depends on the position, so that samples put back in the wrong
// place show up in a comparison. Alpha is full throughout.
Bitmap Picture(int w, int h, int bits) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.bitsPerSample = bits;
    b.pixels.resize(b.ByteCount());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t px[4] = {static_cast<uint16_t>((x * 7 + y) % 256), static_cast<uint16_t>((y * 5) % 256),
                                    static_cast<uint16_t>((x + y * 3) % 256), 255};
            uint8_t* p = b.Row(y) + static_cast<size_t>(x) * 4 * b.BytesPerSample();
            for (int c = 0; c < 4; ++c) {
                if (bits == 8) {
                    p[c] = static_cast<uint8_t>(px[c]);
                } else {
                    // Multiplying by 257 repeats the byte in both halves; adding x % 200 then
                    // makes the low byte differ. A value of 10 at x = 5 gives 2570 + 5 = 0x0A0F.
                    // Alpha gets no addition and stays 65535.
                    const uint16_t v = static_cast<uint16_t>(px[c] * 257 + (c == 3 ? 0 : x % 200));
                    std::memcpy(p + 2 * c, &v, 2);
                }
            }
        }
    return b;
}

using Tiles = std::vector<std::pair<int, int>>;

}  // namespace

// Checks the tiling from both sides: the returned stats and the host's own record of its calls. A
// 513 x 1 picture leaves one column over, so it takes a 512 x 1 and a 1 x 1 tile and two builds,
// while 1024 x 300 has two equal tiles and needs one.
TEST(DisplayColor, TilesOfAtMost512AndNewTileBitmapsOnlyForNewSizes) {
    const struct {
        int w, h;
        Tiles tiles;
        int builds;
    } cases[] = {
        {1200, 800, {{512, 512}, {512, 512}, {176, 512}, {512, 288}, {512, 288}, {176, 288}}, 4},
        {512, 512, {{512, 512}}, 1},
        {513, 1, {{512, 1}, {1, 1}}, 2},
        {1024, 300, {{512, 300}, {512, 300}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Document doc;
        const RunOptions plain;
        Session session(doc, plain);
        Bitmap b = Picture(c.w, c.h, 8);
        // With no conversion by the host, equality with this copy also shows that splitting into
        // planes and copying back returned each sample to its own place.
        const Bitmap before = b;
        const DisplayColorStats s = ApplyDisplayColorCorrection(session.Record(), b);
        EXPECT_EQ(s.tiles, c.tiles);
        EXPECT_EQ(s.calls, static_cast<int>(c.tiles.size()));
        EXPECT_EQ(s.tileBuilds, c.builds);
        EXPECT_EQ(s.failures, 0);
        EXPECT_EQ(session.Result().displayCalls, s.calls);
        EXPECT_EQ(session.Result().displayTiles, c.tiles);
        // Without a display profile the host shows the samples as they are.
        EXPECT_EQ(b.pixels, before.pixels);
    }
}

// Compares the tiled result with a single untiled Little CMS transform of the same pixels. At 700
// x 530 the picture needs four tiles, so errors at the tile edges would show as well.
TEST(DisplayColor, EveryPixelIsWhatTheHostsProfileMakesOfIt) {
    Document doc;
    RunOptions o;
    o.displayProfile = TestDisplayProfile();
    Session session(doc, o);
    Bitmap b = Picture(700, 530, 8);
    const Bitmap before = b;
    ApplyDisplayColorCorrection(session.Record(), b);

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE display = cmsOpenProfileFromMem(o.displayProfile.data(), static_cast<cmsUInt32Number>(o.displayProfile.size()));
    // Little CMS leaves extra channels alone unless told to copy them; without the flag the
    // expected alpha would stay at the vector's initial 0.
    cmsHTRANSFORM x = cmsCreateTransform(srgb, TYPE_RGBA_8, display, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    std::vector<uint8_t> expected(before.pixels.size());
    // The count is in pixels, not bytes: 700 * 530 = 371000.
    cmsDoTransform(x, before.pixels.data(), expected.data(), static_cast<cmsUInt32Number>(b.width * b.height));
    cmsDeleteTransform(x);
    cmsCloseProfile(display);
    cmsCloseProfile(srgb);
    EXPECT_EQ(b.pixels, expected);
    // Guards the check above: a profile that changed nothing would let it pass without any
    // conversion.
    EXPECT_NE(b.pixels, before.pixels);
}

// The host returns 8-bit precision here, widened by repeating the byte: 0x0A0F goes out as 0x0A
// and is expected back as 0x0A0A, which is (was >> 8) * 257.
TEST(DisplayColor, SixteenBitsGoThroughTheirHighBytesAndKeepAlpha) {
    Document doc;
    const RunOptions plain;
    Session session(doc, plain);
    Bitmap b = Picture(40, 20, 16);
    const Bitmap before = b;
    ApplyDisplayColorCorrection(session.Record(), b);
    // i counts 16-bit samples, four to a pixel, so a remainder of 3 is alpha, which must keep all
    // its bits.
    for (size_t i = 0; i < b.pixels.size() / 2; ++i) {
        uint16_t now, was;
        std::memcpy(&now, &b.pixels[i * 2], 2);
        std::memcpy(&was, &before.pixels[i * 2], 2);
        if (i % 4 == 3) ASSERT_EQ(now, was);
        else ASSERT_EQ(now, (was >> 8) * 257) << i;
    }
}

// One failing call out of six must leave its own tile untouched and not stop the tiles after it
// from being converted.
TEST(DisplayColor, AFailingTileStaysUnconvertedAndIsSaidOnce) {
    Document doc;
    RunOptions o;
    o.displayProfile = TestDisplayProfile();
    o.fail.displayPixels = 2;  // the second tile of the first row
    Session session(doc, o);
    Bitmap b = Picture(1200, 800, 8);
    const Bitmap before = b;
    testing::internal::CaptureStderr();
    const DisplayColorStats s = ApplyDisplayColorCorrection(session.Record(), b);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.calls, 6);
    EXPECT_EQ(s.failures, 1);
    // The message gives the tile's top left corner in the bitmap, not its number.
    EXPECT_NE(err.find("(512, 0)"), std::string::npos) << err;
    const auto same = [&](int x, int y) {
        const size_t at = static_cast<size_t>(y) * b.BytesPerRow() + static_cast<size_t>(x) * 4;
        return std::memcmp(&b.pixels[at], &before.pixels[at], 4) == 0;
    };
    // These two points are opposite corners of the failed tile, which covers x 512 to 1023 and y 0
    // to 511.
    EXPECT_TRUE(same(512, 0));
    EXPECT_TRUE(same(1023, 511));
    // A single pixel could convert to its own value, so two are tried in each converted tile and
    // one changed pixel is enough.
    EXPECT_FALSE(same(0, 0) && same(100, 100));
    EXPECT_FALSE(same(1100, 0) && same(1150, 100));
    EXPECT_FALSE(same(600, 600) && same(700, 700));
}

// Takes the early returns one at a time; the host's count at the end confirms that it was not
// called.
TEST(DisplayColor, NothingHappensWithoutARecordADisplayProcedureOrPixels) {
    Bitmap b = Picture(30, 20, 8);
    const Bitmap before = b;
    EXPECT_EQ(ApplyDisplayColorCorrection(nullptr, b).calls, 0);
    Document doc;
    const RunOptions plain;
    Session session(doc, plain);
    // The procedure is cleared in a copy, so the session's own record still has it for the empty
    // bitmap below, where only the lack of pixels can stop the call.
    FilterRecord noDisplay = *session.Record();
    noDisplay.displayPixels = nullptr;
    EXPECT_EQ(ApplyDisplayColorCorrection(&noDisplay, b).calls, 0);
    Bitmap empty;
    EXPECT_EQ(ApplyDisplayColorCorrection(session.Record(), empty).calls, 0);
    EXPECT_EQ(b.pixels, before.pixels);
    EXPECT_EQ(session.Result().displayCalls, 0);
}
