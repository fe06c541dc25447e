// The presets panel: see PresetsPanel.h.
#include "editor/PresetsPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QVBoxLayout>

#include "editor/PresetsController.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaParams.h"
#include "platform/Resources.h"

namespace {
// Shows the presets as pages of picture buttons and turns clicks into selections. A button holds
// only its tag; the library maps the tag and the shown page to a uid, so the page must be stored
// before pictures, tool tips or lit states are worked out. A click is held back until a timer
// tells single from double, then selects the preset with the button's uid. The list's
// selectionChanged signal comes back to light the matching button, so the lit state follows the
// selection and not the click.
Q_LOGGING_CATEGORY(lcPanel, "orcada.presets.panel", QtInfoMsg)

const char* const kTag = "tag";

// a mod n in 0..n-1 for any a (n >= 1).
int Wrap(int a, int n) { return ((a % n) + n) % n; }
}  // namespace

// --- PresetButton ------------------------------------------------------------------

PresetButton::PresetButton(int tag, QWidget* parent) : RightClickButton(parent) {
    // Kept as a dynamic property; tag() would answer 0 without it, which is why real tags start at
    // 1.
    setProperty(kTag, tag);
    setObjectName(QStringLiteral("presetButton%1").arg(tag));
    setCheckable(true);
    setFlat(true);
    // Keys belong to the window (the space bar shows the original), not to a
    // button that was clicked last.
    setFocusPolicy(Qt::NoFocus);
    // The picture depends on both isDown() and isChecked(), so a press, a release and a change of
    // the check each redraw it.
    connect(this, &QAbstractButton::pressed, this, &PresetButton::refreshImage);
    connect(this, &QAbstractButton::released, this, &PresetButton::refreshImage);
    connect(this, &QAbstractButton::toggled, this, &PresetButton::refreshImage);
}

int PresetButton::tag() const { return property(kTag).toInt(); }

void PresetButton::setImageNames(const QString& normalName, const QString& selName, const QString& bundleID) {
    m_imageName = normalName;
    m_selImageName = selName;
    auto load = [&](const QString& name, QSize* size) {
        const QString path = ResourcePath(bundleID, name, QStringLiteral("png"));
        QIcon icon;
        if (path.isEmpty()) return icon;
        const QPixmap base(path, "PNG");
        if (base.isNull()) return icon;
        // The first picture that loads sets the size; the selected one supplies it only when the
        // normal one is missing. A high-density picture counts in device-independent pixels.
        if (size && !size->isValid()) *size = base.deviceIndependentSize().toSize();
        // addFile picks up name@2x.png beside it for high-density screens.
        icon.addFile(path);
        return icon;
    };
    // Made invalid again because load fills only an invalid size; otherwise the previous page's
    // size would stick.
    m_imageSize = QSize();
    m_normal = load(normalName, &m_imageSize);
    m_sel = load(selName, &m_imageSize);
    refreshImage();
}

void PresetButton::refreshImage() {
    m_showsSel = isDown() || isChecked();
    // Without a selected picture the normal one stays up, although m_showsSel still records the
    // pressed or checked state.
    const QIcon& icon = m_showsSel && !m_sel.isNull() ? m_sel : m_normal;
    setIcon(icon);
    if (m_imageSize.isValid()) setIconSize(m_imageSize);
    update();
}

// --- PresetsPanel: edition table ----------------------------------------------------

int PresetsPanel::pageCountFor(const ProductDefines& product) {
    if (product.SEGMENTED) return product.isORCADA ? 2 : 1;
    return 5;
}

int PresetsPanel::pageAfterStep(const ProductDefines& product, int pages, int page, bool forward) {
    // At least one page, as Wrap would otherwise divide by zero.
    const int n = std::max(1, pages);
    // With 5 pages, forward from 4 gives 0, back from 0 gives 4, and forward from -1 gives 0,
    // which customizePresetPages relies on.
    int next = Wrap(page + (forward ? 1 : -1), n);
    if (!product.isORCADA) {
        // These editions have one fixed page each, whatever the step. The number picks the page's
        // content and may lie beyond the page count: Lumetra counts 1 page but shows page 1.
        if (product.isLUMETRA) next = 1;
        else if (product.isBRIVANE) next = 2;
    }
    return next;
}

