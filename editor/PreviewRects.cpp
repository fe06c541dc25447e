// Pane geometry of the preview and the navigator (see PreviewRects.h).
#include "editor/PreviewRects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Rounds to single precision and widens again.
double single(double v) { return double(float(v)); }

// Written as negated comparisons so that a NaN extent counts as empty too.
bool isEmpty(RectD r) { return !(r.width > 0) || !(r.height > 0); }

} // namespace

// Quarter turns take their sine and cosine from a table, because std::cos of a rounded pi/2 is not
// exactly 0 and would leave tiny errors in the mapped points.
AffineTransform AffineTransform::rotationDegrees(double degrees) {
    const double turns = degrees / 90.0;
    if (turns == std::floor(turns)) {
        static constexpr double kCos[4] = {1, 0, -1, 0};
        static constexpr double kSin[4] = {0, 1, 0, -1};
        // Adding 4 brings a negative remainder into 0..3: -90 degrees is -1 turns, which gives
        // index 3, cosine 0 and sine -1.
        const int q = int(((long long)(turns) % 4 + 4) % 4);
        return {kCos[q], kSin[q], -kSin[q], kCos[q], 0, 0};
    }
    const double a = degrees * std::numbers::pi / 180.0;
    return {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0};
}

RectD intersectRects(RectD a, RectD b) {
    if (isEmpty(a) || isEmpty(b)) return {};
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that merely touch, such as 0..10 and 10..20, count as not meeting and give the
    // zero rectangle.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// ---------------------------------------------------------------- PreviewRects

PreviewRects::PreviewRects() { PreviewRects::reset(); }

// Restores the crop, zoom, offsets and flags but leaves the frames and the image size as they are.
void PreviewRects::reset() {
    // The fresh crop settings come first, so that the offsets are bounded and carried
    // over in the unturned frame they will be read in.
    m_cropSettings = CropSettings(0);
    setPreviewZoom(1.0f);
    setPreviewOffset({0, 0});
    setNavigatorOffset({0, 0});
    m_showsPreview = true;
    m_showsOriginal = false;
    m_bSplitView = false;
    m_bSplitterHor = false;
}

void PreviewRects::toggleShows() { std::swap(m_showsPreview, m_showsOriginal); }

QString PreviewRects::topTitleStringID() const { return QStringLiteral("IDS_ZV_STATICTEXT_CLICKONPREVIEW"); }

// previewScale already brings the image inside the single pane, so the fit is at zoom 1.
float PreviewRects::zoomToFit() const { return 1.0f; }

void PreviewRects::setPreviewZoom(float zoom) {
    m_previewZoom = zoom;
    // The offset's limits and its ratio to the preview offset both depend on the zoom, so setting
    // the same offset again re-bounds it and recomputes the preview offset. The new zoom must be
    // stored first.
    setNavigatorOffset(m_navigatorOffset);
}

float PreviewRects::previewScale() const { return scaleFactorForSize(imageSizeRotated(), m_previewFrameRect); }

float PreviewRects::navigatorScale() const { return scaleFactorForSize(imageSizeRotated(), m_navigatorFrameRect); }

// Thumbnail points per preview point: a thumbnail 100 wide and a preview image 800 wide give
// 0.125, and doubling the zoom halves it. Without an image width it is 0, which shrinks the red
// frame to nothing.
float PreviewRects::redFrameScale() const {
    const double p = previewImageRectRotated().width;
    if (!(p > 0)) return 0.0f;
    return float(navigatorImageRect().width / p);
}

SizeD PreviewRects::imageSize() const {
    return {m_fullImageSize.width * double(m_cropSettings.crop_w), m_fullImageSize.height * double(m_cropSettings.crop_h)};
}

SizeD PreviewRects::imageSizeRotated() const {
    const SizeD s = imageSize();
    // An odd number of quarter turns swaps the sides, so 300 x 200 becomes 200 x 300. Comparing
    // with 0 also catches negative odd values, whose remainder is -1.
    return m_cropSettings.canvas_orientation % 2 != 0 ? SizeD{s.height, s.width} : s;
}

// The size is the unturned one, but previewScale comes from the turned size, so this rectangle and
// previewImageRectRotated share one scale and differ in which way round they lie.
RectD PreviewRects::previewImageRect() const {
    return centeredRectForSize(imageSize(), m_previewZoom * previewScale(), m_previewFrameRect);
}

RectD PreviewRects::previewImageRectRotated() const {
    return centeredRectForSize(imageSizeRotated(), m_previewZoom * previewScale(), m_previewFrameRect);
}

PointD PreviewRects::frameCenter() const {
    return {m_previewFrameRect.x + m_previewFrameRect.width * 0.5, m_previewFrameRect.y + m_previewFrameRect.height * 0.5};
}

// Gives the image before its turn, centred on the pane's centre plus the offset. The origin is not
// rounded here, unlike that of previewImageRect.
RectD PreviewRects::singlePaneDrawingRect() const {
    const RectD image = previewImageRect();
    const PointD c = frameCenter();
    return {c.x + m_previewOffset.x - image.width * 0.5, c.y + m_previewOffset.y - image.height * 0.5, image.width,
            image.height};
}

RectD PreviewRects::previewDrawingRect() const { return singlePaneDrawingRect(); }

RectD PreviewRects::originalDrawingRect() const { return singlePaneDrawingRect(); }

RectD PreviewRects::cropRect() const { return m_cropSettings.getRectInImageSize(m_fullImageSize); }

RectD PreviewRects::imageFrameRect() const { return cropRect(); }

PointD PreviewRects::getCenterScreenOriginal() const { return frameCenter(); }

PointD PreviewRects::getCenterScreenCorrected() const { return frameCenter(); }

RectD PreviewRects::navigatorImageRect() const {
    return centeredRectForSize(imageSizeRotated(), navigatorScale(), m_navigatorFrameRect);
}

// The pane's size in thumbnail scale, centred on the navigator as if the offset were zero: a pane
// of 800 x 600 at scale 0.125 gives 100 x 75.
RectD PreviewRects::redFrameRect() const {
    return rectForSize({m_previewFrameRect.width, m_previewFrameRect.height}, redFrameScale(), m_navigatorFrameRect);
}

// Centred on the offset itself, with no navigator frame origin added, unlike redFrameRect.
RectD PreviewRects::redOffsetRect() const {
    const RectD r = redFrameRect();
    return {m_navigatorOffset.x - r.width * 0.5, m_navigatorOffset.y - r.height * 0.5, r.width, r.height};
}

namespace {

// Holds an offset along one axis so that an image of extent I at frame-relative
// origin i keeps covering a pane of extent F.
float boundPreview(float x, double F, double i, double I) {
    // An image no larger than the pane has no room to move and stays centred. Otherwise, with F
    // 100, I 300 and i -100, x may run from -100 to 100, so 150 is held to 100 and -120 to -100.
    if (F >= I) return 0.0f;
    if (x + i + I < F) return float(F - (i + I));
    if (x + i > 0) return float(-i);
    return x;
}

// Holds an offset along one axis so that the red frame (origin r0, extent R) stays on
// the thumbnail (origin t0, extent T).
float boundNavigator(float x, double r0, double R, double t0, double T) {
    // With the thumbnail at 10 and 100 long, and the frame at 35 and 50 long, x may run from -25
    // to 25. Equal extents pass this test, so x is then forced to the one value that lines the two
    // up, which need not be 0.
    if (R > T) return 0.0f;
    if (x + r0 + R > t0 + T) return float((t0 + T) - (r0 + R));
    if (t0 > x + r0) return float(t0 - r0);
    return x;
}

} // namespace

// Expects an offset along the turned axes, since it measures the turned image.
// boundedPreviewOffset does the turning before it calls this.
float PreviewRects::previewBoundedXOffset(float x) const {
    const RectD image = previewImageRectRotated();
    return boundPreview(x, m_previewFrameRect.width, image.x, image.width);
}

float PreviewRects::previewBoundedYOffset(float y) const {
    const RectD image = previewImageRectRotated();
    return boundPreview(y, m_previewFrameRect.height, image.y, image.height);
}

float PreviewRects::boundedXOffset(float x) const {
    // redFrameRect includes the navigator frame's origin while navigatorImageRect is relative to
    // it, so the comparison needs that frame to start at 0, 0, as PreviewModels::giveFrames sets
    // it.
    const RectD r = redFrameRect(), t = navigatorImageRect();
    return boundNavigator(x, r.x, r.width, t.x, t.width);
}

float PreviewRects::boundedYOffset(float y) const {
    const RectD r = redFrameRect(), t = navigatorImageRect();
    return boundNavigator(y, r.y, r.height, t.y, t.height);
}

PointD PreviewRects::boundedPreviewOffset(PointD p) const {
    // The offset moves the unturned image; the drawing turns it about the pane's
    // centre, so the pane's edges hold it along the turned axes. Quarter turns are
    // exact here, so that an offset the bounds leave alone comes back unchanged.
    const double turn = 90.0 * m_cropSettings.canvas_orientation;
    // With one quarter turn a sideways offset becomes an up or down one here, and is therefore
    // held by the pane's height.
    const PointD shown = AffineTransform::rotationDegrees(-turn).map(p);
    const PointD held{previewBoundedXOffset(float(shown.x)), previewBoundedYOffset(float(shown.y))};
    return AffineTransform::rotationDegrees(turn).map(held);
}

// Bounds the preview offset, then derives the navigator offset from it. setNavigatorOffset does
// the reverse; neither calls the other, so the pair cannot recurse, and the last one called
// decides both values.
void PreviewRects::setPreviewOffset(PointD p) {
    const PointD held = boundedPreviewOffset({double(float(p.x)), double(float(p.y))});
    m_previewOffset = held;
    const float pw = float(previewImageRectRotated().width);
    const float nw = float(navigatorImageRect().width);
    // Without both widths there is no ratio between pane and thumbnail, and the division below
    // would fail.
    if (!(pw > 0) || !(nw > 0)) {
        m_navigatorOffset = {0, 0};
        return;
    }
    const float vx = float(held.x) * nw / pw, vy = float(held.y) * nw / pw;
    const PointD v = m_cropSettings.transformVectorInverse({vx, vy});
    // The red frame moves against the image. With no turn, an image 800 wide and a thumbnail 100
    // wide, moving the image 80 to the right puts the navigator offset at 10 to the left.
    m_navigatorOffset = {-v.x, -v.y};
}

// Bounds the navigator offset against the thumbnail first, then scales it up by pw / nw and
// negates it: 10 with widths 800 and 100 gives a preview offset of -80 when there is no turn.
void PreviewRects::setNavigatorOffset(PointD p) {
    const float x = boundedXOffset(float(p.x));
    const float y = boundedYOffset(float(p.y));
    m_navigatorOffset = {x, y};
    const float pw = float(previewImageRectRotated().width);
    const float nw = float(navigatorImageRect().width);
    if (!(pw > 0) || !(nw > 0)) {
        m_previewOffset = {0, 0};
        return;
    }
    const float vx = x * pw / nw, vy = y * pw / nw;
    const PointD v = m_cropSettings.transformVector({vx, vy});
    // The thumbnail's whole-point rounding can hold the navigator offset half a point
    // off centre at the fit; scaled up, that would shift a fitting image by a few
    // points in the pane. The pane's own bounding rule keeps it centred there (and its
    // edges outside the pane's edges when zoomed in).
    m_previewOffset = boundedPreviewOffset({double(float(-v.x)), double(float(-v.y))});
}

// ---------------------------------------------------------------- class operations

float PreviewRects::sourceScaleFactor(SizeD s) {
    // Brings the longer side down to 1200 and leaves smaller photographs alone: 4800 x 3200 gives
    // the smaller of 0.25 and 0.375, so 1200 x 800.
    if (s.width <= 1200 && s.height <= 1200) return 1.0f;
    return float(std::min(1200 / s.width, 1200 / s.height));
}

float PreviewRects::scaleFactorForSize(SizeD size, RectD rect) {
    // An image smaller than the rectangle both ways is not enlarged. This test runs before the one
    // for empty sizes, so a zero-sized image in a non-empty rectangle gives 1, not 0.
    if (rect.width > size.width && rect.height > size.height) return 1.0f;
    if (!(size.width > 0) || !(size.height > 0) || !(rect.width > 0) || !(rect.height > 0)) return 0.0f;
    // The smaller ratio keeps both sides inside: 400 x 300 in 200 x 200 gives 0.5.
    return float(std::min(rect.width / size.width, rect.height / size.height));
}

// The origin returned is relative to rect, whose own x and y are left out. Sizes and origin are
// rounded to whole points, halves upwards, so a width of 101 in 200 starts at 50, half a point
// right of centre.
RectD PreviewRects::centeredRectForSize(SizeD size, float scale, RectD rect) {
    const double w = std::floor(double(scale) * size.width + 0.5);
    const double h = std::floor(double(scale) * size.height + 0.5);
    const double dx = single(rect.width - w), dy = single(rect.height - h);
    return {std::floor(dx * 0.5 + 0.5), std::floor(dy * 0.5 + 0.5), w, h};
}

// Unlike centeredRectForSize, this adds the rectangle's origin and rounds half the width rather
// than half the gap. A width of 101 in 200 starts at 49 here and at 50 there, so a red frame and a
// thumbnail of equal size can lie a point apart.
RectD PreviewRects::rectForSize(SizeD size, float scale, RectD rect) {
    const double w = single(std::floor(double(scale) * size.width + 0.5));
    const double h = single(std::floor(double(scale) * size.height + 0.5));
    return {rect.x + rect.width * 0.5 - std::floor(w * 0.5 + 0.5), rect.y + rect.height * 0.5 - std::floor(h * 0.5 + 0.5),
            w, h};
}

// An index outside 1..5 means one copy that takes the whole page.
int PreviewRects::numRectsForCopiesPerPageIndex(int index) {
    switch (index) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 6;
    case 4: return 9;
    case 5: return 16;
    default: return 1;
    }
}

