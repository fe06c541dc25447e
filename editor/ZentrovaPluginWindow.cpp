/*
 * Runs the modal editing dialog: a preview with zoom and view layouts, a navigator, two side
 * panels that share one place and a bar for a list of image files. The controls are built from the
 * adjustment rows and listed in m_bindings under a property key. A user's edit goes through
 * pushValue to the bound preset, and the preset's keyChanged signal returns through refreshKey,
 * with m_refreshing keeping that update from being written back. The plugin object holds the file
 * list, the current index and each file's settings. A move between files stops observation, stores
 * the settings on show, loads the new image and starts observing again.
 */
#include "editor/ZentrovaPluginWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPropertyAnimation>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QDateTime>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "editor/AdjustmentRows.h"
#include "editor/EditionLayout.h"
#include "editor/MySlider.h"
#include "editor/Navigator.h"
#include "editor/NoisePresets.h"
#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/PresetsMenu.h"
#include "editor/PresetsPanel.h"
#include "editor/Preview.h"
#include "editor/PreviewLayouts.h"
#include "editor/PreviewModels.h"
#include "editor/TypedNumber.h"
#include "editor/WindowTexts.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaAbout.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaControllerUi.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "pipeline/PrecalcParams.h"
#include "engine/EngineBuffers.h"
#include "engine/Zentrova.h"
#include "platform/BitmapUtils.h"
#include "platform/Resources.h"

