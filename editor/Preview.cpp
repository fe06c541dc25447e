#include "editor/Preview.h"

#include "editor/BitmapImage.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "editor/PrintOptionsPage.h"
#include "editor/YUpGeometry.h"

namespace {

// How near the split line (strictly, in points) a press grabs it.
constexpr double kSplitterGrab = 10.0;
// One notch of a mouse wheel in eighths of a degree.
constexpr int kWheelNotch = 120;

bool isEmptyRect(const RectD& r) { return !(r.width > 0) || !(r.height > 0); }

RectD shifted(const RectD& r, PointD d) { return {r.x + d.x, r.y + d.y, r.width, r.height}; }

// Where and how one image is drawn: `dest` (view points, y up) is in the unturned
// frame of the geometry; the drawing turns it `quarterTurns` times clockwise about
// `centre`, then moves it by `shift`, and shows only what falls inside `clip`.
struct Placement {
    RectD dest;
    int quarterTurns = 0;
    PointD centre;
    PointD shift;
    RectD clip;
};

// Draws the part `source` (image pixels, y up) of `image` at `at`: the destination
// is cut to what of it lands inside the clip, and the source shrinks with it.
void drawClipped(QPainter& painter, const QImage& image, const RectD& source, const Placement& at, double viewHeight) {
    const RectD& dest = at.dest;
    if (image.isNull() || isEmptyRect(dest) || isEmptyRect(source) || isEmptyRect(at.clip)) return;
    const CropSettings turn(at.quarterTurns);
    const RectD clipUnturned = turn.getRectRotatedBackAround(shifted(at.clip, {-at.shift.x, -at.shift.y}), at.centre);
    const RectD d = intersectRects(dest, clipUnturned);
    if (isEmptyRect(d)) return;
    const double kx = source.width / dest.width, ky = source.height / dest.height;
    const RectD s{source.x + (d.x - dest.x) * kx, source.y + (d.y - dest.y) * ky, source.width * d.width / dest.width,
                  source.height * d.height / dest.height};
    if (isEmptyRect(s)) return;

    painter.save();
    painter.setClipRect(yup::toQt(at.clip, viewHeight));
    // A shift in the y-up frame is the same shift with y negated in Qt's frame; the
    // quarter turns are clockwise on the screen, a positive angle in Qt's y-down frame.
    painter.translate(at.shift.x, -at.shift.y);
    if (at.quarterTurns != 0) {
        const QPointF c(at.centre.x, viewHeight - at.centre.y);
        painter.translate(c);
        painter.rotate(90.0 * at.quarterTurns);
        painter.translate(-c);
    }
    const QRectF target = yup::toQt(d, viewHeight);
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image, yup::toQt(s, image.height()));
    painter.restore();
}

}  // namespace

Preview::Preview(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);  // the split cursor follows the pointer without a button
    connect(&m_driver, &PreviewDriver::needsDisplay, this, qOverload<>(&QWidget::update));
}

Preview::~Preview() {
    if (m_dragging || m_draggingSplitter) QGuiApplication::restoreOverrideCursor();
    m_driver.setModel(nullptr);  // the zoom source goes before the driver
}

void Preview::setPlugin(PreviewHost* plugin) { m_driver.setPlugin(plugin); }

void Preview::setTopTitle(QLabel* label) { m_topTitle = label; }

void Preview::setZoomLabel(QLabel* label) { m_zoomLabel = label; }

// ---------------------------------------------------------------- geometry and zoom

void Preview::setModel(PreviewRects* model, QSlider* updateSlider) {
    m_model = model;
    m_zoomSource.rects = model;
    m_driver.setModel(model ? &m_zoomSource : nullptr);
    if (m_topTitle) {
        const QString key = model ? model->topTitleStringID() : QString();
        m_topTitle->setText(key.isEmpty() || !plugin() ? QString() : plugin()->stringFromStringTableID(key));
    }
    if (updateSlider && m_driver.originalScalingFactor() > 0) {
        const double maximum = sliderMaximumForZoom();
        if (maximum > 0) updateSlider->setMaximum(std::max(1, static_cast<int>(std::lround(maximum))));
    }
    update();
}

