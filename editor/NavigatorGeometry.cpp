// The navigator's maths (see NavigatorGeometry.h).
#include "editor/NavigatorGeometry.h"

namespace navigator {

namespace {

PointD center(SizeD viewSize) { return {viewSize.width / 2, viewSize.height / 2}; }

// Half-open on both axes: the left and lower edges belong to the rectangle, the right and upper
// ones do not. With x = 10 and width = 20, 10 is inside and 30 is outside.
bool contains(RectD r, PointD p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

} // namespace

RectD drawingRect(const PreviewRects& model, SizeD viewSize) {
    RectD r = model.redOffsetRect();
    const PointD c = center(viewSize);
    r.x += c.x;
    r.y += c.y;
    return r;
}

std::optional<RectD> redFrameToDraw(const PreviewRects& model, SizeD viewSize) {
    // Negated so that a NaN zoom gives no frame either.
    if (!(model.previewZoom() > 1.0f)) return std::nullopt;
    return drawingRect(model, viewSize);
}

std::optional<RectD> openHandCursorRect(const PreviewRects& model, SizeD viewSize, RectD visibleRect) {
    const RectD r = intersectRects(visibleRect, drawingRect(model, viewSize));
    if (!(r.width > 0) || !(r.height > 0)) return std::nullopt;
    return r;
}

Outcome Drag::press(PreviewRects& model, SizeD viewSize, PointD p) {
    const CropSettings& t = model.cropSettings();
    const PointD c = center(viewSize);
    const PointD d{p.x - c.x, p.y - c.y};
    const PointD u = t.transformVectorInverse(d);
    m_dragging = contains(drawingRect(model, viewSize), p);
    if (m_dragging) {
        m_correction = model.navigatorOffset();
        // The centre is added back to the unturned vector, as drag() does for each step, so it
        // cancels out when the two points are subtracted there.
        m_dragStart = {u.x + c.x, u.y + c.y};
        return {.pushClosedHand = true};
    }
    model.setNavigatorOffset(t.transformVector(u));
    return {.redraw = true, .broadcast = true};
}

Outcome Drag::drag(PreviewRects& model, SizeD viewSize, PointD p) {
    if (!m_dragging) return {};
    const CropSettings& t = model.cropSettings();
    const PointD c = center(viewSize);
    const PointD d = t.transformVectorInverse({p.x - c.x, p.y - c.y});
    const PointD u{d.x + c.x, d.y + c.y};
    const PointD k = t.transformVectorInverse(m_correction);
    // Worked out from the press each time, not from the last step, so bounding by the model leaves
    // no drift: k.x = 5, pressed at 60 and now at 70, gives 15.
    const PointD v{k.x + u.x - m_dragStart.x, k.y + u.y - m_dragStart.y};
    model.setNavigatorOffset(t.transformVector(v));
    return {.redraw = true, .broadcast = true};
}

Outcome Drag::release() {
    // A release that ends no drag asks for no popCursor, which keeps it paired with the
    // pushClosedHand of press().
    if (!m_dragging) return {};
    m_dragging = false;
    m_correction = {0, 0};
    return {.redraw = true, .broadcast = true, .popCursor = true, .resetCursorRects = true};
}

} // namespace navigator
