// The editor's preview: draws the "before" and "after" images of the current layout
// (single pane, split by a line, side by side, one above the other), answers the
// mouse (pan, split-line drag, before/after toggle), the wheel, trackpad gestures,
// and prints the corrected image.
//
// The widget owns one PreviewDriver (the buffers and correction runs) and reads every
// position from the pane geometry of the current layout (PreviewRects, y-up points);
// the conversion to Qt's y-down coordinates happens only in paintEvent and the mouse
// handlers. The images are corrected upright; the geometry's quarter turns (its crop
// settings, which the window gives it for the current file) are applied when drawing,
// and the split line, the pan and the navigator follow the turned picture. It keeps only the split position, the drag state and the print bitmaps.
//
// Zoom and pan changes are announced by navChanged(); the navigator's viewChanged()
// goes to handleNotify(), which repaints. Whoever builds the window connects both.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "editor/PreviewDriver.h"
#include "editor/PreviewHost.h"
#include "editor/PreviewRects.h"
#include "editor/PrintLayout.h"
#include "platform/Bitmap.h"
#include "platform/CropSettings.h"

class QLabel;
class QPaintDevice;
class QPainter;
class QPrinter;
class QSlider;
class StringTable;

class Preview : public QWidget {
    Q_OBJECT
    // The zoom factor of the current geometry, for bindings of the zoom controls.
    Q_PROPERTY(float previewZoom READ previewZoom WRITE setPreviewZoom NOTIFY navChanged)

public:
    explicit Preview(QWidget* parent = nullptr);
    ~Preview() override;

    // The buffers and correction runs (image hand-over, observing, shutdown ...).
    PreviewDriver* driver() { return &m_driver; }
    const PreviewDriver* driver() const { return &m_driver; }

    // --- Surroundings (borrowed) ------------------------------------------------
    // The window controller: zoom steps, string-table texts, file navigation and
    // the crop-and-turn of the print image. Also handed to the driver.
    void setPlugin(PreviewHost* plugin);
    PreviewHost* plugin() const { return m_driver.plugin(); }
    // Optional outlets: the layout's title and the actual zoom in percent.
    void setTopTitle(QLabel* label);
    void setZoomLabel(QLabel* label);

    // --- Geometry, zoom and split -------------------------------------------------
    // Makes `model` the current geometry (not owned; null = none, nothing is drawn).
    // The top title shows the string-table text of its title key (empty for the
    // two-pane layouts). With a slider and a known scaling factor the slider's
    // maximum becomes sliderMaximumForZoom(), rounded to the nearest whole number.
    void setModel(PreviewRects* model, QSlider* updateSlider = nullptr);
    PreviewRects* model() const { return m_model; }
    // The zoom at which one full-size pixel covers two screen points:
    // 2 / (previewScale x originalScalingFactor); 0 while either is unknown.
    double sliderMaximumForZoom() const;

    float previewZoom() const;
    // Stores the zoom in the geometry, updates the zoom label, starts a run when the
    // image size needed changed, keeps the split line in view, repaints and
    // announces navChanged().
    void setPreviewZoom(float zoom);
    // Screen points per full-size pixel.
    float getActualZoom() const;
    // The zoom factor giving the actual zoom `actual`; 1 while the full size is unknown.
    float getPreviewZoomForActualZoom(float actual) const;

    // Split position as fractions of the bounds (x for a vertical line, y for a
    // horizontal one); (0.5, 0.5) at the start.
    PointD getSplitterPos() const { return m_splitterPos; }
    void setSplitterPos(PointD pos) { m_splitterPos = pos; }
    void setScaleFactor(float factor) { m_scaleFactor = factor; }
    float scaleFactor() const { return m_scaleFactor; }
    void setMaxZoomToFit(double zoom) { m_maxZoomToFit = zoom; }
    double maxZoomToFit() const { return m_maxZoomToFit; }

    // Split layout with a "before" image: when the split position lies outside the
    // part of the image on show (the navigator's red frame), it moves to its centre.
    void ensureSplitterVisible();
    // Moves a vertical split line to the left edge of the visible image (after a
    // quarter turn).
    void snapSplitter();
    // Shows the other image of the single pane and repaints.
    void toggleBeforeAfter();

    // (0, 0, width, height) in y-up points.
    RectD getBoundsForCrop() const;
    // Where the "before" image is shown: its drawing rectangle turned by the
    // geometry's quarter turns about the pane's centre, as the drawing turns it.
    RectD getVisibleRect() const;
    // The largest rectangle of the "before" image's aspect (turned by `settings`)
    // centred in the bounds; empty without an image or bounds.
    RectD getFitToWindowImageFrame(const CropSettings& settings) const;
    // Whether `p` (y-up) lies strictly within 10 points of the split line; false
    // outside a split layout.
    bool cursorIsOverSplitter(PointD p) const;
    // Strokes the bounds with a black line of width 0.5.
    void drawOutline(QPainter& painter) const;

