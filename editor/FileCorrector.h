// The writer behind the stand-alone editor's processing: corrects one image file at
// full size and writes it over itself in its own format, keeping its metadata.
#pragma once

#include <QString>

class ZentrovaParams;

class FileCorrector {
public:
    virtual ~FileCorrector() = default;

    // Corrects `path` in place with `params` (whose record already carries the master
    // strength) and writes JPEG at `jpegQuality` (0.1 .. 1.0); `software` goes into the
    // file's Software tag. False with `error` set when the file could not be read,
    // corrected or written; the file is then as it was.
    virtual bool correctInPlace(const QString& path, const ZentrovaParams& params, float jpegQuality,
                                const QString& software, QString* error) = 0;
};