QString PresetsPanel::presetImageName(const ProductDefines& product, int page, int tag) {
    QString prefix;
    int number = tag;
    if (product.isORCADA) {
        prefix = QStringLiteral("skin");
        // Tag 3 gives "skinbn03" on page 0 and "skinbn11" on page 1. In the edition with all
        // pages, the same two pictures belong to pages 3 and 4.
        number = tag + 8 * page;
    } else if (product.isLUMETRA) {
        prefix = QStringLiteral("exposure");
    } else if (product.isBRIVANE) {
        prefix = QStringLiteral("eyes");
    } else {
        switch (page) {
            case 1: prefix = QStringLiteral("exposure"); break;
            case 2: prefix = QStringLiteral("eyes"); break;
            case 3: prefix = QStringLiteral("skin"); break;
            case 4: prefix = QStringLiteral("skin"); number = tag + 8; break;
            default: break;  // page 0: no prefix
        }
    }
    // Padded to two digits, so tag 3 becomes "bn03" and number 11 stays "bn11".
    return prefix + QStringLiteral("bn%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString PresetsPanel::pageCaption(const ProductDefines& product, int page) {
    // A page other than 0 counts as the second one here; further down, an unlisted page number
    // falls to the default caption.
    if (product.isORCADA) return page == 0 ? QStringLiteral("Orcada I") : QStringLiteral("Orcada II");
    if (product.isLUMETRA) return QStringLiteral("Lumetra");
    if (product.isBRIVANE) return QStringLiteral("Brivane");
    switch (page) {
        case 1: return QStringLiteral("Lumetra");
        case 2: return QStringLiteral("Brivane");
        case 3: return QStringLiteral("Orcada I");
        case 4: return QStringLiteral("Orcada II");
        default: return QStringLiteral("Zentrova Complete");
    }
}

// --- PresetsPanel: construction -------------------------------------------------------

PresetsPanel::PresetsPanel(Presets* presets, Presets::TextLookup text, QWidget* parent)
    : QWidget(parent), m_presets(presets), m_text(std::move(text)) {
    Q_ASSERT(presets && presets->controller());
    setObjectName(QStringLiteral("viewPresets"));
    const QString bundleID = presets->product().bundleID;

    m_prev = new ZVHoverButton(this);
    m_prev->setObjectName(QStringLiteral("btnPresetsPrev"));
    // One image each, shown pressed or not.
    m_prev->setNormalImageName(QStringLiteral("presets_prev"), QStringLiteral("presets_prev"), bundleID);
    m_next = new ZVHoverButton(this);
    m_next->setObjectName(QStringLiteral("btnPresetsNext"));
    m_next->setNormalImageName(QStringLiteral("presets_next"), QStringLiteral("presets_next"), bundleID);
    m_prev->setFocusPolicy(Qt::NoFocus);
    m_next->setFocusPolicy(Qt::NoFocus);
    // Without their images the page buttons still show which way they turn.
    if (m_prev->normalImage().isNull()) m_prev->setText(QStringLiteral("<"));
    if (m_next->normalImage().isNull()) m_next->setText(QStringLiteral(">"));
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("tfPresetsMode"));
    m_caption->setAlignment(Qt::AlignCenter);

    auto* nav = new QHBoxLayout;
    nav->addWidget(m_prev);
    nav->addWidget(m_caption, 1);
    nav->addWidget(m_next);

    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("presetButtons"));
    auto* grid = new QGridLayout(m_container);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int tag = 1; tag <= kButtonsPerPage; ++tag) {
        auto* b = new PresetButton(tag, m_container);
        // Three to a row, filled from the left: tag 5 goes to row 1, column 1.
        grid->addWidget(b, (tag - 1) / 3, (tag - 1) % 3);
        connect(b, &QAbstractButton::clicked, this, [this, b] { clickedPresetButton(b); });
        connect(b, &RightClickButton::rightClicked, this, [this, b] { rightClickedCustomButton(b); });
    }

    m_layout = new QVBoxLayout(this);
    m_layout->addLayout(nav);
    m_layout->addWidget(m_container);
    m_layout->addStretch(1);

    // The sheets get m_text, because the text parameter was moved from in the initializer list.
    m_nameSheet = new PresetNameSheet(presets, m_text, this);
    m_assignSheet = new AssignPresetSheet(presets, m_text, this);

    m_doubleClickTimer.setSingleShot(true);
    m_doubleClickTimer.setInterval(kDoubleClickMs);
    connect(&m_doubleClickTimer, &QTimer::timeout, this, &PresetsPanel::timerFired);
    connect(m_prev, &QAbstractButton::clicked, this, &PresetsPanel::clickedPresetsPrev);
    connect(m_next, &QAbstractButton::clicked, this, &PresetsPanel::clickedPresetsNext);

    // The lit buttons follow the list's selection.
    connect(presets->controller(), &PresetsController::selectionChanged, this,
            [this] { updatePresetButtons(m_presets->controller()->selection()); });
}

