// The preset list as Qt item models, for the views of the editor window:
//
//   PresetListModel      one row per preset of a PresetsController, in content
//                        order (the order the presets were added);
//   PresetSortModel      the same rows in the arranged order
//                        (PresetsController::arrangedBefore; ties keep content
//                        order, as arrangedObjects() does);
//   PresetSelectionModel a selection over the sorted rows that stays in step with
//                        the controller's selection both ways.
//
// The controller stays the one place the selection lives: a selection made in a
// view is handed to PresetsController::setSelection, so everything that follows
// the controller's selectionChanged() (the preview, the preset buttons) sees it,
// and a selection made by the library shows in the views.
//
// A preset's name, description, uid, flags or format version changing updates its
// row, and the sorted order follows.
//
// Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QSortFilterProxyModel>

#include <vector>

class PresetsController;
class ZentrovaParams;

class PresetListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UidRole = Qt::UserRole + 1,  // int
        ReadOnlyRole,                // bool
        CustomRole,                  // bool
        DifferentVersionRole,        // bool
        PresetRole,                  // ZentrovaParams*
    };

    explicit PresetListModel(PresetsController* controller, QObject* parent = nullptr);
    ~PresetListModel() override;

    PresetsController* controller() const { return m_controller; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the name; tooltip: the description; and the roles above.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The preset of a row of this model, or null.
    ZentrovaParams* presetAt(const QModelIndex& index) const;
    // The row of `preset`, or an invalid index.
    QModelIndex indexOf(const ZentrovaParams* preset) const;

private:
    void reload();
    void presetChanged(const QObject* preset);

    PresetsController* m_controller;
    std::vector<QMetaObject::Connection> m_presetConnections;
};

class PresetSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // Sorts `source` at once and keeps it sorted.
    explicit PresetSortModel(PresetListModel* source, QObject* parent = nullptr);

    PresetListModel* presetSource() const { return m_source; }
    ZentrovaParams* presetAt(const QModelIndex& index) const;
    QModelIndex indexOf(const ZentrovaParams* preset) const;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    PresetListModel* m_source;
};

class PresetSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    explicit PresetSelectionModel(PresetSortModel* model, QObject* parent = nullptr);

    // The selected preset as this selection shows it, or null.
    ZentrovaParams* selectedPreset() const;

private:
    // The controller's selection -> this selection.
    void followController();
    // This selection -> the controller's.
    void tellController();

    PresetSortModel* m_sorted;
    bool m_syncing = false;
};
