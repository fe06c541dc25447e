// The development command's reading: a file's pixels as stored (no colour management,
// no orientation), with grey and palette images expanded to RGB. The same decoders as
// DecodeImageFile (ImageCodec.h), which the editor uses.
#pragma once

#include "platform/ImageFile.h"

// Reads a file by its contents (JPEG, PNG, TIFF or BMP signature). Throws ImageFileError
// with the file name and the reason.
RasterImage ReadImageFile(const std::string& path);