RectD PreviewRects::rectNumber(int k, RectD page, int index) {
    const int n = numRectsForCopiesPerPageIndex(index);
    // A cell number past the end falls back to the last cell and a negative one to the first. As n
    // is at least 1, the first step cannot itself make k negative.
    if (!(n > k)) k = n - 1;
    if (k < 0) k = 0;
    const double W = page.width, H = page.height;
    RectD cell{0, 0, W, H};
    auto grid = [&](int columns, int rows) {
        // Cells run along a row before the next row starts. For 6 copies and k 3, r and c are both
        // 1, so the cell starts at W / 2, H / 3.
        const int r = k / columns, c = k - columns * r;
        cell = {c * W / columns, r * H / rows, W / columns, H / rows};
    };
    switch (n) {
    case 2: cell = {0, k * H / 2, W, H / 2}; break;
    case 4: grid(2, 2); break;
    case 6: grid(2, 3); break;
    case 9: grid(3, 3); break;
    case 16: grid(4, 4); break;
    default: break;
    }
    cell.x += page.x;
    cell.y += page.y;
    return cell;
}

namespace {

// rho is the rectangle's width over height and a is the image's. When the rectangle is the wider
// shape, its height limits the size: 300 x 100 with a 1.5 gives 150 x 100. Otherwise the width
// does: 100 x 100 with a 2 gives 100 x 50.
SizeD fitWithAspect(RectD rect, float rho, float a) {
    if (rho > a) return {double(a) * rect.height, rect.height};
    return {rect.width, rect.width / double(a)};
}

// Keeps zero, NaN and infinite aspects away from the divisions in the two fitting methods, which
// then answer a zero size.
bool fitsAnything(RectD rect, double aspect) {
    return rect.width > 0 && rect.height > 0 && aspect > 0 && std::isfinite(aspect);
}

} // namespace

