#include "editor/FakeImageView.h"

#include <QLoggingCategory>
#include <QPainter>

namespace {
Q_LOGGING_CATEGORY(lcFakeImage, "orcada.controls.fakeimage")
}

FakeImageView::FakeImageView(QWidget* parent) : QWidget(parent) {
    qCDebug(lcFakeImage) << "FakeImage init";
}

void FakeImageView::setImage(const QImage& image) {
    m_image = image;
    update();
}

void FakeImageView::setImageScaling(quint64 scaling) {
    m_scaling = scaling;
    update();
}

void FakeImageView::setBackgroundColor(const QColor& color) {
    m_bgColor = color;
    update();
}

void FakeImageView::setCropSettings(const CropSettings& settings) { m_cropSettings = settings; }

void FakeImageView::clearCropSettings() { m_cropSettings.reset(); }

void FakeImageView::shutdown() {
    m_image = QImage();
    update();
}

void FakeImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawContent(painter, QRectF(rect()));
}

void FakeImageView::drawContent(QPainter& painter, const QRectF& bounds) const {
    painter.fillRect(bounds, m_bgColor);
    if (m_image.isNull() || !m_cropSettings) return;

    const CropSettings& cs = *m_cropSettings;
    const SizeD s{static_cast<double>(m_image.width()), static_cast<double>(m_image.height())};
    const SizeD c = cs.getCropRotateSizeForImageSize(s);

    // The size of the scaled copy of the image.
    SizeD scaled = s;
    if (m_scaling == ProportionalFit) {
        // A degenerate crop leaves nothing to fit: draw only the background.
        if (!(c.width > 0) || !(c.height > 0)) return;
        const double k = static_cast<float>(std::min(bounds.width() / c.width, bounds.height() / c.height));
        scaled = SizeD{s.width * k, s.height * k};
    } else if (m_scaling == StretchToView) {
        scaled = SizeD{bounds.width(), bounds.height()};
    }

    // The crop in the scaled copy gives the drawn size; the same crop in the image's
    // own pixels is the source (scaling the copy first and cropping it after is the
    // same picture).
    const RectD r = cs.getCropRectInImageSize(scaled);
    const RectD src = cs.getCropRectInImageSize(s);
    if (!(r.width > 0) || !(r.height > 0) || !(src.width > 0) || !(src.height > 0)) return;

    painter.save();
    // The quarter turns are clockwise on the screen: a positive angle in Qt's y-down frame.
    const QPointF half(bounds.width() * 0.5, bounds.height() * 0.5);
    painter.translate(bounds.topLeft() + half);
    painter.rotate(90.0 * cs.canvas_orientation);
    painter.translate(-half);
    const QRectF target((bounds.width() - r.width) * 0.5, (bounds.height() - r.height) * 0.5, r.width,
                        r.height);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, m_image, QRectF(src.x, src.y, src.width, src.height));
    painter.restore();
}
