// The presets pop-up and the noise pop-up: see PresetsMenu.h.
#include "editor/PresetsMenu.h"

#include <QComboBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSignalBlocker>

#include "editor/NoisePresets.h"
#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/ZentrovaParams.h"

namespace {
// Ties two pop-ups to the preset list's selection. The button rebuilds its menu each time it
// opens, passes a chosen item's tag to the library and takes its title from the selection. The
// noise binding keeps one connection to the selected preset, moves it on each selection change and
// writes the combo's choice back into that preset. Both sync once in their constructors, since a
// new connection reports only later changes.
Q_LOGGING_CATEGORY(lcMenu, "orcada.presets.menu", QtInfoMsg)
}

// --- PresetsMenuButton --------------------------------------------------------------

PresetsMenuButton::PresetsMenuButton(Presets* presets, QWidget* parent) : QPushButton(parent), m_presets(presets) {
    Q_ASSERT(presets && presets->controller());
    setObjectName(QStringLiteral("presetsButton"));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("presetsMenu"));
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &PresetsMenuButton::menuNeedsUpdate);
    connect(m_menu, &QMenu::aboutToHide, this, &PresetsMenuButton::menuDidClose);
    connect(m_menu, &QMenu::triggered, this, &PresetsMenuButton::selectPreset);
    auto followSelection = [this] {
        const ZentrovaParams* s = m_presets->controller()->selection();
        setTitle(s ? s->name() : QString());
    };
    connect(presets->controller(), &PresetsController::selectionChanged, this, followSelection);
    followSelection();
}

void PresetsMenuButton::menuNeedsUpdate() {
    qCDebug(lcMenu) << "menuNeedsUpdate";
    // Fetched before the old items go, since the library may select a preset here and
    // selectionChanged then runs setTitle over the menu's items.
    const std::vector<Presets::MenuEntry> entries = m_presets->menuNeedsUpdate();
    m_menu->clear();
    for (const Presets::MenuEntry& e : entries) {
        if (e.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* item = m_menu->addAction(e.title);
        // The tag is stored because separators shift the positions: after two presets and a
        // separator, the third preset has tag 2 but is action 3.
        item->setData(e.tag);
        item->setCheckable(true);
        item->setChecked(e.checked);
        qCDebug(lcMenu) << "menu item:" << e.title;
    }
}

void PresetsMenuButton::menuDidClose() {
    const QList<QAction*> items = m_menu->actions();
    for (int i = 0; i < items.size(); ++i) {
        if (!items[i]->isChecked()) continue;
        qCDebug(lcMenu, "menuDidClose OnItem= %d", i);
        setTitle(items[i]->text());
    }
}

void PresetsMenuButton::selectPreset(QAction* item) {
    if (!item || item->isSeparator()) return;
    bool ok = false;
    const int tag = item->data().toInt(&ok);
    // Item data that is no number becomes tag -1, which lies outside the list and brings back an
    // empty name, so the title stays as it was.
    const QString name = m_presets->selectPreset(ok ? tag : -1);
    // Triggering a checkable action has already flipped its check mark; setTitle sets it again,
    // also when the checked item was chosen once more.
    if (!name.isEmpty()) setTitle(name);
}

void PresetsMenuButton::setTitle(const QString& title) {
    bool found = false;
    for (QAction* item : m_menu->actions()) {
        if (item->isSeparator()) continue;
        // Two items may carry the same name; found keeps the check on the first of them.
        const bool names = !found && !title.isEmpty() && item->text() == title;
        item->setChecked(names);
        found = found || names;
    }
    setText(title);
}

// --- NoisePopUpBinding -----------------------------------------------------------------

NoisePopUpBinding::NoisePopUpBinding(QComboBox* popUp, QLabel* status, NoisePresetsController* noise,
                                     Presets* presets, const QStringList& names, QObject* parent)
    : QObject(parent), m_popUp(popUp), m_status(status), m_noise(noise), m_presets(presets) {
    Q_ASSERT(popUp && noise && presets && presets->controller());
    {
        const QSignalBlocker block(popUp);
        popUp->clear();
        popUp->addItems(names);
    }
    PresetsController* list = presets->controller();
    // The two callbacks are held by other objects and may run after the list or the controller is
    // gone; the guarded pointers then read null.
    QPointer<PresetsController> source(list);
    noise->setCurrentPresetSource([source]() -> ZentrovaParams* { return source ? source->selection() : nullptr; });
    QPointer<NoisePresetsController> told(noise);
    presets->setNoisePresetListener([told](Presets*) {
        if (told) told->noisePresetChanged(NoisePresetsController::Sender::PresetLibrary);
    });
    // activated: only the user's choices, not the binding's own index changes.
    connect(popUp, &QComboBox::activated, this, &NoisePopUpBinding::noisePopUpChosen);
    connect(list, &PresetsController::selectionChanged, this, &NoisePopUpBinding::followSelection);
    connect(noise, &NoisePresetsController::noiseStatusChanged, this, &NoisePopUpBinding::showStatus);
    followSelection();
    showStatus();
}

NoisePopUpBinding::~NoisePopUpBinding() { disconnect(m_presetConnection); }

void NoisePopUpBinding::followSelection() {
    // The previous preset must be let go first, or its later noise changes would still reach this
    // binding.
    disconnect(m_presetConnection);
    if (ZentrovaParams* p = m_presets->controller()->selection())
        m_presetConnection = connect(p, &ZentrovaParams::noisePresetChanged, this, &NoisePopUpBinding::followPreset);
    followPreset();
}

void NoisePopUpBinding::followPreset() {
    const ZentrovaParams* p = m_presets->controller()->selection();
    const int index = p ? NoisePresets::clampIndex(p->noisePreset()) : 0;
    if (m_noise) m_noise->setSelectionIndex(index);
    // A pop-up with too few entries for the index keeps its position.
    if (m_popUp && index < m_popUp->count()) {
        const QSignalBlocker block(m_popUp);
        m_popUp->setCurrentIndex(index);
    }
}

void NoisePopUpBinding::noisePopUpChosen(int index) {
    if (!m_noise) return;
    ZentrovaParams* p = m_presets->controller()->selection();
    const int v = NoisePresets::clampIndex(index);
    if (p) p->setNoisePreset(v);  // the combo and the controller follow through noisePresetChanged
    // Needed when nothing is selected, as no preset then signals the change. The controller is
    // told last, once the preset and the index agree.
    m_noise->setSelectionIndex(v);
    m_noise->noisePresetChanged(NoisePresetsController::Sender::NoisePopUp);
}

void NoisePopUpBinding::showStatus() {
    if (m_status && m_noise) m_status->setText(m_noise->noiseStatus());
}
