// The presets pop-up and the noise pop-up of the editor window.
//
// PresetsMenuButton: a button whose menu is rebuilt every time it opens from the
// library's menu entries in the arranged order (built-in presets, user presets,
// user presets of an older version, the custom preset), with a separator before
// the first user or custom preset and another before the first user preset of an
// older version, the selected preset checked. Choosing an item drops that preset's
// unsaved edits and selects it; the library then tells the noise presets, which
// re-evaluate their status without touching noise strength or detail. When the
// menu closes, the button's title becomes the checked item's title. The title
// also follows the list's selection, so a preset picked with a preset button
// shows on the button too.
//
// NoisePopUpBinding: ties a combo box to the selected preset's noise preset
// through a NoisePresetsController, and a label to the controller's status text.
// The combo follows the selected preset (and its noisePreset when that changes);
// choosing an item in the combo stores the number in the preset, moves the
// controller's selection and resets the preset's noise strength and detail to 0.
// The binding registers the controller with the library (the library's noise
// listener, only the first one set is kept) and as the controller's source of the
// current preset.
//
// Main thread only.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPushButton>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class NoisePresetsController;
class Presets;

class PresetsMenuButton : public QPushButton {
    Q_OBJECT
public:
    explicit PresetsMenuButton(Presets* presets, QWidget* parent = nullptr);

    QMenu* presetsMenu() const { return m_menu; }

    // The menu's opening: rebuilds it from the library.
    void menuNeedsUpdate();
    // The menu's closing: the checked item's title becomes the button's.
    void menuDidClose();
    // A chosen item (its data is the arranged position).
    void selectPreset(QAction* item);

    // A title that names an item checks that item alone; any other title (the
    // empty one too) is shown as it is with no item checked.
    void setTitle(const QString& title);
    QString title() const { return text(); }

private:
    Presets* m_presets;
    QMenu* m_menu;
};

class NoisePopUpBinding : public QObject {
    Q_OBJECT
public:
    // Fills `popUp` with `names` (the five noise preset names in position order).
    // `status` may be null.
    NoisePopUpBinding(QComboBox* popUp, QLabel* status, NoisePresetsController* noise, Presets* presets,
                      const QStringList& names, QObject* parent = nullptr);
    ~NoisePopUpBinding() override;

    // The user chose position `index` in the pop-up.
    void noisePopUpChosen(int index);

private:
    void followSelection();
    void followPreset();
    void showStatus();

    QPointer<QComboBox> m_popUp;
    QPointer<QLabel> m_status;
    QPointer<NoisePresetsController> m_noise;
    Presets* m_presets;
    QMetaObject::Connection m_presetConnection;
};
