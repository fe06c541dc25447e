// The development window of the preview: a Preview and a Navigator sharing the pane
// geometry of the current layout, a layout chooser and a zoom slider, and the small
// window-controller part the preview asks of its host (zoom steps, string-table
// texts, crop and turn). It installs images the way the editor window does: the
// full size first, then the analysis cache, the preview-size image (navigator
// thumbnail and one preview-size correction) and the full-size image.
//
// GUI thread only.
#pragma once

#include <QWidget>

#include <memory>

#include "editor/Navigator.h"
#include "editor/Preview.h"
#include "editor/PreviewHost.h"
#include "editor/PreviewModels.h"
#include "editor/PreviewRects.h"
#include "editor/StringTable.h"
#include "platform/Bitmap.h"

class PrecalcParams;
class Presets;
class PresetsController;
class QComboBox;
class QLabel;
class QSlider;

class PreviewDevWindow : public QWidget, public PreviewHost {
    Q_OBJECT
public:
    // The layouts, numbered as the editor stores them.
    enum Layout { Single = 0, SideBySide = 1, AboveBelow = 2, SplitVertical = 3, SplitHorizontal = 4 };

    // `strings` answers the preview's string-table keys.
    explicit PreviewDevWindow(StringTable strings, QWidget* parent = nullptr);
    ~PreviewDevWindow() override;

    Preview& preview() { return *m_preview; }
    Navigator& navigator() { return *m_navigator; }
    PreviewRects* currentModel() { return m_models->current(); }

    // The preset library and its list (borrowed; they outlive the window).
    void setPresets(Presets* presets, PresetsController* list);
    // Hands over one photograph: the unprocessed full-size and preview-size copies,
    // both upright, with the analysis cache made of them (borrowed) and the shot facts.
    // Corrects the preview-size image once. False when the driver refuses an image.
    bool setImages(const Bitmap& full, const Bitmap& previewSize, PrecalcParams* cache, int iso,
                   const QString& cameraModel);
    // Shows the layout, keeping the actual zoom and the navigator position.
    void selectLayout(Layout layout);
    Layout layout() const { return m_layout; }
    // The zoom factor (1 = the fit) clamped to the slider's range, given to the
    // preview and the navigator.
    void setZoom(float zoom);
    // Zoom for one full-size pixel per screen point.
    void zoomToActualPixels();
    float zoomMinimum() const { return 1.0f; }
    float zoomMaximum() const;
    // Stops the runs and frees the buffers (the window's end).
    void shutdown();

    // ---- PreviewHost
    void zoomRelative(float factor, bool stepIn) override;
    QString stringFromStringTableID(const QString& key) const override { return m_strings.text(key); }
    void toNext() override;
    void toPrev() override;
    std::unique_ptr<Bitmap> createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& source) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes `model` current, giving it the frames and the image size first.
    void setPreviewModel(PreviewRects* model);
    void calcMinZoom();
    void syncSlider();

    StringTable m_strings;
    Preview* m_preview = nullptr;
    Navigator* m_navigator = nullptr;
    QComboBox* m_layoutBox = nullptr;
    QSlider* m_zoomSlider = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QLabel* m_title = nullptr;
    std::unique_ptr<PreviewModels> m_models;
    Layout m_layout = Single;
    SizeD m_originalSize;
    SizeD m_previewImageSize;
    CropSettings m_crop;  // the file's crop and turns: none here
    bool m_shutDown = false;
};
