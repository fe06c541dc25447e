#include "editor/app/AppFileCorrector.h"

bool AppFileCorrector::correctInPlace(const QString& path, const ZentrovaParams& params, float jpegQuality,
                                      const QString& software, QString* error) {
    (void)path;
    (void)params;
    (void)jpegQuality;
    (void)software;
    if (error) *error = QStringLiteral("the full-size writer is not built yet");
    return false;
}