PresetsPanel::~PresetsPanel() = default;

// Inserts at position 0, so a group added later stands above earlier ones. Changing the parent
// hides a widget, hence the show() at the end.
void PresetsPanel::insertTopGroup(QWidget* group) {
    if (!group) return;
    group->setParent(this);
    m_layout->insertWidget(0, group);
    group->show();
}

PresetButton* PresetsPanel::presetButton(int tag) const {
    for (QObject* child : m_container->children()) {
        // The container's grid layout is a child too; the cast skips it.
        auto* b = qobject_cast<PresetButton*>(child);
        if (b && b->tag() == tag) return b;
    }
    return nullptr;
}

QList<PresetButton*> PresetsPanel::presetButtons() const {
    QList<PresetButton*> out;
    for (QObject* child : m_container->children())
        if (auto* b = qobject_cast<PresetButton*>(child); b && b->tag() > 0) out << b;
    return out;
}

// --- Pages ----------------------------------------------------------------------------

void PresetsPanel::SwitchPresetButtons(bool forward) {
    const ProductDefines& product = m_presets->product();
    const int page = pageAfterStep(product, m_presets->numPresetsModes(), m_presets->presetsMode(), forward);
    // Stored before the rest, since getPresetUidFromPresetButtonTag, used for the tool tips and
    // the lit buttons, answers for the shown page.
    m_presets->setPresetsMode(page);
    for (PresetButton* b : presetButtons()) {
        const QString name = presetImageName(product, page, b->tag());
        // The selected picture's name adds "sel", as in "skinbn03sel".
        b->setImageNames(name, name + QStringLiteral("sel"), product.bundleID);
    }
    updatePresetNavText(page);
    addPresetButtonsToolTips();
    // The selected preset, not current(): turning a page never loads the files or
    // picks a selection.
    updatePresetButtons(m_presets->controller()->selection());
    Q_EMIT pageChanged(page);
}

void PresetsPanel::customizePresetPages() {
    // One before the first page, so the forward step lands on page 0 or on the edition's fixed
    // page. Then current(), which may load the files, names the preset whose page is turned to.
    m_presets->setPresetsMode(-1);
    SwitchPresetButtons(true);
    updatePresetButtons(m_presets->current(), true);
}

void PresetsPanel::switchPresetButtonsToPage(int page) {
    // Steps onto the page from the one before, so the wrap and the fixed pages of pageAfterStep
    // apply here too: with 5 pages, asking for page 5 shows page 0.
    m_presets->setPresetsMode(page - 1);
    SwitchPresetButtons(true);
}

void PresetsPanel::updatePresetNavText(int page) { m_caption->setText(pageCaption(m_presets->product(), page)); }

void PresetsPanel::addPresetButtonsToolTips() {
    const auto arranged = m_presets->controller()->arrangedObjects();
    for (PresetButton* b : presetButtons()) {
        const int uid = m_presets->getPresetUidFromPresetButtonTag(b->tag());
        for (const auto& p : arranged) {
            // User presets that can be edited supply no tip, even with the same uid. A read-only
            // custom preset sorts last, so a built-in one with that uid is met first.
            if (p->readOnly() && p->uid() == uid) {
                b->setToolTip(p->description());
                break;
            }
        }
    }
}

