/*
 * Provides the options tab of the print dialog and the steps that lead from the dialog to a
 * painted page. The tab copies a PrintOptions value into its widgets and reads one back.
 * RunPrintDialog() hands the accepted options to PrintToPrinter(), which works out the page
 * rectangle and its size in points and passes them to PrintToPaintDevice(). That last step must
 * settle on an image before it opens the painter, since making the full-size one can take a while.
 */
#include "editor/PrintOptionsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

namespace {
// The position in this array is the iCopiesPerPage index, and the counts must agree with
// PrintLayout::numRectsForCopiesPerPageIndex(), because setOptions() finds the entry by count.
// Each count also forms part of a string-table key.
constexpr int kCopies[] = {1, 2, 4, 6, 9, 16};
}

PrintOptionsPage::PrintOptionsPage(const StringTable& strings, QWidget* parent) : QWidget(parent) {
    setWindowTitle(strings.text(QStringLiteral("IDS_PRINT_TAB_TITLE")));
    m_autoRotate = new QCheckBox(strings.text(QStringLiteral("IDS_PRINT_AUTOROTATE")), this);
    m_scaleToFit = new QCheckBox(strings.text(QStringLiteral("IDS_PRINT_SCALETOFIT")), this);
    m_fit = new QCheckBox(strings.text(QStringLiteral("IDS_PRINT_FIT")), this);
    m_scalePercent = new QDoubleSpinBox(this);
    // The spin box clamps and rounds what setOptions() gives it: 0.5 comes back from options() as
    // 1, and 133.4 as 133.
    m_scalePercent->setRange(1.0, 1000.0);
    m_scalePercent->setDecimals(0);
    m_scalePercent->setSuffix(QStringLiteral(" %"));
    m_copies = new QComboBox(this);
    for (int i = 0; i < 6; ++i)
        m_copies->addItem(strings.text(QStringLiteral("IDS_PRINT_COPIES_%1").arg(kCopies[i])), i);

    auto* form = new QFormLayout(this);
    form->addRow(strings.text(QStringLiteral("IDS_PRINT_COPIESPERPAGE")), m_copies);
    form->addRow(m_autoRotate);
    form->addRow(m_scaleToFit);
    form->addRow(m_fit);
    form->addRow(strings.text(QStringLiteral("IDS_PRINT_SCALEPERCENT")), m_scalePercent);

    connect(m_scaleToFit, &QCheckBox::toggled, this, &PrintOptionsPage::updateEnabled);
    setOptions(PrintOptions{});
}

void PrintOptionsPage::setOptions(const PrintOptions& o) {
    m_autoRotate->setChecked(o.bAutoRotate);
    m_scaleToFit->setChecked(o.bScaleToFit);
    m_fit->setChecked(o.bFit);
    m_scalePercent->setValue(o.iScalePercent);
    // Going through the count normalises a bad index: 9 means one copy, so the first entry is
    // selected and options() returns 0.
    const int n = PrintLayout::numRectsForCopiesPerPageIndex(o.iCopiesPerPage);
    for (int i = 0; i < 6; ++i)
        if (kCopies[i] == n) m_copies->setCurrentIndex(i);
    // Called directly because toggled() is not emitted when the check box already has the
    // requested state.
    updateEnabled();
}

// Disabled widgets are read too, so the fit choice and the percentage survive while the other mode
// is active.
PrintOptions PrintOptionsPage::options() const {
    PrintOptions o;
    o.bAutoRotate = m_autoRotate->isChecked();
    o.bScaleToFit = m_scaleToFit->isChecked();
    o.bFit = m_fit->isChecked();
    o.iScalePercent = m_scalePercent->value();
    o.iCopiesPerPage = m_copies->currentData().toInt();
    return o;
}

void PrintOptionsPage::updateEnabled() {
    // Fitting or filling applies while scaling to the cell; the scale otherwise.
    m_fit->setEnabled(m_scaleToFit->isChecked());
    m_scalePercent->setEnabled(!m_scaleToFit->isChecked());
}

bool PrintToPaintDevice(QPaintDevice& device, const QRectF& page, const QSizeF& pagePoints,
                        const QImage& previewImage, const FullSizePrintImage& makeFullSize,
                        const PrintOptions& options, QString* error) {
    // The preview stays the fallback: it is printed when no makeFullSize is supplied or when that
    // returns a null image.
    QImage image = previewImage;
    if (PrintLayout::needsFullSizeImage(pagePoints, previewImage.size()) && makeFullSize) {
        // Waiting for the worker happens here, before the painter exists.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QImage full = makeFullSize();
        // Override cursors form a stack, so this must match the set call above exactly once.
        QGuiApplication::restoreOverrideCursor();
        if (!full.isNull()) image = std::move(full);
    }
    if (image.isNull()) {
        if (error) *error = QStringLiteral("there is no image to print");
        return false;
    }
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error) *error = QStringLiteral("the page cannot be painted on");
        return false;
    }
    PrintLayout::printImage(painter, page, image, options);
    painter.end();
    return true;
}

bool PrintToPrinter(QPrinter& printer, const QImage& previewImage, const FullSizePrintImage& makeFullSize,
                    const PrintOptions& options, QString* error) {
    // The painter's origin is the printable area's top left.
    const QRectF page(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
    // The size in points, not device pixels, decides which image is used, so the printer's
    // resolution has no influence: 8 x 10 inches counts as 576 x 720 at any dpi.
    return PrintToPaintDevice(printer, page, printer.pageRect(QPrinter::Point).size(), previewImage, makeFullSize,
                              options, error);
}

bool RunPrintDialog(QWidget* parent, QPrinter& printer, const StringTable& strings, PrintOptions& options,
                    const QImage& previewImage, const FullSizePrintImage& makeFullSize, QString* error) {
    QPrintDialog dialog(&printer, parent);
    auto* page = new PrintOptionsPage(strings);
    page->setOptions(options);
    // The dialog takes ownership of the page, which was created without a parent, so its options
    // must be read before the dialog goes out of scope.
    dialog.setOptionTabs({page});
    // Cancelling leaves `options` and `error` untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    // Stored before printing, so the caller keeps the user's choices even if printing then fails.
    options = page->options();
    return PrintToPrinter(printer, previewImage, makeFullSize, options, error);
}