double Preview::sliderMaximumForZoom() const {
    const float scaling = m_driver.originalScalingFactor();
    if (!m_model || !(scaling > 0)) return 0;
    const float k = m_model->previewScale() * scaling;
    return k > 0 ? 2.0 / k : 0;
}

float Preview::previewZoom() const { return m_model ? m_model->previewZoom() : 1.0f; }

void Preview::setPreviewZoom(float zoom) {
    if (!m_model) return;
    m_model->setPreviewZoom(zoom);
    if (m_zoomLabel) {
        const float percent = m_model->previewScale() * zoom * m_driver.originalScalingFactor() * 100.0f;
        m_zoomLabel->setText(QString::asprintf("%3.1f%% ", static_cast<double>(percent)));
    }
    m_driver.previewZoomChanged();
    ensureSplitterVisible();
    update();
    broadcast();
}

float Preview::getActualZoom() const {
    if (!m_model) return 0;
    return m_model->previewScale() * m_model->previewZoom() * m_driver.originalScalingFactor();
}

float Preview::getPreviewZoomForActualZoom(float actual) const {
    const float scaling = m_driver.originalScalingFactor();
    if (scaling == 0 || !m_model) return 1.0f;
    const float k = m_model->previewScale() * scaling;
    return k > 0 ? actual / k : 1.0f;
}

void Preview::ensureSplitterVisible() {
    if (!m_model || !m_model->isSplitView() || !m_driver.getOriginalImageRep()) return;
    const RectD r = m_model->redFrameRect();
    const PointD g = m_model->navigatorOffset();
    const RectD n = m_model->navigatorImageRect();
    if (isEmptyRect(n)) return;
    const double fx = (r.x + g.x - n.x) / n.width, fy = (r.y + g.y - n.y) / n.height;
    const double fw = r.width / n.width, fh = r.height / n.height;
    const PointD s = m_splitterPos;
    if (s.x <= fx || s.x > fx + fw || s.y <= fy || s.y > fy + fh) m_splitterPos = {fx + fw * 0.5, fy + fh * 0.5};
}

void Preview::snapSplitter() {
    const RectD v = getVisibleRect();
    const RectD b = getBoundsForCrop();
    if (v.x < 0) qWarning("visibleImageRect.x negative");
    double x = b.width > 0 ? (v.x - b.x) / b.width : 0;
    if (!(x >= 0)) x = 0;  // negative or undefined
    m_splitterPos.x = x;
    update();
}

void Preview::toggleBeforeAfter() {
    if (m_model) m_model->toggleShows();
    update();
}

RectD Preview::getBoundsForCrop() const { return {0, 0, static_cast<double>(width()), static_cast<double>(height())}; }

RectD Preview::getVisibleRect() const {
    if (!m_model) return {};
    return m_model->cropSettings().getRectRotatedAround(m_model->originalDrawingRect(),
                                                        m_model->getCenterScreenOriginal());
}

RectD Preview::getFitToWindowImageFrame(const CropSettings& settings) const {
    const auto image = m_driver.getOriginalImageRep();
    const RectD b = getBoundsForCrop();
    if (!image || image->Empty() || isEmptyRect(b)) return {};
    double w = image->width, h = image->height;
    if (settings.canvas_orientation & 1) std::swap(w, h);
    const double aspect = w / h;
    double fw, fh;
    if (aspect > b.width / b.height) {
        fw = b.width;
        fh = fw / aspect;
    } else {
        fh = b.height;
        fw = fh * aspect;
    }
    return {b.x + (b.width - fw) * 0.5, b.y + (b.height - fh) * 0.5, fw, fh};
}

bool Preview::cursorIsOverSplitter(PointD p) const {
    if (!m_model || !m_model->isSplitView()) return false;
    const RectD b = getBoundsForCrop();
    if (m_model->isSplitterHor()) return std::fabs(p.y - (b.y + m_splitterPos.y * b.height)) < kSplitterGrab;
    return std::fabs(p.x - (b.x + m_splitterPos.x * b.width)) < kSplitterGrab;
}

