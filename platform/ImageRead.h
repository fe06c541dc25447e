// Reading JPEG (libjpeg-turbo), PNG (libpng) and TIFF (libtiff) files into the
// pixels they store. No colour management and no orientation.
#pragma once

#include "platform/ImageFile.h"

// Reads a file by its contents (JPEG, PNG or TIFF signature). Throws ImageFileError
// with the file name and the reason.
RasterImage ReadImageFile(const std::string& path);
