// The shot facts of an image file that the correction uses: ISO speed, whether the
// flash fired and the camera model (EXIF, read with exiv2).
#pragma once

#include <string>

// The highest ISO that noise detection accepts; higher readings are capped to it so
// that the noisiest photographs are still denoised.
constexpr int kMaxShotIso = 3200;

struct FileShotFacts {
    int iso = -1;             // -1 when the file has none
    bool flashFired = false;  // bit 0 of the EXIF flash value
    std::string cameraModel;  // EXIF model text, empty when absent
    std::string note;         // why nothing could be read, when so
};

// The facts of `path`; a file without metadata (or one exiv2 cannot read) gives the
// defaults with `note` saying why. Never throws.
FileShotFacts ReadShotFacts(const std::string& path);

// An ISO reading as the correction takes it: at most kMaxShotIso, -1 for none.
int CappedIso(long reading);