void Preview::drawOutline(QPainter& painter) const {
    painter.save();
    painter.setPen(QPen(Qt::black, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()));
    painter.restore();
}

void Preview::broadcast() { emit navChanged(); }

void Preview::handleNotify() { update(); }

// ---------------------------------------------------------------- drawing

void Preview::setDisplayTransform(DisplayTransform transform) {
    m_displayTransform = std::move(transform);
    for (DisplayCopy& copy : m_displayCopies) copy = {};
    update();
}

const Bitmap& Preview::forDisplay(const std::shared_ptr<const Bitmap>& image, int slot) {
    if (!m_displayTransform) return *image;
    DisplayCopy& copy = m_displayCopies[slot];
    const bool same = !copy.source.expired() && !copy.source.owner_before(image) && !image.owner_before(copy.source) &&
                      copy.converted.width == image->width && copy.converted.height == image->height;
    if (!same) {
        copy.source = image;
        copy.converted = *image;
        m_displayTransform(copy.converted);
    }
    return copy.converted;
}

void Preview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawPreview(painter);
}

void Preview::drawPreview(QPainter& painter) {
    if (m_driver.isShutDown() || !m_model) return;
    const RectD bounds = getBoundsForCrop();
    if (isEmptyRect(bounds)) return;
    const double viewHeight = bounds.height;
    const float scaling = m_driver.originalScalingFactor();

    // The full-size images are drawn under the driver's mutex. A run that holds it
    // has cleared corrFullReady(); should one start between the check and the lock,
    // this paint shows the preview-size images instead of waiting for the run.
    bool full = scaling > 0 && m_driver.needFullImage(m_model->previewZoom()) && m_driver.corrFullReady();
    std::unique_lock<std::mutex> fullLock;
    if (full) {
        fullLock = std::unique_lock(m_driver.mutexAccessToFullImage(), std::try_to_lock);
        full = fullLock.owns_lock() && m_driver.corrFullReady();
        if (!full && fullLock.owns_lock()) fullLock.unlock();
    }
    const std::shared_ptr<const Bitmap> corrected = full ? m_driver.correctedImageFull() : m_driver.getCorrectedImage();
    if (!corrected || corrected->Empty()) return;
    std::shared_ptr<const Bitmap> original = full ? m_driver.originalImageFull() : m_driver.getOriginalImageRep();
    bool originalFull = full;
    if (full && (!original || original->Empty())) {
        original = m_driver.getOriginalImageRep();
        originalFull = false;
    }

    // The drawing rectangles are those of the unturned image; both images are turned
    // by the file's quarter turns about the first pane's centre when drawn.
    const int turns = ((m_model->cropSettings().canvas_orientation % 4) + 4) % 4;
    const PointD centre = m_model->getCenterScreenOriginal();
    RectD rc = m_model->imageFrameRect();
    RectD ro = m_model->imageFrameRect();
    const RectD dc = m_model->previewDrawingRect();
    const RectD dOrig = m_model->originalDrawingRect();
    bool showsPreview = m_model->showsPreview();
    bool showsOriginal = m_model->showsOriginal();
    RectD clipCorrected = bounds, clipOriginal = bounds;

    RectD line;
    if (m_model->isSplitView()) {
        if (isEmptyRect(dc)) return;
        // The line divides what is on show: each image keeps its side of it, the
        // line held on the image.
        const RectD visible = getVisibleRect();
        if (!m_model->isSplitterHor()) {
            const double x = std::clamp(bounds.x + m_splitterPos.x * bounds.width, visible.x, visible.x + visible.width);
            line = intersectRects({bounds.x + m_splitterPos.x * bounds.width, bounds.y, 1, bounds.height}, visible);
            // "Before" on the left, the corrected image on the right.
            clipOriginal = {bounds.x, bounds.y, x - bounds.x, bounds.height};
            clipCorrected = {x, bounds.y, bounds.x + bounds.width - x, bounds.height};
        } else {
            const double y =
                std::clamp(bounds.y + m_splitterPos.y * bounds.height, visible.y, visible.y + visible.height);
            line = intersectRects({bounds.x, bounds.y + m_splitterPos.y * bounds.height, bounds.width, 1}, visible);
            // The corrected image below, "before" above.
            clipCorrected = {bounds.x, bounds.y, bounds.width, y - bounds.y};
            clipOriginal = {bounds.x, y, bounds.width, bounds.y + bounds.height - y};
        }
        showsPreview = showsOriginal = true;
    }

    if (full) rc = {rc.x / scaling, rc.y / scaling, rc.width / scaling, rc.height / scaling};
    if (originalFull) ro = {ro.x / scaling, ro.y / scaling, ro.width / scaling, ro.height / scaling};

    if (showsPreview) {
        // Side by side, the corrected image moves into the right-hand pane; in the
        // other layouts the shift is zero.
        const PointD c = m_model->isHorizontal() ? m_model->getCenterScreenOriginal() : m_model->getCenterScreenCorrected();
        const PointD o = m_model->getCenterScreenOriginal();
        drawClipped(painter, ImageOfBitmap(forDisplay(corrected, 0)), rc, {dc, turns, centre, {c.x - o.x, o.y - c.y}, clipCorrected},
                    viewHeight);
    }
    if (showsOriginal && original) {
        // One above the other, "before" goes into the upper pane.
        const PointD shift = m_model->isHorizontal() ? PointD{0, bounds.height * 0.5 + 1} : PointD{};
        drawClipped(painter, ImageOfBitmap(forDisplay(original, 1)), ro, {dOrig, turns, centre, shift, clipOriginal}, viewHeight);
    }
    if (!isEmptyRect(line)) {
        // The split line: its rectangle is one point wide.
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(yup::toQt(line, viewHeight), Qt::white);
        painter.restore();
    }
}