namespace {

// The zoom slider works in hundredths of the zoom factor.
constexpr int kSliderUnitsPerZoom = 100;
// Shared by the side panel, the navigator and the first master-strength rectangle, so that the
// three stay equally wide.
constexpr int kSideWidth = 420;

// Returns the widget it was given, so creation can be nested in an addWidget call. The tag pairs
// the controls of a row by steps of 100: a check box tagged 5 has its slider at 105 and its number
// field at 205, which removeFocusFromTextField and numberEdited rely on.
QWidget* tagged(QWidget* w, const char* name, int tag) {
    w->setObjectName(QString::fromLatin1(name));
    w->setProperty(kTagProperty, tag);
    return w;
}

// In a dialog a push button is auto-default unless told otherwise and would then answer Enter.
// With that off and no focus, the keys stay with the window's own key handling.
QPushButton* viewButton(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

ZVHoverButton* imageButton(const char* name, QWidget* parent) {
    auto* b = new ZVHoverButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

// m_strings and m_localizable are made from m_product, so m_product has to be declared before them
// in the class, since members are initialised in order of declaration. The widgets must all exist
// before awakeFromNib, which titles, measures and fills them.
ZentrovaPluginWindow::ZentrovaPluginWindow(ZentrovaController* controller, QWidget* parent)
    : QDialog(parent),
      m_controller(controller),
      m_plugin(controller->pluginController()),
      m_presets(controller->presets()),
      m_list(controller->presetsController()),
      m_noise(controller->noiseController()),
      m_product(ProductDefines::productDefinesForBundleID(controller->product().bundleID)),
      m_strings(StringTable::forEdition(m_product.bundleID)),
      m_localizable(StringTable::forEdition(m_product.bundleID, StringTable::kLocalizable)) {
    qDebug() << "ZentrovaPlugin init";
    m_openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    m_presets->setTextLookup([this](const QString& key) { return m_strings.text(key); });
    buildWindow();
    awakeFromNib();
    // Covers a list that was set before the connection below exists; later lists arrive by the
    // signal. Two files are the least that turn OK into "save all", and only in the stand-alone
    // build.
    m_okSaveAll = isStandAloneBuild() && m_plugin->fileCount() >= 2;
    connect(m_plugin, &ZentrovaPlugin::fileListSet, this, [this](int count) {
        m_okSaveAll = isStandAloneBuild() && count >= 2;
        updateOkButtonImages();
    });
}

// Ownership passes to the controller, so the returned pointer is valid only while the controller
// keeps the window. Moving the unique_ptr leaves the object where it is, which is why w can still
// be used afterwards. The about object is created first because the controller's UI takes it as an
// argument.
ZentrovaPluginWindow* ZentrovaPluginWindow::createFor(ZentrovaController* controller) {
    auto window = std::make_unique<ZentrovaPluginWindow>(controller);
    ZentrovaPluginWindow* w = window.get();
    controller->attachWindow(std::move(window));
    ZentrovaAbout* about = ZentrovaAbout::createFor(controller, w);
    ZentrovaControllerUi::createFor(controller, w, about);
    return w;
}

// The preset can outlive this window, so its signal is cut before the widgets that refreshKey
// would touch go away. The driver stops observing before it is shut down, the same order as at the
// end of showWindow.
ZentrovaPluginWindow::~ZentrovaPluginWindow() {
    QObject::disconnect(m_boundConnection);
    if (m_preview) {
        m_preview->driver()->stopObserving();
        m_preview->driver()->shutdown();
    }
}

// ------------------------------------------------------------------ building

void ZentrovaPluginWindow::buildWindow() {
    setObjectName(QStringLiteral("pluginWindow"));
    setModal(true);
    // The window's background is black; its panels' texts are light.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(225, 225, 225));
    // Text is the role drawn on the background of entry fields, not on the black window, so it is
    // dark where WindowText is light.
    pal.setColor(QPalette::Text, QColor(20, 20, 20));
    setPalette(pal);
    setAutoFillBackground(true);
    setWindowTitle(windowTitleFor(m_product));

    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(8, 8, 8, 8);
    // The preview has to be built first: buildSidePanel hands m_preview to the preview models and
    // connects signals to it. Stretch 1 gives the preview the extra width while the side panel
    // keeps its fixed one.
    top->addWidget(buildPreviewArea(), 1);
    top->addWidget(buildSidePanel());
}

// Builds the left column from top to bottom: title, preview, the bar with view buttons and zoom
// slider, then the file bar. The progress bar and the processing text live in the zoom bar too,
// because doFilter shows the progress in place of the slider.
QWidget* ZentrovaPluginWindow::buildPreviewArea() {
    auto* area = new QWidget(this);
    auto* v = new QVBoxLayout(area);
    v->setContentsMargins(0, 0, 0, 0);
    m_topTitle = new QLabel(area);
    m_topTitle->setObjectName(QStringLiteral("topTitle"));
    m_topTitle->setAlignment(Qt::AlignCenter);
    v->addWidget(m_topTitle);
    m_preview = new Preview(area);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setMinimumSize(480, 360);
    m_preview->setPlugin(this);
    m_preview->setTopTitle(m_topTitle);
    m_preview->driver()->setPresets(m_presets);
    m_preview->driver()->setPresetsController(m_list);
    v->addWidget(m_preview, 1);

    auto* bar = new QHBoxLayout;
    m_btnSingleView = viewButton("btnSingleView", tr("Single"), area);
    m_btnDualView = viewButton("btnDualView", tr("Dual"), area);
    m_btnSplitView = viewButton("btnSplitView", tr("Split"), area);
    m_btnToggleHorVer = viewButton("btnToggleHorVer", tr("Turn"), area);
    // Turning is an action without a lasting state, so the checkable setting from viewButton is
    // taken back.
    m_btnToggleHorVer->setCheckable(false);
    for (QPushButton* b : {m_btnSingleView, m_btnDualView, m_btnSplitView, m_btnToggleHorVer}) bar->addWidget(b);
    // A click on a button that is already checked unchecks it before this slot runs. The select
    // methods end in setViewButtons, which sets all three checks again, so the view on show stays
    // marked.
    connect(m_btnSingleView, &QPushButton::clicked, this, [this] { selectPreviewSingle(); });
    connect(m_btnDualView, &QPushButton::clicked, this, [this] { selectPreviewDual(); });
    connect(m_btnSplitView, &QPushButton::clicked, this, [this] { selectPreviewSplit(); });
    connect(m_btnToggleHorVer, &QPushButton::clicked, this, [this] { toggleHorVer(); });
    bar->addSpacing(12);
    m_previewSlider = new MySlider(Qt::Horizontal, area);
    m_previewSlider->setObjectName(QStringLiteral("previewSlider"));
    // A range of a single value, zoom 1.0, until a model and an image are known; the callback in
    // setPreviewModel widens it.
    m_previewSlider->setRange(kSliderUnitsPerZoom, kSliderUnitsPerZoom);
    m_previewSlider->setTarget(this);
    m_previewSlider->setFocusPolicy(Qt::NoFocus);
    // A slider value of 250 gives zoom 2.5. applyZoom moves the slider back into step with its
    // signals blocked, so this does not loop.
    connect(m_previewSlider, &QSlider::valueChanged, this,
            [this](int value) { applyZoom(float(value) / float(kSliderUnitsPerZoom)); });
    bar->addWidget(m_previewSlider, 1);
    m_zoomLabel = new QLabel(area);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    m_zoomLabel->setMinimumWidth(48);
    m_preview->setZoomLabel(m_zoomLabel);
    bar->addWidget(m_zoomLabel);
    m_processingText = new QLabel(area);
    m_processingText->setObjectName(QStringLiteral("processingText"));
    bar->addWidget(m_processingText);
    m_progress = new QProgressBar(area);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->hide();
    bar->addWidget(m_progress, 1);
    v->addLayout(bar);
    v->addWidget(buildFileBar(area));
    return area;
}

// Builds the right column: navigator, tabs, the two panels and the window's buttons. It fills
// m_bindings through buildRowWidget and ends by connecting the preset list, when the controls that
// rebind writes to exist.
QWidget* ZentrovaPluginWindow::buildSidePanel() {
    auto* side = new QWidget(this);
    side->setFixedWidth(kSideWidth);
    auto* v = new QVBoxLayout(side);
    v->setContentsMargins(0, 0, 0, 0);

    m_navigator = new Navigator(side);
    m_navigator->setObjectName(QStringLiteral("navigator"));
    m_navigator->setFixedSize(kSideWidth, 200);
    m_models = std::make_unique<PreviewModels>(m_preview, m_navigator);
    v->addWidget(m_navigator);
    // The preview and the navigator each tell the other when the visible part changes, and the
    // third connection keeps the zoom slider in step with the preview.
    connect(m_preview, &Preview::navChanged, m_navigator, &Navigator::handleNotify);
    connect(m_navigator, &Navigator::viewChanged, m_preview, &Preview::handleNotify);
    connect(m_preview, &Preview::navChanged, this, [this] { syncSlider(); });
    // eventFilter waits for a resize of either view, because the zoom limits depend on their
    // sizes.
    m_preview->installEventFilter(this);
    m_navigator->installEventFilter(this);

    // The two tabs.
    auto* tabs = new QHBoxLayout;
    m_btnTabPresets = viewButton("btnTabPresets", tr("Presets"), side);
    m_btnTabTweaks = viewButton("btnTabTweaks", tr("Tweaks"), side);
    tabs->addWidget(m_btnTabPresets);
    tabs->addWidget(m_btnTabTweaks);
    v->addLayout(tabs);
    connect(m_btnTabPresets, &QPushButton::clicked, this, [this] { clickedTabPresets(); });
    connect(m_btnTabTweaks, &QPushButton::clicked, this, [this] { clickedTabTweaks(); });

    // The panels share one place.
    auto* stack = new QGridLayout;
    v->addLayout(stack, 1);

    // Presets panel: the box's only child is the panel, whose direct children are
    // the master-strength group and the pages.
    m_viewPresets = tagged(new QWidget(side), "viewPresets", 0);
    auto* pv = new QVBoxLayout(m_viewPresets);
    pv->setContentsMargins(0, 0, 0, 0);
    m_presetsPanel =
        new PresetsPanel(m_presets, [this](const QString& key) { return m_strings.text(key); }, m_viewPresets);
    m_presetsPanel->setObjectName(QStringLiteral("presetsContent"));
    pv->addWidget(m_presetsPanel);
    m_presetsPanel->presetSheet()->localize();
    connect(m_presetsPanel, &PresetsPanel::tweaksPanelRequested, this, [this] { clickedTabTweaks(); });
    stack->addWidget(m_viewPresets, 0, 0);

    // Master strength.
    m_groupUber = tagged(new QWidget(m_presetsPanel), "groupUber", 0);
    auto* uh = new QHBoxLayout(m_groupUber);
    uh->setContentsMargins(4, 4, 4, 4);
    uh->addWidget(tagged(new QLabel(m_groupUber), "tfUber", 0));
    m_uberSlider = new MySlider(Qt::Horizontal, m_groupUber);
    tagged(m_uberSlider, "sldrUber", 0);
    // Range and start value are set before the connection below, so building the window does not
    // count as a change of the master strength.
    m_uberSlider->setRange(0, 200);
    m_uberSlider->setValue(100);
    m_uberSlider->setTarget(this);
    connect(m_uberSlider, &QSlider::valueChanged, this, [this] { uberChanged(m_uberSlider); });
    uh->addWidget(m_uberSlider, 1);
    m_presetsPanel->insertTopGroup(m_groupUber);
    // A first estimate; awakeFromNib measures again once the group's label has its text.
    m_rectUberOnPresets = QRect(0, 0, kSideWidth, m_groupUber->sizeHint().height());

    // Tweaks panel: the box's only child is the container of the rows.
    m_viewTweaks = tagged(new QWidget(side), "viewTweaks", 0);
    auto* tv = new QVBoxLayout(m_viewTweaks);
    tv->setContentsMargins(0, 0, 0, 0);
    m_tweaksContent = tagged(new QWidget(m_viewTweaks), "tweaksContent", 0);
    tv->addWidget(m_tweaksContent);
    m_tweaksLayout = new QVBoxLayout(m_tweaksContent);
    m_tweaksLayout->setContentsMargins(2, 2, 2, 2);
    m_tweaksLayout->setSpacing(1);
    auto* presetRow = new QWidget(m_tweaksContent);
    presetRow->setObjectName(QStringLiteral("rowPresetList"));
    auto* ph = new QHBoxLayout(presetRow);
    ph->setContentsMargins(0, 0, 0, 0);
    m_presetsMenu = new PresetsMenuButton(m_presets, presetRow);
    m_presetsMenu->setObjectName(QStringLiteral("presetsMenu"));
    m_presetsMenu->setAutoDefault(false);
    m_presetsMenu->setFocusPolicy(Qt::NoFocus);
    ph->addWidget(m_presetsMenu, 1);
    const std::pair<const char*, QString> listButtons[] = {{"btnPresetsNew", tr("New")},
                                                            {"btnPresetsUpdate", tr("Rename")},
                                                            {"btnPresetsRemove", tr("Remove")}};
    for (const auto& [name, text] : listButtons) {
        auto* b = new QPushButton(text, presetRow);
        tagged(b, name, 0);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        ph->addWidget(b);
    }
    m_tweaksLayout->addWidget(presetRow);
    // The buttons are fetched by the names given in listButtons, so a name changed there must be
    // changed here too.
    connect(outlet<QPushButton>("btnPresetsNew"), &QPushButton::clicked, m_presetsPanel, &PresetsPanel::openSheet);
    connect(outlet<QPushButton>("btnPresetsUpdate"), &QPushButton::clicked, m_presetsPanel,
            &PresetsPanel::updatePreset);
    connect(outlet<QPushButton>("btnPresetsRemove"), &QPushButton::clicked, this, [this] {
        m_preview->driver()->removeSelectedPreset();
    });
    // The bindings and the slots made in buildControl keep the addresses of these rows and of
    // their controls, so the table has to outlive the window.
    for (const AdjustmentRow& row : AdjustmentRows()) {
        QWidget* rowWidget = buildRowWidget(row, m_tweaksContent);
        m_tweaksLayout->addWidget(rowWidget);
        // The noise status stands under the noise row, outside the rows.
        if (row.control("btnNoisePopup")) {
            m_noiseStatus = new QLabel(m_tweaksContent);
            m_noiseStatus->setObjectName(QStringLiteral("tfNoiseStatus"));
            m_noiseStatus->setIndent(24);
            m_tweaksLayout->addWidget(m_noiseStatus);
        }
    }
    m_tweaksLayout->addStretch(1);
    // Same grid cell as the presets panel. The two would lie on top of each other if both were
    // visible, so the tab methods hide one before they show the other.
    stack->addWidget(m_viewTweaks, 0, 0);

    // The noise pop-up follows the selected preset's noise preset.
    if (auto* noisePopUp = outlet<QComboBox>("btnNoisePopup")) {
        QStringList names;
        for (int i = 0; i < noisePopUp->count(); ++i) names << noisePopUp->itemText(i);
        // This binding alone handles the "noisePreset" key; buildControl and refreshKey both leave
        // that key out for pop-ups. It also writes to m_noiseStatus, so it is created after the
        // rows.
        m_noiseBinding = new NoisePopUpBinding(noisePopUp, m_noiseStatus, m_noise, m_presets,
                                               NoisePresets(m_product.bundleID,
                                                            [this](const QString& k) { return m_strings.text(k); })
                                                   .presetsArray(),
                                               this);
    }

    // The buttons of the window.
    auto* buttons = new QHBoxLayout;
    m_aboutButton = imageButton("aboutButton", side);
    m_helpButton = imageButton("helpButton", side);
    m_tutorialsButton = imageButton("tutorialsButton", side);
    m_cancelButton = imageButton("cancelButton", side);
    m_okButton = imageButton("okButton", side);
    for (ZVHoverButton* b : {m_aboutButton, m_helpButton, m_tutorialsButton}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    v->addLayout(buttons);
    // The button is passed on because orderOut tells OK from Cancel by comparing the sender with
    // m_okButton.
    connect(m_okButton, &QAbstractButton::clicked, this, [this] { orderOut(m_okButton); });
    connect(m_cancelButton, &QAbstractButton::clicked, this, [this] { orderOut(m_cancelButton); });
    connect(m_helpButton, &QAbstractButton::clicked, this, [this] { showHelp(); });
    connect(m_aboutButton, &QAbstractButton::clicked, this, [this] { clickedAboutHelp(); });
    connect(m_tutorialsButton, &QAbstractButton::clicked, this, [this] { showTutorials(); });

    // uberChanged clears the selection and sets it again, so rebind also has to cope with an empty
    // selection.
    connect(m_list, &PresetsController::selectionChanged, this, [this] { rebind(); });
    return side;
}

// Turns one table row into a widget with one or two lines of controls. The order of the controls
// in the table matters: a label is placed by what came before it, a radio group or the number
// field.
QWidget* ZentrovaPluginWindow::buildRowWidget(const AdjustmentRow& row, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("row") + QString::fromLatin1(row.id));
    w->setProperty(kRowProperty, row.number);
    // A row with a slider keeps its check box, label, slider and number field on the
    // first line; its pop-ups, radio buttons and the labels after the number field go
    // to a second line. Every control stays a direct child of the row widget.
    auto* lines = new QVBoxLayout(w);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    auto* second = new QHBoxLayout;
    second->setSpacing(4);
    second->addSpacing(24);
    lines->addLayout(first);
    const bool hasSlider = row.sliderRange().has_value();
    bool pastNumber = false, secondUsed = false;
    // The labels that follow a radio group name its buttons, one each, and stand
    // beside them: radio i, its label, a gap.
    QWidget* radioGroup = nullptr;
    int radioChoices = 0, radioLabels = 0;
    for (const RowControl& c : row.controls) {
        QWidget* control = buildControl(row, c, w);
        if (c.kind == RowControlKind::Label && radioGroup && radioLabels < radioChoices) {
            auto* box = static_cast<QHBoxLayout*>(radioGroup->layout());
            // With radios r0 r1 r2, label 0 goes to index 1 and its gap to 2, giving r0 L0 gap r1
            // r2. Radio 1 now stands at 3, so label 1 goes to index 4 and its gap to 5. The layout
            // belongs to the radio group, which thereby becomes the label's parent widget.
            box->insertWidget(3 * radioLabels + 1, control);
            box->insertSpacing(3 * radioLabels + 2, 10);
            ++radioLabels;
            continue;
        }
        if (c.kind == RowControlKind::RadioGroup) {
            radioGroup = control;
            radioChoices = c.choices;
            radioLabels = 0;
        }
        const bool extra = c.kind == RowControlKind::PopUp || c.kind == RowControlKind::RadioGroup ||
                           (pastNumber && c.kind == RowControlKind::Label);
        // Without a slider there is room on the first line, so such rows put everything there,
        // pop-ups and radio buttons included.
        if (hasSlider && extra) {
            second->addWidget(control);
            secondUsed = true;
        } else {
            first->addWidget(control, c.kind == RowControlKind::Slider ? 1 : 0);
        }
        if (c.kind == RowControlKind::NumberField) pastNumber = true;
    }
    if (!hasSlider) first->addStretch(1);  // rows without a slider stand left
    if (secondUsed) {
        second->addStretch(1);
        lines->addLayout(second);
    } else {
        // The second line has not been given to the outer layout, so nothing owns it and it must
        // be deleted here.
        delete second;
    }
    return w;
}

// Creates the widget for one control, connects its user edits to pushValue under the control's key
// and lists it in m_bindings so that refreshKey can write to it. The signals used by number
// fields, pop-ups and radio groups come from user input only; check boxes and sliders also signal
// when refreshKey sets them, which m_refreshing covers.
QWidget* ZentrovaPluginWindow::buildControl(const AdjustmentRow& row, const RowControl& c, QWidget* parent) {
    QWidget* w = nullptr;
    const char* key = c.modelKey;
    switch (c.kind) {
        case RowControlKind::Label:
        case RowControlKind::Note: {
            auto* l = new QLabel(parent);
            // Applies to the row's main label only; the common minimum width lets what follows it
            // start at a similar place in each row.
            if (c.kind == RowControlKind::Label && row.labelOutlet && qstrcmp(row.labelOutlet, c.outlet) == 0)
                l->setMinimumWidth(110);
            w = l;
            break;
        }
        case RowControlKind::CheckBox: {
            auto* b = new QCheckBox(parent);
            // toggled is also sent when refreshKey sets the box. pushValue does nothing then, but
            // enableTint still runs, so the tint controls follow a preset that turns the tint on.
            connect(b, &QCheckBox::toggled, this, [this, b, key](bool on) {
                pushValue(key, on ? 1 : 0);
                removeFocusFromTextField(b);
                if (qstrcmp(key, "usesTint") == 0) enableTint();
            });
            w = b;
            break;
        }
        case RowControlKind::Slider: {
            auto* s = new MySlider(Qt::Horizontal, parent);
            const auto range = row.sliderRange().value_or(std::pair{0, 100});
            s->setRange(range.first, range.second);
            s->setTarget(this);
            // The early return covers the focus change as well as the value; otherwise each
            // refresh would pull the keyboard focus onto a slider.
            connect(s, &QSlider::valueChanged, this, [this, s, key, &row](int v) {
                if (m_refreshing) return;
                pushValue(key, clampToRow(row, v));
                removeFocusFromTextField(s);
            });
            w = s;
            break;
        }
        case RowControlKind::NumberField: {
            auto* e = new QLineEdit(QStringLiteral("0"), parent);
            e->setFixedWidth(40);
            // textEdited is sent for typing but not for setText, so neither the filtering in
            // numberEdited nor a refresh comes back here.
            connect(e, &QLineEdit::textEdited, this, [this, e, key, &row] { numberEdited(e, row, key); });
            w = e;
            break;
        }
        case RowControlKind::PopUp: {
            auto* combo = new QComboBox(parent);
            // The numbers are placeholders until localize sets the titles. The item's position is
            // the value stored in the preset, so the order of the items must not change.
            for (int i = 0; i < c.choices; ++i) combo->addItem(QString::number(i));
            combo->setFocusPolicy(Qt::NoFocus);
            if (qstrcmp(key, "noisePreset") != 0)
                connect(combo, &QComboBox::activated, this, [this, key](int i) { pushValue(key, i); });
            w = combo;
            break;
        }
        case RowControlKind::RadioGroup: {
            w = new QWidget(parent);
            auto* box = new QHBoxLayout(w);
            box->setContentsMargins(0, 0, 0, 0);
            auto* group = new QButtonGroup(w);
            for (int i = 0; i < c.choices; ++i) {
                auto* r = new QRadioButton(w);
                r->setFocusPolicy(Qt::NoFocus);
                // The button's id is the value stored in the preset, and refreshKey checks the
                // radio whose position equals that value.
                group->addButton(r, i);
                box->addWidget(r);
            }
            connect(group, &QButtonGroup::idClicked, this, [this, key](int id) { pushValue(key, id); });
            break;
        }
    }
    tagged(w, c.outlet, c.tag);
    // Labels and notes hold no value and a control without a key has nothing to follow, so neither
    // is bound.
    if (key && c.kind != RowControlKind::Label && c.kind != RowControlKind::Note)
        m_bindings.push_back({w, &row, &c});
    return w;
}

// ------------------------------------------------------------------ set-up

void ZentrovaPluginWindow::awakeFromNib() {
    // Runs once, from the constructor. The texts come first because they change the size measured
    // below, and rebind comes last so that it fills finished controls from the preset already
    // selected.
    localize(this, m_product, m_strings, m_localizable);
    // The pop-ups' items are titled now; the noise binding keeps its own names.
    selectPreviewSingle();
    m_rectUberOnPresets = QRect(QPoint(0, 0), m_groupUber->sizeHint());
    // Until showWindow() chooses, the presets panel is the one shown.
    m_viewTweaks->hide();
    m_btnTabPresets->setChecked(true);
    rebind();
}

// The second image name is the first with "sel" added, such as bnhelp and bnhelpsel. The button
// takes the image's size in device-independent pixels: an 80 by 40 image with a pixel ratio of 2
// makes a 40 by 20 button. The OK button's image is provisional, since showWindow calls
// updateOkButtonImages next.
void ZentrovaPluginWindow::setImageButtonImages() {
    const QString& id = m_product.bundleID;
    struct Named {
        ZVHoverButton* button;
        const char* normal;
    } const named[] = {{m_aboutButton, "bnabout"},   {m_helpButton, "bnhelp"}, {m_tutorialsButton, "bntutorials"},
                       {m_cancelButton, "bncancel"}, {m_okButton, "bnsave"}};
    for (const Named& n : named) {
        const QString normal = QString::fromLatin1(n.normal);
        n.button->setNormalImageName(normal, normal + QStringLiteral("sel"), id);
        if (!n.button->normalImage().isNull()) n.button->setFixedSize(n.button->normalImage().deviceIndependentSize().toSize());
    }
}

// Applies the edition's choice and order of controls to both panels, then repairs the place of the
// noise status, which is not part of a row and does not move with one.
void ZentrovaPluginWindow::customizeLayout() {
    const EditionLayout& layout = editionLayoutFor(m_product);
    applyEditionLayout(layout, m_viewTweaks, m_viewPresets);
    // The noise status follows the noise pop-up it explains.
    const QWidget* noisePopUp = outlet("btnNoisePopup");
    if (m_noiseStatus && noisePopUp) {
        // isHidden tells whether the pop-up itself was hidden. isVisible would be false for
        // everything here, because the window is not on screen yet.
        if (noisePopUp->isHidden()) m_noiseStatus->hide();
        // The label is taken out before the row's index is read, because its removal can shift
        // that index by one.
        m_tweaksLayout->removeWidget(m_noiseStatus);
        m_tweaksLayout->insertWidget(m_tweaksLayout->indexOf(noisePopUp->parentWidget()) + 1, m_noiseStatus);
    }
}

// Restores the stored panel and preview type, lays the window out for the edition and runs the
// modal loop. Returns 1 for OK and 0 for Cancel or the close box; the latter also sets
// m_cancelled.
int ZentrovaPluginWindow::showWindow() {
    m_cancelled = false;
    m_processingText->hide();
    setImageButtonImages();
    updateOkButtonImages();
    setWindowTitle(windowTitleFor(m_product));

    QSettings settings;
    // The presets panel is the default, and a segmented product keeps it whatever was stored.
    m_bControlStatePresets = 1;
    if (!m_product.SEGMENTED && settings.contains(QString::fromLatin1(kPanelStateKey)))
        m_bControlStatePresets = settings.value(QString::fromLatin1(kPanelStateKey)).toString() == QLatin1String("presets");
    m_previewType = 0;
    m_splitterOrientation = 1;
    if (settings.contains(QString::fromLatin1(kPreviewTypeKey))) {
        m_previewType = settings.value(QString::fromLatin1(kPreviewTypeKey)).toInt();
        // Types 2 and 4 are the dual and split views with horizontal orientation. The orientation
        // has to be right before updatePreviewState, because the select methods work out the type
        // from it again.
        if (m_previewType == 2 || m_previewType == 4) m_splitterOrientation = 0;
    }

    m_presets->setNumPresetsModes(PresetsPanel::pageCountFor(m_product));
    m_presets->setPresetsMode(0);
    customizeLayout();
    m_presetsPanel->customizePresetPages();
    updatePresetButtons(m_presets->current());
    autoCheckUpdate(m_controller);
    setInitialViewState();

    m_bIsCropView = false;
    windowDidResize();
    updatePreviewState();
    qDebug().noquote() << "Showing Plugin window" << windowTitle();
    // Observation starts when the set-up above is finished and ends as soon as exec returns,
    // before the driver and the navigator are shut down.
    startObserving();
    m_running = true;
    const int code = exec();
    m_running = false;
    if (code == 0) m_cancelled = true;
    stopObserving();
    m_preview->driver()->shutdown();
    m_navigator->shutdown();
    qDebug() << "plugin windows ret =" << code;
    return code;
}

// Checks for a newer version only if the user's setting exists, is stored as the text 1 and more
// than the interval has passed since the last check.
void ZentrovaPluginWindow::autoCheckUpdate(ZentrovaController* controller) {
    ZentrovaAbout* about = ZentrovaAbout::of(controller);
    if (!about) return;
    QSettings settings;
    const QString autoKey = QString::fromLatin1(ZentrovaAbout::kCheckAutomaticallyKey);
    if (!settings.contains(autoKey)) return;
    const QString value = settings.value(autoKey).toString();
    qDebug().noquote() << "Zentrova_check_automatically=" << value;
    if (value != QLatin1String("1")) return;
    const QString dateKey = QString::fromLatin1(ZentrovaAbout::kCheckUpdateDateKey);
    QDateTime last = settings.value(dateKey).toDateTime();
    // With no stored date the last check counts as 1970, so the first run is always due.
    if (!last.isValid()) last = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QDateTime now = about->now();
    // The interval is in seconds and msecsTo in milliseconds, hence the factor of 1000. Exactly
    // one interval is not yet enough.
    if (last.msecsTo(now) <= ZentrovaAbout::kAutoCheckIntervalSecs * 1000) return;
    // The answer can arrive after the about object has been destroyed; the QPointer is null then
    // and the callback does nothing.
    QPointer<ZentrovaAbout> target(about);
    about->checkUpdateAndCallback(
        [target] {
            if (target) target->displayHasNewerVersion();
        },
        {});
    // The date is stored when the check starts, not when it succeeds, so a failed check is not
    // repeated before the next interval has passed.
    settings.setValue(dateKey, now);
    settings.sync();
}

void ZentrovaPluginWindow::setInitialViewState() {
    if (m_bControlStatePresets)
        clickedTabPresets();
    else
        clickedTabTweaks();
}

// Saves the two choices that showWindow reads back: the open panel and the preview type. OK and
// Cancel both store them, the close box does not.
void ZentrovaPluginWindow::writeDefaults() {
    QSettings settings;
    settings.setValue(QString::fromLatin1(kPanelStateKey),
                      m_bControlStatePresets ? QStringLiteral("presets") : QStringLiteral("tweaks"));
    settings.setValue(QString::fromLatin1(kPreviewTypeKey), m_previewType);
    settings.sync();
}

void ZentrovaPluginWindow::endRun(int code, bool withDefaults) {
    if (withDefaults) writeDefaults();
    done(code);
}

// Ends the run for OK and Cancel. Inside a host, OK only returns 1 and Cancel 0, both after saving
// the defaults; OK in the stand-alone build goes on to write the files. While m_filtering is set
// the call is ignored, so a second press cannot end or restart a run in progress.
void ZentrovaPluginWindow::orderOut(QObject* sender) {
    if (m_filtering) return;
    if (sender != m_okButton || !isStandAloneBuild()) {
        endRun(sender == m_okButton ? 1 : 0, true);
        return;
    }
    // OK in the stand-alone build: the defaults, the current file's settings, then
    // every file written while the window is still shown.
    writeDefaults();
    const int index = m_plugin->imageIndex();
    // Moving to another file stores the settings of the one left behind. The file still on show
    // has had no such moment, so its latest edits are stored here before the files are written.
    if (index >= 0 && index < m_plugin->fileCount()) m_plugin->setFileParams(index, m_presets->current());
    // The preview's worker may be inside the face library, whose scratch is shared
    // by the whole process: it finishes before the first file is corrected.
    stopObserving();
    doFilter();
    // No second OK or Cancel while the message is up.
    m_filtering = true;
    showWriteFailures();
    m_filtering = false;
    // The defaults were written at the start of this branch, so done is called directly and not
    // through endRun.
    done(1);
}

void ZentrovaPluginWindow::closeEvent(QCloseEvent* event) {
    // The close box ends the run with 0 and writes nothing.
    qDebug() << "windowWillClose in Plugin";
    // endRun hides the dialog by itself through done, so Qt must not carry out the close as well.
    event->ignore();
    if (isVisible()) endRun(0, false);
}

// ------------------------------------------------------------------ hand-over

void ZentrovaPluginWindow::setZVIT(const ZentrovaImageTransfer* transfer) {
    // Keeps only the full image's size. It has to be set before setOriginalImage, which derives
    // the preview's scale from it.
    if (!transfer) return;
    m_originalSize = {double(transfer->width), double(transfer->height)};
}

// The noise controller and the preview's driver each keep these facts, so they are set together
// and stay equal.
void ZentrovaPluginWindow::setShotFacts(int iso, const QString& cameraModel) {
    m_noise->setISO(iso);
    m_noise->setCameraModel(cameraModel);
    m_preview->driver()->setISO(iso);
    m_preview->driver()->setCameraModel(cameraModel);
}

// Hands out the same cache pointer to both users. loadImageFromList passes null first, so that
// neither still points to a cache about to be freed.
void ZentrovaPluginWindow::setPrecalcParams(PrecalcParams* cache) {
    m_precalcPrams = cache;
    m_noise->setPrecalcParams(cache);
    m_preview->driver()->setPrecalcParams(cache);
}

void ZentrovaPluginWindow::setFilterRecord(void* record) {
    m_filterRecord = record;
    m_noise->setFilterRecord(record);
}

// Makes a preview-size bitmap the image on show and starts its first correction. The comparison is
// by pointer, so the same bitmap again costs nothing, while a new bitmap with equal pixels is set
// up in full.
void ZentrovaPluginWindow::setOriginalImage(std::shared_ptr<const Bitmap> bitmap) {
    if (!bitmap || bitmap == m_originalImage) return;
    m_originalImage = bitmap;
    PreviewDriver& driver = *m_preview->driver();
    // The share of the original's width that the preview has: 1200 pixels shown of an original
    // 6000 wide give 0.2. The width check avoids a division by zero before setZVIT has been
    // called.
    if (m_originalSize.width > 0) driver.setOriginalScalingFactor(float(bitmap->width) / float(m_originalSize.width));
    calcMinZoom();
    setPreviewModel(&m_models->original());
    // The navigator shows the plain bitmap at once; after initImage it gets the driver's own
    // version. If initImage fails, the plain one stays and no correction starts.
    m_navigator->setImageRep(*bitmap);
    if (m_filterRecord) {
        // The preview's runs, on either thread, allocate through the host.
        _SetFilterRecord(m_filterRecord);
        driver.setFilterRecord(m_filterRecord);
    }
    if (!driver.initImage(*bitmap)) return;
    m_navigator->setImageRep(m_preview->originalForDisplay(driver.getOriginalImageRep()));
    driver.applyCorrection(true);
}

void ZentrovaPluginWindow::setOriginalImageFull(const Bitmap& bitmap) { m_preview->driver()->initImageFull(bitmap); }

// ------------------------------------------------------------------ preview models

PreviewRects* ZentrovaPluginWindow::currentModel() const { return m_models->current(); }

QSlider* ZentrovaPluginWindow::previewSlider() const { return m_previewSlider; }

void ZentrovaPluginWindow::calcMinZoom() { m_models->calcMinZoom(imageSize()); }

SizeD ZentrovaPluginWindow::imageSize() const {
    return m_originalImage ? SizeD{double(m_originalImage->width), double(m_originalImage->height)} : SizeD{};
}

// Switches the preview to a layout and fits the zoom slider to it. The callback sets the slider's
// range from the preview's new maximum zoom.
void ZentrovaPluginWindow::setPreviewModel(PreviewRects* model) {
    // Every layout shows the turn of the file on show; the geometry has it before
    // the view is bounded and zoomed in it.
    giveTurnToModels();
    // The slider counts hundredths of the zoom factor, so the preview does not set
    // its range: it runs from the fit (1) to the zoom of two screen points per pixel.
    m_models->setPreviewModel(model, imageSize(), m_originalSize, [this] {
        // Setting the range can clamp the slider's value and send valueChanged, which would apply
        // a zoom in the middle of the switch.
        const QSignalBlocker block(m_previewSlider);
        const double maximum = m_preview->sliderMaximumForZoom();
        // A maximum of 3.456 gives a range of 100 to 346. An image whose maximum is below 1, say
        // 0.6, gives 100 to 100, so the range is never inverted.
        m_previewSlider->setRange(kSliderUnitsPerZoom,
                                  std::max(kSliderUnitsPerZoom, int(std::lround(maximum * kSliderUnitsPerZoom))));
    });
    syncSlider();
}

void ZentrovaPluginWindow::giveTurnToModels() {
    // During a load the plugin's index still names the previous file, so the index of the file
    // being loaded goes first.
    const int index = m_loadingIndex >= 0 ? m_loadingIndex : m_plugin->imageIndex();
    const CropSettings* cs = m_plugin->fileCropSettings(index);
    const CropSettings turn = cs ? *cs : CropSettings(0);
    for (PreviewRects* m : {&m_models->original(), static_cast<PreviewRects*>(&m_models->vertical()),
                            static_cast<PreviewRects*>(&m_models->horizontal())})
        m->setCropSettings(turn);
}

void ZentrovaPluginWindow::showCurrentTurn() {
    giveTurnToModels();
    // Without a model on show there is no view to bound; the geometries have their turn already.
    if (!m_models->current()) return;
    // The same zoom bounds the offsets again along the turned axes.
    m_preview->setPreviewZoom(m_preview->previewZoom());
    m_navigator->update();
    m_preview->update();
}

// Single and both split types share one geometry, since a split view divides one picture; the two
// dual types each have their own. An unknown type leaves the model as it is.
void ZentrovaPluginWindow::windowDidResize() {
    switch (m_previewType) {
        case 0:
        case 3:
        case 4: setPreviewModel(&m_models->original()); break;
        case 1: setPreviewModel(&m_models->vertical()); break;
        case 2: setPreviewModel(&m_models->horizontal()); break;
        default: break;
    }
}

void ZentrovaPluginWindow::startObserving() { m_preview->driver()->startObserving(); }

void ZentrovaPluginWindow::stopObserving() { m_preview->driver()->stopObserving(); }

bool ZentrovaPluginWindow::eventFilter(QObject* watched, QEvent* event) {
    // Resizes also come while the window is being built, before a model is set; those are passed
    // over. The event itself always goes on to QDialog.
    if (event->type() == QEvent::Resize && m_models->current() && (watched == m_preview || watched == m_navigator)) {
        calcMinZoom();
        windowDidResize();
    }
    return QDialog::eventFilter(watched, event);
}

// ------------------------------------------------------------------ view buttons

void ZentrovaPluginWindow::setViewButtons(int type) {
    // An unknown type has no layout and leaves the buttons untouched. The turn button appears only
    // where the layout asks for it.
    const std::optional<PreviewLayout> layout = previewLayout(type);
    if (!layout) return;
    m_btnSingleView->setChecked(layout->singleOn);
    m_btnDualView->setChecked(layout->dualOn);
    m_btnSplitView->setChecked(layout->splitOn);
    m_btnToggleHorVer->setVisible(layout->toggleVisible);
}

void ZentrovaPluginWindow::selectPreviewSingle() {
    m_previewType = 0;
    setPreviewModel(&m_models->original());
    // Single and split use the same geometry, so the split left over from an earlier view must be
    // switched off.
    m_models->original().setSplitView(false);
    m_preview->update();
    setViewButtons(0);
}

void ZentrovaPluginWindow::selectPreviewDual() {
    // previewTypeFor must give a type for either orientation, as its result is used directly. Type
    // 1 puts the views in the vertical geometry, type 2 in the horizontal one.
    m_previewType = *previewTypeFor(PreviewChoice::Dual, m_splitterOrientation);
    setPreviewModel(m_previewType == 1 ? static_cast<PreviewRects*>(&m_models->vertical())
                                       : static_cast<PreviewRects*>(&m_models->horizontal()));
    setViewButtons(m_previewType);
}

void ZentrovaPluginWindow::selectPreviewSplit() {
    m_previewType = *previewTypeFor(PreviewChoice::Split, m_splitterOrientation);
    // Direction and split are set before the geometry goes to the preview, so that it is bounded
    // and drawn as a split view from the start.
    m_models->original().setSplitterHor(m_previewType == 4);
    m_models->original().setSplitView(true);
    setPreviewModel(&m_models->original());
    setViewButtons(m_previewType);
}

// The leading :: calls the free function, which the member of the same name would otherwise hide.
// The new orientation has to be stored before the reselection, because the select methods compute
// the preview type from it.
void ZentrovaPluginWindow::toggleHorVer() {
    const HorVerToggle t = ::toggleHorVer(m_previewType, m_splitterOrientation);
    m_splitterOrientation = t.splitterOrientation;
    if (t.reselect == PreviewChoice::Split)
        selectPreviewSplit();
    else if (t.reselect == PreviewChoice::Dual)
        selectPreviewDual();
}

// Selects the stored view again when the window is shown and after each load, so that geometry,
// splitter and buttons agree with m_previewType.
void ZentrovaPluginWindow::updatePreviewState() {
    switch (choiceForStoredType(m_previewType)) {
        case PreviewChoice::Single: selectPreviewSingle(); break;
        case PreviewChoice::Dual: selectPreviewDual(); break;
        case PreviewChoice::Split: selectPreviewSplit(); break;
        case PreviewChoice::None: break;
    }
}

// ------------------------------------------------------------------ zoom

void ZentrovaPluginWindow::applyZoom(float zoom) {
    if (!m_models->current()) return;
    const float lo = float(m_previewSlider->minimum()) / kSliderUnitsPerZoom;
    const float hi = float(m_previewSlider->maximum()) / kSliderUnitsPerZoom;
    // std::clamp requires the lower bound not to exceed the upper one, which std::max ensures.
    // With a slider from 100 to 346, a request for zoom 8 ends at 3.46.
    const float z = std::clamp(zoom, lo, std::max(lo, hi));
    m_preview->setPreviewZoom(z);
    // The navigator gets the same clamped value, so that its frame matches what the preview shows.
    m_navigator->setPreviewZoom(z);
    syncSlider();
}

void ZentrovaPluginWindow::syncSlider() {
    // The slider holds whole hundredths. Zoom 2.347 is shown as 235, and without the blocker that
    // would come back as a new zoom of 2.35.
    const QSignalBlocker block(m_previewSlider);
    m_previewSlider->setValue(int(std::lround(m_preview->previewZoom() * kSliderUnitsPerZoom)));
}

// Steps the zoom in or out from the preview's present value. The limits come from the slider's
// range, so the keys and the slider reach the same extremes.
void ZentrovaPluginWindow::zoomRelative(float factor, bool stepIn) {
    const double lo = double(m_previewSlider->minimum()) / kSliderUnitsPerZoom;
    const double hi = double(m_previewSlider->maximum()) / kSliderUnitsPerZoom;
    applyZoom(float(::zoomRelative(m_preview->previewZoom(), factor, stepIn, lo, hi)));
}

QString ZentrovaPluginWindow::stringFromStringTableID(const QString& key) const { return m_strings.text(key); }


std::unique_ptr<Bitmap> ZentrovaPluginWindow::createCropRotatedBitmapImageRepWithCurrentSettings(
    const Bitmap& source) {
    // A null result means that no turned copy could be made; the printing code tests for it.
    const CropSettings crop = getCropSettings();
    std::optional<Bitmap> made = BitmapUtils::createCropRotatedBitmapImageRepWithCurrentSettings(source, &crop);
    return made ? std::make_unique<Bitmap>(std::move(*made)) : nullptr;
}

void ZentrovaPluginWindow::updatePresetButtons(ZentrovaParams* current) {
    m_presetsPanel->updatePresetButtons(current, true);
}

// ------------------------------------------------------------------ adjustments

void ZentrovaPluginWindow::uberChanged(QObject* sender) {
    // refreshKey and refreshAll move this slider too, and that must not count as an edit.
    if (m_refreshing) return;
    const auto* slider = qobject_cast<QSlider*>(sender);
    const int v = slider ? slider->value() : -1;
    removeFocusFromTextField(sender);
    ZentrovaParams* preset = m_list->selection();
    if (!preset) return;
    preset->setUber(v);
    // The same preset selected again, so that everything that follows the selection
    // (the preview, the buttons) sees it.
    const std::shared_ptr<ZentrovaParams> keep = m_list->selectedPreset();
    // keep holds a share in the preset while nothing is selected. Observation is off during the
    // switch, so the driver does not act on the empty selection in between.
    stopObserving();
    m_list->setSelection(nullptr);
    m_list->setSelection(keep.get());
    startObserving();
}

// When the tint box is checked, shows either the slider with its text or the note, depending on
// the driver's tint(). A segmented product makes both conditions false, so all three are hidden.
// An unchecked box changes nothing here.
void ZentrovaPluginWindow::enableTint() {
    removeFocusFromTextField(nullptr);
    auto* box = outlet<QCheckBox>("btnTint");
    qDebug() << "Enable tint value =" << (box && box->isChecked());
    if (!box || !box->isChecked()) return;
    QWidget* note = outlet("noTintLabel");
    QWidget* slider = outlet("tintSlider");
    QWidget* text = outlet("tintText");
    const bool needs = !m_product.SEGMENTED && m_preview->driver()->tint();
    if (note) note->setVisible(!m_product.SEGMENTED && !needs);
    if (slider) slider->setVisible(needs);
    if (text) text->setVisible(needs);
}

// Ends typing in a number field and gives the focus to the control that should take the keys next:
// the slider just moved, or the slider that belongs to a box just checked. Failing those, a button
// gives it to the window. A null sender only ends the typing.
void ZentrovaPluginWindow::removeFocusFromTextField(QObject* sender) {
    if (qobject_cast<QLineEdit*>(focusWidget())) focusWidget()->clearFocus();
    if (auto* slider = qobject_cast<QSlider*>(sender)) {
        slider->setFocus();
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(sender);
    if (!button) return;
    const int tag = button->property(kTagProperty).toInt();
    if (button->isChecked() && tag > 0) {
        // A checked box tagged 5 passes the focus to the slider tagged 105 in the same row.
        if (QWidget* s = findTaggedChild(button->parentWidget(), tag + 100)) {
            s->setFocus();
            return;
        }
    }
    setFocus();
}

// Writes one edit into the bound preset. The key must name a declared property of the preset,
// since Qt would otherwise quietly create a dynamic one. When the preset reports the change,
// refreshKey updates the other controls with that key, such as the number field beside a slider.
void ZentrovaPluginWindow::pushValue(const char* key, int value) {
    if (m_refreshing || !key || !m_bound) return;
    m_bound->setProperty(key, value);
}

void ZentrovaPluginWindow::numberEdited(QLineEdit* field, const AdjustmentRow& row, const char* key) {
    // The field tagged 205 takes its limits from the slider tagged 105. Without such a slider the
    // typed text is filtered without limits.
    const QWidget* slider = findTaggedChild(field->parentWidget(), field->property(kTagProperty).toInt() - 100);
    std::optional<std::pair<double, double>> limits;
    if (const auto* s = qobject_cast<const QSlider*>(slider)) limits = std::pair{double(s->minimum()), double(s->maximum())};
    const QString text = filterTypedNumber(field->text(), limits);
    // setText moves the cursor to the end, so it is called only when the filter changed something.
    if (text != field->text()) field->setText(text);
    // An empty field or a lone minus sign converts to 0, which clampToRow then brings into the
    // row's range.
    pushValue(key, clampToRow(row, text.toInt()));
}

// Follows the selected preset. With an empty selection m_bound is null, edits go nowhere and the
// controls keep their last values. Selecting the same preset again keeps the connection but still
// refreshes the controls.
void ZentrovaPluginWindow::rebind() {
    ZentrovaParams* preset = m_list->selection();
    if (preset != m_bound) {
        QObject::disconnect(m_boundConnection);
        m_bound = preset;
        if (preset)
            m_boundConnection = connect(preset, &ZentrovaParams::keyChanged, this,
                                        [this](const QString& key) { refreshKey(key); });
    }
    refreshAll();
}

// Copies one property of the preset into each control bound to that key, usually a slider and its
// number field.
void ZentrovaPluginWindow::refreshKey(const QString& key) {
    if (!m_bound) return;
    const QByteArray latin = key.toLatin1();
    // Setting a slider or a box sends its change signal at once; the flag makes the slots ignore
    // it instead of writing the value back.
    m_refreshing = true;
    for (const Bound& b : m_bindings) {
        if (!b.widget || qstrcmp(b.control->modelKey, latin.constData()) != 0) continue;
        const int v = m_bound->property(b.control->modelKey).toInt();
        switch (b.control->kind) {
            case RowControlKind::CheckBox: static_cast<QCheckBox*>(b.widget.data())->setChecked(v != 0); break;
            case RowControlKind::Slider: static_cast<QSlider*>(b.widget.data())->setValue(v); break;
            case RowControlKind::NumberField: {
                auto* e = static_cast<QLineEdit*>(b.widget.data());
                // While the user types, the text is replaced only if its number differs from the
                // stored one. An emptied field reads as 0 and is left empty when the value is 0,
                // so typing is not disturbed.
                if (!e->hasFocus() || e->text().toInt() != v) e->setText(QString::number(v));
                break;
            }
            case RowControlKind::PopUp:
                if (qstrcmp(b.control->modelKey, "noisePreset") != 0)
                    static_cast<QComboBox*>(b.widget.data())->setCurrentIndex(v);
                break;
            case RowControlKind::RadioGroup: {
                // A value outside the choices (automatic exposure off is -1) checks
                // none; an exclusive group would keep its checked button.
                auto* group = b.widget->findChild<QButtonGroup*>();
                if (group) group->setExclusive(false);
                const auto radios = b.widget->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
                // Only direct children are taken, and they come in the order of creation, so
                // position i is the choice with id i.
                for (int i = 0; i < radios.size(); ++i) radios[i]->setChecked(i == v);
                if (group) group->setExclusive(true);
                break;
            }
            default: break;
        }
    }
    // The master strength is not part of the adjustment rows and so has no entry in m_bindings.
    if (key == QLatin1String("uber")) m_uberSlider->setValue(m_bound->uber());
    m_refreshing = false;
}

void ZentrovaPluginWindow::refreshAll() {
    if (!m_bound) return;
    QStringList keys;
    for (const Bound& b : m_bindings) keys << QString::fromLatin1(b.control->modelKey);
    // A slider and its number field share a key, and one refreshKey call serves both.
    keys.removeDuplicates();
    for (const QString& k : keys) refreshKey(k);
    // Each refreshKey call has cleared the flag at its end, so it is raised again for the master
    // slider.
    m_refreshing = true;
    m_uberSlider->setValue(m_bound->uber());
    m_refreshing = false;
}

// ------------------------------------------------------------------ panels

void ZentrovaPluginWindow::clickedTabPresets() {
    // There is only one master-strength group, so it moves to this panel before the panel is
    // shown.
    placeUberOnTweaks(false);
    m_viewTweaks->hide();
    m_viewPresets->show();
    showPanel(m_viewPresets);
    m_btnTabPresets->setChecked(true);
    m_btnTabTweaks->setChecked(false);
    m_bControlStatePresets = 1;
    addPresetButtonsToolTips();
}

void ZentrovaPluginWindow::clickedTabTweaks() {
    m_viewPresets->hide();
    // The tweaks panel appears in the next turn of the event loop, after the rest of this method
    // has run. The state set below is therefore in place when showTweaksInternal checks it.
    QTimer::singleShot(0, this, [this] { showTweaksInternal(); });
    m_btnTabPresets->setChecked(false);
    m_btnTabTweaks->setChecked(true);
    m_bControlStatePresets = 0;
    if (QWidget* matrix = outlet("matrixAutoExposure")) matrix->update();
}

void ZentrovaPluginWindow::showTweaksInternal() {
    if (m_bControlStatePresets) return;  // the presets tab was chosen again meanwhile
    placeUberOnTweaks(true);
    m_viewTweaks->show();
    showPanel(m_viewTweaks);
    addTweaksTooltips(this, m_strings);
}

// Moves the single master-strength group between the panels. The parent checks make repeated calls
// harmless, so the group is not inserted twice.
void ZentrovaPluginWindow::placeUberOnTweaks(bool onTweaks) {
    if (onTweaks) {
        if (m_groupUber->parentWidget() != m_tweaksContent) {
            m_groupUber->setParent(m_tweaksContent);
            m_tweaksLayout->insertWidget(0, m_groupUber);
        }
    } else if (m_groupUber->parentWidget() != m_presetsPanel) {
        m_tweaksLayout->removeWidget(m_groupUber);
        m_presetsPanel->insertTopGroup(m_groupUber);
    }
    // Qt hides a widget when its parent changes, so the group has to be shown again after a move.
    m_groupUber->show();
}

void ZentrovaPluginWindow::showPanel(QWidget* panel) {
    auto* effect = new QGraphicsOpacityEffect(panel);
    effect->setOpacity(0.0);
    // The panel owns its effect and deletes the previous one. The animation is a child of the
    // effect and goes with it, so switching tabs quickly leaves only the newest fade running.
    panel->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InQuad);
    // At the end the effect goes, so the panel draws as it is.
    connect(fade, &QPropertyAnimation::finished, panel, [panel] { panel->setGraphicsEffect(nullptr); });
    fade->start();
}

void ZentrovaPluginWindow::SwitchPresetButtons(bool forward) { m_presetsPanel->SwitchPresetButtons(forward); }

void ZentrovaPluginWindow::switchPresetButtonsToPage(int page) { m_presetsPanel->switchPresetButtonsToPage(page); }

void ZentrovaPluginWindow::addPresetButtonsToolTips() { m_presetsPanel->addPresetButtonsToolTips(); }

// ------------------------------------------------------------------ help

void ZentrovaPluginWindow::showHelp() {
    m_plugin->reportTallyhawkParams(nullptr, QVariant(), QStringLiteral("user_guide"), QString(), false);
    // The guide's file name comes from the product, so each edition opens its own. If the file is
    // missing the problem is logged and nothing is opened.
    const QString path = ResourcePath(m_product.bundleID, m_product.pdfhelpfilename, QStringLiteral("pdf"));
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qWarning().noquote() << "the user guide is missing:" << m_product.pdfhelpfilename;
        return;
    }
    m_openUrl(QUrl::fromLocalFile(path));
}

void ZentrovaPluginWindow::clickedAboutHelp() {
    if (ZentrovaControllerUi* actions = ZentrovaControllerUi::of(m_controller))
        actions->showAboutHelpChooser(m_aboutButton);
}

void ZentrovaPluginWindow::showTutorials() {
    m_plugin->reportTallyhawkParams(nullptr, QVariant(), QStringLiteral("support_page"), QString(), false);
    const QUrl url(m_product.TUTORIALS_URL);
    // An empty or incomplete address fails as well, because its scheme is not https.
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        qWarning().noquote() << "the tutorials address is not https:" << m_product.TUTORIALS_URL;
        return;
    }
    m_openUrl(url);
}

// ------------------------------------------------------------------ keyboard

bool ZentrovaPluginWindow::handleKey(QKeyEvent* event) {
    // Carries out the action that keyboardAction finds for a key. It returns true for unmapped
    // keys too, and keyPressEvent accepts the event in any case.
    const KeyAction action = keyboardAction(event->key(), event->text(), event->modifiers(), m_bIsCropView);
    switch (action) {
        case KeyAction::ZoomIn: zoomRelative(0, true); break;
        case KeyAction::ZoomOut: zoomRelative(0, false); break;
        case KeyAction::Fit: applyZoom(1.0f); break;
        // The target is one image pixel per screen pixel, converted to the preview's own scale,
        // where 1 means fitted. applyZoom still limits it to the slider's range.
        case KeyAction::OneToOne: applyZoom(m_preview->getPreviewZoomForActualZoom(1.0f)); break;
        case KeyAction::ToggleOneToOneFit:
            applyZoom(float(toggleOneToOneFit(m_preview->getActualZoom(), m_preview->getPreviewZoomForActualZoom(1.0f))));
            break;
        case KeyAction::BeforeAfter:
            // Switches to the other picture while the key is down; keyReleaseEvent switches back.
            // press and release keep the state between them, so the two switches stay paired.
            if (m_beforeAfter.press()) {
                m_preview->driver()->setToggledBeforeAfter(true);
                m_preview->toggleBeforeAfter();
            }
            break;
        case KeyAction::Ok: orderOut(m_okButton); break;
        case KeyAction::WindowZoom:
            if (isMaximized())
                showNormal();
            else
                showMaximized();
            break;
        case KeyAction::PrevFile: toPrev(); break;
        case KeyAction::NextFile: toNext(); break;
        case KeyAction::FirstFile: toFirst(); break;
        case KeyAction::LastFile: toLast(); break;
        case KeyAction::LogOnly:
            qDebug() << "arrow key; focus:" << (focusWidget() ? focusWidget()->objectName() : QString());
            break;
        case KeyAction::None: break;
    }
    return true;
}

// Sorts the keys by priority: open, print, Escape, typing in a number field, then the window's key
// map. Return and Enter always reach the map, and plain Escape goes to orderOut, so QDialog's own
// accept and reject do not bypass the saving done there.
void ZentrovaPluginWindow::keyPressEvent(QKeyEvent* event) {
    // Ctrl+O opens the open dialog, before the map sees the key.
    if (event->key() == Qt::Key_O && event->modifiers() == Qt::ControlModifier) {
        event->accept();
        clickedOpenFile();
        return;
    }
    // Ctrl+P prints the current file, before the map sees the key.
    if (event->key() == Qt::Key_P && event->modifiers() == Qt::ControlModifier) {
        event->accept();
        printCurrentImage();
        return;
    }
    // Escape is the Cancel button, before the map.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        orderOut(m_cancelButton);
        event->accept();
        return;
    }
    // A number field being edited keeps the characters it types.
    if (auto* field = qobject_cast<QLineEdit*>(focusWidget()); field && field->hasFocus() && !event->text().isEmpty() &&
                                                               event->key() != Qt::Key_Return &&
                                                               event->key() != Qt::Key_Enter &&
                                                               !(event->modifiers() & Qt::ControlModifier)) {
        // Characters typed in a field go to QDialog and not to the map, where a letter could start
        // an action such as a zoom or a file change.
        QDialog::keyPressEvent(event);
        return;
    }
    handleKey(event);
    event->accept();
}

