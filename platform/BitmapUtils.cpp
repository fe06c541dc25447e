// Loading, crop and turn over save settings, full-size correction and writing in place
// (see BitmapUtils.h). The format work is the format layer's (platform/ImageCodec.h).
#include "platform/BitmapUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "pipeline/Chain.h"
#include "pipeline/PrecalcParams.h"
#include "pipeline/Stages.h"
#include "platform/BitmapScale.h"
#include "platform/ImageCodec.h"
#include "platform/SaveSettings.h"

namespace {

void Log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Reports a failure on standard error and in *error.
bool Failed(std::string* error, const std::string& why) {
    // The reason is logged even when the caller passed no error pointer. The fixed false result
    // lets a bool function report and leave in one statement, while functions returning an
    // optional ignore it.
    Log(why);
    if (error) *error = why;
    return false;
}

// Used for log lines only. The switch has no default, so a compiler can warn when a new format
// lacks a case; the return after it covers values outside the enumeration.
const char* TypeIdentifier(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg: return "public.jpeg";
        case ImageFormat::Png: return "public.png";
        case ImageFormat::Tiff: return "public.tiff";
        case ImageFormat::Bmp: return "com.microsoft.bmp";
    }
    return "public.image";
}

// A path an image source can be opened on: an existing regular file we may read.
bool Openable(const std::string& path) {
    // With an error_code the check returns false for a missing or unreachable path instead of
    // throwing. A directory is refused even when it is readable.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

// "make model", or whichever of the two the file has.
std::string CameraModelText(const ImageMetadataFacts& facts) {
    // When both are empty this returns the empty model, so an empty result means that the file
    // names no camera.
    if (facts.make.empty()) return facts.model;
    if (facts.model.empty()) return facts.make;
    return facts.make + " " + facts.model;
}

}  // namespace

// ---- Loading -------------------------------------------------------------------

std::optional<Bitmap> BitmapUtils::sRGBA8FromCGImageRef(const DecodedImage& image) {
    // Conversion errors and lack of memory both end as an empty result with the reason logged. The
    // caller learns only that it failed, not why.
    try {
        return ToSrgbBitmap(image, 8);
    } catch (const ImageFileError& e) {
        Log(e.what());
    } catch (const std::bad_alloc&) {
        Log("out of memory converting an image to sRGB");
    }
    return std::nullopt;
}

std::optional<Bitmap> BitmapUtils::sRGBA8imageFromFileName(const std::string& path, int* iso, int* orientation,
                                                           bool* flashNotFired, std::string* cameraModel,
                                                           std::string* error) {
    if (!Openable(path)) {
        Failed(error, "Plugin: file open failed create CGImage from " + path);
        return std::nullopt;
    }
    // Declared outside the try block because both are still needed after it: the image for the
    // conversion, the facts for the out-parameters.
    DecodedImage image;
    ImageMetadataFacts facts;
    try {
        image = DecodeImageFile(path);
        facts = ReadMetadataFacts(path);
    } catch (const ImageFileError& e) {
        Failed(error, std::string("invalid or non-RGB source image, unsupported: ") + e.what());
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        Failed(error, "invalid or non-RGB source image, unsupported: " + path + ": out of memory");
        return std::nullopt;
    }
    Log(std::string("image type= ") + TypeIdentifier(image.format));
    std::optional<Bitmap> bitmap = sRGBA8FromCGImageRef(image);
    // sRGBA8FromCGImageRef has already logged the cause, so only *error is set here; going through
    // Failed would print a second line.
    if (!bitmap) {
        // The out-parameters stay as they were on every failure.
        if (error) *error = path + ": the image could not be converted to sRGB";
        return std::nullopt;
    }
    if (orientation) *orientation = facts.orientation;
    // A negative rating means the file has none, and *iso then keeps the caller's value.
    if (iso && facts.iso >= 0) *iso = facts.iso;  // already capped at 3200
    // True needs a recorded flash value that says it did not fire. A file without flash
    // information gives false, the same as a flash that fired.
    if (flashNotFired) *flashNotFired = facts.hasFlash && !facts.flashFired;
    if (cameraModel) *cameraModel = CameraModelText(facts);
    return bitmap;
}

// ---- Crop and turn ---------------------------------------------------------------

