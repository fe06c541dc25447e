// A view that draws an image over a background colour, cropped, scaled and turned
// by crop settings. The navigator draws its picture through it.
#pragma once

#include "platform/CropSettings.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

class FakeImageView : public QWidget {
    Q_OBJECT
public:
    // 0: the cropped part fits the view proportionally (it may be enlarged);
    // 1: the image is stretched to the view; any other value: unscaled.
    enum Scaling : quint64 { ProportionalFit = 0, StretchToView = 1, Unscaled = 2 };

    explicit FakeImageView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    void setImageScaling(quint64 scaling);
    quint64 imageScaling() const { return m_scaling; }
    void setBackgroundColor(const QColor& color);
    const QColor& backgroundColor() const { return m_bgColor; }
    // Keeps a copy; without crop settings only the background is drawn.
    void setCropSettings(const CropSettings& settings);
    void clearCropSettings();
    const std::optional<CropSettings>& cropSettings() const { return m_cropSettings; }

    // Gives up the image: the view then draws only its background.
    virtual void shutdown();

    // Draws the view's content into `painter` over `bounds` (what paintEvent does,
    // for a widget or any other paint device).
    void drawContent(QPainter& painter, const QRectF& bounds) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QColor m_bgColor = Qt::black;
    quint64 m_scaling = ProportionalFit;
    std::optional<CropSettings> m_cropSettings;
};