// ---------------------------------------------------------------- mouse

PointD Preview::yUpPosition(const QPointF& qtPos) const { return yup::fromQt(qtPos, height()); }

void Preview::updateHoverCursor(PointD p) {
    if (cursorIsOverSplitter(p))
        setCursor(m_model->isSplitterHor() ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    else
        unsetCursor();
}

void Preview::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_model || m_dragging || m_draggingSplitter) {
        QWidget::mousePressEvent(event);
        return;
    }
    const PointD p = yUpPosition(event->position());
    const bool split = m_model->isSplitView();
    m_toggledOnPress = !split;
    if (!split) toggleBeforeAfter();  // pressing shows the other image
    if (split && cursorIsOverSplitter(p)) {
        m_draggingSplitter = true;
        QGuiApplication::setOverrideCursor(m_model->isSplitterHor() ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    } else {
        m_dragging = true;
        m_dragStart = p;
        m_correction = m_model->previewOffset();
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
    }
    event->accept();
}

void Preview::mouseMoveEvent(QMouseEvent* event) {
    const PointD p = yUpPosition(event->position());
    if (!m_model) return;
    if (m_dragging) {
        const PointD v = m_model->cropSettings().transformVector(PointD{p.x - m_dragStart.x, p.y - m_dragStart.y});
        m_model->setPreviewOffset({m_correction.x + v.x, m_correction.y + v.y});
    } else if (m_draggingSplitter) {
        const RectD b = getBoundsForCrop();
        const RectD inside = intersectRects(b, getVisibleRect());
        if (isEmptyRect(inside)) return;  // no image to put the line on
        if (m_model->isSplitterHor())
            m_splitterPos.y = (std::clamp(p.y, inside.y, inside.y + inside.height) - b.y) / b.height;
        else
            m_splitterPos.x = (std::clamp(p.x, inside.x, inside.x + inside.width) - b.x) / b.width;
    } else {
        updateHoverCursor(p);
        return;
    }
    update();
    broadcast();
}

void Preview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_model) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const PointD p = yUpPosition(event->position());
    if (m_toggledOnPress && !m_model->isSplitView()) toggleBeforeAfter();  // the first image again
    m_toggledOnPress = false;
    if (m_dragging) {
        m_dragging = false;
        m_correction = {};
        QGuiApplication::restoreOverrideCursor();
        updateHoverCursor(p);
        broadcast();
    } else if (m_draggingSplitter) {
        m_draggingSplitter = false;
        QGuiApplication::restoreOverrideCursor();
        updateHoverCursor(p);
    }
    event->accept();
}

