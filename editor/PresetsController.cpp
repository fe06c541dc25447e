// The editor's preset list: see PresetsController.h.
#include "editor/PresetsController.h"

#include <algorithm>

#include "editor/Presets.h"
#include "editor/ZentrovaParams.h"

// Keeps the presets in the order they were added and derives the sorted view from that list on
// request, so an index is a place in a fresh sort and can shift after an add or a remove. The
// selection is a shared pointer into the list, not an index, so sorting leaves it alone. Removals
// update both the list and the selection before they emit, and selecting the preset that is
// already selected emits nothing.
PresetsController::PresetsController(QObject* parent) : QObject(parent) {}

PresetsController::~PresetsController() = default;

// Each key decides only when the two presets differ in it. A built-in preset with uid 40 comes
// before a user preset with uid 3, because readOnly is compared before uid; a custom preset that
// is also read-only still goes last.
bool PresetsController::arrangedBefore(const ZentrovaParams& a, const ZentrovaParams& b) {
    if (a.custom() != b.custom()) return !a.custom();
    if (a.readOnly() != b.readOnly()) return a.readOnly();
    if (a.isDifferentVersion() != b.isDifferentVersion()) return !a.isDifferentVersion();
    if (a.uid() != b.uid()) return a.uid() < b.uid();
    return a.name().compare(b.name(), Qt::CaseInsensitive) < 0;
}

std::vector<PresetsController::Preset> PresetsController::arrangedObjects() const {
    std::vector<Preset> out = m_content;
    std::stable_sort(out.begin(), out.end(), [](const Preset& a, const Preset& b) { return arrangedBefore(*a, *b); });
    return out;
}

PresetsController::Preset PresetsController::find(const ZentrovaParams* preset) const {
    for (const Preset& p : m_content)
        if (p.get() == preset) return p;
    return nullptr;
}

void PresetsController::addObject(Preset preset) {
    if (!preset) return;
    m_content.push_back(preset);
    Q_EMIT contentChanged();
    // Observers of contentChanged see the new preset listed while the old selection still stands.
    if (m_selectsInserted) setSelection(preset.get());
}

bool PresetsController::removeObject(const ZentrovaParams* preset) {
    const auto it = std::find_if(m_content.begin(), m_content.end(), [&](const Preset& p) { return p.get() == preset; });
    if (it == m_content.end()) return false;
    // Held until the signals are out, so observers may still look at it.
    const Preset removed = *it;
    m_content.erase(it);
    const bool wasSelected = m_selection.get() == preset;
    // Cleared before the first signal, so observers do not find a selection that is missing from
    // the list.
    if (wasSelected) m_selection.reset();
    Q_EMIT contentChanged();
    if (wasSelected) Q_EMIT selectionChanged();
    return true;
}

void PresetsController::removeAllObjects() {
    const bool hadSelection = m_selection != nullptr;
    const std::vector<Preset> removed = std::move(m_content);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    m_content.clear();
    m_selection.reset();
    Q_EMIT contentChanged();
    if (hadSelection) Q_EMIT selectionChanged();
}

bool PresetsController::setSelection(const ZentrovaParams* preset) {
    Preset p;
    if (preset) {
        p = find(preset);
        if (!p) return false;
    }
    if (p == m_selection) return true;
    m_selection = p;
    Q_EMIT selectionChanged();
    return true;
}

int PresetsController::selectionIndex() const {
    if (!m_selection) return -1;
    const std::vector<Preset> arranged = arrangedObjects();
    for (size_t i = 0; i < arranged.size(); ++i)
        if (arranged[i] == m_selection) return static_cast<int>(i);
    return -1;
}

bool PresetsController::setSelectionIndex(int index) {
    const std::vector<Preset> arranged = arrangedObjects();
    if (index < 0 || static_cast<size_t>(index) >= arranged.size()) return false;
    return setSelection(arranged[static_cast<size_t>(index)].get());
}

ZentrovaParams* PresetsController::arrangedPresetWithUid(int uid) const {
    for (const Preset& p : arrangedObjects())
        if (p->uid() == uid) return p.get();
    return nullptr;
}

void PresetsController::remove() {
    const Preset taken = m_selection;
    if (!taken) return;
    // Selecting first lets observers go from the removed preset straight to another one. When the
    // removed preset is itself the first, this changes nothing and removeObject leaves no
    // selection.
    setSelectionIndex(0);
    removeObject(taken.get());
    if (m_presets) m_presets->save();
}