std::optional<Bitmap> BitmapUtils::createCropRotatedBitmapImageRep(const Bitmap& source, const CropSettings* crop,
                                                                   const SaveSettings* save,
                                                                   const BitmapColorSpace& colorSpace) {
    // Without crop settings these stay the source's size, and the save settings are not consulted
    // at all, neither here nor for the cut below.
    int width = source.width, height = source.height;
    if (crop) {
        // The crop size is worked out first and the save settings then scale that result, not the
        // size of the source.
        SizeD size = crop->getCropRotateSizeForImageSize({double(source.width), double(source.height)});
        if (save) {
            const QSizeF scaled = save->getScaledSize(QSizeF(size.width, size.height));
            size = {scaled.width(), scaled.height()};
        }
        // Truncated to whole pixels; a size that is not a positive finite number makes no
        // context.
        width = size.width >= 1 && size.width < 2147483647.0 ? static_cast<int>(size.width) : 0;
        height = size.height >= 1 && size.height < 2147483647.0 ? static_cast<int>(size.height) : 0;
    }
    // The product is taken in 64 bits, since two valid int sides can overflow 32: 100000 x 100000
    // is 10^10 and passes. The limit is 2^36 pixels, about 6.9 x 10^10, so 300000 x 300000 is
    // refused before any memory is requested.
    if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > (uint64_t{1} << 36)) {
        std::fputs("Context not created!", stderr);
        return std::nullopt;
    }
    // The canvas at the source's depth, the context over it, then the one drawing pass.
    Bitmap canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.bitsPerSample = source.bitsPerSample;
    canvas.pixels.resize(canvas.ByteCount());
    // Only success matters here: the context is dropped at once and CropRotateInto writes to the
    // canvas itself. This call is what turns away a colour space that is not RGB.
    if (!CreateARGBBitmapContext({double(width), double(height)}, &colorSpace, canvas.pixels.data(),
                                 canvas.bitsPerSample))
        return std::nullopt;
    // When neither cropping, turning nor resizing is asked for, a null crop is passed on, which
    // draws the whole source over the canvas.
    const bool cut = crop && (crop->needCropRotate() || (save && save->bResize()));
    if (!CropRotateInto(source, cut ? crop : nullptr, canvas)) return std::nullopt;
    // Reduced to 8 bits only after drawing, because CropRotateInto needs source and canvas at the
    // same depth; a 16-bit source is therefore resampled at 16 bits.
    return ConvertBitmapBits(canvas, 8);
}

std::optional<Bitmap> BitmapUtils::createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& source,
                                                                                      const CropSettings* crop) {
    // A default crop still sends the size through getCropRotateSizeForImageSize, which a null crop
    // would skip.
    const CropSettings defaults(0);
    return createCropRotatedBitmapImageRep(source, crop ? crop : &defaults, nullptr, BitmapColorSpace{});
}

// ---- Full-size correction -----------------------------------------------------------

Bitmap& BitmapUtils::processFullScaleImage(Bitmap& bitmap, ParametersZV* params, int iso, const char* cameraModel,
                                           bool flashNotFired, PrecalcParams* cache, FullScaleReport* report) {
    if (!params || bitmap.Empty()) return bitmap;
    // This changes the caller's record and must precede the copy `p`, which the look-ups and the
    // chain read. The test is for non-zero, so the -1 that processImageFromPath passes for a file
    // without a rating is stored too.
    if (iso != 0) params->iISO = iso;
    // Kept in a local because facts.cameraModel below points into this string during the analysis.
    const std::string model = StageCameraModel(cameraModel);
    const ParametersZV p(params);
    const int n = bitmap.BytesPerSample();

    ZentrovaImageTransfer full{};
    FullImageTransfer(bitmap, &full);
    // FullImageTransfer sets the pixel step to three samples, but these pixels have four. Without
    // this a 16-bit image would be walked in steps of 6 bytes instead of 8 and the channels would
    // drift. The analysis copy needs the same correction.
    full.columnBytes = Bitmap::kSamples * n;

    // A given cache holds the analysis of this 8-bit image already; a 16-bit image is
    // always analysed again at its own depth.
    std::unique_ptr<PrecalcParams> made;
    // For a 16-bit bitmap the caller's cache is neither read nor filled; `made` owns the
    // replacement and frees it on return.
    PrecalcParams* use = cache;
    if (!cache || bitmap.bitsPerSample != 8) {
        made = std::make_unique<PrecalcParams>();
        use = made.get();
        // Orientation 1 keeps the stored frame, so the analysis copy has the same layout as the
        // full image. An image already within kAnalysisMaxSide is not enlarged.
        std::optional<Bitmap> copy =
            scaledImageRep(bitmap, 1, kAnalysisMaxSide, bitmap.bitsPerSample, kDeviceRGBColorSpace);
        if (!copy) return bitmap;
        ZentrovaImageTransfer analysis{};
        FullImageTransfer(*copy, &analysis);
        analysis.columnBytes = Bitmap::kSamples * copy->BytesPerSample();
        ShotFacts facts;
        facts.iso = iso;
        facts.cameraModel = model.empty() ? nullptr : model.c_str();
        facts.flashFired = !flashNotFired;
        ChainTimes times;
        // Leaving here, before the first look-up, is what keeps the pixels unchanged when the
        // analysis fails. The report is not touched either, so its flags keep the values the
        // caller gave them.
        if (!AnalyseForChain(use, full, analysis, p, facts, &times)) return bitmap;
    }
    if (report) {
        report->analysed = true;
        // The callback sees the bitmap before any stage has altered it. The cache may be the local
        // one, so a reference to it must not be kept after this function returns.
        if (report->inspectAnalysis) report->inspectAnalysis(*use, bitmap);
    }
    // Both look-ups and the chain work in place on the same pixels, so their order is part of the
    // result. The analysis above was made before the input look-up.
    DoLUT(p, &full, false, true, p.iInLUTstrength);
    ChainReport chain = RunCorrectionChain(p, &full, use);
    DoLUT(p, &full, false, false, p.iOutLUTstrength);
    if (report) {
        report->corrected = true;
        report->chain = std::make_shared<ChainReport>(chain);
    }
    return bitmap;
}

