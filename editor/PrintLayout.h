// Printing the corrected image: several copies to a page, each in its cell, turned
// to the cell's orientation, fitted, filled or scaled. The routine paints through a
// QPainter onto a page rectangle, so the same code prints to a printer and draws a
// page into a QImage.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QVariantMap>

class QPainter;

struct PrintOptions {
    // Turn the image when its orientation differs from the cell's.
    bool bAutoRotate = true;
    // Fit ("bFit") or fill the cell; when clear, the image keeps its fitted size
    // times the scale.
    bool bScaleToFit = true;
    bool bFit = true;
    // Shown as a percentage; the fitted size is multiplied by iScalePercent / 100.
    double iScalePercent = 100.0;
    // Index of the copies per page: 0 -> 1, 1 -> 2, 2 -> 4, 3 -> 6, 4 -> 9, 5 -> 16.
    int iCopiesPerPage = 0;

    // The options under their keys ("bAutoRotate", ...), and back; a missing or
    // unreadable value keeps the default.
    QVariantMap toMap() const;
    static PrintOptions fromMap(const QVariantMap& map);
};

namespace PrintLayout {

// Copies per page of a copies-per-page index; any index outside 1..5 gives 1.
int numRectsForCopiesPerPageIndex(int index);
// Cell `k` of the page rectangle `page` in y-up coordinates (row 0 at the page's
// origin, the bottom); a copy number past the last cell gives the last cell.
QRectF rectNumber(int k, const QRectF& page, int copiesPerPageIndex);
// The largest size of aspect `aspect` (width / height) inside `rect`; empty for a
// degenerate rectangle or aspect.
QSizeF sizeFitToRect(const QRectF& rect, double aspect);
// The same with the aspect inverted when the image's orientation differs from the
// rectangle's (a square rectangle counts as upright).
QSizeF sizeAutorotatedFitToRect(const QRectF& rect, double aspect);

// Where one copy goes: the destination rectangle in unturned page coordinates
// (centred on the cell), the part of the image drawn into it and whether it is
// turned by a quarter turn clockwise about the cell's centre.
struct Placement {
    QRectF cell;
    QRectF destination;
    QRectF source;
    bool turned = false;
};

// The placements of every copy of an image of `imageSize` on a page whose
// printable rectangle is `page`, in the painter's y-down coordinates. Empty for an
// empty image or page.
QList<Placement> placements(const QRectF& page, const QSizeF& imageSize, const PrintOptions& options);

// Paints the copies of `image` onto `page` of `painter`. A null image paints nothing.
void printImage(QPainter& painter, const QRectF& page, const QImage& image, const PrintOptions& options);

// Whether printing needs the full-size image: the page's printable area in points
// exceeds the preview-size bitmap's pixels (counted as points), or there is no
// preview-size bitmap.
bool needsFullSizeImage(const QSizeF& pagePoints, const QSize& previewImageSize);

}  // namespace PrintLayout
