// What every decoder's fuzz target does with its bytes: decode under a 4-megapixel
// limit and, for a small enough picture, convert it with its embedded profile to an
// sRGB bitmap and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"

template <class Decode>
int FuzzOneDecoder(const uint8_t* data, size_t size, Decode decode) {
    if (size > (size_t{1} << 20)) return 0;
    imagefile_detail::DecodeRules rules;
    rules.limits.maxPixels = 4u << 20;
    rules.limits.maxSide = 16384;
    try {
        const DecodedImage image = decode(data, size, "fuzz", rules);
        if (static_cast<uint64_t>(image.raster.width) * image.raster.height <= (1u << 18)) {
            const Bitmap b = ToSrgbBitmap(image, image.raster.bits);
            (void)FromSrgbBitmap(b, image.icc, image.hasAlpha);
        }
    } catch (const ImageFileError&) {
    }
    return 0;
}