SizeD PreviewRects::sizeFitToRect(RectD rect, double imageAspect) {
    if (!fitsAnything(rect, imageAspect)) return {};
    return fitWithAspect(rect, float(rect.width / rect.height), float(imageAspect));
}

SizeD PreviewRects::sizeAutorotatedFitToRect(RectD rect, double imageAspect) {
    if (!fitsAnything(rect, imageAspect)) return {};
    const float rho = float(rect.width / rect.height);
    float a = float(imageAspect);
    // Inverts the aspect when image and rectangle lie different ways, so the size returned is that
    // of the turned image: aspect 0.5 in 300 x 100 becomes 2 and gives 200 x 100. A square
    // rectangle counts as upright, so a wide image is turned for it as well.
    if ((rho > 1 && a < 1) || (rho <= 1 && a > 1)) a = 1.0f / a;
    return fitWithAspect(rect, rho, a);
}

// The signs of the mapped size tell which corner ends up with the smallest coordinates; that
// corner is mapped as the origin and the size made positive. A half turn of a 10 x 20 rectangle at
// 0, 0 maps the size to -10, -20, so the far corner becomes the origin at -10, -20.
RectD PreviewRects::applyTransform(const AffineTransform& t, RectD r) {
    const SizeD s = t.mapSize({r.width, r.height});
    if (s.width > 0 && s.height > 0) {
        const PointD o = t.map({r.x, r.y});
        return {o.x, o.y, s.width, s.height};
    }
    if (s.width > 0 && s.height < 0) {
        const PointD o = t.map({r.x + r.width, r.y});
        return {o.x, o.y, s.width, -s.height};
    }
    if (s.width < 0 && s.height < 0) {
        const PointD o = t.map({r.x + r.width, r.y + r.height});
        return {o.x, o.y, -s.width, -s.height};
    }
    if (s.width < 0 && s.height > 0) {
        const PointD o = t.map({r.x, r.y + r.height});
        return {o.x, o.y, -s.width, s.height};
    }
    // Reached when a mapped side is zero or NaN; the rectangle then comes back untransformed.
    return r;
}

