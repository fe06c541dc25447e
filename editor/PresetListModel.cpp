// The preset list as Qt item models: see PresetListModel.h.
#include "editor/PresetListModel.h"

#include "editor/PresetsController.h"
#include "editor/ZentrovaParams.h"

// --- PresetListModel -------------------------------------------------------------

PresetListModel::PresetListModel(PresetsController* controller, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller) {
    Q_ASSERT(controller);
    // The model keeps no copy of the rows, so any change of content is announced as a full reset
    // instead of single row insertions and removals.
    connect(controller, &PresetsController::contentChanged, this, &PresetListModel::reload);
    // The signal reports only later changes; the presets already in the controller have to be
    // connected here.
    reload();
}

// Qt would drop these connections only in the QObject base destructor, after this class's own
// members are gone. Cutting them first keeps a late preset signal from reaching a half-destroyed
// model.
PresetListModel::~PresetListModel() {
    for (const auto& c : m_presetConnections) disconnect(c);
}

void PresetListModel::reload() {
    beginResetModel();
    // Without this, a preset that stays in the content would gain another set of connections on
    // each reload: after three reloads one rename would emit dataChanged three times.
    for (const auto& c : m_presetConnections) disconnect(c);
    m_presetConnections.clear();
    for (const auto& p : m_controller->content()) {
        const ZentrovaParams* preset = p.get();
        auto changed = [this, preset] { presetChanged(preset); };
        // The braced list deduces one type for all its elements, so every signal in it must have
        // the same signature; one with other parameters needs its own connect.
        for (auto signal : {&ZentrovaParams::nameChanged, &ZentrovaParams::descriptionChanged,
                            &ZentrovaParams::uidChanged, &ZentrovaParams::readOnlyChanged,
                            &ZentrovaParams::customChanged, &ZentrovaParams::presetVersionChanged})
            m_presetConnections.push_back(connect(preset, signal, this, changed));
    }
    endResetModel();
}

void PresetListModel::presetChanged(const QObject* preset) {
    // The cast pointer is only compared with the content, not dereferenced. A preset that is no
    // longer in the content gives an invalid index and no signal.
    const QModelIndex i = indexOf(static_cast<const ZentrovaParams*>(preset));
    if (i.isValid()) Q_EMIT dataChanged(i, i);
}

// A flat list: only the invisible root has rows, so a valid parent answers 0.
int PresetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_controller->content().size());
}

ZentrovaParams* PresetListModel::presetAt(const QModelIndex& index) const {
    // The row is checked against the content as it is now, so a stale index past the end gives
    // null. Indexes of the sort model are refused because their row numbers count in another
    // order.
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= rowCount()) return nullptr;
    return m_controller->content()[static_cast<size_t>(index.row())].get();
}

QModelIndex PresetListModel::indexOf(const ZentrovaParams* preset) const {
    if (!preset) return {};
    const auto& content = m_controller->content();
    // Presets are matched by address, so two with the same name or uid keep separate rows.
    for (size_t i = 0; i < content.size(); ++i)
        if (content[i].get() == preset) return index(static_cast<int>(i));
    return {};
}

QVariant PresetListModel::data(const QModelIndex& index, int role) const {
    const ZentrovaParams* p = presetAt(index);
    if (!p) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return p->name();
        case Qt::ToolTipRole: return p->description();
        case UidRole: return p->uid();
        case ReadOnlyRole: return p->readOnly();
        case CustomRole: return p->custom();
        case DifferentVersionRole: return p->isDifferentVersion();
        // The variant carries a plain pointer without ownership; the const comes off because
        // PresetRole promises a pointer through which the preset can be edited.
        case PresetRole: return QVariant::fromValue(const_cast<ZentrovaParams*>(p));
        default: return {};
    }
}

QHash<int, QByteArray> PresetListModel::roleNames() const {
    // Starting from the base map keeps Qt's standard role names next to the added ones.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(UidRole, "uid");
    names.insert(ReadOnlyRole, "readOnly");
    names.insert(CustomRole, "custom");
    names.insert(DifferentVersionRole, "isDifferentVersion");
    names.insert(PresetRole, "preset");
    return names;
}

// --- PresetSortModel -------------------------------------------------------------

PresetSortModel::PresetSortModel(PresetListModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), m_source(source) {
    setSourceModel(source);
    setDynamicSortFilter(true);
    // A proxy shows source order until sort() names a column; dynamic sorting has an effect only
    // after that. The sort calls lessThan, which needs m_source, already set in the initializer
    // list.
    sort(0, Qt::AscendingOrder);
}

bool PresetSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Qt passes source indexes here, so they go straight to the source model without mapping.
    const ZentrovaParams* a = m_source->presetAt(left);
    const ZentrovaParams* b = m_source->presetAt(right);
    if (!a || !b) return false;
    return PresetsController::arrangedBefore(*a, *b);
}

ZentrovaParams* PresetSortModel::presetAt(const QModelIndex& index) const {
    // mapToSource accepts only this proxy's own indexes, so foreign ones are turned away first.
    if (!index.isValid() || index.model() != this) return nullptr;
    return m_source->presetAt(mapToSource(index));
}

QModelIndex PresetSortModel::indexOf(const ZentrovaParams* preset) const {
    return mapFromSource(m_source->indexOf(preset));
}

// --- PresetSelectionModel --------------------------------------------------------

PresetSelectionModel::PresetSelectionModel(PresetSortModel* model, QObject* parent)
    : QItemSelectionModel(model, parent), m_sorted(model) {
    PresetsController* controller = model->presetSource()->controller();
    connect(controller, &PresetsController::selectionChanged, this, &PresetSelectionModel::followController);
    // A reset (presets added or removed) empties this selection without a signal:
    // take the controller's again. Connected after the base class's own handler.
    connect(model, &QAbstractItemModel::modelReset, this, &PresetSelectionModel::followController);
    // A re-sort moves rows; followController changes nothing when the right preset is still the
    // only one selected.
    connect(model, &QAbstractItemModel::layoutChanged, this, &PresetSelectionModel::followController);
    connect(this, &QItemSelectionModel::selectionChanged, this, &PresetSelectionModel::tellController);
    followController();
}

ZentrovaParams* PresetSelectionModel::selectedPreset() const {
    const QModelIndexList rows = selectedRows();
    return rows.isEmpty() ? nullptr : m_sorted->presetAt(rows.first());
}

void PresetSelectionModel::followController() {
    // selectionChanged is wired in both directions, so each handler's own change would call the
    // other one. The shared flag stops that echo.
    if (m_syncing) return;
    m_syncing = true;
    const ZentrovaParams* wanted = m_sorted->presetSource()->controller()->selection();
    const QModelIndex i = m_sorted->indexOf(wanted);
    if (!i.isValid()) {
        // Reached when the controller has no selection, or has one the sorted rows do not contain.
        clear();
    } else if (selectedPreset() != wanted || selectedRows().size() != 1) {
        // Moves the current index along with the selection, so keyboard navigation continues from
        // the selected row.
        setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_syncing = false;
}

void PresetSelectionModel::tellController() {
    if (m_syncing) return;
    // While the flag is set, the controller's answering signal is ignored; that is why
    // followController is called by hand once the flag is down again.
    m_syncing = true;
    m_sorted->presetSource()->controller()->setSelection(selectedPreset());
    m_syncing = false;
    // The controller may have refused (or picked another preset meanwhile): show its choice.
    followController();
}
