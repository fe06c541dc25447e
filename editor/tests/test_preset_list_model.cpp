// The preset list as item models: rows in content order, the sorted rows in the
// arranged order (and following renames and uid changes), and the selection kept
// in step with the list controller both ways.
#include "editor/PresetListModel.h"

#include <QSignalSpy>

#include "editor/tests/PresetsUiFixture.h"

namespace {

QStringList SortedNames(const PresetSortModel& sorted) {
    QStringList out;
    for (int r = 0; r < sorted.rowCount(); ++r) out << sorted.index(r, 0).data().toString();
    return out;
}

QStringList ArrangedNames(const PresetsController& list) {
    QStringList out;
    for (const auto& p : list.arrangedObjects()) out << p->name();
    return out;
}

}  // namespace

using PresetListModelTest = presets_ui::PresetsUiTest;

TEST_F(PresetListModelTest, RowsAndRolesFollowTheContent) {
    PresetListModel model(controller.get());
    ASSERT_EQ(model.rowCount(), 17);
    const QModelIndex first = model.index(0);
    EXPECT_EQ(first.data().toString(), controller->content()[0]->name());
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), "Fixture preset 1");
    EXPECT_EQ(first.data(PresetListModel::UidRole).toInt(), 301);
    EXPECT_TRUE(first.data(PresetListModel::ReadOnlyRole).toBool());
    EXPECT_FALSE(first.data(PresetListModel::CustomRole).toBool());
    EXPECT_FALSE(first.data(PresetListModel::DifferentVersionRole).toBool());
    EXPECT_EQ(first.data(PresetListModel::PresetRole).value<ZentrovaParams*>(), controller->content()[0].get());
    EXPECT_FALSE(model.index(17).isValid());
    EXPECT_EQ(model.presetAt(QModelIndex()), nullptr);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    ZentrovaParams* mine = AddUserPreset(QStringLiteral("Mine"), 5);
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 18);
    EXPECT_EQ(model.indexOf(mine).row(), 17);

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    mine->setName(QStringLiteral("Renamed"));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 17);
    EXPECT_EQ(model.index(17).data().toString(), "Renamed");
    mine->setTeeth(12);  // not shown in the list
    EXPECT_EQ(changes.count(), 1);

    controller->removeObject(mine);
    EXPECT_EQ(model.rowCount(), 17);
    EXPECT_FALSE(model.indexOf(mine).isValid());
}

TEST_F(PresetListModelTest, SortedRowsAreTheArrangedOrderAndFollowChanges) {
    AddUserPreset(QStringLiteral("zeta"), 5);
    AddUserPreset(QStringLiteral("Alpha"), 5);  // same uid: by name, ignoring case
    AddUserPreset(QStringLiteral("alpha"), 5);  // equal names keep content order
    ZentrovaParams* old = AddUserPreset(QStringLiteral("Older"), 2, 1);
    auto custom = std::make_shared<ZentrovaParams>();
    custom->setName(QStringLiteral("Custom"));
    custom->setCustom(true);
    custom->setUid(1);
    controller->addObject(custom);
    ZentrovaParams* late = AddUserPreset(QStringLiteral("Late"), 9);

    PresetListModel model(controller.get());
    PresetSortModel sorted(&model);
    EXPECT_EQ(SortedNames(sorted), ArrangedNames(*controller));
    const QStringList tail = SortedNames(sorted).mid(17);
    EXPECT_EQ(tail, (QStringList{"Alpha", "alpha", "zeta", "Late", "Older", "Custom"}));

    // A lower uid moves the preset up; a current format moves the old one up.
    late->setUid(3);
    EXPECT_EQ(SortedNames(sorted), ArrangedNames(*controller));
    EXPECT_EQ(SortedNames(sorted).mid(17, 2), (QStringList{"Late", "Alpha"}));
    old->setPresetVersion(ZentrovaParams::kCurrentPresetVersion);
    EXPECT_EQ(SortedNames(sorted), ArrangedNames(*controller));
    EXPECT_EQ(SortedNames(sorted).at(17), "Older");
    EXPECT_EQ(sorted.presetAt(sorted.index(17, 0)), old);
    EXPECT_EQ(sorted.indexOf(old).row(), 17);
}

TEST_F(PresetListModelTest, SelectionStaysInStepWithTheControllerBothWays) {
    PresetListModel model(controller.get());
    PresetSortModel sorted(&model);
    PresetSelectionModel selection(&sorted);
    ASSERT_NE(controller->selection(), nullptr);
    EXPECT_EQ(selection.selectedPreset(), controller->selection());  // the stored selection at once
    EXPECT_EQ(selection.selectedRows().size(), 1);

    // The controller's selection shows in the model.
    controller->setSelection(WithUid(311));
    EXPECT_EQ(selection.selectedPreset(), WithUid(311));
    EXPECT_EQ(selection.currentIndex(), sorted.indexOf(WithUid(311)));

    // A selection made on the model reaches the controller once, and its watchers.
    QSignalSpy changed(controller.get(), &PresetsController::selectionChanged);
    selection.select(sorted.indexOf(WithUid(305)), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(controller->selection(), WithUid(305));
    EXPECT_EQ(changed.count(), 1);
    selection.clearSelection();
    EXPECT_EQ(controller->selection(), nullptr);
    EXPECT_EQ(changed.count(), 2);

    // Added presets are selected by the list, and the model shows them.
    ZentrovaParams* mine = AddUserPreset(QStringLiteral("Mine"), 5);
    EXPECT_EQ(selection.selectedPreset(), mine);
    // Removing the selected preset selects the first arranged one.
    controller->remove();
    EXPECT_EQ(controller->selection(), controller->arrangedObjects().front().get());
    EXPECT_EQ(selection.selectedPreset(), controller->selection());
    EXPECT_EQ(selection.selectedRows().size(), 1);
    // A re-sort keeps the selected preset selected.
    ZentrovaParams* other = AddUserPreset(QStringLiteral("Other"), 8);
    other->setUid(-2);
    EXPECT_EQ(selection.selectedPreset(), other);
    EXPECT_EQ(selection.selectedRows().front(), sorted.indexOf(other));
    // Emptying the list leaves nothing selected on either side.
    controller->removeAllObjects();
    EXPECT_EQ(selection.selectedPreset(), nullptr);
    EXPECT_TRUE(selection.selectedRows().isEmpty());
}