// ---------------------------------------------------------------- two panes

void TwoPaneRects::reset() {
    // The base reset must run first, because it turns m_showsOriginal off.
    PreviewRects::reset();
    m_showsPreview = true;
    m_showsOriginal = true;
}

// Finds how much of the drawn image lies outside the pane, as fractions of its size. The pane can
// cut the image only as it is shown, so the rectangle is turned, intersected with the pane and
// turned back before it is measured.
RectD TwoPaneRects::getCroppedRelativeMargins() const {
    const RectD d = singlePaneDrawingRect();
    // An empty drawing has no margins, and its zero sides must not reach the divisions below.
    if (isEmpty(d)) return {};
    const PointD c = getCenterScreenOriginal();
    const RectD turned = m_cropSettings.getRectRotatedAround(d, c);
    const RectD pane{0, 0, m_previewFrameRect.width, m_previewFrameRect.height};
    const RectD v = m_cropSettings.getRectRotatedBackAround(intersectRects(turned, pane), c);
    // The four fields hold left, bottom, right and top, not an origin and a size. An unturned
    // image from -50 to 150 in a pane 100 wide shows 0..100, so left and right are both 0.25.
    return {(v.x - d.x) / d.width, (v.y - d.y) / d.height, (d.x + d.width - v.x - v.width) / d.width,
            (d.y + d.height - v.y - v.height) / d.height};
}

