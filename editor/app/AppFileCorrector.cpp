#include "editor/app/AppFileCorrector.h"

#include <QFile>

#include "editor/ZentrovaParams.h"
#include "platform/BitmapUtils.h"
#include "platform/SaveSettings.h"

bool AppFileCorrector::correctInPlace(const QString& path, const ZentrovaParams& params, float jpegQuality,
                                      const QString& software, const CropSettings* crop, const Progress& progress,
                                      int fileNum, int fromTotal, QString* error) {
    // Save settings carry only the JPEG quality here: no resizing, and the output is
    // the source itself whatever the user's save settings name.
    SaveSettings save;
    save.setBResize(false);
    save.setJPEGQuality(jpegQuality);
    const std::string file = QFile::encodeName(path).toStdString();
    std::string why;
    // The turns are those of the upright image; the stored frame and its orientation
    // tag stay (fixOrientation off), the writer maps the turns into that frame.
    const bool ok = BitmapUtils::processImageFromPath(file, file, &params, nullptr, &save, crop, false,
                                                      software.toStdString(), progress, fileNum,
                                                      fromTotal > 0 ? fromTotal : 1, &why);
    if (!ok && error) *error = QString::fromStdString(why);
    return ok;
}
