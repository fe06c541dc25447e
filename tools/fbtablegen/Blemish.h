// The gain curves of blemish removal, as the source of data/FbBlemishTables.cpp.
#pragma once

#include <string>

namespace fbtablegen {

// The whole source file; false (and the reason) when a curve misses one of the rows
// the curves are known by.
bool BlemishTables(std::string* source, std::string* error);

}  // namespace fbtablegen
