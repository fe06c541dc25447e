// ScaledBitmap over the platform's reduced copy and sample-size conversion.
#include "psplugin/Scaling.h"

#include "platform/ImageFile.h"

Bitmap ScaledBitmap(const Bitmap& src, int maxDim, int bps) {
    RasterImage image;
    image.width = src.width;
    image.height = src.height;
    image.channels = Bitmap::kSamples;
    image.bits = src.bitsPerSample;
    image.data = src.pixels;
    RasterImage small = ReducedCopy(image, maxDim);
    if (small.bits != bps) small = ConvertBits(small, bps);
    Bitmap out;
    out.width = small.width;
    out.height = small.height;
    out.bitsPerSample = small.bits;
    out.pixels = std::move(small.data);
    return out;
}
