/*
 * Paints a thumbnail with a red frame and turns left-button mouse input into changes of the shared
 * pane model. Mouse positions are converted to y-up points and passed to the drag object, whose
 * outcome act() carries out: cursor changes, a redraw, and the viewChanged signal. Without a model
 * the mouse events go to the base class. After shutdown() painting does nothing until
 * setImageRep() supplies a new image.
 */
#include "editor/Navigator.h"

#include "editor/BitmapImage.h"

#include "editor/PreviewRects.h"
#include "editor/YUpGeometry.h"
#include "platform/Bitmap.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>

namespace {
Q_LOGGING_CATEGORY(lcNavigator, "orcada.controls.navigator")
}

Navigator::Navigator(QWidget* parent) : FakeImageView(parent) {
    qCDebug(lcNavigator) << "Navigator init";
    setImageScaling(ProportionalFit);
    setMouseTracking(true);
}

Navigator::~Navigator() {
    // The override cursor belongs to the whole application, so one left behind would outlive this
    // widget.
    if (m_cursorPushed) QGuiApplication::restoreOverrideCursor();
}

void Navigator::setImageRep(const Bitmap& rep) {
    // Wrapped for the copy only: the view keeps pixels of its own.
    const QImage image = ImageOfBitmap(rep).copy();
    setImage(image);
    if (m_model) m_model->setImageSize({double(image.width()), double(image.height())});
    m_bShutDown = false;
    update();
}

float Navigator::previewZoom() const { return m_model ? m_model->previewZoom() : 1.0f; }

void Navigator::setPreviewZoom(float zoom) {
    if (!m_model) return;
    // This path redraws only the navigator; it does not call broadcast().
    m_model->setPreviewZoom(zoom);
    update();
}

RectD Navigator::getDrawingRect() const { return m_model ? navigator::drawingRect(*m_model, viewSize()) : RectD{}; }

void Navigator::shutdown() {
    m_bShutDown = true;
    FakeImageView::shutdown();
}

SizeD Navigator::viewSize() const { return {double(width()), double(height())}; }

PointD Navigator::toModel(const QMouseEvent* event) const { return yup::fromQt(event->position(), height()); }

// The crop settings are renewed at each paint because drawContent() shows only the background
// without them, and the model's orientation may have changed. setCropSettings() does not call
// update(), so setting them here schedules no further paint.
void Navigator::paintEvent(QPaintEvent*) {
    if (m_bShutDown) return;
    // The thumbnail shows the image turned as the preview shows it, so that the red
    // frame (in the turned thumbnail's coordinates) lies on what the preview shows.
    setCropSettings(CropSettings(m_model ? m_model->cropSettings().canvas_orientation : 0));
    QPainter painter(this);
    drawContent(painter, QRectF(rect()));
    if (!m_model) return;
    // The frame is drawn after the thumbnail to lie on top. drawContent() restores the painter, so
    // its quarter turn does not affect the frame.
    if (const auto frame = navigator::redFrameToDraw(*m_model, viewSize())) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(QColor(Qt::red), navigator::kRedFrameLineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(yup::toQt(*frame, height()));
    }
}

void Navigator::mousePressEvent(QMouseEvent* event) {
    if (!m_model || event->button() != Qt::LeftButton) {
        FakeImageView::mousePressEvent(event);
        return;
    }
    const PointD p = toModel(event);
    act(m_drag.press(*m_model, viewSize(), p), p);
}

void Navigator::mouseMoveEvent(QMouseEvent* event) {
    if (!m_model) {
        FakeImageView::mouseMoveEvent(event);
        return;
    }
    const PointD p = toModel(event);
    // During a drag the moves go to the drag object; otherwise they only choose the hover cursor.
    if (m_drag.dragging())
        act(m_drag.drag(*m_model, viewSize(), p), p);
    else
        updateCursor(p);
}

void Navigator::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_model || event->button() != Qt::LeftButton) {
        FakeImageView::mouseReleaseEvent(event);
        return;
    }
    act(m_drag.release(), toModel(event));
}

void Navigator::act(const navigator::Outcome& outcome, PointD p) {
    // The flag keeps at most one override on the application's cursor stack and pairs each restore
    // with a push made here.
    if (outcome.pushClosedHand && !m_cursorPushed) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        m_cursorPushed = true;
    }
    if (outcome.popCursor && m_cursorPushed) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorPushed = false;
    }
    // This comes after the pop, so the hover cursor is chosen for the release point once the
    // closed hand is gone.
    if (outcome.resetCursorRects) updateCursor(p);
    if (outcome.redraw) update();
    if (outcome.broadcast) broadcast();
}

void Navigator::updateCursor(PointD p) {
    if (!m_model) return;
    const RectD visible = yup::fromQt(QRectF(visibleRegion().boundingRect()), height());
    const auto area = navigator::openHandCursorRect(*m_model, viewSize(), visible);
    // The right and top edges are excluded: an area with x 10 and width 20 contains 10 but not 30.
    // With no area the result is false and the view's own cursor returns.
    const bool inside = area && p.x >= area->x && p.x < area->x + area->width && p.y >= area->y &&
                        p.y < area->y + area->height;
    if (inside)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}
