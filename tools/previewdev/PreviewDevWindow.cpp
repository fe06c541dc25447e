/*
 * Joins a preview and a navigator so that both follow one current pane model and one zoom. Images
 * enter through setImages, which prepares the driver and selects the single-view model before any
 * correction is run. Layout choices and resizes then go through setPreviewModel, zoom requests
 * through setZoom, and both end in syncSlider so the slider follows the result. The shutdown flag
 * stops resize handling from touching the models until setImages succeeds again.
 */
#include "PreviewDevWindow.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "platform/BitmapUtils.h"

namespace {
// QSlider holds whole numbers, so zoom is kept in hundredths: 1.25 becomes 125.
constexpr int kSliderUnitsPerZoom = 100;
}

PreviewDevWindow::PreviewDevWindow(StringTable strings, QWidget* parent)
    : QWidget(parent), m_strings(std::move(strings)) {
    setWindowTitle(QStringLiteral("previewdev"));
    m_preview = new Preview(this);
    m_preview->setMinimumSize(320, 240);
    m_preview->setPlugin(this);
    m_navigator = new Navigator(this);
    // Takes both views, so it is made after them.
    m_models = std::make_unique<PreviewModels>(m_preview, m_navigator);
    m_navigator->setFixedSize(200, 150);
    m_title = new QLabel(this);
    m_zoomLabel = new QLabel(this);
    m_preview->setTopTitle(m_title);
    m_preview->setZoomLabel(m_zoomLabel);

    m_layoutBox = new QComboBox(this);
    m_layoutBox->addItem(QStringLiteral("Single view"), Single);
    m_layoutBox->addItem(QStringLiteral("Side by side"), SideBySide);
    m_layoutBox->addItem(QStringLiteral("One above the other"), AboveBelow);
    m_layoutBox->addItem(QStringLiteral("Split, vertical line"), SplitVertical);
    m_layoutBox->addItem(QStringLiteral("Split, horizontal line"), SplitHorizontal);
    // The activated signal comes from a user's choice only, so selectLayout can set the index in
    // code without calling itself again.
    connect(m_layoutBox, &QComboBox::activated, this,
            [this](int index) { selectLayout(static_cast<Layout>(m_layoutBox->itemData(index).toInt())); });

    m_zoomSlider = new QSlider(Qt::Horizontal, this);
    // Pinned to zoom 1 until syncSlider sets a real range. Doing this before connecting keeps the
    // jump from 0 to 100 from reaching setZoom.
    m_zoomSlider->setRange(kSliderUnitsPerZoom, kSliderUnitsPerZoom);
    connect(m_zoomSlider, &QSlider::valueChanged, this,
            [this](int value) { setZoom(float(value) / float(kSliderUnitsPerZoom)); });

    auto* side = new QVBoxLayout;
    side->addWidget(m_navigator);
    side->addWidget(m_layoutBox);
    side->addWidget(m_zoomSlider);
    side->addWidget(m_zoomLabel);
    side->addStretch(1);
    auto* main = new QVBoxLayout;
    main->addWidget(m_title);
    main->addWidget(m_preview, 1);
    auto* top = new QHBoxLayout(this);
    top->addLayout(main, 1);
    top->addLayout(side);

    // The two views tell each other of their changes.
    connect(m_preview, &Preview::navChanged, m_navigator, &Navigator::handleNotify);
    connect(m_navigator, &Navigator::viewChanged, m_preview, &Preview::handleNotify);
    m_preview->installEventFilter(this);
    m_navigator->installEventFilter(this);
}

// The body runs before m_models is released and before QWidget deletes the child views, so
// shutdown still finds them alive.
PreviewDevWindow::~PreviewDevWindow() { shutdown(); }

void PreviewDevWindow::setPresets(Presets* presets, PresetsController* list) {
    m_preview->driver()->setPresets(presets);
    m_preview->driver()->setPresetsController(list);
}

bool PreviewDevWindow::setImages(const Bitmap& full, const Bitmap& previewSize, PrecalcParams* cache, int iso,
                                 const QString& cameraModel) {
    // Checked before anything is changed, so an empty image leaves the window as it was.
    if (full.Empty() || previewSize.Empty()) return false;
    PreviewDriver& driver = *m_preview->driver();
    m_originalSize = {double(full.width), double(full.height)};
    driver.setISO(iso);
    driver.setCameraModel(cameraModel);
    driver.setPrecalcParams(cache);

    // The preview-size image.
    m_previewImageSize = {double(previewSize.width), double(previewSize.height)};
    // Preview width over full width: 1200 over 1440 gives about 0.833.
    driver.setOriginalScalingFactor(float(previewSize.width) / float(full.width));
    // Reads m_previewImageSize, so it follows that assignment.
    calcMinZoom();
    setPreviewModel(&m_models->original());
    m_navigator->setImageRep(previewSize);
    if (!driver.initImage(previewSize)) return false;
    // Available once initImage has succeeded; it replaces the copy shown until now.
    m_navigator->setImageRep(*driver.getOriginalImageRep());
    driver.applyCorrection(true);

    // The full-size image.
    if (!driver.initImageFull(full)) return false;
    // Lets resizes be handled again, and a later shutdown do its work, when images are installed
    // after an earlier shutdown.
    m_shutDown = false;
    syncSlider();
    return true;
}

