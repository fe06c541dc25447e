/*
 * Checks the image blob, a BGR copy of caller pixels, and the lifetime of the parameter records
 * that the analyses fill. The blob tests describe a caller's buffer through a transfer record,
 * allocate a blob from it and compare row size, channel order and refusals. The record tests check
 * null handling, that a tint copy moves nothing but the tint fields, and that releasing a record
 * also releases its contrast map. Blobs and records are raw pointers here, so each successful
 * allocation is paired with its own free function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/EngineBuffers.h"
#include "engine/ImageParam.h"
#include "engine/tests/RefusingHost.h"

namespace {

// Describes interleaved 8-bit pixels without copying them: the three data pointers aim at the
// first pixel's channels inside px, so px must outlive the transfer and must not be resized
// meanwhile.
ZentrovaImageTransfer Transfer8(std::vector<uint8_t>& px, int width, int height, int channels) {
    ZentrovaImageTransfer t{};
    t.depth = 0;
    t.width = width;
    t.height = height;
    t.columnBytes = channels;
    // Computed in 64 bits and capped, because the refusal test passes widths such as INT32_MAX
    // whose row size does not fit the 32-bit field.
    t.rowBytes = static_cast<int32_t>(std::min<int64_t>(int64_t{width} * channels, INT32_MAX));
    t.data[0] = px.data();
    t.data[1] = px.data() + 1;
    t.data[2] = px.data() + 2;
    return t;
}

TEST(ImageBlob, RowSizes) {
    struct Case {
        int depth, width;
        int64_t rowBytes;
    };
    // At depth 0 rows are padded to a multiple of 4 bytes: width 5 gives (24 * 5 + 31) / 32 = 4
    // words, or 16 bytes. Depth 1 rows take 6 bytes per pixel with no padding, and any other depth
    // gives -1.
    for (const Case c : {Case{0, 1, 4}, Case{0, 4, 12}, Case{0, 5, 16}, Case{0, 6, 20}, Case{1, 1, 6}, Case{1, 5, 30},
                         Case{0, 0, 0}, Case{2, 5, -1}}) {
        EXPECT_EQ(ImageBlobRowBytes(c.depth, c.width), c.rowBytes) << c.depth << " " << c.width;
    }
    // Widths whose 24 x width + 31 overflows 32 bits are computed in 64.
    EXPECT_EQ(ImageBlobRowBytes(0, 100000000), 300000000);
    EXPECT_EQ(ImageBlobRowBytes(0, INT32_MAX), ((24LL * INT32_MAX + 31) / 32) * 4);
}

TEST(ImageBlob, CopiesBgrAndIgnoresTheFourthSample) {
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb(w * h * 3), rgba(w * h * 4);
    for (int i = 0; i < w * h; ++i) {
        // Larger values wrap at 256, which does no harm because both buffers receive the same
        // byte.
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = rgba[i * 4 + c] = static_cast<uint8_t>(i * 11 + c * 70);
        rgba[i * 4 + 3] = 0xEE;
    }
    ZentrovaImageTransfer t3 = Transfer8(rgb, w, h, 3), t4 = Transfer8(rgba, w, h, 4);
    ZENTROVAIMAGEBLOB* a = AllocImageBlob(&t3);
    ZENTROVAIMAGEBLOB* b = AllocImageBlob(&t4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->rowBytes, 16);
    EXPECT_EQ(a->width, w);
    EXPECT_EQ(a->height, h);
    for (int y = 0; y < h; ++y) {
        // Five pixels fill 15 of the 16 row bytes. The last one is padding and is left out of the
        // comparison.
        EXPECT_EQ(std::memcmp(a->data + y * 16, b->data + y * 16, 15), 0) << y;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = a->data + y * 16 + 3 * x;
            const uint8_t* s = &rgb[(y * w + x) * 3];
            // The source is in RGB order and the blob in BGR, so the outer channels swap places.
            EXPECT_EQ(p[0], s[2]);
            EXPECT_EQ(p[1], s[1]);
            EXPECT_EQ(p[2], s[0]);
        }
    }
    FreeImageBlob(a);
    FreeImageBlob(b);
}

TEST(ImageBlob, SixteenBitStepsAreTakenDownToEvenBytes) {
    const int w = 4, h = 2;
    std::vector<uint16_t> px(w * h * 4);
    // The 32 values are all different and stay below 65536, so reading with a wrong column or row
    // step shows up as a mismatch.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(1000 * i + 7);
    ZentrovaImageTransfer t{};
    t.depth = 1;
    t.width = w;
    t.height = h;
    t.columnBytes = 9;  // odd: read as 4 samples
    // The row step is odd as well: 33 bytes are taken as 32, which is 16 samples and matches the y
    // * 16 index below.
    t.rowBytes = w * 8 + 1;
    for (int c = 0; c < 3; ++c) t.data[c] = px.data() + c;
    ZENTROVAIMAGEBLOB* b = AllocImageBlob(&t);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->rowBytes, 6 * w);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(b->data + y * b->rowBytes);
        for (int x = 0; x < w; ++x) {
            const uint16_t* s = &px[y * 16 + x * 4];
            EXPECT_EQ(row[3 * x + 0], s[2]);
            EXPECT_EQ(row[3 * x + 1], s[1]);
            EXPECT_EQ(row[3 * x + 2], s[0]);
        }
    }
    FreeImageBlob(b);
}

TEST(ImageBlob, OtherDepthsGiveABlobWithoutPixels) {
    std::vector<uint8_t> px(12);
    ZentrovaImageTransfer t = Transfer8(px, 2, 2, 3);
    t.depth = 2;
    ZENTROVAIMAGEBLOB* b = AllocImageBlob(&t);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->depth, 2);
    FreeImageBlob(b);
}

TEST(ImageBlob, RefusesWhatCannotBeAllocated) {
    // The pixels are never read when the copy is refused, so a tiny buffer will do.
    std::vector<uint8_t> px(12);
    struct Case {
        int depth, width, height;
    };
    // The first four sizes exceed what a signed 32-bit byte count can hold; 20000 x 20000 at 6
    // bytes per pixel, for instance, is 2.4e9. The last two have a negative side.
    for (const Case c : {Case{0, 50000, 50000}, Case{1, 20000, 20000}, Case{0, INT32_MAX, 1}, Case{1, 1 << 30, 2},
                         Case{0, 10, -1}, Case{0, -1, 10}}) {
        ZentrovaImageTransfer t = Transfer8(px, c.width, c.height, 3);
        // Set after the helper, which always describes depth 0.
        t.depth = c.depth;
        EXPECT_EQ(AllocImageBlob(&t), nullptr) << c.width << "x" << c.height;
    }
    ZentrovaImageTransfer t = Transfer8(px, 2, 2, 3);
    {
        // With no allocation granted the blob fails cleanly; in the next block a single grant is
        // enough for it.
        RefusingHost host(0);
        EXPECT_EQ(AllocImageBlob(&t), nullptr);
    }
    {
        RefusingHost host(1);
        ZENTROVAIMAGEBLOB* b = AllocImageBlob(&t);
        ASSERT_NE(b, nullptr);
        FreeImageBlob(b);  // released under the same host
    }
}

TEST(ImageParam, AccessorsAndTintCopy) {
    EXPECT_EQ(GetParamWidth(nullptr), 0);
    EXPECT_EQ(GetParamHeight(nullptr), 0);
    for (int level = -1; level <= 4; ++level) EXPECT_EQ(NeedTintCorrection(nullptr, level), 0);

    ZVIMAGEPARAM* src = NewImageParam();
    ZVIMAGEPARAM* dst = NewImageParam();
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(src->contrastValid, 0);
    EXPECT_EQ(src->contrastMap, nullptr);
    // Different fill patterns make any field copied by mistake visible in the bytewise comparison.
    std::memset(src, 0x11, sizeof *src);
    std::memset(dst, 0x5A, sizeof *dst);
    // The fill leaves a garbage address in the map pointers. They must be null before the records
    // are freed, since the release also frees the map.
    src->contrastMap = nullptr;
    dst->contrastMap = nullptr;
    src->tintNeeded[2] = 1;
    src->tintGain[2][1] = 1.25f;
    // Built before the call from the destination's own bytes plus the two tint arrays, so it fixes
    // both what must change and what must not.
    ZVIMAGEPARAM expected;
    std::memcpy(&expected, dst, sizeof expected);
    std::memcpy(expected.tintNeeded, src->tintNeeded, sizeof expected.tintNeeded);
    std::memcpy(expected.tintGain, src->tintGain, sizeof expected.tintGain);
    CopyTintParam(dst, src);
    EXPECT_EQ(std::memcmp(dst, &expected, sizeof expected), 0);
    EXPECT_EQ(NeedTintCorrection(dst, 2), 1);

    dst->width = 640;
    dst->height = 427;
    EXPECT_EQ(GetParamWidth(dst), 640);
    EXPECT_EQ(GetParamHeight(dst), 427);
    dst->contrastMap = AllocBuffer(1024);
    FreeImageParam(dst);  // releases the map too (checked by the leak sanitizer)
    FreeImageParam(src);
}

TEST(ImageParam, OlderBlockReleasesItsMap) {
    // The block comes from calloc while its map comes from the engine's buffer allocator, so the
    // release function has to handle the two separately. The second, zeroed block covers the case
    // without a map.
    auto* block = static_cast<ZENTROVAPARAMBLOCK*>(std::calloc(1, sizeof(ZENTROVAPARAMBLOCK)));
    ASSERT_NE(block, nullptr);
    block->contrastMap = reinterpret_cast<float*>(AllocBuffer(64 * sizeof(float)));
    freeZENTROVAPARAMBLOCK(block);
    block = static_cast<ZENTROVAPARAMBLOCK*>(std::calloc(1, sizeof(ZENTROVAPARAMBLOCK)));
    freeZENTROVAPARAMBLOCK(block);
    // Null records are ignored.
    freeZENTROVAPARAMBLOCK(nullptr);
    FreeImageParam(nullptr);
    FreeImageBlob(nullptr);
}

}  // namespace
