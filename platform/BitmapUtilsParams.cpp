// The preset entries of the full-size correction and the file writing: the preset's
// record, copied, goes through the record entries.
#include "editor/ZentrovaParams.h"
#include "platform/BitmapUtils.h"

// Lets callers that hold a preset use the overloads that take a ParametersZV record. Each entry
// builds its own record from params->params() and hands on that record's address, so it stays
// valid until the inner call returns. With no preset, the in-memory entry returns its bitmap
// untouched, while the file entry still runs, with a null record.
Bitmap& BitmapUtils::processFullScaleImage(Bitmap& bitmap, const ZentrovaParams* params, int iso,
                                           const char* cameraModel, bool flashNotFired, PrecalcParams* cache,
                                           FullScaleReport* report) {
    if (!params || !params->params()) return bitmap;
    ParametersZV record(params->params());
    return processFullScaleImage(bitmap, &record, iso, cameraModel, flashNotFired, cache, report);
}

bool BitmapUtils::processImageFromPath(const std::string& sourcePath, const std::string& destinationPath,
                                       const ZentrovaParams* params, PrecalcParams* cache, const SaveSettings* save,
                                       const CropSettings* crop, bool fixOrientation, const std::string& exifComment,
                                       const std::function<void(double)>& progress, int fileNum, int fromTotal,
                                       std::string* error) {
    // Declared outside the condition, so the pointer taken from it below outlives the if.
    std::optional<ParametersZV> record;
    if (params && params->params()) record.emplace(params->params());
    return processImageFromPath(sourcePath, destinationPath, record ? &*record : static_cast<ParametersZV*>(nullptr),
                                cache, save, crop, fixOrientation, exifComment, progress, fileNum, fromTotal, error);
}
