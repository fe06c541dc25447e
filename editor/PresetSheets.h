// The two sheets of the presets panel, window-modal dialogs opened with open()
// whose end is handled when they finish:
//
//   PresetNameSheet    names a new user preset (New) or renames the current one
//                      (Update). In New mode a name that an arranged preset
//                      already has, compared exactly, raises an alert and keeps
//                      the sheet open; a name differing only in case is accepted.
//                      OK stays disabled while the name is empty or blank, since
//                      a nameless preset would be dropped from the user file on
//                      the next start. Code 1 hands the entries to the library
//                      (addPreset / updatePreset); any end leaves rename mode and
//                      empties both entries.
//   AssignPresetSheet  tells about assigning presets to a preset button. It lists
//                      the presets whose uid is below 0 and says which preset the
//                      button carries; OK assigns nothing (buttons keep their
//                      built-in presets), the end is only logged.
//
// Texts are string-table keys looked up through a TextLookup; a key the lookup
// does not know shows as itself. The alert is a function so that a caller (a
// test) can take it over; the default is a modal QMessageBox with one OK button.
//
// Main thread only.
#pragma once

#include <QDialog>

#include <functional>

#include "editor/Presets.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

using PresetAlert = std::function<void(QWidget* parent, const QString& message)>;

// The default alert: a modal warning box with the message, an empty informative
// text and an OK button.
void ShowPresetAlert(QWidget* parent, const QString& message);

// The text of `key`, or the key itself when the lookup is null or answers nothing.
QString PresetText(const Presets::TextLookup& lookup, const QString& key);

class PresetNameSheet : public QDialog {
    Q_OBJECT
public:
    PresetNameSheet(Presets* presets, Presets::TextLookup text, QWidget* parent = nullptr);

    void setAlert(PresetAlert alert) { m_alert = std::move(alert); }
    // Title, labels and button texts from the string table.
    void localize();

    // New: opens the sheet with empty entries.
    void openSheet();
    // Rename: the entries take the current preset's name and description, then
    // the sheet opens. Without a current preset nothing opens.
    void updatePreset();
    bool updating() const { return m_updating; }

    // The sheet's buttons.
    void theSheetOK();
    void theSheetCancel();
    // The end of the sheet with its code (1 OK, 0 Cancel).
    void sheetDidEnd(int code);

    QLineEdit* textName() const { return m_textName; }
    QLineEdit* textDescription() const { return m_textDescription; }
    QLabel* lblEnterName() const { return m_lblEnterName; }
    QLabel* lblDescription() const { return m_lblDescription; }
    QPushButton* btnOk() const { return m_btnOk; }
    QPushButton* btnCancel() const { return m_btnCancel; }

private:
    bool nameTaken(const QString& name) const;
    void nameEdited();

    Presets* m_presets;
    Presets::TextLookup m_text;
    PresetAlert m_alert;
    bool m_updating = false;
    QLineEdit* m_textName;
    QLineEdit* m_textDescription;
    QLabel* m_lblEnterName;
    QLabel* m_lblDescription;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
};

class AssignPresetSheet : public QDialog {
    Q_OBJECT
public:
    AssignPresetSheet(Presets* presets, Presets::TextLookup text, QWidget* parent = nullptr);

    // Fills and opens the sheet for the preset button tagged `buttonTag`;
    // `rightClick` tells how it was asked for and changes nothing.
    void displayAssignPresets(int buttonTag, bool rightClick);
    void assignPresetOK();
    void assignPresetCancel();
    // Logs the code; assigns nothing.
    void assignPresetDidEnd(int code);

    QComboBox* assignPresetsCombo() const { return m_combo; }
    QLabel* assignPresetsStatus() const { return m_status; }
    QLabel* assignPresetsDetails() const { return m_details; }
    QPushButton* btnAssignPresetOK() const { return m_btnOk; }
    QPushButton* btnAssignPresetCancel() const { return m_btnCancel; }
    // The button the sheet was opened for (0 before the first opening).
    int buttonTag() const { return m_buttonTag; }

private:
    Presets* m_presets;
    Presets::TextLookup m_text;
    int m_buttonTag = 0;
    QComboBox* m_combo;
    QLabel* m_status;
    QLabel* m_details;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
};
