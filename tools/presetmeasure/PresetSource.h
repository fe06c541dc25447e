// The presets of a preset file as candidates for measuring, read by the editor's
// preset file reader (editor/PresetFile.h), so that what is measured is what the
// editor loads.
#pragma once

#include <string>
#include <vector>

#include "tools/presetmeasure/Measure.h"

// Every preset of the file, in file order, named by its "name" child. Throws
// std::runtime_error with the reader's message when the file cannot be read or
// parsed, and one naming the file when it holds no presets.
std::vector<Candidate> PresetsFromFile(const std::string& path);