namespace {

// `g` with the fractions `m` (left, bottom, right, top) cut off.
RectD cutByMargins(RectD g, RectD m) {
    // For a width of 400 with left and right at 0.25, the rectangle moves in by 100 and keeps a
    // width of 200.
    const double left = single(m.x * g.width), bottom = single(m.y * g.height);
    const double right = single(m.width * g.width), top = single(m.height * g.height);
    return {g.x + left, g.y + bottom, g.width - left - right, g.height - bottom - top};
}

} // namespace

RectD TwoPaneRects::originalDrawingRect() const {
    return cutByMargins(singlePaneDrawingRect(), getCroppedRelativeMargins());
}

// Cuts the crop rectangle by the same fractions as originalDrawingRect cuts the drawing, so source
// and target cover the same part of the image. A change to one needs the same change in the other.
RectD TwoPaneRects::imageFrameRect() const { return cutByMargins(cropRect(), getCroppedRelativeMargins()); }

// Expects the bounds of both panes together and keeps one pane's share; passing an already halved
// frame would halve it again. A height of 601 gives panes of 300, with one point left between
// them.
void HorizontalRects::setPreviewFrameRect(RectD r) {
    r.height = std::floor(r.height * 0.5);
    m_previewFrameRect = r;
}

// The ratio that makes the image as wide as the pane, whatever its height: a pane of 800 and an
// image rectangle of 400 give 2. Without an image it is 0, which cannot win the maximum in
// PreviewModels::calcMinZoom.
float HorizontalRects::zoomToFit() const {
    const double w = originalImageRect().width;
    if (!(w > 0)) return 0.0f;
    return float(m_previewFrameRect.width / w);
}

// Takes the middle of the rounded image rectangle, which can lie half a point off frameCenter: a
// width of 101 in a pane of 200 gives 100.5.
PointD HorizontalRects::getCenterScreenOriginal() const {
    const RectD r = previewImageRect();
    return {r.x + r.width * 0.5, r.y + r.height * 0.5};
}

PointD HorizontalRects::getCenterScreenCorrected() const {
    const PointD c = getCenterScreenOriginal();
    // The extra 1 steps over the gap between the panes, so the same image point has the same place
    // in both.
    return {c.x, c.y + m_previewFrameRect.height + 1};
}

// The side-by-side counterpart of the halving above, along the width: 601 gives two panes of 300
// and a gap of one.
void VerticalRects::setPreviewFrameRect(RectD r) {
    r.width = std::floor(r.width * 0.5);
    m_previewFrameRect = r;
}

// Fits by height here, since the panes are halved in width; a zero image height gives 0 instead of
// a division by zero.
float VerticalRects::zoomToFit() const {
    const double h = originalImageRect().height;
    if (!(h > 0)) return 0.0f;
    return float(m_previewFrameRect.height / h);
}

PointD VerticalRects::getCenterScreenOriginal() const { return frameCenter(); }

PointD VerticalRects::getCenterScreenCorrected() const {
    const PointD c = frameCenter();
    // Must match the pane width and the one-point gap that setPreviewFrameRect leaves: with panes
    // of 300 starting at 0, the centres are 150 and 451.
    return {c.x + m_previewFrameRect.width + 1, c.y};
}
