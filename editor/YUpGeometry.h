// The one conversion between the editor's y-up geometry (PreviewRects, the
// navigator's maths: origin at the view's lower-left corner, y pointing up) and Qt's
// y-down widget coordinates (origin at the top-left corner). Used only in paint and
// mouse handlers; nothing else flips y.
//
// `viewHeight` is the height of the widget the coordinates belong to;
// fromQt(toQt(v, h), h) == v.
#pragma once

#include "platform/CropSettings.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace yup {

inline QPointF toQt(PointD p, double viewHeight) { return {p.x, viewHeight - p.y}; }
inline PointD fromQt(QPointF p, double viewHeight) { return {p.x(), viewHeight - p.y()}; }

// A y-up rectangle's origin is its lower-left corner, a Qt rectangle's its upper-left.
inline QRectF toQt(RectD r, double viewHeight) { return {r.x, viewHeight - r.y - r.height, r.width, r.height}; }
inline RectD fromQt(const QRectF& r, double viewHeight) {
    return {r.x(), viewHeight - r.y() - r.height(), r.width(), r.height()};
}

inline QSizeF toQt(SizeD s) { return {s.width, s.height}; }
inline SizeD fromQt(QSizeF s) { return {s.width(), s.height()}; }

} // namespace yup
