// ScaledBitmap over the editor bitmap's one scaling (platform/BitmapUtils.h).
#include "psplugin/Scaling.h"

#include "platform/BitmapUtils.h"

Bitmap ScaledBitmap(const Bitmap& src, int maxDim, int bps) {
    std::optional<Bitmap> scaled = BitmapUtils::scaledImageRep(src, 1, maxDim, bps, kDeviceRGBColorSpace);
    return scaled ? std::move(*scaled) : Bitmap{};
}
