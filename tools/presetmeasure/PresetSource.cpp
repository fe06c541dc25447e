/*
 * Copies the presets that ReadPresetFile returns into candidates, and turns a failed read or an
 * empty list into an exception.
 */
#include "tools/presetmeasure/PresetSource.h"

#include <stdexcept>

#include "editor/PresetFile.h"

std::vector<Candidate> PresetsFromFile(const std::string& path) {
    QString error;
    const auto presets = ReadPresetFile(QString::fromStdString(path), &error);
    // A failed read leaves `presets` unset and its reason in `error`.
    if (!presets) throw std::runtime_error(error.toStdString());
    if (presets->empty()) throw std::runtime_error(path + ": holds no presets");
    std::vector<Candidate> out;
    for (const PresetValues& p : *presets) {
        Candidate c;
        c.name = p.header.name.toStdString();
        c.record = p.params;
        out.push_back(std::move(c));
    }
    return out;
}
