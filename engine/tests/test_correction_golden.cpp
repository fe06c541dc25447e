// Whole-image outputs of the correction drivers pinned byte for byte: synthetic
// odd-size images through every stage (and the variants that change which loops
// run: skin depth, light diffusion, the map built by the driver itself, a progress
// callback, a blob source), 8 and 16 bits. The checksums were recorded from the
// drivers before their stages were fused, so any change to a pixel shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CorrectionFixtures.h"
#include "engine/Correction.h"

namespace {

using fixtures::AllOn;
using fixtures::Image;
using zvcorrect::Settings;

// FNV-1a over the image's bytes, padding and fourth samples included.
template <typename T>
uint64_t Checksum(const Image<T>& img) {
    // The hash runs over the raw bytes of px, so the 16-bit sums also depend on the byte order in
    // which the samples lie in memory.
    uint64_t h = 1469598103934665603ull;
    const auto* p = reinterpret_cast<const unsigned char*>(img.px.data());
    // px counts samples, hence the factor sizeof(T). The product wraps modulo 2^64, which unsigned
    // arithmetic defines, and because each step feeds the next, swapping two unequal bytes matters
    // as much as changing one.
    for (size_t i = 0; i < img.px.size() * sizeof(T); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Returning 0 lets every stage run. Merely having a callback makes the driver work stage by stage
// instead of band by band.
int NeverCancel(int, int, void*) { return 0; }

enum class Way { kMT, kTile, kTileProgress, kTileOwnMap, kTileBlob };

struct Case {
    const char* name;
    int w, h, channels, pad;
    Way way;
    int bias;           // skin depth curve, 0 none
    int lightDiffusion;
    int dcf;
    int contrast;
    int tint;
    // One sum per sample depth, since Correct runs twice for each row.
    uint64_t sum8, sum16;  // recorded
};

// Builds the scene, corrects it in place along the row's path and hashes the result. The scene's
// seed comes from the size alone, so rows of equal size start from the same picture.
template <typename T>
uint64_t Correct(const Case& c) {
    Image<T> img(c.w, c.h, c.channels, c.pad);
    img.FillScene(static_cast<uint32_t>(c.w * 31 + c.h));
    ZVIMAGEPARAM* p = fixtures::NewRecord(c.w, c.h, sizeof(T) == 2);
    Settings a = AllOn();
    a.biasCurve = static_cast<BIASCURVE>(c.bias);
    a.biasScale = 0.8f;
    a.lightDiffusionOn = c.lightDiffusion;
    a.dcfOn = c.dcf;
    a.contrastOn = c.contrast;
    a.tintOn = c.tint;
    // The tiled correction refuses to run with contrast on and no stored map, so the map is
    // prepared here. kTileOwnMap skips this to make the driver build its own.
    if (c.way != Way::kTileOwnMap && c.contrast != 0) {
        EXPECT_TRUE(fixtures::BuildMapLikeAnalysis(img, p));
    }
    // The ratio of the width to that of a roughly half-size copy: 101 gives 101 / 52, about 1.94.
    // A map the driver builds itself comes from this very image, so that case uses 1.
    const float scale = static_cast<float>(c.w) / static_cast<float>((c.w + 1) / 2 + 1);
    a.scale = c.way == Way::kTileOwnMap ? 1.0f : scale;
    a.tilesPerSide = 1;
    int result = 0;
    ZentrovaImageTransfer t = img.Transfer();
    switch (c.way) {
        case Way::kMT:
            // RunMT answers 0 on success and the tile drivers answer 1; this maps both to 1 for
            // the check below.
            result = fixtures::RunMT(&t, p, a) == 0 ? 1 : 0;
            break;
        case Way::kTile:
        case Way::kTileOwnMap:
            result = fixtures::RunDriver<T>(&t, p, a);
            break;
        case Way::kTileProgress:
            a.progress = NeverCancel;
            result = fixtures::RunDriver<T>(&t, p, a);
            break;
        case Way::kTileBlob: {
            // The blob is taken before the correction, so the driver reads its source pixels there
            // and writes its results to the image.
            ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&t);
            EXPECT_NE(blob, nullptr);
            // The driver reaches the strength through this pointer, so the variable has to outlive
            // the call.
            int manual = 0;
            a.exposureStrength = &manual;
            result = sizeof(T) == 1 ? zvcorrect::CorrectTile8(&t, zvcorrect::WholeBlob(blob), p, a)
                                    : zvcorrect::CorrectTile16(&t, zvcorrect::WholeBlob(blob), p, a);
            FreeImageBlob(blob);
            break;
        }
    }
    // A failure is only noted, so the record is still freed and a sum returned; the fatal ASSERT
    // forms need a void function.
    EXPECT_EQ(result, 1) << c.name;
    FreeImageParam(p);
    return Checksum(img);
}

// All sizes are odd, so the four tiles differ: 101 x 67 splits into widths 50 and 51 and heights
// 33 and 34. The rows tile-all and tile-progress differ only in the callback and must keep
// identical sums.
const Case kCases[] = {
    // name               w    h   ch pad way                bias ld dcf con tint  8-bit sum   16-bit sum
    {"mt-all",           101,  67, 4, 0, Way::kMT,           0,   0, 1,  1,  1, 0x54d61daa1086896dull, 0xf436b7c68801ad40ull},
    {"mt-bias1-ld",       77,  53, 3, 5, Way::kMT,           1,   1, 1,  1,  1, 0xf3eb5a781e534f46ull, 0x18874c17ef0b9b20ull},
    {"mt-bias2",          63,  91, 4, 3, Way::kMT,           2,   0, 1,  1,  0, 0x7c3bb93bac66e482ull, 0x694d39727c99f979ull},
    {"mt-bias3-ld-nodcf", 129, 35, 4, 0, Way::kMT,           3,   1, 0,  1,  1, 0x60770d694d4261a9ull, 0xcc16a486a35c19bcull},
    {"mt-nocontrast",     45,  47, 4, 0, Way::kMT,           1,   0, 1,  0,  1, 0x896b1513ebe4d0c1ull, 0x9ea00a44f109734full},
    {"tile-all",          93,  41, 4, 2, Way::kTile,         1,   0, 1,  1,  1, 0x13dcd145b39a56fdull, 0x0996b54b415c064full},
    {"tile-progress",     93,  41, 4, 2, Way::kTileProgress, 1,   0, 1,  1,  1, 0x13dcd145b39a56fdull, 0x0996b54b415c064full},
    {"tile-ownmap",       71,  59, 4, 0, Way::kTileOwnMap,   2,   1, 1,  1,  1, 0xbe1f9c9ebed90ad8ull, 0xc6e53ecd53d89ebcull},
    {"tile-blob",         57,  39, 4, 0, Way::kTileBlob,     3,   0, 1,  1,  1, 0x61600312b223a4f5ull, 0x4518b062d5d766cbull},
    {"mt-wide-bias1",   2101, 77, 4, 0, Way::kMT,           1,   0, 1,  1,  1, 0x184e5be03e46239cull, 0x0460c09d88fb06c7ull},
    {"tile-wide-ld",    1203, 45, 4, 0, Way::kTile,         0,   1, 1,  1,  1, 0x5953b72fedd367f5ull, 0x18ae4ea6b3102783ull},
    {"tile-nocontrast",   35,  19, 3, 1, Way::kTile,         0,   1, 0,  0,  0, 0xb8fac294834b193eull, 0x6f9276d7da3ed510ull},
};

TEST(CorrectionGolden, WholeImagesMatchRecordedChecksums) {
    // Setting the variable to any value prints the sums as literals for the table; the comparisons
    // still run.
    const bool print = std::getenv("ORCADA_PRINT_CHECKSUMS") != nullptr;
    for (const Case& c : kCases) {
        const uint64_t s8 = Correct<uint8_t>(c);
        const uint64_t s16 = Correct<uint16_t>(c);
        if (print) std::printf("%s 0x%016llxull, 0x%016llxull\n", c.name, static_cast<unsigned long long>(s8),
                               static_cast<unsigned long long>(s16));
        EXPECT_EQ(s8, c.sum8) << c.name << " 8-bit";
        EXPECT_EQ(s16, c.sum16) << c.name << " 16-bit";
    }
}

}  // namespace
