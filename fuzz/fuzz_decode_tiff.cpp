// The TIFF decoder over arbitrary bytes, under a 4-megapixel limit, and the
// conversion of what it decodes (with its embedded profile) to an sRGB bitmap.
#include <cstddef>
#include <cstdint>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (size_t{1} << 20)) return 0;
    imagefile_detail::DecodeRules rules;
    rules.limits.maxPixels = 4u << 20;
    rules.limits.maxSide = 16384;
    try {
        const DecodedImage image = imagefile_detail::DecodeTiff(data, size, "fuzz", rules);
        if (static_cast<uint64_t>(image.raster.width) * image.raster.height <= (1u << 18)) {
            const Bitmap b = ToSrgbBitmap(image, image.raster.bits);
            (void)FromSrgbBitmap(b, image.icc, image.hasAlpha);
        }
    } catch (const ImageFileError&) {
    }
    return 0;
}
