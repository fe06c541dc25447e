/*
 * Checks crop geometry with hand-worked numbers first and with real pixel cuts at the end. A crop
 * is a centre and a size in fractions of the image plus a number of quarter turns. The early tests
 * cover the defaults, the pixel rectangles and the turns, and the next one shows how a crop maps
 * into the stored frame of an EXIF orientation. The last test joins these steps: it cuts the same
 * bitmap along two routes and demands equal bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "platform/BitmapScale.h"
#include "platform/BitmapUtils.h"
#include "platform/CropSettings.h"

namespace {

CropSettings Crop(float cx, float cy, float cw, float ch, int q) {
    CropSettings c(q);
    c.crop_center_x = cx;
    c.crop_center_y = cy;
    c.crop_w = cw;
    c.crop_h = ch;
    return c;
}

TEST(CropSettings, FullCropIsExact) {
    CropSettings c;
    EXPECT_TRUE(c.isFullCrop());
    EXPECT_FALSE(c.needCropRotate());
    EXPECT_EQ(c.crop_alpha, 0.0f);
    c.canvas_orientation = 1;
    EXPECT_TRUE(c.isFullCrop());
    EXPECT_TRUE(c.needCropRotate());
    // There is no tolerance: floats just above 0.5 lie about 6e-8 apart, so 0.5000001f is a
    // different value and the crop stops being full.
    CropSettings nudged;
    nudged.crop_center_x = 0.5000001f;
    EXPECT_FALSE(nudged.isFullCrop());
    EXPECT_TRUE(nudged.needCropRotate());
    // Crop() does not set crop_alpha, so it is set by hand before the copy is checked.
    CropSettings copy(Crop(0.1f, 0.2f, 0.3f, 0.4f, 3));
    copy.crop_alpha = 0.7f;
    const CropSettings again(copy);
    EXPECT_EQ(again.crop_alpha, 0.7f);
    EXPECT_EQ(again.canvas_orientation, 3);
    EXPECT_EQ(again.crop_h, 0.4f);
}

TEST(CropSettings, RectanglesAndSizesOnA4000By3000Image) {
    // The left edge is (0.25 - 0.5 / 2) * 4000 = 0. The quarter turn swaps the output size from
    // 2000 x 3000 to 3000 x 2000, but the rectangle to cut stays in the unturned image.
    const CropSettings c = Crop(0.25f, 0.5f, 0.5f, 1.0f, 1);
    EXPECT_EQ(c.getCropRotateSizeForImageSize({4000, 3000}), (SizeD{3000, 2000}));
    EXPECT_EQ(c.getCropRectInImageSize({4000, 3000}), (RectD{0, 0, 2000, 3000}));
    const CropSettings lower = Crop(0.5f, 0.75f, 0.5f, 0.5f, 0);
    EXPECT_EQ(lower.getCropRotateSizeForImageSize({4000, 3000}), (SizeD{2000, 1500}));
    EXPECT_EQ(lower.getCropRectInImageSize({4000, 3000}), (RectD{1000, 1500, 2000, 1500}));
    // The bottom-left frame: the lower half of the image starts at y 0.
    EXPECT_EQ(lower.getRectInImageSize({4000, 3000}), (RectD{1000, 0, 2000, 1500}));
    EXPECT_EQ(Crop(0.5f, 0.25f, 0.5f, 0.5f, 0).getRectInImageSize({4000, 3000}), (RectD{1000, 1500, 2000, 1500}));
}

TEST(CropSettings, TurnsOfPointsVectorsAndRectangles) {
    CropSettings c(1);
    const PointD v = c.transformVector({1, 0});
    EXPECT_NEAR(v.x, 0, 1e-12);
    EXPECT_NEAR(v.y, 1, 1e-12);
    const PointD back = c.transformVectorInverse({0, 1});
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 0, 1e-12);
    // A clockwise turn in the top-left frame: the upright top-left corner lands top right.
    const PointD corner = c.rotateAroundUnitCenter({0, 0});
    EXPECT_NEAR(corner.x, 1, 1e-12);
    EXPECT_NEAR(corner.y, 0, 1e-12);
    // The left half turned once lies in the top half of the turned image.
    const RectD inTurned = Crop(0.25f, 0.5f, 0.5f, 1.0f, 1).getRectInRotatedImageRect({0, 0, 300, 200});
    EXPECT_NEAR(inTurned.x, 0, 1e-9);
    EXPECT_NEAR(inTurned.y, 0, 1e-9);
    EXPECT_NEAR(inTurned.width, 300, 1e-9);
    EXPECT_NEAR(inTurned.height, 100, 1e-9);

    const RectD r{10, 20, 30, 40};
    const PointD p{50, 60};
    // One turn maps y to the new x and x to the new y. The right edge of r, x 40, is 10 left of p
    // and so becomes the new top, 60 + 10 = 70; width and height swap.
    EXPECT_EQ(c.getRectRotatedAround(r, p), (RectD{50 - 60 + 20, 50 + 60 - 10 - 30, 40, 30}));
    // There and back must restore r in either order. This comparison is exact, unlike the
    // tolerances above.
    for (int q = 0; q < 4; ++q) {
        CropSettings t(q);
        EXPECT_EQ(t.getRectRotatedBackAround(t.getRectRotatedAround(r, p), p), r) << q;
        EXPECT_EQ(t.getRectRotatedAround(t.getRectRotatedBackAround(r, p), p), r) << q;
    }
    EXPECT_EQ(CropSettings(0).getRectRotatedAround(r, p), r);
}

TEST(CropSettings, MappingIntoTheStoredFrameOfEachOrientation) {
    const float cx = 0.25f, cy = 0.5f, cw = 0.5f, ch = 1.0f;
    struct Case {
        int o;
        float x, y, w, h;
        int q1;  // what one quarter turn becomes
    };
    // For orientation 6 the centre (0.25, 0.5) becomes (0.5, 0.75) and the size 0.5 x 1 becomes 1
    // x 0.5. Orientations 2, 4, 5 and 7 mirror the image, which reverses the sense of a turn, so
    // one turn becomes three. 0 and 9 lie outside the EXIF range and map like 1.
    const Case cases[] = {
        {1, cx, cy, cw, ch, 1},         {2, 1 - cx, cy, cw, ch, 3},     {3, 1 - cx, 1 - cy, cw, ch, 1},
        {4, cx, 1 - cy, cw, ch, 3},     {5, cy, cx, ch, cw, 3},         {6, cy, 1 - cx, ch, cw, 1},
        {7, 1 - cy, 1 - cx, ch, cw, 3}, {8, 1 - cy, cx, ch, cw, 1},     {0, cx, cy, cw, ch, 1},
        {9, cx, cy, cw, ch, 1},
    };
    for (const Case& c : cases) {
        // Orientations 5 to 8 exchange the axes, so the stored size is swapped to keep the upright
        // image at 4000 x 3000 in each case.
        const bool swap = c.o >= 5 && c.o <= 8;
        const SizeD stored = swap ? SizeD{3000, 4000} : SizeD{4000, 3000};
        const CropSettings upright = Crop(cx, cy, cw, ch, 1);
        const std::optional<CropSettings> m = CropSettings::getCropSettingsForEXIFOrientation(c.o, &upright, stored);
        ASSERT_TRUE(m);
        EXPECT_FLOAT_EQ(m->crop_center_x, c.x) << c.o;
        EXPECT_FLOAT_EQ(m->crop_center_y, c.y) << c.o;
        EXPECT_FLOAT_EQ(m->crop_w, c.w) << c.o;
        EXPECT_FLOAT_EQ(m->crop_h, c.h) << c.o;
        EXPECT_EQ(m->canvas_orientation, c.q1) << c.o;
        // No turn and a half turn are the same in a mirrored frame, so these counts pass through
        // unchanged.
        for (int q : {0, 2}) {
            const CropSettings even = Crop(cx, cy, cw, ch, q);
            EXPECT_EQ(CropSettings::getCropSettingsForEXIFOrientation(c.o, &even, stored)->canvas_orientation, q);
        }
    }
    EXPECT_FALSE(CropSettings::getCropSettingsForEXIFOrientation(6, nullptr, {10, 10}));
}

// What the file writer relies on: cutting the stored pixels with the mapped settings
// and then turning them upright, as a viewer does with the tag kept, shows exactly
// the cut of the upright image with the original settings; for every orientation and
// number of quarter turns.
TEST(CropSettings, MappedCropOfTheStoredImageShowsTheUprightCrop) {
    Bitmap stored;
    stored.width = 8;
    stored.height = 4;
    stored.pixels.resize(stored.ByteCount());
    // The factor 7 is odd, so byte values repeat only after 256 bytes and a misplaced pixel shows
    // up in the comparison.
    for (size_t i = 0; i < stored.pixels.size(); ++i) stored.pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int o = 1; o <= 8; ++o) {
        const Bitmap upright = *BitmapUtils::scaledImageRep(stored, o, 100, 8);
        for (int q = 0; q < 4; ++q) {
            // Edges on whole pixels in both frames: x 0.25..0.5, y 0.5..1.
            const CropSettings crop = Crop(0.375f, 0.75f, 0.25f, 0.5f, q);
            // Upright is 8 x 4 or, for orientations 5 to 8, 4 x 8. The cut is then 2 x 2 or 1 x 4
            // pixels before the quarter turns.
            const SizeD want = crop.getCropRotateSizeForImageSize({double(upright.width), double(upright.height)});
            const Bitmap expected = *CropRotatedBitmap(upright, &crop, int(want.width), int(want.height));

            const CropSettings inFile =
                *CropSettings::getCropSettingsForEXIFOrientation(o, &crop, {double(stored.width), double(stored.height)});
            const SizeD size = inFile.getCropRotateSizeForImageSize({double(stored.width), double(stored.height)});
            const Bitmap written = *CropRotatedBitmap(stored, &inFile, int(size.width), int(size.height));
            const Bitmap shown = *BitmapUtils::scaledImageRep(written, o, 100, 8);
            // The pixel vector carries no shape: 1 x 4 and 4 x 1 could hold the same bytes, so the
            // width is compared as well.
            EXPECT_EQ(shown.width, expected.width) << o << " q" << q;
            EXPECT_EQ(shown.pixels, expected.pixels) << "orientation " << o << ", quarter turns " << q;
        }
    }
}

}  // namespace
