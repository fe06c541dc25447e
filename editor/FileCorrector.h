// The writer behind the stand-alone editor's processing: corrects one image file at
// full size and writes it over itself in its own format, keeping its metadata.
#pragma once

#include <QString>

#include <functional>

class CropSettings;
class ZentrovaParams;

class FileCorrector {
public:
    // Receives the share of the whole run done, in percent of `fromTotal` files.
    using Progress = std::function<void(double percent)>;

    virtual ~FileCorrector() = default;

    // Corrects `path` in place with `params` (whose record already carries the master
    // strength) and writes JPEG at `jpegQuality` (0.1 .. 1.0); `software` goes into the
    // file's Software tag. `crop` (may be null: none) holds the quarter turns of the
    // upright image, written by the image files' orientation rules so that the file
    // shows what the editor showed. `progress` (may be empty) is told how far the run
    // of `fromTotal` files is while file `fileNum` (0-based) is written. False with
    // `error` set when the file could not be read, corrected or written; the file is
    // then as it was.
    virtual bool correctInPlace(const QString& path, const ZentrovaParams& params, float jpegQuality,
                                const QString& software, const CropSettings* crop, const Progress& progress,
                                int fileNum, int fromTotal, QString* error) = 0;
};
