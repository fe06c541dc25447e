// The presets panel's sheets: see PresetSheets.h.
#include "editor/PresetSheets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/PresetsController.h"
#include "editor/ZentrovaParams.h"

namespace {
// The QtInfoMsg threshold lets the info messages below through by default and holds back debug
// output.
Q_LOGGING_CATEGORY(lcSheets, "orcada.presets.sheets", QtInfoMsg)

const QString kOkKey = QStringLiteral("IDD_PRESETNEW_DEFPUSHBUTTON_IDOK");
// Both sheets use these two keys, so a change of either text shows in the assign sheet too.
const QString kCancelKey = QStringLiteral("IDD_PRESETNEW_PUSHBUTTON_IDCANCEL");

// OK and Cancel in the platform's order, OK the default button.
QDialogButtonBox* MakeButtons(QDialog* dialog, QPushButton** ok, QPushButton** cancel) {
    // The buttons start without text; each sheet fills it in from the string table. The roles, not
    // the order of the calls, decide where the platform places them.
    auto* box = new QDialogButtonBox(dialog);
    *ok = box->addButton(QString(), QDialogButtonBox::AcceptRole);
    *cancel = box->addButton(QString(), QDialogButtonBox::RejectRole);
    (*ok)->setDefault(true);
    return box;
}
}  // namespace

void ShowPresetAlert(QWidget* parent, const QString& message) {
    // exec() blocks until the box is dismissed, so a caller continues only after the user has seen
    // the message.
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok, parent);
    box.setInformativeText(QString());
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

QString PresetText(const Presets::TextLookup& lookup, const QString& key) {
    if (!lookup) return key;
    const QString text = lookup(key);
    // An entry that exists but is empty counts as unknown and shows its key.
    return text.isEmpty() ? key : text;
}

// --- New / Update preset -----------------------------------------------------------

PresetNameSheet::PresetNameSheet(Presets* presets, Presets::TextLookup text, QWidget* parent)
    : QDialog(parent), m_presets(presets), m_text(std::move(text)), m_alert(&ShowPresetAlert) {
    setObjectName(QStringLiteral("theSheet"));
    // Blocks the parent window, not the whole application. open() returns at once, so the result
    // is handled through finished, not by the caller.
    setWindowModality(Qt::WindowModal);
    m_textName = new QLineEdit(this);
    m_textName->setObjectName(QStringLiteral("textName"));
    m_textDescription = new QLineEdit(this);
    m_textDescription->setObjectName(QStringLiteral("textDescription"));
    m_lblEnterName = new QLabel(this);
    m_lblEnterName->setObjectName(QStringLiteral("lblEnterName"));
    // With a buddy set, a mnemonic in the label's text moves the focus to the entry.
    m_lblEnterName->setBuddy(m_textName);
    m_lblDescription = new QLabel(this);
    m_lblDescription->setObjectName(QStringLiteral("lblDescription"));
    m_lblDescription->setBuddy(m_textDescription);

    auto* form = new QFormLayout;
    form->addRow(m_lblEnterName, m_textName);
    form->addRow(m_lblDescription, m_textDescription);
    QDialogButtonBox* buttons = MakeButtons(this, &m_btnOk, &m_btnCancel);
    m_btnOk->setObjectName(QStringLiteral("btnOk"));
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The buttons act through the sheet's own handlers, not the box's accept.
    connect(m_btnOk, &QPushButton::clicked, this, &PresetNameSheet::theSheetOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &PresetNameSheet::theSheetCancel);
    // textChanged also fires for setText and clear, so filling the entries for a rename or
    // emptying them at the end updates the OK button too.
    connect(m_textName, &QLineEdit::textChanged, this, &PresetNameSheet::nameEdited);
    // finished comes with every way of ending the sheet: Escape goes through reject(), which ends
    // with code 0 just like Cancel.
    connect(this, &QDialog::finished, this, &PresetNameSheet::sheetDidEnd);
    localize();
    // No textChanged has fired yet for the empty entry, so OK is disabled by hand.
    nameEdited();
}

// The lookup is asked only during this call; if its answers change later, the sheet shows the new
// texts only after another call.
void PresetNameSheet::localize() {
    setWindowTitle(PresetText(m_text, QStringLiteral("IDD_PRESETNEW_CAPTION")));
    m_lblEnterName->setText(PresetText(m_text, QStringLiteral("IDD_PRESETNEW_LTEXT_IDC_STATIC_ENTERNAME")));
    m_lblDescription->setText(PresetText(m_text, QStringLiteral("IDD_PRESETNEW_LTEXT_IDC_STATIC_DESCRIPTION")));
    m_btnCancel->setText(PresetText(m_text, kCancelKey));
    m_btnOk->setText(PresetText(m_text, kOkKey));
}

// Trimming serves this test only. The name is handed on as typed, with any spaces around it.
void PresetNameSheet::nameEdited() { m_btnOk->setEnabled(!m_textName->text().trimmed().isEmpty()); }

// Does not clear the entries itself: it relies on sheetDidEnd having left them empty and rename
// mode off.
void PresetNameSheet::openSheet() {
    m_textName->setFocus();
    open();
}

void PresetNameSheet::updatePreset() {
    ZentrovaParams* c = m_presets ? m_presets->current() : nullptr;
    if (!c) return;
    // Set before opening and kept until sheetDidEnd, where it chooses between updating and adding.
    m_updating = true;
    m_textName->setText(c->name());
    m_textDescription->setText(c->description());
    openSheet();
}