    // What a drag in progress is.
    bool isPanning() const { return m_dragging; }
    bool isDraggingSplitter() const { return m_draggingSplitter; }

    // --- Printing -----------------------------------------------------------------
    // The preview-size bitmap to print.
    void setImageToPrint(std::shared_ptr<const Bitmap> bitmap);
    std::shared_ptr<const Bitmap> imageToPrint() const { return m_imageToPrint; }
    // The full-size bitmap made by the last print that needed one.
    std::shared_ptr<const Bitmap> imageToPrintFull() const { return m_imageToPrintFull; }
    // Frees the print bitmaps made so far and queues a full-size correction for a
    // print to come.
    void startPreparingFullResForPrint();
    // Releases the full-size print bitmap.
    void freeImagesForPrint();
    // Prints one page of copies onto `device`, whose printable area is `page` (in
    // the device's coordinates) and measures `pagePoints` points. When the page needs
    // more pixels than the preview-size bitmap, the full-size one is made first
    // (waiting for the correction worker under a busy cursor, before any painting)
    // and printed instead. False, with `error` set, when there is nothing to print
    // or the device cannot be painted on.
    bool printPage(QPaintDevice& device, const QRectF& page, const QSizeF& pagePoints, const PrintOptions& options,
                   QString* error = nullptr);
    bool print(QPrinter& printer, const PrintOptions& options, QString* error = nullptr);
    // The print dialog with the options page; prints on acceptance.
    bool runPrintDialog(QPrinter& printer, const StringTable& strings, PrintOptions& options,
                        QString* error = nullptr);

Q_SIGNALS:
    // Zoom or pan changed: the navigator redraws.
    void navChanged();

public Q_SLOTS:
    // Announces a zoom or pan change.
    void broadcast();
    // The navigator moved the view: repaint.
    void handleNotify();

public:
    // How the images go to the screen when a host colour-manages them: the
    // transform converts a copy of each corrected and original image once, when a
    // new one is installed; the images the driver corrects are never touched. Empty:
    // drawn as they are.
    using DisplayTransform = std::function<void(Bitmap&)>;
    void setDisplayTransform(DisplayTransform transform);
    // The original image as the screen shows it (the navigator's thumbnail): the
    // preview's own display copy of it, converted once for both.
    const Bitmap& originalForDisplay(const std::shared_ptr<const Bitmap>& original) { return forDisplay(original, 1); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Forwards the current geometry's zoom and scale to the driver.
    class ZoomSource : public PreviewZoomSource {
    public:
        PreviewRects* rects = nullptr;
        float previewZoom() const override { return rects ? rects->previewZoom() : 1.0f; }
        float previewScale() const override { return rects ? rects->previewScale() : 1.0f; }
    };

    void drawPreview(QPainter& painter);
    // The full-size print bitmap made from the corrected full-size image, or null.
    QImage makeFullSizePrintImage();
    // The split cursor near the line, none elsewhere.
    void updateHoverCursor(PointD p);
    PointD yUpPosition(const QPointF& qtPos) const;

    // The display copy of `image` in cache slot `slot` (0 corrected, 1 original),
    // converted when the image is not the one converted last; `image` itself
    // without a transform.
    const Bitmap& forDisplay(const std::shared_ptr<const Bitmap>& image, int slot);
    struct DisplayCopy {
        std::weak_ptr<const Bitmap> source;
        Bitmap converted;
    };
    DisplayTransform m_displayTransform;
    DisplayCopy m_displayCopies[2];

    PreviewDriver m_driver;
    ZoomSource m_zoomSource;
    PreviewRects* m_model = nullptr;
    QPointer<QLabel> m_topTitle;
    QPointer<QLabel> m_zoomLabel;
    std::shared_ptr<const Bitmap> m_imageToPrint;
    std::shared_ptr<const Bitmap> m_imageToPrintFull;
    PointD m_dragStart;
    PointD m_correction;
    bool m_dragging = false;
    float m_scaleFactor = 1.0f;
    PointD m_splitterPos{0.5, 0.5};
    bool m_draggingSplitter = false;
    bool m_toggledOnPress = false;  // the release toggles back only after a press did
    double m_maxZoomToFit = 1.0;
    bool m_trackingSwipe = false;
    double m_swipeDeltaX = 0;
    double m_swipeDeltaY = 0;
    int m_wheelRemainder = 0;
};
