// The application's writer: corrects one file at full size through the editor's
// image utilities and writes it over itself, metadata kept.
#pragma once

#include "editor/FileCorrector.h"

class AppFileCorrector final : public FileCorrector {
public:
    bool correctInPlace(const QString& path, const ZentrovaParams& params, float jpegQuality, const QString& software,
                        const CropSettings* crop, const Progress& progress, int fileNum, int fromTotal,
                        QString* error) override;
};
