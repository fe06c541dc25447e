// The crop and quarter turns of an image: a crop rectangle in fractions of the upright
// image and a number of clockwise quarter turns applied to the cropped image, with
// the geometry the preview, the navigator, printing and file writing read from it, and
// the mapping of those settings into the stored pixel frame of a file with an EXIF
// orientation.
//
// Qt-free; compiled into every front end.
#pragma once

#include <optional>

// Points, sizes and rectangles of the editor's geometry in double precision.
struct PointD {
    double x = 0, y = 0;
    bool operator==(const PointD&) const = default;
};
struct SizeD {
    double width = 0, height = 0;
    bool operator==(const SizeD&) const = default;
};
struct RectD {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectD&) const = default;
};

class CropSettings {
public:
    // Quarter turns clockwise applied to the cropped image, 0..3 (the controller keeps
    // it in range by wrapping modulo 4).
    int canvas_orientation = 0;
    // Kept with the settings and copied with them; nothing reads it.
    float crop_alpha = 0.0f;
    // Centre of the crop rectangle in fractions of the upright image, from the top left.
    float crop_center_x = 0.5f;
    float crop_center_y = 0.5f;
    // Size of the crop rectangle in fractions of the image's width and height.
    float crop_w = 1.0f;
    float crop_h = 1.0f;

    // A full crop with `quarterTurns` turns.
    explicit CropSettings(int quarterTurns = 0) : canvas_orientation(quarterTurns) {}
    CropSettings(const CropSettings&) = default;
    CropSettings& operator=(const CropSettings&) = default;

    // Centre (0.5, 0.5) and size (1, 1), each compared exactly.
    bool isFullCrop() const;
    // Not a full crop, or at least one quarter turn.
    bool needCropRotate() const;

    // The crop rectangle in pixels of an image of `size`, top-left origin:
    // x = (cx - cw / 2) x W, y = (cy - ch / 2) x H, w = cw x W, h = ch x H (the
    // differences in single precision, the products in double).
    RectD getCropRectInImageSize(SizeD size) const;
    // The same rectangle with a bottom-left origin (y up).
    RectD getRectInImageSize(SizeD size) const;
    // The size of the cropped and turned image, not rounded: (cw x W, ch x H), the two
    // exchanged for an odd number of turns.
    SizeD getCropRotateSizeForImageSize(SizeD size) const;

    // `p` turned about (0.5, 0.5) by 90 degrees x canvas_orientation with
    // (x, y) -> (x cos a - y sin a, x sin a + y cos a): in the top-left unit frame, where
    // a point of the upright image lands in the turned one.
    PointD rotateAroundUnitCenter(PointD p) const;
    // `v` turned about the origin by `degrees` with the same rotation.
    static PointD transformVector(PointD v, float degrees);
    // transformVector by 90 x canvas_orientation degrees, and its inverse.
    PointD transformVector(PointD v) const;
    PointD transformVectorInverse(PointD v) const;
    // The crop rectangle in the turned image, scaled to the size of `r` (r's origin not
    // added).
    RectD getRectInRotatedImageRect(RectD r) const;
    // `r` turned canvas_orientation quarter turns clockwise about `p` in a y-up frame
    // (one turn: (x, y, w, h) -> (px - py + y, px + py - x - w, h, w)), and back.
    RectD getRectRotatedAround(RectD r, PointD p) const;
    RectD getRectRotatedBackAround(RectD r, PointD p) const;

    // The same crop described on the image as stored in a file whose EXIF orientation
    // `orientation` turns it upright, for the stored size `storedSize`; the quarter turns
    // run the other way in the stored frame of the four mirrored orientations (2, 4, 5,
    // 7), so 1 and 3 exchange there. Any orientation outside 2..8 copies the settings.
    // None when `settings` is null.
    static std::optional<CropSettings> getCropSettingsForEXIFOrientation(int orientation,
                                                                         const CropSettings* settings,
                                                                         SizeD storedSize);
};