// ---- Writing ---------------------------------------------------------------------

bool BitmapUtils::processImageFromPath(const std::string& sourcePath, const std::string& destinationPath,
                                       ParametersZV* params, PrecalcParams* cache, const SaveSettings* save,
                                       const CropSettings* crop, bool fixOrientation, const std::string& exifComment,
                                       const std::function<void(double)>& progress, int fileNum, int fromTotal,
                                       std::string* error, int workingBits, FullScaleReport* report) {
    if (destinationPath.empty()) {
        if (error) *error = "no destination path";
        return false;
    }
    // With fileNum 2 of 4, a part of 0.5 reports (2 + 0.5) x 100 / 4 = 62.5. A total of zero or
    // less reports nothing, which also avoids dividing by zero.
    const auto step = [&](double part) {
        if (progress && fromTotal > 0) progress((fileNum + part) * 100.0 / fromTotal);
    };
    step(0.5);
    // The route is known before anything is read: an extension none of the routes
    // writes is a failure, never a silent success.
    const std::optional<ImageFormat> format = FormatForExtension(destinationPath);
    if (!format)
        return Failed(error, destinationPath + ": unknown output type (use .tif, .tiff, .jpg, .jpeg, .png or .bmp)");
    if (workingBits != 0 && workingBits != 8 && workingBits != 16)
        return Failed(error, "the working depth must be 8 or 16 bits");
    if (!Openable(sourcePath))
        return Failed(error, "processImageFromPath: file open failed create CGImage from " + sourcePath);

    // Everything from decoding to encoding runs inside this block, so a codec error or lack of
    // memory, including one thrown by the correction, comes back as false with a reason.
    try {
        // Read the whole source and let go of it before the destination is written: the
        // destination is usually the source itself.
        DecodedImage image = DecodeImageFile(sourcePath);
        Log(std::string("image type= ") + TypeIdentifier(image.format));
        const ImageMetadataFacts facts = ReadMetadataFacts(sourcePath);
        // The size, alpha flag, profile and depth are copied out of `image` because it is emptied
        // before they are used.
        const int storedW = image.raster.width, storedH = image.raster.height;
        const int orientation = facts.orientation;
        // With fixOrientation the pixels are already upright when the crop is applied, so it is
        // asked for orientation 1; otherwise the crop has to fit the stored frame.
        const std::optional<CropSettings> fileCrop = CropSettings::getCropSettingsForEXIFOrientation(
            fixOrientation ? 1 : orientation, crop, {double(storedW), double(storedH)});
        const int iso = facts.iso;  // capped at 3200 by the reader, -1 when none
        const std::string model = CameraModelText(facts);
        const bool flashNotFired = facts.hasFlash && !facts.flashFired;
        const bool sourceAlpha = image.hasAlpha;
        const std::vector<uint8_t> icc = image.icc;
        const int bits = workingBits != 0 ? workingBits : image.raster.bits;

        Bitmap working = ToSrgbBitmap(image, bits);
        // Frees the decoded pixels before turning and correction allocate more, so that two
        // full-size copies are not held longer than needed.
        image = DecodedImage{};
        if (fixOrientation) {
            // The longer stored side as limit gives scale 1, so this only turns: 4000 x 3000 with
            // orientation 6 becomes 3000 x 4000.
            std::optional<Bitmap> upright = scaledImageRep(working, orientation, std::max(storedW, storedH), bits);
            if (!upright) return Failed(error, sourcePath + ": the image could not be turned upright");
            working = std::move(*upright);
        }
        step(0.75);

        processFullScaleImage(working, params, iso, model.empty() ? nullptr : model.c_str(), flashNotFired, cache,
                              report);

        WriteOptions options;
        options.software = exifComment;
        // The tag must follow the pixels: if they were turned but the old orientation stayed, a
        // viewer would turn them a second time.
        options.orientationIsOne = fixOrientation;
        options.metadataFrom = sourcePath;
        options.icc = icc;
        // The crop, the quarter turns and the resizing of the save settings shape every
        // route, so a written file shows what was chosen whatever its format.
        const auto cutTurnAndResize = [&]() -> bool {
            // Follows the size rules of createCropRotatedBitmapImageRep but keeps the working
            // depth, so TIFF and PNG can stay at 16 bits. An unusable size becomes 0, for which
            // CropRotatedBitmap returns nothing.
            int w = working.width, h = working.height;
            bool cut = false;
            if (fileCrop) {
                SizeD size = fileCrop->getCropRotateSizeForImageSize({double(w), double(h)});
                if (save) {
                    const QSizeF scaled = save->getScaledSize(QSizeF(size.width, size.height));
                    size = {scaled.width(), scaled.height()};
                }
                w = size.width >= 1 && size.width < 2147483647.0 ? static_cast<int>(size.width) : 0;
                h = size.height >= 1 && size.height < 2147483647.0 ? static_cast<int>(size.height) : 0;
                cut = fileCrop->needCropRotate() || (save && save->bResize());
            }
            // When neither the size nor the content would change, the working bitmap is kept as it
            // is and no second copy is made.
            if (w != working.width || h != working.height || cut) {
                std::optional<Bitmap> out = CropRotatedBitmap(working, cut ? &*fileCrop : nullptr, w, h);
                if (!out) return false;
                working = std::move(*out);
            }
            return true;
        };
        RasterImage pixels;
        switch (*format) {
            case ImageFormat::Tiff: {
                if (!cutTurnAndResize()) return Failed(error, destinationPath + ": the cropped image would be empty");
                pixels = FromSrgbBitmap(working, icc, sourceAlpha);
                break;
            }
            case ImageFormat::Jpeg: {
                BitmapColorSpace space;
                space.icc = icc;
                std::optional<Bitmap> out =
                    createCropRotatedBitmapImageRep(working, fileCrop ? &*fileCrop : nullptr, save, space);
                if (!out) return Failed(error, destinationPath + ": the cropped image could not be made");
                working = Bitmap{};
                // JPEG has no alpha channel, so alpha is left out even when the source had it.
                pixels = FromSrgbBitmap(*out, icc, false);
                options.jpegQuality = save ? save->getJPEGQuality() : 0.9f;
                break;
            }
            case ImageFormat::Png:
                if (!cutTurnAndResize()) return Failed(error, destinationPath + ": the cropped image would be empty");
                pixels = FromSrgbBitmap(working, icc, sourceAlpha);
                break;
            case ImageFormat::Bmp:
                if (!cutTurnAndResize()) return Failed(error, destinationPath + ": the cropped image would be empty");
                // BMP holds neither a profile nor metadata nor 16-bit samples: sRGB, 8 bits.
                options.icc.clear();
                options.metadataFrom.clear();
                // The empty profile leaves the pixels in sRGB, matching the profile cleared from
                // the options.
                pixels = FromSrgbBitmap(ConvertBitmapBits(working, 8), {}, sourceAlpha);
                break;
        }
        // `pixels` now holds all that is written, so the working copy is released before encoding
        // starts.
        working = Bitmap{};
        try {
            WriteImageFileAtomic(destinationPath, *format, pixels, options);
        } catch (const ImageFileError& e) {
            // A failed write still reports the last progress step, so a batch's progress moves on.
            // Lack of memory is not caught here and goes to the outer handler, which does not
            // report it.
            step(0.99);
            return Failed(error, "Write file " + destinationPath + " failed, probably insufficient rights! (" +
                                     e.what() + ")");
        }
    } catch (const ImageFileError& e) {
        return Failed(error, std::string("processImageFromPath: ") + e.what());
    } catch (const std::bad_alloc&) {
        return Failed(error, "processImageFromPath: " + sourcePath + ": out of memory");
    }
    Log("image processed to " + destinationPath);
    step(0.99);
    return true;
}