int PresetsPanel::pageForUid(int uid) const {
    const QList<PresetButton*> buttons = presetButtons();
    auto carries = [&](int page) {
        for (const PresetButton* b : buttons)
            if (m_presets->presetUidForButton(b->tag(), page) == uid) return true;
        return false;
    };
    const int shown = m_presets->presetsMode();
    // The shown page is tried first, so a uid found on several pages does not turn the page
    // needlessly.
    if (carries(shown)) return shown;
    const int pages = std::max(1, m_presets->numPresetsModes());
    for (int page = 0; page < pages; ++page)
        if (carries(page)) return page;
    return -1;
}

// --- Buttons ----------------------------------------------------------------------------

void PresetsPanel::clickedPresetButton(PresetButton* button) {
    m_currSender = button;
    // The first click sets m_dblTimerOn to 1 and starts the timer. A second click before it ends
    // sets the flag to 0 and marks a double click. Nothing is selected here; timerFired acts for
    // both cases, on the button clicked last.
    if (m_dblTimerOn != 1) {
        m_dblTimerOn = 1;
        m_isDoubleClick = 0;
        qCDebug(lcPanel) << "Starting timer.";
        // A timer still running from a first click keeps its time: that click's
        // end comes first and acts as a single click.
        if (!m_doubleClickTimer.isActive()) m_doubleClickTimer.start();
        qCDebug(lcPanel) << "after.";
    } else {
        m_dblTimerOn = 0;
        m_isDoubleClick = 1;
    }
}

void PresetsPanel::timerFired() {
    m_doubleClickTimer.stop();
    // Emitted before the preset is selected, so the receiver still sees the old selection. The
    // double click then selects like a single one.
    if (m_isDoubleClick == 1) Q_EMIT tweaksPanelRequested();
    presetButtonPressed();
    m_isDoubleClick = 0;
    m_dblTimerOn = 0;
}

void PresetsPanel::presetButtonPressed() {
    PresetButton* b = m_currSender;
    if (!b) return;
    const int u = m_presets->getPresetUidFromPresetButtonTag(b->tag());
    PresetsController* list = m_presets->controller();
    // Comes before the search by uid, because current() loads the presets when the list is empty.
    const ZentrovaParams* c = m_presets->current();
    if (!c || c->uid() != u) {
        if (ZentrovaParams* p = list->arrangedPresetWithUid(u)) {
            // The selection change lights the right button through selectionChanged, so nothing
            // more is done here.
            list->setSelection(p);
            return;
        }
    }
    // Reached when the preset is already selected or no listed preset has the uid. The click has
    // toggled the checkable button by itself, so the lit states are set anew from the preset.
    updatePresetButtons(c);
    // From tag 9 on, such a click also opens the assign sheet; a right click opens it for lower
    // tags too.
    if (b->tag() >= 9) displayAssignPresets(b, false);
}

void PresetsPanel::rightClickedCustomButton(PresetButton* button) { displayAssignPresets(button, true); }

void PresetsPanel::updatePresetButtons(const ZentrovaParams* preset, bool turnpage) {
    if (turnpage && preset) {
        // The page is turned before the loop, since the uids compared there depend on the shown
        // page. A preset that no page carries gives -1 and leaves the page as it is.
        const int page = pageForUid(preset->uid());
        if (page >= 0 && page != m_presets->presetsMode()) {
            switchPresetButtonsToPage(page);
            qCDebug(lcPanel) << "Switch page";
        }
    }
    for (PresetButton* b : presetButtons()) {
        if (b->tag() > kButtonsPerPage) continue;
        // A null preset turns every button off.
        b->setChecked(preset && preset->uid() == m_presets->getPresetUidFromPresetButtonTag(b->tag()));
    }
}

void PresetsPanel::displayAssignPresets(PresetButton* button, bool rightClick) {
    if (!button) return;
    m_assignSheet->displayAssignPresets(button->tag(), rightClick);
}

void PresetsPanel::selectPresetInController(const ZentrovaParams& preset, QObject* observer) {
    m_presets->selectPresetInController(preset, observer);
    // Updated by hand as well, because selecting the preset that is already selected sends no
    // signal.
    updatePresetButtons(m_presets->current());
}
