// Where the editor's tests find the test photographs: the photograph cache of the
// test data (ORCADA_PHOTO_CACHE, by default ~/.cache/orcada/photos).
#pragma once

#include <QString>

#include "tools/testdata/TestData.h"

inline QString PhotoRoot() { return QString::fromStdString(orcada::testdata::photoCache().string()); }