bool PresetNameSheet::nameTaken(const QString& name) const {
    // Without a library or controller there is nothing to compare with, so the name counts as
    // free.
    if (!m_presets || !m_presets->controller()) return false;
    for (const auto& p : m_presets->controller()->arrangedObjects())
        if (p->name() == name) return true;  // exact, case-sensitive
    return false;
}

void PresetNameSheet::theSheetOK() {
    // Repeats the button's condition because this method is public and can be called while OK is
    // disabled.
    if (m_textName->text().trimmed().isEmpty()) return;
    // Skipped for a rename: the current preset's own name is in the list, so changing only its
    // description would be refused as a duplicate. The text is compared untrimmed, so "Warm " does
    // not clash with "Warm".
    if (!m_updating && nameTaken(m_textName->text())) {
        // An empty alert function is allowed; the name is then refused silently.
        if (m_alert) m_alert(this, PresetText(m_text, QStringLiteral("IDS_PRESET_ALREADY_EXISTS")));
        return;  // the sheet stays open
    }
    // done() hides the sheet and emits finished, so sheetDidEnd has already run when this call
    // returns.
    done(1);
}

void PresetNameSheet::theSheetCancel() { done(0); }

void PresetNameSheet::sheetDidEnd(int code) {
    const QString name = m_textName->text();
    const QString description = m_textDescription->text();
    // Only code 1 stores anything; every other code just falls through to the cleanup.
    if (code == 1 && m_presets) {
        if (m_updating) {
            qCInfo(lcSheets) << "Updating current user preset";
            m_presets->updatePreset(name, description);
        } else {
            qCInfo(lcSheets) << "Adding new user preset";
            m_presets->addPreset(name, description);
        }
    }
    // The sheet object is reused. If rename mode stayed on, the next New would skip the duplicate
    // check and update the current preset instead of adding one.
    m_updating = false;
    m_textName->clear();
    m_textDescription->clear();
}

// --- Assign preset -------------------------------------------------------------------

AssignPresetSheet::AssignPresetSheet(Presets* presets, Presets::TextLookup text, QWidget* parent)
    : QDialog(parent), m_presets(presets), m_text(std::move(text)) {
    setObjectName(QStringLiteral("assignPresetsPanel"));
    setWindowModality(Qt::WindowModal);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("assignPresetsStatus"));
    m_status->setWordWrap(true);
    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("assignPresetsDetails"));
    m_details->setWordWrap(true);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("assignPresetsCombo"));
    QDialogButtonBox* buttons = MakeButtons(this, &m_btnOk, &m_btnCancel);
    m_btnOk->setObjectName(QStringLiteral("btnAssignPresetOK"));
    m_btnCancel->setObjectName(QStringLiteral("btnAssignPresetCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_details);
    layout->addWidget(m_combo);
    layout->addWidget(buttons);
    connect(m_btnOk, &QPushButton::clicked, this, &AssignPresetSheet::assignPresetOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &AssignPresetSheet::assignPresetCancel);
    // As in the name sheet, every way of ending arrives here, Escape included.
    connect(this, &QDialog::finished, this, &AssignPresetSheet::assignPresetDidEnd);
}

void AssignPresetSheet::displayAssignPresets(int buttonTag, bool /*rightClick*/) {
    m_buttonTag = buttonTag;
    // The same sheet serves every opening, so entries from the previous one have to go first.
    m_combo->clear();
    int counted = 0;
    QString assigned;
    bool hasAssigned = false;
    if (m_presets && m_presets->controller()) {
        for (const auto& p : m_presets->controller()->arrangedObjects()) {
            // The two tests are independent. With tag 3 and uids -1, 3, -2 in arranged order, the
            // combo gets the first and third names, and the second becomes the assigned one.
            if (p->uid() < 0) {
                m_combo->addItem(p->name());
                ++counted;
            }
            // If several presets carry the tag, the first in arranged order is named.
            if (p->uid() == buttonTag && !hasAssigned) {
                assigned = p->name();
                hasAssigned = true;
            }
        }
    }
    if (m_combo->count() > 0) m_combo->setCurrentIndex(0);

    QString status;
    if (hasAssigned) {
        const QString format = PresetText(m_text, QStringLiteral("IDS_ASSIGN_PRESET_STATUS"));
        // A text without the placeholder, such as the bare key of an unknown entry, gets the name
        // appended after a space, so the preset is named either way.
        status = format.contains(QLatin1String("%1")) ? format.arg(assigned) : format + QLatin1Char(' ') + assigned;
    } else {
        status = PresetText(m_text, QStringLiteral("IDS_ASSIGN_PRESET_STATUS_EMPTY"));
    }
    // Added to the status instead of replacing it, since a button can carry a preset while the
    // list is empty.
    if (counted == 0)
        status += QLatin1Char(' ') + PresetText(m_text, QStringLiteral("IDS_ASSIGN_PRESET_CHOOSE_NOPRESETS"));
    m_status->setText(status);
    // Texts are looked up at each opening, so this sheet needs no separate localize().
    m_details->setText(PresetText(m_text, QStringLiteral("IDS_ASSIGN_PRESET_CHOOSE")));
    setWindowTitle(PresetText(m_text, QStringLiteral("IDD_ASSIGN_PRESET_CAPTION")));
    m_btnOk->setText(PresetText(m_text, kOkKey));
    m_btnCancel->setText(PresetText(m_text, kCancelKey));
    open();
}

void AssignPresetSheet::assignPresetOK() { done(1); }

void AssignPresetSheet::assignPresetCancel() { done(0); }

// The choice in the combo is not read, whatever the code.
void AssignPresetSheet::assignPresetDidEnd(int code) {
    qCInfo(lcSheets, "assignPresetDidEnd DISABLED returnCode=%d", code);
}
