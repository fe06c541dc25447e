// The editor's image handling: a file into an sRGB bitmap with its shot facts, scaled
// and upright copies, drawing contexts over pixel memory, crop and quarter turns, the
// whole correction of a full-size bitmap, and correcting a file and writing it back in
// its own format.
//
// Two libraries hold it. `orcada_bitmap` (Qt- and codec-free; the filter plug-in links
// it alone): scaledImageRep, the two contexts, CropRotatedBitmap, FullImageTransfer.
// `orcada_bitmaputils`: loading, the crop-and-turn methods over save settings, the full-
// size correction and the file writing.
//
// Every pixel here is interleaved R, G, B, A, alpha last and premultiplied, 8 or 16 bits
// per sample in native order, rows unpadded (platform/Bitmap.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Zentrova.h"
#include "platform/Bitmap.h"
#include "platform/CropSettings.h"

struct DecodedImage;
class SaveSettings;
class PrecalcParams;
class ZentrovaParams;
struct ChainReport;

// The colour-space name every editor bitmap carries.
inline constexpr const char* kDeviceRGBColorSpace = "NSDeviceRGBColorSpace";

// The colour space a context draws in: its model and, for RGB, the ICC profile (empty:
// sRGB). Only RGB contexts can be made.
struct BitmapColorSpace {
    enum class Model { Rgb, Grey, Cmyk, Lab, Indexed };
    Model model = Model::Rgb;
    std::vector<uint8_t> icc;
};

// A drawing context over caller-owned pixel memory: its size, sample layout and colour
// space. It borrows `data`.
struct BitmapContext {
    int width = 0, height = 0;
    int bitsPerChannel = 8;
    int samplesPerPixel = 4;      // 4 with alpha (premultiplied, last), 3 without
    size_t bytesPerRow = 0;
    bool alphaPremultipliedLast = true;
    bool littleEndian16 = false;  // 16-bit samples in little-endian order
    uint8_t* data = nullptr;
    BitmapColorSpace colorSpace;
};

// What a full-size correction did, for callers that report it.
struct FullScaleReport {
    bool analysed = false;     // the analysis was made (or a given one was used)
    bool corrected = false;    // the stages ran
    std::shared_ptr<ChainReport> chain;  // each stage's outcome and time, when they ran
    // Called once the analysis is ready, before any stage runs, with the cache and the
    // full-size bitmap (for printing what was found).
    std::function<void(PrecalcParams&, const Bitmap&)> inspectAnalysis;
};

struct BitmapUtils {
    // Reads image 0 of `path` into an 8-bit RGBA sRGB bitmap with its shot facts: ISO
    // (first rating, capped at 3200; left as it was when the file has none), EXIF
    // orientation (1 when none), flash not fired (true only when a flash value exists
    // with bit 0 clear) and the camera model ("make model", one of them alone when the
    // other is missing; empty when the file has neither). Any out-pointer may be null.
    // None when the file cannot be opened ("Plugin: file open failed create CGImage
    // from <path>") or image 0 cannot be decoded or is not RGB ("invalid or non-RGB
    // source image, unsupported" and the reason): then no out-parameter changes. Log
    // lines go to standard error. `error`, when given, receives the reason.
    static std::optional<Bitmap> sRGBA8imageFromFileName(const std::string& path, int* iso, int* orientation,
                                                         bool* flashNotFired, std::string* cameraModel,
                                                         std::string* error = nullptr);

    // A decoded image converted from its profile to 8-bit premultiplied sRGB RGBA.
    static std::optional<Bitmap> sRGBA8FromCGImageRef(const DecodedImage& image);

    // A copy of `source` turned upright by EXIF orientation `orientation` (values
    // outside 2..8 do not turn) whose longer side is at most `maxDim`, never enlarged,
    // at `bps` (8 or 16) bits per sample, in one pass (BitmapScale.h). Scale s = 1 when
    // maxDim is at least both sides, else min(maxDim / side1, maxDim / side2) in single
    // precision; the canvas is the upright size times s, truncated (at least 1 pixel).
    // None for an empty source, maxDim below 1, bps other than 8 or 16 or a colour-space
    // name other than kDeviceRGBColorSpace ("Context not created!" on standard error).
    static std::optional<Bitmap> scaledImageRep(const Bitmap& source, int orientation, int maxDim, int bps,
                                                const std::string& colorSpaceName = kDeviceRGBColorSpace);

    // An RGBA context (alpha premultiplied and last; 16-bit samples little-endian) of
    // the size's components truncated, over `data` at `bitsPerChannel`; bytes per row =
    // width x 4 x (2 for 16 bits, else 1). None without a colour space (silently),
    // without memory ("Memory not allocated!" on standard error, no line end), and when
    // it cannot be made: a size below 1 pixel, a byte count beyond 64 bits' reach of
    // memory, bits other than 8 or 16, a colour space that is not RGB ("Context not
    // created!", no line end).
    static std::unique_ptr<BitmapContext> CreateARGBBitmapContext(SizeD size, const BitmapColorSpace* colorSpace,
                                                                  void* bitmapData, int bitsPerChannel);
    // The same checks for a three-sample RGB context without alpha of the decoded
    // image's size; bytes per row = width x (6 for 16 bits, else 3).
    static std::unique_ptr<BitmapContext> CreateRGBBitmapContext(const DecodedImage& image,
                                                                 const BitmapColorSpace* colorSpace, void* bitmapData,
                                                                 int bitsPerChannel);

