/*
 * Turns a page rectangle, an image size and the print options into one placement per copy, then
 * paints the placements. The placement step works on plain numbers: it asks the shared preview
 * geometry for the cells, converts them to the painter's y-down frame and decides turn,
 * destination and source for each cell. The paint step then applies the turn about the cell's
 * centre, so a destination is stored unturned and only lands inside its cell once that rotation is
 * applied. The options also convert to and from a variant map, and a separate test decides whether
 * the preview bitmap has enough pixels for the page.
 */
#include "editor/PrintLayout.h"

#include "editor/PreviewRects.h"

#include <QPaintEngine>
#include <QPainter>

#include <cmath>

QVariantMap PrintOptions::toMap() const {
    return {{QStringLiteral("bAutoRotate"), bAutoRotate},
            {QStringLiteral("bScaleToFit"), bScaleToFit},
            {QStringLiteral("bFit"), bFit},
            {QStringLiteral("iScalePercent"), iScalePercent},
            {QStringLiteral("iCopiesPerPage"), iCopiesPerPage}};
}

// Starts from the defaults and overwrites a field only when its key holds a usable value, so one
// bad entry does not disturb the others. The keys must stay identical to those in toMap().
PrintOptions PrintOptions::fromMap(const QVariantMap& map) {
    PrintOptions o;
    auto readBool = [&](const char* key, bool& out) {
        const QVariant v = map.value(QLatin1String(key));
        if (v.canConvert<bool>() && v.isValid()) out = v.toBool();
    };
    readBool("bAutoRotate", o.bAutoRotate);
    readBool("bScaleToFit", o.bScaleToFit);
    readBool("bFit", o.bFit);
    bool ok = false;
    const double scale = map.value(QStringLiteral("iScalePercent")).toDouble(&ok);
    // Zero, negative, infinite and NaN scales are rejected here, because the value later
    // multiplies the fitted size.
    if (ok && std::isfinite(scale) && scale > 0) o.iScalePercent = scale;
    const int copies = map.value(QStringLiteral("iCopiesPerPage")).toInt(&ok);
    // The index is stored without a range check; numRectsForCopiesPerPageIndex() later treats
    // anything outside 1..5 as one copy.
    if (ok) o.iCopiesPerPage = copies;
    return o;
}