void ZentrovaPluginWindow::keyReleaseEvent(QKeyEvent* event) {
    // While a key is held down, Qt keeps sending releases marked as auto-repeat. The mark is
    // passed on so that they can be told from the real release.
    if (m_beforeAfter.release(event->isAutoRepeat())) {
        m_preview->driver()->setToggledBeforeAfter(false);
        m_preview->toggleBeforeAfter();
    }
    event->accept();
}

// ------------------------------------------------------------------ files

namespace {

// Describes one button of the file bar. What the button does is not stored here but comes from its
// position in the table.
struct FileControl {
    const char* name;   // the outlet name and the image's name
    const char* title;  // the text shown when the image is missing
    const char* tooltip;
};

// Entry i is connected to fileActions[i] in buildFileBar, so both must keep the same order and
// length: entry 2, filecloseall, goes with closeFile(true).
constexpr FileControl kFileControls[] = {
    {"fileopen", "Open", "IDS_TOOLTIP_FILEOPEN"},
    {"fileclose", "Close", "IDS_TOOLTIP_FILECLOSE"},
    {"filecloseall", "Close All", "IDS_TOOLTIP_FILECLOSEALL"},
    {"filecopy", "Copy", "IDS_TOOLTIP_FILECOPY"},
    {"filepaste", "Paste", "IDS_TOOLTIP_FILEPASTE"},
    {"filepasteall", "Paste All", "IDS_TOOLTIP_FILEPASTEALL"},
    {"turnleft", "Left", "IDS_TOOLTIP_TURNLEFT"},
    {"turnright", "Right", "IDS_TOOLTIP_TURNRIGHT"},
};

// Paired by position with navActions in buildFileBar, in the same way as the table above.
constexpr FileControl kNavButtons[] = {
    {"bntofirst", "|<", "IDS_TOOLTIP_TOFIRST"},
    {"bntoprev", "<", "IDS_TOOLTIP_TOPREV"},
    {"bntonext", ">", "IDS_TOOLTIP_TONEXT"},
    {"bntolast", ">|", "IDS_TOOLTIP_TOLAST"},
};

// The camera model as ASCII text of at most 255 characters; empty when it is not.
std::string asciiModel(const QString& model) {
    std::string out;
    for (QChar c : model) {
        // One character outside ASCII discards the whole name, since a partly copied model could
        // be taken for another camera.
        if (c.unicode() > 127) return {};
        out.push_back(static_cast<char>(c.unicode()));
    }
    if (out.size() > 255) out.resize(255);
    return out;
}

}  // namespace