void PreviewDevWindow::calcMinZoom() { m_models->calcMinZoom(m_previewImageSize); }

void PreviewDevWindow::setPreviewModel(PreviewRects* model) {
    m_models->setPreviewModel(model, m_previewImageSize, m_originalSize);
    syncSlider();
}

void PreviewDevWindow::selectLayout(Layout layout) {
    m_layout = layout;
    switch (layout) {
        case Single:
            // The split layouts use this same model, so the split must be switched off or it would
            // remain in the single view.
            m_models->original().setSplitView(false);
            setPreviewModel(&m_models->original());
            break;
        case SideBySide: setPreviewModel(&m_models->vertical()); break;
        case AboveBelow: setPreviewModel(&m_models->horizontal()); break;
        case SplitVertical:
        case SplitHorizontal:
            m_models->original().setSplitterHor(layout == SplitHorizontal);
            m_models->original().setSplitView(true);
            setPreviewModel(&m_models->original());
            break;
    }
    // Keeps the chooser in step when the layout is selected from code.
    const int index = m_layoutBox->findData(layout);
    if (index >= 0) m_layoutBox->setCurrentIndex(index);
}

float PreviewDevWindow::zoomMaximum() const {
    // The lower bound keeps the range valid for std::clamp, which requires that the maximum is not
    // below the minimum: a preview limit of 0.8 yields 1.
    return std::max(zoomMinimum(), float(m_preview->sliderMaximumForZoom()));
}

void PreviewDevWindow::setZoom(float zoom) {
    // With no current model there are no panes to zoom, so the request is dropped.
    if (!m_models->current()) return;
    const float z = std::clamp(zoom, zoomMinimum(), zoomMaximum());
    m_preview->setPreviewZoom(z);
    m_navigator->setPreviewZoom(z);
    syncSlider();
}

void PreviewDevWindow::zoomToActualPixels() { setZoom(m_preview->getPreviewZoomForActualZoom(1.0f)); }

// A nonzero factor multiplies the current zoom and stepIn is ignored; zero means one step of a
// twentieth of the range. With a range of 1 to 5 and a zoom of 2, factor 2 gives 4, while a step
// gives 2.2 or 1.8. setZoom clamps the outcome.
void PreviewDevWindow::zoomRelative(float factor, bool stepIn) {
    const float lo = zoomMinimum(), hi = zoomMaximum();
    const float z0 = m_preview->previewZoom();
    const float step = (hi - lo) / 20;
    setZoom(factor != 0 ? factor * z0 : (stepIn ? z0 + step : z0 - step));
}

void PreviewDevWindow::toNext() { std::fprintf(stderr, "previewdev: one photograph only, no next file\n"); }

void PreviewDevWindow::toPrev() { std::fprintf(stderr, "previewdev: one photograph only, no previous file\n"); }

std::unique_ptr<Bitmap> PreviewDevWindow::createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& source) {
    std::optional<Bitmap> made = BitmapUtils::createCropRotatedBitmapImageRepWithCurrentSettings(source, &m_crop);
    // A failed conversion becomes a null pointer; a successful one is moved to the heap.
    return made ? std::make_unique<Bitmap>(std::move(*made)) : nullptr;
}

void PreviewDevWindow::syncSlider() {
    // Without the blocker, the changes below would call setZoom, which calls this method again,
    // and would replace the exact zoom with one rounded to hundredths.
    const QSignalBlocker block(m_zoomSlider);
    m_zoomSlider->setRange(int(zoomMinimum() * kSliderUnitsPerZoom), int(zoomMaximum() * kSliderUnitsPerZoom));
    // Set after the range, since QSlider limits a value to its current range. Adding a half rounds
    // to the nearest unit: 1.237 becomes 124.
    m_zoomSlider->setValue(int(m_preview->previewZoom() * kSliderUnitsPerZoom + 0.5f));
}

void PreviewDevWindow::shutdown() {
    // Makes repeated calls harmless: the command calls this before leaving, and the destructor
    // calls it again.
    if (m_shutDown) return;
    m_shutDown = true;
    m_preview->driver()->stopObserving();
    m_preview->driver()->shutdown();
    m_navigator->shutdown();
}

bool PreviewDevWindow::eventFilter(QObject* watched, QEvent* event) {
    // A new size of either view: the current layout's model is made current again.
    if (event->type() == QEvent::Resize && m_models->current() && !m_shutDown &&
        (watched == m_preview || watched == m_navigator)) {
        // Same order as in setImages: the minimum zoom first, then the model with its sizes.
        calcMinZoom();
        setPreviewModel(m_models->current());
    }
    // The base class returns false, so the view still receives its own event.
    return QWidget::eventFilter(watched, event);
}