namespace PrintLayout {

namespace {
// An empty fit is Qt's invalid size, as callers test with isEmpty()/isValid().
QSizeF toQSize(SizeD s) { return s.width > 0 && s.height > 0 ? QSizeF(s.width, s.height) : QSizeF(); }
}  // namespace

// The cell and fit formulas are the pane geometry's; this file only converts.
int numRectsForCopiesPerPageIndex(int index) { return PreviewRects::numRectsForCopiesPerPageIndex(index); }

// The result is still y-up, like the cell layout it comes from; placements() does the flip before
// anything is painted.
QRectF rectNumber(int k, const QRectF& page, int copiesPerPageIndex) {
    const RectD r = PreviewRects::rectNumber(k, {page.x(), page.y(), page.width(), page.height()}, copiesPerPageIndex);
    return {r.x, r.y, r.width, r.height};
}

QSizeF sizeFitToRect(const QRectF& rect, double aspect) {
    return toQSize(PreviewRects::sizeFitToRect({rect.x(), rect.y(), rect.width(), rect.height()}, aspect));
}

QSizeF sizeAutorotatedFitToRect(const QRectF& rect, double aspect) {
    return toQSize(PreviewRects::sizeAutorotatedFitToRect({rect.x(), rect.y(), rect.width(), rect.height()}, aspect));
}

QList<Placement> placements(const QRectF& page, const QSizeF& imageSize, const PrintOptions& o) {
    QList<Placement> out;
    const double W = imageSize.width(), H = imageSize.height();
    // The comparisons are written negated so that NaN sizes are refused along with zero and
    // negative ones; the divisions below rely on this.
    if (!(W > 0) || !(H > 0) || !(page.width() > 0) || !(page.height() > 0)) return out;
    const double a = W / H;
    const int n = numRectsForCopiesPerPageIndex(o.iCopiesPerPage);
    // The cells are laid out y-up from the page's bottom; they are turned into the
    // painter's y-down frame here and nowhere else.
    const QRectF pageUp(0, 0, page.width(), page.height());
    for (int i = 0; i < n; ++i) {
        const QRectF up = rectNumber(i, pageUp, o.iCopiesPerPage);
        Placement p;
        // Flips the cell vertically within the page: on a page 800 high with its top at 0, a cell
        // at y-up 0 and height 400 gets y 400, the lower half.
        p.cell = QRectF(page.left() + up.x(), page.top() + page.height() - up.y() - up.height(), up.width(),
                        up.height());
        const QPointF c = p.cell.center();
        const double ca = p.cell.width() / p.cell.height();
        // The comparisons are strict, so a square image or a square cell is not turned.
        p.turned = o.bAutoRotate && ((a < 1 && ca > 1) || (a > 1 && ca < 1));
        QRectF t = p.cell;
        double ta = ca;
        if (p.turned) {
            // The cell with its sides exchanged about the same centre, which the later quarter
            // turn maps back onto the cell. A 300 x 200 cell at (0, 0) gives (50, -50, 200, 300).
            t = QRectF(c.x() - p.cell.height() / 2, c.y() - p.cell.width() / 2, p.cell.height(), p.cell.width());
            ta = 1.0 / ca;
        }
        QSizeF dest;
        QSizeF src(W, H);
        if (o.bScaleToFit && o.bFit) {
            // Fit: the whole image shows and the tighter side decides. A 400 x 800 image (a = 0.5)
            // in a turned 200 x 300 area (ta = 0.67) becomes 150 x 300.
            dest = a > ta ? QSizeF(t.width(), t.width() / a) : QSizeF(t.height() * a, t.height());
        } else if (o.bScaleToFit) {
            dest = t.size();
            // Fill: the destination is the full area and the source is trimmed to its aspect
            // instead. The same 400 x 800 image keeps 400 x 600, and centring below drops 100 rows
            // at the top and at the bottom.
            src = a > ta ? QSizeF(ta * H, H) : QSizeF(W, W / ta);
        } else {
            dest = p.turned ? sizeAutorotatedFitToRect(t, a) : sizeFitToRect(t, a);
            // The percentage applies to both sides, so 50 prints a quarter of the fitted area.
            dest *= o.iScalePercent / 100.0;
        }
        p.destination = QRectF(c.x() - dest.width() / 2, c.y() - dest.height() / 2, dest.width(), dest.height());
        p.source = QRectF((W - src.width()) / 2, (H - src.height()) / 2, src.width(), src.height());
        out.push_back(p);
    }
    return out;
}

void printImage(QPainter& painter, const QRectF& page, const QImage& image, const PrintOptions& options) {
    if (image.isNull()) return;
    const QList<Placement> list = placements(page, QSizeF(image.size()), options);
    // Copy compositing where the device has it; a printer's engine that lacks it
    // draws the opaque picture the same way over the white page.
    const bool porterDuff =
        painter.paintEngine() != nullptr && painter.paintEngine()->hasFeature(QPaintEngine::PorterDuff);
    for (const Placement& p : list) {
        painter.save();
        const QPointF c = p.cell.center();
        // Painter transforms apply to points in reverse order of the calls: the centre moves to
        // the origin, the turn happens there, and the centre moves back. Save and restore keep one
        // copy's turn from adding to the next.
        painter.translate(c);
        // A quarter turn clockwise on the page: +90 degrees in the y-down frame.
        painter.rotate(p.turned ? 90.0 : 0.0);
        painter.translate(-c);
        if (porterDuff) painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(p.destination, image, p.source);
        painter.restore();
    }
}

// Compares areas, not sides, and equality keeps the preview. A 612 x 792 point area is 484704, so
// a 1200 x 800 preview (960000) suffices while a 600 x 400 one (240000) does not. The cast makes
// the pixel product a double, avoiding integer overflow.
bool needsFullSizeImage(const QSizeF& pagePoints, const QSize& previewImageSize) {
    if (previewImageSize.isEmpty()) return true;
    return pagePoints.width() * pagePoints.height() >
           static_cast<double>(previewImageSize.width()) * previewImageSize.height();
}

}  // namespace PrintLayout