// ---------------------------------------------------------------- wheel and gestures

void Preview::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (event->phase() == Qt::ScrollMomentum) return;  // inertia neither zooms nor swipes
    const QPoint delta = event->angleDelta();
    if (event->phase() == Qt::ScrollBegin) {
        m_trackingSwipe = true;
        m_swipeDeltaX = m_swipeDeltaY = 0;
    }
    if (m_trackingSwipe) {
        m_swipeDeltaX += delta.x();
        m_swipeDeltaY += delta.y();
    }

    // One zoom step per notch; finer wheels add up to notches, a turn of direction
    // starts afresh.
    if (delta.y() != 0) {
        if ((m_wheelRemainder > 0) != (delta.y() > 0)) m_wheelRemainder = 0;
        m_wheelRemainder += delta.y();
        while (std::abs(m_wheelRemainder) >= kWheelNotch) {
            const bool up = m_wheelRemainder > 0;
            m_wheelRemainder += up ? -kWheelNotch : kWheelNotch;
            if (plugin()) plugin()->zoomRelative(0, up);
        }
    }

    if (event->phase() == Qt::ScrollEnd && m_trackingSwipe) {
        m_trackingSwipe = false;
        // A mostly horizontal burst is a swipe to the next or the previous file.
        if (m_swipeDeltaX != 0 && std::fabs(m_swipeDeltaX) > std::fabs(m_swipeDeltaY) && plugin()) {
            if (m_swipeDeltaX > 0)
                plugin()->toNext();
            else
                plugin()->toPrev();
        }
        m_swipeDeltaX = m_swipeDeltaY = 0;
    }
}

bool Preview::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            if (plugin()) plugin()->zoomRelative(static_cast<float>(gesture->value() + 1.0), false);
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------- printing

void Preview::setImageToPrint(std::shared_ptr<const Bitmap> bitmap) { m_imageToPrint = std::move(bitmap); }

void Preview::startPreparingFullResForPrint() {
    freeImagesForPrint();
    m_driver.setForceFullresProcessing(true);
    m_driver.applyCorrectionThreaded();
}

void Preview::freeImagesForPrint() { m_imageToPrintFull.reset(); }

QImage Preview::makeFullSizePrintImage() {
    // Outside any painting: the full-size run queued for the print finishes and its
    // bitmap is installed before the print image is made of it.
    m_driver.waitForWorker();
    m_driver.deliverFinishedRuns();
    m_driver.setForceFullresProcessing(false);
    m_imageToPrintFull.reset();
    const std::shared_ptr<const Bitmap> corrected = m_driver.correctedImageFull();
    PreviewHost* host = plugin();
    if (!corrected || corrected->Empty() || !host) return {};
    std::unique_ptr<Bitmap> made = host->createCropRotatedBitmapImageRepWithCurrentSettings(*corrected);
    if (!made || made->Empty()) return {};
    m_imageToPrintFull = std::move(made);
    return ImageOfBitmap(*m_imageToPrintFull);
}

bool Preview::printPage(QPaintDevice& device, const QRectF& page, const QSizeF& pagePoints,
                        const PrintOptions& options, QString* error) {
    const QImage preview = m_imageToPrint ? ImageOfBitmap(*m_imageToPrint) : QImage();
    return PrintToPaintDevice(device, page, pagePoints, preview, [this] { return makeFullSizePrintImage(); },
                              options, error);
}

bool Preview::print(QPrinter& printer, const PrintOptions& options, QString* error) {
    const QImage preview = m_imageToPrint ? ImageOfBitmap(*m_imageToPrint) : QImage();
    return PrintToPrinter(printer, preview, [this] { return makeFullSizePrintImage(); }, options, error);
}

bool Preview::runPrintDialog(QPrinter& printer, const StringTable& strings, PrintOptions& options, QString* error) {
    const QImage preview = m_imageToPrint ? ImageOfBitmap(*m_imageToPrint) : QImage();
    return RunPrintDialog(this, printer, strings, options, preview, [this] { return makeFullSizePrintImage(); },
                          error);
}
