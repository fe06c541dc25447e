// Crop and quarter turns (see CropSettings.h).
#include "platform/CropSettings.h"

#include <cmath>
#include <numbers>

// Turns a crop held as fractions, plus quarter turns, into rectangles, sizes and points in several
// frames. Pixel rectangles come in a top-left and a bottom-left version, so callers must match the
// one they draw in. The turning methods rely on canvas_orientation being 0 to 3, and the EXIF
// mapping returns a changed copy, leaving its input alone.
bool CropSettings::isFullCrop() const {
    return crop_center_x == 0.5f && crop_center_y == 0.5f && crop_h == 1.0f && crop_w == 1.0f;
}

bool CropSettings::needCropRotate() const { return !isFullCrop() || canvas_orientation > 0; }

RectD CropSettings::getCropRectInImageSize(SizeD size) const {
    const float left = crop_center_x - 0.5f * crop_w;
    const float top = crop_center_y - 0.5f * crop_h;
    return {double(left) * size.width, double(top) * size.height, double(crop_w) * size.width,
            double(crop_h) * size.height};
}

RectD CropSettings::getRectInImageSize(SizeD size) const {
    const float left = crop_center_x - 0.5f * crop_w;
    const float top = crop_center_y - 0.5f * crop_h;
    const double height = double(crop_h) * size.height;
    // Flips the origin: with H = 1000, centre y 0.375 and height 0.25, the top is at 250 and the
    // height 250, so y is 1000 - 250 - 250 = 500.
    return {double(left) * size.width, size.height - height - double(top) * size.height,
            double(crop_w) * size.width, height};
}

SizeD CropSettings::getCropRotateSizeForImageSize(SizeD size) const {
    const SizeD s{double(crop_w) * size.width, double(crop_h) * size.height};
    return canvas_orientation % 2 != 0 ? SizeD{s.height, s.width} : s;
}

// With y pointing down a positive angle turns clockwise: 90 degrees takes (1, 0) to (0, 1), within
// rounding, as the cosine is not exactly zero.
PointD CropSettings::transformVector(PointD v, float degrees) {
    const double a = double(degrees) * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

PointD CropSettings::transformVector(PointD v) const { return transformVector(v, 90.0f * float(canvas_orientation)); }

PointD CropSettings::transformVectorInverse(PointD v) const {
    return transformVector(v, -90.0f * float(canvas_orientation));
}

PointD CropSettings::rotateAroundUnitCenter(PointD p) const {
    const PointD t = transformVector({p.x - 0.5, p.y - 0.5});
    return {t.x + 0.5, t.y + 0.5};
}

RectD CropSettings::getRectInRotatedImageRect(RectD r) const {
    // The centre is turned as a point and the extents exchanged separately. One turn of centre
    // (0.25, 0.5), size (0.5, 1) gives centre (0.5, 0.25), size (1, 0.5): the left half becomes
    // the top half.
    const PointD c = rotateAroundUnitCenter({crop_center_x, crop_center_y});
    double w = crop_w, h = crop_h;
    if (canvas_orientation % 2 != 0) std::swap(w, h);
    return {(c.x - w / 2) * r.width, (c.y - h / 2) * r.height, w * r.width, h * r.height};
}

RectD CropSettings::getRectRotatedAround(RectD r, PointD p) const {
    // The whole right side is computed from the old r before it is assigned. About (0, 0), one
    // turn takes (1, 2, 3, 4) to (2, -4, 4, 3), and the inverse below returns it.
    for (int i = 0; i < canvas_orientation; ++i)
        r = {p.x - p.y + r.y, p.x + p.y - r.x - r.width, r.height, r.width};
    return r;
}

RectD CropSettings::getRectRotatedBackAround(RectD r, PointD p) const {
    for (int i = 0; i < canvas_orientation; ++i)
        r = {p.x + p.y - r.y - r.height, p.y - p.x + r.x, r.height, r.width};
    return r;
}

namespace {

// The affine map from upright to stored coordinates of an image stored at W x H
// pixels (top-left frame): stored = (a x + b y + tx, c x + d y + ty).
struct Affine {
    double a, b, c, d, tx, ty;
    PointD Apply(PointD p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
    // For extents, which must not pick up the translation; results may be negative.
    PointD Linear(PointD p) const { return {a * p.x + b * p.y, c * p.x + d * p.y}; }
};

Affine UprightToStored(int orientation, double W, double H) {
    switch (orientation) {
        case 2: return {-1, 0, 0, 1, W, 0};   // mirror left-right
        case 3: return {-1, 0, 0, -1, W, H};  // turn 180 degrees
        case 4: return {1, 0, 0, -1, 0, H};   // mirror top-bottom
        case 5: return {0, 1, 1, 0, 0, 0};    // transpose
        case 6: return {0, 1, -1, 0, 0, H};   // stored x = upright y, stored y = H - upright x
        case 7: return {0, -1, -1, 0, W, H};  // transverse
        case 8: return {0, -1, 1, 0, W, 0};   // stored x = W - upright y, stored y = upright x
        default: return {1, 0, 0, 1, 0, 0};
    }
}

// The maps whose determinant a d - b c is -1.
bool Mirrored(int orientation) { return orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7; }

}  // namespace

std::optional<CropSettings> CropSettings::getCropSettingsForEXIFOrientation(int orientation,
                                                                            const CropSettings* settings,
                                                                            SizeD storedSize) {
    if (!settings) return std::nullopt;
    CropSettings out(*settings);
    if (orientation < 2 || orientation > 8) return out;
    const double W = std::trunc(storedSize.width), H = std::trunc(storedSize.height);
    // Written to catch NaN as well as zero; W and H are divisors below.
    if (!(W > 0) || !(H > 0)) return out;
    const Affine m = UprightToStored(orientation, W, H);
    const bool swap = orientation >= 5;
    const double uw = swap ? H : W, uh = swap ? W : H;
    // Orientation 6, stored 4000 x 3000, centre (0.25, 0.5), size (0.5, 1): the upright centre
    // (750, 2000) lands at (2000, 2250), so (0.5, 0.75), and the extent (4000, -1500) becomes size
    // (1, 0.5).
    const PointD centre = m.Apply({double(settings->crop_center_x) * uw, double(settings->crop_center_y) * uh});
    const PointD size = m.Linear({double(settings->crop_w) * uw, double(settings->crop_h) * uh});
    out.crop_center_x = float(centre.x / W);
    out.crop_center_y = float(centre.y / H);
    out.crop_w = float(std::fabs(size.x) / W);
    out.crop_h = float(std::fabs(size.y) / H);
    // Turns of 0 and 2 are their own reverse and stay.
    if (Mirrored(orientation) && (settings->canvas_orientation == 1 || settings->canvas_orientation == 3))
        out.canvas_orientation = 4 - settings->canvas_orientation;
    return out;
}
