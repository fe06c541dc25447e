// What the preview asks of its surroundings. The window controller implements
// PreviewHost; the pane geometry of the current layout implements PreviewZoomSource.
// Tests give fakes of both.
#pragma once

#include <QString>

#include <memory>

struct Bitmap;
class ZentrovaParams;

class PreviewHost {
public:
    virtual ~PreviewHost() = default;
    // Zooms by `factor` (0: one step in or out, by `stepIn`).
    virtual void zoomRelative(float factor, bool stepIn) = 0;
    // The text of a string-table key (the key itself when the table lacks it).
    virtual QString stringFromStringTableID(const QString& key) const = 0;
    // The next and the previous file of the file list.
    virtual void toNext() = 0;
    virtual void toPrev() = 0;
    // `source` cropped and turned by the current file's crop settings (null when it
    // cannot be made).
    virtual std::unique_ptr<Bitmap> createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& source) = 0;
    // The presets panel shows which preset button belongs to `current`. Optional.
    virtual void updatePresetButtons(ZentrovaParams* current) { (void)current; }
};

class PreviewZoomSource {
public:
    virtual ~PreviewZoomSource() = default;
    // The zoom factor the user chose (1 = the fit).
    virtual float previewZoom() const = 0;
    // Screen points per preview-size pixel at zoom 1.
    virtual float previewScale() const = 0;
};
