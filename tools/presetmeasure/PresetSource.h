// The presets of a preset file as candidates for measuring.
#pragma once

#include <string>
#include <vector>

#include "tools/presetmeasure/Measure.h"

// Every preset of the file, in file order. Throws std::runtime_error naming the file
// when it cannot be read or holds no presets.
std::vector<Candidate> PresetsFromFile(const std::string& path);
