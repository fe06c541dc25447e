// The print dialog's own page of options (copies per page, turning, fitting,
// scale) and printing the corrected image through a QPrinter.
#pragma once

#include "editor/PrintLayout.h"
#include "editor/StringTable.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPaintDevice;
class QPrinter;

class PrintOptionsPage : public QWidget {
    Q_OBJECT
public:
    explicit PrintOptionsPage(const StringTable& strings, QWidget* parent = nullptr);

    void setOptions(const PrintOptions& options);
    PrintOptions options() const;

private:
    void updateEnabled();

    QCheckBox* m_autoRotate;
    QCheckBox* m_scaleToFit;
    QCheckBox* m_fit;
    QDoubleSpinBox* m_scalePercent;
    QComboBox* m_copies;
};

// Makes the image to print when the preview-size one is too small for the page:
// it waits for the running correction and corrects the full-size image. It runs
// before any painting, never from inside it.
using FullSizePrintImage = std::function<QImage()>;

// Prints one page of copies onto `device`, whose printable area is `page` in the
// device's coordinates and measures `pagePoints` points. The image is chosen first:
// the preview-size `previewImage`, or when the printable area in points exceeds it,
// the one `makeFullSize` returns (under a busy cursor, before the painter begins).
// Answers false, with `error` set, when there is no image or the device cannot be
// painted on.
bool PrintToPaintDevice(QPaintDevice& device, const QRectF& page, const QSizeF& pagePoints,
                        const QImage& previewImage, const FullSizePrintImage& makeFullSize,
                        const PrintOptions& options, QString* error = nullptr);

// Prints one page of copies to `printer`. The image is chosen first: the
// preview-size `previewImage`, or when the page's printable area in points
// exceeds it, the one `makeFullSize` returns (under a busy cursor). Answers false,
// with `error` set, when there is no image or the printer cannot be painted on.
bool PrintToPrinter(QPrinter& printer, const QImage& previewImage, const FullSizePrintImage& makeFullSize,
                    const PrintOptions& options, QString* error = nullptr);

// Shows the print dialog with the options page; on acceptance stores the chosen
// options in `options` and prints. Answers whether a page was printed.
bool RunPrintDialog(QWidget* parent, QPrinter& printer, const StringTable& strings, PrintOptions& options,
                    const QImage& previewImage, const FullSizePrintImage& makeFullSize,
                    QString* error = nullptr);