// Builds the file buttons, the counter, the navigation buttons and the lines for the file name and
// for dropped files. The bar starts hidden and setShowFileControls shows it.
QWidget* ZentrovaPluginWindow::buildFileBar(QWidget* parent) {
    m_fileBar = new QWidget(parent);
    m_fileBar->setObjectName(QStringLiteral("fileBar"));
    auto* v = new QVBoxLayout(m_fileBar);
    v->setContentsMargins(0, 4, 0, 0);
    auto* row = new QHBoxLayout;
    auto addButton = [&](const FileControl& c) {
        ZVHoverButton* b = imageButton(c.name, m_fileBar);
        const QString normal = QString::fromLatin1(c.name);
        b->setNormalImageName(normal, normal + QStringLiteral("sel"), m_product.bundleID);
        // A button without an image would be empty, so it shows its title instead.
        if (b->normalImage().isNull())
            b->setText(tr(c.title));
        else
            b->setFixedSize(b->normalImage().deviceIndependentSize().toSize());
        b->setToolTip(m_strings.text(QString::fromLatin1(c.tooltip)));
        row->addWidget(b);
        return b;
    };
    const std::function<void()> fileActions[] = {
        [this] { clickedOpenFile(); },    [this] { closeFile(false); },  [this] { closeFile(true); },
        [this] { clickedCopy(); },        [this] { clickedPaste(); },    [this] { clickedPasteAll(); },
        [this] { clickedRotateL(); },     [this] { clickedRotateR(); },
    };
    for (size_t i = 0; i < std::size(kFileControls); ++i) {
        ZVHoverButton* b = addButton(kFileControls[i]);
        // connect keeps a copy of the std::function, so the local array may go when this method
        // returns.
        connect(b, &QAbstractButton::clicked, this, fileActions[i]);
    }
    row->addStretch(1);
    m_selectImageFromText = new QLabel(m_fileBar);
    m_selectImageFromText->setObjectName(QStringLiteral("selectImageFromText"));
    row->addWidget(m_selectImageFromText);
    const std::function<void()> navActions[] = {
        [this] { toFirst(); }, [this] { toPrev(); }, [this] { toNext(); }, [this] { toLast(); }};
    for (size_t i = 0; i < std::size(kNavButtons); ++i) {
        ZVHoverButton* b = addButton(kNavButtons[i]);
        connect(b, &QAbstractButton::clicked, this, navActions[i]);
    }
    v->addLayout(row);
    m_fileNameText = new QLabel(m_fileBar);
    m_fileNameText->setObjectName(QStringLiteral("fileNameText"));
    v->addWidget(m_fileNameText);
    m_droppedText = new QLabel(m_fileBar);
    m_droppedText->setObjectName(QStringLiteral("droppedText"));
    m_droppedText->setWordWrap(true);
    m_droppedText->hide();
    v->addWidget(m_droppedText);
    // Shown once the window edits a list of files.
    m_fileBar->hide();
    return m_fileBar;
}

