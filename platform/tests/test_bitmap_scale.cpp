/*
 * Checks the in-memory bitmap work: turning and reducing through scaledImageRep and
 * ResampleOriented, the drawing contexts, the transfer record and the crop-and-turn of
 * CropRotatedBitmap. Numbered makes sources whose pixels tell their own position, Pixel reads them
 * back at either depth, and StoredPixelFor gives the expected origin of a turned pixel, so a
 * result can be compared exactly instead of within a tolerance. Larger cases build on smaller
 * ones: once scaledImageRep is pinned down pixel by pixel, it serves as the reference for the
 * one-pass and the crop tests. Refusals are checked by their whole stderr text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/BitmapScale.h"
#include "platform/BitmapUtils.h"
#include "platform/ImageCodec.h"

namespace {

// A bitmap whose every pixel is different: R, G from the position, B, A from `seed`.
Bitmap Numbered(int w, int h, int bits, int seed = 0) {
    // Bit depth is set before the buffer is sized, because ByteCount() depends on it.
    Bitmap b;
    b.width = w;
    b.height = h;
    b.bitsPerSample = bits;
    b.pixels.resize(b.ByteCount());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // R depends on the column alone and G on the row alone, which the edge checks below
            // rely on. At the widest fixture, 40 columns, 39 * 7 + 1 = 274 wraps to 18 in 8 bits;
            // no other column gives 18, so R still tells the columns apart.
            const std::array<int, 4> v = {x * 7 + 1, y * 5 + 2, (x * 13 + y * 3 + seed) % 200, 255};
            for (int c = 0; c < 4; ++c) {
                // Adding x to the 16-bit colours makes the low byte differ from the high one, so
                // code that dropped the low byte would be noticed. Alpha gets no x: 255 * 257 is
                // already 65535 and would wrap.
                if (bits == 16)
                    reinterpret_cast<uint16_t*>(b.Row(y))[x * 4 + c] = static_cast<uint16_t>(v[c] * 257 + (c == 3 ? 0 : x));
                else
                    b.Row(y)[x * 4 + c] = static_cast<uint8_t>(v[c]);
            }
        }
    return b;
}

// Samples come back at the bitmap's own depth, so two results compare directly only when both
// bitmaps have the same depth.
std::array<int, 4> Pixel(const Bitmap& b, int x, int y) {
    std::array<int, 4> p{};
    for (int c = 0; c < 4; ++c)
        p[c] = b.bitsPerSample == 16 ? reinterpret_cast<const uint16_t*>(b.Row(y))[x * 4 + c] : b.Row(y)[x * 4 + c];
    return p;
}

// Where result pixel (x, y) of an upright copy comes from in the stored w x h image,
// as the EXIF orientation tag defines each value.
std::array<int, 2> StoredPixelFor(int o, int x, int y, int w, int h) {
    // For 5 to 8 the upright copy is h wide and w high, so x runs along the stored rows' count and
    // y along the columns'. With o = 6 on a 5 x 3 image, upright (0, 0) comes from stored (0, 2),
    // the bottom of the left column.
    switch (o) {
        case 2: return {w - 1 - x, y};          // mirror left-right
        case 3: return {w - 1 - x, h - 1 - y};  // turn 180 degrees
        case 4: return {x, h - 1 - y};          // mirror top-bottom
        case 5: return {y, x};                  // transpose
        case 6: return {y, h - 1 - x};          // the stored left column, bottom up, is the top row
        case 7: return {w - 1 - y, h - 1 - x};  // transverse
        case 8: return {w - 1 - y, x};          // the stored top row, right to left, is the left column
        default: return {x, y};
    }
}

// A maxDim of 100 is above both sides, so nothing is scaled and each pixel must be an exact copy.
// The values -1, 0 and 9 lie outside the tag's range of 1 to 8 and must act like 1.
TEST(ScaledImageRep, EveryOrientationTurnsTheStoredImageUpright) {
    for (int bits : {8, 16}) {
        const Bitmap stored = Numbered(5, 3, bits);
        for (int o : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
            const std::optional<Bitmap> up = BitmapUtils::scaledImageRep(stored, o, 100, bits);
            ASSERT_TRUE(up) << o;
            const bool swap = o >= 5 && o <= 8;
            ASSERT_EQ(up->width, swap ? 3 : 5) << o;
            ASSERT_EQ(up->height, swap ? 5 : 3) << o;
            for (int y = 0; y < up->height; ++y)
                for (int x = 0; x < up->width; ++x) {
                    // The size 5 x 3 is not square, so a mix-up of width and height gives a wrong
                    // size or a wrong pixel rather than passing by symmetry.
                    const auto [sx, sy] = StoredPixelFor(o, x, y, 5, 3);
                    ASSERT_EQ(Pixel(*up, x, y), Pixel(stored, sx, sy)) << "o " << o << " at " << x << "," << y;
                }
        }
    }
}

TEST(ScaledImageRep, SizesNeverEnlargeAndSwapForTurnedOrientations) {
    struct Case {
        int w, h, o, maxDim, wantW, wantH;
    };
    // The limit applies to the longer side, and the wanted sizes are those after the turn: 4000 x
    // 3000 with o = 6 becomes 3000 x 4000 and then 900 x 1200. In the last row 2 * 1200 / 5000 =
    // 0.48, which is why one pixel has to be kept.
    const Case cases[] = {
        {4000, 3000, 1, 1200, 1200, 900},  // s = 0.3 in single precision
        {800, 600, 1, 1200, 800, 600},     // never enlarged
        {4000, 3000, 6, 4000, 3000, 4000}, // scale 1, turned
        {4000, 3000, 6, 1200, 900, 1200},
        {4000, 3000, 5, 1200, 900, 1200},
        {3000, 4000, 8, 1200, 1200, 900},
        {1200, 1199, 3, 1200, 1200, 1199},
        {5000, 2, 1, 1200, 1200, 1},       // a side that would truncate to 0 keeps 1 pixel
    };
    for (const Case& c : cases) {
        Bitmap b;
        b.width = c.w;
        b.height = c.h;
        // In a flat image any mean is 77 again, so the sample from the middle shows that the
        // result was drawn and that the weights add up to one.
        b.pixels.assign(b.ByteCount(), 77);
        const std::optional<Bitmap> out = BitmapUtils::scaledImageRep(b, c.o, c.maxDim, 8);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, c.wantW) << c.w << "x" << c.h << " o" << c.o;
        EXPECT_EQ(out->height, c.wantH) << c.w << "x" << c.h << " o" << c.o;
        EXPECT_EQ(out->pixels.size(), out->ByteCount());
        EXPECT_EQ(out->pixels[out->pixels.size() / 2], 77);
    }
}

// One pass (turn and reduce together) gives exactly what turning first and reducing
// the upright copy gives, for every orientation, both depths and any worker count.
TEST(ScaledImageRep, OnePassEqualsTurningThenReducing) {
    // Reducing 37 pixels to 10 lets each result pixel cover 3.7 source pixels. Blocks with such
    // fractional edges show a difference in weights or rounding between the two ways, which
    // whole-number blocks could hide.
    for (int bits : {8, 16}) {
        const Bitmap stored = Numbered(37, 23, bits, 11);
        for (int o = 1; o <= 8; ++o) {
            // The limit of 1000 is above both sides, so this step turns without reducing and loses
            // nothing before the second pass.
            const Bitmap upright = *BitmapUtils::scaledImageRep(stored, o, 1000, bits);
            const Bitmap twoPass = *BitmapUtils::scaledImageRep(upright, 1, 10, bits);
            const Bitmap onePass = *BitmapUtils::scaledImageRep(stored, o, 10, bits);
            EXPECT_EQ(onePass.width, twoPass.width) << o;
            EXPECT_EQ(onePass.height, twoPass.height) << o;
            EXPECT_EQ(onePass.pixels, twoPass.pixels) << "o " << o << ", " << bits << " bits";
            // The direct calls draw into a zeroed copy, so pixels left from the earlier result
            // cannot make the comparison pass. Sixteen workers are more than the result has rows,
            // which covers the case of workers without a row.
            for (int threads : {1, 3, 16}) {
                Bitmap again = onePass;
                std::fill(again.pixels.begin(), again.pixels.end(), 0);
                ResampleOriented({stored.pixels.data(), stored.width, stored.height, 4, bits / 8, stored.BytesPerRow()},
                                 {0, 0, stored.width, stored.height}, o,
                                 {again.pixels.data(), again.width, again.height, again.BytesPerRow()}, threads);
                EXPECT_EQ(again.pixels, onePass.pixels) << o << " threads " << threads;
            }
        }
    }
}

TEST(ScaledImageRep, EachPixelIsTheRoundedMeanOfWhatItCovers) {
    // 4 x 2 reduced to 2 x 1: each result pixel averages a 2 x 2 block.
    for (int bits : {8, 16}) {
        Bitmap b;
        b.width = 4;
        b.height = 2;
        b.bitsPerSample = bits;
        b.pixels.resize(b.ByteCount());
        const int values[2][4] = {{10, 11, 200, 0}, {10, 12, 100, 1}};  // per row, R of each column
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 4; ++c) {
                    // The same small numbers are stored at both depths, not multiplied by 257, so
                    // the 16-bit run expects the same means of 11 and 75.
                    const int v = c == 0 ? values[y][x] : 255;
                    if (bits == 16) reinterpret_cast<uint16_t*>(b.Row(y))[x * 4 + c] = static_cast<uint16_t>(v);
                    else b.Row(y)[x * 4 + c] = static_cast<uint8_t>(v);
                }
        const Bitmap out = *BitmapUtils::scaledImageRep(b, 1, 2, bits);
        ASSERT_EQ(out.width, 2);
        ASSERT_EQ(out.height, 1);
        // One mean has to round up and the other down, so neither plain truncation nor always
        // rounding up can pass.
        EXPECT_EQ(Pixel(out, 0, 0)[0], 11);  // (10 + 11 + 10 + 12) / 4 = 10.75
        EXPECT_EQ(Pixel(out, 1, 0)[0], 75);  // (200 + 0 + 100 + 1) / 4 = 75.25
        EXPECT_EQ(Pixel(out, 1, 0)[3], 255);
    }
}

TEST(ScaledImageRep, ConvertsTheDepthAndRefusesWhatItCannotMake) {
    const Bitmap b8 = Numbered(6, 4, 8);
    const Bitmap as16 = *BitmapUtils::scaledImageRep(b8, 1, 100, 16);
    EXPECT_EQ(as16.bitsPerSample, 16);
    // Going from 8 to 16 bits multiplies by 257, which takes 255 to 65535; the way back must then
    // return the original bytes exactly.
    EXPECT_EQ(Pixel(as16, 3, 2)[0], Pixel(b8, 3, 2)[0] * 257);
    const Bitmap back = *BitmapUtils::scaledImageRep(as16, 1, 100, 8);
    EXPECT_EQ(back.pixels, b8.pixels);

    Bitmap empty;
    struct Case {
        const Bitmap* source;
        int maxDim, bps;
        std::string space;
    };
    // Each row breaks one condition: a source without pixels, a limit of 0, a depth other than 8
    // or 16, and a colour space that is not RGB.
    const Case cases[] = {
        {&empty, 100, 8, kDeviceRGBColorSpace}, {&b8, 0, 8, kDeviceRGBColorSpace},
        {&b8, 100, 12, kDeviceRGBColorSpace},   {&b8, 100, 8, "NSCalibratedWhiteColorSpace"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(BitmapUtils::scaledImageRep(*c.source, 1, c.maxDim, c.bps, c.space));
        // The whole stream is compared, so a second message or a line end would fail as well.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Context not created!");
    }
}

TEST(BitmapContexts, ChecksAndMessages) {
    BitmapColorSpace rgb, grey, cmyk;
    grey.model = BitmapColorSpace::Model::Grey;
    cmyk.model = BitmapColorSpace::Model::Cmyk;
    std::vector<uint8_t> memory(1 << 16);
    struct Case {
        double w, h;
        const BitmapColorSpace* space;
        void* data;
        int bits;
        const char* message;  // nullptr: made
        int wantW, wantH;
        size_t rowBytes;
    };
    // Fractional sizes are cut, not rounded: 100.7 x 50.2 gives 100 x 50, and four samples a pixel
    // make 400 bytes a row, or 800 at 16 bits. For the same reason 0.9 becomes 0 and is refused,
    // while 4e9 does not fit an int.
    const Case cases[] = {
        {100.7, 50.2, &rgb, memory.data(), 8, nullptr, 100, 50, 400},
        {100, 50, &rgb, memory.data(), 16, nullptr, 100, 50, 800},
        {100, 50, nullptr, memory.data(), 8, "", 0, 0, 0},           // no colour space: silent
        {100, 50, &rgb, nullptr, 8, "Memory not allocated!", 0, 0, 0},
        {100, 50, &grey, memory.data(), 8, "Context not created!", 0, 0, 0},
        {100, 50, &cmyk, memory.data(), 8, "Context not created!", 0, 0, 0},
        {0.9, 50, &rgb, memory.data(), 8, "Context not created!", 0, 0, 0},
        {100, 50, &rgb, memory.data(), 32, "Context not created!", 0, 0, 0},
        {4e9, 4e9, &rgb, memory.data(), 8, "Context not created!", 0, 0, 0},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const auto context = BitmapUtils::CreateARGBBitmapContext({c.w, c.h}, c.space, c.data, c.bits);
        const std::string message = testing::internal::GetCapturedStderr();
        // A null message stands for a context that must be made, while an empty one stands for a
        // refusal that prints nothing; the two must not be merged.
        if (!c.message) {
            ASSERT_TRUE(context) << c.w;
            EXPECT_EQ(context->width, c.wantW);
            EXPECT_EQ(context->height, c.wantH);
            EXPECT_EQ(context->bytesPerRow, c.rowBytes);
            EXPECT_EQ(context->samplesPerPixel, 4);
            EXPECT_TRUE(context->alphaPremultipliedLast);
            EXPECT_EQ(context->littleEndian16, c.bits == 16);
            EXPECT_EQ(context->data, c.data);
            EXPECT_EQ(message, "");
        } else {
            EXPECT_FALSE(context) << c.w << " " << c.bits;
            EXPECT_EQ(message, c.message);
        }
    }
    DecodedImage image;
    image.raster.width = 30;
    image.raster.height = 20;
    for (int bits : {8, 16}) {
        // Here the size comes from the decoded image and a pixel has three samples without alpha,
        // so 30 pixels take 90 bytes a row, or 180 at 16 bits.
        const auto context = BitmapUtils::CreateRGBBitmapContext(image, &rgb, memory.data(), bits);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->bytesPerRow, size_t(30) * (bits == 16 ? 6 : 3));
        EXPECT_EQ(context->samplesPerPixel, 3);
        EXPECT_FALSE(context->alphaPremultipliedLast);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(BitmapUtils::CreateRGBBitmapContext(image, &rgb, nullptr, 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Memory not allocated!");
}

TEST(FullImageTransfer, RecordOverBothDepths) {
    struct Case {
        int bits, depth, rowBytes, columnBytes, step;
    };
    for (const Case& c : {Case{16, 1, 800, 6, 2}, Case{8, 0, 400, 3, 1}}) {
        Bitmap b;
        b.width = 100;
        b.height = 50;
        b.bitsPerSample = c.bits;
        b.pixels.resize(b.ByteCount());
        ZentrovaImageTransfer t{};
        EXPECT_EQ(FullImageTransfer(b, &t), &t);
        EXPECT_EQ(t.depth, c.depth);
        EXPECT_EQ(t.width, 100);
        EXPECT_EQ(t.height, 50);
        EXPECT_EQ(t.rowBytes, c.rowBytes);
        EXPECT_EQ(t.columnBytes, c.columnBytes);
        // The record points into the bitmap's own buffer instead of copying it, so the bitmap must
        // outlive the record and keep its buffer. The three pointers lie one sample apart: 1 byte
        // at 8 bits, 2 at 16.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(t.data[i], b.pixels.data() + i * c.step);
    }
}

// Crop (0.25, 0.5, 0.5, 1.0) with one quarter turn: the left half, turned clockwise.
TEST(CropRotatedBitmap, CutsTurnsAndStretches) {
    // The crop spans 0 to 0.5 of the width, columns 0 to 19, so the cut is 20 x 30 and the quarter
    // turn makes it 30 x 20.
    const Bitmap image = Numbered(40, 30, 8);
    CropSettings crop(1);
    crop.crop_center_x = 0.25f;
    crop.crop_w = 0.5f;
    const SizeD size = crop.getCropRotateSizeForImageSize({40, 30});
    ASSERT_EQ(size, (SizeD{30, 20}));
    const Bitmap out = *CropRotatedBitmap(image, &crop, 30, 20);
    ASSERT_EQ(out.width, 30);
    ASSERT_EQ(out.height, 20);
    // Result pixel (0, 0) comes from (0, 29), the bottom left corner of the cut, as a clockwise
    // turn requires.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(Pixel(out, x, y), Pixel(image, y, 29 - x)) << x << "," << y;

    // Each quarter turn count, at half size (every pixel the mean of a 2 x 2 block of
    // the turned cut), in 16 bits as well.
    for (int bits : {8, 16}) {
        const Bitmap source = Numbered(40, 30, bits, 5);
        for (int q = 0; q < 4; ++q) {
            CropSettings c(q);
            c.crop_center_x = 0.25f;
            c.crop_w = 0.5f;
            const SizeD s = c.getCropRotateSizeForImageSize({40, 30});
            const Bitmap turned = *CropRotatedBitmap(source, &c, int(s.width), int(s.height));
            const Bitmap half = *CropRotatedBitmap(source, &c, int(s.width) / 2, int(s.height) / 2);
            // The limit is the longer half side, so the reference is scaled by exactly one half: a
            // turned 30 x 20 cut becomes 15 x 10.
            EXPECT_EQ(half.pixels, BitmapUtils::scaledImageRep(turned, 1, std::max(half.width, half.height), bits)->pixels)
                << q;
        }
    }
}

TEST(CropRotatedBitmap, ClipsAndFillsForCropsOutsideTheImage) {
    const Bitmap image = Numbered(20, 10, 8);
    // Partly outside on the right: the part inside (columns 15..19) fills the canvas.
    CropSettings partly;
    // Centre 1.0 and width 0.5 span 0.75 to 1.25 of 20 columns, that is 15 to 25, of which 15 to
    // 19 exist. A canvas 5 wide therefore shows them one to one.
    partly.crop_center_x = 1.0f;
    partly.crop_w = 0.5f;
    const Bitmap clipped = *CropRotatedBitmap(image, &partly, 5, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel(clipped, x, y), Pixel(image, 15 + x, y));
    // Wholly outside, on each side: the nearest edge fills the canvas, nothing is left undrawn.
    struct Case {
        float cx, cy;
        int edgeX, edgeY;  // -1: the column or row runs along the canvas
    };
    // A centre of 2.0 with width 0.5 starts at 1.75, beyond the right edge, so column 19 is the
    // nearest; the other rows do the same for the left, bottom and top edges.
    for (const Case& c : {Case{2.0f, 0.5f, 19, -1}, Case{-1.0f, 0.5f, 0, -1}, Case{0.5f, 3.0f, -1, 9},
                          Case{0.5f, -2.0f, -1, 0}}) {
        CropSettings outside;
        outside.crop_center_x = c.cx;
        outside.crop_center_y = c.cy;
        outside.crop_w = 0.5f;
        outside.crop_h = 0.5f;
        const Bitmap filled = *CropRotatedBitmap(image, &outside, 10, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 10; ++x) {
                const std::array<int, 4> p = Pixel(filled, x, y);
                // Full alpha at each pixel shows that no part of the canvas was left undrawn.
                EXPECT_EQ(p[3], 255) << c.cx << "," << c.cy;
                if (c.edgeX >= 0) {
                    // R depends on the column alone, so row 0 stands for the whole edge column;
                    // below, G does the same for an edge row.
                    EXPECT_EQ(p[0], Pixel(image, c.edgeX, 0)[0]);
                }
                if (c.edgeY >= 0) {
                    EXPECT_EQ(p[1], Pixel(image, 0, c.edgeY)[1]);
                }
            }
    }
    // Without crop settings: the whole image at the canvas size; refusals.
    EXPECT_EQ(CropRotatedBitmap(image, nullptr, 20, 10)->pixels, image.pixels);
    // Three refusals follow: a canvas without width, a source without pixels and a depth of 12
    // bits.
    EXPECT_FALSE(CropRotatedBitmap(image, nullptr, 0, 10));
    EXPECT_FALSE(CropRotatedBitmap(Bitmap{}, nullptr, 10, 10));
    EXPECT_FALSE(CropRotatedBitmap(image, nullptr, 10, 10, 12));
}

}  // namespace
