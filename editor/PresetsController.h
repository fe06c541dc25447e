// The editor's preset list: the presets in the order they were added (the
// content), the same presets in the menu's sort order (arranged), and one
// selected preset. The preview watches selectionChanged(); the preset library
// (Presets) fills the list and drives the selection.
//
// Arranged order, by these keys in turn: custom presets last; read-only (built-in)
// presets first; current-version presets before presets of another version; uid
// ascending; name ascending, ignoring case. The sort is stable, so presets that
// agree on every key keep their content order.
//
// The buttons, the naming sheet and the assign sheet of the presets panel are the
// editor window's; this class holds what they act on.
//
// Main thread only.
#pragma once

#include <QObject>

#include <memory>
#include <vector>

class Presets;
class ZentrovaParams;

class PresetsController : public QObject {
    Q_OBJECT

public:
    using Preset = std::shared_ptr<ZentrovaParams>;

    explicit PresetsController(QObject* parent = nullptr);
    ~PresetsController() override;

    // The library that owns the files (not owned here); remove() saves through it.
    void setPresets(Presets* presets) { m_presets = presets; }
    Presets* presets() const { return m_presets; }

    // Whether the arranged order puts a before b.
    static bool arrangedBefore(const ZentrovaParams& a, const ZentrovaParams& b);

    // The presets in the order they were added.
    const std::vector<Preset>& content() const { return m_content; }
    // The presets in the arranged order, sorted anew on every call.
    std::vector<Preset> arrangedObjects() const;
    bool isEmpty() const { return m_content.empty(); }

    // Appends a preset (a null one is ignored); it becomes the selection when
    // selectsInsertedObjects is on (the default).
    void addObject(Preset preset);
    // Takes a preset out of the list; when it was selected, nothing is selected.
    // False when it is not in the list.
    bool removeObject(const ZentrovaParams* preset);
    // Empties the list and the selection.
    void removeAllObjects();

    bool selectsInsertedObjects() const { return m_selectsInserted; }
    void setSelectsInsertedObjects(bool on) { m_selectsInserted = on; }

    // The selected preset, or null.
    ZentrovaParams* selection() const { return m_selection.get(); }
    Preset selectedPreset() const { return m_selection; }
    bool hasSelection() const { return m_selection != nullptr; }
    // Selects a preset of the list (null: nothing); false, and no change, for one
    // that is not in the list.
    bool setSelection(const ZentrovaParams* preset);
    // The selection's place in the arranged order, or -1.
    int selectionIndex() const;
    // Selects the arranged preset at `index`; false, and no change, outside the list.
    bool setSelectionIndex(int index);

    // The first arranged preset whose uid is `uid`, or null.
    ZentrovaParams* arrangedPresetWithUid(int uid) const;

    // Removes the selected preset: selects the first arranged preset, takes the
    // removed one out and saves the library. Does nothing without a selection.
    void remove();

Q_SIGNALS:
    // The selected preset changed (to another preset or to none).
    void selectionChanged();
    // A preset was added or removed.
    void contentChanged();

private:
    Preset find(const ZentrovaParams* preset) const;

    Presets* m_presets = nullptr;
    std::vector<Preset> m_content;
    Preset m_selection;
    bool m_selectsInserted = true;
};
