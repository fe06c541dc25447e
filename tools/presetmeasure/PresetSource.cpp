#include "tools/presetmeasure/PresetSource.h"

#include <stdexcept>

std::vector<Candidate> PresetsFromFile(const std::string& path) {
    throw std::runtime_error(path + ": reading preset files is not built in yet; use --candidates");
}