    // A new 8-bit bitmap of `source` cut to `crop`, turned by its quarter turns and,
    // with save settings that resize, brought to their scaled size (CropRotatedBitmap);
    // without crop settings a copy at the source's size. The canvas is
    // getCropRotateSizeForImageSize, through getScaledSize when save settings are given,
    // truncated. None when the context cannot be made (a colour space that is not RGB,
    // an empty canvas).
    static std::optional<Bitmap> createCropRotatedBitmapImageRep(const Bitmap& source, const CropSettings* crop,
                                                                 const SaveSettings* save,
                                                                 const BitmapColorSpace& colorSpace);
    // The same in sRGB without save settings; without crop settings, a default one.
    static std::optional<Bitmap> createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& source,
                                                                                    const CropSettings* crop);

    // Corrects `bitmap` in place with the whole chain for the record `params` (which
    // already carries its master strength): input look-up, noise, tone and colour,
    // opacity blend, red eye, faces, output look-up. A non-zero `iso` is stored in
    // params->iISO first. The camera model goes to the stages as ASCII of at most 255
    // characters (other bytes become '?'). A given cache is used (and not analysed
    // again) only for an 8-bit bitmap; otherwise one is made and analysed for this call.
    // When the analysis fails the bitmap is left as it was. With no record, nothing is
    // done. Returns `bitmap`. Throws std::bad_alloc when the copy for an opacity blend
    // cannot be had (the bitmap is then as it was after the analysis: unchanged).
    static Bitmap& processFullScaleImage(Bitmap& bitmap, ParametersZV* params, int iso, const char* cameraModel,
                                         bool flashNotFired, PrecalcParams* cache, FullScaleReport* report = nullptr);

    // The same for a preset: its record (a copy; the preset is not changed).
    static Bitmap& processFullScaleImage(Bitmap& bitmap, const ZentrovaParams* params, int iso,
                                         const char* cameraModel, bool flashNotFired, PrecalcParams* cache,
                                         FullScaleReport* report = nullptr);

    // Reads `sourcePath` at its own depth (or `workingBits`, 8 or 16, when not 0),
    // corrects it at full size and writes `destinationPath` in the format its extension
    // names (tif/tiff, jpg/jpeg, png, bmp, in any case) atomically, the destination
    // usually being the source itself. The metadata (EXIF, IPTC, XMP) and the colour
    // profile of the source are kept, the pixels converted back to it; Software becomes
    // `exifComment`. With `fixOrientation` the pixels are turned upright and the
    // orientation written as 1; otherwise the stored frame and the tag stay. Crop, turns
    // and resizing (crop settings on the upright image, save settings) apply to TIFF and
    // JPEG; PNG and BMP are written at the working size. Alpha is written only when the
    // source had it. JPEG is encoded once at the save settings' quality (0.9 without).
    // ISO is -1 when the file has none. `progress` (may be empty) receives
    // (fileNum + 0.5, + 0.75, + 0.99) x 100 / fromTotal.
    // False, with the reason in *error and on standard error, and nothing written when:
    // no destination, an unknown extension, a source that cannot be read or is grey,
    // CMYK or indexed, a size above the limits, a failed correction memory, a failed
    // write (the original stays whole).
    static bool processImageFromPath(const std::string& sourcePath, const std::string& destinationPath,
                                     ParametersZV* params, PrecalcParams* cache, const SaveSettings* save,
                                     const CropSettings* crop, bool fixOrientation, const std::string& exifComment,
                                     const std::function<void(double)>& progress, int fileNum, int fromTotal,
                                     std::string* error = nullptr, int workingBits = 0,
                                     FullScaleReport* report = nullptr);
    // The same for a preset: its record (a copy; the preset is not changed).
    static bool processImageFromPath(const std::string& sourcePath, const std::string& destinationPath,
                                     const ZentrovaParams* params, PrecalcParams* cache, const SaveSettings* save,
                                     const CropSettings* crop, bool fixOrientation, const std::string& exifComment,
                                     const std::function<void(double)>& progress, int fileNum, int fromTotal,
                                     std::string* error = nullptr);
};

// `source` cut to `crop` (the crop rectangle in pixels rounded outward to whole pixels
// and clipped to the image), stretched to fill a canvas of `canvasWidth` x
// `canvasHeight` (each axis on its own) and turned by the crop's quarter turns
// clockwise; without crop settings, or when they ask for nothing, the whole image. A
// crop wholly outside the image takes the nearest edge row or column, so the canvas
// is always filled. At `bits` (8 or 16; 0: the source's). None for an empty source or
// canvas or other bits.
std::optional<Bitmap> CropRotatedBitmap(const Bitmap& source, const CropSettings* crop, int canvasWidth,
                                        int canvasHeight, int bits = 0);

// The same into `target`, whose size is the canvas and whose depth is the source's;
// false (nothing drawn) when either is empty or the depths differ.
bool CropRotateInto(const Bitmap& source, const CropSettings* crop, Bitmap& target);

// The same pixels at the other sample size (8 -> 16: v x 257; 16 -> 8: rounded).
Bitmap ConvertBitmapBits(const Bitmap& bitmap, int bits);

// Fills `record` over `bitmap`'s pixels (borrowed; the bitmap must outlive it): depth 0
// for 8 bits else 1, width, height, rowBytes = bytes per row, columnBytes = 3 x bytes
// per sample (whatever the samples per pixel), data = first R, G, B sample. Returns
// `record`.
ZentrovaImageTransfer* FullImageTransfer(Bitmap& bitmap, ZentrovaImageTransfer* record);