QAbstractButton* ZentrovaPluginWindow::toFirstButton() const { return outlet<QAbstractButton>("bntofirst"); }
QAbstractButton* ZentrovaPluginWindow::toPrevButton() const { return outlet<QAbstractButton>("bntoprev"); }
QAbstractButton* ZentrovaPluginWindow::toNextButton() const { return outlet<QAbstractButton>("bntonext"); }
QAbstractButton* ZentrovaPluginWindow::toLastButton() const { return outlet<QAbstractButton>("bntolast"); }

// Lists each extension in lower and upper case: jpg gives "*.jpg *.JPG" inside the brackets.
QString ZentrovaPluginWindow::openFileFilter() {
    QStringList patterns;
    for (const QString& ext : ZentrovaPlugin::getAllowedFileTypes())
        patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The folder of the last choice made in clickedOpenFile, or the user's pictures folder while none
// is stored.
QString ZentrovaPluginWindow::openFolder() {
    const QString stored = QSettings().value(QString::fromLatin1(kOpenFolderKey)).toString();
    if (!stored.isEmpty()) return stored;
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

bool ZentrovaPluginWindow::addFileList(const QStringList& paths) { return m_plugin->addFileList(paths); }

// With no file on show the index is -1 and toNext loads file 0; otherwise it moves on to the file
// after the current one. toNext stops and starts observation itself, so both calls have to bear
// being repeated.
void ZentrovaPluginWindow::addFiles(const QStringList& paths) {
    stopObserving();
    if (addFileList(paths)) toNext();
    startObserving();
}

void ZentrovaPluginWindow::clickedOpenFile() {
    const QString start = openFolder();
    const QString filter = openFileFilter();
    QStringList chosen;
    // When a chooser function is set it replaces the dialog; what follows treats both results
    // alike.
    if (m_chooseFiles) {
        chosen = m_chooseFiles(start, filter);
    } else {
        QFileDialog dialog(this, QString(), start, filter);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setWindowModality(Qt::WindowModal);
        // Qt's own dialog: its name filters match in any letter case as listed.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (dialog.exec() == QDialog::Accepted) chosen = dialog.selectedFiles();
    }
    if (chosen.isEmpty()) return;
    QSettings settings;
    // The folder of the first chosen file becomes the starting folder for the next time.
    settings.setValue(QString::fromLatin1(kOpenFolderKey), QFileInfo(chosen.first()).absolutePath());
    settings.sync();
    QStringList existing;
    for (const QString& p : chosen)
        if (QFileInfo::exists(p)) existing << p;
    if (!existing.isEmpty()) addFiles(existing);
}

// Loads file index into the preview: its settings, the full image, the reduced analysis image and
// the analysis cache. It does not set the plugin's index; the caller does that. On failure it
// returns false with the reason in error, and the caller decides whether to drop the file. Index
// -1 is used on purpose to refresh the controls for an empty list.
bool ZentrovaPluginWindow::loadImageFromList(int index, QString* error) {
    const QStringList& list = m_plugin->fileList();
    if (index < 0 || index >= list.size()) {
        setShowFileControls(true);
        if (error) *error = QStringLiteral("no such file in the list");
        return false;
    }
    const QString remembered = m_fileNameText->text();
    m_fileNameText->setText(m_strings.text(QStringLiteral("IDS_LOADING")));
    // Loading keeps the event loop busy, so the text is painted at once instead of waiting for it.
    m_fileNameText->repaint();
    // The file's settings are selected before its image is set up, so the first correction already
    // uses them. After a failure the caller has to select the current file's settings again, see
    // stayOnCurrent.
    if (const ZentrovaParams* params = m_plugin->fileParams(index)) selectFileSettings(*params, nullptr);

    const QString path = list[index];
    QString why;
    bool ok = false;
    if (path.isEmpty()) {
        why = QStringLiteral("no path");
    } else {
        int iso = -1, orientation = 1;
        bool flashNotFired = true;
        std::string camera, readError;
        std::optional<Bitmap> loaded = BitmapUtils::sRGBA8imageFromFileName(path.toStdString(), &iso, &orientation,
                                                                            &flashNotFired, &camera, &readError);
        std::optional<Bitmap> full, analysis;
        if (!loaded) {
            why = readError.empty() ? QStringLiteral("cannot be read") : QString::fromStdString(readError);
        } else {
            // The limit is the image's own longer side, 6000 for a 6000 by 4000 image, so this
            // pass applies the orientation without reducing the size.
            full = BitmapUtils::scaledImageRep(*loaded, orientation, std::max(loaded->width, loaded->height), 8);
            // The decoded image is no longer needed; freeing it before the next copy is made keeps
            // the peak memory use down.
            loaded.reset();
            // The full image is already upright, so it is scaled with orientation 1 and not turned
            // a second time.
            if (full) analysis = BitmapUtils::scaledImageRep(*full, 1, 1200, 8);
            if (!full || !analysis) why = QStringLiteral("cannot be scaled");
        }
        if (full && analysis) {
            // The members change only now that both bitmaps exist, so a file that fails leaves the
            // facts of the previous one in place.
            m_ISO = iso;
            m_orientation = orientation;
            m_bFlashNotFired = flashNotFired;
            m_cameraModel = QString::fromStdString(camera);
            ZentrovaImageTransfer fullT{};
            FullImageTransfer(*full, &fullT);
            // The distance in bytes from one pixel to the next: the samples of a pixel times the
            // size of one sample.
            fullT.columnBytes = Bitmap::kSamples * full->BytesPerSample();
            // This has to come before setOriginalImage, which divides the preview's width by the
            // full width recorded here.
            setZVIT(&fullT);
            setShotFacts(m_ISO, m_cameraModel);
            auto shown = std::make_shared<Bitmap>(std::move(*analysis));
            ZentrovaImageTransfer analysisT{};
            FullImageTransfer(*shown, &analysisT);
            analysisT.columnBytes = Bitmap::kSamples * shown->BytesPerSample();
            // Only one analysis cache at a time: the old one goes first.
            setPrecalcParams(nullptr);
            // Both users of the cache were given null just before, so the old one can be freed
            // without leaving them a stale pointer.
            m_ownedCache.reset();
            auto cache = std::make_unique<PrecalcParams>();
            // An empty model, or one that is not ASCII, goes to the analysis as a null pointer
            // instead of an empty text.
            const std::string model = asciiModel(m_cameraModel);
            (void)cache->precalculateParams(&fullT, &analysisT, m_ISO, model.empty() ? nullptr : model.c_str(),
                                            m_bFlashNotFired, nullptr, true, true, true, true);
            m_ownedCache = std::move(cache);
            setPrecalcParams(m_ownedCache.get());
            // The geometries take this file's turn while it is set up.
            m_loadingIndex = index;
            setOriginalImage(shown);
            setOriginalImageFull(*full);
            updatePreviewState();
            // From here on the turn is taken from the plugin's index again. That is why the
            // navigation methods set the index and then call showCurrentTurn.
            m_loadingIndex = -1;
            ok = true;
        }
    }
    if (ok) {
        m_fileNameText->setText(QFileInfo(path).fileName());
        m_fileNameText->setToolTip(path);
        m_selectImageFromText->setText(
            m_strings.text(QStringLiteral("IDS_FILECOUNTER")).arg(index + 1).arg(list.size()));
    } else {
        // The previous file is still the one on show, so its name replaces the loading text.
        m_fileNameText->setText(remembered);
        if (error) *error = why;
    }
    setShowFileControls(true);
    return ok;
}

// Takes an unreadable file out of the list and reports it. The files after it move down by one, so
// the caller has to correct its own index. The name is read before the removal, because index i
// means another file afterwards.
void ZentrovaPluginWindow::dropFile(int i, const QString& reason) {
    const QString name = QFileInfo(m_plugin->fileList().value(i)).fileName();
    qWarning().noquote() << "dropped unreadable file" << m_plugin->fileList().value(i) << reason;
    // Kept until the window ends its run, so that writeFailureMessage can name the file again;
    // that method splits the text at the colon and space.
    m_dropped << QStringLiteral("%1: %2").arg(name, reason);
    m_droppedText->setText(m_strings.text(QStringLiteral("IDS_FILE_DROPPED")).arg(name, reason));
    m_droppedText->show();
    m_plugin->removeFile(i);
    setShowFileControls(true);
}

// Goes to the first file that can be read. Unreadable ones are dropped from the front until one
// loads or the current file has itself become the first.
void ZentrovaPluginWindow::toFirst() {
    int index = m_plugin->imageIndex();
    if (index < 1) return;
    stopObserving();
    m_plugin->setFileParams(index, m_presets->current());
    bool loadedOne = false;
    while (index >= 1) {
        QString why;
        if (loadImageFromList(0, &why)) {
            index = 0;
            loadedOne = true;
            break;
        }
        dropFile(0, why);
        // Removing file 0 moves the current file down. From index 3 with files 0 and 1 unreadable,
        // index goes to 1 and the next attempt loads the former file 2.
        --index;
    }
    // Set even when nothing was loaded, since the current file may have moved; stayOnCurrent reads
    // this index.
    m_plugin->setImageIndex(index);
    if (!loadedOne) stayOnCurrent();
    showCurrentTurn();
    updateNavButtons();
    startObserving();
}

// Goes back to the nearest earlier file that can be read. From index 3, if file 2 fails it is
// dropped and the current file becomes 2; if file 1 then loads, the index ends at 1.
void ZentrovaPluginWindow::toPrev() {
    int index = m_plugin->imageIndex();
    if (index < 1) return;
    stopObserving();
    m_plugin->setFileParams(index, m_presets->current());
    bool loadedOne = false;
    for (int candidate = index - 1; candidate >= 0; --candidate) {
        QString why;
        if (loadImageFromList(candidate, &why)) {
            index = candidate;
            loadedOne = true;
            break;
        }
        dropFile(candidate, why);
        --index;  // the current file moves down
    }
    m_plugin->setImageIndex(index);
    if (!loadedOne) stayOnCurrent();
    showCurrentTurn();
    updateNavButtons();
    startObserving();
}

// Goes on to the nearest later file that can be read. The files dropped here lie after the current
// one, so its index stays valid and is left alone when nothing loads.
void ZentrovaPluginWindow::toNext() {
    const int index = m_plugin->imageIndex();
    if (m_plugin->fileCount() == 0 || index >= m_plugin->fileCount() - 1) return;
    stopObserving();
    // Index -1 means that no file has been shown yet, so there are no settings to store.
    if (index >= 0) m_plugin->setFileParams(index, m_presets->current());
    const int candidate = index + 1;
    bool loadedOne = false;
    // After a failure the next file moves into the candidate's place.
    while (candidate < m_plugin->fileCount()) {
        QString why;
        if (loadImageFromList(candidate, &why)) {
            m_plugin->setImageIndex(candidate);
            loadedOne = true;
            break;
        }
        dropFile(candidate, why);
    }
    if (!loadedOne) stayOnCurrent();
    showCurrentTurn();
    updateNavButtons();
    startObserving();
}

void ZentrovaPluginWindow::toLast() {
    const int index = m_plugin->imageIndex();
    if (m_plugin->fileCount() == 0 || index >= m_plugin->fileCount() - 1) return;
    stopObserving();
    if (index >= 0) m_plugin->setFileParams(index, m_presets->current());
    bool loadedOne = false;
    // Counts down from the end, so removing a failed candidate does not move the files still to be
    // tried. The current file itself is never tried.
    for (int candidate = m_plugin->fileCount() - 1; candidate > index; --candidate) {
        QString why;
        if (loadImageFromList(candidate, &why)) {
            m_plugin->setImageIndex(candidate);
            loadedOne = true;
            break;
        }
        dropFile(candidate, why);
    }
    if (!loadedOne) stayOnCurrent();
    showCurrentTurn();
    updateNavButtons();
    startObserving();
}

// Called when no other file could be loaded. Each attempt has already selected the settings of the
// file that failed, so those of the current file are selected again and the counter is corrected
// for the shorter list.
void ZentrovaPluginWindow::stayOnCurrent() {
    if (const ZentrovaParams* p = m_plugin->fileParams(m_plugin->imageIndex()))
        selectFileSettings(*p, nullptr);
    refreshCounter();
}

void ZentrovaPluginWindow::selectFileSettings(const ZentrovaParams& settings, QObject* observer) {
    m_presets->selectPresetInController(settings, observer);
    ZentrovaParams* shown = m_presets->current();
    // The controller may show a preset with the same name but other values; the file's own values
    // are then copied into it. Comparing the addresses avoids copying an object onto itself.
    if (shown && shown != &settings && shown->name() == settings.name() && !shown->params()->IsEqual(settings.params()))
        shown->setParams(*settings.params());
}

void ZentrovaPluginWindow::refreshCounter() {
    const int index = m_plugin->imageIndex();
    const int n = m_plugin->fileCount();
    if (index >= 0 && index < n)
        m_selectImageFromText->setText(m_strings.text(QStringLiteral("IDS_FILECOUNTER")).arg(index + 1).arg(n));
    else
        m_selectImageFromText->setText(m_strings.text(QStringLiteral("IDS_NO_FILES")));
}

// With index -1 and three files, the two forward buttons are enabled and the two backward ones are
// not, so a list that has been set but not loaded can be entered.
void ZentrovaPluginWindow::updateNavButtons() {
    const int index = m_plugin->imageIndex();
    const int n = m_plugin->fileCount();
    toFirstButton()->setEnabled(n > 0 && index > 0);
    toPrevButton()->setEnabled(n > 0 && index > 0);
    toNextButton()->setEnabled(n > 0 && index < n - 1);
    toLastButton()->setEnabled(n > 0 && index < n - 1);
}

// Removes the current file or the whole list, then shows the nearest file that can be read: the
// followers first, then the earlier ones. Files that fail on the way are dropped from the list
// too.
void ZentrovaPluginWindow::closeFile(bool all) {
    if (m_plugin->fileCount() == 0) return;
    // No file shown (a list set but not loaded yet): there is no current file to close.
    if (!all && (m_plugin->imageIndex() < 0 || m_plugin->imageIndex() >= m_plugin->fileCount())) return;
    stopObserving();
    if (all) {
        m_plugin->removeAllFiles();
        // Index -1 always fails to load; the call is made for its refresh of the controls.
        loadImageFromList(-1);
    } else {
        int index = m_plugin->imageIndex();
        m_plugin->removeFile(index);
        // After the removal the same index names the file that followed: closing 1 of 0, 1, 2
        // shows the former 2. If the last one was closed, the index steps back to the new last
        // file.
        if (index >= m_plugin->fileCount()) index = m_plugin->fileCount() - 1;
        bool loaded = false;
        // The file that followed, and each that moves into its place.
        while (index >= 0 && index < m_plugin->fileCount()) {
            QString why;
            if (loadImageFromList(index, &why)) {
                loaded = true;
                break;
            }
            dropFile(index, why);
            // The dropped file was the last one, so no follower is left and the search turns to
            // the earlier files.
            if (index >= m_plugin->fileCount()) break;
        }
        // Then the earlier ones, nearest first.
        for (int candidate = std::min(index, m_plugin->fileCount()) - 1; !loaded && candidate >= 0; --candidate) {
            QString why;
            if (loadImageFromList(candidate, &why)) {
                loaded = true;
                index = candidate;
                break;
            }
            dropFile(candidate, why);
        }
        // None of the remaining files could be read, so the list is emptied and the window shows
        // its state without files.
        if (!loaded || m_plugin->fileCount() == 0) {
            m_plugin->removeAllFiles();
            loadImageFromList(-1);
        } else {
            m_plugin->setImageIndex(index);
        }
    }
    if (m_plugin->fileCount() == 0) {
        m_fileNameText->clear();
        m_fileNameText->setToolTip(QString());
    }
    refreshCounter();
    showCurrentTurn();
    updateNavButtons();
    // With an empty list there is no image to correct, so observation stays off.
    if (m_plugin->fileCount() > 0) startObserving();
}

void ZentrovaPluginWindow::clickedCopy() {
    if (!showFileControls()) return;
    m_copiedParams = ZentrovaParams::copyOf(m_presets->current());
}

void ZentrovaPluginWindow::clickedPaste() {
    const int index = m_plugin->imageIndex();
    if (!m_copiedParams || index < 0 || index >= m_plugin->fileCount()) return;
    stopObserving();
    // The file's entry is written while observation is off. The selection made after observation
    // has started again is what brings the new values to the preview.
    m_plugin->setFileParams(index, m_copiedParams.get());
    startObserving();
    selectFileSettings(*m_plugin->fileParams(index), m_preview->driver());
}

void ZentrovaPluginWindow::clickedPasteAll() {
    const int index = m_plugin->imageIndex();
    if (!m_copiedParams || m_plugin->fileCount() == 0) return;
    stopObserving();
    // The current file is included. Only its settings are selected afterwards; the other files
    // take theirs when they are loaded.
    for (int i = 0; i < m_plugin->fileCount(); ++i) m_plugin->setFileParams(i, m_copiedParams.get());
    startObserving();
    if (const ZentrovaParams* p = m_plugin->fileParams(index))
        selectFileSettings(*p, m_preview->driver());
}

void ZentrovaPluginWindow::clickedRotateL() {
    CropSettings* cs = m_plugin->fileCropSettings(m_plugin->imageIndex());
    if (!cs) return;
    // In C++ the remainder of a negative number is negative, so 4 is added: from 0, -1 % 4 is -1,
    // plus 4 is 3. The value thus stays between 0 and 3. The change is made in the plugin's own
    // record, so each file keeps its turn.
    cs->canvas_orientation = ((cs->canvas_orientation - 1) % 4 + 4) % 4;
    showCurrentTurn();
}

void ZentrovaPluginWindow::clickedRotateR() {
    CropSettings* cs = m_plugin->fileCropSettings(m_plugin->imageIndex());
    if (!cs) return;
    m_plugin->reportTallyhawkParams(nullptr, QVariant(), QStringLiteral("image_rotate"), QString(), false);
    // Turning right from 3 gives 4 % 4, which is 0 again.
    cs->canvas_orientation = ((cs->canvas_orientation + 1) % 4 + 4) % 4;
    showCurrentTurn();
    m_preview->snapSplitter();
}

// Returns a copy, so the caller's value does not follow later turns. Without a current file it is
// the default, the same one giveTurnToModels uses.
CropSettings ZentrovaPluginWindow::getCropSettings() const {
    const CropSettings* cs = m_plugin->fileCropSettings(m_plugin->imageIndex());
    return cs ? *cs : CropSettings(0);
}

// These four properties are computed from the file count and the crop state on each call, so they
// cannot fall out of step with the list. setShowFileControls brings the widgets into line with
// them and has to be called after the list changes.
bool ZentrovaPluginWindow::showPreview() const { return m_plugin->fileCount() > 0; }
bool ZentrovaPluginWindow::showFileControls() const { return m_plugin->fileCount() > 0 && !m_bIsCropView; }
bool ZentrovaPluginWindow::hidePlaceholder() const { return m_bIsCropView || m_plugin->fileCount() > 0; }
bool ZentrovaPluginWindow::isMultiFile() const { return m_plugin->fileCount() >= 2 && !m_bIsCropView; }

void ZentrovaPluginWindow::setShowFileControls(bool) {
    // The widgets follow the computed properties.
    m_fileBar->show();
    m_preview->setVisible(showPreview());
    const bool controls = showFileControls();
    // The open button is left out on purpose: it must work with an empty list too.
    for (const char* name : {"fileclose", "filecloseall", "filecopy", "filepaste", "filepasteall", "turnleft",
                             "turnright"})
        if (QWidget* w = outlet(name)) w->setEnabled(controls);
    for (const char* name : {"bntofirst", "bntoprev", "bntonext", "bntolast"})
        if (QWidget* w = outlet(name)) w->setVisible(isMultiFile());
    if (m_plugin->fileCount() == 0) m_selectImageFromText->setText(m_strings.text(QStringLiteral("IDS_NO_FILES")));
    // The navigation buttons follow too, so that a list set and loaded by the
    // application shows the right ones from the start.
    updateNavButtons();
    updatePreviewSlider();
}

void ZentrovaPluginWindow::updatePreviewSlider() {
    m_previewSlider->setEnabled(m_plugin->fileCount() > 0 && !m_bIsCropView);
}

// ------------------------------------------------------------------ printing

bool ZentrovaPluginWindow::printCurrentImage() {
    // Prints the current file with its present settings and turn. Returns false when no file is
    // shown, when there is no corrected image or when the printing itself does not happen.
    const int index = m_plugin->imageIndex();
    if (index < 0 || index >= m_plugin->fileCount()) {
        qDebug() << "print: no file is shown, nothing to print";
        return false;
    }
    PreviewDriver& driver = *m_preview->driver();
    // The preview-size correction with the current settings (a zoomed-in preview
    // keeps only its full-size one up to date).
    driver.applyCorrection(true);
    const std::shared_ptr<const Bitmap> corrected = driver.getCorrectedImage();
    // The corrected bitmap does not contain the file's turn, so the turn is applied here to make
    // the page match the preview.
    std::unique_ptr<Bitmap> turned =
        corrected && !corrected->Empty() ? createCropRotatedBitmapImageRepWithCurrentSettings(*corrected) : nullptr;
    if (!turned) {
        qWarning() << "print: the corrected image is not available";
        return false;
    }
    // The preview takes the image over and holds it until printOperationDidRun frees it.
    m_preview->setImageToPrint(std::shared_ptr<const Bitmap>(std::move(turned)));
    // A page with more points than the preview-size bitmap has pixels prints the
    // full-size correction, which starts now.
    m_preview->startPreparingFullResForPrint();
    // Created at the first print and kept, so that a later print starts from the same printer
    // object and its settings.
    if (!m_printer) m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QString error;
    bool printed = false;
    // When a dialog function is set it replaces the interactive dialog, and the page is printed
    // only if that function returns true.
    if (m_printDialog) {
        printed = m_printDialog(*m_printer, m_printOptions) && m_preview->print(*m_printer, m_printOptions, &error);
    } else {
        printed = m_preview->runPrintDialog(*m_printer, m_strings, m_printOptions, &error);
    }
    // A print that was called off leaves the error empty and is not logged as a failure.
    if (!printed && !error.isEmpty()) qWarning().noquote() << "print failed:" << error;
    // Called after success and failure alike, since the images and the forced full-size correction
    // have to be cleared in both cases.
    printOperationDidRun(printed);
    return printed;
}

void ZentrovaPluginWindow::printOperationDidRun(bool success) {
    qDebug() << "print operation did run success=" << int(success);
    m_preview->freeImagesForPrint();
    // A page that did not need the full-size image leaves the forced full-size
    // correction on: later corrections go back to the zoom's choice.
    m_preview->driver()->setForceFullresProcessing(false);
    m_plugin->reportTallyhawkParams(m_presets->current(), QVariant(), QStringLiteral("image_print"), QString(), true);
}

// ------------------------------------------------------------------ the application's hand-over

bool ZentrovaPluginWindow::loadFirstReadableFile() {
    // Shows the first file of a newly set list that can be read and drops those before it, so the
    // index is 0 on success: with files 0 and 1 unreadable, the former file 2 is shown as 0. If
    // none is left, the index becomes -1 and the window shows its empty state. Observation is not
    // started here.
    while (m_plugin->fileCount() > 0) {
        m_plugin->setImageIndex(0);
        QString why;
        if (loadImageFromList(0, &why)) {
            setShowFileControls(true);
            return true;
        }
        dropFile(0, why);
    }
    m_plugin->setImageIndex(-1);
    loadImageFromList(-1);
    return false;
}

// ------------------------------------------------------------------ writing every file

bool ZentrovaPluginWindow::isStandAloneBuild() const {
    return ZentrovaAbout::buildFor(m_product.bundleID) == ZentrovaAbout::Build::StandAlone;
}

// Replaces the image chosen in setImageButtonImages. It runs again whenever a list is set, because
// the number of files decides between "bnsave" and "bnsaveall".
void ZentrovaPluginWindow::updateOkButtonImages() {
    // Inside a filter host OK hands the settings back to the host: "bnok".
    const QString normal = !isStandAloneBuild() ? QStringLiteral("bnok")
                           : m_okSaveAll        ? QStringLiteral("bnsaveall")
                                                : QStringLiteral("bnsave");
    m_okButton->setNormalImageName(normal, normal + QStringLiteral("sel"), m_product.bundleID);
    if (!m_okButton->normalImage().isNull())
        m_okButton->setFixedSize(m_okButton->normalImage().deviceIndependentSize().toSize());
    m_okButton->update();
}

// Has the plugin write every file while the window shows the progress, and keeps the failures for
// showWriteFailures. It runs on the calling thread, so the widgets are repainted directly.
void ZentrovaPluginWindow::doFilter() {
    m_writeFailures.clear();
    const int n = m_plugin->fileCount();
    if (n == 0) {
        qDebug() << "doFilter";
        return;
    }
    // The bar counts kSteps per file, so that it can move within a file as the writer
    // reports; it ends at its maximum, n files.
    constexpr int kSteps = 100;
    // A window that is not on screen writes the same files but draws nothing.
    const bool display = isVisible() && width() > 0;
    // Makes orderOut ignore OK and Cancel for as long as the files are being written.
    m_filtering = true;
    if (display) {
        m_progress->setRange(0, n * kSteps);
        m_progress->setValue(0);
        m_previewSlider->hide();
        m_progress->show();
        m_processingText->show();
        // The new widgets need their place before they are drawn on their own.
        if (layout()) layout()->activate();
        if (QLayout* bar = m_progress->parentWidget()->layout()) bar->activate();
        // Draws the swapped bar at once, before the writing keeps the event loop from doing so.
        repaint();
    }
    m_plugin->setProgressDisplay([this, n, display](double percent) {
        if (!display) return;
        // The percentage covers the whole run and each file has 100 steps, so percent times n is
        // the position: 50 percent of three files is 150, halfway through the second. The lower
        // bound is the present value, so the bar never moves back.
        const int value = std::clamp(static_cast<int>(std::lround(percent * n)), m_progress->value(), n * kSteps);
        m_progress->setValue(value);
        m_progress->repaint();
        if (m_filterStep) m_filterStep(m_filterIndex, n, false);
    });
    m_writeFailures = m_plugin->doFilter(display, [this, display](int i, int count) {
        m_filterIndex = i;
        m_fileNameText->setText(QFileInfo(m_plugin->fileList().value(i)).fileName());
        m_selectImageFromText->setText(m_strings.text(QStringLiteral("IDS_FILECOUNTER")).arg(i + 1).arg(count));
        if (!display) return;
        // File i starts at i times 100, so the third file, i = 2, puts the bar at 200 or leaves it
        // where it is if it is already further.
        m_progress->setValue(std::max(m_progress->value(), i * kSteps));
        m_fileNameText->repaint();
        m_selectImageFromText->repaint();
        m_progress->repaint();
        if (m_filterStep) m_filterStep(i, count, true);
    });
    // The function refers to this window and to this run's file count, so it must not stay with
    // the plugin after the run.
    m_plugin->setProgressDisplay({});
    if (display) {
        m_progress->setValue(n * kSteps);
        m_progress->repaint();
        if (m_filterStep) m_filterStep(n - 1, n, false);
        m_progress->hide();
        m_processingText->hide();
        m_previewSlider->show();
    }
    m_filtering = false;
}

// Builds one text from the files that were not written and those dropped while loading. It is
// empty when nothing failed, and showWriteFailures then shows no message.
QString ZentrovaPluginWindow::writeFailureMessage() const {
    QStringList parts;
    if (!m_writeFailures.empty()) {
        QString lines;
        for (const ZentrovaPlugin::Failure& f : m_writeFailures)
            lines += QLatin1Char('\n') + QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(f.path), f.reason);
        parts << m_strings.text(QStringLiteral("IDS_MSG_FILES_NOT_WRITTEN")).arg(lines);
    }
    for (const QString& line : m_dropped) {
        // Takes the text made by dropFile apart again: in "a.jpg: cannot be read" the colon is at
        // 5, so the name is the first 5 characters and the reason starts at 7.
        const int colon = line.indexOf(QStringLiteral(": "));
        parts << m_strings.text(QStringLiteral("IDS_FILE_DROPPED")).arg(line.left(colon), line.mid(colon + 2));
    }
    return parts.join(QStringLiteral("\n\n"));
}

void ZentrovaPluginWindow::showWriteFailures() {
    const QString message = writeFailureMessage();
    if (message.isEmpty()) return;
    // When an alert function is set it receives the message instead of the box. In both cases
    // orderOut keeps m_filtering set until this method returns.
    if (m_writeFailureAlert) {
        m_writeFailureAlert(this, message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, m_product.PRODUCTNAME, message, QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
