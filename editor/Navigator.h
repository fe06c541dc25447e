// The navigator: a small view of the whole image as a thumbnail and, while the
// preview is zoomed in beyond the fit, a red frame around the part the preview shows.
// Pressing inside the frame and dragging pans the preview; clicking outside it centres
// the visible part on the clicked point.
//
// The navigator and the preview share one pane geometry (PreviewRects), which the
// window owns and hands to both; the navigator refers to it without owning it. The
// maths of the frame and of the drags is navigator::Drag (NavigatorGeometry.h); this
// widget converts its mouse positions to y-up points and acts on the outcome. Whoever
// builds the window connects Preview::navChanged to handleNotify() and viewChanged()
// to the preview's redraw.
//
// The window also gives the model the navigator's frame (setNavigatorFrameRect) when
// it lays the window out: the thumbnail's scale and the red frame come from it.
//
// GUI thread only.
#pragma once

#include "editor/FakeImageView.h"
#include "editor/NavigatorGeometry.h"

struct Bitmap;
class PreviewRects;

class Navigator : public FakeImageView {
    Q_OBJECT
public:
    // Proportional fit, mouse tracking on (for the open-hand cursor), no model yet.
    explicit Navigator(QWidget* parent = nullptr);
    // Restores the cursor of before a drag still under way.
    ~Navigator() override;

    // Copies `rep` (8 or 16 bits per sample, premultiplied) into the view's image,
    // gives the model the image's size and makes the view draw again after a
    // shutdown. An empty bitmap leaves the image empty (only the background shows).
    void setImageRep(const Bitmap& rep);

    PreviewRects* model() const { return m_model; }
    // Only stores the reference; null detaches the navigator (it then draws the
    // thumbnail without a frame and ignores the mouse).
    void setModel(PreviewRects* model) { m_model = model; }

    // The model's zoom (1.0 is the fit); 1.0 without a model.
    float previewZoom() const;
    // Sets the model's zoom and redraws.
    void setPreviewZoom(float zoom);

    // The red frame in the view's y-up coordinates (the empty rectangle without a model).
    RectD getDrawingRect() const;

    // Draws nothing at all from now on, not even the background, and gives up the
    // image, until the next setImageRep().
    void shutdown() override;
    bool isShutDown() const { return m_bShutDown; }

    // Whether a drag that began inside the red frame is under way.
    bool isDragging() const { return m_drag.dragging(); }

public Q_SLOTS:
    // A zoom control's value.
    void takeFloatValueFrom(float value) { setPreviewZoom(value); }
    // The preview changed its zoom or pan: redraw.
    void handleNotify() { update(); }
    // Tells the preview the navigator moved the visible part.
    void broadcast() { Q_EMIT viewChanged(); }

Q_SIGNALS:
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SizeD viewSize() const;
    PointD toModel(const QMouseEvent* event) const;
    void act(const navigator::Outcome& outcome, PointD p);
    // The open hand over the red frame's visible part, else the view's own cursor.
    void updateCursor(PointD p);

    PreviewRects* m_model = nullptr;
    navigator::Drag m_drag;
    bool m_cursorPushed = false;
    bool m_bShutDown = false;
};
